// The one HTTPS policy of every handle: with no CA of the build's own, libcurl's built-in
// CA file and path (the system's store) are what is trusted, so the local services' own
// CA is not; with the build's CA, they are trusted.
#include "launcher_config.h"
#include "net/curl.h"
#include "net/post.h"
#include "support/services.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace {

// What a fresh handle reports as its CA file and path before anything is set: libcurl's own.
struct CaPlaces {
    std::string file;
    std::string path;
};

CaPlaces placesOf(CURL* curl) {
    char* file = nullptr;
    char* path = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &file);
    curl_easy_getinfo(curl, CURLINFO_CAPATH, &path);
    return {file ? file : "", path ? path : ""};
}

// libcurl's own CA file and path (what a handle trusts when nothing overrides them) are
// the system's store; CURLINFO_CAINFO/CAPATH report them whatever a handle was given.
TEST(HttpsPolicy, LibcurlsOwnStoreIsTheSystems) {
    net::CurlGlobal global;
    net::CurlHandle curl(curl_easy_init());
    ASSERT_TRUE(curl);
    net::applyHttpsPolicy(curl.get(), "", std::nullopt);
    const CaPlaces builtIn = placesOf(curl.get());
    ASSERT_FALSE(builtIn.file.empty() && builtIn.path.empty()) << "this libcurl names no CA store of its own";
    struct stat info;
    EXPECT_TRUE(stat(builtIn.file.c_str(), &info) == 0 || stat(builtIn.path.c_str(), &info) == 0)
        << builtIn.file << " / " << builtIn.path;
}

// A request to the local services, whose certificate only the build's CA signed: with an
// empty CA setting nothing overrides libcurl's own store, and the request is refused.
TEST(HttpsPolicy, WithTheSystemsStoreTheLocalServicesAreRefused) {
    net::CurlGlobal global;
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().version()));
    const std::string url = "https://" + services.versionHost() + "/cloud/app/version/latest";
    struct Case {
        const char* name;
        std::string ca;
        CURLcode expected;
    };
    const Case cases[] = {
        {"system store", "", CURLE_PEER_FAILED_VERIFICATION},
        {"the build's CA", config::kCaBundle, CURLE_OK},
    };
    for (const Case& c : cases) {
        net::PostRequest request;
        request.url = url;
        request.body = "{}";
        request.caBundle = c.ca;
        request.timeoutMs = 10000;
        EXPECT_EQ(net::postRequest(request).code, c.expected) << c.name;
    }
    EXPECT_EQ(services.versionLog().size(), 1u) << "only the trusting request reached the service";
}

}  // namespace
