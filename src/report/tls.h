// TLS settings shared by every libcurl handle the program makes (version query,
// size probe, transfer, report): peer and host-name verification on, and the
// configured CA bundle as the only trusted CA when the build names one.
#pragma once

#include <curl/curl.h>

#include <memory>

void applyTlsSettings(CURL* handle);

// Owners of a libcurl handle and of a header list.
struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;
using CurlHeaders = std::unique_ptr<curl_slist, SlistCleanup>;
