// The downloader's endpoints and limits, as a value handed to it: the build's
// configuration gives the defaults. Used by the application (defaults) and by tests,
// which point it at services of their own and shorten the waits.
#pragma once

#include "launcher_config.h"
#include "net/desktop_proxy.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct DownloaderSettings {
    std::string versionHost = config::kVersionHost;  // host[:port] of the version service
    std::string packageHost = config::kPackageHost;  // host[:port] of the built-in packages
    std::string reportHost = config::kReportHost;    // host[:port] of the report service
    std::string caBundle = config::kCaBundle;        // the CA file every handle trusts; "" the system's store
    std::string clientPath = config::kClientPath;    // the installed client looked for
    int64_t stallLimitMs = 60000;                    // the watchdog's limit; also the size probe's time limit
    int64_t watchdogTickMs = 1000;                   // the watchdog reads the calendar clock in steps of this
    int32_t queryRetries = 3;                        // version queries after the first
    int32_t transferRetries = 3;                     // transfer attempts after the first
    int64_t retryWaitMs = config::kRetryWaitMs;      // before the first retry or repeat; then 2x, 4x (see backoff.h)
    long queryTimeoutMs = 30000;                     // one version query, connection included
    long reportTimeoutMs = 5000;                     // one report post, connection included
    long reportCloseBudgetMs = 3000;                 // all the report sender's posts and lookups once release begins
    bool sendReports = true;                         // false: no sender, records stay queued (tests read them)
    std::string spoolPath;                           // the event spool's file (report/spool.h); "" none
    size_t versionAnswerLimit = 1024 * 1024;         // bytes of a version answer read; a longer one fails the query
    size_t answerTextLimit = 1024;                   // bytes of an answer printed or put into an event
    size_t reportAnswerLimit = 1024;                 // bytes of the report service's answer read
    int64_t commandWaitMs = 10000;                   // how long the opener's or the client starter's end is awaited
    size_t handoffReadLimit = 4096;                  // bytes of the old hand-off file read; a longer one is unreadable
    net::DesktopProxySettings desktopProxy;          // the proxy lookup's command and answer limit
};
