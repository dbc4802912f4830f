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
    // A fixed seed gives the same bytes in every run, so a failure can be repeated. The arithmetic
    // is unsigned and wraps at 2^32, which is well defined.
    uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat quickly: its lowest
        // byte comes round again after 256 steps, and a body shifted by 256 would then match.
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

// Builds the tree in the directory of services. Call it before start(), as the command refuses a
// package root that does not exist. The content is returned as well, so that expected bodies can
// be cut from memory.
PackageRoot makePackageRoot(const DevServices& services, size_t size) {
    PackageRoot made{services.dir() + "/root", patternBytes(size)};
    // The results of both mkdir calls are not looked at: if either directory is missing, writing
    // package.bin below fails and reports it.
    mkdir(made.root.c_str(), 0755);
    mkdir((made.root + "/pkg").c_str(), 0755);
    EXPECT_TRUE(testsupport::writeFile(made.root + "/pkg/package.bin", made.content));
    EXPECT_TRUE(testsupport::writeFile(services.dir() + "/secret.txt", "not for clients"));
    // The link lies inside the root and points outside it, so a check of the request path alone
    // would let it through; the file it leads to has to be considered.
    EXPECT_EQ(symlink((services.dir() + "/secret.txt").c_str(), (made.root + "/pkg/link.txt").c_str()), 0);
    return made;
}

TEST(DevServicesPackageHost, AnswersGetHeadAndRangesLikeAWebServer) {
    DevServices services(DevServices::Ports::automatic);
    const size_t size = 300000;
    PackageRoot files = makePackageRoot(services, size);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageRoot(files.root)));
    const std::string s = std::to_string(size);

    struct Case {
        // The range is written without its unit, as libcurl takes it: "1000-" goes out as
        // "bytes=1000-", which is the form the log is compared with. Empty means that no range is
        // asked for.
        std::string method, path, range;
        long status;
        // "-" is what header() gives for a header that is absent. Content-Length is compared only
        // for 200 and 206, so the error rows leave it empty.
        std::string contentRange, contentLength;
        size_t from, length;  // expected body: that slice of the file (length 0: no file bytes)
    };
    // Ranges count from 0 and include both ends. "1000-" of 300000 bytes runs to 299999 and holds
    // 299000; "299999-" holds just the last byte; "300000-" starts past the end and gives 416 with
    // the size after the star. The 404 rows cover a missing file, a directory, two ways of
    // climbing out of the root, and the link.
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
        Reply reply = fetch(packageBase(services) + c.path, request);
        ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(header(reply, "Content-Range"), c.contentRange);
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(header(reply, "Accept-Ranges"), "bytes");
            EXPECT_EQ(header(reply, "Content-Length"), c.contentLength);
            // The strings are compared inside EXPECT_TRUE so that a failure does not print
            // hundreds of kilobytes of binary data. For HEAD the length is 0, so the body must be
            // empty although Content-Length gives the full size.
            EXPECT_TRUE(reply.body == files.content.substr(c.from, c.length)) << "wrong body bytes";
        } else {
            // Checked for every error answer: whatever the status, the text of the file beside the
            // root must not appear in the body.
            EXPECT_EQ(reply.body.find("not for clients"), std::string::npos);
        }
    }

    auto log = services.packageLog();
    // The requests were made one after another, so line i of the log belongs to case i. Refused
    // paths are logged too, which is why the sizes must be equal.
    ASSERT_EQ(log.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i]["method"].asString(), cases[i].method);
        EXPECT_EQ(log[i]["range"].asString(), cases[i].range.empty() ? "" : "bytes=" + cases[i].range);
        EXPECT_EQ(log[i]["status"].asInt(), cases[i].status);
    }
    EXPECT_EQ(log[0]["path"].asString(), "/pkg/package.bin");
}

// No package root is given, so the host serves its default one. Digests are compared, which keeps
// a failure message short whatever the size of the package.
TEST(DevServicesPackageHost, ServesTheDemoPackagesOfTheBuild) {
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package()));
    for (const char* platform : {"mac_arm", "mac_intel", "windows"}) {
        SCOPED_TRACE(platform);
        Reply reply = fetch(services.urlOf(platform));
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(testsupport::hexMd5(reply.body), testsupport::hexMd5OfFile(DevServices::packagePath(platform)));
    }
    // Ties the digest built into the configuration to the package really served: if the mac_arm
    // demo package changes and the constant does not, this fails.
    EXPECT_EQ(testsupport::hexMd5(fetch(services.urlOf("mac_arm")).body), config::kFallbackMd5MacArm);
}

// Peak resident memory of a process in KiB, from /proc.
long peakMemoryKiB(pid_t pid) {
    std::istringstream status(testsupport::readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        // A line such as "VmHWM:   20480 kB" gives 20480: the label has 6 characters, and stol
        // skips the blanks before the number and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    // Reached when the process is gone or has no such line. Callers must check for a positive
    // value, since -1 would pass any upper limit.
    return -1;
}

TEST(DevServicesPackageHost, StreamsALargeFileWithoutHoldingItInMemory) {
    DevServices services(DevServices::Ports::automatic);
    const std::string root = services.dir() + "/root";
    mkdir(root.c_str(), 0755);
    // 536870912 bytes, twice the memory limit checked at the end, so a host that loaded the whole
    // file would have to exceed it.
    const long size = 512L * 1024 * 1024;  // sparse: no disk space used
    ASSERT_TRUE(testsupport::writeFile(root + "/big.bin", ""));
    // truncate lengthens the empty file without writing to it; the hole reads as zeros, which is
    // what the last range is compared with.
    ASSERT_EQ(truncate((root + "/big.bin").c_str(), size), 0);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageRoot(root)));

    Request head;
    head.method = "HEAD";
    EXPECT_EQ(header(fetch(packageBase(services) + "/big.bin", head), "Content-Length"), std::to_string(size));
    Request range;
    // Both ends are included, so 0 to 8388607 is 8388608 bytes, or 8 MiB. Reading the start and
    // the end of the file shows that the host seeks to an offset without loading what lies before
    // it.
    range.range = "0-8388607";
    Reply first = fetch(packageBase(services) + "/big.bin", range);
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.body.size(), 8388608u);
    range.range = std::to_string(size - 100000) + "-";
    Reply last = fetch(packageBase(services) + "/big.bin", range);
    EXPECT_EQ(last.status, 206);
    EXPECT_EQ(last.body, std::string(100000, '\0'));

    // Taken after the transfers and while the host still runs, because its /proc entry goes with
    // it. The kernel keeps the highest value reached, so memory freed in the meantime still
    // counts.
    const long peak = peakMemoryKiB(services.pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 256 * 1024) << "the package host seems to read whole files into memory";
}

// One request for the file of a package root made by makePackageRoot, served by services.
Reply fetchPackageFile(const DevServices& services, const std::string& method, const std::string& range) {
    // An empty range sends no Range header. The path is fixed, so this works only with a root laid
    // out by makePackageRoot.
    Request request;
    request.method = method;
    request.range = range;
    return fetch(packageBase(services) + "/pkg/package.bin", request);
}

// The steps of a case go to one running service in order, because several modes change after their
// first use. Here libcurl's code matters as much as the status: a broken transfer has a good
// status but ends in CURLE_PARTIAL_FILE.
TEST(DevServicesPackageHost, FaultModes) {
    const size_t size = 200000;
    struct Step {
        std::string method, range;
        CURLcode code;
        long status;
        size_t from, length;  // expected body slice; length 0 with an error status: an HTML page
    };
    struct Case {
        // A "-once" mode is spent by the first GET, not by a HEAD: under 500-once, HEAD gives 200,
        // the first GET 500 and the next GET 200. drop-after breaks one transfer, drop-each every
        // GET shown. The number counts bytes sent, not file offsets: drop-after:70000 with "100-"
        // delivers bytes 100 to 70099.
        std::string mode;
        std::vector<Step> steps;
        // The default lets cases without a 503 leave it out. With 503:0 the header must be present
        // and say "0", which is not the same as being absent.
        std::string retryAfter = "-";  // the Retry-After of each 503; no other answer has one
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
        {"drop-each:5000",
         {{"GET", "", CURLE_PARTIAL_FILE, 200, 0, 5000},
          {"GET", "5000-", CURLE_PARTIAL_FILE, 206, 5000, 5000},
          {"HEAD", "", CURLE_OK, 200, 0, 0}}},
        {"stall-after:3000:1",
         {{"GET", "", CURLE_PARTIAL_FILE, 200, 0, 3000}, {"GET", "3000-", CURLE_OK, 206, 3000, size - 3000}}},
        {"ignore-range", {{"GET", "100-", CURLE_OK, 200, 0, size}, {"GET", "", CURLE_OK, 200, 0, size}}},
        {"slow:400000", {{"GET", "", CURLE_OK, 200, 0, size}, {"GET", "150000-", CURLE_OK, 206, 150000, 50000}}},
        {"503-once:7",
         {{"HEAD", "", CURLE_OK, 200, 0, 0}, {"GET", "", CURLE_OK, 503, 0, 0}, {"GET", "", CURLE_OK, 200, 0, size}},
         "7"},
        {"503-once:120,slow:400000",
         {{"GET", "100-", CURLE_OK, 503, 0, 0}, {"GET", "150000-", CURLE_OK, 206, 150000, 50000}},
         "120"},
        {"503:0",
         {{"GET", "", CURLE_OK, 503, 0, 0}, {"HEAD", "", CURLE_OK, 200, 0, 0}, {"GET", "100-", CURLE_OK, 503, 0, 0}},
         "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Fresh services for each case, so that no spent mode or log line of the previous one is
        // left over.
        DevServices services(DevServices::Ports::automatic);
        PackageRoot files = makePackageRoot(services, size);
        ASSERT_TRUE(services.start(DevServices::Options().package().packageRoot(files.root).packageMode(c.mode)));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const Reply reply = fetchPackageFile(services, step.method, step.range);
            // CURLE_PARTIAL_FILE means that the connection ended before the announced
            // Content-Length had arrived. What did arrive is kept in the body and compared below,
            // since a client resumes from exactly those bytes.
            EXPECT_EQ(reply.code, step.code) << curl_easy_strerror(reply.code);
            EXPECT_EQ(reply.status, step.status);
            if (step.status < 400) {
                EXPECT_TRUE(reply.body == files.content.substr(step.from, step.length))
                    << "got " << reply.body.size() << " bytes";
            } else if (step.method == "GET") {
                // Only a GET is checked for the page: an answer to HEAD has no body even when its
                // status is an error.
                EXPECT_NE(reply.body.find("<html>"), std::string::npos) << reply.body;
            }
            // The header must be there exactly when the status is 206. Under ignore-range the
            // request asks for "100-" but gets 200 and the whole file, and a Content-Range would
            // then mislead the client.
            EXPECT_EQ(header(reply, "Content-Range") != "-", step.status == 206);
            EXPECT_EQ(header(reply, "Retry-After"), step.status == 503 ? c.retryAfter : "-");
        }
        // Broken transfers are logged like complete ones, and an equal count also shows that no
        // request was repeated behind the test's back.
        EXPECT_EQ(services.packageLog().size(), c.steps.size());
    }
}

// --package-mended-by: the modes hold until the file exists, then every request is normal.
TEST(DevServicesPackageHost, ModesEndOnceMended) {
    const size_t size = 200000;
    DevServices services(DevServices::Ports::automatic);
    PackageRoot files = makePackageRoot(services, size);
    // Only the path is chosen here; the file must not exist yet, or the first request would
    // already be answered normally.
    const std::string mended = services.dir() + "/mended";
    ASSERT_TRUE(services.start(
        DevServices::Options().package().packageRoot(files.root).packageMode("404").packageMendedBy(mended)));
    EXPECT_EQ(fetchPackageFile(services, "GET", "").status, 404);
    // An empty file is enough, as its existence is what counts. The host runs on without a
    // restart, so it has to look again after the first request.
    ASSERT_TRUE(testsupport::writeFile(mended, ""));
    const Reply reply = fetchPackageFile(services, "GET", "100-");
    EXPECT_EQ(reply.status, 206);
    EXPECT_TRUE(reply.body == files.content.substr(100));
}

// Each mode alone and in the lists that combine them, step by step on one
// service; the log must hold every HEAD and GET in order.
TEST(DevServicesPackageHost, HeadRangeAndBodyFaultModes) {
    const size_t size = 200000;
    const std::string s = std::to_string(size);
    struct Step {
        std::string method, range;
        long status;
        std::string contentRange;   // "-": none
        std::string contentLength;  // a number; "-": none; "chunked": none, sent in chunks; "page": an HTML page's
        size_t from, length;        // expected body: that slice of the file
    };
    struct Case {
        // short-206:70000 shortens the range itself: "1000-" ends at 1000 + 70000 - 1 = 70999,
        // while "150000-" has only 50000 bytes left and is not cut. other-range starts one byte
        // early, at 999, except at 0. shorter:150000 treats the file as that long, so "100-" holds
        // 149900 bytes; a value above the real size changes nothing.
        std::string mode;
        // Order matters for short-body:5000. The first GET that delivers file bytes spends it even
        // when there is nothing to cut: after "199000-", which holds 1000 bytes, the next GET is
        // whole. A GET answered by 500-once does not spend it, so in that list the second GET is
        // the short one.
        std::vector<Step> steps;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"head:405", {{"HEAD", "", 405, "-", "0", 0, 0},
                      {"HEAD", "100-", 405, "-", "0", 0, 0},
                      {"GET", "", 200, "-", s, 0, size},
                      {"GET", "100-", 206, "bytes 100-199999/" + s, "199900", 100, size - 100}}},
        {"ignore-range,head:405", {{"HEAD", "", 405, "-", "0", 0, 0},
                                   {"GET", "100-", 200, "-", s, 0, size},
                                   {"HEAD", "100-", 405, "-", "0", 0, 0}}},
        {"head-no-length", {{"HEAD", "", 200, "-", "-", 0, 0},
                            {"HEAD", "100-", 200, "-", "-", 0, 0},
                            {"GET", "", 200, "-", s, 0, size},
                            {"GET", "100-", 206, "bytes 100-199999/" + s, "199900", 100, size - 100}}},
        {"star-total", {{"GET", "1000-", 206, "bytes 1000-199999/*", "199000", 1000, size - 1000},
                        {"HEAD", "10-19", 206, "bytes 10-19/*", "10", 0, 0},
                        {"GET", "", 200, "-", s, 0, size},
                        {"GET", "200000-", 416, "bytes */" + s, "page", 0, 0}}},
        {"short-206:70000,star-total", {{"GET", "1000-", 206, "bytes 1000-70999/*", "70000", 1000, 70000},
                                        {"GET", "150000-", 206, "bytes 150000-199999/*", "50000", 150000, 50000}}},
        {"short-206:70000", {{"GET", "1000-", 206, "bytes 1000-70999/" + s, "70000", 1000, 70000}}},
        {"other-range", {{"GET", "1000-", 206, "bytes 999-199999/" + s, "199001", 999, size - 999},
                         {"GET", "0-", 206, "bytes 0-199999/" + s, s, 0, size}}},
        {"page-200", {{"GET", "1000-", 200, "-", "page", 0, 0}, {"GET", "", 200, "-", s, 0, size}}},
        {"short-body:5000", {{"HEAD", "", 200, "-", s, 0, 0},
                             {"GET", "1000-", 206, "bytes 1000-199999/" + s, "5000", 1000, 5000},
                             {"GET", "1000-", 206, "bytes 1000-199999/" + s, "199000", 1000, size - 1000},
                             {"GET", "", 200, "-", s, 0, size}}},
        {"short-body:5000", {{"GET", "", 200, "-", "5000", 0, 5000}, {"GET", "", 200, "-", s, 0, size}}},
        {"short-body:5000", {{"GET", "199000-", 206, "bytes 199000-199999/" + s, "1000", 199000, 1000},
                             {"GET", "", 200, "-", s, 0, size}}},
        {"500-once,short-body:5000", {{"GET", "", 500, "-", "page", 0, 0},
                                      {"GET", "", 200, "-", "5000", 0, 5000},
                                      {"GET", "", 200, "-", s, 0, size}}},
        {"star-total,short-body:5000", {{"GET", "10-", 206, "bytes 10-199999/*", "5000", 10, 5000}}},
        {"range-416", {{"GET", "100-", 416, "-", "page", 0, 0},
                       {"GET", "", 200, "-", s, 0, size},
                       {"HEAD", "100-", 206, "bytes 100-199999/" + s, "199900", 0, 0},
                       {"HEAD", "", 200, "-", s, 0, 0}}},
        {"range-416:0", {{"GET", "0-", 416, "bytes */0", "page", 0, 0}}},
        {"range-416:123456789", {{"GET", "5-9", 416, "bytes */123456789", "page", 0, 0},
                                 {"GET", "", 200, "-", s, 0, size}}},
        {"range-416,head-no-length", {{"HEAD", "", 200, "-", "-", 0, 0}, {"GET", "0-", 416, "-", "page", 0, 0}}},
        {"chunked", {{"GET", "", 200, "-", "chunked", 0, size},
                     {"GET", "100-", 200, "-", "chunked", 0, size},
                     {"HEAD", "", 200, "-", "chunked", 0, 0}}},
        {"chunked,head:405", {{"HEAD", "", 405, "-", "0", 0, 0}, {"GET", "", 200, "-", "chunked", 0, size}}},
        {"shorter:150000", {{"HEAD", "", 200, "-", "150000", 0, 0},
                            {"GET", "", 200, "-", "150000", 0, 150000},
                            {"GET", "100-", 206, "bytes 100-149999/150000", "149900", 100, 149900},
                            {"GET", "150000-", 416, "bytes */150000", "page", 0, 0}}},
        {"shorter:150000,range-416", {{"GET", "100-", 416, "-", "page", 0, 0},
                                      {"GET", "", 200, "-", "150000", 0, 150000}}},
        {"shorter:300000", {{"HEAD", "", 200, "-", s, 0, 0}, {"GET", "", 200, "-", s, 0, size}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        DevServices services(DevServices::Ports::automatic);
        PackageRoot files = makePackageRoot(services, size);
        ASSERT_TRUE(services.start(DevServices::Options().package().packageRoot(files.root).packageMode(c.mode)));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i) + ": " + step.method + " " + step.range);
            const Reply reply = fetchPackageFile(services, step.method, step.range);
            // Misleading as these answers are, each is complete HTTP: under short-body,
            // Content-Length gives the shortened size too. libcurl therefore sees no error, and a
            // client can notice only by comparing headers and bytes with what it asked for.
            ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
            EXPECT_EQ(reply.status, step.status);
            EXPECT_EQ(header(reply, "Content-Range"), step.contentRange);
            // A chunked answer has no Content-Length, because its end is marked in the stream. The
            // two headers are checked against each other for every step, HEAD included.
            const bool chunked = step.contentLength == "chunked";
            EXPECT_EQ(header(reply, "Transfer-Encoding"), chunked ? "chunked" : "-");
            if (step.contentLength == "page") {
                EXPECT_NE(reply.body.find("<html>"), std::string::npos) << reply.body;
                // The table does not fix the length of a page, so it is compared with the body
                // received. The slice check below is skipped because the body is not part of the
                // file.
                EXPECT_EQ(header(reply, "Content-Length"), std::to_string(reply.body.size()));
                continue;
            }
            EXPECT_EQ(header(reply, "Content-Length"), chunked ? "-" : step.contentLength);
            const bool known = !chunked && step.contentLength != "-";
            // reply.contentLength is libcurl's own reading of the length, -1 when it knows none. A
            // HEAD answered with "0" must give 0 and not -1, so the two stay distinct.
            EXPECT_EQ(reply.contentLength, known ? std::stoll(step.contentLength) : -1);
            const size_t bodyLength = step.method == "HEAD" ? 0 : step.length;
            EXPECT_TRUE(reply.body == files.content.substr(step.from, bodyLength))
                << "got " << reply.body.size() << " bytes";
        }
        auto log = services.packageLog();
        ASSERT_EQ(log.size(), c.steps.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("log line " + std::to_string(i));
            EXPECT_EQ(log[i]["method"].asString(), c.steps[i].method);
            // The log holds the range as the client sent it, even where the mode ignored or
            // changed it: under other-range the line still says "bytes=1000-" though the answer
            // began at 999.
            EXPECT_EQ(log[i]["range"].asString(), c.steps[i].range.empty() ? "" : "bytes=" + c.steps[i].range);
            EXPECT_EQ(log[i]["status"].asInt(), c.steps[i].status);
        }
    }
}

// A list is taken only when every item is a mode and the modes agree.
TEST(DevServicesPackageHost, ReadsListsOfModes) {
    // Nothing is served here; each list is only parsed, which makes many cases cheap.
    struct Case {
        std::string mode;
        bool taken;
    };
    // The rows come in pairs around each limit: head takes 100 and 599 but not 99 or 600, and 503
    // takes 86400 but not 86401. Zero is fine for drop-after and range-416 but not for short-body
    // or shorter. Blanks and empty items are errors. Modes that decide the same thing exclude each
    // other, such as 503 with 404 or head:405 with head-no-length, and a mode given twice is
    // refused even with different values.
    const std::vector<Case> cases = {
        {"ignore-range,head:405", true},
        {"short-206:400000,star-total", true},
        {"normal,head:100,range-416:0,drop-after:0,slow:1,stall-after:1:1,short-body:1", true},
        {"head:599,chunked,500-once", true},
        {"503:5", true},
        {"503-once:0,head:405,chunked", true},
        {"503:86400,short-body:10", true},
        {"503", false},
        {"503-once", false},
        {"503:", false},
        {"503:x", false},
        {"503:86401", false},
        {"503:1,503:2", false},
        {"503:1,503-once:1", false},
        {"503:1,404", false},
        {"drop-each:1,slow:1", true},
        {"drop-each:1,drop-after:1", false},
        {"500-once,503-once:1", false},
        {"", false},
        {",", false},
        {"head:405,", false},
        {",star-total", false},
        {"star-total,,chunked", false},
        {"star-total,bogus", false},
        {"star-total ,chunked", false},
        {"head:99", false},
        {"head:600", false},
        {"head:", false},
        {"head", false},
        {"head-no-length:1", false},
        {"short-body:0", false},
        {"short-body:", false},
        {"range-416:x", false},
        {"range-416:-1", false},
        {"star-total:", false},
        {"chunked,chunked", false},
        {"range-416,range-416:5", false},
        {"head:405,head-no-length", false},
        {"chunked,ignore-range", false},
        {"range-416,page-200", false},
        {"chunked,short-body:10", false},
        {"shorter:1,head:405", true},
        {"shorter:0", false},
        {"shorter:", false},
        {"shorter", false},
    };
    for (const auto& c : cases) {
        // The quotes make an empty list, or a blank within one, visible in a failure message.
        SCOPED_TRACE("'" + c.mode + "'");
        // --help ends the run once the command line is read.
        testsupport::CommandRun run = testsupport::runDevservices({"--package-mode", c.mode, "--help"});
        // A list that is taken lets the run go on to --help, which ends with 0; one that is
        // refused stops it with 2.
        EXPECT_EQ(run.status, c.taken ? 0 : 2);
        // The message is tied to the outcome in both directions: it must appear for a refused list
        // and must not appear for one that is taken, so a failure for some other reason is not
        // mistaken for a refusal.
        EXPECT_EQ(run.err.find("not a package mode") != std::string::npos, !c.taken) << run.err;
    }
}

}  // namespace
