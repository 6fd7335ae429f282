#include "notify/smtp_client.h"

#include "common/text.h"
#include "notify/curl_handle.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

namespace reelkeep {
namespace {

struct Endpoint {
    std::string host; // brackets kept around an IPv6 address
    int port = 25;
    bool implicitTls = false; // smtps://
};

bool StripPrefix(std::string& text, const std::string& prefix) {
    if (LowerAscii(text.substr(0, prefix.size())) != prefix) return false;
    text.erase(0, prefix.size());
    return true;
}

// "name", "name:port", "[v6]", "[v6]:port" or a bare IPv6 address, optionally after "smtp://"
// or "smtps://"; nothing when the port is not a number from 1 to 65535.
bool ParseServer(const std::string& text, Endpoint& endpoint) {
    std::string host = text;
    if (StripPrefix(host, "smtps://")) {
        endpoint.implicitTls = true;
        endpoint.port = 465;
    } else {
        StripPrefix(host, "smtp://");
    }
    if (!host.empty() && host.back() == '/') host.pop_back();
    std::string port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return false;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return false;
            port = host.substr(close + 2);
        }
        host = host.substr(0, close + 1);
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        port = host.substr(host.find(':') + 1);
        host = host.substr(0, host.find(':'));
    } else if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    if (host.empty() || host == "[]" || host.find('/') != std::string::npos) return false;
    endpoint.host = host;
    if (port.empty()) return true;
    int number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535)
        return false;
    endpoint.port = number;
    return true;
}

struct Upload {
    const std::string* text;
    std::size_t sent = 0;
};

std::size_t ReadMessage(char* buffer, std::size_t size, std::size_t count, void* context) {
    auto* upload = static_cast<Upload*>(context);
    const std::size_t n = std::min(size * count, upload->text->size() - upload->sent);
    std::memcpy(buffer, upload->text->data() + upload->sent, n);
    upload->sent += n;
    return n;
}

// What the exchange showed of itself: whether an AUTH went out, and the server's first refusal
// with the command it answered. Only these are kept: the lines after an AUTH carry the login.
struct Watch {
    bool authSent = false;
    std::string lastCommand;   // its verb
    std::string lastRecipient; // of the last RCPT
    std::string refusal;       // the first 4xx or 5xx reply line; closing replies come after it
    std::string refusedCommand;
    std::string refusedRecipient;
};

std::string Line(const char* data, std::size_t size) {
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    constexpr std::size_t kLongest = 300; // a reply is quoted, not a whole banner
    if (line.size() > kLongest) line = line.substr(0, kLongest) + "...";
    return line;
}

int WatchExchange(CURL*, curl_infotype type, char* data, std::size_t size, void* context) {
    auto* watch = static_cast<Watch*>(context);
    if (type == CURLINFO_HEADER_IN) {
        if (watch->refusal.empty() && size > 0 && (data[0] == '4' || data[0] == '5')) {
            watch->refusal = Line(data, size);
            watch->refusedCommand = watch->lastCommand;
            watch->refusedRecipient = watch->lastRecipient;
        }
    } else if (type == CURLINFO_HEADER_OUT) {
        const std::string line = Line(data, size);
        const std::string verb = line.substr(0, line.find_first_of(" :"));
        for (const char* known : {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA"})
            if (verb == known) watch->lastCommand = verb;
        watch->authSent = watch->authSent || verb == "AUTH";
        if (verb == "RCPT") watch->lastRecipient = MailboxOf(line.substr(line.find(':') + 1));
    }
    return 0;
}

// Asks libcurl to end the exchange once the user cancelled; it asks at least once a second,
// also while the server says nothing.
int StopWhenCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(context)->load() ? 1 : 0;
}

struct Attempt {
    CURLcode code = CURLE_OK;
    bool authSent = false;
    std::string detail;
};

// Why the exchange failed, in the words of the server where it gave a refusal.
std::string FailureText(CURLcode code, const char* error, long reply, const Watch& watch,
                        const Endpoint& endpoint, bool loginWithoutTls) {
    if (code == CURLE_USE_SSL_FAILED && loginWithoutTls && !watch.authSent)
        return "The server " + endpoint.host +
               " offers no encryption (STARTTLS), and the login is never sent in the clear "
               "unless \"Allow plain login\" is ticked on the Email page (\"Allow plain "
               "login=1\" under [Email Settings] in the job file).";
    if (watch.refusedCommand == "RCPT")
        return "The server refused the recipient " + watch.refusedRecipient + ": " + watch.refusal;
    if (watch.refusedCommand == "MAIL") return "The server refused the sender: " + watch.refusal;
    std::string detail = curl_easy_strerror(code);
    if (*error != '\0' && detail != error) detail += std::string(": ") + error;
    if (!watch.refusal.empty())
        detail += " (server reply: " + watch.refusal + ")";
    else if (reply != 0)
        detail += " (server reply " + std::to_string(reply) + ")";
    return detail;
}

Attempt Exchange(const SmtpAccount& account, const Endpoint& endpoint, const MailMessage& message,
                 const std::string& text, const SmtpLimits& limits, bool authenticate,
                 const std::atomic<bool>* cancel) {
    Attempt attempt;
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        attempt.code = CURLE_FAILED_INIT;
        attempt.detail = curl_easy_strerror(attempt.code); // says why libcurl is not there
        return attempt;
    }
    CURL* c = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    std::unique_ptr<char, decltype(&curl_free)> name(
        curl_easy_escape(c, LocalHostName().c_str(), 0), &curl_free);
    // The URL's path is the name the greeting announces.
    const std::string url = std::string(endpoint.implicitTls ? "smtps://" : "smtp://") +
                            endpoint.host + ":" + std::to_string(endpoint.port) + "/" +
                            (name ? name.get() : "localhost");
    curl_slist* raw = nullptr;
    for (const std::string& address : message.to) {
        curl_slist* longer = curl_slist_append(raw, ("<" + MailboxOf(address) + ">").c_str());
        if (longer == nullptr) { // never a mail to fewer recipients than asked
            curl_slist_free_all(raw);
            attempt.code = CURLE_OUT_OF_MEMORY;
            attempt.detail = curl_easy_strerror(attempt.code);
            return attempt;
        }
        raw = longer;
    }
    CurlList recipients(raw);
    Upload upload{&text};
    const std::string from = "<" + MailboxOf(message.from) + ">";
    const bool withUser = !account.userId.empty();
    // A login goes out encrypted only, unless the job allows it in the clear.
    const bool requireTls = withUser && !account.allowPlainLogin;
    Watch watch;

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.exchangeSeconds);
    curl_easy_setopt(c, CURLOPT_USE_SSL,
                     static_cast<long>(requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    // Every recipient must be taken: one refused fails the whole mail.
    // (Named with three L's in older headers; newer ones keep that name.)
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 0L);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L); // to the watcher only
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &WatchExchange);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &watch);
    if (cancel != nullptr) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &StopWhenCancelled);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    }
    if (authenticate) {
        curl_easy_setopt(c, CURLOPT_USERNAME, account.userId.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, account.password.c_str());
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    attempt.code = curl_easy_perform(c);
    attempt.authSent = watch.authSent;
    if (attempt.code != CURLE_OK) {
        long reply = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
        attempt.detail = FailureText(attempt.code, error, reply, watch, endpoint,
                                     requireTls && !endpoint.implicitTls);
    }
    // Closing says QUIT through the watcher and the error buffer: both must still be there.
    curl.reset();
    return attempt;
}

} // namespace

std::string LocalHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || *name == '\0') return "localhost";
    return name;
}

std::string SendSmtpMail(const SmtpAccount& account, const MailMessage& message,
                         const SmtpLimits& limits, const std::atomic<bool>* cancel) {
    Endpoint endpoint;
    if (!ParseServer(account.server, endpoint))
        return "\"" + account.server + "\" is not a host name or a host:port of 1 to 65535.";
    if (MailboxOf(message.from).empty()) return "No sender (From) is set.";
    if (message.to.empty()) return "No recipient address.";
    for (const std::string& address : message.to)
        if (MailboxOf(address).empty()) return "The recipient \"" + address + "\" has no address.";
    const std::string text = ComposeMessage(message);
    const bool withLogin = !account.userId.empty();
    Attempt attempt = Exchange(account, endpoint, message, text, limits, withLogin, cancel);
    // A server that offers authentication, but not LOGIN, takes the mail unauthenticated.
    if (withLogin && attempt.code == CURLE_LOGIN_DENIED && !attempt.authSent)
        attempt = Exchange(account, endpoint, message, text, limits, false, cancel);
    return attempt.code == CURLE_OK ? "" : attempt.detail;
}

} // namespace reelkeep
