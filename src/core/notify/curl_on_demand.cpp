// libcurl is loaded when mail or the update check first needs it, not when the program starts:
// with the libraries it brings along it costs a start about 15 ms, which a backup, restore or
// verify of a small tree would pay for nothing. These are libcurl's own entry points, each handing
// over to the loaded library; a library that cannot be loaded fails the transfer with the loader's
// reason and never passes for a sent mail or a fetched file.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

struct CurlLibrary {
    void* handle = nullptr;
    std::string failure;

    template <typename Function> Function* Entry(const char* name) {
        if (handle == nullptr) return nullptr;
        auto* entry = reinterpret_cast<Function*>(dlsym(handle, name));
        if (entry == nullptr && failure.empty()) failure = dlerror();
        return entry;
    }

    decltype(curl_easy_init)* easyInit = nullptr;
    decltype(curl_easy_cleanup)* easyCleanup = nullptr;
    decltype(curl_easy_setopt)* easySetopt = nullptr;
    decltype(curl_easy_perform)* easyPerform = nullptr;
    decltype(curl_easy_getinfo)* easyGetinfo = nullptr;
    decltype(curl_easy_strerror)* easyStrerror = nullptr;
    decltype(curl_easy_escape)* easyEscape = nullptr;
    decltype(curl_free)* free = nullptr;
    decltype(curl_slist_append)* slistAppend = nullptr;
    decltype(curl_slist_free_all)* slistFreeAll = nullptr;

    CurlLibrary() {
        handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            failure = std::string("libcurl could not be loaded: ") + dlerror();
            return;
        }
        easyInit = Entry<decltype(curl_easy_init)>("curl_easy_init");
        easyCleanup = Entry<decltype(curl_easy_cleanup)>("curl_easy_cleanup");
        easySetopt = Entry<decltype(curl_easy_setopt)>("curl_easy_setopt");
        easyPerform = Entry<decltype(curl_easy_perform)>("curl_easy_perform");
        easyGetinfo = Entry<decltype(curl_easy_getinfo)>("curl_easy_getinfo");
        easyStrerror = Entry<decltype(curl_easy_strerror)>("curl_easy_strerror");
        easyEscape = Entry<decltype(curl_easy_escape)>("curl_easy_escape");
        free = Entry<decltype(curl_free)>("curl_free");
        slistAppend = Entry<decltype(curl_slist_append)>("curl_slist_append");
        slistFreeAll = Entry<decltype(curl_slist_free_all)>("curl_slist_free_all");
        if (!failure.empty()) failure = "libcurl could not be loaded: " + failure;
    }

    bool Usable() const { return failure.empty(); }
};

CurlLibrary& Library() {
    static CurlLibrary library; // loaded once, thread-safe, never unloaded
    return library;
}

} // namespace

extern "C" {

CURL* curl_easy_init() {
    CurlLibrary& curl = Library();
    return curl.Usable() ? curl.easyInit() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
    if (handle != nullptr) Library().easyCleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    // The option's range tells the kind of its one argument, as libcurl itself reads it.
    va_list arguments;
    va_start(arguments, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = Library().easySetopt(handle, option, va_arg(arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        code = Library().easySetopt(handle, option, va_arg(arguments, curl_off_t));
    else
        code = Library().easySetopt(handle, option, va_arg(arguments, void*));
    va_end(arguments);
    return code;
}

CURLcode curl_easy_perform(CURL* handle) {
    return Library().easyPerform(handle);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments; // every kind of info is written through a pointer
    va_start(arguments, info);
    const CURLcode code = Library().easyGetinfo(handle, info, va_arg(arguments, void*));
    va_end(arguments);
    return code;
}

const char* curl_easy_strerror(CURLcode code) {
    CurlLibrary& curl = Library();
    return curl.Usable() ? curl.easyStrerror(code) : curl.failure.c_str();
}

char* curl_easy_escape(CURL* handle, const char* text, int length) {
    return Library().easyEscape(handle, text, length);
}

void curl_free(void* memory) {
    if (memory != nullptr) Library().free(memory);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    CurlLibrary& curl = Library();
    return curl.Usable() ? curl.slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (list != nullptr) Library().slistFreeAll(list);
}

} // extern "C"
