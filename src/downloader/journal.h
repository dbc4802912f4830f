// The journal: the one place that turns what the launcher's parts did into console lines and
// event records. main makes it right after the console sink and hands it to every part that speaks.
//
// Threads: every operation from any thread. The console lines go to the sink (which has its own
// lock and writer thread) or, without one, straight to standard output and standard error. Records
// go into the event queue (its own lock); the sender thread is started by startSender and joined
// by closeSender, both on the downloader's owner's thread. The identity is written by the
// downloader's owner's thread before its worker starts and by the worker before the transfer
// (see downloaderObject); records read it on the reporting thread.
//
// What is printed and reported for each outcome (out: standard output, err: standard error;
// <…> a value of the outcome; lines end in "\n" unless marked "no newline"):
//
//   outcome                                    console                                   events
//   ------------------------------------------ ----------------------------------------- ----------------------
//   download folder: HOME unset                err 无法获取用户主目录。                     -
//   download folder: found                     out m_filePath<folder> (no newline)        -
//   hardware address: interfaces unlisted      err getifaddrs: <strerror>                 -
//   hardware address: listed                   out macdizhi:<mac or "">                   -
//   started (init)                             -                                          11201
//   hand-off file written / not written        -                                          11221 / 11222
//   installed client started                   out cmd:<command> '<path>'; then as a      11224
//                                              command below
//   command: could not start (client / opener) err 打开出错 / 挂载 .dmg 文件时出错。          -
//   command: output chunk (opener)             out 挂载 .dmg 文件。<chunk>\n<chunk>         -
//   command: ended                             out 命令执行成功-------- / 命令执行失败，     -
//                                              返回码: <status>
//   worker could not start                     err startWork: <what>                      -
//   query: transport failure                   err url<url>: curl_easy_perform() failed:  11203 (errcode <code>,
//                                              code:<n><curl text>                          errmsg <proxy refusal>)
//   query: answered                            out perform_request--request:<answer>      11203 when unusable
//   query: answer too large                    out perform_request--request:<answer>      11203 "answer too large"
//   query: package known                       -                                          11202
//   query: repeat (after its wait)             -                                          11226 retryTime
//   query: given up, built-in package          -                                          11203, then 11204
//   query: package and folder                  -                                          11204
//   query: package, no folder                  -                                          11225 "no download folder"
//   progress passes 10 % … 100 %               out downLoad Precent:<n> per step          11205 … 11213 (to 90 %)
//   attempt ended (any outcome)                out (an empty line, after the screen is told)
//   attempt: transfer complete                 -                                          11214
//   attempt: retry (after its wait)            -                                          11215 times, percent
//   attempt: failed for good                   -                                          11225 percent, errmsg
//   verify: file not opened for its digest     out Error opening file.                    -
//   verify: digest taken                       out md5:<digest> (no newline)              -
//   verify: wrong digest, partial removed      out File deleted successfully.             11217
//   verify: not read to its end                -                                          11217
//   verify: old package removed / not          out File deleted successfully. / Error     11216
//                                              deleting the file.
//   verify: rename failed                      -                                          11216, 11203 rename
//   placed (old partial files removed)         -                                          11218
//   handed over (opener ran)                   out cmd:open '<path>', then as a command   11219
//   open-URL click                             -                                          11227 url
//   Try again click                            -                                          11228 times, url
//   libcurl's verbose trace                    err the trace, secrets hidden              -
//   proxy lookup given up                      err proxy lookup: <why>, going direct      -
//   text conversion failed                     err 转换出错: wstring_convert: to_bytes     -
//                                              error / Conversion error: wstring_convert:
//                                              from_bytes error
//   report: a post not answered                out request-err:<record>                   -
//   report: answered                           out reportThreadFun--request:<answer>      -
//   report: refused for good (a 4xx)           err report refused for good (HTTP          -
//                                              <status>): record dropped
//   report: not enciphered (key length,        err 密钥长度必须为 128 位（16 字节）。 /      -
//   context, init, update, final)              无法创建加密上下文 / 无法初始化加密操作 /
//                                              加密更新失败 / 加密结束失败
//   spool: a folder or file not ours           err event spool <path> not used: <reason>  -
//   spool: not read or written (once a run)    err event spool <spool> not written:       -
//                                              <reason>
//   spool: bad lines set aside                 err event spool <spool>: <n> bad lines     -
//                                              set aside in events.bad
//   spool: bad lines, events.bad not written   err event spool <spool>: <n> bad lines     -
//                                              dropped, events.bad not written: <reason>
//   spool: events.bad not ours or not opened   err event spool <events.bad> not used:     -
//                                              <reason>; <n> bad lines of <spool> dropped
//   instance lock: cannot listen               err Listen failed: <strerror>              -
//   a line for the system log too (no OpenGL 3) err <line>                                -
//   GLFW reported an error                     err Glfw Error <code>: <text>              -
//   a picture not loaded                       err Failed to load texture: <reason>       -
//   slide show started twice / not started     err Timer is already running! / Timer      -
//                                              could not start: <what>
//   browser opener not started                 err open url: cannot start <opener>:       -
//                                              <strerror>
#pragma once

#include "downloader/version_query.h"
#include "install/handoff.h"
#include "install/launch.h"
#include "install/verify.h"
#include "platform/console.h"
#include "platform/system.h"
#include "report/event_queue.h"
#include "report/records.h"

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// What the report sender and the spool tell (report/event_queue.h).
struct SenderNote;

class Journal {
public:
    // sink: null writes straight to standard output and standard error (tests, tools). It
    // outlives the journal.
    explicit Journal(platform::ConsoleSink* sink = nullptr);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // ---- The event queue and the identity every record carries.
    // The identity as the downloader keeps it (see the top for who writes it when).
    EventIdentity& identity() { return m_identity; }
    // Owner's thread, at most once: the sender (see EventQueue::start); its notes come back here.
    bool startSender(ReportEndpoint endpoint);
    // Owner's thread: see EventQueue::drainAndStop.
    void closeSender(std::chrono::steady_clock::time_point closeBegan);
    // Records still queued (tests and tools without a sender read them).
    size_t queued() const { return m_events.size(); }
    std::string takeRecord() { return m_events.take(); }
    // A test's seam: called with each event's code on the reporting thread just before it is
    // queued. Set before any worker starts; empty in the program.
    void beforeReport(std::function<void(int code)> hook) { m_beforeReport = std::move(hook); }
    // Any thread: an event record with the identity, queued. The downloader's outcome
    // operations below are the program's callers; this is for them and for tests.
    void report(int code, Json::Value extra = Json::Value());

    // ---- The downloader's outcomes (the table above), in the order of a run.
    // Start: the download folder, the hardware address, the hand-off file, the installed client.
    void downloadFolder(const install::DownloadFolder& folder);
    void hardwareAddress(const platform::HardwareAddress& address, const std::string& text);
    void started();
    void handoffWritten(const install::HandoffOutcome& outcome, const std::string& oldChannel);
    void clientStarted();
    void workerNotStarted(const std::string& what);
    // The version query: its end, its console line included (queryJudged: the same without
    // the line), and what the worker settled on.
    void queryEnded(const std::string& url, const QueryOutcome& outcome);
    void queryJudged(const QueryOutcome& outcome);
    void packageKnown(const std::string& md5, const std::string& url, const std::string& version);
    void queryRepeats(int32_t times);
    void queryGivenUp(const std::string& md5, const std::string& url, const std::string& version);
    void packageSettled(const std::string& md5, const std::string& url, const std::string& version);
    void noDownloadFolder();
    // The transfer attempts.
    void progressPassed(int step);  // step 0 … 9: 10 % … 100 %
    void attemptEnded();
    void transferComplete();
    void transferRetries(int32_t times, int32_t percentStep);
    void transferFailed(int32_t percentStep, const std::string& errmsg);
    // Verification and placing (stopped tells nothing), and the hand-over.
    void verified(const install::VerifyOutcome& outcome, const std::string& expectedMd5);
    void digestNotOpened();
    void placed();
    void handedOver();
    // A command (the client starter, the opener): its line, its output, its end.
    void commandStarted(const std::string& command, const std::string& path);
    void commandOutput(const std::string& chunk);
    void commandEnded(bool opener, const install::CommandOutcome& outcome);
    // The screen's clicks.
    void openUrlClicked(const std::string& url);
    void tryAgainClicked(int32_t times, const std::string& url);
    // What lower layers hand up on the way.
    void conversionFailed(bool toBytes);
    void trace(const std::string& shown);
    void proxyGivenUp(const std::string& why);

    // ---- The report sender's and the spool's notes (report/event_queue.h).
    void senderNote(const SenderNote& note);

    // ---- Application and screen.
    void instanceLockFailed(const std::string& reason);                        // err Listen failed: <reason>
    void systemLine(const std::string& line);                                  // err <line> (also in the system log)
    void windowSystemError(int code, const std::string& text);                 // err Glfw Error <code>: <text>
    void pictureFailed(const std::string& reason);                             // err Failed to load texture: <reason>
    void timerAlreadyRunning();                                                // err Timer is already running!
    void timerNotStarted(const std::string& what);                             // err Timer could not start: <what>
    void openUrlFailed(const std::string& opener, const std::string& reason);  // err open url: cannot start …
    // Any thread: waits at most limit for the sink to write out what it holds (before an abort).
    void flush(std::chrono::milliseconds limit);

private:
    void out(const std::string& text);
    void err(const std::string& text);

    platform::ConsoleSink* const m_sink;
    EventIdentity m_identity;
    std::function<void(int)> m_beforeReport;
    EventQueue m_events;  // last: its sender is joined before the rest goes
};
