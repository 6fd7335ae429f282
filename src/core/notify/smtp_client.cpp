#include "notify/smtp_client.h"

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
};

// "name", "name:port", "[v6]", "[v6]:port" or a bare IPv6 address; nothing when the port is
// not a number from 1 to 65535.
bool ParseServer(const std::string& text, Endpoint& endpoint) {
    std::string host = text;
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
    if (host.empty() || host == "[]") return false;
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

// Watches the commands going out for an AUTH; nothing of the exchange is kept or printed.
int WatchCommands(CURL*, curl_infotype type, char* data, std::size_t size, void* context) {
    if (type == CURLINFO_HEADER_OUT && size >= 5 && std::strncmp(data, "AUTH ", 5) == 0)
        *static_cast<bool*>(context) = true;
    return 0;
}

struct Attempt {
    CURLcode code = CURLE_OK;
    bool authSent = false;
    std::string detail;
};

Attempt Exchange(const SmtpAccount& account, const Endpoint& endpoint, const MailMessage& message,
                 const std::string& text, const SmtpLimits& limits, bool authenticate) {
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
    const std::string url = "smtp://" + endpoint.host + ":" + std::to_string(endpoint.port) +
                            "/" + (name ? name.get() : "localhost");
    curl_slist* raw = nullptr;
    for (const std::string& address : message.to)
        raw = curl_slist_append(raw, ("<" + MailboxOf(address) + ">").c_str());
    CurlList recipients(raw);
    Upload upload{&text};
    const std::string from = "<" + MailboxOf(message.from) + ">";

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.exchangeSeconds);
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &ReadMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L); // to the watcher only
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &WatchCommands);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &attempt.authSent);
    if (authenticate) {
        curl_easy_setopt(c, CURLOPT_USERNAME, account.userId.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, account.password.c_str());
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    attempt.code = curl_easy_perform(c);
    if (attempt.code != CURLE_OK) {
        long reply = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
        attempt.detail = curl_easy_strerror(attempt.code);
        if (*error != '\0' && attempt.detail != error) attempt.detail += std::string(": ") + error;
        if (reply != 0) attempt.detail += " (server reply " + std::to_string(reply) + ")";
    }
    return attempt;
}

} // namespace

std::string LocalHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || *name == '\0') return "localhost";
    return name;
}

std::string SendSmtpMail(const SmtpAccount& account, const MailMessage& message,
                         const SmtpLimits& limits) {
    Endpoint endpoint;
    if (!ParseServer(account.server, endpoint))
        return "\"" + account.server + "\" is not a host name or a host:port of 1 to 65535.";
    if (message.to.empty()) return "No recipient address.";
    const std::string text = ComposeMessage(message);
    const bool withLogin = !account.userId.empty();
    Attempt attempt = Exchange(account, endpoint, message, text, limits, withLogin);
    // A server that offers authentication, but not LOGIN, takes the mail unauthenticated.
    if (withLogin && attempt.code == CURLE_LOGIN_DENIED && !attempt.authSent)
        attempt = Exchange(account, endpoint, message, text, limits, false);
    return attempt.code == CURLE_OK ? "" : attempt.detail;
}

} // namespace reelkeep
