// Records, console lines and spool files for the report tests.
#include "support/report_records.h"

#include "launcher_config.h"
#include "report/cipher.h"
#include "support/stub_command.h"

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace testsupport {

std::vector<std::string> makeRecords(const std::string& tag, int count) {
    std::vector<std::string> records;
    for (int i = 0; i < count; ++i) {
        Json::Value record(Json::objectValue);
        record["code"] = std::to_string(11205 + i);
        record["note"] = tag + " " + std::to_string(i) + " \xc3\xa9";
        records.push_back(Json::FastWriter().write(record));
    }
    return records;
}

SpooledRecord postedAt(int64_t timeMs, const std::string& record) {
    SpooledRecord spooled;
    spooled.stamp = reportStamp(timeMs, config::kReportStampPrefix, config::kReportStampWord);
    spooled.body = AESHelper::aes_encrypt(record, spooled.stamp.substr(3, 16));
    spooled.timeMs = timeMs;
    return spooled;
}

ReportEndpoint reportEndpoint(const std::string& host, long timeoutMs, const std::string& spoolPath) {
    return {"https://" + host + "/rpt/json",
            config::kCaBundle,
            config::kReportStampPrefix,
            config::kReportStampWord,
            1024,
            timeoutMs,
            nullptr,
            spoolPath};
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
}

bool pathExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string pathState(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return "nothing";
    std::ostringstream state;
    state << "type " << (info.st_mode & S_IFMT) << " mode " << std::oct << (info.st_mode & 07777) << std::dec << " uid "
          << info.st_uid << " links " << info.st_nlink;
    if (S_ISREG(info.st_mode)) state << " content " << readFile(path);
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        const ssize_t size = readlink(path.c_str(), target, sizeof target);
        state << " to " << std::string(target, size > 0 ? static_cast<size_t>(size) : 0);
    }
    return state.str();
}

}  // namespace testsupport
