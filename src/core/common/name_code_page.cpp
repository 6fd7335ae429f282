/*
 * Turns the raw bytes of a stored name into UTF-8 text. A name that is valid UTF-8 or begins with
 * "/" is copied unchanged; the others run through an iconv converter that each thread keeps open
 * between calls. Bytes the converter stops at are taken as Latin-1 one at a time, and so is the
 * whole name when no converter can be opened, so bad input yields some text rather than an error.
 */
#include "common/name_code_page.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <iconv.h>

namespace reelkeep {
namespace {

// One converter per thread and code page: iconv_t keeps state and is not shared between
// threads, and opening one loads its tables.
class Converter {
  public:
    ~Converter() { Close(); }

    // The converter from `codePage`, or from the default code page when iconv does not know
    // it; kNone when iconv knows neither.
    iconv_t For(std::string_view codePage) {
        // Compares the name as the caller spelled it, so alternating "cp1252" and "CP1252" reopens
        // the converter each time although both mean the same character set.
        if (opened_ && codePage == codePage_) return handle_;
        Close();
        const auto charset = NameCodePageCharset(codePage);
        if (charset) handle_ = ::iconv_open("UTF-8", charset->c_str());
        if (handle_ == kNone) handle_ = ::iconv_open("UTF-8", "CP1252"); // the default
        codePage_ = codePage;
        // Set even when both opens failed: the failure is remembered too and not tried again for
        // the next name with this code page.
        opened_ = true;
        return handle_;
    }

    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

  private:
    void Close() {
        if (handle_ != kNone) ::iconv_close(handle_);
        handle_ = kNone;
        opened_ = false;
    }

    iconv_t handle_ = kNone;
    std::string codePage_;
    bool opened_ = false;
};

// Latin-1 numbers equal the Unicode ones, so two bytes are enough: 0xE9 becomes 0xC3 0xA9.
void AppendLatin1(std::string& out, unsigned char c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
        return;
    }
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

std::string Decode(std::string_view raw, iconv_t cd) {
    std::string out;
    out.reserve(raw.size() * 3);
    char buffer[1024];
    char* in = const_cast<char*>(raw.data());
    std::size_t inLeft = raw.size();
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    while (inLeft > 0) {
        char* outAt = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = ::iconv(cd, &in, &inLeft, &outAt, &outLeft);
        // Saved at once, because the append below may allocate and change errno.
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(outAt - buffer));
        // E2BIG only means the buffer is full; iconv has moved `in` and `inLeft` on, so the next
        // round resumes there.
        if (done != static_cast<std::size_t>(-1) || error == E2BIG) continue;
        // A byte the code page does not define: the character of the same number.
        AppendLatin1(out, static_cast<unsigned char>(*in));
        // Stepping over exactly one byte guarantees progress and lets the converter resume with
        // the byte after it.
        ++in;
        --inLeft;
    }
    return out;
}

} // namespace

std::optional<std::string> NameCodePageCharset(std::string_view codePage) {
    std::string charset;
    for (const char c : codePage)
        if (!std::isspace(static_cast<unsigned char>(c)))
            charset += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (charset == "LATIN-1" || charset == "LATIN1") charset = "ISO-8859-1";
    // The emptiness test is needed because all_of is true for an empty range, which would turn a
    // blank name into "CP".
    if (!charset.empty() && std::all_of(charset.begin(), charset.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        charset = "CP" + charset;
    if (charset.empty()) return std::nullopt;
    // A trial open is how the name is checked; the descriptor itself is not kept.
    const iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    ::iconv_close(cd);
    return charset;
}

bool IsUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and numbers beyond Unicode are no UTF-8.
        static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        // Example: 0xC0 0xAF gives 0x2F, below the 0x80 that two bytes must reach, so it is
        // refused; 0xE2 0x82 0xAC gives 0x20AC and passes.
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

bool NameNeedsDecoding(std::string_view raw) {
    return (raw.empty() || raw.front() != '/') && !IsUtf8(raw);
}

std::string NameFromTape(std::string_view raw, std::string_view codePage) {
    if (!NameNeedsDecoding(raw)) return std::string(raw);
    thread_local Converter converter;
    const iconv_t cd = converter.For(codePage);
    if (cd == Converter::kNone) {
        std::string out; // no iconv tables at all: the bytes read as Latin-1
        for (const char c : raw)
            AppendLatin1(out, static_cast<unsigned char>(c));
        return out;
    }
    return Decode(raw, cd);
}

} // namespace reelkeep
