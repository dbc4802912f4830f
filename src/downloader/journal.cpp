// The journal's texts for the downloader's outcomes, and its way to the console and the queue.
#include "downloader/journal.h"

#include "downloader/transfer.h"
#include "platform/text.h"

#include <utility>

// A null sink is allowed: out and err still pass it on to writeConsole, and flush checks for it.
Journal::Journal(platform::ConsoleSink* sink) : m_sink(sink) {}

// Adds no line end: each caller writes its own "\n", and the few texts without one run into
// whatever is printed next.
void Journal::out(const std::string& text) { platform::writeConsole(m_sink, platform::ConsoleStream::out, text); }

void Journal::err(const std::string& text) { platform::writeConsole(m_sink, platform::ConsoleStream::err, text); }

void Journal::flush(std::chrono::milliseconds limit) {
    // Without a sink there is no writer to wait for, so the call returns at once.
    if (m_sink != nullptr) m_sink->flush(limit);
}

bool Journal::startSender(ReportEndpoint endpoint) {
    // The callback holds this journal's address and may run on the sender's thread, so the journal
    // has to stay in place and alive until the sender is joined.
    return m_events.start(std::move(endpoint), [this](const SenderNote& note) { senderNote(note); });
}

void Journal::closeSender(std::chrono::steady_clock::time_point closeBegan) { m_events.drainAndStop(closeBegan); }

void Journal::report(int code, Json::Value extra) {
    if (m_beforeReport) m_beforeReport(code);
    // The record is built on the calling thread from the identity as it stands now, so a field
    // must be set before the event that should carry it: init fills in the MAC address and start
    // time before it calls started.
    m_events.push(buildEventRecord(code, std::move(extra), m_identity));
}

void Journal::downloadFolder(const install::DownloadFolder& folder) {
    if (folder.homeMissing) err("无法获取用户主目录。\n");
    if (folder.found) out("m_filePath" + platform::wstring_to_string(folder.folder));
}

void Journal::hardwareAddress(const platform::HardwareAddress& address, const std::string& text) {
    // An unlisted machine is an error; one that was listed but gave no address still prints its
    // line, with text empty.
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

// The chunk appears twice, once after the label and once bare: "abc\n" becomes the label, "abc",
// an empty line, then "abc" again.
void Journal::commandOutput(const std::string& chunk) { out("挂载 .dmg 文件。" + chunk + "\n" + chunk); }

void Journal::commandEnded(bool opener, const install::CommandOutcome& outcome) {
    // The exit status is looked at only for a command that started. opener changes nothing but the
    // text of a failed start.
    if (!outcome.started)
        err(opener ? "挂载 .dmg 文件时出错。\n" : "打开出错\n");
    else if (outcome.status != 0)
        out("命令执行失败，返回码: " + std::to_string(outcome.status) + "\n");
    else
        out("命令执行成功--------\n");
}

void Journal::progressPassed(int step) {
    // The check keeps the index inside the nine codes. Step 3 prints 40 and reports the code at
    // index 3; step 9 prints 100 and reports nothing here, since the end of the transfer has its
    // own event, 11214.
    if (step >= 0 && step <= 8) report(downloadProgerssCode[step]);
    out("downLoad Precent:" + std::to_string(step * 10 + 10) + "\n");
}

void Journal::attemptEnded() { out("\n"); }

void Journal::started() { report(11201); }

// The old channel is a separate argument because startWork fills only written and errmsg in the
// outcome it passes; outcome.oldChannel is not set on that path.
void Journal::handoffWritten(const install::HandoffOutcome& outcome, const std::string& oldChannel) {
    Json::Value handoff(Json::objectValue);
    handoff["old_channel"] = oldChannel;
    handoff["new_channel"] = "velunari";
    handoff["errmsg"] = outcome.errmsg;
    report(outcome.written ? 11221 : 11222, handoff);
}

void Journal::clientStarted() { report(11224); }

void Journal::transferComplete() { report(11214); }

void Journal::transferRetries(int32_t times, int32_t percentStep) {
    Json::Value retry(Json::objectValue);
    // Counts travel as JSON strings, so a second retry is sent as "2", not 2.
    retry["times"] = std::to_string(times);
    retry["percent"] = std::to_string(percentStep);
    report(11215, retry);
}

void Journal::transferFailed(int32_t percentStep, const std::string& errmsg) {
    Json::Value failure(Json::objectValue);
    failure["percent"] = std::to_string(percentStep);
    failure["errmsg"] = errmsg;
    report(11225, failure);
}

void Journal::verified(const install::VerifyOutcome& outcome, const std::string& expectedMd5) {
    using install::VerifyStatus;
    // Must come first: a stopped verification has no verdict, and anything further down would
    // print or report one.
    if (outcome.status == VerifyStatus::stopped) return;
    if (outcome.digestStatus == DigestStatus::openFailed) digestNotOpened();
    // With no line end here, a deletion message below lands on the same line, right after the
    // digest.
    out("md5:" + outcome.digest);
    if (outcome.status == VerifyStatus::mismatch && outcome.partialRemoved) out("File deleted successfully.\n");
    if (outcome.status == VerifyStatus::placed || outcome.status == VerifyStatus::renameFailed)
        out(outcome.oldPackageRemoved ? "File deleted successfully.\n" : "Error deleting the file.\n");

    Json::Value digests(Json::objectValue);
    digests["md5_file"] = outcome.digest;
    digests["md5_dst"] = expectedMd5;
    // Both cases end without a confirmed digest, so they share 11217 and return before the success
    // event.
    if (outcome.status == VerifyStatus::readFailed || outcome.status == VerifyStatus::mismatch) {
        report(11217, digests);
        return;
    }
    report(11216, digests);
    // The digest did match, so 11216 has already gone out and 11203 follows it. dealDownloadFile
    // then stops, and neither 11218 nor 11219 is sent.
    if (outcome.status == VerifyStatus::renameFailed) {
        Json::Value failure(Json::objectValue);
        failure["action"] = "rename";
        failure["errmsg"] = "rename failed";
        report(11203, failure);
    }
}

void Journal::digestNotOpened() { out("Error opening file.\n"); }

void Journal::placed() { report(11218); }

void Journal::handedOver() { report(11219); }

void Journal::openUrlClicked(const std::string& url) {
    Json::Value extra(Json::objectValue);
    extra["url"] = url;
    report(11227, extra);
}

void Journal::tryAgainClicked(int32_t times, const std::string& url) {
    Json::Value extra(Json::objectValue);
    extra["times"] = std::to_string(times);
    extra["url"] = url;
    report(11228, extra);
}

void Journal::conversionFailed(bool toBytes) {
    // toBytes is true for wide text on its way to UTF-8 (narrow) and false for the other direction
    // (wide).
    err(toBytes ? "转换出错: wstring_convert: to_bytes error\n"
                : "Conversion error: wstring_convert: from_bytes error\n");
}

void Journal::trace(const std::string& shown) { err(shown); }

void Journal::proxyGivenUp(const std::string& why) { err("proxy lookup: " + why + ", going direct\n"); }

namespace {

// The package as the query's events name it.
Json::Value packageFields(const std::string& md5, const std::string& url, const std::string& version) {
    Json::Value fields(Json::objectValue);
    fields["md5"] = md5;
    fields["url"] = url;
    fields["version"] = version;
    return fields;
}

}  // namespace

void Journal::queryEnded(const std::string& url, const QueryOutcome& outcome) {
    if (outcome.end == QueryEnd::transportFailed) {
        err("url" + url + ": curl_easy_perform() failed: code:" + std::to_string(outcome.curlCode) + outcome.curlText +
            "\n");
    } else if (outcome.end != QueryEnd::stopped) {
        // As one line, so that no other thread's line lands inside it; an answer may hold NUL bytes.
        out("perform_request--request:" + outcome.shown + "\n");
    }
    // Runs for every end, after the console line; a stopped query passes through both without a
    // trace.
    queryJudged(outcome);
}

void Journal::queryJudged(const QueryOutcome& outcome) {
    // A usable answer gets no event here; packageKnown tells of it separately.
    if (outcome.end == QueryEnd::stopped || outcome.end == QueryEnd::answered) return;
    Json::Value event(Json::objectValue);
    event["action"] = "requestVersion";
    // Only a transport failure carries libcurl's code, for instance "28" for a timeout. An
    // unusable answer sends "0" and is told apart by errmsg.
    event["errcode"] = std::to_string(outcome.end == QueryEnd::transportFailed ? outcome.curlCode : 0);
    event["errmsg"] = outcome.errmsg;
    report(11203, event);
}

void Journal::packageKnown(const std::string& md5, const std::string& url, const std::string& version) {
    report(11202, packageFields(md5, url, version));
}

void Journal::queryRepeats(int32_t times) {
    Json::Value retry(Json::objectValue);
    retry["retryTime"] = std::to_string(times);
    report(11226, retry);
}

void Journal::queryGivenUp(const std::string& md5, const std::string& url, const std::string& version) {
    // This 11203 carries the package fields, unlike the one from queryJudged or a failed rename,
    // which carry action and errmsg.
    report(11203, packageFields(md5, url, version));
}

void Journal::packageSettled(const std::string& md5, const std::string& url, const std::string& version) {
    report(11204, packageFields(md5, url, version));
}

void Journal::noDownloadFolder() {
    Json::Value failure(Json::objectValue);
    // Same fields as transferFailed, with a fixed zero because no transfer has begun.
    failure["percent"] = "0";
    failure["errmsg"] = "no download folder";
    report(11225, failure);
}
