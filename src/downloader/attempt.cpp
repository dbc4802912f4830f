// One transfer attempt: the requests it makes into the partial file (or, for a whole
// package sent to a resumed request, into the side file), each answer judged by its
// headers before its body and by the bytes that arrived after it.
#include "downloader/response_rules.h"
#include "downloader/transfer.h"
#include "install/digest.h"
#include "net/curl.h"
#include "platform/disk.h"
#include "platform/text.h"
#include "platform/wide_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* const kHttpError = "HTTP response code said error";

// The side file: a whole package sent to a resumed request, hashed from byte 0.
struct SideFile {
    std::wstring path;
    std::vector<char> writeBuffer;  // before the file, which writes from it until it is closed
    FileHandle file;
    bool made = false;  // opened by us: ours to remove
    install::StreamHasher hasher;
};

// Worker only: shared by the header and write callbacks of one request.
struct BodySink {
    const AttemptInput* input = nullptr;
    install::StreamHasher* hasher = nullptr;  // takes every byte written to the partial file
    SideFile* side = nullptr;
    int64_t requestedOffset = 0;     // the Range's first byte, 0 when none was sent
    int64_t partialSize = 0;         // the partial file's size when the request went out
    std::vector<std::string> lines;  // the current response's header block so far
    bool decided = false;            // the current response's header block has ended
    ResponseDecision decision;
    // The body refused for a reason of our own (room, side file): its message, cause and
    // figures; errmsg empty while there is none.
    TransferResult refusal;
    int writeError = 0;    // errno of a write into the file that fell short
    int64_t received = 0;  // bytes of this response's body written

    bool refused() const { return !refusal.errmsg.empty(); }
    bool aside() const { return decision.action == BodyAction::wholeAside; }
    bool takesBody() const {
        return decided && !refused() &&
               (decision.action == BodyAction::append || decision.action == BodyAction::whole || aside());
    }
};

// A whole package needs room for all of it (and 1 %) before its first byte is written:
// its own length, else the size known for it. False, with the refusal set, when it lacks it.
bool roomForWhole(BodySink& sink) {
    const int64_t size = sink.decision.bodyLength > 0 ? sink.decision.bodyLength : sink.decision.total;
    return enoughSpaceFor(size, sink.input->path, sink.refusal);
}

// A whole package to a resumed request: the side file is made ready for it.
void openSideFile(BodySink& sink) {
    const AttemptInput& input = *sink.input;
    SideFile& side = *sink.side;
    side.file = openPackageFile(side.path, "wb", side.writeBuffer);
    if (!side.file) {
        sink.refusal.errmsg = "open Failed:" + platform::wstring_to_string(side.path);
        sink.refusal.cause = Cause::notWritable;
        return;
    }
    side.made = true;
    side.hasher.start(side.path, 0, *input.running);
}

// Decides what happens to a response's body once its header block is complete,
// before its first byte is written.
void decideAnswer(BodySink& sink) {
    sink.decision = decideResponse(sink.lines, sink.requestedOffset, sink.input->record->total, sink.partialSize);
    if (sink.decision.action == BodyAction::informational) return;  // the real answer follows
    sink.decided = true;
    const int64_t probed = sink.input->record->total;
    if (sink.aside() && probed > 0 && sink.decision.bodyLength >= 0 && sink.decision.bodyLength != probed) {
        // Not the package's size: a page in its place, not worth a byte on the disk.
        sink.decision.action = BodyAction::refused;
    }
    const bool whole = sink.decision.action == BodyAction::whole || sink.aside();
    if (whole && roomForWhole(sink) && sink.aside()) openSideFile(sink);
    // Only the package's own body counts as progress, against the package's size as known.
    DownloadProgressRecord& record = *sink.input->record;
    record.countable = sink.takesBody();
    record.known = sink.decision.total;
    if (sink.aside()) record.offset = 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto& sink = *static_cast<BodySink*>(userdata);
    const size_t length = size * count;
    if (platform::startsWithNoCase(std::string_view(data, length), "HTTP/")) {
        sink.lines.clear();
        sink.decided = false;
    }
    if (sink.decided) return length;  // trailers
    if ((length == 2 || length == 1) && (data[0] == '\r' || data[0] == '\n')) {
        decideAnswer(sink);
    } else if (sink.lines.size() < 200) {
        sink.lines.emplace_back(data, length);
    }
    return length;
}

// Streams the body straight into its file, never past what the answer announced; a
// body that is not the package, or a stop, ends the request.
size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto& sink = *static_cast<BodySink*>(userdata);
    if (!sink.takesBody()) return 0;
    size_t length = size * count;
    const int64_t announced = sink.decision.bodyLength;
    if (announced >= 0 && sink.received + static_cast<int64_t>(length) > announced) {
        length = static_cast<size_t>(announced - sink.received);
    }
    FILE* file = sink.aside() ? sink.side->file.get() : sink.input->partial;
    install::StreamHasher& hasher = sink.aside() ? sink.side->hasher : *sink.hasher;
    const size_t written = std::fwrite(data, 1, length, file);
    if (written < length) sink.writeError = errno;
    sink.received += static_cast<int64_t>(written);
    if (!hasher.feed(data, written)) return 0;
    return written == size * count ? written : 0;
}

TransferResult failed(const std::string& errmsg, Cause cause) {
    TransferResult result;
    result.errmsg = errmsg;
    result.cause = cause;
    return result;
}

// A file that could not take its bytes: no room when the disk is full.
Cause writeCause(int error) { return error == ENOSPC || error == EDQUOT ? Cause::noRoom : Cause::notWritable; }

// An answer that is not the package: an error status, else a wrong answer.
TransferResult wrongAnswer(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    TransferResult result = failed(kHttpError, status >= 400 ? Cause::httpStatus : Cause::wrongAnswer);
    if (status >= 400) result.httpStatus = status;
    return result;
}

// Why libcurl ended a request with code.
Cause transportCause(CURL* curl, CURLcode code, const AttemptInput& input, int writeError) {
    long connectCode = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    Cause cause = Cause::other;
    if (connectCode == 407) {
        cause = Cause::proxyAuth;
    } else if (connectCode >= 300) {
        cause = Cause::proxyRefused;
    } else {
        switch (code) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
            case CURLE_COULDNT_CONNECT:
            case CURLE_PROXY:
                cause = Cause::cannotConnect;
                break;
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS:
                cause = Cause::tls;
                break;
            case CURLE_PARTIAL_FILE:
            case CURLE_RECV_ERROR:
            case CURLE_SEND_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_HTTP2:
            case CURLE_HTTP2_STREAM:
                cause = Cause::cutShort;
                break;
            case CURLE_WRITE_ERROR:
                cause = writeCause(writeError);
                break;
            case CURLE_ABORTED_BY_CALLBACK:
                // The progress function ends a request on a stop or a stall.
                cause = input.running->load() ? Cause::stalled : Cause::released;
                break;
            default:
                break;
        }
    }
    return cause;
}

// A request that libcurl ended with code.
TransferResult transportFailure(CURL* curl, CURLcode code, const AttemptInput& input, int writeError) {
    return failed(net::failureText(curl, code), transportCause(curl, code, input, writeError));
}

TransferResult completed(const install::StreamedDigest& digest) {
    TransferResult result;
    result.ok = true;
    result.digest = digest;
    return result;
}

bool rightDigest(const install::StreamedDigest& digest, const std::string& expected) {
    return digest.ok && sameDigestText(digest.text, expected);
}

// The end of a whole package sent aside: placed over the partial file when it is whole
// and right, else removed; the partial file is never touched otherwise.
TransferResult endAside(const AttemptInput& input, BodySink& sink, SideFile& side, CURLcode code) {
    const bool flushed = side.file && std::fflush(side.file.get()) == 0;
    side.file.reset();
    if (sink.refused()) {
        if (side.made) wremove_compat(side.path.c_str());
        return sink.refusal;
    }
    const install::StreamedDigest digest = side.hasher.finish();
    const bool whole = code == CURLE_OK && flushed && input.running->load() &&
                       judgeAnswer(sink.decision, sink.received, sink.received) == PartVerdict::checkAside;
    const bool right = whole && rightDigest(digest, input.expectedMd5);
    if (!right || wrename_compat(side.path.c_str(), input.path.c_str()) != 0) {
        wremove_compat(side.path.c_str());
        Cause cause = Cause::notWritable;  // right, but not moved over the partial file
        if (!input.running->load())
            cause = Cause::released;
        else if (!flushed)
            cause = writeCause(sink.writeError);
        else if (code != CURLE_OK)
            cause = transportCause(input.curl, code, input, sink.writeError);
        else if (!whole)
            cause = Cause::cutShort;
        else if (!right)
            cause = Cause::digestMismatch;
        return failed(kHttpError, cause);
    }
    return completed(digest);
}

}  // namespace

const char* causeName(Cause cause) {
    switch (cause) {
        case Cause::none:
            return "none";
        case Cause::cannotConnect:
            return "cannot resolve or connect";
        case Cause::proxyAuth:
            return "proxy 407";
        case Cause::proxyRefused:
            return "proxy refused";
        case Cause::tls:
            return "tls";
        case Cause::httpStatus:
            return "http status";
        case Cause::noRoom:
            return "no room";
        case Cause::notWritable:
            return "not writable";
        case Cause::stalled:
            return "stalled";
        case Cause::cutShort:
            return "cut short";
        case Cause::wrongAnswer:
            return "wrong answer";
        case Cause::digestMismatch:
            return "digest mismatch";
        case Cause::released:
            return "released";
        case Cause::other:
            return "other";
    }
    return "?";
}

bool enoughSpaceFor(int64_t rest, const std::wstring& path, TransferResult& result) {
    if (rest <= 0) return true;
    const std::string narrowPath = platform::wstring_to_string(path);
    const int64_t needed = rest + rest / 100;
    const size_t slash = narrowPath.rfind('/');
    const int64_t free = platform::freeBytes(slash == std::string::npos ? "." : narrowPath.substr(0, slash + 1));
    if (free < 0 || free >= needed) return true;
    result.errmsg =
        "not enough disk space: " + std::to_string(needed) + " bytes needed, " + std::to_string(free) + " free";
    result.cause = Cause::noRoom;
    result.needed = needed;
    result.free = free;
    result.retryable = false;
    return false;
}

TransferResult runAttempt(const AttemptInput& input) {
    CURL* curl = input.curl;
    DownloadProgressRecord& record = *input.record;
    int64_t offset = input.partialSize;

    // Resumed: the hasher reads the earlier bytes while the network brings the rest.
    install::StreamHasher hasher;
    hasher.start(input.path, offset, *input.running);
    SideFile side;
    side.path = input.path + L".whole";

    curl_easy_setopt(curl, CURLOPT_URL, input.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &record);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, input.onProgress);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    // A proxy's own "200 Connection established" must not look like the answer.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    net::applyHttpsPolicy(curl, input.caBundle, input.proxy);

    bool askedWhole = false;    // the whole package was asked for without a Range
    bool broughtBytes = false;  // an answer of this attempt wrote bytes into the partial file
    for (;;) {
        record.offset = offset;
        record.known = record.total > 0 ? record.total : -1;
        record.countable = true;
        BodySink sink;
        sink.input = &input;
        sink.hasher = &hasher;
        sink.side = &side;
        sink.partialSize = offset;
        sink.requestedOffset = askedWhole ? 0 : offset;
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        // A Range header rather than libcurl's resume option, so that a server that
        // ignores ranges (200) is taken aside instead of failing the attempt.
        const std::string range = std::to_string(offset) + "-";
        curl_easy_setopt(curl, CURLOPT_RANGE, sink.requestedOffset > 0 ? range.c_str() : nullptr);

        const CURLcode code = curl_easy_perform(curl);
        const bool flushed = std::fflush(input.partial) == 0;
        if (sink.decided && sink.aside()) return endAside(input, sink, side, code);
        if (!input.running->load()) return failed(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK), Cause::released);
        if (sink.refused()) return sink.refusal;
        if (sink.decided || code == CURLE_OK) {
            if (!sink.decided || sink.decision.action == BodyAction::refused) return wrongAnswer(curl);
        } else {
            return transportFailure(curl, code, input, sink.writeError);
        }
        // A 416 is judged by its headers alone: its body is not read.
        const bool unsatisfiable = sink.decision.action == BodyAction::rangeNotSatisfiable;
        // Whatever arrived stays in the partial file for the next attempt.
        if (code != CURLE_OK && !unsatisfiable) return transportFailure(curl, code, input, sink.writeError);
        if (!flushed) return failed(curl_easy_strerror(CURLE_WRITE_ERROR), writeCause(errno));

        const int64_t size = offset + sink.received;
        const PartVerdict verdict = judgeAnswer(sink.decision, sink.received, size);
        broughtBytes = broughtBytes || sink.received > 0;
        // Complete by this attempt's own bytes: verification decides, and may remove the file.
        if (verdict == PartVerdict::complete && broughtBytes) return completed(hasher.finish());
        if (verdict == PartVerdict::checkPrefix) {
            // Longer than the host's total: its first bytes may be the package; cut only then.
            const int64_t total = sink.decision.total;
            const install::StreamedDigest prefix = install::digestOfPrefix(input.path, total, *input.running);
            if (!input.running->load()) return failed(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK), Cause::released);
            if (rightDigest(prefix, input.expectedMd5)) {
                if (ftruncate(fileno(input.partial), static_cast<off_t>(total)) != 0) {
                    return failed(curl_easy_strerror(CURLE_WRITE_ERROR), writeCause(errno));
                }
                return completed(prefix);
            }
        }
        if (verdict == PartVerdict::complete || verdict == PartVerdict::checkPrefix ||
            verdict == PartVerdict::verifyAsIs) {
            // Bytes this attempt did not complete (whole before it, longer than the host's
            // total, or of no known size): handed to verification only when they are right as
            // they are; else the whole package once, into the side file.
            if (rightDigest(hasher.current(), input.expectedMd5)) return completed(hasher.finish());
            if (askedWhole) return failed(kHttpError, Cause::wrongAnswer);
            askedWhole = true;
            continue;
        }
        switch (verdict) {
            case PartVerdict::more:
                offset = size;  // the rest, in the same attempt
                continue;
            case PartVerdict::checkDigest: {
                // No size is known: the digest may already say the package is whole.
                const install::StreamedDigest soFar = hasher.current();
                if (rightDigest(soFar, input.expectedMd5)) return completed(hasher.finish());
                if (sink.received == 0) return wrongAnswer(curl);  // asking again would bring nothing new
                offset = size;
                continue;
            }
            case PartVerdict::cutShort:
                return failed(curl_easy_strerror(CURLE_PARTIAL_FILE), Cause::cutShort);
            default:
                return wrongAnswer(curl);
        }
    }
}
