// The event spool: its place, its lines, and its changes under the lock.
#include "report/spool.h"

#include "platform/text.h"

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

const char* const kSpoolName = "events";
const char* const kLockName = "events.lock";
const char* const kBadName = "events.bad";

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

// The permission bits as four octal digits, "0644".
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd != -1) close(m_fd);
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (m_fd != -1) close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    // Closes now; false when close reports a failure (a write that did not reach the disk).
    bool closeNow() {
        const int fd = m_fd;
        m_fd = -1;
        return close(fd) == 0;
    }

private:
    int m_fd;
};

// One write of the whole of bytes on an O_APPEND descriptor, so that a line of another
// copy never lands inside it; a part written (a full disk) is cut off again.
bool appendWhole(int fd, const std::string& bytes, off_t sizeBefore) {
    ssize_t wrote;
    do {
        wrote = write(fd, bytes.data(), bytes.size());
    } while (wrote < 0 && errno == EINTR);
    if (wrote == static_cast<ssize_t>(bytes.size())) return true;
    int error = wrote < 0 ? errno : ENOSPC;
    // Should the cut fail too, the next reader sets the torn line aside.
    if (wrote > 0 && ftruncate(fd, sizeBefore) != 0) error = errno;
    errno = error;
    return false;
}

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

// Reads size bytes from offset; false on a read error.
bool readAt(int fd, off_t offset, size_t size, std::string& text) {
    text.assign(size, '\0');
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, &text[got], size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    return true;
}

// The last limit bytes of an open file, starting at a line's start: an older line cut by
// the limit is left out; size is the whole file's. False on a read error.
bool readTail(int fd, size_t limit, std::string& text, size_t& size) {
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    size = static_cast<size_t>(info.st_size);
    if (size <= limit) return readAt(fd, 0, size, text);
    // One byte before the window tells whether its first line is whole.
    if (!readAt(fd, static_cast<off_t>(size - limit - 1), limit + 1, text)) return false;
    const size_t firstEnd = text.find('\n');
    text.erase(0, firstEnd == std::string::npos ? text.size() : firstEnd + 1);
    return true;
}

// Whether an open file may be used as one of ours: a regular file of one link, owned by
// the effective user, its mode no wider than 0600 (narrowed when it is). "" when it may,
// else why not.
std::string notOurs(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return std::string("unreadable (") + std::strerror(errno) + ")";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_nlink != 1) return "more than one link";
    if (info.st_uid != geteuid()) return "owned by another user (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & 07777 & ~static_cast<mode_t>(0600)) != 0 && fchmod(fd, 0600) != 0)
        return "mode " + octal(info.st_mode) + " cannot be narrowed (" + std::strerror(errno) + ")";
    return "";
}

// A file in the folder dir, never through a link, checked by notOurs. fd -1 with
// refusal "" when it is missing (and not made) or cannot be opened (errno tells);
// fd -1 with the refusal when it is there but not to be used.
Descriptor openOwn(int dir, const char* name, int flags, std::string& refusal) {
    refusal.clear();
    // O_NONBLOCK: a FIFO at the name must not hold the open up; a regular file ignores it.
    Descriptor fd(openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd.get() == -1) {
        if (errno == ELOOP)
            refusal = "a symbolic link";
        else if (errno == ENXIO || errno == EISDIR)
            refusal = "not a regular file";
        return fd;
    }
    refusal = notOurs(fd.get());
    return refusal.empty() ? std::move(fd) : Descriptor();
}

// flock on the lock file while it lives, waited for at most kLockWaitMs. The file is
// made (0600) when missing and never removed: a copy that holds a lock on a removed
// file would not keep out one that made a new file.
class SpoolLock {
public:
    explicit SpoolLock(int dir) : m_file(openOwn(dir, kLockName, O_RDWR | O_CREAT, m_refusal)) {
        if (!m_refusal.empty()) return;
        if (m_file.get() == -1) {
            m_error = std::string(kLockName) + ": " + std::strerror(errno);
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
        for (;;) {
            if (flock(m_file.get(), LOCK_EX | LOCK_NB) == 0) {
                m_held = true;
                return;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= end) {
                m_error = std::string(kLockName) + ": " + std::strerror(errno);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool held() const { return m_held; }
    // Why the lock file is not one of ours; "" when it is.
    const std::string& refusal() const { return m_refusal; }
    // Why it is not held otherwise.
    const std::string& error() const { return m_error; }

private:
    std::string m_refusal;  // before m_file: set while it is opened
    Descriptor m_file;      // closing it lets the lock go
    bool m_held = false;
    std::string m_error;
};

// lines without their oldest ones, as many as must go for the rest to fit into cap bytes.
std::vector<std::string> keepNewest(const std::vector<std::string>& lines, size_t cap) {
    size_t total = 0;
    for (const std::string& line : lines) total += line.size();
    size_t dropped = 0;
    while (total > cap) total -= lines[dropped++].size();
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(dropped), lines.end());
}

// Writes lines to name in the folder dir anew: a temporary file, synced, renamed over it.
// Under the lock no other copy uses the temporary file: one left behind is a crashed copy's.
bool replaceFile(int folder, const char* name, const std::vector<std::string>& lines) {
    const std::string temporary = std::string(name) + ".tmp";
    unlinkat(folder, temporary.c_str(), 0);
    Descriptor file(openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    std::string text;
    for (const std::string& line : lines) text += line;
    const bool written = file.get() != -1 && writeAll(file.get(), text) && fsync(file.get()) == 0 && file.closeNow();
    if (!written || renameat(folder, temporary.c_str(), folder, name) != 0) {
        const int error = errno;
        unlinkat(folder, temporary.c_str(), 0);
        errno = error;
        return false;
    }
    return true;
}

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

bool parseSpoolLine(const std::string& line, SpooledRecord& record) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    record.stamp = line.substr(0, space);
    record.body = line.substr(space + 1);
    return stampTime(record.stamp, record.timeMs) && base64Text(record.body);
}

bool parseSpool(const std::string& text, std::vector<SpooledRecord>& records, std::vector<std::string>* bad) {
    records.clear();
    if (bad != nullptr) bad->clear();
    bool clean = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool torn = end == std::string::npos;  // a line without its end
        if (torn) end = text.size();
        std::string line = text.substr(start, end - start);
        SpooledRecord record;
        if (!torn && parseSpoolLine(line, record)) {
            records.push_back(std::move(record));
        } else {
            clean = false;
            if (bad != nullptr) bad->push_back(std::move(line));
        }
        start = end + 1;
    }
    return clean;
}

EventSpool::EventSpool(std::string path, SenderNotes notes) : m_path(std::move(path)), m_notes(std::move(notes)) {
    const size_t slash = m_path.rfind('/');
    m_folder = slash == std::string::npos ? "." : m_path.substr(0, slash);
}

std::vector<SpooledRecord> EventSpool::load(int64_t nowMs) {
    std::vector<SpooledRecord> fresh;
    if (m_path.empty() || m_off) return fresh;
    const Descriptor folder(openFolder(false));
    struct stat info;
    // Nothing spooled: no folder and no lock file are made.
    if (folder.get() == -1 || fstatat(folder.get(), kSpoolName, &info, AT_SYMLINK_NOFOLLOW) != 0) return fresh;
    SpoolLock lock(folder.get());
    if (!lock.held()) {
        lockFailed(lock.refusal(), lock.error());
        return fresh;
    }
    std::vector<SpooledRecord> records;
    if (!read(folder.get(), records)) return fresh;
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
    if (!m_waiting.empty()) {
        m_waiting.push_back(line);
        return;
    }
    const Descriptor folder(openFolder(true));
    if (m_off) return;
    if (folder.get() == -1) {
        m_waiting.push_back(line);
        return;
    }
    SpoolLock lock(folder.get());
    if (!lock.held()) lockFailed(lock.refusal(), lock.error());
    if (m_off) return;
    if (!lock.held() || !append(folder.get(), line)) {
        if (!m_off) m_waiting.push_back(line);
    }
}

void EventSpool::finish(int64_t nowMs) {
    if (m_path.empty() || m_off || (m_deliveredLines.empty() && m_waiting.empty() && !m_tidy)) return;
    // The folder has gone meanwhile, and nothing waits: nothing to take away.
    const Descriptor folder(openFolder(!m_waiting.empty()));
    if (folder.get() == -1) return;
    SpoolLock lock(folder.get());
    if (!lock.held()) {
        lockFailed(lock.refusal(), lock.error());
        return;
    }
    // Read again under the lock: another copy may have appended since the start.
    std::vector<SpooledRecord> records;
    if (!read(folder.get(), records)) return;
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
    m_deliveredLines.clear();
    m_waiting.clear();
    m_tidy = false;
    bool same = lines.size() == records.size() && !records.empty();
    for (size_t i = 0; same && i < lines.size(); ++i) same = lines[i] == records[i].line();
    if (!same) rewrite(folder.get(), lines);
}

bool EventSpool::read(int folder, std::vector<SpooledRecord>& records) {
    records.clear();
    std::string refusal;
    const Descriptor file = openOwn(folder, kSpoolName, O_RDONLY, refusal);
    if (!refusal.empty()) {
        refuse(m_path, refusal);
        return false;
    }
    if (file.get() == -1) {
        if (errno == ENOENT) return true;
        notWritten(std::string("unreadable (") + std::strerror(errno) + ")");
        return false;
    }
    std::string text;
    size_t size = 0;
    if (!readTail(file.get(), kSpoolCapBytes, text, size)) {
        notWritten(std::string("unreadable (") + std::strerror(errno) + ")");
        return false;
    }
    std::vector<std::string> bad;
    parseSpool(text, records, &bad);
    // Lines past the cap (a file no copy of this program wrote) go as the oldest would.
    const bool cut = size > text.size();
    if (bad.empty() && !cut) return true;
    if (!bad.empty()) setAsideLines(folder, bad);
    std::vector<std::string> lines;
    for (const SpooledRecord& record : records) lines.push_back(record.line());
    rewrite(folder, lines);
    return true;
}

void EventSpool::setAsideLines(int folder, const std::vector<std::string>& bad) {
    const std::string path = m_folder + "/" + kBadName;
    std::string refusal;
    const Descriptor file = openOwn(folder, kBadName, O_RDWR | O_APPEND | O_CREAT, refusal);
    if (file.get() == -1) {
        const int error = errno;
        SenderNote note;
        note.kind = SenderNote::Kind::badFileNotUsed;
        note.path = path;
        note.reason = refusal.empty() ? std::strerror(error) : refusal;
        note.count = bad.size();
        note.spool = m_path;
        tell(note);
        return;
    }
    std::vector<std::string> lines;
    size_t added = 0;
    for (const std::string& line : bad) {
        // A line too long for the file at all is only counted.
        if (line.size() + 1 > kSpoolBadCapBytes) continue;
        lines.push_back(line + "\n");
        added += lines.back().size();
    }
    struct stat info;
    bool written = fstat(file.get(), &info) == 0;
    if (written && static_cast<size_t>(info.st_size) + added <= kSpoolBadCapBytes) {
        off_t size = info.st_size;
        for (size_t i = 0; written && i < lines.size(); ++i) {
            written = appendWhole(file.get(), lines[i], size);
            size += static_cast<off_t>(lines[i].size());
        }
    } else if (written) {
        // Past the cap: the oldest lines go, the file written anew.
        std::string before;
        size_t size = 0;
        written = readTail(file.get(), kSpoolBadCapBytes, before, size);
        std::vector<std::string> kept;
        for (size_t start = 0; start < before.size();) {
            const size_t end = std::min(before.find('\n', start), before.size() - 1);
            kept.push_back(before.substr(start, end + 1 - start));
            if (kept.back().back() != '\n') kept.back() += '\n';
            start = end + 1;
        }
        kept.insert(kept.end(), lines.begin(), lines.end());
        written = written && replaceFile(folder, kBadName, keepNewest(kept, kSpoolBadCapBytes));
    }
    const int error = errno;
    SenderNote note;
    note.kind = written ? SenderNote::Kind::badLinesSetAside : SenderNote::Kind::badLinesDropped;
    note.path = m_path;
    note.count = bad.size();
    if (!written) note.reason = std::strerror(error);
    tell(note);
}

int EventSpool::openFolder(bool make) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Descriptor folder(open(m_folder.c_str(), flags));
    if (folder.get() == -1 && errno == ENOENT && make) {
        // The parents as they come; the spool's own folder is checked below.
        for (size_t i = 1; i <= m_folder.size(); ++i) {
            if (i < m_folder.size() && m_folder[i] != '/') continue;
            const std::string part = m_folder.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                notWritten(part + ": " + std::strerror(errno));
                return -1;
            }
        }
        folder = Descriptor(open(m_folder.c_str(), flags));
    }
    if (folder.get() == -1) {
        const int error = errno;
        struct stat info;
        // O_DIRECTORY wins over O_NOFOLLOW: a link is told from what lstat says.
        if (error == ELOOP || (error == ENOTDIR && lstat(m_folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)))
            refuse(m_folder, "a symbolic link");
        else if (error == ENOTDIR)
            refuse(m_folder, "not a folder");
        else if (error != ENOENT)
            notWritten(m_folder + ": " + std::strerror(error));
        return -1;
    }
    struct stat info;
    std::string refusal;
    if (fstat(folder.get(), &info) != 0)
        refusal = std::strerror(errno);
    else if (info.st_uid != geteuid())
        refusal = "owned by another user (uid " + std::to_string(info.st_uid) + ")";
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal = "writable by others (mode " + octal(info.st_mode) + ")";
    if (refusal.empty()) return folder.release();
    refuse(m_folder, refusal);
    return -1;
}

void EventSpool::lockFailed(const std::string& refusal, const std::string& error) {
    if (!refusal.empty())
        refuse(m_folder + "/" + kLockName, refusal);
    else
        notWritten(error);
}

void EventSpool::refuse(const std::string& path, const std::string& reason) {
    if (m_off) return;
    m_off = true;
    SenderNote note;
    note.kind = SenderNote::Kind::spoolNotUsed;
    note.path = path;
    note.reason = reason;
    tell(note);
}

void EventSpool::notWritten(const std::string& reason) {
    if (m_toldNotWritten) return;
    m_toldNotWritten = true;
    SenderNote note;
    note.kind = SenderNote::Kind::spoolNotWritten;
    note.path = m_path;
    note.reason = reason;
    tell(note);
}

void EventSpool::tell(const SenderNote& note) const {
    if (m_notes) m_notes(note);
}

bool EventSpool::append(int folder, const std::string& line) {
    std::string refusal;
    const Descriptor file = openOwn(folder, kSpoolName, O_RDWR | O_APPEND | O_CREAT, refusal);
    if (!refusal.empty()) {
        refuse(m_path, refusal);
        return false;
    }
    if (file.get() == -1) {
        notWritten(std::strerror(errno));
        return false;
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0) return false;
    // A line cut short by a crash stays on its own: this one starts on a line of its own.
    std::string last;
    const bool torn = info.st_size > 0 && readAt(file.get(), info.st_size - 1, 1, last) && last != "\n";
    const std::string bytes = torn ? "\n" + line : line;
    if (static_cast<size_t>(info.st_size) + bytes.size() > kSpoolCapBytes) return false;  // waits for finish
    if (appendWhole(file.get(), bytes, info.st_size)) return true;
    notWritten(std::strerror(errno));
    return false;
}

bool EventSpool::rewrite(int folder, const std::vector<std::string>& lines) {
    const std::vector<std::string> kept = keepNewest(lines, kSpoolCapBytes);
    if (kept.empty()) {
        if (unlinkat(folder, kSpoolName, 0) == 0 || errno == ENOENT) return true;
        notWritten(std::strerror(errno));
        return false;
    }
    if (replaceFile(folder, kSpoolName, kept)) return true;
    notWritten(std::strerror(errno));
    return false;
}
