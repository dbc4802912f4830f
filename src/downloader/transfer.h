// The package transfer's pieces that live outside the downloader object: its
// progress record, the stall watchdog, one attempt and its result. Used by the downloader.
#pragma once

#include "install/stream_digest.h"
#include "platform/wide_files.h"

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class downloaderObject;

// Event codes for passing 10 %, 20 %, ... 90 %.
extern const int32_t downloadProgerssCode[9];

// What the progress function knows about one attempt; lives on the worker.
struct DownloadProgressRecord {
    downloaderObject* owner = nullptr;
    int64_t total = 0;      // size from the probe: -1 unknown, 0 no probe made
    int64_t known = -1;     // the package's size as known for this answer (its own, else the probe's); -1 none
    int64_t offset = 0;     // bytes the file being written held when this answer's body began
    bool countable = true;  // false once the answer turned out not to be the package
};

// Aborts a transfer whose received count has not changed for longer than the limit.
// Kept across attempts: a new attempt starts where the last one left the clock.
class StallWatchdog {
public:
    // received: this attempt's count so far; nowMs from the whole-second clock.
    bool stalled(int64_t received, int64_t nowMs, int64_t limitMs);
    // The clock moves on by ms spent waiting between attempts, which is no stall.
    void skip(int64_t ms);

private:
    int64_t m_since = 0;         // when the count last changed; 0 not started
    int64_t m_lastReceived = 0;  // the count at that moment
};

// Why an attempt failed, from a closed list: what comes next is decided from it, never from
// the message's text.
enum class Cause {
    none,            // the attempt brought the package
    cannotConnect,   // the host or the proxy could not be resolved or reached
    proxyAuth,       // the proxy asked for credentials (407)
    proxyRefused,    // the proxy refused the tunnel (403 and other answers)
    tls,             // the host's certificate, name or date was refused
    httpStatus,      // the host answered with an error status (httpStatus)
    noRoom,          // the folder lacks room (needed, free; 0 when the disk filled while writing)
    notWritable,     // the partial or side file could not be opened or written
    stalled,         // nothing arrived for the watchdog's limit
    cutShort,        // the answer ended before the bytes it announced
    wrongAnswer,     // an answer the resume rules refused, or that did not complete the package
    digestMismatch,  // a whole package sent aside whose digest was wrong
    released,        // the work stopped
    other,
};
// The cause's name, for tests and traces.
const char* causeName(Cause cause);

struct TransferResult {
    bool ok = false;
    Cause cause = Cause::none;
    long httpStatus = 0;  // httpStatus: the status
    int64_t needed = 0;   // noRoom: the bytes needed, and the bytes free
    int64_t free = 0;
    std::string errmsg;              // set when ok is false
    bool retryable = true;           // false: another attempt cannot help (no room for the package)
    int64_t retryAfterSeconds = 0;   // the failed answer's Retry-After; 0 when none
    install::StreamedDigest digest;  // taken on the way, when a body went whole into the file
};

// Bytes a package file gathers before each write: libcurl hands the body over in 16 KiB
// pieces, and the file system costs about a third less per byte in writes of 64 KiB.
// Whatever is gathered is written when the request ends, however it ends.
constexpr size_t kPackageWriteBuffer = 64 * 1024;

// A package file (the partial file or the side file) opened as platform::openRegularFile
// opens it, writing through buffer, which it sizes to kPackageWriteBuffer. The buffer
// must outlive the file: declare it first. Null as openRegularFile's.
FileHandle openPackageFile(const std::wstring& path, const char* mode, std::vector<char>& buffer);

// What one attempt works with. The partial file is open for appending at path; the
// side file (path + ".whole") takes a whole package sent to a resumed request.
struct AttemptInput {
    CURL* curl = nullptr;
    FILE* partial = nullptr;
    int64_t partialSize = 0;  // what the partial file held when it was opened
    std::wstring path;
    std::string url;
    std::string expectedMd5;
    std::string caBundle;
    std::optional<std::string> proxy;  // CURLOPT_PROXY; nullopt: libcurl's variables decide
    DownloadProgressRecord* record = nullptr;
    curl_xferinfo_callback onProgress = nullptr;
    const std::atomic<bool>* running = nullptr;  // the work flag: once clear, the attempt ends soon
};

// One attempt: as many requests as it takes to complete the partial file, judged by
// the bytes that arrived. ok only when this attempt's own bytes made the file the
// package's size, or when its digest is the expected one: verification removes a file
// with a wrong digest, and it may remove only a file that this attempt completed.
TransferResult runAttempt(const AttemptInput& input);

// The room check: rest bytes plus 1 % must fit into path's folder. Otherwise the
// result says so (noRoom) and no retry follows.
bool enoughSpaceFor(int64_t rest, const std::wstring& path, TransferResult& result);
