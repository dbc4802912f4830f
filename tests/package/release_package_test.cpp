// The Debian package of the release preset, built with this test build's hosts, digests
// and CA: what it holds, and its program unpacked alone (no build folder, no pictures
// beside it) running a whole download under Xvfb against the local services.
#include "launcher_config.h"
#include "support/services.h"
#include "support/stub_command.h"
#include "ui/textures.h"

#include <dirent.h>
#include <signal.h>
#include <stb_image_write.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Last: it brings in Xlib, whose macros clash with names in other headers.
#include "support/e2e.h"

namespace {

using e2e::Rgb;
using e2e::Shot;
using testsupport::ScratchDir;

// Runs a command to its end; its standard output, and its exit status in status.
std::string run(const std::vector<std::string>& argv, int& status) {
    ScratchDir out;
    const pid_t pid = e2e::spawn(argv, out.path + "/out", out.path + "/err");
    status = pid > 0 ? e2e::waitForExit(pid, 60) : -1;
    return testsupport::readFile(out.path + "/out");
}

// The one .deb that the fixture test ReleasePackage.Build left; "" when there is not one.
std::string packageFile() {
    std::vector<std::string> found;
    if (DIR* dir = opendir(LAUNCHER_RELEASE_PACKAGE_DIR)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) found.push_back(name);
        }
        closedir(dir);
    }
    return found.size() == 1 ? std::string(LAUNCHER_RELEASE_PACKAGE_DIR) + "/" + found[0] : "";
}

// The package unpacked with dpkg-deb -x into an empty folder of its own.
struct Unpacked {
    ScratchDir root;
    bool ok = false;
    std::string program() const { return root.path + "/usr/bin/pellendor-launcher"; }

    Unpacked() {
        const std::string deb = packageFile();
        int status = -1;
        if (!deb.empty()) run({"dpkg-deb", "-x", deb, root.path}, status);
        ok = status == 0;
    }
};

std::string field(const std::string& deb, const std::string& name) {
    int status = -1;
    std::string value = run({"dpkg-deb", "-f", deb, name}, status);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return status == 0 ? value : "(dpkg-deb -f failed)";
}

// The file installed by the test build's client path, while it lives: a test build's
// program would start it; a release build, whose client path is its own, must not.
class InstalledClientOfTheTestBuild {
public:
    InstalledClientOfTheTestBuild() {
        const std::string path = config::kClientPath;
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            mkdir(path.substr(0, slash).c_str(), 0755);
        }
        created_ = testsupport::writeFile(path, "client\n");
    }
    ~InstalledClientOfTheTestBuild() { std::remove(config::kClientPath); }
    bool created() const { return created_; }

private:
    bool created_ = false;
};

TEST(ReleasePackage, HoldsTheProgramItsDesktopEntryAndItsLogo) {
    const std::string deb = packageFile();
    ASSERT_NE(deb, "") << "no single .deb in " << LAUNCHER_RELEASE_PACKAGE_DIR;

    // dpkg -c: every file (not folder) with its mode and owner.
    int status = -1;
    std::istringstream listing(run({"dpkg", "-c", deb}, status));
    ASSERT_EQ(status, 0);
    std::map<std::string, std::string> files;
    for (std::string line; std::getline(listing, line);) {
        std::istringstream words(line);
        std::string mode, owner, size, date, time, path;
        words >> mode >> owner >> size >> date >> time >> path;
        if (mode.rfind('d', 0) != 0) files[path] = mode + " " + owner;
    }
    const std::map<std::string, std::string> expected = {
        {"./usr/bin/pellendor-launcher", "-rwxr-xr-x root/root"},
        {"./usr/share/applications/pellendor-launcher.desktop", "-rw-r--r-- root/root"},
        {"./usr/share/icons/hicolor/256x256/apps/pellendor-launcher.png", "-rw-r--r-- root/root"},
    };
    EXPECT_EQ(files, expected);

    EXPECT_EQ(field(deb, "Package"), "pellendor-launcher");
    EXPECT_EQ(field(deb, "Version"), config::kVersion);
    const std::string depends = field(deb, "Depends");
    for (const char* needed : {"xdg-utils", "libcurl4", "libglfw3", "libssl3", "libjsoncpp", "libproxy-tools",
                               "libproxy1-plugin-gsettings"}) {
        EXPECT_NE(depends.find(needed), std::string::npos) << needed << " missing from: " << depends;
    }
    // The PAC runner is recommended, not required.
    EXPECT_EQ(depends.find("libproxy1-plugin-webkit"), std::string::npos) << depends;
    EXPECT_EQ(field(deb, "Recommends"), "libproxy1-plugin-webkit");

    const Unpacked unpacked;
    ASSERT_TRUE(unpacked.ok);
    EXPECT_EQ(
        testsupport::readFile(unpacked.root.path + "/usr/share/applications/pellendor-launcher.desktop"),
        testsupport::readFile(std::string(LAUNCHER_SOURCE_DIR) + "/resources/desktop/pellendor-launcher.desktop"));
    const Imguihelper::DecodedPicture logo = Imguihelper::DecodePicture(
        testsupport::readFile(unpacked.root.path + "/usr/share/icons/hicolor/256x256/apps/pellendor-launcher.png"));
    ASSERT_TRUE(logo) << logo.error;
    EXPECT_EQ(logo.width, 256);
    EXPECT_EQ(logo.height, 256);
    // Stripped: neither a symbol table nor debugging sections left.
    const std::string sections = run({"readelf", "-S", "-W", unpacked.program()}, status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(sections.find(".text"), std::string::npos) << sections;
    EXPECT_EQ(sections.find(".symtab"), std::string::npos) << sections;
    EXPECT_EQ(sections.find(".debug"), std::string::npos) << sections;
}

// A strip of the backgrounds' mark, left of its letter: cyan, about (7, 177, 241), in every
// frame. Drawn only when the built-in background pictures were loaded.
bool cyan(Rgb c) { return c.r < 60 && c.g > 150 && c.b > 170; }
bool green(Rgb c) { return c.r < 10 && c.g > 190 && c.g < 210 && c.b < 10; }
template <class Test>
int stripPixels(const Shot& shot, Test test) {
    return shot.rgb.empty() ? 0 : shot.count(390, 90, 408, 140, test);
}
constexpr int kStripArea = 19 * 51;

using ReleasePackageTest = e2e::LauncherE2eTest;

TEST_F(ReleasePackageTest, UnpackedProgramAloneDownloadsAndOpensThePackage) {
    const Unpacked unpacked;
    ASSERT_TRUE(unpacked.ok);
    ASSERT_EQ(access(unpacked.program().c_str(), X_OK), 0);
    ASSERT_NE(access((unpacked.root.path + "/usr/bin/resources").c_str(), F_OK), 0);
    InstalledClientOfTheTestBuild client;
    ASSERT_TRUE(client.created());

    DevServices services;
    // 1 MiB a second: a few seconds of downloading screen to look at.
    ASSERT_TRUE(services.start(DevServices::Options().all().packageMode("slow:1048576")));
    testsupport::StubCommand opener(config::kOpenCommand);
    const pid_t launcher = launchProgram(unpacked.program());
    const ::Window window = waitForWindow(launcher);
    ASSERT_NE(window, 0u) << "exit status " << waitForExit(launcher, 0) << "; stderr: " << errorOutput(0);
    int x = 0;
    int y = 0;
    display.origin(window, x, y);
    const Shot shot = display.shot(x, y, e2e::kWindowWidth, e2e::kWindowHeight);
    shot.save("release_package");
    EXPECT_EQ(stripPixels(shot, cyan), kStripArea) << "no background picture (see screenshots/release_package.png)";

    ASSERT_EQ(waitForExit(launcher, 180), 0) << "stderr: " << errorOutput(0);
    const std::string package = home + "/velunari.dmg";
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{package}}))
        << "the opener is also the client's starter: it must be called with the package alone";
    const std::string received = testsupport::readFile(package);
    EXPECT_FALSE(received.empty());
    EXPECT_TRUE(received == testsupport::readFile(DevServices::packagePath("mac_intel")));

    // Every event carries the package's version.
    const std::vector<Json::Value> reports = services.reportLog();
    ASSERT_FALSE(reports.empty());
    for (const Json::Value& line : reports) {
        Json::Value record;
        std::istringstream text(line["record"].asString());
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &record, nullptr)) << line;
        EXPECT_EQ(record["myversion"].asString(), config::kVersion) << record["code"].asString();
    }
}

TEST_F(ReleasePackageTest, ResourcesFolderBesideTheProgramOverridesItsPictures) {
    const Unpacked unpacked;
    ASSERT_TRUE(unpacked.ok);
    // Five plain green backgrounds, at the size of the built-in ones.
    const std::string folder = unpacked.root.path + "/usr/bin/resources";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const int width = 1700;
    const int height = 1160;
    const std::vector<unsigned char> plainGreen = [&] {
        std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = 0;
            pixels[i + 1] = 200;
            pixels[i + 2] = 0;
            pixels[i + 3] = 255;
        }
        return pixels;
    }();
    for (const char* name : {"p1_2x", "p2_2x", "p3_2x", "p4_2x", "p5_2x"}) {
        const std::string path = folder + "/" + name + ".png";
        ASSERT_NE(stbi_write_png(path.c_str(), width, height, 4, plainGreen.data(), width * 4), 0) << path;
    }

    // No services: the window stays on its downloading and then its failure screen.
    const pid_t launcher = launchProgram(unpacked.program());
    const ::Window window = waitForWindow(launcher);
    ASSERT_NE(window, 0u) << "exit status " << waitForExit(launcher, 0) << "; stderr: " << errorOutput(0);
    int x = 0;
    int y = 0;
    display.origin(window, x, y);
    // The other pictures are still the built-in ones: the light caption (or, once the
    // download has failed, the failure message, which may come a moment after the first
    // frame) under the bar.
    const auto light = [](Rgb c) { return c.r > 180 && c.g > 180 && c.b > 180; };
    Shot shot;
    waitFor(
        [&] {
            shot = display.shot(x, y, e2e::kWindowWidth, e2e::kWindowHeight);
            return stripPixels(shot, green) > 0 && shot.count(250, 500, 500, 535, light) > 0;
        },
        10);
    shot.save("release_package_override");
    EXPECT_EQ(stripPixels(shot, green), kStripArea)
        << "see screenshots/release_package_override.png; stderr: " << errorOutput(0);
    EXPECT_EQ(stripPixels(shot, cyan), 0);
    EXPECT_GT(shot.count(250, 500, 500, 535, light), 0) << "no caption or failure message";
    EXPECT_EQ(killLauncher(launcher), 128 + SIGKILL);
}

}  // namespace
