// Fuzz target bodies over the downloader's text, hand-off and answer handling.
#include "fuzz_bodies.h"

#include "downloader/downloader_object.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
        std::abort();
    }
}

// One downloader for the whole run, with no workers and no sender: nothing leaves
// the process, and the queue is drained after every input.
downloaderObject& quietDownloader() {
    static downloaderObject& downloader = [] () -> downloaderObject& {
        downloaderObject& d = downloaderObject::instance();
        d.m_running = false;
        d.m_reportRunning = false;
        if (d.m_reportThread.joinable()) d.m_reportThread.join();
        return d;
    }();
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
    const std::wstring wide = downloaderObject::string_to_wstring(narrow);
    if (!wide.empty()) {
        for (wchar_t c : wide) {
            const auto cp = static_cast<uint32_t>(c);
            check(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF), "decoded an invalid code point");
        }
        check(downloaderObject::wstring_to_string(wide) == narrow, "UTF-8 round trip");
    }

    std::wstring points;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t cp = 0;
        for (int b = 0; b < 4; ++b) cp |= static_cast<uint32_t>(data[i + b]) << (8 * b);
        points.push_back(static_cast<wchar_t>(cp));
    }
    const std::string encoded = downloaderObject::wstring_to_string(points);
    if (!encoded.empty()) check(downloaderObject::string_to_wstring(encoded) == points, "UTF-32 round trip");
}

void fuzzHandoffFile(const uint8_t* data, size_t size) {
    downloaderObject& d = quietDownloader();
    const std::string path = scratchHome() + "/.zorva_ipc_file.txt";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    d.m_oldChannel.clear();
    std::string errmsg;
    check(d.modifyChannel(errmsg), "hand-off file written");
    const std::string content(reinterpret_cast<const char*>(data), size);
    check(d.m_oldChannel == content.substr(0, content.find('\0')), "old channel is the text up to the first NUL");
    std::ifstream in(path, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(now == "velunari", "hand-off file holds the channel word");
}

void fuzzVersionAnswer(const uint8_t* data, size_t size) {
    downloaderObject& d = quietDownloader();
    static const bool prepared = [&d] {
        d.m_filePath = downloaderObject::string_to_wstring(scratchHome());
        d.m_platform = "mac_intel";
        d.m_clientType = "MAC";
        return true;
    }();
    (void)prepared;
    d.m_downloadUrl.clear();
    d.m_md5.clear();
    d.m_versionName.clear();
    d.m_fileNameOld.clear();
    d.m_requestRetryTimes = static_cast<int32_t>(size % 4);  // repeat and fallback paths alike

    downloaderObject::httpCallBack("requestUrl", 0, std::string(reinterpret_cast<const char*>(data), size));

    check(d.m_md5.empty() || isHexDigest(d.m_md5), "digest is empty or 32 hexadecimal digits");
    check(d.m_fileNameOld.find(L'/') == std::wstring::npos, "partial file name holds no separator");
    for (std::string record = d.getReportTask(); !record.empty(); record = d.getReportTask()) {
        Json::Value parsed;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream stream(record);
        check(Json::parseFromStream(builder, stream, &parsed, &errors), "record parses");
        check(parsed.isObject() && parsed["code"].isString(), "record has its code");
    }
}
