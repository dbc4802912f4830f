// Package host: streams files from disk in 64 KiB pieces, answers ranges itself.
#include "package_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "connection.h"

namespace {

constexpr std::size_t kPiece = 64 * 1024;

std::string htmlPage(const std::string& title) {
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n";
}

// An open package file, closed with its last user.
struct OpenFile {
    int fd = -1;
    std::vector<char> buffer;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// The file below root that path names; nothing when it is missing, not a
// regular file, or lies outside root.
std::optional<std::string> filePath(const std::string& root, const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    char resolved[PATH_MAX];
    if (!::realpath((root + path).c_str(), resolved)) return std::nullopt;
    std::string real = resolved;
    if (real.compare(0, root.size() + 1, root + "/") != 0) return std::nullopt;
    struct stat info {};
    if (::stat(resolved, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return real;
}

struct Span {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

enum class RangeAnswer { Whole, Part, Unsatisfiable };

// One "bytes=" range (N-, N-M or -K) of a file of size bytes. A header that is no
// such range is ignored, as web servers do.
RangeAnswer readRange(const std::string& header, std::uint64_t size, Span& span) {
    const std::string unit = "bytes=";
    if (header.compare(0, unit.size(), unit) != 0) return RangeAnswer::Whole;
    std::string bounds = header.substr(unit.size());
    auto dash = bounds.find('-');
    if (dash == std::string::npos || bounds.find(',') != std::string::npos) return RangeAnswer::Whole;
    std::string from = bounds.substr(0, dash);
    std::string to = bounds.substr(dash + 1);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (from.empty()) {  // the last b bytes
        if (!parseCount(to, b)) return RangeAnswer::Whole;
        if (b == 0 || size == 0) return RangeAnswer::Unsatisfiable;
        span = {size - std::min(b, size), size - 1};
        return RangeAnswer::Part;
    }
    if (!parseCount(from, a) || (!to.empty() && (!parseCount(to, b) || b < a))) return RangeAnswer::Whole;
    if (a >= size) return RangeAnswer::Unsatisfiable;
    span = {a, to.empty() ? size - 1 : std::min(b, size - 1)};
    return RangeAnswer::Part;
}

// What one response body may do: stop after some bytes, stall, pace itself, end
// early, or go out in chunks without a length.
struct BodyLimits {
    std::optional<std::uint64_t> dropAt;
    std::optional<std::uint64_t> stallAt;
    double stallSeconds = 0;
    std::uint64_t bytesPerSecond = 0;     // 0: as fast as the client takes it
    std::optional<std::uint64_t> length;  // fewer bytes than the span, sent as a whole body
    bool chunked = false;
};

// Sleeps until the paced body may send byte offset; false on stop or when the client left.
bool waitForPace(const httplib::Request& request, std::chrono::steady_clock::time_point start, std::uint64_t offset,
                 std::uint64_t bytesPerSecond) {
    const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(double(offset) / double(bytesPerSecond)));
    while (std::chrono::steady_clock::now() < due) {
        if (stopRequested() || clientGone(request)) return false;
        auto left = due - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    return true;
}

void serveFile(const httplib::Request& request, httplib::Response& response, int fd, std::uint64_t size,
               const Span& span, const BodyLimits& limits) {
    response.set_header("Accept-Ranges", "bytes");
    auto file = std::make_shared<OpenFile>();
    file->fd = fd;
    if (size == 0 && !limits.chunked) {
        response.set_content("", "application/octet-stream");
        return;
    }
    const std::uint64_t first = span.first;
    const std::uint64_t length = size == 0 ? 0 : limits.length.value_or(span.last - span.first + 1);
    const auto start = std::chrono::steady_clock::now();
    const httplib::Request* req = &request;  // alive while its response is written
    auto send = [file, first, limits, start, req](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (stopRequested()) return false;
        std::uint64_t piece = std::min<std::uint64_t>(length, kPiece);
        if (limits.dropAt) {
            if (offset >= *limits.dropAt) return false;
            piece = std::min<std::uint64_t>(piece, *limits.dropAt - offset);
        }
        if (limits.stallAt) {
            if (offset >= *limits.stallAt) {
                holdRequest(*req, limits.stallSeconds);
                return false;
            }
            piece = std::min<std::uint64_t>(piece, *limits.stallAt - offset);
        }
        if (limits.bytesPerSecond > 0) {
            piece = std::min<std::uint64_t>(piece, std::max<std::uint64_t>(1, limits.bytesPerSecond / 10));
            if (!waitForPace(*req, start, offset, limits.bytesPerSecond)) return false;
        }
        if (file->buffer.size() < piece) file->buffer.resize(kPiece);
        ssize_t got = ::pread(file->fd, file->buffer.data(), piece, static_cast<off_t>(first + offset));
        if (got <= 0) return false;
        return sink.write(file->buffer.data(), static_cast<std::size_t>(got));
    };
    if (limits.chunked) {
        response.set_chunked_content_provider("application/octet-stream",
                                              [send, length](std::size_t offset, httplib::DataSink& sink) {
                                                  if (offset < length) return send(offset, length - offset, sink);
                                                  sink.done();
                                                  return true;
                                              });
        return;
    }
    response.set_content_provider(static_cast<std::size_t>(length), "application/octet-stream", send);
}

// A HEAD answer with neither a Content-Length nor chunks: a provider that is never
// called, since cpp-httplib writes no body for HEAD.
void answerWithoutLength(httplib::Response& response) {
    response.status = 200;
    response.set_header("Accept-Ranges", "bytes");
    response.set_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        sink.done();
        return true;
    });
}

// What the modes count across requests; any handler thread.
struct HostState {
    PackageSettings mended;  // the same root in normal mode, once settings.mendedBy exists
    std::atomic<std::uint64_t> gets{0};
    std::atomic<bool> shortBodyDue{false};  // short-body's GET is still to come
};

void answer(const PackageSettings& settings, HostState& state, const httplib::Request& request,
            const std::string& range, httplib::Response& response) {
    const PackageMode& mode = settings.mode;
    const bool isGet = request.method == "GET";
    const bool firstGet = isGet && state.gets.fetch_add(1) == 0;
    if (mode.headStatus != 0 && request.method == "HEAD") {
        response.status = mode.headStatus;
        return;
    }
    if (mode.headNoLength && request.method == "HEAD") {
        answerWithoutLength(response);
        return;
    }
    if (mode.unavailable && isGet && (!mode.unavailableOnce || firstGet)) {
        response.status = 503;
        response.set_header("Retry-After", std::to_string(*mode.unavailable));
        response.set_content(htmlPage("503 Service Unavailable"), "text/html");
        return;
    }
    if (mode.notFound) {
        response.status = 404;
        response.set_content(htmlPage("404 Not Found"), "text/html");
        return;
    }
    if (mode.errorOnce && firstGet) {
        response.status = 500;
        response.set_content(htmlPage("500 Internal Server Error"), "text/html");
        return;
    }
    if (mode.page200 && !range.empty()) {
        // A proxy's or a captive portal's page in the package's place.
        response.status = 200;
        response.set_content(htmlPage("Sign in to continue"), "text/html");
        return;
    }
    auto path = filePath(settings.root, request.path);
    int fd = path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        response.status = 404;
        response.set_content(htmlPage("404 Not Found"), "text/html");
        return;
    }
    // A shorter object: the file's first bytes are all the host has.
    const auto size = std::min(static_cast<std::uint64_t>(info.st_size), mode.shorter.value_or(UINT64_MAX));
    Span span{0, size == 0 ? 0 : size - 1};
    RangeAnswer kind = RangeAnswer::Whole;
    if (mode.range416 && isGet && !range.empty())
        kind = RangeAnswer::Unsatisfiable;
    else if (!range.empty() && !mode.ignoreRange && !mode.chunked)
        kind = readRange(range, size, span);
    if (kind == RangeAnswer::Unsatisfiable) {
        ::close(fd);
        response.status = 416;
        if (!mode.range416) response.set_header("Content-Range", "bytes */" + std::to_string(size));
        if (mode.range416Total) response.set_header("Content-Range", "bytes */" + std::to_string(*mode.range416Total));
        response.set_content(htmlPage("416 Requested Range Not Satisfiable"), "text/html");
        return;
    }
    if (kind == RangeAnswer::Part && mode.short206) span.last = std::min(span.last, span.first + *mode.short206 - 1);
    if (kind == RangeAnswer::Part && mode.otherRange && span.first > 0) span.first -= 1;
    response.status = 200;
    if (kind == RangeAnswer::Part) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) +
                                                 "/" + (mode.starTotal ? "*" : std::to_string(size)));
    }
    BodyLimits limits;
    if (mode.dropAfter && (firstGet || mode.dropEach)) limits.dropAt = *mode.dropAfter;
    if (mode.stallAfter && firstGet) {
        limits.stallAt = *mode.stallAfter;
        limits.stallSeconds = mode.stallSeconds;
    }
    limits.bytesPerSecond = mode.bytesPerSecond;
    if (isGet && mode.shortBody && state.shortBodyDue.exchange(false))
        limits.length = std::min(*mode.shortBody, span.last - span.first + 1);
    limits.chunked = mode.chunked;
    serveFile(request, response, fd, size, span, limits);
}

}  // namespace

void installPackageHost(httplib::Server& server, const PackageSettings& settings, JsonLinesLog& log) {
    auto state = std::make_shared<HostState>();
    state->shortBodyDue = settings.mode.shortBody.has_value();
    state->mended.root = settings.root;
    // Registered for GET; cpp-httplib routes HEAD here too, so both are logged.
    server.Get(".*", [&settings, &log, state](const httplib::Request& request, httplib::Response& response) {
        // Ranges are answered here, not by cpp-httplib, which would also apply
        // them to error pages and cannot ignore them on request.
        const_cast<httplib::Request&>(request).ranges.clear();
        const std::string range = request.get_header_value("Range");
        const bool mended = !settings.mendedBy.empty() && ::access(settings.mendedBy.c_str(), F_OK) == 0;
        answer(mended ? state->mended : settings, *state, request, range, response);

        Json::Value line;
        line["method"] = request.method;
        line["path"] = request.path;
        line["range"] = range;
        line["status"] = response.status;
        log.write(line);
    });
}
