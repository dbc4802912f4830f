// The local services seen by a plain libcurl client that trusts only the build's
// CA: ranges and faults of the package host, the version service's answers, the
// report service's deciphering, certificates, and the command line.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_paths.h"
#include "launcher_config.h"
#include "report/cipher.h"
#include "support/services.h"
#include "support/stub_command.h"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that the command
// runs with the environment of the test.
extern char** environ;

namespace {

// The value for which the report service's user_agent check must hold. A shorter Mozilla/5.0 is
// expected to fail that check.
const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "tarnwick-client/1.1.1 Chrome/126.0.6478.234 Electron/31.7.6 Safari/537.36 Zorva/1.0 "
    "(hw_enc/enabled; hw_dec/enabled; d_model/8086-9a49; vendor/Intel; device/Intel(R) Iris(R) "
    "Xe Graphics (0x00009A49) Direct3D11 vs_5_0 ps_5_0, D3D11-30.0.101.1960)";

std::string port(const char* hostAndPort) {
    std::string text = hostAndPort;
    return text.substr(text.rfind(':') + 1);
}

std::string versionUrl() {
    return "https://" + std::string(config::kVersionHost) + "/cloud/app/version/latest";
}
std::string reportUrl() { return "https://" + std::string(config::kReportHost) + "/rpt/json"; }
// Has no slash at its end, so callers append paths that begin with one.
std::string packageBase() { return "https://" + std::string(config::kPackageHost); }

struct Request {
    std::string method = "GET";        // GET, HEAD or POST
    // Written without the unit, as in "10-19". libcurl puts "bytes=" in front, and that longer
    // form is what the package log shows.
    std::string range;                 // Range header value, "" for none
    std::vector<std::string> headers;  // extra header lines, in order
    std::string body;                  // POST body
    long timeoutMs = 20000;
};

// The two results are independent. A transfer cut off half way has an error in code, yet status
// still holds the 200 or 206 that came before the cut, and body holds the bytes received until
// then.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string headers;  // raw header block
    std::string body;
};

// libcurl may call this many times for one transfer, with data that has no terminating zero, so
// the length comes from size * count. Returning any other number would make libcurl abort the
// transfer with CURLE_WRITE_ERROR. It gathers both the body and the header block, depending on the
// string passed as target.
size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Makes one request on a handle of its own, so no connection is shared between calls and several
// threads may call it at once. libcurl keeps bare pointers to the request body, the header list
// and the strings in reply, all of which must stay in place until curl_easy_perform returns.
// Failures are not reported as test failures here; the caller judges code and status.
Reply fetch(const std::string& url, const Request& request = {}) {
    Reply reply;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    std::unique_ptr<curl_slist, ListFree> headers;
    // curl_slist_append returns the head of the list, which is the same pointer after the first
    // line. Releasing it before the reset keeps unique_ptr from freeing the list that was just
    // extended. An empty list starts from null, which curl_slist_append accepts.
    for (const auto& line : request.headers)
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    const std::string ca = std::string(build_paths::kCertDir) + "/ca.pem";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    // libcurl can be built with a default directory of certificate authorities. Clearing it leaves
    // ca.pem as the trust for these requests.
    curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host in the URL; the wronghost
    // certificate test depends on it.
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this libcurl would resolve the dots itself and send "/../secret.txt" as
    // "/secret.txt", and the service would never see the path under test.
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals for timeouts, which matters as one test calls fetch from
    // three threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, request.timeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
    // A HEAD answer announces a length but carries no body. NOBODY tells libcurl not to wait for
    // one.
    if (request.method == "HEAD")
        curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    if (request.method == "POST") {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.c_str());
        // The explicit size sends bodies with zero bytes whole; otherwise libcurl would measure
        // the text with strlen.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(request.body.size()));
    }
    if (!request.range.empty())
        curl_easy_setopt(curl.get(), CURLOPT_RANGE, request.range.c_str());
    // Lines given here replace libcurl's own header of the same name, such as the form
    // Content-Type it adds to a POST. With no lines the pointer is null and the defaults stay.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    reply.code = curl_easy_perform(curl.get());
    // Read after failures too: it is 0 if no answer began, and the real status if the transfer
    // broke later.
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

// Value of a response header (first of that name, case-insensitive), or "-" when absent.
std::string header(const Reply& reply, const std::string& name) {
    std::istringstream lines(reply.headers);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        // The colon must stand exactly where the name ends, so asking for "Content" does not match
        // "Content-Range". Status lines and the blank last line fail this test as well.
        if (colon == std::string::npos || colon != name.size() ||
            strncasecmp(line.c_str(), name.c_str(), name.size()) != 0)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // getline splits at the line feed, so the carriage return is still there and is trimmed
        // with trailing spaces. A header with an empty value gives "", which differs from the "-"
        // of an absent one.
        value.erase(value.find_last_not_of("\r ") + 1);
        return value;
    }
    return "-";
}

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string text;
    // Two hex digits and the terminating zero. The 16 digest bytes of MD5 thus become 32
    // lower-case characters, the form in which the configured checksums are compared.
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

// Bytes that do not repeat, so a body from the wrong offset never matches.
std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    // A fixed start value makes the bytes the same in every run.
    uint32_t state = 12345;
    for (auto& byte : bytes) {
        // The unsigned arithmetic wraps at 32 bits by design. The top byte is taken because the
        // low bits of such a generator repeat after short cycles. From 12345 the first state is
        // 3554416254, whose top byte is 0xd3.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// A package root with one file, package.bin, and a file beside the root that
// must never be served.
struct PackageRoot {
    std::string root;
    // What package.bin holds, kept for comparing the body of an answer with a slice of it.
    std::string content;
};

// Called before start, because the path of the root goes to the service as an argument, while the
// directory that holds it already belongs to the services object. It checks with EXPECT because
// ASSERT cannot be used in a function that returns a value.
PackageRoot makePackageRoot(const DevServices& services, size_t size) {
    PackageRoot made{services.dir() + "/root", patternBytes(size)};
    mkdir(made.root.c_str(), 0755);
    mkdir((made.root + "/pkg").c_str(), 0755);
    EXPECT_TRUE(testsupport::writeFile(made.root + "/pkg/package.bin", made.content));
    EXPECT_TRUE(testsupport::writeFile(services.dir() + "/secret.txt", "not for clients"));
    // A link inside the root that leads outside it, so that a service following links would give
    // away the file beside the root.
    EXPECT_EQ(symlink((services.dir() + "/secret.txt").c_str(), (made.root + "/pkg/link.txt").c_str()), 0);
    return made;
}

// Takes an array of [name, value] pairs. An array keeps the order and repeats of the headers,
// whereas the members of a JSON object would come back sorted. Each pair becomes "name:value" and
// a line feed, ready for a search over several lines at once.
std::string headerList(const Json::Value& pairs) {
    std::string text;
    for (const auto& pair : pairs)
        text += pair[0].asString() + ":" + pair[1].asString() + "\n";
    return text;
}

// ---------------------------------------------------------------- package host

TEST(DevServicesPackageHost, AnswersGetHeadAndRangesLikeAWebServer) {
    DevServices services;
    const size_t size = 300000;
    PackageRoot files = makePackageRoot(services, size);
    // The three flags ask for the version, package and report services, in that order. The list
    // holds further command line arguments.
    ASSERT_TRUE(services.start(false, true, false, {"--package-root", files.root}));
    const std::string s = std::to_string(size);

    struct Case {
        std::string method, path, range;
        long status;
        // A contentRange of "-" means that the header must be absent. contentLength is compared
        // for the 200 and 206 rows, so the other rows leave it empty.
        std::string contentRange, contentLength;
        size_t from, length;  // expected body: that slice of the file (length 0: no file bytes)
    };
    // Both ends of a range count. With 300000 bytes, "1000-" runs to byte 299999 and has 299000
    // bytes, and "10-19" has 10. A start of 300000 is one past the end and gives 416 with the size
    // alone. The last three paths try to leave the root by plain dots, by encoded dots and by the
    // link, and must look like missing files.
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
            // HEAD rows have length 0, so their body must be empty. EXPECT_TRUE is used rather
            // than EXPECT_EQ to keep up to 300000 binary bytes out of a failure message.
            EXPECT_TRUE(reply.body == files.content.substr(c.from, c.length)) << "wrong body bytes";
        } else {
            EXPECT_EQ(reply.body.find("not for clients"), std::string::npos);
        }
    }

    auto log = services.packageLog();
    // Refused requests are logged as well, so the lines match the cases one to one.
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
    // Without a --package-root argument the service gives out the packages that the build made.
    ASSERT_TRUE(services.start(false, true, false));
    for (const char* platform : {"mac_arm", "mac_intel", "windows"}) {
        SCOPED_TRACE(platform);
        Reply reply = fetch(DevServices::packageUrl(platform));
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, 200);
        // Comparing checksums keeps a failure message to two short texts instead of two whole
        // packages.
        EXPECT_EQ(md5Hex(reply.body), md5Hex(testsupport::readFile(DevServices::packagePath(platform))));
    }
    // Ties the checksum built into the launcher's configuration to the file that is really served;
    // a rebuilt package with an old checksum fails here.
    EXPECT_EQ(md5Hex(fetch(DevServices::packageUrl("mac_arm")).body), config::kFallbackMd5MacArm);
}

// Peak resident memory of a process in KiB, from /proc.
long peakMemoryKiB(pid_t pid) {
    std::istringstream status(testsupport::readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests for a prefix. The label is 6 characters long, and stol skips
        // the blanks after it and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    // Reached when the process is gone or the line is missing. The caller's check for a value
    // above 0 turns this into a failure.
    return -1;
}

TEST(DevServicesPackageHost, StreamsALargeFileWithoutHoldingItInMemory) {
    DevServices services;
    const std::string root = services.dir() + "/root";
    mkdir(root.c_str(), 0755);
    const long size = 512L * 1024 * 1024;  // sparse: no disk space used
    ASSERT_TRUE(testsupport::writeFile(root + "/big.bin", ""));
    // Extends the empty file to 536870912 bytes without writing any. The unwritten part reads as
    // zeros, which is the body expected from the last range.
    ASSERT_EQ(truncate((root + "/big.bin").c_str(), size), 0);
    ASSERT_TRUE(services.start(false, true, false, {"--package-root", root}));

    Request head;
    head.method = "HEAD";
    EXPECT_EQ(header(fetch(packageBase() + "/big.bin", head), "Content-Length"), std::to_string(size));
    Request range;
    // Both ends count, so this is 8388608 bytes, or 8 MiB.
    range.range = "0-8388607";
    Reply first = fetch(packageBase() + "/big.bin", range);
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.body.size(), 8388608u);
    // Starts at byte 536770912, so the service has to jump deep into the file; reading up to that
    // point into memory would show in the peak below.
    range.range = std::to_string(size - 100000) + "-";
    Reply last = fetch(packageBase() + "/big.bin", range);
    EXPECT_EQ(last.status, 206);
    EXPECT_EQ(last.body, std::string(100000, '\0'));

    // The mark is the highest value ever reached, so memory used for an earlier answer counts even
    // if it was freed since. It must be read while the service still runs.
    const long peak = peakMemoryKiB(services.pid());
    EXPECT_GT(peak, 0);
    // The limit is 256 MiB, half the size of the file, so holding the file even once would exceed
    // it.
    EXPECT_LT(peak, 256 * 1024) << "the package host seems to read whole files into memory";
}

TEST(DevServicesPackageHost, FaultModes) {
    const size_t size = 200000;
    struct Step {
        std::string method, range;
        // CURLE_PARTIAL_FILE means that the connection closed before the announced number of bytes
        // had come.
        CURLcode code;
        long status;
        size_t from, length;  // expected body slice; length 0 with an error status: an HTML page
    };
    struct Case {
        std::string mode;
        // Sent in order to one running service, because some faults strike once and the later
        // steps show the recovery.
        std::vector<Step> steps;
    };
    // In 500-once the HEAD does not use up the fault; the first GET does. The number in drop-after
    // counts body bytes of the answer and not the position in the file: with "100-" and 70000 the
    // client holds bytes 100 to 70099. The request after a cut is served in full, as a client
    // resuming its download needs. ignore-range answers 200 with the whole file.
    const std::vector<Case> cases = {
        {"404", {{"HEAD", "", CURLE_OK, 404, 0, 0}, {"GET", "", CURLE_OK, 404, 0, 0}, {"GET", "", CURLE_OK, 404, 0, 0}}},
        {"500-once", {{"HEAD", "", CURLE_OK, 200, 0, 0}, {"GET", "", CURLE_OK, 500, 0, 0}, {"GET", "", CURLE_OK, 200, 0, size}}},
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
                // For a step that was cut off this demands exactly the bytes before the cut,
                // neither fewer nor more.
                EXPECT_TRUE(reply.body == files.content.substr(step.from, step.length))
                    << "got " << reply.body.size() << " bytes";
            } else if (step.method == "GET") {
                EXPECT_NE(reply.body.find("<html>"), std::string::npos) << reply.body;
            }
            // The header must be present on a 206 and absent on everything else, including the 200
            // given when the range is ignored.
            EXPECT_EQ(header(reply, "Content-Range") != "-", step.status == 206);
        }
        // Answers that were cut off or refused are logged too.
        EXPECT_EQ(services.packageLog().size(), c.steps.size());
    }
}

// ------------------------------------------------------------- version service

TEST(DevServicesVersionService, GivesTheAnswerFilesInOrderThenRepeatsTheLast) {
    DevServices services;
    const std::string first = services.dir() + "/first.json";
    const std::string second = services.dir() + "/second.json";
    ASSERT_TRUE(testsupport::writeFile(first, "{\"code\":1}"));
    // The line feeds inside and at the end show that the service sends the bytes of the file as
    // they are and does not write the JSON anew.
    ASSERT_TRUE(testsupport::writeFile(second, "{\"code\":0,\n\"result\":{}}\n"));
    // The option is repeated, and the order of the arguments is the order of the answers.
    ASSERT_TRUE(services.start(true, false, false, {"--version-answer", first, "--version-answer", second}));

    const std::vector<std::string> expected = {"{\"code\":1}", "{\"code\":0,\n\"result\":{}}\n",
                                               "{\"code\":0,\n\"result\":{}}\n"};
    for (size_t i = 0; i < expected.size(); ++i) {
        Request request;
        request.method = "POST";
        // The number makes each body different, so a log line can be matched to its request.
        request.body = "{\"query\":" + std::to_string(i) + "}\n";
        // Out of alphabetical order on purpose: the log must keep the sent order.
        request.headers = {"Content-Type: application/json", "User-agent:Mozilla/5.0", "X-Zeta: z", "X-Alpha:a"};
        Reply reply = fetch(versionUrl(), request);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, expected[i]);
        EXPECT_EQ(header(reply, "Content-Type"), "application/json");
    }

    auto log = services.versionLog();
    ASSERT_EQ(log.size(), 3u);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i]["method"].asString(), "POST");
        EXPECT_EQ(log[i]["path"].asString(), "/cloud/app/version/latest");
        EXPECT_EQ(log[i]["body"].asString(), "{\"query\":" + std::to_string(i) + "}\n");
        std::string headers = headerList(log[i]["headers"]);
        // The log drops the blank that followed the colon in some lines but keeps the spelling of
        // the names, as in "User-agent". One search over all four lines also proves their order.
        EXPECT_NE(headers.find("Content-Type:application/json\nUser-agent:Mozilla/5.0\nX-Zeta:z\nX-Alpha:a\n"),
                  std::string::npos)
            << headers;
        EXPECT_NE(headers.find("Host:" + std::string(config::kVersionHost) + "\n"), std::string::npos);
    }
    // Each answer taken whole by the client.
    ASSERT_TRUE(waitFor([&] { return services.versionSentLog().size() == 3; }, 5));
    const std::vector<Json::Value> sent = services.versionSentLog();
    for (size_t i = 0; i < sent.size(); ++i) {
        // size is the length of the answer and sent is what went out. For the first answer both
        // are 10.
        EXPECT_EQ(sent[i]["size"].asUInt64(), expected[i].size());
        EXPECT_EQ(sent[i]["sent"].asUInt64(), expected[i].size());
        EXPECT_TRUE(sent[i]["complete"].asBool());
    }
}

// A client that stops reading part way: the sent count stops near where it left.
size_t stopAfterOneMebibyte(char* data, size_t size, size_t count, void* target) {
    auto& body = *static_cast<std::string*>(target);
    // The test comes before the append, so the body ends at 1 MiB or somewhat above it, by less
    // than one chunk. Returning 0 for a chunk that is not empty makes libcurl stop with
    // CURLE_WRITE_ERROR.
    if (body.size() >= 1024 * 1024) return 0;
    body.append(data, size * count);
    return size * count;
}

TEST(DevServicesVersionService, SentLogShowsAClientThatLeftEarly) {
    DevServices services;
    const std::string file = services.dir() + "/long.json";
    // 64 MiB is far more than the socket buffers are expected to take, so the service cannot
    // finish sending to a client that stopped reading.
    ASSERT_TRUE(testsupport::writeFile(file, std::string(64u * 1024 * 1024, ' ')));
    ASSERT_TRUE(services.start(true, false, false, {"--version-answer", file}));
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    std::string body;
    // The temporary string may go at the end of this statement, as libcurl copies the URL. It does
    // not copy the POST fields set next, but a literal lasts.
    curl_easy_setopt(curl.get(), CURLOPT_URL, versionUrl().c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "{}");
    const std::string ca = std::string(build_paths::kCertDir) + "/ca.pem";
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, stopAfterOneMebibyte);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_WRITE_ERROR);
    // Gives up the handle, and any connection it still holds, before waiting for the service to
    // write its line.
    curl.reset();

    ASSERT_TRUE(waitFor([&] { return services.versionSentLog().size() == 1; }, 20));
    const Json::Value line = services.versionSentLog()[0];
    EXPECT_EQ(line["size"].asUInt64(), 64u * 1024 * 1024);
    EXPECT_FALSE(line["complete"].asBool());
    // Bytes count as sent once the service has handed them over, so those still in buffers are
    // included although the client never read them. The count is therefore at least the body, and
    // the bound of 8 MiB leaves room for the buffers while staying far below 64 MiB.
    EXPECT_GE(line["sent"].asUInt64(), body.size());
    EXPECT_LT(line["sent"].asUInt64(), 8u * 1024 * 1024);
}

TEST(DevServicesVersionService, DefaultAnswerNamesTheIntelDemoPackageOnThePackageHost) {
    DevServices services;
    // The package host has to run as well, since the address in the answer is downloaded below.
    ASSERT_TRUE(services.start(true, true, false));
    Request request;
    request.method = "POST";
    request.body = "{}";
    Reply reply = fetch(versionUrl(), request);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(header(reply, "Content-Type"), "application/json");
    Json::Value answer;
    std::istringstream in(reply.body);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &answer, nullptr)) << reply.body;
    // The type is checked first because jsoncpp converts a null value to 0, and a missing code
    // would pass as success.
    EXPECT_TRUE(answer["code"].isInt() && answer["code"].asInt() == 0);
    const std::string url = answer["result"]["pkgUrl"].asString();
    EXPECT_EQ(url, DevServices::packageUrl("mac_intel"));
    EXPECT_EQ(answer["result"]["md5"].asString(), config::kFallbackMd5MacIntel);

    Reply package = fetch(url);
    ASSERT_EQ(package.code, CURLE_OK);
    // Follows the whole way of a client: the file behind the given address must have the checksum
    // named beside it.
    EXPECT_EQ(md5Hex(package.body), answer["result"]["md5"].asString());
}

TEST(DevServicesVersionService, FaultModes) {
    struct Case {
        std::vector<std::string> args;
        long clientTimeoutMs;
        CURLcode code;        // CURLE_RECV_ERROR stands for "closed without an answer"
        long status;
        std::string body;     // the start of the body
    };
    // The two hang rows differ in who gives up first. With a hang of 1 second and a client limit
    // of 20 the service closes the connection; with the service's default hang and a limit of 1
    // second the client times out.
    const std::vector<Case> cases = {
        {{"--version-mode", "garbage"}, 20000, CURLE_OK, 200, "this is not JSON"},
        {{"--version-mode", "500"}, 20000, CURLE_OK, 500, "<html>"},
        {{"--version-mode", "close"}, 20000, CURLE_RECV_ERROR, 0, ""},
        {{"--version-mode", "hang", "--hang-seconds", "1"}, 20000, CURLE_RECV_ERROR, 0, ""},
        {{"--version-mode", "hang"}, 1000, CURLE_OPERATION_TIMEDOUT, 0, ""},
    };
    for (const auto& c : cases) {
        // Each row has at least two arguments, which args[1] relies on. The number of arguments
        // tells the two hang rows apart in a failure message.
        SCOPED_TRACE(c.args[1] + " " + std::to_string(c.args.size()));
        DevServices services;
        ASSERT_TRUE(services.start(true, false, false, c.args));
        Request request;
        request.method = "POST";
        request.body = "{\"channelCode\":\"velunari\"}\n";
        request.timeoutMs = c.clientTimeoutMs;
        Reply reply = fetch(versionUrl(), request);
        if (c.code == CURLE_RECV_ERROR)
            EXPECT_TRUE(reply.code == CURLE_GOT_NOTHING || reply.code == CURLE_RECV_ERROR)
                << curl_easy_strerror(reply.code);
        else
            EXPECT_EQ(reply.code, c.code) << curl_easy_strerror(reply.code);
        EXPECT_EQ(reply.status, c.status);
        // Compares the beginning alone, so the rest of the HTML page may vary. An empty
        // expectation matches any body.
        EXPECT_EQ(reply.body.substr(0, c.body.size()), c.body);
        // The request must be logged even if it gets no answer. It is waited for because the
        // client may return before the line can be read.
        ASSERT_TRUE(waitFor([&] { return services.versionLog().size() == 1; }, 5));
        EXPECT_EQ(services.versionLog()[0]["body"].asString(), request.body);
    }
}

// -------------------------------------------------------------- report service

TEST(DevServicesReportService, DeciphersEachReportWithTheKeyOfItsStamp) {
    const std::string prefix = config::kReportStampPrefix;
    const std::string word = config::kReportStampWord;
    const std::string stamp = prefix + "1765857600000" + word;
    const std::string otherStamp = prefix + "1765857601000" + word;
    const std::string record = "{\"code\":\"11201\",\"msg\":\"\xe6\x96\x87\"}\n";
    const std::vector<std::string> launcherHeaders = {"Content-Type:text/plain", "T:tarnwick/pc_client",
                                                      "User-Agent:" + kUserAgent, "I:" + stamp};
    auto key = [](const std::string& s) { return s.substr(3, 16); };

    struct Case {
        std::string name;
        std::vector<std::string> headers;
        std::string body;
        Json::Value record;  // null: not deciphered
        bool contentType, t, userAgent, stamp;
    };
    // Three rows expect no record although a stamp was sent: a foreign key, a body that is not
    // base64, and a line feed put into otherwise good base64. The 12-digit row shows that the key
    // needs no valid stamp, as the stamp check fails there while the record is still read.
    const std::vector<Case> cases = {
        {"the launcher's own report", launcherHeaders, AESHelper::aes_encrypt(record, key(stamp)), record,
         true, true, true, true},
        {"enciphered under another stamp's key", launcherHeaders, AESHelper::aes_encrypt(record, key(otherStamp)),
         Json::Value(), true, true, true, true},
        {"body not base64", launcherHeaders, "not base64!", Json::Value(), true, true, true, true},
        {"body with a line break", launcherHeaders,
         AESHelper::aes_encrypt(record, key(stamp)).insert(8, "\n"), Json::Value(), true, true, true, true},
        {"other header values",
         {"Content-Type:application/json", "T:other/pc_client", "User-Agent:Mozilla/5.0", "I:" + stamp},
         AESHelper::aes_encrypt(record, key(stamp)), record, false, false, false, true},
        {"a stamp of 12 digits still gives its key",
         {"Content-Type:text/plain", "T:tarnwick/pc_client", "User-Agent:" + kUserAgent,
          "I:" + prefix + "176585760000" + word},
         AESHelper::aes_encrypt(record, key(prefix + "176585760000" + word)), record, true, true, true, false},
        {"no stamp", {"Content-Type:text/plain", "T:tarnwick/pc_client", "User-Agent:" + kUserAgent},
         AESHelper::aes_encrypt(record, key(stamp)), Json::Value(), true, true, true, false},
    };

    DevServices services;
    ASSERT_TRUE(services.start(false, false, true));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request request;
        request.method = "POST";
        request.headers = c.headers;
        request.body = c.body;
        Reply reply = fetch(reportUrl(), request);
        ASSERT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, 200);
        // A sender cannot tell from the answer whether its report was readable; the log below has
        // to be consulted for that.
        EXPECT_EQ(reply.body, "{\"code\":0}");
    }

    auto log = services.reportLog();
    ASSERT_EQ(log.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(log[i]["record"], c.record);
        const Json::Value& checks = log[i]["checks"];
        EXPECT_EQ(checks["content_type"].asBool(), c.contentType);
        EXPECT_EQ(checks["t"].asBool(), c.t);
        EXPECT_EQ(checks["user_agent"].asBool(), c.userAgent);
        EXPECT_EQ(checks["stamp"].asBool(), c.stamp);
        // Built in the form that headerList gives, so one search checks names, values, order and
        // that nothing stands in between.
        std::string sent;
        for (const auto& line : c.headers)
            sent += line + "\n";
        EXPECT_NE(headerList(log[i]["headers"]).find(sent), std::string::npos) << headerList(log[i]["headers"]);
    }
    EXPECT_EQ(log[0]["stamp"].asString(), stamp);
    // Depends on the row without a stamp staying at the end of the table.
    EXPECT_TRUE(log.back()["stamp"].isNull());
}

TEST(DevServicesReportService, LongModeRecordsAndAnswersWithTheGivenLength) {
    DevServices services;
    ASSERT_TRUE(services.start(false, false, true, {"--report-mode", "long:5000"}));
    Request request;
    request.method = "POST";
    request.body = "x";
    Reply reply = fetch(reportUrl(), request);
    ASSERT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.status, 200);
    // 10 bytes of answer and 4990 spaces make the 5000 asked for.
    EXPECT_EQ(reply.body, "{\"code\":0}" + std::string(5000 - 10, ' '));
    EXPECT_EQ(services.reportLog().size(), 1u);
}

TEST(DevServicesReportService, HangModeRecordsTheReportButNeverAnswers) {
    DevServices services;
    ASSERT_TRUE(services.start(false, false, true, {"--report-mode", "hang", "--hang-seconds", "1"}));
    const std::string stamp = std::string(config::kReportStampPrefix) + "1765857600000" + config::kReportStampWord;
    Request request;
    request.method = "POST";
    // The stamp is the one extra header this report needs, since the key comes from it; the header
    // checks do not decide whether a record is kept.
    request.headers = {"I:" + stamp};
    request.body = AESHelper::aes_encrypt("{\"code\":\"11214\"}\n", stamp.substr(3, 16));
    Reply reply = fetch(reportUrl(), request);
    // A close before any answer can show up in libcurl as either code.
    EXPECT_TRUE(reply.code == CURLE_GOT_NOTHING || reply.code == CURLE_RECV_ERROR) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 0);
    auto log = services.reportLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["record"].asString(), "{\"code\":\"11214\"}\n");
}

// ------------------------------------------------- certificates and lifecycle

TEST(DevServicesTls, ClientsWithVerificationRefuseAnUnknownCaAndAWrongHost) {
    const std::vector<std::pair<std::string, CURLcode>> cases = {
        {"server", CURLE_OK},
        {"unknownca", CURLE_PEER_FAILED_VERIFICATION},
        {"wronghost", CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const auto& [cert, code] : cases) {
        SCOPED_TRACE(cert);
        DevServices services;
        // The chosen certificate is used by all three services, so each of them is tried below.
        ASSERT_TRUE(services.start(true, true, true, {"--cert", cert}));
        Request head;
        head.method = "HEAD";
        EXPECT_EQ(fetch(DevServices::packageUrl("mac_arm"), head).code, code);
        Request post;
        post.method = "POST";
        post.body = "{}";
        EXPECT_EQ(fetch(versionUrl(), post).code, code);
        EXPECT_EQ(fetch(reportUrl(), post).code, code);
    }
}

TEST(DevServicesLifecycle, ServicesNotAskedForStayDownAndNothingListensBeyondLoopback) {
    DevServices services;
    ASSERT_TRUE(services.start(false, true, false));
    Request post;
    post.method = "POST";
    EXPECT_EQ(fetch(versionUrl(), post).code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(fetch(reportUrl(), post).code, CURLE_COULDNT_CONNECT);
    Request head;
    head.method = "HEAD";
    // Shows that the package service is up, so the two refused connections above are not due to a
    // failed start.
    EXPECT_EQ(fetch(DevServices::packageUrl("mac_arm"), head).code, CURLE_OK);
    // Bound to 127.0.0.1 alone: another loopback address finds no listener.
    EXPECT_EQ(fetch("https://127.0.0.2:" + port(config::kPackageHost) + "/", head).code, CURLE_COULDNT_CONNECT);
}

TEST(DevServicesLifecycle, StopsAtOnceWhileRequestsAreHeldOrSlow) {
    DevServices services;
    ASSERT_TRUE(services.start(true, true, true,
                               {"--version-mode", "hang", "--report-mode", "hang", "--package-mode", "slow:1000"}));
    // Sized before the threads start. Each thread writes its own element, so no lock is needed as
    // long as the vector does not grow.
    std::vector<Reply> replies(3);
    std::vector<std::thread> clients;
    Request post;
    post.method = "POST";
    // Longer than the 10 second wait and the 10 seconds allowed for the stop, so the requests end
    // through the stop and not by their own timeout.
    post.timeoutMs = 60000;
    clients.emplace_back([&] { replies[0] = fetch(versionUrl(), post); });
    clients.emplace_back([&] { replies[1] = fetch(reportUrl(), post); });
    clients.emplace_back([&] {
        Request get;
        get.timeoutMs = 60000;
        replies[2] = fetch(DevServices::packageUrl("mac_arm"), get);
    });
    // All three requests must have reached the services before the stop, or it would not meet any
    // work in progress.
    ASSERT_TRUE(waitFor([&] {
        return services.versionLog().size() == 1 && services.reportLog().size() == 1 &&
               services.packageLog().size() == 1;
    }, 10));
    services.stop();  // fails the test unless it exits with status 0 within 10 s
    // The replies may be read after this point and not before, since the threads are still writing
    // them.
    for (auto& client : clients)
        client.join();
    for (const auto& reply : replies)
        EXPECT_NE(reply.code, CURLE_OK);
    // Few bytes show that the slow download was cut short rather than completed ahead of the stop.
    EXPECT_LT(replies[2].body.size(), 100000u);
}

struct CommandRun {
    // Stays -1 if the command could not be started or was ended by a signal, so it cannot be taken
    // for an exit status.
    int status = -1;
    std::string out, err;
};

// Runs the built command to its end and gives back its status and output. It waits without a time
// limit, so the arguments must be ones with which the command ends by itself. The output goes to
// files rather than pipes, so the command cannot block on a full pipe while nobody reads.
CommandRun runDevservices(const std::vector<std::string>& args) {
    const std::string dir = testsupport::makeTempDir();
    std::vector<std::string> all = {std::string(build_paths::kBuildDir) + "/devservices"};
    all.insert(all.end(), args.begin(), args.end());
    // Holds pointers into the strings of all, which must not be changed from here until the spawn.
    std::vector<char*> argv;
    for (auto& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    CommandRun run;
    pid_t pid = -1;
    // posix_spawn does not search the PATH, so argv[0] is the full path of the program.
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&files);
    // Read after the wait, when the output is complete, and before the directory is removed.
    run.out = testsupport::readFile(dir + "/out");
    run.err = testsupport::readFile(dir + "/err");
    testsupport::removeTree(dir);
    return run;
}

TEST(DevServicesLifecycle, StartingAgainReplacesTheServicesAndTheirLogs) {
    DevServices services;
    Request head;
    head.method = "HEAD";
    ASSERT_TRUE(services.start(false, true, false));
    EXPECT_EQ(fetch(DevServices::packageUrl("mac_arm"), head).status, 200);
    // Asks for the same ports on the same object, so it succeeds only if the first services have
    // let go of them.
    ASSERT_TRUE(services.start(false, true, false, {"--package-mode", "404"}));
    Reply reply = fetch(DevServices::packageUrl("mac_arm"), head);
    EXPECT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, 404);
    auto log = services.packageLog();
    // The 200 from the first run is not in the log; the single line is the 404 of the second.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["status"].asInt(), 404);
}

TEST(DevServicesLifecycle, ASecondCopyCannotTakeThePortsOfARunningOne) {
    DevServices services;
    ASSERT_TRUE(services.start(false, true, false));
    // The command returns because it cannot listen. Had it got the port, this call would keep
    // waiting.
    CommandRun second = runDevservices({"--package-port", port(config::kPackageHost)});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1:" + port(config::kPackageHost)), std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");
}

TEST(DevServicesLifecycle, ServicesEndWithATestProcessThatDies) {
    // The orphaned services become this process's child, so they can be reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t child = fork();
    if (child == 0) {
        DevServices services;
        // _exit skips the destructors, so nothing tells the services to stop; they have to notice
        // the end of their parent themselves. The result of start is passed on as the exit status.
        _exit(services.start(false, true, false) ? 0 : 1);  // no destructor, no stop
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the services did not start";
    Request head;
    head.method = "HEAD";
    // Polls, because the services need a moment to notice. A refused connection is the sign that
    // the port is free again.
    EXPECT_TRUE(waitFor([&] { return fetch(DevServices::packageUrl("mac_arm"), head).code == CURLE_COULDNT_CONNECT; }, 10))
        << "the services outlived the process that started them";
    // The forked child was already collected above, so a process collected here is one that it
    // left behind. Without the subreaper setting the orphan would go to another process and could
    // not be waited for.
    EXPECT_TRUE(waitFor([] { return waitpid(-1, nullptr, WNOHANG) > 0; }, 10)) << "the services did not end";
}

TEST(DevServicesLifecycle, CommandLine) {
    // Every case fails before anything listens; the port is this build's own anyway.
    const std::string servicePort = port(config::kVersionHost);
    struct Case {
        std::vector<std::string> args;
        // Here 2 stands for a command line that is wrong in itself, and 1 for a well-formed one
        // whose file, directory or certificate cannot be used.
        int status;
        std::string err;  // part of standard error
    };
    // Some values sit just outside what is allowed. 70000 is above the highest port, 65535; long:9
    // is one less than the 10 bytes of the plain report answer; and stall-after:10 lacks its
    // second number.
    const std::vector<Case> cases = {
        {{}, 2, "no service asked for"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--version-port"}, 2, "needs a value"},
        {{"--version-port", "70000"}, 2, "not a port number"},
        {{"--package-port", servicePort, "--package-mode", "drop-after:x"}, 2, "not a package mode"},
        {{"--package-port", servicePort, "--package-mode", "stall-after:10"}, 2, "not a package mode"},
        {{"--version-port", servicePort, "--version-mode", "sulk"}, 2, "--version-mode must be"},
        {{"--report-port", servicePort, "--cert", "other"}, 2, "--cert must be"},
        {{"--report-port", servicePort, "--report-mode", "long:9"}, 2, "--report-mode must be"},
        {{"--report-port", servicePort, "--report-mode", "long:"}, 2, "--report-mode must be"},
        {{"--version-port", servicePort, "--version-answer", "/nonexistent/answer.json"}, 1, "cannot read the answer file"},
        {{"--package-port", servicePort, "--package-root", "/nonexistent/root"}, 1, "no package root"},
        {{"--report-port", servicePort, "--cert-dir", "/nonexistent"}, 1, "cannot load the certificate"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& arg : c.args)
            line += arg + " ";
        SCOPED_TRACE(line);
        CommandRun run = runDevservices(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // Messages about errors must go to standard error alone.
        EXPECT_EQ(run.out, "");
    }
}

TEST(DevServicesLifecycle, HelpNamesEveryOptionAndTheDemoCommand) {
    CommandRun run = runDevservices({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // "--cert " ends in a blank so that "--cert-dir" in the help does not satisfy it.
    for (const char* word :
         {"--version-port", "--package-port", "--report-port", "--all", "--cert-dir", "--cert ", "--hang-seconds",
          "--version-answer", "--version-mode", "--version-log", "--package-root", "--package-mode",
          "--package-log", "--report-mode", "--report-log", "--version-sent-log", "long:N", "garbage", "close", "hang", "404", "500-once",
          "drop-after:N", "stall-after:N:S", "ignore-range", "slow:B", "wronghost", "unknownca"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
    // The help must show the full path of this build's program, so that the demo command can be
    // copied as it stands.
    EXPECT_NE(run.out.find(std::string(build_paths::kBuildDir) + "/devservices --all"), std::string::npos);
}

}  // namespace
