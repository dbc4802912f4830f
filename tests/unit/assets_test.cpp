// Finding pictures (beside the program, else built in), decoding them, and the failures
// of loading them (no display needed: every load here fails before a texture is made).
#include "ui/assets.h"
#include "build_paths.h"
#include "downloader/journal.h"
#include "platform/app_control.h"
#include "platform/resources.h"
#include "support/captured_stdout.h"
#include "support/imgui_headless.h"
#include "support/services.h"
#include "support/stub_command.h"
#include "ui/baked_picture.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// While it lives: <executable folder>/resources exists (made if it was missing).
class ResourceFolder {
public:
    ResourceFolder() : path(platform::executableDirectory() + "/resources") { made = mkdir(path.c_str(), 0755) == 0; }
    ~ResourceFolder() {
        if (made) testsupport::removeTree(path);
    }
    std::string path;
    bool made = false;
};

// The only test that writes into the folder beside the program (tests of one binary run
// side by side), and only under names that are none of the screen's pictures.
TEST(AssetsTest, ResourcesBesideTheProgram) {
    ResourceFolder folder;
    const std::string name = "probe_" + std::to_string(getpid());
    ASSERT_TRUE(testsupport::writeFile(folder.path + "/" + name + ".png", "x"));
    ASSERT_EQ(mkdir((folder.path + "/" + name + "_dir.png").c_str(), 0755), 0);

    // Only plain files of the folder are resources.
    const struct {
        std::string name, type, expected;
    } paths[] = {
        {name, "png", folder.path + "/" + name + ".png"},
        {name, "jpg", ""},
        {name + "_missing", "png", ""},
        {name + "_dir", "png", ""},  // a folder is no resource
        {"../resources/" + name, "png", ""},
        {"", "png", ""},
        {name, "", ""},
    };
    for (const auto& c : paths) EXPECT_EQ(getResourcePath(c.name, c.type), c.expected) << c.name << "." << c.type;

    // A file of the folder overrides the built-in picture of its name and type; the
    // other built-in pictures stay in use.
    const std::string builtInBytes = "built-in bytes";
    const PictureSet builtIn({{name, "png", builtInBytes},
                              {name + "_builtin", "png", builtInBytes},
                              {name + "_builtin", "jpg", builtInBytes}});
    ASSERT_TRUE(testsupport::writeFile(folder.path + "/" + name + "_builtin.jpg", "y"));
    const struct {
        std::string name, type, path;
        std::string_view bytes;
    } sources[] = {
        {name, "png", folder.path + "/" + name + ".png", ""},
        {name + "_builtin", "png", "", builtInBytes},
        {name + "_builtin", "jpg", folder.path + "/" + name + "_builtin.jpg", ""},
        {name + "_missing", "png", "", ""},
        {name + "_dir", "png", "", ""},
    };
    for (const auto& c : sources) {
        const PictureSource source = findPicture(c.name, c.type, builtIn);
        EXPECT_EQ(source.path, c.path) << c.name << "." << c.type;
        EXPECT_EQ(source.bytes, c.bytes) << c.name << "." << c.type;
        EXPECT_TRUE(c.bytes.empty() || source.bytes.data() == builtInBytes.data()) << "the set's bytes are not copied";
    }

    unlink((folder.path + "/" + name + "_builtin.jpg").c_str());
    rmdir((folder.path + "/" + name + "_dir.png").c_str());
    unlink((folder.path + "/" + name + ".png").c_str());
}

TEST(AssetsTest, BuiltInSetHoldsEveryPictureOfTheScreenAtItsSize) {
    // The size each is drawn at; the set holds it baked at that size and at twice it.
    // clang-format off
    const struct {
        const char* name;
        int width, height;
    } cases[] = {
        {"p1_2x", 850, 580},         {"p2_2x", 850, 580},            {"p3_2x", 850, 580},
        {"p4_2x", 850, 580},         {"p5_2x", 850, 580},            {"downloading_2x", 173, 16},
        {"downError_2x", 272, 16},   {"download_4x", 88, 40},        {"download_hover_4x", 88, 40},
        {"close_hover_4x", 30, 30},  {"percent_2x", 21, 24},         {"0_2x", 12, 24},
        {"1_2x", 12, 24},            {"2_2x", 12, 24},               {"3_2x", 12, 24},
        {"4_2x", 12, 24},            {"5_2x", 12, 24},               {"6_2x", 12, 24},
        {"7_2x", 12, 24},            {"8_2x", 12, 24},               {"9_2x", 12, 24},
        {"retry_4x", 88, 40},        {"retry_hover_4x", 88, 40},
    };
    // clang-format on
    EXPECT_EQ(builtInPictures().pictures().size(), 2 * std::size(cases)) << "two forms each, and no PNG";
    for (const auto& c : cases) {
        // The test program has no pictures beside it: nothing overrides the built-in ones.
        EXPECT_EQ(findPicture(c.name, "png", builtInPictures()).path, "") << c.name;
        for (const int scale : {1, 2}) {
            const std::string_view baked = builtInPictures().find(c.name, bakedType(scale));
            const Imguihelper::DecodedPicture picture = Imguihelper::DecodeBaked(baked);
            ASSERT_TRUE(picture) << c.name << " at " << scale << ": " << picture.error;
            EXPECT_EQ(picture.width, c.width * scale) << c.name;
            EXPECT_EQ(picture.height, c.height * scale) << c.name;
        }
    }
}

TEST(AssetsTest, PicturesDecodeFromAFileAndFromMemoryAlike) {
    const std::string dir = testsupport::makeTempDir();
    const std::string path = dir + "/small.png";
    // 2 × 3 pixels, each of its own colour and opacity.
    unsigned char rgba[2 * 3 * 4];
    for (int i = 0; i < 24; ++i) rgba[i] = static_cast<unsigned char>(10 * i + 5);
    ASSERT_NE(stbi_write_png(path.c_str(), 2, 3, 4, rgba, 2 * 4), 0);
    const std::string bytes = testsupport::readFile(path);

    const struct {
        const char* from;
        Imguihelper::DecodedPicture picture;
    } cases[] = {
        {"file", Imguihelper::DecodePictureFile(path)},
        {"memory", Imguihelper::DecodePicture(bytes)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.picture) << c.from << ": " << c.picture.error;
        EXPECT_EQ(c.picture.width, 2) << c.from;
        EXPECT_EQ(c.picture.height, 3) << c.from;
        EXPECT_EQ(std::memcmp(c.picture.pixels.get(), rgba, sizeof rgba), 0) << c.from;
    }
    testsupport::removeTree(dir);
}

// The failure comes back (the caller tells it), nothing is written.
TEST(AssetsTest, UnloadablePicturesGiveAnEmptyHandleAndTheReason) {
    const std::string dir = testsupport::makeTempDir();
    ASSERT_TRUE(testsupport::writeFile(dir + "/garbage.png", "this is not a picture"));
    ASSERT_TRUE(testsupport::writeFile(dir + "/cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)));
    const struct {
        std::string path;
        std::string message;  // the failure, or how it begins when the decoder's reason follows
    } files[] = {
        {"", "no such resource"},
        {dir + "/missing.png", dir + "/missing.png: "},
        {dir + "/garbage.png", dir + "/garbage.png: "},
        {dir + "/cut.png", dir + "/cut.png: "},
    };
    const auto expectFailure = [](const std::string& what, const std::string& message, auto load) {
        testsupport::CapturedStderr captured;
        const Imguihelper::MadeTexture made = load();
        EXPECT_EQ(captured.take(), "") << what;
        EXPECT_FALSE(made.handle) << what;
        EXPECT_EQ(made.handle.id, nullptr) << what;
        const bool reasonFollows = message.back() == ' ';
        if (reasonFollows) {
            EXPECT_EQ(made.failure.rfind(message, 0), 0u) << what << ": " << made.failure;
            EXPECT_GT(made.failure.size(), message.size()) << what << ": the decoder's reason";
        } else {
            EXPECT_EQ(made.failure, message) << what;
        }
        EXPECT_EQ(made.failure.find('\n'), std::string::npos) << made.failure;
    };
    for (const auto& c : files) {
        expectFailure(c.path, c.message, [&] { return Imguihelper::LoadTextureFromResource(c.path); });
    }
    testsupport::removeTree(dir);

    // The same bytes held in memory; the failure names the picture as the caller calls it.
    const std::string bytes[] = {"", "this is not a picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)};
    for (const std::string& b : bytes) {
        expectFailure("bytes of size " + std::to_string(b.size()), "p1_2x.png (built in): ", [&] {
            return Imguihelper::LoadTextureFromMemory(b, "p1_2x.png (built in)");
        });
        EXPECT_FALSE(Imguihelper::DecodePicture(b).error.empty());
    }
}

TEST(AssetsTest, EmptySetLeavesEveryPictureEmptyInItsPlace) {
    // The test program has no pictures beside it and none are built in: every one of
    // the 23 fails alone, as a missing file does.
    // Every place starts with a handle that is not empty, so that each must be cleared.
    ScreenPictures pictures;
    ASSERT_EQ(pictures.size(), 23u);
    const Imguihelper::TextureHandle stale = testsupport::fakeTexture(99, 10, 10);
    for (size_t i = 0; i < pictures.size(); ++i) pictures[i] = stale;
    Journal journal;
    testsupport::CapturedStderr captured;
    loadImageAssets(pictures, PictureSet(), journal);
    const std::string err = captured.take();
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_FALSE(pictures[i]) << kPictureSizes[i].name;
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("Failed to load texture: no such resource\n", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 23u);
}

}  // namespace

namespace {

// The first frame's pictures come at once; the failure text and the five button pictures
// only from the loader's worker, each in its own place, and the loader is joined by stop. The
// other four backgrounds are made on the main thread when due: each when it shows, tried
// once when it cannot be loaded.
TEST(AssetsTest, FirstFrameFirstThenTheRestFromTheWorkerAndTheBackgroundsWhenDue) {
    auto count = [](const std::string& text) {
        size_t lines = 0;
        for (size_t at = 0; (at = text.find("Failed to load texture: no such resource\n", at)) != std::string::npos;
             ++at)
            ++lines;
        return lines;
    };
    ScreenPictures pictures;
    Journal journal;
    testsupport::CapturedStderr firstFrame;
    FirstFrameDecoder decoder;
    decoder.start(PictureSet());
    loadFirstFramePictures(pictures, decoder, 1, journal);
    EXPECT_TRUE(decoder.take().empty()) << "taken once";
    EXPECT_EQ(count(firstFrame.take()), 13u) << "the first background, the caption, ten digits and the percent sign";

    testsupport::CapturedStderr rest;
    platform::AppControl control;
    std::atomic<size_t> wakes{0};
    control.setWaker([&wakes] { ++wakes; });
    PictureLoader loader(journal);
    loader.start(PictureSet(), 1, control);
    size_t arrived = 0;
    waitFor(
        [&] {
            arrived += loader.uploadArrived(pictures);
            return arrived >= 6;
        },
        30);
    EXPECT_EQ(arrived, 6u) << "the failure text and the five button pictures";
    EXPECT_EQ(count(rest.take()), 6u);

    // Shown background → failure lines of the background made for it (the first one
    // failed with the first frame).
    const struct {
        int shown;
        size_t lines;
    } steps[] = {{0, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {0, 0}, {1, 0}, {3, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.shown);
        testsupport::CapturedStderr lines;
        loader.keepBackgrounds(pictures, step.shown);
        EXPECT_EQ(count(lines.take()), step.lines);
    }
    loader.stop();
    EXPECT_EQ(loader.uploadArrived(pictures), 0u) << "nothing arrives after stop";
    EXPECT_EQ(wakes.load(), 6u) << "the main loop is woken for each picture that arrived";
}

// The worker before the window decodes what needs decoding; pictures baked for every scale
// need only the scale, and are left to loadFirstFramePictures.
TEST(AssetsTest, FirstFrameDecoderLeavesPicturesBakedForEveryScale) {
    const std::string png = testsupport::readFile(std::string(build_paths::kSourceDir) + "/resources/p1_2x.png");
    const std::string_view baked1x = builtInPictures().find("p1_2x", kBaked1x);
    ASSERT_FALSE(png.empty());
    const struct {
        const char* what;
        PictureSet set;
        size_t decoded;  // of the 13 the first frame shows
        int firstWidth;  // the first background's, as decoded; 0: missing
    } cases[] = {
        {"built in", builtInPictures(), 0, 0},
        {"a PNG", PictureSet({{"p1_2x", "png", png}}), 13, 1700},
        {"baked at one scale only", PictureSet({{"p1_2x", "baked1x", baked1x}}), 13, 0},
        {"nothing", PictureSet(), 13, 0},
    };
    for (const auto& c : cases) {
        FirstFrameDecoder decoder;
        decoder.start(c.set);
        const std::vector<PreparedPicture> decoded = decoder.take();
        EXPECT_EQ(decoded.size(), c.decoded) << c.what;
        if (decoded.empty()) continue;
        EXPECT_EQ(decoded[0].slot, 0u) << c.what;
        EXPECT_EQ(decoded[0].missing, c.firstWidth == 0) << c.what;
        EXPECT_EQ(decoded[0].picture.width, c.firstWidth) << c.what;
    }
}

TEST(AssetsTest, ScaledDownToTheDrawnSizeOnly) {
    struct Case {
        int width, height;  // the picture's
        int toWidth, toHeight;
        int expectWidth, expectHeight;
    };
    const Case cases[] = {
        {1700, 1160, 850, 580, 850, 580},      // a background on a scale-1 display
        {1700, 1160, 1700, 1160, 1700, 1160},  // scale 2: as it is
        {24, 48, 12, 24, 12, 24},              // a digit
        {10, 10, 20, 20, 10, 10},              // never made larger
    };
    for (const Case& c : cases) {
        Imguihelper::DecodedPicture picture;
        picture.width = c.width;
        picture.height = c.height;
        picture.pixels.reset(static_cast<unsigned char*>(std::calloc(static_cast<size_t>(c.width) * c.height, 4)));
        picture.pixels.get()[0] = 200;  // a corner that must survive as colour
        const Imguihelper::DecodedPicture scaled = Imguihelper::ScaledDown(std::move(picture), c.toWidth, c.toHeight);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled.width, c.expectWidth);
        EXPECT_EQ(scaled.height, c.expectHeight);
    }
}

}  // namespace
