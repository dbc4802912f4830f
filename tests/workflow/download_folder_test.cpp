// The download folder: the free space the transfer asks for before each attempt (HOME
// on a small tmpfs) and what a failed room check names, and the partial files of earlier versions, removed after a
// successful download and only then.
#include "launcher_config.h"
#include "support/demo_package.h"
#include "support/stub_command.h"
#include "support/transfer_fixture.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::TransferFixture;
using testsupport::writeFile;

const int64_t kSize = testsupport::kPackageSize;

int64_t freeBytes(const std::string& folder) {
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0) return -1;
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

struct SpaceCase {
    const char* name;
    std::string tmpfsSize;  // HOME's tmpfs
    std::string mode;       // the package host's
    int64_t prefix;         // package bytes already in the partial file
    int64_t fillerBytes;    // written into HOME once the progress reaches 30 %; 0: none
    bool succeeds;
    int retries;          // 11215 before the end
    std::string percent;  // of 11225
    std::vector<std::string> ranges;
    bool aside = false;  // the whole package came aside: the check was for all of it
};

std::ostream& operator<<(std::ostream& out, const SpaceCase& c) { return out << c.name; }

const std::string kThird = std::to_string(kSize / 3);

const SpaceCase kSpaceCases[] = {
    // A fresh download asks no size first: its GET's own length is checked before a byte is written.
    {"package_larger_than_the_folder", "2m", "normal", 0, 0, false, 0, "0", {""}},
    {"rest_larger_than_what_is_left", "2m", "normal", 1500000, 0, false, 0, "0", {}},
    // 3080 KiB holds the package but not the 1 % beside it.
    {"rest_without_its_margin", "3080k", "normal", 0, 0, false, 0, "0", {""}},
    {"rest_with_its_margin", "3200k", "normal", 0, 0, true, 0, "", {""}},
    // The first attempt ends at a third; meanwhile the folder filled up.
    {"filled_up_before_the_next_attempt", "4m", "drop-after:" + kThird, 0, 2 * 1024 * 1024, false, 1, "3", {""}},
    // The rest fits, but a host that ignores the Range sends the whole package beside the partial file.
    {"whole_package_aside_without_room", "4m", "ignore-range", 1500000, 0, false, 0, "4", {"bytes=1500000-"}, true},
};

// A new folder with a tmpfs of size on it; both go with the owner.
class TmpfsFolder {
public:
    explicit TmpfsFolder(const std::string& size) : m_path(testsupport::makeTempDir()) {
        const std::string options = "size=" + size;
        if (mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            m_mounted = true;
        else
            m_error = std::string("mounting a tmpfs: ") + std::strerror(errno);
    }
    ~TmpfsFolder() {
        if (m_mounted) umount2(m_path.c_str(), MNT_DETACH);
        testsupport::removeTree(m_path);
    }
    TmpfsFolder(const TmpfsFolder&) = delete;
    TmpfsFolder& operator=(const TmpfsFolder&) = delete;

    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_mounted = false;
    std::string m_error;
};

// HOME on a tmpfs of its own, in a mount namespace of the test process's own.
class FreeSpace : public TransferFixture, public testing::WithParamInterface<SpaceCase> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs as HOME needs root";
        // Still single-threaded here: the namespace holds for every thread started later.
        if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "unshare(CLONE_NEWNS): " << std::strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "making / private: " << std::strerror(errno);
        m_tmpfs.emplace(GetParam().tmpfsSize);
        if (!m_tmpfs->mounted()) GTEST_SKIP() << m_tmpfs->error();
        m_home = m_tmpfs->path();
        TransferFixture::SetUp();
    }

    std::optional<TmpfsFolder> m_tmpfs;  // HOME; removed after TearDown
};

TEST_P(FreeSpace, IsCheckedBeforeEachAttempt) {
    const SpaceCase& c = GetParam();
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode(c.mode)));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    if (c.prefix > 0) {
        ASSERT_TRUE(writePartial(c.prefix));
    }
    const std::string filler = m_home + "/filler";
    std::atomic<bool> filled{false};
    if (c.fillerBytes > 0) {
        m_onProgress = [&](int percent) {
            if (percent >= 30 && !filled.exchange(true)) {
                EXPECT_TRUE(writeFile(filler, std::string(static_cast<size_t>(c.fillerBytes), 'f')));
            }
        };
    }
    const int64_t freeBefore = freeBytes(m_home);
    ASSERT_GT(freeBefore, 0);

    runTransfer();
    const testsupport::EventLog events = takeEvents();
    const testsupport::TransferOutcome seen = outcome();
    EXPECT_EQ(getRanges(services), c.ranges);
    EXPECT_EQ(events.codes({11215}).size(), static_cast<size_t>(c.retries));
    if (c.succeeds) {
        EXPECT_EQ(events.codes({11214, 11225}), std::vector<std::string>{"11214"});
        EXPECT_TRUE(seen.quit);
        EXPECT_TRUE(readFile(m_home + "/velunari.dmg") == m_package);
        return;
    }

    // Nothing was written after the check that failed: the figures it saw are still there.
    const int64_t partial = std::max<int64_t>(fileSize(m_partial), 0);
    const int64_t rest = c.aside ? kSize : kSize - partial;
    const int64_t needed = rest + rest / 100;
    const int64_t free = freeBytes(m_home);
    if (c.fillerBytes == 0) {
        EXPECT_EQ(free, freeBefore);
        EXPECT_EQ(partial, c.prefix);
    }
    EXPECT_LT(free, needed);
    const std::vector<Json::Value> failures = events.withCode("11225");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]["errmsg"].asString(),
              "not enough disk space: " + std::to_string(needed) + " bytes needed, " + std::to_string(free) + " free");
    EXPECT_EQ(failures[0]["percent"].asString(), c.percent);
    EXPECT_EQ(events.codes({11214, 11215, 11225}).back(), "11225");
    EXPECT_FALSE(seen.quit);
    EXPECT_EQ(seen.finishes, 1);
    EXPECT_FALSE(seen.finishOk);
    EXPECT_EQ(seen.finishUrl, downloaderObject::string_to_wstring(services.urlOf("mac_arm")));
    EXPECT_TRUE(opener.calls().empty());
    if (c.prefix > 0) {
        EXPECT_TRUE(readFile(m_partial) == m_package.substr(0, static_cast<size_t>(c.prefix)));
    }
    EXPECT_EQ(fileSize(m_partial + ".whole"), -1);
}

// The room check names what is needed and what is free.
TEST(RoomCheck, NoRoomNamesNeededAndFree) {
    TransferResult result;
    const int64_t rest = int64_t(1) << 60;
    EXPECT_FALSE(enoughSpaceFor(rest, L"/tmp/x.downloadtmp", result));
    EXPECT_EQ(result.cause, Cause::noRoom);
    EXPECT_EQ(result.needed, rest + rest / 100);
    EXPECT_GE(result.free, 0);
    EXPECT_FALSE(result.retryable);
    EXPECT_EQ(result.errmsg, "not enough disk space: " + std::to_string(result.needed) + " bytes needed, " +
                                 std::to_string(result.free) + " free");
}

INSTANTIATE_TEST_SUITE_P(Cases, FreeSpace, testing::ValuesIn(kSpaceCases),
                         [](const testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

enum class Kind { file, directory, symlink, danglingSymlink };

struct Leftover {
    const char* name;
    Kind kind;
    std::string fileName;  // in HOME
    bool removed;          // after a successful download
};

const std::string kHex32 = "0123456789abcdef0123456789abcdef";

const Leftover kLeftovers[] = {
    {"older_version", Kind::file, kHex32 + ".downloadtmp", true},
    {"upper_case_digits", Kind::file, "0123456789ABCDEF0123456789ABCDEF.downloadtmp", true},
    {"directory", Kind::directory, std::string(32, '1') + ".downloadtmp", false},
    {"symlink_to_a_file", Kind::symlink, std::string(32, '2') + ".downloadtmp", false},
    {"dangling_symlink", Kind::danglingSymlink, std::string(32, '3') + ".downloadtmp", false},
    {"31_digits", Kind::file, std::string(31, '4') + ".downloadtmp", false},
    {"33_digits", Kind::file, std::string(33, '5') + ".downloadtmp", false},
    {"not_hex", Kind::file, "g" + std::string(31, '6') + ".downloadtmp", false},
    {"longer_suffix", Kind::file, kHex32.substr(0, 31) + "7.downloadtmp.old", false},
    {"no_suffix", Kind::file, std::string(32, '8'), false},
    {"side_file", Kind::file, kHex32 + ".downloadtmp.whole", true},
    {"side_file_symlink", Kind::symlink, std::string(32, '9') + ".downloadtmp.whole", false},
    {"side_file_longer_suffix", Kind::file, kHex32 + ".downloadtmp.wholer", false},
};

struct CleanupCase {
    const char* name;
    std::string mode;  // the package host's
    bool succeeds;
};

std::ostream& operator<<(std::ostream& out, const CleanupCase& c) { return out << c.name; }

const CleanupCase kCleanupCases[] = {
    {"after_success", "normal", true},
    {"not_after_failure", "404", false},
};

class OldPartialFiles : public TransferFixture, public testing::WithParamInterface<CleanupCase> {
protected:
    void TearDown() override {
        TransferFixture::TearDown();
        testsupport::removeTree(m_outside);
    }

    std::string m_outside = testsupport::makeTempDir();  // symlink targets
};

TEST_P(OldPartialFiles, OnlyRegularFilesOfThatNameGoAfterASuccess) {
    const CleanupCase& c = GetParam();
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode(c.mode)));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    const std::string target = m_outside + "/target";
    ASSERT_TRUE(writeFile(target, "target"));
    for (const Leftover& l : kLeftovers) {
        const std::string path = m_home + "/" + l.fileName;
        switch (l.kind) {
            case Kind::file:
                ASSERT_TRUE(writeFile(path, l.name)) << l.name;
                break;
            case Kind::directory:
                ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << l.name;
                ASSERT_TRUE(writeFile(path + "/inside", l.name)) << l.name;
                break;
            case Kind::symlink:
                ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << l.name;
                break;
            case Kind::danglingSymlink:
                ASSERT_EQ(symlink((m_outside + "/nothing").c_str(), path.c_str()), 0) << l.name;
                break;
        }
    }

    const std::string output = runTransfer();
    const testsupport::EventLog events = takeEvents();

    ASSERT_EQ(outcome().quit, c.succeeds);
    if (c.succeeds) {
        // Silently: the events of any fresh download, nothing said of the files.
        EXPECT_EQ(events.codes(), testsupport::kOpenedTransferRunCodes);
        EXPECT_EQ(output.find(kHex32), std::string::npos) << output;
        EXPECT_TRUE(readFile(m_home + "/velunari.dmg") == m_package);
    }
    for (const Leftover& l : kLeftovers) {
        SCOPED_TRACE(l.name);
        const std::string path = m_home + "/" + l.fileName;
        struct stat info;
        const bool present = lstat(path.c_str(), &info) == 0;
        EXPECT_EQ(present, !(c.succeeds && l.removed));
        if (!present) continue;
        switch (l.kind) {
            case Kind::file:
                EXPECT_TRUE(S_ISREG(info.st_mode));
                EXPECT_EQ(readFile(path), l.name);
                break;
            case Kind::directory:
                EXPECT_TRUE(S_ISDIR(info.st_mode));
                EXPECT_EQ(readFile(path + "/inside"), l.name);
                break;
            case Kind::symlink:
            case Kind::danglingSymlink:
                EXPECT_TRUE(S_ISLNK(info.st_mode));
                break;
        }
    }
    EXPECT_EQ(readFile(target), "target");
}

INSTANTIATE_TEST_SUITE_P(Cases, OldPartialFiles, testing::ValuesIn(kCleanupCases),
                         [](const testing::TestParamInfo<CleanupCase>& info) { return std::string(info.param.name); });

}  // namespace
