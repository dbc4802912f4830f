// The report service (POST /rpt/json): deciphers each enciphered event record
// with the key cut from its "I:" stamp and logs it. Installed by main.cpp.
#pragma once

#include <httplib.h>

#include "json_log.h"

#include <string>
#include <vector>

struct ReportSettings {
    std::string mode = "record";  // record | hang | long:N, or one of the refusals below
    std::string refusal;          // down | 500 | hang: how the first refusedPosts posts are refused
    long refusedPosts = 0;
    long answerLength = 0;  // N of long:N
    double hangSeconds = 40;
    std::vector<std::string> answers;  // the answer to each post in turn: a status, down or hang
};

// Reads --report-mode (record | hang | long:N | down:N | 500:N | hang:N) into settings;
// false when text is none of them.
bool parseReportMode(const std::string& text, ReportSettings& settings);

// Reads --report-answers (a comma-separated list of statuses 100 to 599, down and hang)
// into settings.answers; false when an item is none of them.
bool parseReportAnswers(const std::string& text, ReportSettings& settings);

// Both objects must outlive the server. The server keeps a connection for 100 requests
// or 60 s idle, as a web server in front of such a service would.
void installReportService(httplib::Server& server, const ReportSettings& settings, JsonLinesLog& log);
