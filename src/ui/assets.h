// The screen's pictures (ui/picture_sizes.h) as OpenGL textures, loaded once at start-up.
// Used by the shell (loading) and the screen (drawing).
#pragma once

#include "ui/picture_sizes.h"
#include "ui/pictures.h"
#include "ui/redraw.h"
#include "ui/textures.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class Journal;

namespace platform {
class AppControl;
}

// The screen's textures, one for each picture of its table, in the table's order (for
// the launcher's, kPictureSizes). A picture that failed to load keeps its place as an empty
// handle, which every drawing site skips.
class ScreenPictures {
public:
    explicit ScreenPictures(size_t count = kPictureCount) : m_handles(count) {}
    Imguihelper::TextureHandle& operator[](size_t picture) { return m_handles.at(picture); }
    const Imguihelper::TextureHandle& operator[](size_t picture) const { return m_handles.at(picture); }
    size_t size() const { return m_handles.size(); }

private:
    std::vector<Imguihelper::TextureHandle> m_handles;
};

// Main thread, with the OpenGL context current: loads every picture in its fixed order
// into its place in pictures, each from the resources folder beside the program when it
// holds that picture, else from builtIn (the program passes builtInPictures()). A
// picture that fails to load leaves an empty handle and the journal's failure line.
// scale: textures the size the framebuffer needs (drawn size × scale), built-in ones
// baked at that size; 0 keeps the pictures as decoded (built-in ones: baked at twice).
void loadImageAssets(ScreenPictures& pictures, const PictureSet& builtIn, Journal& journal, int scale = 0);
// One picture ready for its place: decoded (and scaled when asked), or missing.
struct PreparedPicture {
    size_t slot = 0;
    Imguihelper::DecodedPicture picture;
    std::string what;  // names it in a failure line
    bool missing = false;
    // A built-in form left packed (static bytes), which place uploads a strip at a time
    // instead of picture.
    std::string_view baked;
};

// The first frame's pictures decoded on a worker while the window is being made, so that
// the two overlap; loadFirstFramePictures below takes them, scales them to the
// framebuffer and uploads them. Built-in pictures baked for every scale need no decoding
// on the worker: loadFirstFramePictures takes the form of the framebuffer's scale.
// Owned by the application's start-up; the worker touches only its own copy of the set
// and its result, which it hands over when joined.
class FirstFrameDecoder {
public:
    FirstFrameDecoder() = default;
    ~FirstFrameDecoder();
    FirstFrameDecoder(const FirstFrameDecoder&) = delete;
    FirstFrameDecoder& operator=(const FirstFrameDecoder&) = delete;

    // Main thread: starts decoding (the set's bytes must outlive the worker, as the
    // built-in ones do). Without a thread it decodes them at once.
    void start(PictureSet builtIn);
    // Main thread: joins the worker; the decoded pictures in slot order.
    std::vector<PreparedPicture> take();
    // Any thread: the set it was started with.
    const PictureSet& pictures() const { return m_builtIn; }

private:
    PictureSet m_builtIn;                 // written by start before the worker exists
    std::vector<PreparedPicture> m_done;  // the worker's until joined
    std::thread m_thread;                 // main thread: started by start, joined by take
};
// Main thread, OpenGL context current: like loadImageAssets for what the first frame
// shows (the first background, the caption, the digits and the percent sign), from what
// decoder decoded and the forms of its set baked for the scale; the others stay empty
// handles until a PictureLoader has brought them.
void loadFirstFramePictures(ScreenPictures& pictures, FirstFrameDecoder& decoder, int scale, Journal& journal);

// The pictures the first frame does not show: the failure text and the buttons decoded
// on a worker thread and uploaded on the main thread as they arrive; the backgrounds
// made on the main thread when due (keepBackgrounds), since only the shown one stays a
// texture. Owned by the application, which stops it before the OpenGL
// context goes. The worker touches only the picture set, its queue and the wake-up; the
// failures are told through the journal on the main thread, as pictures are uploaded.
class PictureLoader {
public:
    // journal outlives the loader.
    explicit PictureLoader(Journal& journal);
    ~PictureLoader();
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;

    // Main thread: starts the worker on its own copy of the set (whose bytes are not
    // owned: they must outlive the worker, as the built-in ones do). The worker wakes
    // control's main loop as each picture arrives; control must outlive the worker.
    void start(PictureSet builtIn, int scale, platform::AppControl& control);
    // Main thread, OpenGL context current: uploads what arrived into its place in
    // pictures; how many pictures did.
    size_t uploadArrived(ScreenPictures& pictures);
    // The same; how many of them a frame of shown draws, so that only those ask for one.
    size_t uploadArrived(ScreenPictures& pictures, const ScreenSnapshot& shown);
    // Main thread, OpenGL context current, after start: the shown background as a texture
    // (made here when missing; the first frame made the first one), the others' textures
    // freed before it is made. A background that failed to load is not tried again.
    void keepBackgrounds(ScreenPictures& pictures, int shown);
    // Main thread: ends and joins the worker; what has not been uploaded is dropped.
    void stop();

private:
    Journal& m_journal;
    std::mutex m_mutex;
    std::deque<PreparedPicture> m_arrived;  // guarded by m_mutex
    std::atomic<bool> m_stopping{false};    // set by stop, read by the worker between pictures
    std::thread m_thread;                   // main thread: started by start, joined by stop
    PictureSet m_builtIn;                   // written by start before the worker exists
    // Main thread only: the scale the pictures are made for, and by background whether
    // loading it failed (kept for good: it is not tried again). A background is held
    // exactly when its handle is not empty.
    int m_scale = 0;
    std::vector<bool> m_backgroundFailed;
    // By background, its built-in form for the scale; empty when a file beside the program
    // overrides it or the set has none. Found by start.
    std::vector<std::string_view> m_backgroundForms;
    bool m_backgroundsKept = false;  // whether keepBackgrounds has run since start
};
// Full path of a resource installed beside the program, or "" when there is none.
std::string getResourcePath(const std::string& name, const std::string& type);

// Where one picture is read from: a file of the resources folder (path), which
// overrides the built-in bytes; both empty when neither has it.
struct PictureSource {
    std::string path;
    std::string_view bytes;
};
PictureSource findPicture(const std::string& name, const std::string& type, const PictureSet& builtIn);
