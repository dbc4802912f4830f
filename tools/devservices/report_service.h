// The report service (POST /rpt/json): deciphers each enciphered event record
// with the key cut from its "I:" stamp and logs it. Installed by main.cpp.
#pragma once

#include <httplib.h>

#include "json_log.h"

struct ReportSettings {
    std::string mode;  // record | hang
    double hangSeconds = 40;
};

// Both objects must outlive the server.
void installReportService(httplib::Server& server, const ReportSettings& settings, JsonLinesLog& log);
