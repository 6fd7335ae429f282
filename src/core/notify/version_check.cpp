/*
 * Fetches a small text from the update server over HTTP, compares its first line with the built-in
 * version and tells the user the outcome through Host. Data goes one way: FetchVersionFile fills a
 * VersionFetch, JudgeVersion turns it into a verdict, ShowVersionCheck displays both.
 * CheckForNewerVersion runs the whole chain in one blocking call; a caller that fetches on another
 * thread passes the result to ShowVersionCheck itself.
 */
#include "notify/version_check.h"

#include "common/text_file.h"
#include "job/job_options.h"
#include "notify/curl_handle.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#ifndef REELKEEP_UPDATE_SERVER
#define REELKEEP_UPDATE_SERVER "https://reelkeep.org/"
#endif

namespace reelkeep {
namespace {

struct Download {
    std::string text;
    bool cut = false; // the limit was reached; the rest was not read
};

// The text never grows past the limit, so `room` cannot wrap below zero. With 65000 bytes held and
// 1024 arriving, `room` is 536: those 536 are kept and `cut` is set. Returning less than `n` makes
// libcurl stop with CURLE_WRITE_ERROR.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* context) {
    auto* download = static_cast<Download*>(context);
    const std::size_t n = size * count;
    const std::size_t room = kVersionFileLimit - download->text.size();
    if (n > room) {
        download->text.append(data, room);
        download->cut = true;
        return 0; // ends the transfer
    }
    download->text.append(data, n);
    return n;
}

// Asks libcurl to end the transfer once the user cancelled; it asks at least once a second,
// also while the server says nothing.
int StopWhenCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Nonzero makes curl_easy_perform fail, so a cancelled fetch takes the same path as a failed
    // one.
    return static_cast<const std::atomic<bool>*>(context)->load() ? 1 : 0;
}

// The empty test comes first because back() on an empty string is undefined.
std::string WithSlash(std::string address) {
    if (address.empty() || address.back() != '/') address += '/';
    return address;
}

} // namespace

std::string ProgramVersion() {
    return REELKEEP_VERSION;
}

std::string UpdateServerAddress() {
    const char* fromEnvironment = std::getenv("REELKEEP_UPDATE_URL");
    // A variable that is set but empty counts as unset.
    return WithSlash(fromEnvironment != nullptr && *fromEnvironment != '\0'
                         ? fromEnvironment
                         : REELKEEP_UPDATE_SERVER);
}

std::string DownloadPageAddress() {
    return UpdateServerAddress() + "download.html";
}

std::string ArchiveAddress() {
    return UpdateServerAddress() + "attachments/" + kArchiveName;
}

VersionFetch FetchVersionFile(const std::string& serverAddress, const HttpProxy& proxy,
                              const HttpLimits& limits, const std::atomic<bool>* cancel) {
    VersionFetch fetch;
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        fetch.failure = curl_easy_strerror(CURLE_FAILED_INIT);
        return fetch;
    }
    CURL* c = curl.get();
    const std::string url = WithSlash(serverAddress) + kVersionFilePath;
    CurlList headers(curl_slist_append(nullptr, "Accept: text/html, */*"));
    // Zeroed so that an empty text after the transfer means libcurl left no detail; the code's
    // general text is used then.
    char error[CURL_ERROR_SIZE] = {};
    Download download;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // libcurl keeps the pointer and does not copy the list, so `headers` must outlive the
    // transfer.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 1024L);
    // An empty server means no proxy, also none from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.server.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
    // Turns a status of 400 or above into a failure; otherwise the server's error page would be
    // judged as a version.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for its timeouts, which is needed off the main thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limits.transferSeconds);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &download);
    if (cancel != nullptr) {
        // libcurl calls the progress function only once this is switched off.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &StopWhenCancelled);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel));
    }
    const CURLcode code = curl_easy_perform(c);
    // A write error with `cut` set is the stop Collect asked for, so the part read counts as a
    // success.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && download.cut)) {
        fetch.ok = true;
        fetch.text = std::move(download.text);
        return fetch;
    }
    fetch.failure = *error != '\0' ? error : curl_easy_strerror(code);
    return fetch;
}

// A failed fetch has an empty text too, so `ok` is tested first; otherwise it would pass for an
// empty version file.
VersionVerdict JudgeVersion(const VersionFetch& fetch) {
    if (!fetch.ok) return VersionVerdict::Failed;
    if (fetch.text.empty()) return VersionVerdict::Nothing;
    const std::vector<std::string> lines = SplitLines(fetch.text);
    const std::string first = lines.empty() ? "" : lines.front();
    return first == ProgramVersion() ? VersionVerdict::Current : VersionVerdict::Different;
}

HttpProxy JobHttpProxy(const JobOptions& job) {
    return {job.HttpProxyServer, job.HttpProxyPort};
}

VersionVerdict CheckForNewerVersion(Host& host, JobOptions& job) {
    // Clears the notes of an earlier check before the request blocks.
    host.SetLines(Shown::UpdateNotes, {});
    return ShowVersionCheck(host, FetchVersionFile(UpdateServerAddress(), JobHttpProxy(job)));
}

// The notes are replaced whatever the verdict, and emptied on a failure. The dialog's texts are
// set before it becomes visible.
VersionVerdict ShowVersionCheck(Host& host, const VersionFetch& fetch) {
    const VersionVerdict verdict = JudgeVersion(fetch);
    host.SetLines(Shown::UpdateNotes,
                  fetch.ok ? SplitLines(fetch.text) : std::vector<std::string>{});
    switch (verdict) {
    case VersionVerdict::Failed:
        host.ShowMessage(kVersionCheckFailedText);
        break;
    case VersionVerdict::Nothing:
        break;
    case VersionVerdict::Current:
        host.ShowMessage(kVersionCurrentText);
        break;
    case VersionVerdict::Different:
        host.SetText(Shown::UpdateOwnVersion, ProgramVersion());
        host.SetText(Shown::UpdateOfferedVersion, fetch.text);
        host.SetVisible(Shown::UpdateDialog, true);
        break;
    }
    return verdict;
}

} // namespace reelkeep
