// The event spool on its own, in a folder of the test's: where it lives, what a line is,
// its folders and modes, the rewrite that takes delivered and old records out, the cap,
// spools that are set aside, and two processes changing it at once.
#include "report/spool.h"
#include "launcher_config.h"
#include "report/cipher.h"
#include "report/event_queue.h"
#include "support/captured_stdout.h"
#include "support/report_records.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::fileLines;
using testsupport::NotRegular;
using testsupport::pathExists;
using testsupport::readFile;
using testsupport::writeFile;

const int64_t kNow = 1765857600000;  // the tests' clock
const int64_t kDay = 24LL * 60 * 60 * 1000;

// A record as the sender would have posted it at timeMs: its stamp and its enciphered body.
SpooledRecord postedAt(int64_t timeMs, const std::string& plain) {
    SpooledRecord record;
    record.stamp = reportStamp(timeMs, config::kReportStampPrefix, config::kReportStampWord);
    record.body = AESHelper::aes_encrypt(plain, record.stamp.substr(3, 16));
    record.timeMs = timeMs;
    return record;
}

// count records, one second apart from firstMs; each names its tag and number.
std::vector<SpooledRecord> recordsFrom(int64_t firstMs, int count, const std::string& tag) {
    std::vector<SpooledRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back(
            postedAt(firstMs + i * 1000, "{\"code\":\"11201\",\"n\":\"" + tag + std::to_string(i) + "\"}\n"));
    return records;
}

std::string textOf(const std::vector<SpooledRecord>& records) {
    std::string text;
    for (const SpooledRecord& record : records) text += record.line();
    return text;
}

std::vector<std::string> linesOf(const std::vector<SpooledRecord>& records) {
    std::vector<std::string> lines;
    for (const SpooledRecord& record : records) lines.push_back(record.line());
    return lines;
}

int modeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST(EventSpoolPath, FromXdgStateHomeOrTheHomeFolder) {
    const std::string tail = "/pellendor-launcher/events";
    struct Case {
        const char* name;
        const char* stateHome;
        const char* home;
        std::string accountHome;
        std::string path;
    };
    const Case cases[] = {
        {"XDG_STATE_HOME absolute", "/var/state", "/home/u", "/home/acct", "/var/state" + tail},
        {"XDG_STATE_HOME wins over no home", "/var/state", nullptr, "", "/var/state" + tail},
        {"XDG_STATE_HOME relative: ignored", "state", "/home/u", "/home/acct", "/home/u/.local/state" + tail},
        {"XDG_STATE_HOME empty: ignored", "", "/home/u", "", "/home/u/.local/state" + tail},
        {"XDG_STATE_HOME unset", nullptr, "/home/u", "", "/home/u/.local/state" + tail},
        {"HOME unset: the account's home", nullptr, nullptr, "/home/acct", "/home/acct/.local/state" + tail},
        {"HOME empty: the account's home", nullptr, "", "/home/acct", "/home/acct/.local/state" + tail},
        {"HOME not UTF-8: the account's home", nullptr, "/home/\xff", "/home/acct", "/home/acct/.local/state" + tail},
        {"no home at all: no spool", nullptr, nullptr, "", ""},
        {"account's home not UTF-8: no spool", "rel", "", "/home/\xff", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eventSpoolPath(c.stateHome, c.home, c.accountHome), c.path);
    }
}

TEST(EventSpoolLines, OnlyStampSpaceBase64LinesParse) {
    const SpooledRecord good = postedAt(kNow, "{\"code\":\"11201\"}\n");
    const std::string stamp = good.stamp;
    struct Case {
        const char* name;
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"one record", good.line(), true},
        {"two records", good.line() + good.line(), true},
        {"no line end at the end", stamp + " " + good.body, false},
        {"no space", stamp + good.body + "\n", false},
        {"two spaces", stamp + "  " + good.body + "\n", false},
        {"empty body", stamp + " \n", false},
        {"body not base64", stamp + " abc!\n", false},
        {"body of a length that base64 never has", stamp + " abcde\n", false},
        {"stamp without digits", "kabcdefghijklmnopqrs " + good.body + "\n", false},
        {"stamp without its word", "k1765857600000 " + good.body + "\n", false},
        {"stamp of 19 digits", "k1765857600000123456qorvelan " + good.body + "\n", false},
        {"stamp too short for a key", "k1765q " + good.body + "\n", false},
        {"an empty line", good.line() + "\n", false},
        {"carriage return", stamp + " " + good.body + "\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SpooledRecord> records;
        EXPECT_EQ(parseSpool(c.text, records), c.parses);
    }
    std::vector<SpooledRecord> records;
    ASSERT_TRUE(parseSpool(good.line(), records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].stamp, good.stamp);
    EXPECT_EQ(records[0].body, good.body);
    EXPECT_EQ(records[0].timeMs, kNow);
}

class EventSpoolFile : public testing::Test {
protected:
    // The spool lies two folders below the scratch folder, as under XDG_STATE_HOME.
    std::string stateHome() const { return m_scratch.path + "/state"; }
    std::string folder() const { return stateHome() + "/pellendor-launcher"; }
    std::string path() const { return folder() + "/events"; }
    std::string bad() const { return folder() + "/events.bad"; }

    void makeFolder() const {
        ASSERT_EQ(mkdir(stateHome().c_str(), 0700) == 0 && mkdir(folder().c_str(), 0700) == 0, true);
    }
    void writeSpool(const std::string& text) const {
        struct stat info;
        if (stat(folder().c_str(), &info) != 0) makeFolder();
        ASSERT_TRUE(writeFile(path(), text));
    }

    testsupport::ScratchDir m_scratch;
};

TEST_F(EventSpoolFile, FoldersAndFileAreMadeOnlyWhenARecordIsSpooled) {
    EventSpool spool(path());
    EXPECT_TRUE(spool.load(kNow).empty());
    spool.finish(kNow);
    EXPECT_FALSE(pathExists(stateHome()));

    const std::vector<SpooledRecord> records = recordsFrom(kNow, 2, "a");
    for (const SpooledRecord& record : records) spool.add(record.stamp, record.body);
    EXPECT_EQ(modeOf(stateHome()), 0700);
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(path()), 0600);
    EXPECT_EQ(modeOf(folder() + "/events.lock"), 0600);
    // Appended as they come, before the end of the run.
    EXPECT_EQ(readFile(path()), textOf(records));
    spool.finish(kNow);
    EXPECT_EQ(readFile(path()), textOf(records));
}

TEST_F(EventSpoolFile, WithoutAPathNothingHappens) {
    EventSpool spool;
    const SpooledRecord record = postedAt(kNow, "{}\n");
    spool.add(record.stamp, record.body);
    spool.finish(kNow);
    EXPECT_TRUE(spool.load(kNow).empty());
    EXPECT_FALSE(pathExists(stateHome()));
}

TEST_F(EventSpoolFile, DeliveredRecordsGoAtTheRewriteAndAnEmptySpoolIsRemoved) {
    const std::vector<SpooledRecord> records = recordsFrom(kNow - kDay, 3, "a");
    writeSpool(textOf(records));
    {
        EventSpool spool(path());
        const std::vector<SpooledRecord> loaded = spool.load(kNow);
        ASSERT_EQ(linesOf(loaded), linesOf(records));
        spool.delivered(loaded[0]);
        spool.delivered(loaded[1]);
        // Nothing changes before the end of the run.
        EXPECT_EQ(readFile(path()), textOf(records));
        spool.finish(kNow);
        EXPECT_EQ(readFile(path()), records[2].line());
        EXPECT_EQ(modeOf(path()), 0600);
    }
    {
        EventSpool spool(path());
        const std::vector<SpooledRecord> loaded = spool.load(kNow);
        ASSERT_EQ(loaded.size(), 1u);
        spool.delivered(loaded[0]);
        spool.finish(kNow);
        EXPECT_FALSE(pathExists(path()));
        EXPECT_FALSE(pathExists(folder() + "/events.tmp"));
        EXPECT_TRUE(pathExists(folder() + "/events.lock"));  // a lock file is never removed
    }
}

TEST_F(EventSpoolFile, AnEmptySpoolFileIsRemoved) {
    writeSpool("");
    EventSpool spool(path());
    EXPECT_TRUE(spool.load(kNow).empty());
    spool.finish(kNow);
    EXPECT_FALSE(pathExists(path()));
    EXPECT_FALSE(pathExists(bad()));
}

// The same record spooled twice (one second, same text) is taken out once per delivery.
TEST_F(EventSpoolFile, TwinRecordsAreTakenOutOnePerDelivery) {
    const SpooledRecord twin = postedAt(kNow, "{}\n");
    writeSpool(twin.line() + twin.line());
    EventSpool spool(path());
    ASSERT_EQ(spool.load(kNow).size(), 2u);
    spool.delivered(twin);
    spool.finish(kNow);
    EXPECT_EQ(readFile(path()), twin.line());
}

// A copy that still drains appends while the new copy's run goes on: its rewrite reads the
// file again and keeps those lines.
TEST_F(EventSpoolFile, TheRewriteKeepsWhatAnotherCopyAppendedMeanwhile) {
    const std::vector<SpooledRecord> earlier = recordsFrom(kNow - kDay, 2, "a");
    const std::vector<SpooledRecord> other = recordsFrom(kNow, 2, "b");
    writeSpool(textOf(earlier));
    EventSpool spool(path());
    const std::vector<SpooledRecord> loaded = spool.load(kNow);
    ASSERT_EQ(loaded.size(), 2u);
    EventSpool closingCopy(path());
    for (const SpooledRecord& record : other) closingCopy.add(record.stamp, record.body);
    for (const SpooledRecord& record : loaded) spool.delivered(record);
    spool.finish(kNow);
    EXPECT_EQ(readFile(path()), textOf(other));
}

TEST_F(EventSpoolFile, RecordsOfThirtyDaysAndOlderAreLeftOutAndDropped) {
    struct Case {
        const char* name;
        int64_t ageMs;
        bool kept;
    };
    const Case cases[] = {
        {"31 days", 31 * kDay, false},
        {"exactly 30 days", 30 * kDay, false},
        {"a second less than 30 days", 30 * kDay - 1000, true},
        {"29 days", 29 * kDay, true},
        {"from the future", -kDay, true},
    };
    std::vector<SpooledRecord> all;
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        all.push_back(postedAt(kNow - c.ageMs, std::string("{\"case\":\"") + c.name + "\"}\n"));
        if (c.kept) kept.push_back(all.back().line());
    }
    writeSpool(textOf(all));
    EventSpool spool(path());
    EXPECT_EQ(linesOf(spool.load(kNow)), kept);
    // Nothing delivered (the service was down): the old records still go.
    spool.finish(kNow);
    EXPECT_EQ(fileLines(path()), kept);
}

TEST_F(EventSpoolFile, AtTheCapTheOldestRecordsGo) {
    // Records of equal length fill the spool to within one line of the cap.
    std::vector<SpooledRecord> full;
    size_t size = 0;
    for (int i = 0;; ++i) {
        const SpooledRecord record =
            postedAt(kNow - kDay + i * 1000, "{\"code\":\"11201\",\"n\":\"" + std::to_string(100000 + i) + "\"}\n");
        if (size + record.line().size() > kSpoolCapBytes) break;
        size += record.line().size();
        full.push_back(record);
    }
    const size_t lineSize = full[0].line().size();
    ASSERT_LT(kSpoolCapBytes - size, lineSize);
    writeSpool(textOf(full));

    EventSpool spool(path());
    ASSERT_EQ(spool.load(kNow).size(), full.size());
    const std::vector<SpooledRecord> fresh = recordsFrom(kNow, 3, "new");
    for (const SpooledRecord& record : fresh) spool.add(record.stamp, record.body);
    EXPECT_EQ(readFile(path()), textOf(full));  // never past the cap: the new lines wait for the rewrite
    spool.finish(kNow);

    const std::vector<std::string> lines = fileLines(path());
    size_t total = 0;
    for (const std::string& line : lines) total += line.size();
    EXPECT_LE(total, kSpoolCapBytes);
    ASSERT_GE(lines.size(), 3u);
    // The new records last, in order; the oldest went, no more of them than needed.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), linesOf(fresh));
    const size_t dropped = full.size() + 3 - lines.size();
    EXPECT_GE(dropped, 1u);
    EXPECT_EQ(lines.front(), full[dropped].line());
    EXPECT_GT(total + full[dropped - 1].line().size(), kSpoolCapBytes);
}

TEST_F(EventSpoolFile, ABadSpoolIsSetAsideOnceAndNeverFollowed) {
    const std::string outside = m_scratch.path + "/outside";
    const std::string fifo = m_scratch.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = textOf(recordsFrom(kNow, 2, "a"));
    const SpooledRecord valid = postedAt(kNow, "{}\n");

    struct Case {
        const char* name;
        std::function<bool()> make;  // puts it at the spool's path
        const char* reason;
        mode_t type;           // what events.bad is afterwards
        bool previous = true;  // an earlier events.bad (a file) is there, to be replaced
    };
    const auto notRegular = [&](NotRegular kind) {
        return [&, kind] { return testsupport::makeNotRegular(kind, path(), outside, fifo); };
    };
    const auto withText = [&](const std::string& text) { return [&, text] { return writeFile(path(), text); }; };
    const Case cases[] = {
        {"symbolic link to a spool", notRegular(NotRegular::symbolicLink), "a symbolic link", S_IFLNK},
        {"FIFO", notRegular(NotRegular::fifo), "not a regular file", S_IFIFO},
        {"symbolic link to a FIFO", notRegular(NotRegular::linkToFifo), "a symbolic link", S_IFLNK},
        {"second name of a file", notRegular(NotRegular::secondName), "more than one link", S_IFREG},
        // rename puts a folder only in place of an empty folder or nothing.
        {"folder", [&] { return mkdir(path().c_str(), 0700) == 0; }, "not a regular file", S_IFDIR, false},
        {"longer than the cap", withText(std::string(kSpoolCapBytes + 1, 'x')), "longer than 262144 bytes", S_IFREG},
        {"malformed", withText(valid.line() + "not a record\n"), "malformed", S_IFREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::removeTree(stateHome());
        makeFolder();
        ASSERT_TRUE(writeFile(outside, good));
        if (c.previous) {
            ASSERT_TRUE(writeFile(bad(), "the previous one\n"));
        }
        ASSERT_TRUE(c.make());

        testsupport::CapturedStderr err;
        EventSpool spool(path());
        EXPECT_TRUE(spool.load(kNow).empty());
        const std::string text = err.take();
        EXPECT_EQ(text, "event spool " + path() + " set aside as " + bad() + ": " + c.reason + "\n");

        struct stat info;
        ASSERT_EQ(lstat(bad().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.type);
        EXPECT_FALSE(pathExists(path()));
        // What a link pointed to is left as it was.
        EXPECT_EQ(readFile(outside), good);

        // The run goes on with a new spool.
        spool.add(valid.stamp, valid.body);
        spool.finish(kNow);
        EXPECT_EQ(readFile(path()), valid.line());
        EXPECT_EQ(modeOf(path()), 0600);
    }
}

// A spool that cannot even be set aside leaves the run without one, after one line.
TEST_F(EventSpoolFile, ASpoolThatCannotBeSetAsideSwitchesTheSpoolOffForTheRun) {
    makeFolder();
    ASSERT_EQ(mkdir(path().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(bad().c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(bad() + "/keep", "x"));  // a folder that is not empty cannot be replaced
    testsupport::CapturedStderr err;
    EventSpool spool(path());
    EXPECT_TRUE(spool.load(kNow).empty());
    const SpooledRecord record = postedAt(kNow, "{}\n");
    spool.add(record.stamp, record.body);
    spool.finish(kNow);
    const std::string text = err.take();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("cannot be set aside"), std::string::npos) << text;
    EXPECT_EQ(readFile(bad() + "/keep"), "x");
}

// Two processes change the spool at once: each appends, or one appends while the other
// rewrites it again and again (taking one record out each time). No line is lost or torn.
TEST_F(EventSpoolFile, TwoCopiesWritingAtOnceLoseNothing) {
    const int kAppends = 300;
    const std::vector<SpooledRecord> first = recordsFrom(kNow, kAppends, "first");
    const std::vector<SpooledRecord> second = recordsFrom(kNow, kAppends, "second");
    const std::vector<SpooledRecord> earlier = recordsFrom(kNow - kDay, 150, "earlier");

    // Child bodies: plain code only, their verdict in the exit status.
    const auto appendAll = [this](const std::vector<SpooledRecord>& records) {
        EventSpool spool(path());
        for (const SpooledRecord& record : records) spool.add(record.stamp, record.body);
        spool.finish(kNow);
        return 0;
    };
    const auto deliverOneByOne = [this, &earlier] {
        // One copy per run, each taking one earlier record out with its rewrite.
        for (const SpooledRecord& target : earlier) {
            EventSpool spool(path());
            bool found = false;
            for (const SpooledRecord& record : spool.load(kNow)) found = found || record.line() == target.line();
            if (!found) return 1;
            spool.delivered(target);
            spool.finish(kNow);
        }
        return 0;
    };

    struct Case {
        const char* name;
        std::string before;
        std::function<int()> one, other;
        std::vector<const std::vector<SpooledRecord>*> appended;  // what the spool holds afterwards
    };
    const Case cases[] = {
        {"two appending", "", [&] { return appendAll(first); }, [&] { return appendAll(second); }, {&first, &second}},
        {"one appending, one rewriting", textOf(earlier), [&] { return appendAll(first); }, deliverOneByOne, {&first}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::removeTree(stateHome());
        if (!c.before.empty()) writeSpool(c.before);

        int go[2];
        ASSERT_EQ(pipe(go), 0);
        std::vector<pid_t> children;
        for (const std::function<int()>* body : {&c.one, &c.other}) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                char byte;
                // Both start when the parent closes the pipe.
                _exit(read(go[0], &byte, 1) == 0 ? (*body)() : 2);
            }
            ASSERT_GT(pid, 0);
            children.push_back(pid);
        }
        close(go[0]);
        close(go[1]);
        for (pid_t pid : children) {
            int status = -1;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }

        const std::vector<std::string> lines = fileLines(path());
        std::vector<SpooledRecord> parsed;
        EXPECT_TRUE(parseSpool(readFile(path()), parsed));
        // Every appended line, each copy's in its own order, and nothing else.
        std::vector<std::string> expected;
        for (const std::vector<SpooledRecord>* own : c.appended) {
            const std::vector<std::string> ownLines = linesOf(*own);
            std::vector<std::string> found;
            std::copy_if(lines.begin(), lines.end(), std::back_inserter(found), [&](const std::string& line) {
                return std::find(ownLines.begin(), ownLines.end(), line) != ownLines.end();
            });
            EXPECT_EQ(found, ownLines);
            expected.insert(expected.end(), ownLines.begin(), ownLines.end());
        }
        EXPECT_EQ(lines.size(), expected.size());
    }
}

}  // namespace
