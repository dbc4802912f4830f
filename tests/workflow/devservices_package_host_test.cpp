// The local package host seen by a plain libcurl client that trusts only the build's CA:
// GET, HEAD and byte ranges as a web server answers them, large files, and its fault modes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_config.h"
#include "support/hex_digest.h"
#include "support/service_client.h"
#include "support/services.h"
#include "support/stub_command.h"

namespace {

using testsupport::fetch;
using testsupport::header;
using testsupport::packageBase;
using testsupport::Reply;
using testsupport::Request;

// Bytes that do not repeat, so a body from the wrong offset never matches.
std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A package root with one file, package.bin, and a file beside the root that
// must never be served.
struct PackageRoot {
    std::string root;
    std::string content;
};

PackageRoot makePackageRoot(const DevServices& services, size_t size) {
    PackageRoot made{services.dir() + "/root", patternBytes(size)};
    mkdir(made.root.c_str(), 0755);
    mkdir((made.root + "/pkg").c_str(), 0755);
    EXPECT_TRUE(testsupport::writeFile(made.root + "/pkg/package.bin", made.content));
    EXPECT_TRUE(testsupport::writeFile(services.dir() + "/secret.txt", "not for clients"));
    EXPECT_EQ(symlink((services.dir() + "/secret.txt").c_str(), (made.root + "/pkg/link.txt").c_str()), 0);
    return made;
}

TEST(DevServicesPackageHost, AnswersGetHeadAndRangesLikeAWebServer) {
    DevServices services;
    const size_t size = 300000;
    PackageRoot files = makePackageRoot(services, size);
    ASSERT_TRUE(services.start(false, true, false, {"--package-root", files.root}));
    const std::string s = std::to_string(size);

    struct Case {
        std::string method, path, range;
        long status;
        std::string contentRange, contentLength;
        size_t from, length;  // expected body: that slice of the file (length 0: no file bytes)
    };
    const std::vector<Case> cases = {
        {"HEAD", "/pkg/package.bin", "", 200, "-", s, 0, 0},
        {"GET", "/pkg/package.bin", "", 200, "-", s, 0, size},
        {"GET", "/pkg/package.bin", "1000-", 206, "bytes 1000-299999/" + s, "299000", 1000, size - 1000},
        {"GET", "/pkg/package.bin", "299999-", 206, "bytes 299999-299999/" + s, "1", 299999, 1},
        {"GET", "/pkg/package.bin", "10-19", 206, "bytes 10-19/" + s, "10", 10, 10},
        {"HEAD", "/pkg/package.bin", "70000-", 206, "bytes 70000-299999/" + s, "230000", 0, 0},
        {"GET", "/pkg/package.bin", "300000-", 416, "bytes */" + s, "", 0, 0},
        {"GET", "/pkg/package.bin", "400000-", 416, "bytes */" + s, "", 0, 0},
        {"GET", "/pkg/missing.bin", "", 404, "-", "", 0, 0},
        {"GET", "/pkg/", "", 404, "-", "", 0, 0},
        {"GET", "/../secret.txt", "", 404, "-", "", 0, 0},
        {"GET", "/pkg/%2e%2e/%2e%2e/secret.txt", "", 404, "-", "", 0, 0},
        {"GET", "/pkg/link.txt", "", 404, "-", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " range " + c.range);
        Request request;
        request.method = c.method;
        request.range = c.range;
        Reply reply = fetch(packageBase() + c.path, request);
        ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(header(reply, "Content-Range"), c.contentRange);
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(header(reply, "Accept-Ranges"), "bytes");
            EXPECT_EQ(header(reply, "Content-Length"), c.contentLength);
            EXPECT_TRUE(reply.body == files.content.substr(c.from, c.length)) << "wrong body bytes";
        } else {
            EXPECT_EQ(reply.body.find("not for clients"), std::string::npos);
        }
    }

    auto log = services.packageLog();
    ASSERT_EQ(log.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i]["method"].asString(), cases[i].method);
        EXPECT_EQ(log[i]["range"].asString(), cases[i].range.empty() ? "" : "bytes=" + cases[i].range);
        EXPECT_EQ(log[i]["status"].asInt(), cases[i].status);
    }
    EXPECT_EQ(log[0]["path"].asString(), "/pkg/package.bin");
}

TEST(DevServicesPackageHost, ServesTheDemoPackagesOfTheBuild) {
    DevServices services;
    ASSERT_TRUE(services.start(false, true, false));
    for (const char* platform : {"mac_arm", "mac_intel", "windows"}) {
        SCOPED_TRACE(platform);
        Reply reply = fetch(DevServices::packageUrl(platform));
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(testsupport::hexMd5(reply.body), testsupport::hexMd5OfFile(DevServices::packagePath(platform)));
    }
    EXPECT_EQ(testsupport::hexMd5(fetch(DevServices::packageUrl("mac_arm")).body), config::kFallbackMd5MacArm);
}

// Peak resident memory of a process in KiB, from /proc.
long peakMemoryKiB(pid_t pid) {
    std::istringstream status(testsupport::readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST(DevServicesPackageHost, StreamsALargeFileWithoutHoldingItInMemory) {
    DevServices services;
    const std::string root = services.dir() + "/root";
    mkdir(root.c_str(), 0755);
    const long size = 512L * 1024 * 1024;  // sparse: no disk space used
    ASSERT_TRUE(testsupport::writeFile(root + "/big.bin", ""));
    ASSERT_EQ(truncate((root + "/big.bin").c_str(), size), 0);
    ASSERT_TRUE(services.start(false, true, false, {"--package-root", root}));

    Request head;
    head.method = "HEAD";
    EXPECT_EQ(header(fetch(packageBase() + "/big.bin", head), "Content-Length"), std::to_string(size));
    Request range;
    range.range = "0-8388607";
    Reply first = fetch(packageBase() + "/big.bin", range);
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.body.size(), 8388608u);
    range.range = std::to_string(size - 100000) + "-";
    Reply last = fetch(packageBase() + "/big.bin", range);
    EXPECT_EQ(last.status, 206);
    EXPECT_EQ(last.body, std::string(100000, '\0'));

    const long peak = peakMemoryKiB(services.pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 256 * 1024) << "the package host seems to read whole files into memory";
}

TEST(DevServicesPackageHost, FaultModes) {
    const size_t size = 200000;
    struct Step {
        std::string method, range;
        CURLcode code;
        long status;
        size_t from, length;  // expected body slice; length 0 with an error status: an HTML page
    };
    struct Case {
        std::string mode;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"404",
         {{"HEAD", "", CURLE_OK, 404, 0, 0}, {"GET", "", CURLE_OK, 404, 0, 0}, {"GET", "", CURLE_OK, 404, 0, 0}}},
        {"500-once",
         {{"HEAD", "", CURLE_OK, 200, 0, 0}, {"GET", "", CURLE_OK, 500, 0, 0}, {"GET", "", CURLE_OK, 200, 0, size}}},
        {"drop-after:5000",
         {{"GET", "", CURLE_PARTIAL_FILE, 200, 0, 5000}, {"GET", "5000-", CURLE_OK, 206, 5000, size - 5000}}},
        {"drop-after:70000",
         {{"GET", "100-", CURLE_PARTIAL_FILE, 206, 100, 70000}, {"GET", "", CURLE_OK, 200, 0, size}}},
        {"stall-after:3000:1",
         {{"GET", "", CURLE_PARTIAL_FILE, 200, 0, 3000}, {"GET", "3000-", CURLE_OK, 206, 3000, size - 3000}}},
        {"ignore-range", {{"GET", "100-", CURLE_OK, 200, 0, size}, {"GET", "", CURLE_OK, 200, 0, size}}},
        {"slow:400000", {{"GET", "", CURLE_OK, 200, 0, size}, {"GET", "150000-", CURLE_OK, 206, 150000, 50000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        DevServices services;
        PackageRoot files = makePackageRoot(services, size);
        ASSERT_TRUE(services.start(false, true, false, {"--package-root", files.root, "--package-mode", c.mode}));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            Request request;
            request.method = step.method;
            request.range = step.range;
            Reply reply = fetch(packageBase() + "/pkg/package.bin", request);
            EXPECT_EQ(reply.code, step.code) << curl_easy_strerror(reply.code);
            EXPECT_EQ(reply.status, step.status);
            if (step.status < 400) {
                EXPECT_TRUE(reply.body == files.content.substr(step.from, step.length))
                    << "got " << reply.body.size() << " bytes";
            } else if (step.method == "GET") {
                EXPECT_NE(reply.body.find("<html>"), std::string::npos) << reply.body;
            }
            EXPECT_EQ(header(reply, "Content-Range") != "-", step.status == 206);
        }
        EXPECT_EQ(services.packageLog().size(), c.steps.size());
    }
}

}  // namespace
