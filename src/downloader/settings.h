// The downloader's limits, as a value handed to it: today's numbers are the defaults.
// Used by the application (defaults) and by tests, which lower them.
#pragma once

#include <cstddef>
#include <cstdint>

struct DownloaderSettings {
    int64_t stallLimitMs = 60000;  // the watchdog's limit; also the size probe's time limit
    int32_t queryRetries = 3;      // version queries after the first
    int32_t transferRetries = 3;   // transfer attempts after the first
    long queryTimeoutSeconds = 30;
    bool sendReports = true;                  // false: no sender, records stay queued (tests read them)
    size_t versionAnswerLimit = 1024 * 1024;  // bytes of a version answer read; a longer one fails the query
    size_t answerTextLimit = 1024;            // bytes of an answer printed or put into an event
    size_t reportAnswerLimit = 1024;          // bytes of the report service's answer read
    int64_t commandWaitMs = 10000;            // how long the opener's or the client starter's end is awaited
    size_t handoffReadLimit = 4096;           // bytes of the old hand-off file read; a longer one is unreadable
};
