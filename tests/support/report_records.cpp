// Records, notes, console lines and spool files for the report tests.
#include "support/report_records.h"

#include "launcher_config.h"
#include "report/cipher.h"
#include "support/stub_command.h"

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <utility>

// A field that the note's kind does not use counts too, so an expected note must keep its default
// there, as the makers in notes do.
bool operator==(const SenderNote& a, const SenderNote& b) {
    return a.kind == b.kind && a.record == b.record && a.answer == b.answer && a.status == b.status &&
           a.cipher == b.cipher && a.path == b.path && a.reason == b.reason && a.count == b.count && a.spool == b.spool;
}

// GoogleTest finds this by argument-dependent lookup when an assertion fails. Fields that are
// empty, zero or none are left out, so a refused note with status 500 prints its kind number and
// ", status 500" only.
void PrintTo(const SenderNote& note, std::ostream* out) {
    *out << "{kind " << static_cast<int>(note.kind);
    if (!note.record.empty()) *out << ", record " << note.record;
    if (!note.answer.empty()) *out << ", answer " << note.answer;
    if (note.status != 0) *out << ", status " << note.status;
    if (note.cipher != CipherFailure::none) *out << ", cipher " << static_cast<int>(note.cipher);
    if (!note.path.empty()) *out << ", path " << note.path;
    if (!note.reason.empty()) *out << ", reason " << note.reason;
    if (note.count != 0) *out << ", count " << note.count;
    if (!note.spool.empty()) *out << ", spool " << note.spool;
    *out << "}";
}

namespace testsupport {

// The returned function keeps a pointer to this collector. It locks on each call because notes may
// come from another thread than the one that reads them.
SenderNotes NoteCollector::callback() {
    return [this](const SenderNote& note) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_notes.push_back(note);
    };
}

std::vector<SenderNote> NoteCollector::notes() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_notes;
}

// Filters the copy that notes() makes under the lock. Locking here as well would deadlock, since
// std::mutex is not recursive.
std::vector<SenderNote> NoteCollector::notes(SenderNote::Kind kind) const {
    std::vector<SenderNote> found;
    for (const SenderNote& note : notes())
        if (note.kind == kind) found.push_back(note);
    return found;
}

namespace notes {

namespace {
// The makers below start from this default note and fill in only what their kind carries, so a
// stray value in a real note makes the comparison fail.
SenderNote of(SenderNote::Kind kind) {
    SenderNote note;
    note.kind = kind;
    return note;
}
}  // namespace

SenderNote postFailed(const std::string& record) {
    SenderNote note = of(SenderNote::Kind::postFailed);
    note.record = record;
    return note;
}

SenderNote answered(const std::string& answer) {
    SenderNote note = of(SenderNote::Kind::answered);
    note.answer = answer;
    return note;
}

SenderNote refused(long status) {
    SenderNote note = of(SenderNote::Kind::refused);
    note.status = status;
    return note;
}

SenderNote cipherFailed(CipherFailure failure) {
    SenderNote note = of(SenderNote::Kind::cipherFailed);
    note.cipher = failure;
    return note;
}

SenderNote spoolNotUsed(const std::string& path, const std::string& reason) {
    SenderNote note = of(SenderNote::Kind::spoolNotUsed);
    note.path = path;
    note.reason = reason;
    return note;
}

// The spool's path goes into path, not into the spool field; only badFileNotUsed fills that one.
SenderNote spoolNotWritten(const std::string& spool, const std::string& reason) {
    SenderNote note = of(SenderNote::Kind::spoolNotWritten);
    note.path = spool;
    note.reason = reason;
    return note;
}

SenderNote badLinesSetAside(const std::string& spool, size_t count) {
    SenderNote note = of(SenderNote::Kind::badLinesSetAside);
    note.path = spool;
    note.count = count;
    return note;
}

SenderNote badLinesDropped(const std::string& spool, size_t count, const std::string& reason) {
    SenderNote note = of(SenderNote::Kind::badLinesDropped);
    note.path = spool;
    note.count = count;
    note.reason = reason;
    return note;
}

SenderNote badFileNotUsed(const std::string& bad, const std::string& reason, size_t count, const std::string& spool) {
    SenderNote note = of(SenderNote::Kind::badFileNotUsed);
    note.path = bad;
    note.reason = reason;
    note.count = count;
    note.spool = spool;
    return note;
}

}  // namespace notes

// With tag "a" and count 2 the codes are 11205 and 11206 and the notes start "a 0" and "a 1".
// FastWriter ends each record with a line feed, which is part of the text. A count of 0 gives no
// records.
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

// The stamp has to be made first: its 16 characters from index 3 on are what the body is
// enciphered with, so a body only goes with its own stamp.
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

// The line feed is put back on each line, also on a last one that had none: "a\nb" gives "a\n" and
// "b\n".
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

// lstat looks at a link itself, so a dangling link is described and not reported as nothing. A
// regular file of mode 0644 starts "type 32768 mode 644": the type in decimal, the mode in octal.
std::string pathState(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return "nothing";
    std::ostringstream state;
    state << "type " << (info.st_mode & S_IFMT) << " mode " << std::oct << (info.st_mode & 07777) << std::dec << " uid "
          << info.st_uid << " links " << info.st_nlink;
    if (S_ISREG(info.st_mode)) state << " content " << readFile(path);
    if (S_ISLNK(info.st_mode)) {
        char target[4096];
        // readlink writes no terminating zero, so the target's length comes from its result; a
        // failure, -1, gives an empty target.
        const ssize_t size = readlink(path.c_str(), target, sizeof target);
        state << " to " << std::string(target, size > 0 ? static_cast<size_t>(size) : 0);
    }
    return state.str();
}

}  // namespace testsupport
