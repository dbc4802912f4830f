// The journal's texts for the downloader's outcomes, and its way to the console and the queue.
#include "downloader/journal.h"

#include "downloader/transfer.h"
#include "platform/text.h"

#include <utility>

Journal::Journal(platform::ConsoleSink* sink) : m_sink(sink) {}

void Journal::out(const std::string& text) { platform::writeConsole(m_sink, platform::ConsoleStream::out, text); }

void Journal::err(const std::string& text) { platform::writeConsole(m_sink, platform::ConsoleStream::err, text); }

void Journal::flush(std::chrono::milliseconds limit) {
    if (m_sink != nullptr) m_sink->flush(limit);
}

bool Journal::startSender(ReportEndpoint endpoint) {
    return m_events.start(std::move(endpoint), [this](const SenderNote& note) { senderNote(note); });
}

void Journal::closeSender(std::chrono::steady_clock::time_point closeBegan) { m_events.drainAndStop(closeBegan); }

void Journal::report(int code, Json::Value extra) {
    if (m_beforeReport) m_beforeReport(code);
    m_events.push(buildEventRecord(code, std::move(extra), m_identity));
}

void Journal::downloadFolder(const install::DownloadFolder& folder) {
    if (folder.homeMissing) err("无法获取用户主目录。\n");
    if (folder.found) out("m_filePath" + platform::wstring_to_string(folder.folder));
}

void Journal::hardwareAddress(const platform::HardwareAddress& address, const std::string& text) {
    if (!address.listed) {
        err("getifaddrs: " + address.error + "\n");
        return;
    }
    out("macdizhi:" + text + "\n");
}

void Journal::workerNotStarted(const std::string& what) { err("startWork: " + what + "\n"); }

void Journal::commandStarted(const std::string& command, const std::string& path) {
    out("cmd:" + command + " " + install::shellQuoted(path) + "\n");
}

void Journal::commandNotStarted(const char* line) { err(std::string(line) + "\n"); }

void Journal::commandOutput(const std::string& chunk) { out("挂载 .dmg 文件。" + chunk + "\n" + chunk); }

void Journal::commandEnded(int status) {
    if (status != 0)
        out("命令执行失败，返回码: " + std::to_string(status) + "\n");
    else
        out("命令执行成功--------\n");
}

void Journal::progressPassed(int step) {
    if (step >= 0 && step <= 8) report(downloadProgerssCode[step]);
    out("downLoad Precent:" + std::to_string(step * 10 + 10) + "\n");
}

void Journal::attemptEnded() { out("\n"); }

void Journal::digestNotOpened() { out("Error opening file.\n"); }

void Journal::digestTaken(const std::string& digest) { out("md5:" + digest); }

void Journal::fileRemoved(bool removed) { out(removed ? "File deleted successfully.\n" : "Error deleting the file.\n"); }

void Journal::conversionFailed(bool toBytes) {
    err(toBytes ? "转换出错: wstring_convert: to_bytes error\n" : "Conversion error: wstring_convert: from_bytes error\n");
}

void Journal::trace(const std::string& shown) { err(shown); }

void Journal::proxyGivenUp(const std::string& why) { err("proxy lookup: " + why + ", going direct\n"); }

void Journal::queryTransportFailed(const std::string& url, int code, const std::string& text) {
    err("url" + url + ": curl_easy_perform() failed: code:" + std::to_string(code) + text + "\n");
}

void Journal::queryAnswer(const std::string& shown) {
    // As one line, so that no other thread's line lands inside it; an answer may hold NUL bytes.
    out("perform_request--request:" + shown + "\n");
}
