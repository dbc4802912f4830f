// The package host: files below a root folder over GET and HEAD, with byte
// ranges as a web server serves them, and the faults tests ask for. main.cpp installs it.
#pragma once

#include <string>

#include <httplib.h>

#include "json_log.h"
#include "package_mode.h"

struct PackageSettings {
    std::string root;  // absolute, without symbolic links (realpath)
    PackageMode mode;
    std::string mendedBy;  // once this file exists, requests are answered in normal mode; "" never
};

// Both objects must outlive the server.
void installPackageHost(httplib::Server& server, const PackageSettings& settings, JsonLinesLog& log);
