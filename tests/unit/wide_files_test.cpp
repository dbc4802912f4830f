// The wide-path file helpers: open, remove and rename under names that are not ASCII,
// quietly failing for a path that has no UTF-8 form.
#include "platform/wide_files.h"
#include "platform/text.h"
#include "support/captured_stdout.h"
#include "support/stub_command.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <string>

namespace {

// Each test gets a temporary folder of its own, made when the fixture is constructed and removed
// with its contents in TearDown. widePath() gives the wide form of a name in it, while the checks
// use the narrow path.
class WideFiles : public testing::Test {
protected:
    void TearDown() override { testsupport::removeTree(m_dir); }
    std::wstring widePath(const std::string& name) const { return platform::string_to_wstring(m_dir + "/" + name); }
    std::string m_dir = testsupport::makeTempDir();
};

TEST_F(WideFiles, RemoveOfMissingPathFailsSilently) {
    testsupport::CapturedStdout out;
    testsupport::CapturedStderr err;
    const int result = wremove_compat(widePath("missing").c_str());
    // Both captures are taken before the result is checked, so that a failure message is not
    // swallowed by them.
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(out.take(), "");
    EXPECT_NE(result, 0);
}

TEST_F(WideFiles, RenameReplacesAnExistingFile) {
    const std::string from = m_dir + "/\xE5\x8C\x85.downloadtmp";
    const std::string to = m_dir + "/velunari.dmg";
    ASSERT_TRUE(testsupport::writeFile(from, "new package"));
    // Longer than the new content on purpose: bytes written over the old file without truncating
    // it would leave a tail, and the comparison below would fail.
    ASSERT_TRUE(testsupport::writeFile(to, "old package, longer"));
    EXPECT_EQ(wrename_compat(widePath("\xE5\x8C\x85.downloadtmp").c_str(), widePath("velunari.dmg").c_str()), 0);
    EXPECT_EQ(testsupport::readFile(to), "new package");
    EXPECT_NE(access(from.c_str(), F_OK), 0);
}

TEST_F(WideFiles, OpenAppendsAndReadsUnderNonAsciiName) {
    const std::wstring path = widePath("\xE4\xB8\xAD.bin");
    // Append mode creates the file, as it does not exist yet.
    FILE* out = wfopen_compat(path.c_str(), L"ab");
    ASSERT_NE(out, nullptr);
    std::fputs("abc", out);
    // Closing flushes the buffered bytes, without which the file could still read as empty below.
    std::fclose(out);
    EXPECT_EQ(testsupport::readFile(m_dir + "/\xE4\xB8\xAD.bin"), "abc");
    EXPECT_EQ(wfopen_compat(widePath("missing").c_str(), L"rb"), nullptr);
}

TEST_F(WideFiles, UnconvertiblePathFailsQuietly) {
    std::wstring bad = widePath("x");
    // 0xD800 is a lone surrogate, a value that UTF-8 cannot encode.
    bad.push_back(static_cast<wchar_t>(0xD800));
    testsupport::CapturedStderr err;
    EXPECT_NE(wremove_compat(bad.c_str()), 0);
    EXPECT_EQ(err.take(), "");
}

}  // namespace
