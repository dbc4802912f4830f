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
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kSpoolCapBytes = 256 * 1024;
constexpr int64_t kSpoolMaxAgeMs = 30LL * 24 * 60 * 60 * 1000;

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

// A spool's text as records, oldest first; false when any line is not "<stamp> <body>\n"
// (a stamp of letters, 1 to 18 digits and letters, 19 characters at least; a body of
// base64 text).
bool parseSpool(const std::string& text, std::vector<SpooledRecord>& records);

// One run's use of the spool. Not shared between threads: the event queue loads it on the
// owner's thread before its sender exists, and the sender alone uses it afterwards.
// Failures are never fatal: a spool that cannot be used costs the records meant for it,
// with one line on standard error.
class EventSpool {
public:
    // path "": no spool; every call does nothing.
    explicit EventSpool(std::string path = "");

    // Start-up: the records to post again, oldest first, those of kSpoolMaxAgeMs and older
    // at nowMs left out (and dropped by finish, which also removes an empty file). A spool that is no regular file of
    // one link, unreadable, longer than kSpoolCapBytes or malformed is renamed "events.bad" (replacing the previous
    // one) with one line on standard error; a symbolic link is renamed, never followed.
    std::vector<SpooledRecord> load(int64_t nowMs);
    // A loaded record whose post got a 2xx answer: finish takes it out.
    void delivered(const SpooledRecord& record);
    // A post that got no 2xx answer: appended as it was posted. The folders (0700) and the
    // file (0600) are made when needed. A record that would take the file past the cap,
    // and every later one, waits for finish.
    void add(const std::string& stamp, const std::string& body);
    // The end of the run: the one rewrite, when anything is to go or waits. Delivered and
    // old records go, waiting ones are added, the oldest go until the cap is kept; an
    // empty spool is removed.
    void finish(int64_t nowMs);

private:
    // Why a spool was set aside, or "" when it is usable; reads its records into records.
    std::string read(std::vector<SpooledRecord>& records) const;
    // Renames the spool to events.bad with its line on standard error; false (and no
    // spool for the rest of the run) when it cannot be renamed.
    bool setAside(const std::string& reason);
    // Makes the folders; false (with the line of notWritten) when they cannot be made.
    bool makeFolders();
    // The one line telling that the spool cannot be written, at most once a run.
    void notWritten(const std::string& reason);
    // Appends line to the open file; false when it could not be written whole (the
    // file is cut back to its length before).
    bool append(const std::string& line);
    bool rewrite(const std::vector<std::string>& lines);

    std::string m_path;                         // "" when there is no spool
    std::string m_folder;                       // the folder of m_path
    bool m_off = false;                         // a bad spool could not be set aside: no spool this run
    bool m_toldNotWritten = false;              // the line of notWritten was printed
    bool m_tidy = false;                        // load found the file empty or with records too old
    std::vector<std::string> m_deliveredLines;  // lines to take out, one occurrence each
    std::vector<std::string> m_waiting;         // lines not appended: added by finish, in order
};
