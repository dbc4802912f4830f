// Records, sender notes, console lines and spool files as the report tests read them. Used by the
// sender, spool and whole-run report tests.
#pragma once

#include "report/event_queue.h"
#include "report/spool.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

// Notes compare field by field; a failed assertion shows every field.
bool operator==(const SenderNote& a, const SenderNote& b);
inline bool operator!=(const SenderNote& a, const SenderNote& b) { return !(a == b); }
void PrintTo(const SenderNote& note, std::ostream* out);

namespace testsupport {

// The notes a sender or spool hands up, in order, from whichever thread it tells them on.
class NoteCollector {
public:
    // The callback to give the queue or the spool; the collector outlives its use.
    SenderNotes callback();
    std::vector<SenderNote> notes() const;
    // The notes of one kind, in order.
    std::vector<SenderNote> notes(SenderNote::Kind kind) const;

private:
    mutable std::mutex m_mutex;
    std::vector<SenderNote> m_notes;  // guarded by m_mutex
};

// Notes as the sender and the spool make them.
namespace notes {
SenderNote postFailed(const std::string& record);
SenderNote answered(const std::string& answer);
SenderNote refused(long status);
SenderNote cipherFailed(CipherFailure failure);
SenderNote spoolNotUsed(const std::string& path, const std::string& reason);
SenderNote spoolNotWritten(const std::string& spool, const std::string& reason);
SenderNote badLinesSetAside(const std::string& spool, size_t count);
SenderNote badLinesDropped(const std::string& spool, size_t count, const std::string& reason);
SenderNote badFileNotUsed(const std::string& bad, const std::string& reason, size_t count, const std::string& spool);
}  // namespace notes

// count serialised event records, each with its own code and a note of tag, its number
// and a non-ASCII letter (the cipher takes bytes).
std::vector<std::string> makeRecords(const std::string& tag, int count);
// A record as the sender would have posted it at timeMs: its stamp and its enciphered body.
SpooledRecord postedAt(int64_t timeMs, const std::string& record);
// The build's report endpoint at host ("127.0.0.1:<port>"), with no proxy lookup.
ReportEndpoint reportEndpoint(const std::string& host, long timeoutMs, const std::string& spoolPath);
// The lines of text that start with prefix, in order, without their line ends.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix);
// A file's lines with their line ends; none when there is no file.
std::vector<std::string> fileLines(const std::string& path);
// Whether anything (a link included, not followed) is at path.
bool pathExists(const std::string& path);
// What stands at path, to tell whether a run changed it: its type, mode, owner and links,
// and a regular file's content or a link's target. Nothing else is opened (a FIFO would
// hold the test up).
std::string pathState(const std::string& path);

}  // namespace testsupport
