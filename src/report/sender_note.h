// What the report sender and its spool have to tell. They print nothing themselves: each note
// is handed up through the callback they were given, and its receiver (the journal) forms the
// console line.
#pragma once

#include "report/cipher.h"

#include <cstddef>
#include <functional>
#include <string>

struct SenderNote {
    enum class Kind {
        postFailed,        // a post got no answer: record
        answered,          // the service answered: answer, as read (NUL bytes included)
        refused,           // a 4xx that drops the record for good: status
        cipherFailed,      // a record could not be enciphered: cipher
        spoolNotUsed,      // a folder or file of the spool is not ours: path, reason
        spoolNotWritten,   // the spool cannot be read or written (once a run): path (the spool), reason
        badLinesSetAside,  // lines that are no record moved to events.bad: path (the spool), count
        badLinesDropped,   // those lines lost, events.bad not written: path (the spool), count, reason
        badFileNotUsed,    // events.bad not ours or not opened: path (events.bad), reason, count, spool
    };

    Kind kind = Kind::postFailed;
    std::string record;
    std::string answer;
    long status = 0;
    CipherFailure cipher = CipherFailure::none;
    std::string path;
    std::string reason;
    size_t count = 0;
    std::string spool;  // badFileNotUsed: the spool whose lines were dropped
};

// Called on the sender's thread; may be empty: then nothing is told.
using SenderNotes = std::function<void(const SenderNote&)>;
