// The event spool: records whose post got no 2xx answer, kept as they were posted
// (stamp and body) and posted first at the next start. Used by the event queue's sender.
//
// The file holds one line per record, "<stamp> <body>\n", oldest first: the stamp as the
// "I:" header carried it (its time in milliseconds is the record's age) and the body as
// posted (base64 of the enciphered record). Every change holds flock on "events.lock"
// beside it, since a copy that still drains and a newly started one may both write:
// records are appended under the lock, and the one rewrite of a run (temporary file
// and rename) reads the file again under the lock, so that nothing another copy
// appended is lost. At most kSpoolCapBytes, records younger than kSpoolMaxAgeMs.
//
// Another account must not plant records or read ours: the folder is used only when it is
// owned by the effective user and not writable by group or others, and "events",
// "events.lock" and "events.bad" only when each is a regular file of one link owned by the
// effective user (one of mode wider than 0600 is narrowed first). Checked on the opened
// descriptors: the folder opened without following a link, the files opened relative to
// it, never through a link. A line that is not a record (cut short by a crash, NUL bytes,
// anything else) goes to "events.bad", at most kSpoolBadCapBytes, the oldest dropped.
#pragma once

#include "report/sender_note.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kSpoolCapBytes = 256 * 1024;
constexpr int64_t kSpoolMaxAgeMs = 30LL * 24 * 60 * 60 * 1000;
constexpr size_t kSpoolBadCapBytes = 64 * 1024;

// The spool's file for the environment's values: "<XDG_STATE_HOME>/pellendor-launcher/events"
// when xdgStateHome is an absolute path, else "<home>/.local/state/pellendor-launcher/events"
// with HOME's value when it is usable (set, not empty, UTF-8), else accountHome when it is.
// "" when there is none of them: no spool.
std::string eventSpoolPath(const char* xdgStateHome, const char* home, const std::string& accountHome);

struct SpooledRecord {
    std::string stamp;   // the "I:" header's value
    std::string body;    // the body as posted
    int64_t timeMs = 0;  // the stamp's time

    std::string line() const { return stamp + " " + body + "\n"; }
};

// One line without its end as a record: "<stamp> <body>", a stamp of letters, 1 to 18
// digits and letters, 19 characters at least, a body of base64 text.
bool parseSpoolLine(const std::string& line, SpooledRecord& record);
// A spool's text as records, oldest first: every line that is a record. False when any
// line is not (a last line without its end among them); those lines, without their
// ends, go to bad when it is given.
bool parseSpool(const std::string& text, std::vector<SpooledRecord>& records, std::vector<std::string>* bad = nullptr);

// One run's use of the spool. Not shared between threads: the event queue loads it on the
// owner's thread before its sender exists, and the sender alone uses it afterwards.
// Failures are never fatal: a spool that cannot be used costs the records meant for it,
// with one note (SenderNote). A folder or file that is not ours (spoolNotUsed) is neither
// read nor written, nor moved, for the rest of the run.
class EventSpool {
public:
    // path "": no spool; every call does nothing. notes: where the spool's notes go, called
    // on the thread that uses the spool; empty: nothing is told.
    explicit EventSpool(std::string path = "", SenderNotes notes = {});

    // Start-up: the records to post again, oldest first, those of kSpoolMaxAgeMs and older
    // at nowMs left out (and dropped by finish, which also removes an empty file). Lines
    // that are no record are appended to "events.bad" and taken out of the spool, with
    // one note; a file past kSpoolCapBytes loses its oldest lines.
    std::vector<SpooledRecord> load(int64_t nowMs);
    // A loaded record whose post got a 2xx answer: finish takes it out.
    void delivered(const SpooledRecord& record);
    // A post that got no 2xx answer: appended as it was posted, on a line of its own even
    // after a line cut short. The folders (0700) and the file (0600) are made when needed. A record that would take the
    // file past the cap, and every later one, waits for finish.
    void add(const std::string& stamp, const std::string& body);
    // The end of the run: the one rewrite, when anything is to go or waits. Delivered and
    // old records go, waiting ones are added, the oldest go until the cap is kept; an
    // empty spool is removed.
    void finish(int64_t nowMs);

private:
    // Reads the spool's records under the lock, held on the open folder; bad lines are set
    // aside and the spool written without them. False when it is not to be used now.
    bool read(int folder, std::vector<SpooledRecord>& records);
    // Appends bad lines to events.bad, with the one note.
    void setAsideLines(int folder, const std::vector<std::string>& bad);
    // The spool's folder, opened and checked; made (0700, with its parents) when make is
    // set. -1 when it is missing or cannot be used (then with its note).
    int openFolder(bool make);
    // The note for a lock that is not held: the lock file not ours, or not had in time.
    void lockFailed(const std::string& refusal, const std::string& error);
    // A folder or file that is not ours: its note, and no spool for the rest of the run.
    void refuse(const std::string& path, const std::string& reason);
    // The one note telling that the spool cannot be written, at most once a run.
    void notWritten(const std::string& reason);
    void tell(const SenderNote& note) const;
    // Appends line to the spool; false when it was not written.
    bool append(int folder, const std::string& line);
    // Writes the spool anew with lines, the oldest gone until they fit; removes it when
    // none are left.
    bool rewrite(int folder, const std::vector<std::string>& lines);

    std::string m_path;                         // "" when there is no spool
    std::string m_folder;                       // the folder of m_path
    SenderNotes m_notes;                        // may be empty
    bool m_off = false;                         // something there is not ours: no spool this run
    bool m_toldNotWritten = false;              // the note of notWritten was told
    bool m_tidy = false;                        // load found the file empty or with records too old
    std::vector<std::string> m_deliveredLines;  // lines to take out, one occurrence each
    std::vector<std::string> m_waiting;         // lines not appended: added by finish, in order
};
