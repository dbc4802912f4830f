// The event spool on its own, in a folder of the test's: where it lives, what a line is,
// its folders and modes, the rewrite that takes delivered and old records out, the cap,
// folders and files that are not ours, bad lines set aside, and two processes changing it
// at once.
#include "report/spool.h"
#include "launcher_config.h"
#include "report/cipher.h"
#include "report/event_queue.h"
#include "support/report_records.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::fileLines;
using testsupport::NoteCollector;
using testsupport::NotRegular;
using testsupport::pathExists;
using testsupport::postedAt;
using testsupport::readFile;
using testsupport::writeFile;

const int64_t kNow = 1765857600000;  // the tests' clock
const int64_t kDay = 24LL * 60 * 60 * 1000;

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

// A folder that cannot be made (its parent a link to nowhere) costs the run's records, with
// one note for the whole run however often the spool is tried.
TEST_F(EventSpoolFile, AFolderThatCannotBeMadeIsToldOnceARun) {
    ASSERT_EQ(symlink((m_scratch.path + "/nowhere/state").c_str(), stateHome().c_str()), 0);
    NoteCollector notes;
    EventSpool spool(path(), notes.callback());
    EXPECT_TRUE(spool.load(kNow).empty());
    for (const SpooledRecord& record : recordsFrom(kNow, 3, "a")) spool.add(record.stamp, record.body);
    spool.finish(kNow);
    EXPECT_EQ(notes.notes(), std::vector<SenderNote>{
                                 testsupport::notes::spoolNotWritten(path(), folder() + ": " + std::strerror(ENOENT))});
    EXPECT_FALSE(pathExists(m_scratch.path + "/nowhere"));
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

// Something not ours at a name of the spool's: it is left as it was, with one note, and
// the run has no spool (its records are lost, as before there was one).
class EventSpoolNotOurs : public EventSpoolFile {
protected:
    struct Case {
        const char* name;
        std::function<bool()> make;  // changes the folder that holds a spool of planted records
        std::string refused;         // the path named
        const char* reason;
    };
    std::string lock() const { return folder() + "/events.lock"; }
    std::string outside() const { return m_scratch.path + "/outside"; }

    void expectLeftAlone(const std::vector<Case>& cases) {
        const std::vector<SpooledRecord> planted = recordsFrom(kNow, 2, "planted");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            testsupport::removeTree(stateHome());
            writeSpool(textOf(planted));
            ASSERT_TRUE(writeFile(outside(), textOf(planted)));
            ASSERT_TRUE(c.make());
            // The lock file is ours to make wherever the folder is: watched once it is there.
            std::vector<std::string> watched = {folder(), path(), bad(), outside()};
            if (pathExists(lock())) watched.push_back(lock());
            std::vector<std::string> before;
            for (const std::string& at : watched) before.push_back(testsupport::pathState(at));

            NoteCollector notes;
            {
                EventSpool spool(path(), notes.callback());
                EXPECT_TRUE(spool.load(kNow).empty());
                const SpooledRecord record = postedAt(kNow, "{\"this\":\"run\"}\n");
                spool.add(record.stamp, record.body);
                spool.finish(kNow);
            }
            EXPECT_EQ(notes.notes(), std::vector<SenderNote>{testsupport::notes::spoolNotUsed(c.refused, c.reason)});
            for (size_t i = 0; i < watched.size(); ++i)
                EXPECT_EQ(testsupport::pathState(watched[i]), before[i]) << watched[i];
            EXPECT_FALSE(pathExists(folder() + "/events.tmp"));
        }
    }
};

TEST_F(EventSpoolNotOurs, OpenFoldersAndWhatIsNoRegularFileAreLeftAlone) {
    const std::string fifo = m_scratch.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto notRegular = [&](NotRegular kind, const std::string& at) {
        return [&, kind, at] {
            return (!pathExists(at) || std::remove(at.c_str()) == 0) && makeNotRegular(kind, at, outside(), fifo);
        };
    };
    const auto folderMode = [&](mode_t mode) { return [&, mode] { return chmod(folder().c_str(), mode) == 0; }; };
    expectLeftAlone({
        {"folder 0777", folderMode(0777), folder(), "writable by others (mode 0777)"},
        {"folder ours but group-writable", folderMode(0770), folder(), "writable by others (mode 0770)"},
        {"folder writable by others only", folderMode(0702), folder(), "writable by others (mode 0702)"},
        {"folder a symbolic link",
         [&] {
             const std::string real = stateHome() + "/real";
             return std::rename(folder().c_str(), real.c_str()) == 0 && symlink(real.c_str(), folder().c_str()) == 0;
         },
         folder(), "a symbolic link"},
        {"spool a symbolic link to a spool", notRegular(NotRegular::symbolicLink, path()), path(), "a symbolic link"},
        {"spool a FIFO", notRegular(NotRegular::fifo, path()), path(), "not a regular file"},
        {"spool a link to a FIFO", notRegular(NotRegular::linkToFifo, path()), path(), "a symbolic link"},
        {"spool a second name of a file", notRegular(NotRegular::secondName, path()), path(), "more than one link"},
        {"spool a folder", [&] { return std::remove(path().c_str()) == 0 && mkdir(path().c_str(), 0700) == 0; }, path(),
         "not a regular file"},
        {"lock file a symbolic link", notRegular(NotRegular::symbolicLink, lock()), lock(), "a symbolic link"},
    });
}

TEST_F(EventSpoolNotOurs, AFolderOrFileOfAnotherUserIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a folder or file to another user needs root";
    const auto giveAway = [&](const std::string& at) {
        return [&, at] { return (pathExists(at) || writeFile(at, "")) && lchown(at.c_str(), 12345, -1) == 0; };
    };
    const char* const reason = "owned by another user (uid 12345)";
    expectLeftAlone({
        {"folder", giveAway(folder()), folder(), reason},
        {"spool", giveAway(path()), path(), reason},
        {"lock file", giveAway(lock()), lock(), reason},
    });
}

// Our own files of a mode wider than 0600 (another umask, a copy restored from a backup)
// are narrowed and used.
TEST_F(EventSpoolFile, OurFilesOfAWiderModeAreNarrowedAndUsed) {
    const std::vector<SpooledRecord> records = recordsFrom(kNow, 2, "a");
    const std::string lock = folder() + "/events.lock";
    struct Case {
        const char* name;
        std::string file;
        mode_t mode;
    };
    const Case cases[] = {
        {"spool 0666", path(), 0666},
        {"spool 0644", path(), 0644},
        {"spool 0604", path(), 0604},
        {"lock file 0666", lock, 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::removeTree(stateHome());
        writeSpool(textOf(records));
        ASSERT_TRUE(writeFile(lock, ""));
        ASSERT_EQ(chmod(c.file.c_str(), c.mode), 0);
        // A folder of ours readable by others is fine: nobody else can put anything there.
        ASSERT_EQ(chmod(folder().c_str(), 0755), 0);

        NoteCollector notes;
        EventSpool spool(path(), notes.callback());
        EXPECT_EQ(linesOf(spool.load(kNow)), linesOf(records));
        EXPECT_EQ(modeOf(c.file), 0600);
        const SpooledRecord added = postedAt(kNow + 1000, "{\"this\":\"run\"}\n");
        spool.add(added.stamp, added.body);
        spool.finish(kNow);
        EXPECT_EQ(readFile(path()), textOf(records) + added.line());
        EXPECT_EQ(modeOf(path()), 0600);
        EXPECT_TRUE(notes.notes().empty());
    }
}

// Lines that are no record (a crash's torn last line, the NUL bytes of appends never
// synced, a line spoiled otherwise) go to events.bad; the records around them are kept.
TEST_F(EventSpoolFile, BadLinesAreSetAsideAndTheGoodOnesKept) {
    const std::vector<SpooledRecord> good = recordsFrom(kNow - kDay, 50, "good");
    const std::string first = textOf(std::vector<SpooledRecord>(good.begin(), good.begin() + 25));
    const std::string second = textOf(std::vector<SpooledRecord>(good.begin() + 25, good.end()));
    const std::string torn = good[0].line().substr(0, 30);
    const std::string nuls(4096, '\0');
    struct Case {
        const char* name;
        std::string text;
        std::string setAside;  // what events.bad holds afterwards
        size_t count;
    };
    const Case cases[] = {
        {"a torn last line", first + second + torn, torn + "\n", 1},
        {"NUL bytes at the end", first + second + nuls, nuls + "\n", 1},
        {"NUL bytes in place of lines", first + nuls + "\n" + second, nuls + "\n", 1},
        {"a malformed line in the middle", first + "not a record\n" + second, "not a record\n", 1},
        {"all three", first + "not a record\n" + nuls + "\n" + second + torn,
         "not a record\n" + nuls + "\n" + torn + "\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::removeTree(stateHome());
        writeSpool(c.text);
        {
            NoteCollector notes;
            EventSpool spool(path(), notes.callback());
            EXPECT_EQ(linesOf(spool.load(kNow)), linesOf(good));
            EXPECT_EQ(notes.notes(), std::vector<SenderNote>{testsupport::notes::badLinesSetAside(path(), c.count)});
        }
        EXPECT_EQ(readFile(bad()), c.setAside);
        EXPECT_EQ(modeOf(bad()), 0600);
        EXPECT_EQ(readFile(path()), textOf(good));
        // Set aside once: the next run finds only the records.
        NoteCollector notes;
        EventSpool spool(path(), notes.callback());
        EXPECT_EQ(linesOf(spool.load(kNow)), linesOf(good));
        EXPECT_TRUE(notes.notes().empty());
        EXPECT_EQ(readFile(bad()), c.setAside);
    }
}

// A copy that appends after a crash cut the last line short (before any load set it
// aside) puts its record on a line of its own: only the torn line is lost.
TEST_F(EventSpoolFile, ARecordAppendedAfterATornLineStaysWhole) {
    const std::vector<SpooledRecord> good = recordsFrom(kNow - kDay, 3, "good");
    const std::string torn = good[0].line().substr(0, 30);
    writeSpool(textOf(good) + torn);
    const SpooledRecord added = postedAt(kNow, "{\"this\":\"run\"}\n");
    EventSpool(path()).add(added.stamp, added.body);

    std::vector<SpooledRecord> expected = good;
    expected.push_back(added);
    NoteCollector notes;
    EventSpool spool(path(), notes.callback());
    EXPECT_EQ(linesOf(spool.load(kNow)), linesOf(expected));
    EXPECT_EQ(readFile(bad()), torn + "\n");
    EXPECT_EQ(notes.notes(), std::vector<SenderNote>{testsupport::notes::badLinesSetAside(path(), 1)});
}

// events.bad keeps its newest 64 KiB; one that is not ours is left alone and the spool's
// records are still loaded.
TEST_F(EventSpoolFile, EventsBadKeepsItsNewestLinesAndFollowsTheSameRules) {
    const std::vector<SpooledRecord> good = recordsFrom(kNow, 2, "good");
    std::string older;
    for (int i = 0; older.size() < kSpoolBadCapBytes - 100; ++i) older += "older line " + std::to_string(i) + "\n";
    const std::string newBad = std::string(1000, 'x') + "\n";
    writeSpool(textOf(good) + newBad);
    ASSERT_TRUE(writeFile(bad(), older));
    {
        NoteCollector notes;
        EventSpool spool(path(), notes.callback());
        EXPECT_EQ(linesOf(spool.load(kNow)), linesOf(good));
        EXPECT_EQ(notes.notes(), std::vector<SenderNote>{testsupport::notes::badLinesSetAside(path(), 1)});
    }
    const std::string kept = readFile(bad());
    EXPECT_LE(kept.size(), kSpoolBadCapBytes);
    ASSERT_GT(kept.size(), newBad.size());
    EXPECT_EQ(kept.substr(kept.size() - newBad.size()), newBad);
    // The oldest went, whole lines, no more than needed.
    const std::string olderKept = kept.substr(0, kept.size() - newBad.size());
    EXPECT_EQ(older.substr(older.size() - olderKept.size()), olderKept);
    EXPECT_EQ(olderKept.compare(0, 11, "older line "), 0);
    const std::string olderGone = older.substr(0, older.size() - olderKept.size());
    ASSERT_FALSE(olderGone.empty());
    const size_t lastGone = olderGone.size() - (olderGone.rfind('\n', olderGone.size() - 2) + 1);
    EXPECT_GT(kept.size() + lastGone, kSpoolBadCapBytes);

    // events.bad a link: not followed, not replaced; the good records are loaded all the same.
    const std::string outside = m_scratch.path + "/outside";
    ASSERT_TRUE(writeFile(outside, "theirs\n"));
    ASSERT_EQ(std::remove(bad().c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), bad().c_str()), 0);
    writeSpool(textOf(good) + newBad);
    NoteCollector notes;
    EventSpool spool(path(), notes.callback());
    EXPECT_EQ(linesOf(spool.load(kNow)), linesOf(good));
    EXPECT_EQ(notes.notes(),
              std::vector<SenderNote>{testsupport::notes::badFileNotUsed(bad(), "a symbolic link", 1, path())});
    EXPECT_EQ(readFile(outside), "theirs\n");
    EXPECT_EQ(readFile(path()), textOf(good));
}

// A spool past the cap (no copy of this program writes one) loses its oldest lines.
TEST_F(EventSpoolFile, ASpoolPastTheCapLosesItsOldestLines) {
    std::vector<SpooledRecord> records;
    size_t size = 0;
    for (int i = 0; size <= kSpoolCapBytes + 1000; ++i) {
        records.push_back(postedAt(kNow - kDay + i * 1000, "{\"n\":\"" + std::to_string(100000 + i) + "\"}\n"));
        size += records.back().line().size();
    }
    writeSpool(textOf(records));
    NoteCollector notes;
    EventSpool spool(path(), notes.callback());
    const std::vector<std::string> loaded = linesOf(spool.load(kNow));
    const std::vector<std::string> all = linesOf(records);
    ASSERT_FALSE(loaded.empty());
    EXPECT_LT(loaded.size(), all.size());
    EXPECT_EQ(loaded, std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(loaded.size()), all.end()));
    EXPECT_LE(readFile(path()).size(), kSpoolCapBytes);
    EXPECT_TRUE(notes.notes().empty());
    EXPECT_FALSE(pathExists(bad()));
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
