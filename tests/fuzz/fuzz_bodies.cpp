// Fuzz target bodies over the downloader's text, hand-off and answer handling.
#include "fuzz_bodies.h"

#include "downloader/downloader_object.h"
#include "platform/text.h"
#include "support/downloader_probe.h"

#include <json/json.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// One downloader for the whole run, with no worker and no sender: nothing leaves
// the process, and the queue is drained after every input.
downloaderObject& quietDownloader() {
    static downloaderObject downloader(DownloaderProbe::quietSettings());
    return downloader;
}

const std::string& scratchHome() {
    static const std::string home = [] {
        char pattern[] = "/tmp/launcher-fuzz-XXXXXX";
        const char* dir = mkdtemp(pattern);
        check(dir != nullptr, "mkdtemp");
        setenv("HOME", dir, 1);
        return std::string(dir);
    }();
    return home;
}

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
    if (!wide.empty()) {
        for (wchar_t c : wide) {
            const auto cp = static_cast<uint32_t>(c);
            check(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF), "decoded an invalid code point");
        }
        check(platform::wstring_to_string(wide) == narrow, "UTF-8 round trip");
    }

    std::wstring points;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t cp = 0;
        for (int b = 0; b < 4; ++b) cp |= static_cast<uint32_t>(data[i + b]) << (8 * b);
        points.push_back(static_cast<wchar_t>(cp));
    }
    const std::string encoded = platform::wstring_to_string(points);
    if (!encoded.empty()) check(platform::string_to_wstring(encoded) == points, "UTF-32 round trip");
}

void fuzzHandoffFile(const uint8_t* data, size_t size) {
    DownloaderProbe probe(quietDownloader());
    const std::string path = scratchHome() + "/.zorva_ipc_file.txt";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    probe.identity().m_oldChannel.clear();
    std::string errmsg;
    check(probe.modifyChannel(errmsg), "hand-off file written");
    const std::string content(reinterpret_cast<const char*>(data), size);
    // A file longer than the read limit is unreadable: the old channel stays unset.
    const std::string expected =
        size <= DownloaderSettings().handoffReadLimit ? content.substr(0, content.find('\0')) : "";
    check(probe.identity().m_oldChannel == expected, "old channel is the text up to the first NUL");
    std::ifstream in(path, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(now == "velunari", "hand-off file holds the channel word");
}

void fuzzVersionAnswer(const uint8_t* data, size_t size) {
    DownloaderProbe probe(quietDownloader());
    EventIdentity& identity = probe.identity();
    static const bool prepared = [&identity] {
        identity.m_filePath = platform::string_to_wstring(scratchHome());
        identity.m_platform = "mac_intel";
        identity.m_clientType = "MAC";
        return true;
    }();
    (void)prepared;
    probe.package() = {};
    identity.m_fileNameOld.clear();
    probe.requestRetryTimes() = static_cast<int32_t>(size % 4);  // repeat and fallback paths alike

    const std::string step =
        probe.httpCallBack("requestUrl", 0, std::string(reinterpret_cast<const char*>(data), size));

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
