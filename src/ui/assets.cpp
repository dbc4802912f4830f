// Finding the pictures (beside the program, else built in) and loading them in their fixed order.
#include "ui/assets.h"

#include "platform/app_control.h"
#include "platform/resources.h"
#include "ui/widgets.h"

#include <sys/stat.h>

#include <iostream>
#include <system_error>
#include <utility>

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

// Every picture in its fixed order: the size it is drawn at, whether the first frame
// shows it (the first background, the caption, the digits and the percent sign), and
// its place among the screen's textures.
using Place = Imguihelper::TextureHandle& (*)(ScreenPictures&);
struct Slot {
    const char* name;
    int width;
    int height;
    bool firstFrame;
    Place place;
};

template <size_t N>
constexpr Place background = [](ScreenPictures& p) -> Imguihelper::TextureHandle& { return p.backgroundImage[N]; };
template <size_t N>
constexpr Place digit = [](ScreenPictures& p) -> Imguihelper::TextureHandle& { return p.numberImage[N]; };
#define LAUNCHER_PLACE(member) [](ScreenPictures& p) -> Imguihelper::TextureHandle& { return p.member; }

constexpr Slot kSlots[] = {
    {"p1_2x", 850, 580, true, background<0>},
    {"p2_2x", 850, 580, false, background<1>},
    {"p3_2x", 850, 580, false, background<2>},
    {"p4_2x", 850, 580, false, background<3>},
    {"p5_2x", 850, 580, false, background<4>},
    {"downloading_2x", 173, 16, true, LAUNCHER_PLACE(downloadTextImg)},
    {"downError_2x", 272, 16, false, LAUNCHER_PLACE(downloadFailedImg)},
    {"download_4x", 88, 40, false, LAUNCHER_PLACE(openUrlImg)},
    {"download_hover_4x", 88, 40, false, LAUNCHER_PLACE(openUrlImgHover)},
    {"close_hover_4x", 30, 30, false, LAUNCHER_PLACE(closeImgHover)},
    {"0_2x", numWidth[0], numHeight[0], true, digit<0>},
    {"1_2x", numWidth[1], numHeight[1], true, digit<1>},
    {"2_2x", numWidth[2], numHeight[2], true, digit<2>},
    {"3_2x", numWidth[3], numHeight[3], true, digit<3>},
    {"4_2x", numWidth[4], numHeight[4], true, digit<4>},
    {"5_2x", numWidth[5], numHeight[5], true, digit<5>},
    {"6_2x", numWidth[6], numHeight[6], true, digit<6>},
    {"7_2x", numWidth[7], numHeight[7], true, digit<7>},
    {"8_2x", numWidth[8], numHeight[8], true, digit<8>},
    {"9_2x", numWidth[9], numHeight[9], true, digit<9>},
    {"percent_2x", 21, 24, true, LAUNCHER_PLACE(percentImg)},
};
#undef LAUNCHER_PLACE
constexpr size_t kSlotCount = sizeof kSlots / sizeof kSlots[0];

// Any thread: with a scale, the picture made the size the framebuffer needs.
void scaleFor(const Slot& slot, int scale, PreparedPicture& prepared) {
    if (scale > 0 && !prepared.missing) {
        prepared.picture =
            Imguihelper::ScaledDown(std::move(prepared.picture), slot.width * scale, slot.height * scale);
    }
}

// Any thread: the picture of slot i decoded and, with a scale, scaled; missing when
// neither the folder nor the set has it.
PreparedPicture prepare(size_t i, const Slot& slot, int scale, const PictureSet& builtIn) {
    PreparedPicture prepared;
    prepared.slot = i;
    const PictureSource source = findPicture(slot.name, "png", builtIn);
    prepared.missing = source.path.empty() && source.bytes.empty();
    if (prepared.missing) return prepared;
    prepared.what = source.bytes.empty() ? source.path : std::string(slot.name) + ".png (built in)";
    prepared.picture =
        source.bytes.empty() ? Imguihelper::DecodePictureFile(source.path) : Imguihelper::DecodePicture(source.bytes);
    scaleFor(slot, scale, prepared);
    return prepared;
}

// Main thread: uploads a prepared picture into its place.
void place(ScreenPictures& pictures, const PreparedPicture& prepared) {
    Imguihelper::TextureHandle& handle = kSlots[prepared.slot].place(pictures);
    if (prepared.missing) {
        std::cerr << "Failed to load texture: no such resource" << std::endl;
        handle = {};
        return;
    }
    handle = Imguihelper::UploadPicture(prepared.picture, prepared.what);
}

// Any thread: the first frame's pictures decoded, not scaled.
std::vector<PreparedPicture> decodeFirstFrame(const PictureSet& builtIn) {
    std::vector<PreparedPicture> decoded;
    for (size_t i = 0; i < kSlotCount; ++i) {
        if (kSlots[i].firstFrame) decoded.push_back(prepare(i, kSlots[i], 0, builtIn));
    }
    return decoded;
}

}  // namespace

void loadImageAssets(ScreenPictures& pictures, const PictureSet& builtIn, int scale) {
    for (size_t i = 0; i < kSlotCount; ++i) place(pictures, prepare(i, kSlots[i], scale, builtIn));
}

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

void loadFirstFramePictures(ScreenPictures& pictures, FirstFrameDecoder& decoder, int scale) {
    for (const Slot& slot : kSlots) {
        if (!slot.firstFrame) slot.place(pictures) = {};
    }
    for (PreparedPicture& prepared : decoder.take()) {
        scaleFor(kSlots[prepared.slot], scale, prepared);
        place(pictures, prepared);
    }
}

PictureLoader::~PictureLoader() { stop(); }

void PictureLoader::start(PictureSet builtIn, int scale) {
    stop();
    m_stopping = false;
    m_builtIn = std::move(builtIn);
    // The pictures the first frame does not show, in their order, into the queue.
    const auto prepareRest = [this, scale] {
        for (size_t i = 0; i < kSlotCount && !m_stopping.load(); ++i) {
            if (kSlots[i].firstFrame) continue;
            PreparedPicture arrived = prepare(i, kSlots[i], scale, m_builtIn);
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_arrived.push_back(std::move(arrived));
            }
            platform::wakeMainLoop();
        }
    };
    try {
        m_thread = std::thread(prepareRest);
    } catch (const std::system_error&) {
        // No thread: the rest is prepared on this thread, and uploaded at the next turn.
        prepareRest();
    }
}

size_t PictureLoader::uploadArrived(ScreenPictures& pictures) {
    std::deque<PreparedPicture> arrived;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        arrived.swap(m_arrived);
    }
    for (const PreparedPicture& one : arrived) place(pictures, one);
    return arrived.size();
}

void PictureLoader::stop() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_arrived.clear();
}
