// Fuzz target bodies over the downloader's text, hand-off and answer handling.
#include "fuzz_bodies.h"

#include "downloader/downloader_object.h"
#include "downloader/response_rules.h"
#include "platform/text.h"
#include "report/records.h"
#include "report/spool.h"
#include "support/downloader_probe.h"

#include <json/json.h>
#include <unistd.h>
#include <utf8.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each fuzz body below turns raw bytes into input for one component and states its invariants
// through this call. A false condition prints its text and aborts, so the run ends on the very
// input that broke the rule.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// One downloader for the whole run, with no worker and no sender: nothing leaves
// the process, and the queue is drained after every input.
DownloaderProbe& quietDownloader() {
    // Built on the first call and shared from then on. State carries over between inputs, so a
    // body must reset the fields it compares before it runs the code under test.
    static DownloaderProbe downloader;
    return downloader;
}

// The first call creates the directory and points HOME at it; later calls return the same path. It
// has to run before any code that looks up the home directory.
const std::string& scratchHome() {
    static const std::string home = [] {
        // mkdtemp overwrites the six X's in place, so this must be a writable array. The pointer
        // it returns leads into this local array, which is why the path is copied into a string
        // before the lambda returns.
        char pattern[] = "/tmp/launcher-fuzz-XXXXXX";
        const char* dir = mkdtemp(pattern);
        check(dir != nullptr, "mkdtemp");
        setenv("HOME", dir, 1);
        return std::string(dir);
    }();
    return home;
}

// Accepts both letter cases but exactly 32 characters. Empty text is false, so callers that allow
// a missing digest test for it separately.
bool isHexDigest(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace

void fuzzUtf8RoundTrip(const uint8_t* data, size_t size) {
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    const std::wstring wide = platform::string_to_wstring(narrow);
    // An empty result is accepted, so the decoder may refuse input. Once it returns text, that
    // text must encode back to the same bytes, which rules out silently swapping in replacement
    // characters.
    if (!wide.empty()) {
        for (wchar_t c : wide) {
            const auto cp = static_cast<uint32_t>(c);
            // Surrogates are no characters of their own in UTF-8. The unsigned cast makes a
            // negative wchar_t huge, so it fails the upper bound.
            check(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF), "decoded an invalid code point");
        }
        check(platform::wstring_to_string(wide) == narrow, "UTF-8 round trip");
    }

    std::wstring points;
    // Takes four bytes at a time, lowest first: AC 20 00 00 becomes U+20AC. One to three leftover
    // bytes are dropped. Surrogates and values above 0x10FFFF are let in on purpose, so the
    // encoder also meets points it cannot encode.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t cp = 0;
        for (int b = 0; b < 4; ++b) cp |= static_cast<uint32_t>(data[i + b]) << (8 * b);
        points.push_back(static_cast<wchar_t>(cp));
    }
    const std::string encoded = platform::wstring_to_string(points);
    if (!encoded.empty()) check(platform::string_to_wstring(encoded) == points, "UTF-32 round trip");
}

void fuzzHandoffFile(const uint8_t* data, size_t size) {
    DownloaderProbe& probe = quietDownloader();
    const std::string path = scratchHome() + "/.zorva_ipc_file.txt";
    {
        // The inner block closes the stream, so the bytes are on file before modifyChannel runs.
        // Truncating removes the word left by the previous input.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Without this, an unreadable file would leave the previous input's channel in place and the
    // comparison with the empty string would fail.
    probe.identity().m_oldChannel.clear();
    std::string errmsg;
    check(probe.modifyChannel(errmsg), "hand-off file written");
    // With no NUL, find gives npos and substr keeps the whole text; "ab", NUL, "cd" gives "ab". A
    // size equal to the limit still counts as readable.
    const std::string content(reinterpret_cast<const char*>(data), size);
    // A file longer than the read limit is unreadable: the old channel stays unset.
    const std::string expected =
        size <= DownloaderSettings().handoffReadLimit ? content.substr(0, content.find('\0')) : "";
    check(probe.identity().m_oldChannel == expected, "old channel is the text up to the first NUL");
    // The whole file is compared, so leftover bytes of a longer input would show up as well as a
    // missing word.
    std::ifstream in(path, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(now == "velunari", "hand-off file holds the channel word");
}

void fuzzVersionAnswer(const uint8_t* data, size_t size) {
    DownloaderProbe& probe = quietDownloader();
    EventIdentity& identity = probe.identity();
    // Runs on the first input only. These fields stay the same for the whole run, while the ones
    // an answer can change are reset below.
    static const bool prepared = [&identity] {
        identity.m_filePath = platform::string_to_wstring(scratchHome());
        identity.m_platform = "mac_intel";
        identity.m_clientType = "MAC";
        return true;
    }();
    (void)prepared;
    probe.package() = {};
    identity.m_fileNameOld.clear();
    // Gives 0 to 3 from the input's length, so a saved input replays the same path: 5 bytes give
    // 1.
    probe.requestRetryTimes() = static_cast<int32_t>(size % 4);  // repeat and fallback paths alike

    const std::string step =
        probe.httpCallBack("requestUrl", 0, std::string(reinterpret_cast<const char*>(data), size));

    // A reference into the package, read after the call, so it shows what this answer left there.
    // The digest goes into a file name, so allowing only hexadecimal digits also keeps path
    // characters out of it.
    const std::string& md5 = probe.package().m_md5;
    check(md5.empty() || isHexDigest(md5), "digest is empty or 32 hexadecimal digits");
    check(identity.m_fileNameOld.find(L'/') == std::wstring::npos, "partial file name holds no separator");
    check(step == "repeat" || step == "download" || step == "giveUp", "an answer repeats, downloads or gives up");
    if (step == "download") {
        check(!probe.package().m_downloadUrl.empty(), "a download has its address");
        check(identity.m_fileNameOld == platform::string_to_wstring(md5) + L".downloadtmp",
              "a download's partial file is named after its digest");
    }
    for (const std::string& record : probe.takeRecords()) {
        Json::Value parsed;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream stream(record);
        check(Json::parseFromStream(builder, stream, &parsed, &errors), "record parses");
        check(parsed.isObject() && parsed["code"].isString(), "record has its code");
    }
}

namespace {

// Reads eight bytes, lowest first; the caller must make sure they exist. The remainder is taken
// unsigned, so a set top bit cannot make it negative. Eight zero bytes give -1, and a raw value of
// 5 gives 4.
int64_t readNumber(const uint8_t* data, int64_t limit) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
    return static_cast<int64_t>(value % static_cast<uint64_t>(limit)) - 1;  // -1 .. limit - 2
}

// Each line keeps its newline, and a last line without one is returned as it is: "a\nb" gives
// "a\n" and "b". Empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

}  // namespace

void fuzzResponseHeaders(const uint8_t* data, size_t size) {
    // Four eight-byte numbers come first; whatever follows is the header text.
    if (size < 32) return;
    // The limit of 2^40 keeps the sums below far from overflow. Offset, partial and received are
    // raised from -1 to 0, while probed may stay -1.
    int64_t offset = readNumber(data, 1LL << 40);
    if (offset < 0) offset = 0;
    const int64_t probed = readNumber(data + 8, 1LL << 40);
    int64_t partial = readNumber(data + 16, 1LL << 40);
    if (partial < 0) partial = 0;
    int64_t received = readNumber(data + 24, 1LL << 40);
    if (received < 0) received = 0;
    const std::vector<std::string> lines = linesOf(std::string(reinterpret_cast<const char*>(data) + 32, size - 32));

    // Offset and partial are drawn independently, so they often disagree, and appending must then
    // never be chosen.
    const ResponseDecision decision = decideResponse(lines, offset, probed, partial);
    const bool body = decision.action == BodyAction::append || decision.action == BodyAction::whole ||
                      decision.action == BodyAction::wholeAside;
    if (decision.action == BodyAction::append) {
        check(decision.last >= offset && partial == offset, "a part starts at the requested offset, the file's end");
        check(decision.total < 0 || decision.last < decision.total, "a part ends inside the package");
        if (probed > 0) check(decision.total == probed, "a part agrees with the probed size");
        // The last position is inclusive: offset 100 and last 199 announce 100 bytes.
        check(decision.bodyLength == decision.last - offset + 1, "a part must bring its whole range");
    }
    if (decision.action == BodyAction::whole) check(partial == 0, "a 200 is written in place only into an empty file");
    if (decision.action == BodyAction::wholeAside)
        check(partial > 0, "a 200 goes aside only when the file holds bytes");
    if (decision.action == BodyAction::rangeNotSatisfiable) check(offset > 0, "416 only to a resumed request");

    // The body as it ended: a 416 brings nothing to the file; a body never more than announced.
    if (body && decision.bodyLength >= 0 && received > decision.bodyLength) received = decision.bodyLength;
    // Appending and writing in place both end at partial plus received, since partial is 0 for the
    // latter: 100 and 50 give 150. An aside body or a bodiless answer leaves the file's size
    // alone.
    const int64_t fileSize = body && decision.action != BodyAction::wholeAside ? partial + received : partial;
    const PartVerdict verdict = judgeAnswer(decision, received, fileSize);
    // A negative length means none was announced, so any count passes as arrived.
    const bool announcedArrived = decision.bodyLength < 0 || received == decision.bodyLength;
    // Each check tells what must hold once a verdict is given, not that another verdict would have
    // been wrong. The last two verdicts carry no condition.
    switch (verdict) {
        case PartVerdict::complete:
            check(decision.total >= 0 && fileSize == decision.total, "complete means the package's size");
            check(!body || announcedArrived, "complete only when every announced byte arrived");
            break;
        case PartVerdict::more:
            // Requiring at least one byte means every further request starts at a later offset, so
            // the parts cannot go on forever. The size comparison also rules out an unknown total.
            check(body && announcedArrived && received > 0 && fileSize < decision.total,
                  "more only after a whole part");
            break;
        case PartVerdict::checkDigest:
            check(body && announcedArrived && decision.total < 0, "the digest decides only when no size is known");
            break;
        case PartVerdict::checkAside:
            check(decision.action == BodyAction::wholeAside && announcedArrived, "an aside body is judged whole");
            break;
        case PartVerdict::cutShort:
            check(body, "only a body ends short");
            break;
        case PartVerdict::checkPrefix:
            check(
                decision.action == BodyAction::rangeNotSatisfiable && decision.total >= 0 && decision.total < fileSize,
                "the first bytes decide only when the total is below the file's size");
            break;
        case PartVerdict::largerTotal:
        case PartVerdict::verifyAsIs:
            check(decision.action == BodyAction::rangeNotSatisfiable, "a 416's verdict");
            break;
        case PartVerdict::tooLong:
        case PartVerdict::refused:
            break;
    }
}

void fuzzEventRecord(const uint8_t* data, size_t size) {
    if (size < 4) return;
    // Lowest byte first, with the top bit masked off so the code is never negative: C3 2B 00 00
    // gives 11203.
    const int code = static_cast<int>(data[0] | (data[1] << 8) | (data[2] << 16) | ((data[3] & 0x7f) << 24));
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
    Json::Value extra;
    std::string errors;
    std::istringstream stream(text);
    // Text that is not JSON is passed as a plain string, so the builder meets both structured and
    // bare extras.
    if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &extra, &errors)) extra = text;

    EventIdentity identity;
    // Ten bytes split into 3, 3 and 4. A cut can fall inside a multi-byte character, so each
    // field's validity is tested on its own below.
    const size_t third = text.size() / 3;
    identity.m_mac = text.substr(0, third);
    identity.m_platform = text.substr(third, third);
    identity.m_oldChannel = text.substr(2 * third);
    identity.m_filePath = platform::string_to_wstring(identity.m_platform);
    identity.m_startTime = code;

    const std::string record = buildEventRecord(code, extra, identity);
    Json::Value parsed;
    std::istringstream recordStream(record);
    check(Json::parseFromStream(Json::CharReaderBuilder(), recordStream, &parsed, &errors), "record parses");
    check(parsed.isObject(), "record is an object");
    // This holds even when the extra object has a "code" member of its own: the event's code must
    // win.
    check(parsed["code"].asString() == std::to_string(code), "record keeps its code");
    // Bytes that are not UTF-8 come out changed (the JSON writer's way); valid text unchanged.
    if (utf8::is_valid(identity.m_mac.begin(), identity.m_mac.end())) {
        check(parsed["mac"].asString() == identity.m_mac, "record keeps the identity");
    }
    if (utf8::is_valid(identity.m_oldChannel.begin(), identity.m_oldChannel.end())) {
        check(parsed["oldChannel"].asString() == identity.m_oldChannel, "record keeps the old channel");
    }
    if (extra.isObject()) {
        // Only the presence of a name is checked, because a member that shares a name with a fixed
        // field need not keep its value.
        for (const std::string& name : extra.getMemberNames()) {
            const bool plain = name.find('\0') == std::string::npos && utf8::is_valid(name.begin(), name.end());
            if (plain) check(parsed.isMember(name), "extra members kept");
        }
    }
}

void fuzzSpoolText(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<SpooledRecord> records;
    std::vector<std::string> bad;
    const bool clean = parseSpool(text, records, &bad);
    check(clean == bad.empty(), "a spool is clean exactly when no line is bad");
    // Two cursors walk the text's lines in order. Each line must be either the next record or the
    // next bad line, which proves that order is kept and nothing is skipped.
    size_t record = 0;
    size_t badLine = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A record needs its newline, so an unfinished last line has to be among the bad ones even
        // if its text would parse.
        if (end != std::string::npos && record < records.size() && records[record].line() == line + "\n") {
            SpooledRecord again;
            check(parseSpoolLine(line, again) && again.timeMs == records[record].timeMs, "a record reads back");
            ++record;
        } else {
            check(badLine < bad.size() && bad[badLine] == line, "a line that is no record is a bad line");
            ++badLine;
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // Both cursors must have reached the end; otherwise the parser returned something the text
    // does not hold.
    check(record == records.size() && badLine == bad.size(), "nothing but the text's lines");
    // The list of bad lines is optional, and leaving it out must change neither the result nor the
    // number of records.
    std::vector<SpooledRecord> alone;
    check(parseSpool(text, alone) == clean && alone.size() == records.size(), "the same without the bad lines");
}
