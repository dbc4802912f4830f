// Finding the pictures (beside the program, else built in) and loading them in their fixed order.
#include "ui/assets.h"

#include "downloader/journal.h"
#include "platform/app_control.h"
#include "platform/resources.h"
#include "ui/baked_picture.h"
#include "ui/picture_sizes.h"
#include "ui/screen_table.h"

#include <sys/stat.h>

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

// Every picture of the launcher's screen in its fixed order (the table's): the size it is
// drawn at, and whether the first frame shows it (by the screen's rows: the first
// background, the caption, the digits and the percent sign). Slot i is picture i.
struct Slot {
    std::string_view name;
    int width;
    int height;
    bool firstFrame;
};

const std::vector<Slot>& slots() {
    static const std::vector<Slot> made = [] {
        const ui::ScreenTable& table = ui::launcherScreen();
        const ScreenSnapshot first = ui::firstFrameSnapshot(table);
        std::vector<Slot> all;
        for (size_t i = 0; i < table.pictures.size(); ++i) {
            const PictureSize& size = table.pictures[i];
            all.push_back({size.name, size.width, size.height, ui::drawsPicture(table, first, i)});
        }
        return all;
    }();
    return made;
}

// The slide show's frames, as slots, in order.
const std::vector<size_t>& backgrounds() {
    static const std::vector<size_t> found = ui::backgroundPictures(ui::launcherScreen());
    return found;
}

bool isBackground(size_t slot) {
    for (size_t b : backgrounds()) {
        if (b == slot) return true;
    }
    return false;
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
    return baked.empty() || !getResourcePath(std::string(slot.name), "png").empty() ? std::string_view() : baked;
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
    const PictureSource source = findPicture(std::string(slot.name), "png", builtIn);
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
    Imguihelper::TextureHandle& handle = pictures[prepared.slot];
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
    for (size_t i = 0; i < slots().size(); ++i) {
        const Slot& slot = slots()[i];
        if (!slot.firstFrame) continue;
        const bool bakedForEveryScale = !bakedForm(slot, 1, builtIn).empty() && !bakedForm(slot, 2, builtIn).empty();
        if (!bakedForEveryScale) decoded.push_back(prepare(i, slot, 0, builtIn));
    }
    return decoded;
}

}  // namespace

void loadImageAssets(ScreenPictures& pictures, const PictureSet& builtIn, Journal& journal, int scale) {
    for (size_t i = 0; i < slots().size(); ++i)
        place(pictures, prepare(i, slots()[i], scale, builtIn, Baked::stream), journal);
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
    for (size_t i = 0; i < slots().size(); ++i) {
        if (!slots()[i].firstFrame) pictures[i] = {};
    }
    std::vector<bool> placed(slots().size(), false);
    for (PreparedPicture& prepared : decoder.take()) {
        scaleFor(slots()[prepared.slot], scale, prepared);
        place(pictures, prepared, journal);
        placed[prepared.slot] = true;
    }
    // The baked ones, now that the scale is known.
    for (size_t i = 0; i < slots().size(); ++i) {
        if (slots()[i].firstFrame && !placed[i]) {
            place(pictures, prepare(i, slots()[i], scale, decoder.pictures(), Baked::stream), journal);
        }
    }
}

PictureLoader::PictureLoader(Journal& journal)
    : m_journal(journal), m_backgroundFailed(backgrounds().size(), false), m_backgroundForms(backgrounds().size()) {}

PictureLoader::~PictureLoader() { stop(); }

void PictureLoader::start(PictureSet builtIn, int scale, platform::AppControl& control) {
    stop();
    m_stopping = false;
    m_builtIn = std::move(builtIn);
    m_scale = scale;
    m_backgroundFailed.assign(backgrounds().size(), false);
    // Whether a file beside the program overrides a background is looked up once, here,
    // not at each turn of the slide show.
    m_backgroundForms.clear();
    for (size_t slot : backgrounds()) m_backgroundForms.push_back(bakedForm(slots()[slot], scale, m_builtIn));
    m_backgroundsKept = false;
    // The pictures the first frame does not show, but for the backgrounds, in their
    // order, into the queue.
    const auto prepareRest = [this, scale, &control] {
        for (size_t i = 0; i < slots().size() && !m_stopping.load(); ++i) {
            if (slots()[i].firstFrame || isBackground(i)) continue;
            PreparedPicture arrived = prepare(i, slots()[i], scale, m_builtIn);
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
        if (ui::drawsPicture(ui::launcherScreen(), shown, one.slot)) ++drawn;
    }
    return drawn;
}

void PictureLoader::keepBackgrounds(ScreenPictures& pictures, int shown) {
    if (!m_backgroundsKept) {
        // The first frame's loading made (or failed to make) the first one.
        m_backgroundsKept = true;
        m_backgroundFailed[0] = !pictures[backgrounds()[0]];
    }
    const size_t count = backgrounds().size();
    const size_t now = shown >= 0 ? static_cast<size_t>(shown) % count : 0;
    Imguihelper::TextureHandle& nowHandle = pictures[backgrounds()[now]];
    if (nowHandle) return;
    // The texture of the one shown before is taken along: refilled when the new one is
    // built in and of its size, so that two backgrounds never sit side by side.
    Imguihelper::TextureHandle before;
    for (size_t i = 0; i < count; ++i) {
        Imguihelper::TextureHandle& handle = pictures[backgrounds()[i]];
        if (!handle) continue;
        if (before) Imguihelper::DeleteTexture(before);
        before = handle;
        handle = {};
    }
    if (m_backgroundFailed[now]) {
        Imguihelper::DeleteTexture(before);
        return;
    }
    const size_t slot = backgrounds()[now];
    if (!m_backgroundForms[now].empty()) {
        const Imguihelper::MadeTexture made =
            Imguihelper::UploadBaked(m_backgroundForms[now], bakedWhat(slots()[slot], m_scale), before);
        nowHandle = made.handle;
        if (!made.failure.empty()) m_journal.pictureFailed(made.failure);
    } else {
        // A picture beside the program, or none.
        Imguihelper::DeleteTexture(before);
        place(pictures, prepare(slot, slots()[slot], m_scale, m_builtIn), m_journal);
    }
    m_backgroundFailed[now] = !nowHandle;
}

void PictureLoader::stop() {
    m_stopping = true;
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_arrived.clear();
}
