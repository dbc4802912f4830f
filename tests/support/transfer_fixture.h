// A test's own downloader with HOME in a folder of its own, and the transfer (or the
// query and then the transfer) run on its worker until the quit or the finish callback.
// Used by the workflow tests of transfers, proxies, transfer answers and the download folder.
#pragma once

#include "downloader/downloader_object.h"
#include "support/demo_package.h"
#include "support/downloader_probe.h"
#include "support/event_log.h"
#include "support/scoped_env.h"
#include "support/services.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// What the three callbacks saw.
struct TransferOutcome {
    bool quit = false;
    int finishes = 0;
    bool finishOk = true;
    std::wstring finishUrl;
    std::vector<int> percents;  // every progress figure, in order
};

class TransferFixture : public testing::Test {
public:
protected:
    // HOME is m_home, a new folder unless a subclass set m_home (a folder it owns)
    // before it calls SetUp; a quiet downloader.
    void SetUp() override;
    // Releases the downloader, restores HOME, removes m_home when SetUp made it.
    void TearDown() override;

    // A new downloader with these settings, initialised, its callbacks recording.
    void makeDownloader(const DownloaderSettings& settings);
    downloaderObject& downloader() { return *m_downloader; }
    DownloaderProbe& probe() { return *m_downloader; }

    // What the version query would have set; m_partial names the partial file.
    void prepare(const std::string& url, const std::string& md5);
    // The package's first bytes as the partial file.
    bool writePartial(int64_t bytes);

    // The transfer loop alone, or the query loop and then the transfers; each waits
    // for the quit or the finish callback and the worker's end. Their standard output.
    std::string runTransfer();
    std::string runQuery();

    TransferOutcome outcome();
    EventLog takeEvents() { return probe().takeEvents(); }

    // The Range header of each GET the package host logged ("" for none).
    static std::vector<std::string> getRanges(const DevServices& services);
    // The size of a file, -1 when there is none.
    static int64_t fileSize(const std::string& path);

    std::string m_home;     // HOME during the test
    std::string m_package;  // the mac_arm demo package's bytes
    std::string m_partial;  // set by prepare
    // Called on the worker with each progress figure, after it is recorded; set before a run.
    std::function<void(int)> m_onProgress;

private:
    std::string run(bool query);
    bool ended();

    std::unique_ptr<DownloaderProbe> m_downloader;
    bool m_ownsHome = false;             // SetUp made m_home
    std::optional<ScopedEnv> m_homeEnv;  // HOME is m_home from SetUp on
    std::mutex m_mutex;                  // guards m_outcome; the worker writes it
    TransferOutcome m_outcome;
};

}  // namespace testsupport
