// Finding the pictures (beside the program, else built in) and loading them in their fixed order.
#include "ui/assets.h"

#include "platform/resources.h"
#include "ui/timer.h"

#include <sys/stat.h>

std::vector<Imguihelper::TextureHandle> g_vBackgroundImage;
Imguihelper::TextureHandle downloadTextImg;
Imguihelper::TextureHandle downloadFailedImg;
Imguihelper::TextureHandle openUrlImg;
Imguihelper::TextureHandle openUrlImgHover;
Imguihelper::TextureHandle closeImgHover;
std::vector<Imguihelper::TextureHandle> g_vNumberImage;
// Defined after the textures: objects of one file are destroyed in reverse order, so at
// exit the timer's thread (whose task reads g_vBackgroundImage) is stopped first.
Imguihelper::Timer timerBackImg;

std::string getResourcePath(const std::string& name, const std::string& type) {
    // A resource is a plain file name; anything that could leave the folder is none.
    if (name.empty() || type.empty() || name.find('/') != std::string::npos ||
        type.find('/') != std::string::npos) {
        return "";
    }
    std::string folder = platform::executableDirectory();
    if (folder.empty()) return "";
    std::string path = folder + "/resources/" + name + "." + type;
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
    return path;
}

PictureSource findPicture(const std::string& name, const std::string& type, const PictureSet& builtIn) {
    PictureSource source;
    source.path = getResourcePath(name, type);
    if (source.path.empty()) source.bytes = builtIn.find(name, type);
    return source;
}

void loadImageAssets(const PictureSet& builtIn) {
    const auto load = [&builtIn](const std::string& name) {
        const PictureSource source = findPicture(name, "png", builtIn);
        if (source.bytes.empty()) return Imguihelper::LoadTextureFromResource(source.path);
        return Imguihelper::LoadTextureFromMemory(source.bytes, name + ".png (built in)");
    };
    g_vBackgroundImage.clear();
    for (const char* name : {"p1_2x", "p2_2x", "p3_2x", "p4_2x", "p5_2x"}) g_vBackgroundImage.push_back(load(name));
    downloadTextImg = load("downloading_2x");
    downloadFailedImg = load("downError_2x");
    openUrlImg = load("download_4x");
    openUrlImgHover = load("download_hover_4x");
    closeImgHover = load("close_hover_4x");
    g_vNumberImage.clear();
    for (int digit = 0; digit <= 9; ++digit) g_vNumberImage.push_back(load(std::to_string(digit) + "_2x"));
    g_vNumberImage.push_back(load("percent_2x"));
}
