// A file of JSON lines, one per request, flushed at once so that tests can read
// it while the services run. Shared by the three services; any thread.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

class JsonLinesLog {
public:
    // An empty path gives a log that writes nothing. False when the file cannot be made.
    bool open(const std::string& path);
    void write(const Json::Value& line);

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::mutex m_mutex;                         // guards m_file; taken by every writer thread
    std::unique_ptr<std::FILE, Closer> m_file;  // set once by open on the main thread
};

// Compact one-line JSON text, without a line feed.
std::string compactJson(const Json::Value& value);
