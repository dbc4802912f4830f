// The event spool: its place, its lines, and its changes under the lock.
#include "report/spool.h"

#include "platform/text.h"
#include "platform/wide_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// How long a change waits for another copy's lock before it gives up: a copy holds it
// only while it appends a line or rewrites the file.
constexpr int64_t kLockWaitMs = 2000;

bool lowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The time of a stamp "<letters><digits><letters>"; false when it is not one.
bool stampTime(const std::string& stamp, int64_t& timeMs) {
    if (stamp.size() < 19) return false;  // the key is cut from 16 characters at index 3
    size_t i = 0;
    while (i < stamp.size() && lowerLetter(stamp[i])) ++i;
    const size_t digitsStart = i;
    while (i < stamp.size() && digit(stamp[i])) ++i;
    const size_t digits = i - digitsStart;
    const size_t wordStart = i;
    while (i < stamp.size() && lowerLetter(stamp[i])) ++i;
    if (digitsStart == 0 || digits == 0 || digits > 18 || wordStart == stamp.size() || i != stamp.size()) return false;
    timeMs = 0;
    for (size_t k = digitsStart; k < wordStart; ++k) timeMs = timeMs * 10 + (stamp[k] - '0');
    return true;
}

// Standard base64 without line breaks, as the cipher writes it.
bool base64Text(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        if (!(lowerLetter(c) || (c >= 'A' && c <= 'Z') || digit(c) || c == '+' || c == '/')) return false;
    }
    return true;
}

bool tooOld(const SpooledRecord& record, int64_t nowMs) { return nowMs - record.timeMs >= kSpoolMaxAgeMs; }

// Why a spool could not be opened, for errno after platform::openRegularFile.
std::string openFailure(int error) {
    switch (error) {
        case ELOOP:
            return "a symbolic link";
        case EINVAL:
            return "not a regular file";
        case EMLINK:
            return "more than one link";
        default:
            return std::string("unreadable (") + std::strerror(error) + ")";
    }
}

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd != -1) close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now; false when close reports a failure (a write that did not reach the disk).
    bool closeNow() {
        const int fd = m_fd;
        m_fd = -1;
        return close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// flock on the lock file while it lives, waited for at most kLockWaitMs. The file is
// made (0600) when missing and never removed: a copy that holds a lock on a removed
// file would not keep out one that made a new file.
class SpoolLock {
public:
    explicit SpoolLock(const std::string& path) : m_file(platform::openRegularFile(path, "a", 0600)) {
        if (!m_file) {
            m_error = "events.lock: " + openFailure(errno);
            return;
        }
        const int fd = fileno(m_file.get());
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
        for (;;) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= end) {
                m_error = std::string("events.lock: ") + std::strerror(errno);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool held() const { return m_held; }
    const std::string& error() const { return m_error; }

private:
    FileHandle m_file;  // closing it lets the lock go
    bool m_held = false;
    std::string m_error;  // why it is not held
};

}  // namespace

std::string eventSpoolPath(const char* xdgStateHome, const char* home, const std::string& accountHome) {
    const std::string tail = "/pellendor-launcher/events";
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return xdgStateHome + tail;
    // The home folder as the download folder finds it.
    const auto usable = [](const std::string& folder) { return !folder.empty() && platform::isUtf8(folder); };
    if (home != nullptr && usable(home)) return home + ("/.local/state" + tail);
    if (usable(accountHome)) return accountHome + "/.local/state" + tail;
    return "";
}

bool parseSpool(const std::string& text, std::vector<SpooledRecord>& records) {
    records.clear();
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) return false;  // a line without its end
        const size_t space = text.find(' ', start);
        if (space == std::string::npos || space > end) return false;
        SpooledRecord record;
        record.stamp = text.substr(start, space - start);
        record.body = text.substr(space + 1, end - space - 1);
        if (!stampTime(record.stamp, record.timeMs) || !base64Text(record.body)) return false;
        records.push_back(std::move(record));
        start = end + 1;
    }
    return true;
}

EventSpool::EventSpool(std::string path) : m_path(std::move(path)) {
    const size_t slash = m_path.rfind('/');
    m_folder = slash == std::string::npos ? "." : m_path.substr(0, slash);
}

std::vector<SpooledRecord> EventSpool::load(int64_t nowMs) {
    std::vector<SpooledRecord> fresh;
    struct stat info;
    // Nothing spooled: no folder and no lock file are made.
    if (m_path.empty() || m_off || lstat(m_path.c_str(), &info) != 0) return fresh;
    SpoolLock lock(m_folder + "/events.lock");
    if (!lock.held()) {
        notWritten(lock.error());
        return fresh;
    }
    std::vector<SpooledRecord> records;
    const std::string reason = read(records);
    if (!reason.empty()) {
        setAside(reason);
        return fresh;
    }
    // An empty file, or records too old, are left for finish to take away.
    m_tidy = records.empty();
    for (SpooledRecord& record : records) {
        if (tooOld(record, nowMs))
            m_tidy = true;
        else
            fresh.push_back(std::move(record));
    }
    return fresh;
}

void EventSpool::delivered(const SpooledRecord& record) {
    if (!m_path.empty()) m_deliveredLines.push_back(record.line());
}

void EventSpool::add(const std::string& stamp, const std::string& body) {
    if (m_path.empty() || m_off) return;
    const std::string line = stamp + " " + body + "\n";
    if (line.size() > kSpoolCapBytes) return;  // would never fit
    // Once a line waits, the later ones wait behind it, so that the order stays.
    if (!m_waiting.empty() || !makeFolders()) {
        m_waiting.push_back(line);
        return;
    }
    SpoolLock lock(m_folder + "/events.lock");
    if (!lock.held()) notWritten(lock.error());
    if (!lock.held() || !append(line)) m_waiting.push_back(line);
}

void EventSpool::finish(int64_t nowMs) {
    if (m_path.empty() || m_off || (m_deliveredLines.empty() && m_waiting.empty() && !m_tidy)) return;
    if (!m_waiting.empty() && !makeFolders()) return;
    struct stat info;
    // The folder has gone meanwhile, and nothing waits: nothing to take away.
    if (m_waiting.empty() && stat(m_folder.c_str(), &info) != 0) return;
    SpoolLock lock(m_folder + "/events.lock");
    if (!lock.held()) {
        notWritten(lock.error());
        return;
    }
    // Read again under the lock: another copy may have appended since the start.
    std::vector<SpooledRecord> records;
    const std::string reason = read(records);
    if (!reason.empty()) {
        if (!setAside(reason)) return;
        records.clear();
    }
    std::vector<std::string> lines;
    std::vector<std::string> toTake = std::move(m_deliveredLines);
    for (const SpooledRecord& record : records) {
        const std::string line = record.line();
        const auto taken = std::find(toTake.begin(), toTake.end(), line);
        if (taken != toTake.end()) {
            toTake.erase(taken);
        } else if (!tooOld(record, nowMs)) {
            lines.push_back(line);
        }
    }
    lines.insert(lines.end(), m_waiting.begin(), m_waiting.end());
    // The oldest go until the rest fits.
    size_t total = 0;
    for (const std::string& line : lines) total += line.size();
    size_t dropped = 0;
    while (total > kSpoolCapBytes) total -= lines[dropped++].size();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(dropped));

    m_deliveredLines.clear();
    m_waiting.clear();
    m_tidy = false;
    bool same = lines.size() == records.size() && !records.empty();
    for (size_t i = 0; same && i < lines.size(); ++i) same = lines[i] == records[i].line();
    if (!same) rewrite(lines);
}

std::string EventSpool::read(std::vector<SpooledRecord>& records) const {
    records.clear();
    FileHandle file(platform::openRegularFile(m_path, "r"));
    if (!file) return errno == ENOENT ? "" : openFailure(errno);
    // One byte more than the cap tells a longer file without reading all of it.
    std::string text(kSpoolCapBytes + 1, '\0');
    const size_t got = std::fread(&text[0], 1, text.size(), file.get());
    if (std::ferror(file.get())) return "unreadable";
    if (got > kSpoolCapBytes) return "longer than " + std::to_string(kSpoolCapBytes) + " bytes";
    text.resize(got);
    if (!parseSpool(text, records)) return "malformed";
    return "";
}

bool EventSpool::setAside(const std::string& reason) {
    const std::string bad = m_folder + "/events.bad";
    // rename moves a link itself, never what it points to.
    if (std::rename(m_path.c_str(), bad.c_str()) == 0) {
        std::fprintf(stderr, "event spool %s set aside as %s: %s\n", m_path.c_str(), bad.c_str(), reason.c_str());
        return true;
    }
    std::fprintf(stderr, "event spool %s (%s) cannot be set aside: %s\n", m_path.c_str(), reason.c_str(),
                 std::strerror(errno));
    m_off = true;
    return false;
}

bool EventSpool::makeFolders() {
    struct stat info;
    if (stat(m_folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    for (size_t i = 1; i <= m_folder.size(); ++i) {
        if (i < m_folder.size() && m_folder[i] != '/') continue;
        const std::string part = m_folder.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            notWritten(part + ": " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

void EventSpool::notWritten(const std::string& reason) {
    if (m_toldNotWritten) return;
    m_toldNotWritten = true;
    std::fprintf(stderr, "event spool %s not written: %s\n", m_path.c_str(), reason.c_str());
}

bool EventSpool::append(const std::string& line) {
    FileHandle file(platform::openRegularFile(m_path, "a", 0600));
    if (!file && (errno == ELOOP || errno == EINVAL || errno == EMLINK)) {
        // Something else took the spool's place during the run.
        if (!setAside(openFailure(errno))) return false;
        file = platform::openRegularFile(m_path, "a", 0600);
    }
    if (!file) {
        notWritten(std::strerror(errno));
        return false;
    }
    const int fd = fileno(file.get());
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    if (static_cast<size_t>(info.st_size) + line.size() > kSpoolCapBytes) return false;  // waits for finish
    if ((info.st_mode & 07777) != 0600) fchmod(fd, 0600);
    if (writeAll(fd, line)) return true;
    // A line written in part would spoil the file: it is cut back.
    if (ftruncate(fd, info.st_size) != 0) notWritten(std::strerror(errno));
    return false;
}

bool EventSpool::rewrite(const std::vector<std::string>& lines) {
    if (lines.empty()) {
        if (unlink(m_path.c_str()) == 0 || errno == ENOENT) return true;
        notWritten(std::strerror(errno));
        return false;
    }
    // Under the lock no other copy uses the temporary file: one left behind is a crashed copy's.
    const std::string temporary = m_folder + "/events.tmp";
    unlink(temporary.c_str());
    Descriptor file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    std::string text;
    for (const std::string& line : lines) text += line;
    const bool written = file.get() != -1 && writeAll(file.get(), text) && fsync(file.get()) == 0 && file.closeNow();
    if (!written || std::rename(temporary.c_str(), m_path.c_str()) != 0) {
        notWritten(std::strerror(errno));
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
