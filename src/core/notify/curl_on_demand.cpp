// libcurl is loaded when mail or the update check first needs it, not when the program starts:
// with the libraries it brings along it costs a start about 15 ms, which a backup, restore or
// verify of a small tree would pay for nothing. These are libcurl's own entry points, each handing
// over to the loaded library; a library that cannot be loaded fails the transfer with the loader's
// reason and never passes for a sent mail or a fetched file.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "common/library_on_demand.h"

#include <cstdarg>

namespace {

struct CurlLibrary {
    reelkeep::LibraryOnDemand library{"libcurl.so.4"};
    REELKEEP_LIBRARY_ENTRY(curl_easy_init);
    REELKEEP_LIBRARY_ENTRY(curl_easy_cleanup);
    REELKEEP_LIBRARY_ENTRY(curl_easy_setopt);
    REELKEEP_LIBRARY_ENTRY(curl_easy_perform);
    REELKEEP_LIBRARY_ENTRY(curl_easy_getinfo);
    REELKEEP_LIBRARY_ENTRY(curl_easy_strerror);
    REELKEEP_LIBRARY_ENTRY(curl_easy_escape);
    REELKEEP_LIBRARY_ENTRY(curl_free);
    REELKEEP_LIBRARY_ENTRY(curl_slist_append);
    REELKEEP_LIBRARY_ENTRY(curl_slist_free_all);
};

CurlLibrary& Library() {
    static CurlLibrary library; // loaded once, thread-safe
    return library;
}

} // namespace

extern "C" {

CURL* curl_easy_init() {
    CurlLibrary& curl = Library();
    return curl.library.Usable() ? curl.curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    if (handle != nullptr) Library().curl_easy_cleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    // The option's range tells the kind of its one argument, as libcurl itself reads it.
    va_list arguments;
    va_start(arguments, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = Library().curl_easy_setopt(handle, option, va_arg(arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        code = Library().curl_easy_setopt(handle, option, va_arg(arguments, curl_off_t));
    else
        code = Library().curl_easy_setopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return code;
}

CURLcode curl_easy_perform(CURL* handle) {
    return Library().curl_easy_perform(handle);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments; // every kind of info is written through a pointer
    va_start(arguments, info);
    const CURLcode code = Library().curl_easy_getinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return code;
}

const char* curl_easy_strerror(CURLcode code) {
    CurlLibrary& curl = Library();
    return curl.library.Usable() ? curl.curl_easy_strerror(code) : curl.library.Failure().c_str();
}

char* curl_easy_escape(CURL* handle, const char* text, int length) {
    return Library().curl_easy_escape(handle, text, length);
}

void curl_free(void* memory) {
    if (memory != nullptr) Library().curl_free(memory);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    CurlLibrary& curl = Library();
    return curl.library.Usable() ? curl.curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (list != nullptr) Library().curl_slist_free_all(list);
}

} // extern "C"
