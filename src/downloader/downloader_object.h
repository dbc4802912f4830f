// The process-wide downloader: what to fetch, where to put it, its callbacks into
// the screen, the event queue and the worker threads. Used by the shell and the screen.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class downloaderObject {
public:
    // Any thread. The object is built on first use and destroyed at process exit.
    static downloaderObject& instance();

    downloaderObject(const downloaderObject&) = delete;
    downloaderObject& operator=(const downloaderObject&) = delete;

    // Main thread, once: HTTP library, download location, platform, MAC address,
    // start time, event 11201.
    void init();
    // Main thread, before startWork.
    void setdownloadProgress(std::function<void(int, bool)> callback);
    void setdownloadFinishCallBack(std::function<void(bool, std::wstring)> callback);
    // Main thread: hand-off file, installed-client check, then the version query.
    // May run the quit callback before it returns.
    void startWork();
    // Main thread only (it joins the workers). Any number of calls; later ones do nothing.
    void release();

    // Version query (request thread).
    void requestUrl();
    void requestUrlCallBack(bool ok, const Json::Value& answer);
    static void httpCallBack(const std::string& type, int code, const std::string& response);

    // Package transfer (transfer thread; the first startDownLoad comes from the request thread).
    void startDownLoad();
    bool retryDownload(int step);
    void downloadProgress(int percent);
    void downloadFinishCallBack(bool ok, const std::string& errmsg);

    // Verification, rename and installer hand-over (transfer thread).
    bool dealDownloadFile();
    std::string getMd5(std::wstring path);

    // Platform, installed client, installer.
    void initPlatForm();
    std::wstring hasOldClient();
    void startOldClient(const std::wstring& path);
    void openInstaller(std::wstring path);

    // Download location and channel hand-off file (main thread).
    void initFilePath();
    bool modifyChannel(std::string& errmsg);

    // UTF-32 <-> UTF-8; any thread; empty result and an error line on failure.
    static std::string wstring_to_string(const std::wstring& wide);
    static std::wstring string_to_wstring(const std::string& narrow);

    // Event records; reportFn and reportOpenUrl from any thread.
    void reportFn(int code, Json::Value extra);
    std::string get_mac_address();
    void reportOpenUrl(std::string url);
    // Event sender thread: removes and returns the oldest queued record, or "".
    std::string getReportTask();

    // Members, in the order of the data model. Unless a comment says otherwise a
    // member is written before the thread that reads it is started (no lock needed).
    std::string m_downloadUrl;        // request thread, before the transfer starts
    std::string m_md5;                // request thread, before the transfer starts
    std::string m_versionName;        // request thread, before the transfer starts
    std::wstring m_filePath;          // main thread, init
    std::wstring m_fileNameOld;       // request thread, before the transfer starts
    std::wstring m_fileNameNew;       // main thread, init
    std::string m_oldChannel;         // main thread, startWork
    int32_t m_versionCode = 0;        // request thread
    int32_t m_downloadRetryTimes = 0; // transfer thread only (one transfer at a time)
    std::function<void(int, bool)> m_progressCallBack;           // main thread, before startWork
    std::function<void(bool, std::wstring)> m_finishCallBack;    // main thread, before startWork
    std::function<void()> m_quitCallBack;                        // main thread, before startWork
    std::atomic<bool> m_running{true};     // cleared by release on the main thread; read everywhere
    std::thread m_downloadThread;     // guarded by m_threadMutex (request/transfer thread start it, main joins)
    std::thread m_requestThread;      // guarded by m_threadMutex (request thread restarts it, main joins)
    int32_t m_requestRetryTimes = 0;  // request thread only (one query at a time)
    std::thread m_reportThread;       // constructor starts it, release joins it (main thread)
    std::atomic<bool> m_reportRunning{true};  // cleared by release on the main thread
    std::list<std::string> m_reportList;      // any thread, under m_reportMutex
    std::recursive_mutex m_reportMutex;
    std::string m_clientType;         // main thread, init
    std::string m_platform;           // main thread, init
    std::string m_mac;                // main thread, init
    int64_t m_startTime = 0;          // main thread, init
    int32_t m_progressStep = 0;       // transfer thread only

    // Guards the two worker handles: a worker replaces its own handle while the
    // main thread may be joining it in release.
    std::mutex m_threadMutex;

private:
    downloaderObject();
    ~downloaderObject();
};
