/*
 * Takes address fields apart and puts a mail's text together. SplitRecipients cuts a field into
 * addresses that keep their display names, and MailboxOf later reduces one to what stands inside
 * <...>. ComposeMessage first looks through the whole body, because the longest line decides the
 * transfer encoding named in the header, then writes the headers, an empty line and the body.
 * Header values pass through OneLine, which keeps each of them on a single line.
 */
#include "notify/mail_message.h"

#include <sodium.h>

#include <cstdio>
#include <random>

namespace reelkeep {
namespace {

// SMTP allows 998 characters between line ends.
constexpr std::size_t kLongestLine = 998;

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Each CR or LF becomes a space of its own, so the length stays the same and words on both sides
// stay apart.
std::string OneLine(std::string value) {
    for (char& c : value)
        if (c == '\r' || c == '\n') c = ' ';
    return value;
}

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// The length libsodium reports includes a terminating zero: 3 bytes of data need 5 characters, and
// 4 remain after the cut.
std::string Base64(const std::string& data) {
    std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                      data.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

std::string EncodedSubject(const std::string& subject) {
    if (IsAscii(subject)) return subject;
    return "=?UTF-8?B?" + Base64(subject) + "?=";
}

// Quoted-printable lines of at most 76 characters, soft breaks where a line is longer.
std::string QuotedPrintable(const std::vector<std::string>& lines) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const std::string& line : lines) {
        std::size_t width = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            const bool last = i + 1 == line.size();
            // A blank at the end of a line is written as =20 or =09, since mail systems may strip
            // trailing blanks; "=" is escaped because it starts an escape.
            const bool plain =
                (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
            const std::string piece = plain ? std::string(1, static_cast<char>(c))
                                            : std::string{'=', hex[c >> 4], hex[c & 15]};
            // The limit is 75 because the soft break's own "=" takes the 76th place. Pieces are
            // added whole, so an escape is never torn: at width 73 a three-character escape moves
            // to the next line.
            if (width + piece.size() > 75) {
                out += "=\r\n";
                width = 0;
            }
            out += piece;
            width += piece.size();
        }
        out += "\r\n";
    }
    return out;
}

} // namespace

std::vector<std::string> SplitRecipients(const std::string& text) {
    std::vector<std::string> addresses;
    std::string one;
    const auto finish = [&] {
        // Line breaks turn into spaces before trimming, so a break after a comma does not end up
        // in the address.
        if (std::string trimmed = Trim(OneLine(one)); !trimmed.empty())
            addresses.push_back(std::move(trimmed));
        one.clear();
    };
    // A separator inside a quoted display name or inside <...> is part of the address.
    bool quoted = false;
    bool angled = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An escaped character is copied together with its backslash, so \" inside a quoted name
        // does not end the quotation.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            one += c;
            one += text[++i];
            continue;
        }
        if (c == '"' && !angled)
            quoted = !quoted;
        else if (!quoted && c == '<')
            angled = true;
        else if (!quoted && c == '>')
            angled = false;
        else if (!quoted && !angled && (c == ',' || c == ';')) {
            finish();
            continue;
        }
        one += c;
    }
    finish();
    return addresses;
}

std::string MailboxOf(const std::string& address) {
    // The last <...> outside a quoted display name.
    std::size_t open = std::string::npos;
    std::size_t close = std::string::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        if (quoted && c == '\\')
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '<') {
            // A later "<" starts over and drops the pair found before: "A <b> <c>" gives c.
            open = i;
            close = std::string::npos;
        } else if (!quoted && c == '>' && open != std::string::npos && close == std::string::npos)
            close = i;
    }
    // Without a closed pair the whole text is taken as the address. An empty pair gives an empty
    // string, which SendSmtpMail reports as a missing address.
    if (close != std::string::npos)
        return Trim(OneLine(address.substr(open + 1, close - open - 1)));
    return Trim(OneLine(address));
}

std::string NewMessageId(const std::string& hostName) {
    std::random_device random;
    char unique[64];
    std::snprintf(unique, sizeof unique, "%lld.%08x%08x",
                  static_cast<long long>(std::time(nullptr)), random(), random());
    return "<" + std::string(unique) + ".reelkeep@" + (hostName.empty() ? "localhost" : hostName) +
           ">";
}

std::string MailDate(std::time_t when) {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_r(&when, &local);
    // The offset comes in seconds and is split without its sign: -12600 is -210 minutes, printed
    // as "-", 210 / 60 = 03 and 210 % 60 = 30, so "-0330".
    const long offset = local.tm_gmtoff / 60;
    const long absolute = offset < 0 ? -offset : offset;
    char text[64];
    // Names in English whatever the user's locale: the header is for machines.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  days[local.tm_wday], local.tm_mday, months[local.tm_mon], local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', absolute / 60,
                  absolute % 60);
    return text;
}

std::string ComposeMessage(const MailMessage& message) {
    std::vector<std::string> body;
    bool longLines = false;
    for (std::string line : message.body) {
        std::erase(line, '\r');
        // Measured in bytes and after the CRs are gone: 998 still fits, and a single line of 999
        // switches the whole body to quoted-printable.
        longLines = longLines || line.size() > kLongestLine;
        body.push_back(std::move(line));
    }
    std::string to;
    for (const std::string& address : message.to)
        to += (to.empty() ? "" : ", ") + OneLine(address);

    std::string text;
    const auto header = [&text](const std::string& name, const std::string& value) {
        text += name + ": " + OneLine(value) + "\r\n";
    };
    header("Date", MailDate(message.date));
    header("From", message.from);
    header("To", to);
    // Line breaks have to go before encoding: once in Base64 they would be out of reach of the
    // OneLine in `header`.
    header("Subject", EncodedSubject(OneLine(message.subject)));
    header("Message-ID", message.messageId);
    header("X-Priority", "3"); // normal
    header("MIME-Version", "1.0");
    header("Content-Type", "text/plain; charset=UTF-8");
    header("Content-Transfer-Encoding", longLines ? "quoted-printable" : "8bit");
    // The empty line ends the headers; what follows is body.
    text += "\r\n";
    if (longLines) return text + QuotedPrintable(body);
    for (const std::string& line : body)
        text += line + "\r\n";
    return text;
}

} // namespace reelkeep
