// Events that survive a report service that refuses them: the sender's runs against the
// local report service with a spool of the test's own. What one run could not deliver
// the next one posts first, with the stamp and body it had; a refused spooled record
// stays and ends the spooled posts of its run; the cap, the age limit, a spool that is
// not ours and bad lines as the sender meets them; and whole downloader runs, whose posts share one connection.
#include "downloader/downloader_object.h"
#include "launcher_config.h"
#include "net/curl.h"
#include "report/cipher.h"
#include "report/event_queue.h"
#include "report/records.h"
#include "report/spool.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/event_log.h"
#include "support/report_records.h"
#include "support/services.h"
#include "support/stub_command.h"
#include "support/transfer_fixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::fileLines;
using testsupport::makeRecords;
using testsupport::NoteCollector;
namespace notes = testsupport::notes;
using testsupport::pathExists;
using testsupport::postedAt;
using testsupport::readFile;
using testsupport::writeFile;

const int64_t kDay = 24LL * 60 * 60 * 1000;

std::string cipherKey(const std::string& stamp) { return stamp.substr(3, 16); }

// What the report service logged of one post: the stamp it carried and what it deciphered to.
struct Logged {
    std::string stamp;
    std::string record;
    std::string refused;  // "" when the post was taken
    bool operator==(const Logged& other) const {
        return stamp == other.stamp && record == other.record && refused == other.refused;
    }
};
std::ostream& operator<<(std::ostream& out, const Logged& logged) {
    return out << "{" << logged.stamp << ", " << logged.record << ", refused " << logged.refused << "}";
}

std::vector<Logged> logged(const std::vector<Json::Value>& log) {
    std::vector<Logged> posts;
    for (const Json::Value& line : log) {
        posts.push_back({line["stamp"].asString(), line["record"].asString(), line["refused"].asString()});
        // Every post, spooled or not, carries the launcher's headers.
        for (const char* check : {"content_type", "t", "user_agent", "stamp"})
            EXPECT_TRUE(line["checks"][check].asBool()) << check;
    }
    return posts;
}

// The spool line that a logged post would have left: its stamp and its body as posted.
std::string spoolLine(const Logged& post) {
    return post.stamp + " " + AESHelper::aes_encrypt(post.record, cipherKey(post.stamp)) + "\n";
}

class EventSpoolSender : public testing::Test {
protected:
    std::string folder() const { return m_scratch.path + "/state/pellendor-launcher"; }
    std::string spool() const { return folder() + "/events"; }

    // One run of the sender against a report service started with options: records queued,
    // then drained and stopped. What it told.
    struct Run {
        std::vector<SenderNote> notes;
        std::vector<Logged> posts;  // what the service logged, in order
    };
    // afterStart runs once the queue's start has returned. The close begins once the service
    // has logged postsBeforeClose posts: a post that fails during the close ends the posting.
    Run run(DevServices::Options options, const std::vector<std::string>& records, long timeoutMs = 5000,
            const std::function<void()>& afterStart = {}, size_t postsBeforeClose = 0) {
        Run result;
        EXPECT_TRUE(m_services.start(options.report()));
        {
            NoteCollector told;
            EventQueue queue;
            EXPECT_TRUE(
                queue.start({"https://" + m_services.reportHost() + "/rpt/json", config::kCaBundle,
                             config::kReportStampPrefix, config::kReportStampWord, 1024, timeoutMs, nullptr, spool()},
                            told.callback()));
            if (afterStart) afterStart();
            for (const std::string& record : records) queue.push(record);
            EXPECT_TRUE(waitFor([&] { return m_services.reportLog().size() >= postsBeforeClose; }, kServiceWait));
            queue.drainAndStop();
            result.notes = told.notes();
        }
        result.posts = logged(m_services.reportLog());
        m_services.stop();
        return result;
    }

    void writeSpool(const std::string& text) const {
        ASSERT_EQ(mkdir((m_scratch.path + "/state").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(folder().c_str(), 0700), 0);
        ASSERT_TRUE(writeFile(spool(), text));
    }

    net::CurlGlobal m_curl;
    testsupport::ScratchDir m_scratch;
    DevServices m_services{DevServices::Ports::automatic};
};

// The service refuses every post of a run, each way a service can: the next run posts
// those records first, with the stamps and bodies they had, tells nothing of them, then
// posts its own; the spool is gone at its end.
TEST_F(EventSpoolSender, WhatARefusingServiceMissedIsPostedFirstByTheNextRun) {
    struct Case {
        const char* mode;
        long timeoutMs;  // a hang ends with it
        bool answered;   // each post got an answer (an error page), else none
    };
    const Case cases[] = {
        {"down:1000", 5000, false},
        {"500:1000", 5000, true},
        {"hang:1000", 1500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        testsupport::removeTree(m_scratch.path + "/state");
        const std::vector<std::string> first = makeRecords(std::string("first ") + c.mode, 3);
        const Run refused = run(DevServices::Options().reportMode(c.mode).hangSeconds(30), first, c.timeoutMs, {}, 3);

        // The first run told each post's outcome as it always has, and spooled each post as it went out.
        ASSERT_EQ(refused.notes.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            if (c.answered) {
                EXPECT_EQ(refused.notes[i].kind, SenderNote::Kind::answered);
                EXPECT_EQ(refused.notes[i].answer.compare(0, 6, "<html>"), 0) << refused.notes[i].answer;
            } else {
                EXPECT_EQ(refused.notes[i], notes::postFailed(first[i]));
            }
        }
        ASSERT_EQ(refused.posts.size(), 3u);
        std::vector<std::string> expectedSpool;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(refused.posts[i].record, first[i]);
            EXPECT_EQ(refused.posts[i].refused, std::string(c.mode).substr(0, std::string(c.mode).find(':')));
            expectedSpool.push_back(spoolLine(refused.posts[i]));
        }
        EXPECT_EQ(fileLines(spool()), expectedSpool);

        const std::vector<std::string> second = makeRecords("second", 2);
        const Run next = run({}, second);
        ASSERT_EQ(next.posts.size(), 5u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(next.posts[i], (Logged{refused.posts[i].stamp, first[i], ""}));
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(next.posts[3 + i].record, second[i]);
            EXPECT_GE(next.posts[3 + i].stamp, refused.posts[2].stamp);  // stamped when this run posted it
        }
        // Only this run's posts tell; the spool has gone.
        EXPECT_EQ(next.notes, std::vector<SenderNote>(2, notes::answered("{\"code\":0}")));
        EXPECT_FALSE(pathExists(spool()));
    }
}

// A spooled record that is refused again tells nothing and stays, and no other spooled
// record is tried in that run: a stalled service costs one time-out. This run's records
// are still posted.
TEST_F(EventSpoolSender, ARefusedSpooledRecordStaysAndEndsTheSpooledPostsOfTheRun) {
    const int64_t now = timestampFun();
    std::vector<SpooledRecord> spooled;
    for (int i = 0; i < 4; ++i) spooled.push_back(postedAt(now - kDay + i * 1000, makeRecords("old", 4)[i]));
    std::string text;
    for (const SpooledRecord& record : spooled) text += record.line();

    const std::pair<const char*, long> cases[] = {{"down:1", 5000}, {"500:1", 5000}, {"hang:1", 1500}};
    for (const auto& [mode, timeoutMs] : cases) {
        SCOPED_TRACE(mode);
        testsupport::removeTree(m_scratch.path + "/state");
        writeSpool(text);
        const std::vector<std::string> records = makeRecords("this run", 2);
        const Run result = run(DevServices::Options().reportMode(mode).hangSeconds(30), records, timeoutMs, {}, 3);

        ASSERT_EQ(result.posts.size(), 3u);
        EXPECT_EQ(result.posts[0].stamp, spooled[0].stamp);
        EXPECT_NE(result.posts[0].refused, "");
        EXPECT_EQ(result.posts[1].record, records[0]);
        EXPECT_EQ(result.posts[2].record, records[1]);
        EXPECT_EQ(result.notes, std::vector<SenderNote>(2, notes::answered("{\"code\":0}")));
        EXPECT_EQ(readFile(spool()), text);
    }
}

// Another copy holds the spool's lock when this run starts: start does not wait for it
// (the owner's thread has the window to bring up); the sender reads the spool once the
// lock is free and posts its record first.
TEST_F(EventSpoolSender, ASpoolLockedByAnotherCopyIsReadByTheSenderOnceTheLockIsFree) {
    const std::string earlierRecord = makeRecords("earlier", 1)[0];
    const SpooledRecord earlier = postedAt(timestampFun() - kDay, earlierRecord);
    writeSpool(earlier.line());
    int lock = open((folder() + "/events.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::vector<std::string> records = makeRecords("this run", 1);
    // The other copy lets go only once start has returned.
    const Run result = run({}, records, 5000, [&lock] {
        close(lock);
        lock = -1;
    });
    if (lock >= 0) close(lock);
    ASSERT_EQ(result.posts.size(), 2u);
    EXPECT_EQ(result.posts[0], (Logged{earlier.stamp, earlierRecord, ""}));
    EXPECT_EQ(result.posts[1].record, records[0]);
    EXPECT_FALSE(pathExists(spool()));
    EXPECT_EQ(result.notes, std::vector<SenderNote>{notes::answered("{\"code\":0}")});
}

// The spool at its cap, the service down: this run's records are kept and the oldest go.
TEST_F(EventSpoolSender, AtTheCapTheOldestRecordsGo) {
    const int64_t now = timestampFun();
    std::vector<std::string> full;
    size_t size = 0;
    for (int i = 0;; ++i) {
        const std::string line = postedAt(now - kDay + i, "{\"n\":\"" + std::to_string(100000 + i) + "\"}\n").line();
        if (size + line.size() > kSpoolCapBytes) break;
        size += line.size();
        full.push_back(line);
    }
    std::string text;
    for (const std::string& line : full) text += line;
    writeSpool(text);

    const std::vector<std::string> records = makeRecords("this run", 3);
    const Run result = run(DevServices::Options().reportMode("down:1000"), records, 5000, {}, 4);

    // One spooled post (refused), then this run's three.
    ASSERT_EQ(result.posts.size(), 4u);
    const std::vector<std::string> lines = fileLines(spool());
    size_t total = 0;
    for (const std::string& line : lines) total += line.size();
    EXPECT_LE(total, kSpoolCapBytes);
    ASSERT_GT(lines.size(), 3u);
    std::vector<std::string> expectedTail;
    for (size_t i = 1; i < 4; ++i) expectedTail.push_back(spoolLine(result.posts[i]));
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), expectedTail);
    const size_t dropped = full.size() + 3 - lines.size();
    EXPECT_GE(dropped, 1u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 3),
              std::vector<std::string>(full.begin() + static_cast<std::ptrdiff_t>(dropped), full.end()));
}

TEST_F(EventSpoolSender, RecordsOfThirtyDaysAndOlderAreDroppedUnposted) {
    const int64_t now = timestampFun();
    const SpooledRecord old = postedAt(now - 31 * kDay, "{\"age\":\"31 days\"}\n");
    const SpooledRecord young = postedAt(now - 29 * kDay, "{\"age\":\"29 days\"}\n");
    writeSpool(old.line() + young.line());
    const std::vector<std::string> records = makeRecords("this run", 1);
    const Run result = run({}, records);

    ASSERT_EQ(result.posts.size(), 2u);
    EXPECT_EQ(result.posts[0], (Logged{young.stamp, "{\"age\":\"29 days\"}\n", ""}));
    EXPECT_EQ(result.posts[1].record, records[0]);
    EXPECT_FALSE(pathExists(spool()));
}

// A spool that another account could have planted or could read: left as it was, with
// one line; its records are not posted, and the run's posts go on as usual.
TEST_F(EventSpoolSender, ASpoolThatIsNotOursIsLeftAloneAndTheRunGoesOn) {
    const std::string elsewhere = m_scratch.path + "/elsewhere";
    const SpooledRecord planted = postedAt(timestampFun(), "{\"from\":\"elsewhere\"}\n");
    struct Case {
        const char* name;
        std::function<bool()> make;  // changes a spool of the planted record
        std::string refused;
        const char* reason;
    };
    const Case cases[] = {
        {"a link in the spool's place",
         [&] { return std::remove(spool().c_str()) == 0 && symlink(elsewhere.c_str(), spool().c_str()) == 0; }, spool(),
         "a symbolic link"},
        {"a folder anyone may write", [&] { return chmod(folder().c_str(), 0777) == 0; }, folder(),
         "writable by others (mode 0777)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::removeTree(m_scratch.path + "/state");
        writeSpool(planted.line());
        ASSERT_TRUE(writeFile(elsewhere, planted.line()));
        ASSERT_TRUE(c.make());
        const std::string before = testsupport::pathState(spool());

        const std::vector<std::string> records = makeRecords("this run", 1);
        const Run result = run({}, records);
        EXPECT_EQ(result.notes,
                  (std::vector<SenderNote>{notes::spoolNotUsed(c.refused, c.reason), notes::answered("{\"code\":0}")}));
        ASSERT_EQ(result.posts.size(), 1u);
        EXPECT_EQ(result.posts[0].record, records[0]);
        EXPECT_EQ(testsupport::pathState(spool()), before);
        EXPECT_EQ(readFile(elsewhere), planted.line());
    }
}

// Fifty records and lines that are none (a torn last line, NUL bytes of appends never
// synced, a malformed line among them): the records are posted first, the rest go to
// events.bad with one line.
TEST_F(EventSpoolSender, BadLinesAreSetAsideAndTheGoodOnesPosted) {
    const int64_t now = timestampFun();
    const std::vector<std::string> oldRecords = makeRecords("spooled", 50);
    std::vector<SpooledRecord> good;
    for (int i = 0; i < 50; ++i) good.push_back(postedAt(now - kDay + i * 1000, oldRecords[i]));
    std::string first, second;
    for (int i = 0; i < 50; ++i) (i < 25 ? first : second) += good[i].line();
    const std::string torn = good[0].line().substr(0, 40);
    const std::string nuls(4096, '\0');
    struct Case {
        const char* name;
        std::string text;
        std::string setAside;
    };
    const Case cases[] = {
        {"a torn last line", first + second + torn, torn + "\n"},
        {"NUL bytes at the end", first + second + nuls, nuls + "\n"},
        {"a malformed line in the middle", first + "not a record\n" + second, "not a record\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::removeTree(m_scratch.path + "/state");
        writeSpool(c.text);
        const std::vector<std::string> records = makeRecords("this run", 1);
        // The close begins once all 51 are in: under a slow build the close's budget is no
        // bound on how long fifty posts take.
        const Run result = run({}, records, 5000, {}, 51);

        EXPECT_EQ(result.notes,
                  (std::vector<SenderNote>{notes::badLinesSetAside(spool(), 1), notes::answered("{\"code\":0}")}));
        ASSERT_EQ(result.posts.size(), 51u);
        for (size_t i = 0; i < 50; ++i) EXPECT_EQ(result.posts[i], (Logged{good[i].stamp, oldRecords[i], ""}));
        EXPECT_EQ(result.posts[50].record, records[0]);
        EXPECT_EQ(readFile(folder() + "/events.bad"), c.setAside);
        EXPECT_FALSE(pathExists(spool()));
    }
}

// Whole runs of a downloader with reports (query, transfer, verification, opener): the
// first meets a report service that refuses every post, the second one that takes them.
class EventSpoolWholeRun : public testsupport::TransferFixture {
protected:
    // One run against services (version, package and report service up); what it printed.
    std::string runAgainst(DevServices& services) {
        DownloaderSettings settings = services.pointedAt(DownloaderProbe::quietSettings());
        settings.sendReports = true;
        settings.spoolPath = m_spool;
        // Before the downloader: its sender starts at once and spawns the proxy lookup,
        // which reads the environment the stub's PATH changes.
        testsupport::StubCommand opener(config::kOpenCommand);
        makeDownloader(settings);
        const std::string out = runQuery();
        downloader().release();
        EXPECT_TRUE(outcome().quit);
        return out;
    }

    testsupport::ScratchDir m_scratch;
    std::string m_spool = m_scratch.path + "/state/pellendor-launcher/events";
};

TEST_F(EventSpoolWholeRun, TheNextRunDeliversTheMissedEventsFirstAndAllPostsShareOneConnection) {
    std::vector<Logged> missed;
    {
        DevServices services(DevServices::Ports::automatic);
        ASSERT_TRUE(services.start(DevServices::Options().all().reportMode("down:100000")));
        runAgainst(services);
        missed = logged(services.reportLog());
    }
    // The posts as they went out; records still queued at the close, after its first
    // failed post, follow them unposted.
    const std::vector<std::string> spooledLines = fileLines(m_spool);
    ASSERT_GE(missed.size(), 1u);
    ASSERT_GE(spooledLines.size(), missed.size());
    for (size_t i = 0; i < missed.size(); ++i) EXPECT_EQ(spooledLines[i], spoolLine(missed[i]));

    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().all()));
    runAgainst(services);
    const std::vector<Logged> posts = logged(services.reportLog());
    ASSERT_GT(posts.size(), spooledLines.size());
    for (size_t i = 0; i < missed.size(); ++i) EXPECT_EQ(posts[i], (Logged{missed[i].stamp, missed[i].record, ""}));
    std::vector<std::string> earlier, own;
    for (size_t i = 0; i < posts.size(); ++i) (i < spooledLines.size() ? earlier : own).push_back(posts[i].record);
    for (size_t i = 0; i < spooledLines.size(); ++i) EXPECT_EQ(spoolLine(posts[i]), spooledLines[i]);
    const testsupport::EventLog missedEvents = testsupport::EventLog::fromRecords(earlier);
    ASSERT_GE(earlier.size(), 5u);
    EXPECT_EQ(missedEvents.codes().front(), "11201");
    EXPECT_TRUE(missedEvents.has("11219"));  // the first run went to its end
    const testsupport::EventLog ownEvents = testsupport::EventLog::fromRecords(own);
    EXPECT_EQ(ownEvents.codes().front(), "11201");
    EXPECT_TRUE(ownEvents.has("11219"));
    EXPECT_FALSE(pathExists(m_spool));
    // The earlier run's records and this run's own: one TLS connection for all of them.
    EXPECT_EQ(services.connections("report"), 1u);
}

}  // namespace
