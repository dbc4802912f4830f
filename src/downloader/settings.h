// The downloader's limits, as a value handed to it: today's numbers are the defaults.
// Used by the application (defaults) and by tests, which lower them.
#pragma once

#include <cstdint>

struct DownloaderSettings {
    int64_t stallLimitMs = 60000;  // the watchdog's limit; also the size probe's time limit
    int32_t queryRetries = 3;      // version queries after the first
    int32_t transferRetries = 3;   // transfer attempts after the first
    long queryTimeoutSeconds = 30;
    bool sendReports = true;       // false: no sender, records stay queued (tests read them)
};
