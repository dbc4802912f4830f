// The event sender thread: posts every queued record, oldest first, enciphered,
// to the report service. Started by the downloader's constructor, ended by release.
#pragma once

#include <string>

// Thread body; url is the report endpoint ("https://<report host>/rpt/json").
void reportThreadFun(const std::string& url);
// The report stamp for a time: prefix, milliseconds in decimal, word.
std::string reportStamp(long long timeMs);
