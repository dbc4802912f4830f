// The event records a test saw, parsed: their codes, and the records of one code.
// Used by every test that reads events, from the downloader's queue or the report service's log.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

namespace testsupport {

class EventLog {
public:
    EventLog() = default;
    // Serialised records, oldest first; one that does not parse becomes {"code":"?"}.
    static EventLog fromRecords(const std::vector<std::string>& records);
    // The report service's log lines (their "record" field), in the order they arrived.
    static EventLog fromReportLog(const std::vector<Json::Value>& lines);

    const std::vector<Json::Value>& records() const { return m_records; }
    bool empty() const { return m_records.empty(); }
    // The codes in order; with only given, just the codes in it.
    std::vector<std::string> codes(const std::vector<int>& only = {}) const;
    // Every record with this code, in order.
    std::vector<Json::Value> withCode(const std::string& code) const;
    // The first record with this code; a null value when there is none.
    Json::Value first(const std::string& code) const;
    // Whether any record has this code.
    bool has(const std::string& code) const;
    void append(const EventLog& more);

private:
    std::vector<Json::Value> m_records;
};

}  // namespace testsupport
