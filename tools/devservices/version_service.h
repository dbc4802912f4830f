// The version service (POST /cloud/app/version/latest): canned answers or a fault.
// Installed by main.cpp on its own TLS server.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>

#include "json_log.h"

struct VersionSettings {
    std::string mode = "answer";       // answer | garbage | 500 | close | hang | 503 (every query)
    long retryAfterSeconds = 0;        // N of 503:N and 503-once:N
    bool unavailableOnce = false;      // 503-once:N: the first query gets 503:N, later ones answer
    std::vector<std::string> answers;  // answer bodies in order; the last one repeats
    double hangSeconds = 40;
};

// Reads --version-mode (answer | garbage | 500 | close | hang | 503:N | 503-once:N) into
// settings' mode, retryAfterSeconds and unavailableOnce; false when text is none of them.
bool parseVersionMode(const std::string& text, VersionSettings& settings);

// The answer used when no answer file is given: the mac_intel demo package on
// the package host at hostAndPort, with its digest read from packageRoot.
// False with a message in error when the package cannot be read.
bool defaultVersionAnswer(const std::string& packageRoot, const std::string& hostAndPort, std::string& answer,
                          std::string& error);

// All three objects must outlive the server. sentLog gets a line per answer sent.
void installVersionService(httplib::Server& server, const VersionSettings& settings, JsonLinesLog& log,
                           JsonLinesLog& sentLog);
