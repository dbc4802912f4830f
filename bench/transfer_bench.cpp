// The launcher's own transfer and verification of one package, without the
// screen or the version query, for bench/transfer.sh. Prints its peak memory.
// Usage: transfer_bench URL MD5 DIR  (the download goes to DIR; the opener is
// whatever xdg-open is first on PATH)
#include "downloader/downloader_object.h"
#include "support/downloader_probe.h"

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s URL MD5 DIR\n", argv[0]);
        return 2;
    }
    // No report service here: the events stay queued.
    DownloaderProbe downloader(DownloaderProbe::quietSettings());
    DownloaderProbe& probe = downloader;

    probe.preparePackage(argv[1], argv[2]);
    probe.identity().m_filePath = downloaderObject::string_to_wstring(argv[3]);
    probe.identity().m_fileNameNew = L"velunari.dmg";

    std::mutex mutex;
    std::condition_variable ended;
    int result = -1;  // guarded by mutex: 0 verified and handed over, 1 failed
    downloader.setQuitCallBack([&] {
        std::lock_guard<std::mutex> guard(mutex);
        result = 0;
        ended.notify_all();
    });
    downloader.setdownloadFinishCallBack([&](bool, std::wstring) {
        std::lock_guard<std::mutex> guard(mutex);
        result = 1;
        ended.notify_all();
    });

    // The progress lines are not what is measured.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 2;
    if (!probe.startTransfer()) {
        std::fprintf(stderr, "transfer_bench: the transfer did not start\n");
        return 2;
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return result >= 0; });
    }
    downloader.release();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "peak_kib=%ld result=%s\n", usage.ru_maxrss, result == 0 ? "ok" : "failed");
    return result;
}
