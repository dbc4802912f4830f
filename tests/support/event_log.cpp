// Parsing and filtering of event records for tests.
#include "support/event_log.h"

#include <algorithm>
#include <sstream>

namespace testsupport {

namespace {

// Turns serialised event records into JSON objects once, then answers queries by comparing their
// codes as text. Both factories send each record through parse, which puts {"code":"?"} in place
// of text that is broken or not an object, so the log keeps one entry per input and each can be
// looked up by name.
Json::Value parse(const std::string& text) {
    Json::Value record;
    std::istringstream stream(text);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &record, nullptr) || !record.isObject()) {
        record = Json::Value(Json::objectValue);
        record["code"] = "?";
    }
    return record;
}

}  // namespace

EventLog EventLog::fromRecords(const std::vector<std::string>& records) {
    EventLog log;
    for (const std::string& text : records) log.m_records.push_back(parse(text));
    return log;
}

EventLog EventLog::fromReportLog(const std::vector<Json::Value>& lines) {
    EventLog log;
    // The field holds JSON as a string, hence the second parse. A line without it yields empty
    // text and so the "?" record.
    for (const Json::Value& line : lines) log.m_records.push_back(parse(line["record"].asString()));
    return log;
}

std::vector<std::string> EventLog::codes(const std::vector<int>& only) const {
    std::vector<std::string> list;
    for (const Json::Value& record : m_records) {
        // asString reads a code stored as 12 or as "12" alike.
        const std::string code = record["code"].asString();
        const bool wanted =
            only.empty() || std::any_of(only.begin(), only.end(), [&code](int c) { return std::to_string(c) == code; });
        if (wanted) list.push_back(code);
    }
    return list;
}

std::vector<Json::Value> EventLog::withCode(const std::string& code) const {
    std::vector<Json::Value> list;
    for (const Json::Value& record : m_records) {
        if (record["code"].asString() == code) list.push_back(record);
    }
    return list;
}

Json::Value EventLog::first(const std::string& code) const {
    for (const Json::Value& record : m_records) {
        if (record["code"].asString() == code) return record;
    }
    return Json::Value();
}

bool EventLog::has(const std::string& code) const {
    return std::any_of(m_records.begin(), m_records.end(),
                       [&code](const Json::Value& record) { return record["code"].asString() == code; });
}

void EventLog::append(const EventLog& more) {
    // more must be a different log, since a vector cannot insert a range of itself.
    m_records.insert(m_records.end(), more.m_records.begin(), more.m_records.end());
}

}  // namespace testsupport
