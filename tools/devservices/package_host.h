// The package host: files below a root folder over GET and HEAD, with byte
// ranges as a web server serves them, and the faults tests ask for. main.cpp installs it.
#pragma once

#include <cstdint>
#include <string>

#include <httplib.h>

#include "json_log.h"

struct PackageMode {
    enum Kind { Normal, NotFound, ErrorOnce, DropAfter, StallAfter, IgnoreRange, Slow, Short206, OtherRange, Page200 };
    Kind kind = Normal;
    std::uint64_t bytes = 0;  // N of drop-after, stall-after and short-206, B of slow
    double seconds = 0;       // S of stall-after
};

// normal | 404 | 500-once | drop-after:N | stall-after:N:S | ignore-range | slow:B |
// short-206:N | other-range | page-200
bool parsePackageMode(const std::string& text, PackageMode& mode);

struct PackageSettings {
    std::string root;  // absolute, without symbolic links (realpath)
    PackageMode mode;
};

// Both objects must outlive the server.
void installPackageHost(httplib::Server& server, const PackageSettings& settings, JsonLinesLog& log);
