// Verification of a finished download and its move to the package's name.
// Used by the downloader, which reports the events of the outcome.
#pragma once

#include "install/digest.h"
#include "install/stream_digest.h"

#include <string>

namespace install {

enum class VerifyStatus {
    readFailed,    // the partial file could not be read to its end: kept for a later run
    mismatch,      // wrong digest: the partial file was removed
    renameFailed,  // right digest, but the move failed: the partial file is kept
    placed,        // right digest, the package is in place
    stopped,       // the work stopped during the read: nothing decided, the file is kept
};
struct VerifyOutcome {
    VerifyStatus status = VerifyStatus::readFailed;
    std::string digest;                            // the file's digest text, "" when it could not be read
    DigestStatus digestStatus = DigestStatus::ok;  // openFailed: the file could not be opened for it
    bool readFile = false;                         // the file was read for it (no streamed digest fitted)
    bool partialRemoved = false;                   // mismatch: the partial file is gone
    bool oldPackageRemoved = false;                // right digest: a file of the package's name was removed first
};

// Digests partial, compares it with expectedMd5 in either case, and on a match replaces
// package with it; on a mismatch removes partial. Prints nothing: the outcome says what
// was removed. The caller hands over only a file that may be removed: one that its
// transfer attempt completed by its own bytes (any other only with a right digest). A streamed
// digest stands for the file's when it covers exactly the file's size; otherwise the
// file is read, and running (the work flag, when given) can stop that read.
VerifyOutcome verifyAndPlace(const std::wstring& partial, const std::wstring& package, const std::string& expectedMd5,
                             const StreamedDigest& streamed = StreamedDigest(),
                             const std::atomic<bool>* running = nullptr);

}  // namespace install
