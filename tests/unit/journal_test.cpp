// The journal's lines and events for the downloader's outcomes: each outcome's text, byte for
// byte, on its stream, and the records it queues, as the table in journal.h says.
#include "downloader/journal.h"
#include "support/captured_stdout.h"
#include "support/event_log.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// One record a case expects the journal to have queued. It is a partial picture: members of the
// real record that are not listed in fields go unchecked, so a row can pin down just the ones it
// is about. With fields({}) only the code is compared, as in the row for a package placed while
// the old one was not removed.
struct Event {
    // Compared by position, so the order in which a case queues its records counts too.
    std::string code;
    Json::Value fields;  // each must be in the record as given
};

// One row of the table: a call on the journal and everything that must come of it. Both streams
// are compared whole, so an empty out or err asserts silence on that stream. The rows are
// brace-initialised by position, so a member added or moved here changes the meaning of every row.
struct OutcomeCase {
    const char* name;
    // The call is stored, not made, when the table is built. Each row can thus build its own
    // arguments, and the loop can hand it a new journal with the capture already in place.
    std::function<void(Journal&)> tell;
    // A std::string and not a char pointer, because an answer may hold NUL bytes. Such a row
    // passes its length: 25 bytes of "perform_request--request:" plus a, NUL, b and the line end
    // make 29.
    std::string out;
    std::string err;
    // The number must match as well, so an empty list asserts that the outcome queues nothing.
    std::vector<Event> events;
};

// Builds the expected members as JSON strings. Json::Value compares the type before the value, so
// {"errcode", "7"} matches the text "7" and not the number 7. The values come in as C strings and
// end at their first NUL, so a text with a NUL inside cannot be expected this way.
Json::Value fields(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    // Set to an object from the start, so fields({}) yields an object without members and the
    // field loop of the test has nothing to run over.
    Json::Value value(Json::objectValue);
    for (const auto& pair : pairs) value[pair.first] = pair.second;
    return value;
}

// Makes the result of a verification without touching a file. The digest is not a parameter but
// follows from digestStatus, so a row cannot pair a failed read with a digest. The status stays
// independent of it: the stopped row has a good digest and still expects no line and no event.
install::VerifyOutcome verifyOutcome(install::VerifyStatus status, DigestStatus digestStatus, bool partialRemoved,
                                     bool oldPackageRemoved) {
    install::VerifyOutcome outcome;
    outcome.status = status;
    // The same text as kMd5 below. The rows expect "md5:" + kMd5 on standard output, so the two
    // must be changed together. When the digest failed, the line is expected to end right after
    // "md5:".
    outcome.digest = digestStatus == DigestStatus::ok ? "d41d8cd98f00b204e9800998ecf8427e" : "";
    outcome.digestStatus = digestStatus;
    // The two removals are told apart by status: the mismatch rows turn on partialRemoved, the
    // placed and rename-failed rows on oldPackageRemoved. A successful removal gives the same line
    // for both.
    outcome.partialRemoved = partialRemoved;
    outcome.oldPackageRemoved = oldPackageRemoved;
    return outcome;
}

// Makes the result of a version query without a network. shown and errmsg are separate because the
// first is expected on standard output and the second in the queued record.
QueryOutcome queryOutcome(QueryEnd end, int curlCode, const std::string& shown, const std::string& errmsg) {
    QueryOutcome outcome;
    outcome.end = end;
    outcome.curlCode = curlCode;
    // Any code other than 0 gets this one text, whatever the code. The too-large row passes 23 and
    // so carries it too, yet expects nothing on standard error and errcode "0": the curl failure
    // must not show through there.
    outcome.curlText = curlCode != 0 ? "Couldn't connect to server" : "";
    outcome.shown = shown;
    outcome.errmsg = errmsg;
    return outcome;
}

const std::string kMd5 = "d41d8cd98f00b204e9800998ecf8427e";
// Differs from kMd5, so that a mismatch row would notice md5_file and md5_dst being swapped.
const std::string kExpected = "0123456789abcdef0123456789abcdef";
const char* const kUrl = "https://v/cloud/app/version/latest";

// Runs every outcome through a journal of its own and checks three results: standard output,
// standard error and the queued records. No sender is started here, so the records stay in the
// journal until the test takes them out.
TEST(Journal, EachOutcomeIsItsLinesAndEvents) {
    using install::VerifyStatus;
    // Some rows hold a rule worth knowing. progressPassed takes an index, not a percentage: 0
    // prints 10 and queues 11205, 8 prints 90 and queues 11213, and 9 prints 100 and queues
    // nothing. The first argument of commandEnded picks the message when the command did not
    // start. A failed rename queues two records, 11216 and then 11203.
    const OutcomeCase cases[] = {
        {"folder found",
         [](Journal& j) {
             j.downloadFolder({true, false, L"/home/\x7528"});
         },
         "m_filePath/home/\xE7\x94\xA8",
         "",
         {}},
        {"HOME unset, account's home",
         [](Journal& j) {
             j.downloadFolder({true, true, L"/root"});
         },
         "m_filePath/root",
         "无法获取用户主目录。\n",
         {}},
        {"no folder at all",
         [](Journal& j) {
             j.downloadFolder({false, true, L""});
         },
         "",
         "无法获取用户主目录。\n",
         {}},
        {"hardware address",
         [](Journal& j) {
             platform::HardwareAddress address;
             address.listed = true;
             j.hardwareAddress(address, "02:00:00:00:00:01");
         },
         "macdizhi:02:00:00:00:00:01\n",
         "",
         {}},
        {"interfaces unlisted",
         [](Journal& j) {
             platform::HardwareAddress address;
             address.error = "Permission denied";
             j.hardwareAddress(address, "");
         },
         "",
         "getifaddrs: Permission denied\n",
         {}},
        {"started", [](Journal& j) { j.started(); }, "", "", {{"11201", fields({})}}},
        {"hand-off written",
         [](Journal& j) {
             install::HandoffOutcome outcome;
             outcome.written = true;
             j.handoffWritten(outcome, "old");
         },
         "",
         "",
         {{"11221", fields({{"old_channel", "old"}, {"new_channel", "velunari"}, {"errmsg", ""}})}}},
        {"hand-off not written",
         [](Journal& j) {
             install::HandoffOutcome outcome;
             outcome.errmsg = "getenv HOME failed";
             j.handoffWritten(outcome, "");
         },
         "",
         "",
         {{"11222", fields({{"errmsg", "getenv HOME failed"}})}}},
        {"command line, quoted",
         [](Journal& j) { j.commandStarted("open", "/h/it's.dmg"); },
         "cmd:open '/h/it'\\''s.dmg'\n",
         "",
         {}},
        {"command output", [](Journal& j) { j.commandOutput("mounted"); }, "挂载 .dmg 文件。mounted\nmounted", "", {}},
        {"command ended well",
         [](Journal& j) {
             j.commandEnded(true, {true, 0});
         },
         "命令执行成功--------\n",
         "",
         {}},
        {"command failed",
         [](Journal& j) {
             j.commandEnded(false, {true, 3});
         },
         "命令执行失败，返回码: 3\n",
         "",
         {}},
        {"opener not started",
         [](Journal& j) {
             j.commandEnded(true, {false, -1});
         },
         "",
         "挂载 .dmg 文件时出错。\n",
         {}},
        {"client starter not started",
         [](Journal& j) {
             j.commandEnded(false, {false, -1});
         },
         "",
         "打开出错\n",
         {}},
        {"worker not started",
         [](Journal& j) { j.workerNotStarted("Resource temporarily unavailable"); },
         "",
         "startWork: Resource temporarily unavailable\n",
         {}},
        {"query: no connection",
         [](Journal& j) { j.queryEnded(kUrl, queryOutcome(QueryEnd::transportFailed, 7, "", "")); },
         "",
         std::string("url") + kUrl + ": curl_easy_perform() failed: code:7Couldn't connect to server\n",
         {{"11203", fields({{"action", "requestVersion"}, {"errcode", "7"}, {"errmsg", ""}})}}},
        {"query: answered",
         [](Journal& j) { j.queryEnded(kUrl, queryOutcome(QueryEnd::answered, 0, "{}", "")); },
         "perform_request--request:{}\n",
         "",
         {}},
        {"query: unusable, NUL bytes kept",
         [](Journal& j) {
             j.queryEnded(kUrl, queryOutcome(QueryEnd::unusable, 0, std::string("a\0b", 3), std::string("a\0b", 3)));
         },
         std::string("perform_request--request:a\0b\n", 29),
         "",
         {{"11203", fields({{"action", "requestVersion"}, {"errcode", "0"}})}}},
        {"query: too large",
         [](Journal& j) { j.queryEnded(kUrl, queryOutcome(QueryEnd::tooLarge, 23, "xx", "answer too large: xx")); },
         "perform_request--request:xx\n",
         "",
         {{"11203", fields({{"errcode", "0"}, {"errmsg", "answer too large: xx"}})}}},
        {"query: stopped",
         [](Journal& j) { j.queryEnded(kUrl, queryOutcome(QueryEnd::stopped, 0, "", "")); },
         "",
         "",
         {}},
        {"package known",
         [](Journal& j) { j.packageKnown("m", "u", "v"); },
         "",
         "",
         {{"11202", fields({{"md5", "m"}, {"url", "u"}, {"version", "v"}})}}},
        {"query repeats", [](Journal& j) { j.queryRepeats(2); }, "", "", {{"11226", fields({{"retryTime", "2"}})}}},
        {"query given up",
         [](Journal& j) { j.queryGivenUp("", "", ""); },
         "",
         "",
         {{"11203", fields({{"md5", ""}, {"url", ""}, {"version", ""}})}}},
        {"package settled",
         [](Journal& j) { j.packageSettled("m", "u", "v"); },
         "",
         "",
         {{"11204", fields({{"md5", "m"}, {"url", "u"}, {"version", "v"}})}}},
        {"no download folder",
         [](Journal& j) { j.noDownloadFolder(); },
         "",
         "",
         {{"11225", fields({{"percent", "0"}, {"errmsg", "no download folder"}})}}},
        {"progress 10 %",
         [](Journal& j) { j.progressPassed(0); },
         "downLoad Precent:10\n",
         "",
         {{"11205", fields({})}}},
        {"progress 90 %",
         [](Journal& j) { j.progressPassed(8); },
         "downLoad Precent:90\n",
         "",
         {{"11213", fields({})}}},
        {"progress 100 %, no event", [](Journal& j) { j.progressPassed(9); }, "downLoad Precent:100\n", "", {}},
        {"attempt ended", [](Journal& j) { j.attemptEnded(); }, "\n", "", {}},
        {"transfer complete", [](Journal& j) { j.transferComplete(); }, "", "", {{"11214", fields({})}}},
        {"retry",
         [](Journal& j) { j.transferRetries(2, 4); },
         "",
         "",
         {{"11215", fields({{"times", "2"}, {"percent", "4"}})}}},
        {"failed for good",
         [](Journal& j) { j.transferFailed(4, "Timeout was reached"); },
         "",
         "",
         {{"11225", fields({{"percent", "4"}, {"errmsg", "Timeout was reached"}})}}},
        {"verify: placed",
         [](Journal& j) { j.verified(verifyOutcome(VerifyStatus::placed, DigestStatus::ok, false, true), kMd5); },
         "md5:" + kMd5 + "File deleted successfully.\n",
         "",
         {{"11216", fields({{"md5_file", kMd5.c_str()}, {"md5_dst", kMd5.c_str()}})}}},
        {"verify: placed, old package not removed",
         [](Journal& j) { j.verified(verifyOutcome(VerifyStatus::placed, DigestStatus::ok, false, false), kMd5); },
         "md5:" + kMd5 + "Error deleting the file.\n",
         "",
         {{"11216", fields({})}}},
        {"verify: rename failed",
         [](Journal& j) { j.verified(verifyOutcome(VerifyStatus::renameFailed, DigestStatus::ok, false, true), kMd5); },
         "md5:" + kMd5 + "File deleted successfully.\n",
         "",
         {{"11216", fields({})}, {"11203", fields({{"action", "rename"}, {"errmsg", "rename failed"}})}}},
        {"verify: mismatch, removed",
         [](Journal& j) {
             j.verified(verifyOutcome(VerifyStatus::mismatch, DigestStatus::ok, true, false), kExpected);
         },
         "md5:" + kMd5 + "File deleted successfully.\n",
         "",
         {{"11217", fields({{"md5_file", kMd5.c_str()}, {"md5_dst", kExpected.c_str()}})}}},
        {"verify: not opened",
         [](Journal& j) {
             j.verified(verifyOutcome(VerifyStatus::mismatch, DigestStatus::openFailed, false, false), kExpected);
         },
         "Error opening file.\nmd5:",
         "",
         {{"11217", fields({{"md5_file", ""}})}}},
        {"verify: not read to its end",
         [](Journal& j) {
             j.verified(verifyOutcome(VerifyStatus::readFailed, DigestStatus::readFailed, false, false), kExpected);
         },
         "md5:",
         "",
         {{"11217", fields({})}}},
        {"verify: stopped",
         [](Journal& j) { j.verified(verifyOutcome(VerifyStatus::stopped, DigestStatus::ok, false, false), kMd5); },
         "",
         "",
         {}},
        {"placed", [](Journal& j) { j.placed(); }, "", "", {{"11218", fields({})}}},
        {"handed over", [](Journal& j) { j.handedOver(); }, "", "", {{"11219", fields({})}}},
        {"client started", [](Journal& j) { j.clientStarted(); }, "", "", {{"11224", fields({})}}},
        {"open-URL click", [](Journal& j) { j.openUrlClicked("u"); }, "", "", {{"11227", fields({{"url", "u"}})}}},
        {"Try again click",
         [](Journal& j) { j.tryAgainClicked(1, "u"); },
         "",
         "",
         {{"11228", fields({{"times", "1"}, {"url", "u"}})}}},
        {"trace", [](Journal& j) { j.trace("* Connected\n"); }, "", "* Connected\n", {}},
        {"proxy lookup given up",
         [](Journal& j) { j.proxyGivenUp("no answer in 1 s"); },
         "",
         "proxy lookup: no answer in 1 s, going direct\n",
         {}},
        {"to UTF-8 failed",
         [](Journal& j) { j.conversionFailed(true); },
         "",
         "转换出错: wstring_convert: to_bytes error\n",
         {}},
        {"from UTF-8 failed",
         [](Journal& j) { j.conversionFailed(false); },
         "",
         "Conversion error: wstring_convert: from_bytes error\n",
         {}},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, so a record left over from one case cannot be counted in the next.
        Journal journal;
        testsupport::CapturedStdout out;
        testsupport::CapturedStderr err;
        c.tell(journal);
        EXPECT_EQ(out.take(), c.out);
        EXPECT_EQ(err.take(), c.err);
        std::vector<std::string> records;
        // Empties the queue; an empty string means that nothing is left.
        for (std::string record = journal.takeRecord(); !record.empty(); record = journal.takeRecord())
            records.push_back(record);
        const testsupport::EventLog log = testsupport::EventLog::fromRecords(records);
        // Must be an ASSERT: the loop below indexes by the expected count, and fewer records would
        // take it past the end. A failure here also ends the test, so the rows after it do not
        // run.
        ASSERT_EQ(records.size(), c.events.size());
        for (size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(log.codes()[i], c.events[i].code);
            // Looked up by code and not by position, which is unambiguous as long as no row
            // expects the same code twice.
            const Json::Value record = log.first(c.events[i].code);
            for (const std::string& name : c.events[i].fields.getMemberNames()) {
                // On a const Json::Value a missing member reads as null, which is unequal to a
                // string. An expected "" therefore demands that the member be present and empty.
                EXPECT_EQ(record[name], c.events[i].fields[name]) << name;
            }
        }
    }
}

}  // namespace
