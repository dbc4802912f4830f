// The journal's lines for what the report sender and the spool tell: each note's text, byte
// for byte, on its stream; and the sender the journal starts hands its notes to it.
#include "downloader/journal.h"
#include "report/event_queue.h"
#include "support/captured_stdout.h"
#include "support/report_records.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>

namespace {

namespace notes = testsupport::notes;

TEST(JournalSender, EachNoteIsItsLineOnItsStream) {
    struct Case {
        const char* name;
        SenderNote note;
        std::string out;  // what standard output shows
        std::string err;  // what standard error shows
    };
    const std::string record = "{\"code\":\"11201\",\"note\":\"\xc3\xa9\"}\n";
    const Case cases[] = {
        // The record keeps its own line end: an empty line follows.
        {"a post not answered", notes::postFailed(record), "request-err:" + record + "\n", ""},
        {"answered, NUL bytes and all", notes::answered(std::string("{\"code\":0}\0tail", 15)),
         std::string("reportThreadFun--request:{\"code\":0}\0tail\n", 41), ""},
        {"answered with nothing", notes::answered(""), "reportThreadFun--request:\n", ""},
        {"refused for good", notes::refused(413), "", "report refused for good (HTTP 413): record dropped\n"},
        {"cipher: key length", notes::cipherFailed(CipherFailure::keyLength), "",
         "密钥长度必须为 128 位（16 字节）。\n"},
        {"cipher: context", notes::cipherFailed(CipherFailure::context), "", "无法创建加密上下文\n"},
        {"cipher: init", notes::cipherFailed(CipherFailure::init), "", "无法初始化加密操作\n"},
        {"cipher: update", notes::cipherFailed(CipherFailure::update), "", "加密更新失败\n"},
        {"cipher: final", notes::cipherFailed(CipherFailure::final), "", "加密结束失败\n"},
        {"spool folder not ours", notes::spoolNotUsed("/s/pellendor-launcher", "writable by others (mode 0777)"), "",
         "event spool /s/pellendor-launcher not used: writable by others (mode 0777)\n"},
        {"spool not written", notes::spoolNotWritten("/s/pellendor-launcher/events", "/s: Permission denied"), "",
         "event spool /s/pellendor-launcher/events not written: /s: Permission denied\n"},
        {"bad lines set aside", notes::badLinesSetAside("/s/events", 3), "",
         "event spool /s/events: 3 bad lines set aside in events.bad\n"},
        {"bad lines dropped", notes::badLinesDropped("/s/events", 2, "No space left on device"), "",
         "event spool /s/events: 2 bad lines dropped, events.bad not written: No space left on device\n"},
        {"events.bad not ours", notes::badFileNotUsed("/s/events.bad", "a symbolic link", 1, "/s/events"), "",
         "event spool /s/events.bad not used: a symbolic link; 1 bad lines of /s/events dropped\n"},
    };
    Journal journal;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CapturedStdout out;
        testsupport::CapturedStderr err;
        journal.senderNote(c.note);
        EXPECT_EQ(out.take(), c.out);
        EXPECT_EQ(err.take(), c.err);
    }
}

// The sender started through the journal tells it what the spool met: a folder anyone may
// write. Nothing is queued, so nothing is posted.
TEST(JournalSender, TheSenderItStartsTellsTheJournal) {
    testsupport::ScratchDir scratch;
    const std::string folder = scratch.path + "/pellendor-launcher";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    ReportEndpoint endpoint;
    endpoint.url = "https://127.0.0.1:9/rpt/json";
    endpoint.spoolPath = folder + "/events";

    testsupport::CapturedStdout out;
    testsupport::CapturedStderr err;
    {
        Journal journal;
        ASSERT_TRUE(journal.startSender(endpoint));
        journal.closeSender(std::chrono::steady_clock::now());
    }
    EXPECT_EQ(err.take(), "event spool " + folder + " not used: writable by others (mode 0777)\n");
    EXPECT_EQ(out.take(), "");
}

}  // namespace
