// Finding the pictures (beside the program, else built in) and loading them in their fixed order.
#include "ui/assets.h"

#include "platform/app_control.h"
#include "platform/resources.h"
#include "ui/timer.h"
#include "ui/widgets.h"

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

std::vector<Slot> slots() {
    std::vector<Slot> list;
    for (int i = 1; i <= 5; ++i) list.push_back({"p" + std::to_string(i) + "_2x", 850, 580, i == 1});
    list.push_back({"downloading_2x", 173, 16, true});
    list.push_back({"downError_2x", 272, 16, false});
    list.push_back({"download_4x", 88, 40, false});
    list.push_back({"download_hover_4x", 88, 40, false});
    list.push_back({"close_hover_4x", 30, 30, false});
    for (int digit = 0; digit <= 9; ++digit) {
        list.push_back({std::to_string(digit) + "_2x", numWidth[digit], numHeight[digit], true});
    }
    list.push_back({"percent_2x", 21, 24, true});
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

// Any thread: the picture decoded and, with a scale, made the size the framebuffer needs.
// what names it in a failure line; missing when neither the folder nor the set has it.
void prepare(const Slot& slot, int scale, const PictureSet& builtIn, Imguihelper::DecodedPicture& picture,
             std::string& what, bool& missing) {
    const PictureSource source = findPicture(slot.name, "png", builtIn);
    missing = source.path.empty() && source.bytes.empty();
    if (missing) return;
    what = source.bytes.empty() ? source.path : slot.name + ".png (built in)";
    picture =
        source.bytes.empty() ? Imguihelper::DecodePictureFile(source.path) : Imguihelper::DecodePicture(source.bytes);
    if (scale > 0) picture = Imguihelper::ScaledDown(std::move(picture), slot.width * scale, slot.height * scale);
}

// Main thread: uploads a prepared picture into its place.
void place(size_t i, const Imguihelper::DecodedPicture& picture, const std::string& what, bool missing) {
    if (missing) {
        std::cerr << "Failed to load texture: no such resource" << std::endl;
        handleOf(i) = {};
        return;
    }
    handleOf(i) = Imguihelper::UploadPicture(picture, what);
}

enum class Which { all, firstFrame, rest };

// Main thread: prepares and uploads the chosen pictures now; with firstFrame, every other
// place is emptied for the loader to fill.
void loadNow(const PictureSet& builtIn, int scale, Which which) {
    if (which != Which::rest) {
        g_vBackgroundImage.clear();
        g_vNumberImage.clear();
    }
    const std::vector<Slot> list = slots();
    for (size_t i = 0; i < list.size(); ++i) {
        const bool wanted = which == Which::all || list[i].firstFrame == (which == Which::firstFrame);
        if (!wanted) {
            if (which == Which::firstFrame) handleOf(i) = {};
            continue;
        }
        Imguihelper::DecodedPicture picture;
        std::string what;
        bool missing = false;
        prepare(list[i], scale, builtIn, picture, what, missing);
        place(i, picture, what, missing);
    }
}

}  // namespace

void loadImageAssets(const PictureSet& builtIn, int scale) { loadNow(builtIn, scale, Which::all); }

void loadFirstFramePictures(const PictureSet& builtIn, int scale) { loadNow(builtIn, scale, Which::firstFrame); }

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
                Arrived arrived;
                arrived.slot = i;
                prepare(list[i], scale, builtIn, arrived.picture, arrived.what, arrived.missing);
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
    std::deque<Arrived> arrived;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        arrived.swap(m_arrived);
    }
    for (const Arrived& one : arrived) place(one.slot, one.picture, one.what, one.missing);
    return arrived.size();
}

void PictureLoader::stop() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_arrived.clear();
}
