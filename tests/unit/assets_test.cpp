// Finding installed pictures and the failures of loading them (no display needed:
// every case here fails before a texture would be made).
#include "platform/resources.h"
#include "support/captured_stdout.h"
#include "support/stub_command.h"
#include "ui/assets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

// While it lives: <executable folder>/resources exists (made if it was missing).
class ResourceFolder {
public:
    ResourceFolder() : path(platform::executableDirectory() + "/resources") {
        made = mkdir(path.c_str(), 0755) == 0;
    }
    ~ResourceFolder() {
        if (made) testsupport::removeTree(path);
    }
    std::string path;
    bool made = false;
};

TEST(AssetsTest, ResourcePathFindsOnlyPlainFilesBesideTheProgram) {
    ResourceFolder folder;
    const std::string name = "probe_" + std::to_string(getpid());
    ASSERT_TRUE(testsupport::writeFile(folder.path + "/" + name + ".png", "x"));
    ASSERT_EQ(mkdir((folder.path + "/" + name + "_dir.png").c_str(), 0755), 0);

    const struct {
        std::string name, type, expected;
    } cases[] = {
        {name, "png", folder.path + "/" + name + ".png"},
        {name, "jpg", ""},
        {name + "_missing", "png", ""},
        {name + "_dir", "png", ""},  // a folder is no resource
        {"../resources/" + name, "png", ""},
        {"", "png", ""},
        {name, "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(getResourcePath(c.name, c.type), c.expected) << c.name << "." << c.type;

    rmdir((folder.path + "/" + name + "_dir.png").c_str());
    unlink((folder.path + "/" + name + ".png").c_str());
}

TEST(AssetsTest, UnloadablePicturesGiveAnEmptyHandleAndOneLine) {
    const std::string dir = testsupport::makeTempDir();
    ASSERT_TRUE(testsupport::writeFile(dir + "/garbage.png", "this is not a picture"));
    ASSERT_TRUE(testsupport::writeFile(dir + "/cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"", "Failed to load texture: no such resource\n"},
        {dir + "/missing.png", "Failed to load texture: " + dir + "/missing.png: "},
        {dir + "/garbage.png", "Failed to load texture: " + dir + "/garbage.png: "},
        {dir + "/cut.png", "Failed to load texture: " + dir + "/cut.png: "},
    };
    for (const auto& c : cases) {
        testsupport::CapturedStderr captured;
        const Imguihelper::TextureHandle handle = Imguihelper::LoadTextureFromResource(c.path);
        const std::string err = captured.take();
        EXPECT_FALSE(handle) << c.path;
        EXPECT_EQ(handle.id, nullptr) << c.path;
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.path << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    testsupport::removeTree(dir);
}

TEST(AssetsTest, MissingPicturesKeepTheirPlaces) {
    // The test program has no pictures beside it: every one of the 21 fails alone.
    testsupport::CapturedStderr captured;
    loadImageAssets();
    const std::string err = captured.take();
    ASSERT_EQ(g_vBackgroundImage.size(), 5u);
    ASSERT_EQ(g_vNumberImage.size(), 11u);
    for (const auto& handle : g_vBackgroundImage) EXPECT_FALSE(handle);
    for (const auto& handle : g_vNumberImage) EXPECT_FALSE(handle);
    for (const auto* handle : {&downloadTextImg, &downloadFailedImg, &openUrlImg, &openUrlImgHover, &closeImgHover}) {
        EXPECT_FALSE(*handle);
    }
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("Failed to load texture: no such resource\n", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 21u);
}

}  // namespace
