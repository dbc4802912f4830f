// Finding the pictures (beside the program, else built in) and loading them in their fixed order.
#include "ui/assets.h"

#include "platform/app_control.h"
#include "platform/resources.h"
#include "ui/baked_picture.h"
#include "ui/picture_sizes.h"
#include "ui/timer.h"

#include <sys/stat.h>

#include <iostream>
#include <system_error>
#include <utility>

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
    if (name.empty() || type.empty() || name.find('/') != std::string::npos || type.find('/') != std::string::npos) {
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

namespace {

// Every picture in its fixed place: the size it is drawn at, and whether the first
// frame shows it (the first background, the caption, the digits and the percent sign).
struct Slot {
    std::string name;
    int width;
    int height;
    bool firstFrame;
};

// The slot of a picture at its size in the table the build bakes by (ui/picture_sizes.h).
Slot slotOf(const std::string& name, bool firstFrame) {
    const PictureSize* size = findPictureSize(name);
    return {name, size ? size->width : 0, size ? size->height : 0, firstFrame};
}

std::vector<Slot> slots() {
    std::vector<Slot> list;
    for (int i = 1; i <= 5; ++i) list.push_back(slotOf("p" + std::to_string(i) + "_2x", i == 1));
    list.push_back(slotOf("downloading_2x", true));
    list.push_back(slotOf("downError_2x", false));
    list.push_back(slotOf("download_4x", false));
    list.push_back(slotOf("download_hover_4x", false));
    list.push_back(slotOf("close_hover_4x", false));
    for (int digit = 0; digit <= 9; ++digit) list.push_back(slotOf(std::to_string(digit) + "_2x", true));
    list.push_back(slotOf("percent_2x", true));
    return list;
}

// The texture of slot i; the vectors get their places first.
Imguihelper::TextureHandle& handleOf(size_t i) {
    g_vBackgroundImage.resize(5);
    g_vNumberImage.resize(11);
    if (i < 5) return g_vBackgroundImage[i];
    switch (i) {
        case 5:
            return downloadTextImg;
        case 6:
            return downloadFailedImg;
        case 7:
            return openUrlImg;
        case 8:
            return openUrlImgHover;
        case 9:
            return closeImgHover;
        default:
            return g_vNumberImage[i - 10];
    }
}

// Any thread: with a scale, the picture made the size the framebuffer needs.
void scaleFor(const Slot& slot, int scale, PreparedPicture& prepared) {
    if (scale > 0 && !prepared.missing) {
        prepared.picture =
            Imguihelper::ScaledDown(std::move(prepared.picture), slot.width * scale, slot.height * scale);
    }
}

// The set's form of the picture baked for this scale, when no file beside the program
// overrides the picture; empty otherwise.
std::string_view bakedForm(const Slot& slot, int scale, const PictureSet& builtIn) {
    const std::string_view baked = builtIn.find(slot.name, bakedType(scale));
    return baked.empty() || !getResourcePath(slot.name, "png").empty() ? std::string_view() : baked;
}

// Any thread: the picture of slot i decoded and, with a scale, scaled; missing when
// neither the folder nor the set has it. A built-in picture baked for the scale is taken
// as it is: no decoding of a PNG, no scaling.
PreparedPicture prepare(size_t i, const Slot& slot, int scale, const PictureSet& builtIn) {
    PreparedPicture prepared;
    prepared.slot = i;
    const std::string_view baked = bakedForm(slot, scale, builtIn);
    if (!baked.empty()) {
        prepared.what = slot.name + " (built in, " + std::string(bakedType(scale)) + ")";
        prepared.picture = Imguihelper::DecodeBaked(baked);
        return prepared;
    }
    const PictureSource source = findPicture(slot.name, "png", builtIn);
    prepared.missing = source.path.empty() && source.bytes.empty();
    if (prepared.missing) return prepared;
    prepared.what = source.bytes.empty() ? source.path : slot.name + ".png (built in)";
    prepared.picture =
        source.bytes.empty() ? Imguihelper::DecodePictureFile(source.path) : Imguihelper::DecodePicture(source.bytes);
    scaleFor(slot, scale, prepared);
    return prepared;
}

// Main thread: uploads a prepared picture into its place.
void place(const PreparedPicture& prepared) {
    if (prepared.missing) {
        std::cerr << "Failed to load texture: no such resource" << std::endl;
        handleOf(prepared.slot) = {};
        return;
    }
    handleOf(prepared.slot) = Imguihelper::UploadPicture(prepared.picture, prepared.what);
}

// Any thread: the first frame's pictures decoded, not scaled; those baked for every
// scale wait for the scale (loadFirstFramePictures).
std::vector<PreparedPicture> decodeFirstFrame(const PictureSet& builtIn) {
    std::vector<PreparedPicture> decoded;
    const std::vector<Slot> list = slots();
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].firstFrame) continue;
        const bool bakedForEveryScale =
            !bakedForm(list[i], 1, builtIn).empty() && !bakedForm(list[i], 2, builtIn).empty();
        if (!bakedForEveryScale) decoded.push_back(prepare(i, list[i], 0, builtIn));
    }
    return decoded;
}

// Main thread: prepares and uploads every picture now (all), or those the first frame
// does not show (rest).
enum class Which { all, rest };

void loadNow(const PictureSet& builtIn, int scale, Which which) {
    if (which == Which::all) {
        g_vBackgroundImage.clear();
        g_vNumberImage.clear();
    }
    const std::vector<Slot> list = slots();
    for (size_t i = 0; i < list.size(); ++i) {
        if (which == Which::rest && list[i].firstFrame) continue;
        place(prepare(i, list[i], scale, builtIn));
    }
}

}  // namespace

void loadImageAssets(const PictureSet& builtIn, int scale) { loadNow(builtIn, scale, Which::all); }

FirstFrameDecoder::~FirstFrameDecoder() {
    if (m_thread.joinable()) m_thread.join();
}

void FirstFrameDecoder::start(PictureSet builtIn) {
    m_builtIn = std::move(builtIn);
    try {
        m_thread = std::thread([this] { m_done = decodeFirstFrame(m_builtIn); });
    } catch (const std::system_error&) {
        // No thread: decoded here and now.
        m_done = decodeFirstFrame(m_builtIn);
    }
}

std::vector<PreparedPicture> FirstFrameDecoder::take() {
    if (m_thread.joinable()) m_thread.join();
    return std::move(m_done);
}

void loadFirstFramePictures(FirstFrameDecoder& decoder, int scale) {
    g_vBackgroundImage.clear();
    g_vNumberImage.clear();
    const std::vector<Slot> list = slots();
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].firstFrame) handleOf(i) = {};
    }
    std::vector<bool> placed(list.size(), false);
    for (PreparedPicture& prepared : decoder.take()) {
        scaleFor(list[prepared.slot], scale, prepared);
        place(prepared);
        placed[prepared.slot] = true;
    }
    // The baked ones, now that the scale is known.
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].firstFrame && !placed[i]) place(prepare(i, list[i], scale, decoder.pictures()));
    }
}

PictureLoader::~PictureLoader() { stop(); }

void PictureLoader::start(PictureSet builtIn, int scale) {
    stop();
    m_stopping = false;
    m_builtIn = std::move(builtIn);
    try {
        m_thread = std::thread([this, scale] {
            const PictureSet& builtIn = m_builtIn;
            const std::vector<Slot> list = slots();
            for (size_t i = 0; i < list.size() && !m_stopping.load(); ++i) {
                if (list[i].firstFrame) continue;
                PreparedPicture arrived = prepare(i, list[i], scale, builtIn);
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    m_arrived.push_back(std::move(arrived));
                }
                platform::wakeMainLoop();
            }
        });
    } catch (const std::system_error&) {
        // No thread: the rest is prepared on this thread, as before the first frame.
        loadNow(m_builtIn, scale, Which::rest);
    }
}

size_t PictureLoader::uploadArrived() {
    std::deque<PreparedPicture> arrived;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        arrived.swap(m_arrived);
    }
    for (const PreparedPicture& one : arrived) place(one);
    return arrived.size();
}

void PictureLoader::stop() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_arrived.clear();
}
