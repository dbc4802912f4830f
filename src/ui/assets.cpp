// Finding the pictures (beside the program, else built in) and loading them in their fixed order.
#include "ui/assets.h"

#include "downloader/journal.h"
#include "platform/app_control.h"
#include "platform/resources.h"
#include "ui/baked_picture.h"
#include "ui/picture_sizes.h"

#include <sys/stat.h>

#include <system_error>
#include <tuple>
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
// shows it (the first background, the caption, the digits and the percent sign), its
// place among the screen's textures, and whether a frame of a snapshot draws it.
using Place = Imguihelper::TextureHandle& (*)(ScreenPictures&);
using Shown = bool (*)(const ScreenSnapshot&);
struct Slot {
    const char* name;
    int width;
    int height;
    bool firstFrame;
    Place place;
    Shown shown;
};

template <size_t N>
constexpr Place background = [](ScreenPictures& p) -> Imguihelper::TextureHandle& { return p.backgroundImage[N]; };
template <size_t N>
constexpr Place digit = [](ScreenPictures& p) -> Imguihelper::TextureHandle& { return p.numberImage[N]; };
#define LAUNCHER_PLACE(member) [](ScreenPictures& p) -> Imguihelper::TextureHandle& { return p.member; }
template <int N>
constexpr Shown whileBackground = [](const ScreenSnapshot& s) { return s.background == N; };
constexpr Shown whileDownloading = [](const ScreenSnapshot& s) { return s.status == ui::ScreenState::downloading; };
constexpr Shown whileFailed = [](const ScreenSnapshot& s) { return s.status == ui::ScreenState::failed; };
constexpr Shown whileOpenUrlHovered = [](const ScreenSnapshot& s) {
    return s.status == ui::ScreenState::failed && s.hoverDownload;
};
constexpr Shown whileRetryShown = [](const ScreenSnapshot& s) {
    return s.status == ui::ScreenState::failed && s.retryShown;
};
constexpr Shown whileRetryHovered = [](const ScreenSnapshot& s) {
    return s.status == ui::ScreenState::failed && s.retryShown && s.hoverRetry;
};
constexpr Shown whileCloseHovered = [](const ScreenSnapshot& s) { return s.hoverClose; };

// A slot at the size the build bakes its picture by (ui/picture_sizes.h); a name the
// table lacks does not compile.
constexpr Slot slotOf(const char* name, bool firstFrame, Place place, Shown shown) {
    const PictureSize* size = findPictureSize(name);
    return {name, size->width, size->height, firstFrame, place, shown};
}

constexpr size_t kFirstBackground = 0;
constexpr Slot kSlots[] = {
    slotOf("p1_2x", true, background<0>, whileBackground<0>),
    slotOf("p2_2x", false, background<1>, whileBackground<1>),
    slotOf("p3_2x", false, background<2>, whileBackground<2>),
    slotOf("p4_2x", false, background<3>, whileBackground<3>),
    slotOf("p5_2x", false, background<4>, whileBackground<4>),
    slotOf("downloading_2x", true, LAUNCHER_PLACE(downloadTextImg), whileDownloading),
    slotOf("downError_2x", false, LAUNCHER_PLACE(downloadFailedImg), whileFailed),
    slotOf("download_4x", false, LAUNCHER_PLACE(openUrlImg), whileFailed),
    slotOf("download_hover_4x", false, LAUNCHER_PLACE(openUrlImgHover), whileOpenUrlHovered),
    slotOf("retry_4x", false, LAUNCHER_PLACE(retryImg), whileRetryShown),
    slotOf("retry_hover_4x", false, LAUNCHER_PLACE(retryImgHover), whileRetryHovered),
    slotOf("close_hover_4x", false, LAUNCHER_PLACE(closeImgHover), whileCloseHovered),
    slotOf("0_2x", true, digit<0>, whileDownloading),
    slotOf("1_2x", true, digit<1>, whileDownloading),
    slotOf("2_2x", true, digit<2>, whileDownloading),
    slotOf("3_2x", true, digit<3>, whileDownloading),
    slotOf("4_2x", true, digit<4>, whileDownloading),
    slotOf("5_2x", true, digit<5>, whileDownloading),
    slotOf("6_2x", true, digit<6>, whileDownloading),
    slotOf("7_2x", true, digit<7>, whileDownloading),
    slotOf("8_2x", true, digit<8>, whileDownloading),
    slotOf("9_2x", true, digit<9>, whileDownloading),
    slotOf("percent_2x", true, LAUNCHER_PLACE(percentImg), whileDownloading),
};
constexpr size_t kBackgroundCount = std::tuple_size<decltype(ScreenPictures::backgroundImage)>::value;
#undef LAUNCHER_PLACE
constexpr size_t kSlotCount = sizeof kSlots / sizeof kSlots[0];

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

// How a failure line names a built-in form.
std::string bakedWhat(const Slot& slot, int scale) {
    return std::string(slot.name) + " (built in, " + std::string(bakedType(scale)) + ")";
}

// Whether a built-in picture baked for the scale is unpacked by prepare (on a worker) or
// left for place to upload a strip at a time (on the main thread).
enum class Baked { unpack, stream };

// Any thread: the picture of slot i decoded and, with a scale, scaled; missing when
// neither the folder nor the set has it. A built-in picture baked for the scale is taken
// as it is: no decoding of a PNG, no scaling.
PreparedPicture prepare(size_t i, const Slot& slot, int scale, const PictureSet& builtIn, Baked baked = Baked::unpack) {
    PreparedPicture prepared;
    prepared.slot = i;
    const std::string_view form = bakedForm(slot, scale, builtIn);
    if (!form.empty()) {
        prepared.what = bakedWhat(slot, scale);
        if (baked == Baked::stream) {
            prepared.baked = form;
        } else {
            prepared.picture = Imguihelper::DecodeBaked(form);
        }
        return prepared;
    }
    const PictureSource source = findPicture(slot.name, "png", builtIn);
    prepared.missing = source.path.empty() && source.bytes.empty();
    if (prepared.missing) return prepared;
    prepared.what = source.bytes.empty() ? source.path : std::string(slot.name) + ".png (built in)";
    prepared.picture =
        source.bytes.empty() ? Imguihelper::DecodePictureFile(source.path) : Imguihelper::DecodePicture(source.bytes);
    scaleFor(slot, scale, prepared);
    return prepared;
}

// Main thread: uploads a prepared picture into its place; a failure is told through journal.
void place(ScreenPictures& pictures, const PreparedPicture& prepared, Journal& journal) {
    Imguihelper::TextureHandle& handle = kSlots[prepared.slot].place(pictures);
    if (prepared.missing) {
        journal.pictureFailed("no such resource");
        handle = {};
        return;
    }
    const Imguihelper::MadeTexture made = prepared.baked.empty()
                                              ? Imguihelper::UploadPicture(prepared.picture, prepared.what)
                                              : Imguihelper::UploadBaked(prepared.baked, prepared.what);
    handle = made.handle;
    if (!made.failure.empty()) journal.pictureFailed(made.failure);
}

// Any thread: the first frame's pictures decoded, not scaled; those baked for every
// scale wait for the scale (loadFirstFramePictures).
std::vector<PreparedPicture> decodeFirstFrame(const PictureSet& builtIn) {
    std::vector<PreparedPicture> decoded;
    for (size_t i = 0; i < kSlotCount; ++i) {
        if (!kSlots[i].firstFrame) continue;
        const bool bakedForEveryScale =
            !bakedForm(kSlots[i], 1, builtIn).empty() && !bakedForm(kSlots[i], 2, builtIn).empty();
        if (!bakedForEveryScale) decoded.push_back(prepare(i, kSlots[i], 0, builtIn));
    }
    return decoded;
}

}  // namespace

void loadImageAssets(ScreenPictures& pictures, const PictureSet& builtIn, Journal& journal, int scale) {
    for (size_t i = 0; i < kSlotCount; ++i)
        place(pictures, prepare(i, kSlots[i], scale, builtIn, Baked::stream), journal);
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

void loadFirstFramePictures(ScreenPictures& pictures, FirstFrameDecoder& decoder, int scale, Journal& journal) {
    for (const Slot& slot : kSlots) {
        if (!slot.firstFrame) slot.place(pictures) = {};
    }
    std::vector<bool> placed(kSlotCount, false);
    for (PreparedPicture& prepared : decoder.take()) {
        scaleFor(kSlots[prepared.slot], scale, prepared);
        place(pictures, prepared, journal);
        placed[prepared.slot] = true;
    }
    // The baked ones, now that the scale is known.
    for (size_t i = 0; i < kSlotCount; ++i) {
        if (kSlots[i].firstFrame && !placed[i]) {
            place(pictures, prepare(i, kSlots[i], scale, decoder.pictures(), Baked::stream), journal);
        }
    }
}

PictureLoader::~PictureLoader() { stop(); }

void PictureLoader::start(PictureSet builtIn, int scale, platform::AppControl& control) {
    stop();
    m_stopping = false;
    m_builtIn = std::move(builtIn);
    m_scale = scale;
    m_backgroundFailed.fill(false);
    // Whether a file beside the program overrides a background is looked up once, here,
    // not at each turn of the slide show.
    for (size_t i = 0; i < kBackgroundCount; ++i) {
        m_backgroundForms[i] = bakedForm(kSlots[kFirstBackground + i], scale, m_builtIn);
    }
    m_backgroundsKept = false;
    // The pictures the first frame does not show, but for the backgrounds, in their
    // order, into the queue.
    const auto prepareRest = [this, scale, &control] {
        for (size_t i = kFirstBackground + kBackgroundCount; i < kSlotCount && !m_stopping.load(); ++i) {
            if (kSlots[i].firstFrame) continue;
            PreparedPicture arrived = prepare(i, kSlots[i], scale, m_builtIn);
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_arrived.push_back(std::move(arrived));
            }
            control.wakeMainLoop();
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
    for (const PreparedPicture& one : arrived) place(pictures, one, m_journal);
    return arrived.size();
}

size_t PictureLoader::uploadArrived(ScreenPictures& pictures, const ScreenSnapshot& shown) {
    std::deque<PreparedPicture> arrived;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        arrived.swap(m_arrived);
    }
    size_t drawn = 0;
    for (const PreparedPicture& one : arrived) {
        place(pictures, one, m_journal);
        if (kSlots[one.slot].shown(shown)) ++drawn;
    }
    return drawn;
}

void PictureLoader::keepBackgrounds(ScreenPictures& pictures, int shown) {
    if (!m_backgroundsKept) {
        // The first frame's loading made (or failed to make) the first one.
        m_backgroundsKept = true;
        m_backgroundFailed[0] = !pictures.backgroundImage[0];
    }
    const size_t count = kBackgroundCount;
    const size_t now = shown >= 0 ? static_cast<size_t>(shown) % count : 0;
    Imguihelper::TextureHandle& nowHandle = kSlots[kFirstBackground + now].place(pictures);
    if (nowHandle) return;
    // The texture of the one shown before is taken along: refilled when the new one is
    // built in and of its size, so that two backgrounds never sit side by side.
    Imguihelper::TextureHandle before;
    for (size_t i = 0; i < count; ++i) {
        Imguihelper::TextureHandle& handle = kSlots[kFirstBackground + i].place(pictures);
        if (!handle) continue;
        if (before) Imguihelper::DeleteTexture(before);
        before = handle;
        handle = {};
    }
    if (m_backgroundFailed[now]) {
        Imguihelper::DeleteTexture(before);
        return;
    }
    const size_t slot = kFirstBackground + now;
    if (!m_backgroundForms[now].empty()) {
        const Imguihelper::MadeTexture made =
            Imguihelper::UploadBaked(m_backgroundForms[now], bakedWhat(kSlots[slot], m_scale), before);
        nowHandle = made.handle;
        if (!made.failure.empty()) m_journal.pictureFailed(made.failure);
    } else {
        // A picture beside the program, or none.
        Imguihelper::DeleteTexture(before);
        place(pictures, prepare(slot, kSlots[slot], m_scale, m_builtIn), m_journal);
    }
    m_backgroundFailed[now] = !nowHandle;
}

void PictureLoader::stop() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_arrived.clear();
}
