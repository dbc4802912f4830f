// The package host's fault modes (--package-mode), read from a comma-separated
// list of modes that combine. package_host.cpp answers by them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct PackageMode {
    bool notFound = false;                    // 404
    bool errorOnce = false;                   // 500-once
    std::optional<std::uint64_t> dropAfter;   // drop-after:N
    bool dropEach = false;                    // drop-each:N: dropAfter applies to every GET
    std::optional<std::uint64_t> stallAfter;  // stall-after:N:S
    double stallSeconds = 0;                  // S of stall-after
    bool ignoreRange = false;                 // ignore-range
    std::uint64_t bytesPerSecond = 0;         // slow:B; 0 without it
    std::optional<std::uint64_t> short206;    // short-206:N
    bool otherRange = false;                  // other-range
    bool page200 = false;                     // page-200
    int headStatus = 0;                       // head:STATUS; 0 without it
    bool headNoLength = false;                // head-no-length
    bool starTotal = false;                   // star-total
    std::optional<std::uint64_t> shortBody;   // short-body:N
    bool range416 = false;                    // range-416 and range-416:N
    std::optional<std::uint64_t> range416Total;
    bool chunked = false;                      // chunked
    std::optional<std::uint64_t> unavailable;  // 503:N and 503-once:N: their Retry-After N
    bool unavailableOnce = false;              // 503-once:N
    std::optional<std::uint64_t> shorter;      // shorter:N
};

// "MODE[,MODE...]" with MODE one of: normal | 404 | 500-once | drop-after:N | drop-each:N |
// stall-after:N:S | ignore-range | slow:B | short-206:N | other-range | page-200 |
// head:STATUS | head-no-length | star-total | short-body:N | range-416[:N] | chunked |
// 503:N | 503-once:N | shorter:N.
// False for an unknown or malformed item, a mode given twice, or modes that
// would answer the same request differently (see the --help text).
bool parsePackageMode(const std::string& text, PackageMode& mode);

// A decimal count of at most 18 digits, without sign or blanks.
bool parseCount(const std::string& text, std::uint64_t& out);
