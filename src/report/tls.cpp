// Shared TLS settings for every libcurl handle.
#include "report/tls.h"

#include "launcher_config.h"

void applyTlsSettings(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (config::kCaBundle[0] != '\0') {
        // The configured CA is the only one trusted: no system store beside it.
        curl_easy_setopt(handle, CURLOPT_CAINFO, config::kCaBundle);
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
}
