/*
 * Ties libcurl's easy handles and string lists to unique_ptr, so every way out of a scope releases
 * them, a list with all its entries.
 */
#pragma once

#include <curl/curl.h>

#include <memory>

namespace reelkeep {

// libcurl's handles, freed with their owner.
struct CurlEasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

} // namespace reelkeep
