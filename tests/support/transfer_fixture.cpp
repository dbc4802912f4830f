// The shared transfer fixture: HOME, a quiet downloader, runs on its worker.
#include "support/transfer_fixture.h"

#include "support/captured_stdout.h"
#include "support/stub_command.h"

#include <sys/stat.h>

namespace testsupport {

// Runs a downloader against a HOME of the test's own and gathers what its callbacks report. HOME
// is set before makeDownloader creates and initialises the downloader; a test then calls prepare,
// perhaps writePartial, and runTransfer, or else runQuery. The callbacks fill m_outcome under
// m_mutex while the test's thread polls it through ended(), and outcome() hands out a copy.
void TransferFixture::SetUp() {
    if (m_home.empty()) {
        m_home = makeTempDir();
        m_ownsHome = true;
    }
    m_homeEnv.emplace("HOME", m_home);
    m_package = readFile(DevServices::packagePath("mac_arm"));
    ASSERT_EQ(static_cast<int64_t>(m_package.size()), kPackageSize);
    makeDownloader(DownloaderProbe::quietSettings());
}

void TransferFixture::TearDown() {
    // Null when SetUp stopped at its size check; otherwise released while HOME and its folder are
    // still in place.
    if (m_downloader) m_downloader->release();
    m_homeEnv.reset();
    if (m_ownsHome) removeTree(m_home);
}

void TransferFixture::makeDownloader(const DownloaderSettings& settings) {
    if (m_downloader) m_downloader->release();
    m_downloader = std::make_unique<DownloaderProbe>(settings);
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Results add up over the runs of one downloader; only a new downloader clears them, here.
        m_outcome = TransferOutcome();
    }
    downloaderObject& d = *m_downloader;
    {
        CapturedStdout quiet;
        d.init();
    }
    d.setdownloadProgress([this](int percent, bool) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_outcome.percents.push_back(percent);
        }
        // Called after the lock is let go, so the hook may call outcome(), which takes the same
        // non-recursive mutex.
        if (m_onProgress) m_onProgress(percent);
    });
    d.setdownloadFinishCallBack([this](bool ok, std::wstring url) {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_outcome.finishes;
        m_outcome.finishOk = ok;
        m_outcome.finishUrl = url;
    });
    d.setQuitCallBack([this] {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_outcome.quit = true;
    });
}

void TransferFixture::prepare(const std::string& url, const std::string& md5) {
    probe().preparePackage(url, md5);
    m_partial = m_home + "/" + md5 + ".downloadtmp";
}

bool TransferFixture::writePartial(int64_t bytes) {
    // substr stops at the package's end, so a larger count writes the whole package; prepare must
    // have set m_partial first.
    return writeFile(m_partial, m_package.substr(0, static_cast<size_t>(bytes)));
}

std::string TransferFixture::runTransfer() { return run(false); }

std::string TransferFixture::runQuery() { return run(true); }

std::string TransferFixture::run(bool query) {
    CapturedStdout captured;
    EXPECT_TRUE(query ? probe().startQuery() : probe().startTransfer());
    EXPECT_TRUE(waitFor([this] { return ended(); }, kRunWait)) << "no quit or finish callback";
    // The callback comes from the worker while it still runs, so the join must precede take() to
    // capture the rest of its output.
    probe().joinWorker();
    return captured.take();
}

bool TransferFixture::ended() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_outcome.quit || m_outcome.finishes > 0;
}

TransferOutcome TransferFixture::outcome() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_outcome;
}

std::vector<std::string> TransferFixture::getRanges(const DevServices& services) {
    std::vector<std::string> ranges;
    for (const Json::Value& line : services.packageLog()) {
        if (line["method"].asString() == "GET") ranges.push_back(line["range"].asString());
    }
    return ranges;
}

int64_t TransferFixture::fileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

}  // namespace testsupport
