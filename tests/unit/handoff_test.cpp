// The channel hand-off file and the download location.
#include "downloader/downloader_object.h"
#include "support/captured_stdout.h"
#include "support/downloader_probe.h"
#include "support/scoped_env.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

// Begins with a slash so that it can be appended directly to a home directory.
const char kHandoffName[] = "/.zorva_ipc_file.txt";

// Gives each test its own temporary home and downloader. The members are built in the order
// declared, so the downloader exists before SetUp redirects HOME, and the references to it and its
// identity are bound after it. The tree is removed in TearDown, while HOME still names it.
class Handoff : public testing::Test {
protected:
    void SetUp() override { m_homeEnv.emplace("HOME", m_home); }
    void TearDown() override { testsupport::removeTree(m_home); }
    std::string m_home = testsupport::makeTempDir();
    DownloaderProbe m_downloader{DownloaderProbe::quietSettings()};
    DownloaderProbe& m_probe{m_downloader};
    EventIdentity& m_identity = m_probe.identity();
    std::optional<testsupport::ScopedEnv> m_homeEnv;  // HOME is m_home from SetUp on
};

// What stands at the hand-off path before the call. With fullDisk nothing stands there, but the
// process's file size limit is lowered during the call.
enum class Before { none, content, directory, fullDisk };

// While it lives, no file of this process may grow past `bytes`: writes beyond fail
// with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Ignored before the limit is lowered, since the signal's default action would end the
        // process.
        m_savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit changes. The hard limit keeps its saved value, because an
        // unprivileged process could not raise it again afterwards.
        const rlimit limit{bytes, m_saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // Undone in reverse: the limit goes back up before the signal regains its old handling.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_savedSignal)(int) = SIG_DFL;
};

TEST_F(Handoff, RewritesTheFileAndKeepsTheOldChannel) {
    // The last three fields are expectations. The error message must be the prefix followed
    // directly by the path, and oldChannel is the value afterwards, except in the row without a
    // file, where the check below expects "prior".
    struct Case {
        const char* name;
        Before before;
        std::string content;
        bool written;
        std::string oldChannel;
        std::string errmsgPrefix;
    };
    // The NUL row passes its length of 5, as otherwise the string would end at "ab" and the file
    // would hold no NUL. The two long rows lie on either side of the read limit: 4096 bytes are
    // read back whole, while 5120 leave the old channel at "prior", yet both files are replaced.
    const Case cases[] = {
        {"no file yet", Before::none, "", true, "", ""},
        {"old channel with its line end", Before::content, "abc\n", true, "abc\n", ""},
        {"cut at an embedded NUL", Before::content, std::string("ab\0cd", 5), true, "ab", ""},
        {"same channel", Before::content, "velunari", true, "velunari", ""},
        {"previous content of the read limit", Before::content, std::string(4096, 'z'), true, std::string(4096, 'z'),
         ""},
        // Longer than 4 KiB: unreadable, but still replaced.
        {"previous content over the read limit", Before::content, std::string(5 * 1024, 'z'), true, "prior", ""},
        // Running as root, only a directory in its place makes the file unwritable.
        {"directory in the way", Before::directory, "", false, "prior", "open Failed:"},
        {"write refused at close", Before::fullDisk, "", false, "prior", "write Failed:"},
    };
    const std::string path = m_home + kHandoffName;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left, be it a file or a directory.
        testsupport::removeTree(path);
        if (c.before == Before::content) {
            ASSERT_TRUE(testsupport::writeFile(path, c.content));
        } else if (c.before == Before::directory) {
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        }
        // A known value, so that a channel left untouched can be told from one that was read.
        m_identity.m_oldChannel = "prior";

        std::string errmsg;
        testsupport::CapturedStdout out;
        testsupport::CapturedStderr err;
        bool written = false;
        if (c.before == Before::fullDisk) {
            // No file may grow past one byte: the write fails when the stream is flushed.
            FileSizeLimit limit(1);
            written = m_probe.modifyChannel(errmsg);
        } else {
            written = m_probe.modifyChannel(errmsg);
        }
        EXPECT_EQ(err.take(), "");
        EXPECT_EQ(out.take(), "");

        EXPECT_EQ(written, c.written);
        if (c.written) {
            EXPECT_EQ(errmsg, "");
            // The whole file is compared, so nothing of a longer previous content may remain, and
            // no line end is added.
            EXPECT_EQ(testsupport::readFile(path), "velunari");
            // A missing file leaves the old channel as it was.
            EXPECT_EQ(m_identity.m_oldChannel, c.before == Before::none ? "prior" : c.oldChannel);
        } else {
            EXPECT_EQ(errmsg, c.errmsgPrefix + path);
            EXPECT_EQ(m_identity.m_oldChannel, c.oldChannel);
        }
    }
}

// Something else in the hand-off file's place: nothing blocks, nothing is read or
// written through it, and it counts as not writable.
TEST_F(Handoff, OnlyARegularFileOfOneLinkIsReadOrWritten) {
    using Kind = testsupport::NotRegular;
    struct Case {
        const char* name;
        Kind kind;
    };
    const Case cases[] = {
        {"FIFO", Kind::fifo},
        {"symbolic link to another file", Kind::symbolicLink},
        {"second name of another file", Kind::secondName},
        {"symbolic link to a FIFO", Kind::linkToFifo},
    };
    const std::string path = m_home + kHandoffName;
    const std::string other = m_home + "/other";
    const std::string fifo = m_home + "/fifo";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row may have left any of the three names behind, and mkfifo below fails on
        // a name that exists.
        for (const std::string& name : {path, other, fifo}) testsupport::removeTree(name);
        ASSERT_TRUE(testsupport::writeFile(other, "other channel"));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        ASSERT_TRUE(testsupport::makeNotRegular(c.kind, path, other, fifo));
        // lstat describes the entry itself and does not follow a link, so the comparison after the
        // call concerns the link and not its target.
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        m_identity.m_oldChannel = "prior";

        std::string errmsg;
        testsupport::CapturedStdout out;
        testsupport::CapturedStderr err;
        // If the call blocks, SIGALRM ends the whole test process, as nothing here handles it;
        // alarm(0) cancels it once the call returns.
        alarm(30);  // liveness: an open that waits on a FIFO ends the test here
        const bool written = m_probe.modifyChannel(errmsg);
        alarm(0);
        EXPECT_EQ(err.take(), "");
        EXPECT_EQ(out.take(), "");

        EXPECT_FALSE(written);
        EXPECT_EQ(errmsg, "open Failed:" + path);
        EXPECT_EQ(m_identity.m_oldChannel, "prior");
        // Shows that nothing was written through the link or the second name.
        EXPECT_EQ(testsupport::readFile(other), "other channel");
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // The same mode and inode mean the entry was left in place, not removed and replaced by a
        // new file.
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

TEST_F(Handoff, WithoutHomeNothingIsTouched) {
    // Overrides the fixture's HOME until the test body ends, after which the fixture's value is
    // back.
    const testsupport::ScopedEnv noHome("HOME", std::nullopt);
    m_identity.m_oldChannel = "prior";
    // Starts with text so that the check shows the message replaces it and is not appended to it.
    std::string errmsg = "caller's text";
    EXPECT_FALSE(m_probe.modifyChannel(errmsg));
    EXPECT_EQ(errmsg, "getenv HOME failed");
    EXPECT_EQ(m_identity.m_oldChannel, "prior");
    // The fixture's directory still exists although HOME is unset, so a file appearing there would
    // show up.
    EXPECT_NE(access((m_home + kHandoffName).c_str(), F_OK), 0);
}

TEST_F(Handoff, HomeEndingInSlashStillWorks) {
    // The path then holds two slashes in a row, which the system treats as one, so the checks
    // below can use the plain path.
    const testsupport::ScopedEnv slashHome("HOME", m_home + "/");
    ASSERT_TRUE(testsupport::writeFile(m_home + kHandoffName, "old"));
    std::string errmsg;
    EXPECT_TRUE(m_probe.modifyChannel(errmsg));
    EXPECT_EQ(m_identity.m_oldChannel, "old");
    EXPECT_EQ(testsupport::readFile(m_home + kHandoffName), "velunari");
}

TEST_F(Handoff, DownloadLocationIsHome) {
    // The escapes are UTF-8 for two characters of three bytes each, which tests the conversion to
    // wide characters.
    const std::string home = m_home + "/\xE7\x94\xA8\xE6\x88\xB7 dir";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    const testsupport::ScopedEnv homeEnv("HOME", home);
    testsupport::CapturedStdout out;
    testsupport::CapturedStderr err;
    m_probe.initFilePath();
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(out.take(), "m_filePath" + home);
    EXPECT_EQ(m_identity.m_filePath, downloaderObject::string_to_wstring(home));
    // The last 6 wide characters are the two non-ASCII ones and the 4 of " dir". Had the bytes
    // been widened one by one, the two would take up six.
    EXPECT_EQ(m_identity.m_filePath.substr(m_identity.m_filePath.size() - 6), L"\x7528\x6237 dir");
    EXPECT_EQ(m_identity.m_fileNameNew, L"velunari.dmg");
}

TEST_F(Handoff, WithoutHomeTheAccountsHomeIsUsed) {
    const testsupport::ScopedEnv noHome("HOME", std::nullopt);
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    // Copied at once, because getpwuid returns storage that a later lookup may overwrite.
    const std::string accountHome = account->pw_dir;
    testsupport::CapturedStdout out;
    testsupport::CapturedStderr err;
    m_probe.initFilePath();
    // The warning goes to stderr, yet the location is still found and reported on stdout.
    EXPECT_EQ(err.take(), "无法获取用户主目录。\n");
    EXPECT_EQ(out.take(), "m_filePath" + accountHome);
    EXPECT_EQ(downloaderObject::wstring_to_string(m_identity.m_filePath), accountHome);
    EXPECT_EQ(m_identity.m_fileNameNew, L"velunari.dmg");
}

// While it lives, the process's real user is one the user database does not know, so
// the account has no home directory. Root only: the effective user stays root.
class UnknownAccount {
public:
    UnknownAccount() {
        // Counts upwards until an id has no entry in the user database, so the start value need
        // not be free itself.
        uid_t uid = 54321;
        while (getpwuid(uid) != nullptr) ++uid;
        // An id of -1 leaves that one as it is. Only the real user changes, and the effective
        // user, still root, can later set it back.
        m_changed = setresuid(uid, static_cast<uid_t>(-1), static_cast<uid_t>(-1)) == 0;
    }
    ~UnknownAccount() {
        if (m_changed) setresuid(m_saved, static_cast<uid_t>(-1), static_cast<uid_t>(-1));
    }
    UnknownAccount(const UnknownAccount&) = delete;
    UnknownAccount& operator=(const UnknownAccount&) = delete;
    bool changed() const { return m_changed; }

private:
    // This initialiser runs before the constructor's body, so it holds the real user from before
    // the change.
    uid_t m_saved = getuid();
    bool m_changed = false;
};

// A HOME that is empty or not UTF-8 counts as unset: the hand-off fails, and the
// download folder is the account's home, when the account has one.
TEST_F(Handoff, UnusableHomeCountsAsUnset) {
    // Only a privileged process may take an arbitrary real user id, which UnknownAccount needs.
    if (geteuid() != 0) GTEST_SKIP() << "an account without a home needs root here";
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    const std::string accountHome = account->pw_dir;
    // Exists and is writable: only its name is wrong.
    const std::string notUtf8 = m_home + "/\xff\xfe home";
    ASSERT_EQ(mkdir(notUtf8.c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string home;
        bool accountKnown;
        std::string folder;  // the download folder, "" for none
    };
    const Case cases[] = {
        {"HOME empty", "", true, accountHome},
        {"HOME not UTF-8", notUtf8, true, accountHome},
        {"neither HOME nor the account's home", "", false, ""},
        {"HOME not UTF-8 and no account's home", notUtf8, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedEnv home("HOME", c.home);
        // A new downloader for each row, so that a folder found by an earlier row cannot pass for
        // this one's result.
        DownloaderProbe downloader(DownloaderProbe::quietSettings());
        DownloaderProbe& probe = downloader;
        std::string errmsg;
        // Starts as true, so the check below fails unless the call returned false.
        bool written = true;
        testsupport::CapturedStdout out;
        testsupport::CapturedStderr err;
        {
            // Lives only for the two calls. The real user is restored before the output is
            // collected and checked.
            std::unique_ptr<UnknownAccount> unknown;
            if (!c.accountKnown) unknown = std::make_unique<UnknownAccount>();
            ASSERT_TRUE(!unknown || unknown->changed());
            probe.initFilePath();
            written = probe.modifyChannel(errmsg);
        }
        // Both calls run under one capture, so the exact match means the warning appears once:
        // modifyChannel reports through errmsg alone.
        EXPECT_EQ(err.take(), "无法获取用户主目录。\n");
        EXPECT_EQ(out.take(), c.folder.empty() ? "" : "m_filePath" + c.folder);
        EXPECT_EQ(downloaderObject::wstring_to_string(probe.identity().m_filePath), c.folder);
        EXPECT_FALSE(written);
        EXPECT_EQ(errmsg, "getenv HOME failed");
        EXPECT_NE(access((notUtf8 + kHandoffName).c_str(), F_OK), 0) << "written into a HOME that is not UTF-8";
    }
}

}  // namespace
