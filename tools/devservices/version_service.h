// The version service (POST /cloud/app/version/latest): canned answers or a fault.
// Installed by main.cpp on its own TLS server.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>

#include "json_log.h"

struct VersionSettings {
    std::string mode;                  // answer | garbage | 500 | close | hang
    std::vector<std::string> answers;  // answer bodies in order; the last one repeats
    double hangSeconds = 40;
};

// The answer used when no answer file is given: the mac_intel demo package on
// the package host at hostAndPort, with its digest read from packageRoot.
// False with a message in error when the package cannot be read.
bool defaultVersionAnswer(const std::string& packageRoot, const std::string& hostAndPort, std::string& answer,
                          std::string& error);

// Both objects must outlive the server.
void installVersionService(httplib::Server& server, const VersionSettings& settings, JsonLinesLog& log);
