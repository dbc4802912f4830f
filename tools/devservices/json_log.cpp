// JSON-lines request logs of the local services.
#include "json_log.h"

#include <memory>
#include <sstream>

// Writes each JSON value as one line of a file, which open truncates first. With an empty path
// m_file stays null, and write then returns without output.
bool JsonLinesLog::open(const std::string& path) {
    if (path.empty()) return true;
    m_file.reset(std::fopen(path.c_str(), "w"));
    return m_file != nullptr;
}

void JsonLinesLog::write(const Json::Value& line) {
    // Formatted before the lock is taken, so threads wait only for the file output.
    std::string text = compactJson(line) + "\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_file) return;
    std::fwrite(text.data(), 1, text.size(), m_file.get());
    std::fflush(m_file.get());
}

std::string compactJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // Empty indentation keeps the value on one line.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    writer->write(value, &out);
    return out.str();
}
