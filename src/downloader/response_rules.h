// What a response's header block says about its body, decided before the body's first
// byte is written, and what the answer amounts to once its body has ended. Pure
// functions, so they are tested and fuzzed on their own. Used by the transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class BodyAction {
    informational,        // 1xx: the real answer follows
    append,               // a 206 of the bytes from the requested offset on
    whole,                // a 200 while the partial file is empty: written from byte 0
    wholeAside,           // a 200 while the partial file holds bytes: into the side file
    rangeNotSatisfiable,  // 416 to a resumed request: judged by its total
    refused,              // anything else: nothing of it reaches a file
};

struct ResponseDecision {
    BodyAction action = BodyAction::refused;
    int64_t total = -1;            // the package's size as known: the answer's, else the probe's; -1 unknown
    bool totalFromAnswer = false;  // total came from the answer (Content-Range total, a 200's length)
    int64_t last = -1;             // a 206: the last byte it covers
    int64_t bodyLength = -1;       // the bytes the body must bring; -1 when the answer does not say
};

// headerLines: the status line first, then the header lines as received (line ends
// included or not). requestedOffset: the first byte asked for (0: no Range sent).
// probedSize: the size the probe found (<= 0 unknown). partialSize: the partial file's size.
// A 206 must start at the requested offset, agree with the probed size and bring no
// more than its range; a 200 goes aside while the partial file holds bytes, so that a
// page in the package's place never touches them.
ResponseDecision decideResponse(const std::vector<std::string>& headerLines, int64_t requestedOffset,
                                int64_t probedSize, int64_t partialSize);

// What an answer that ended without a transport error amounts to.
enum class PartVerdict {
    complete,     // the file is the package's size (or the 416's total): verification decides
    more,         // a whole part, the package is longer: ask for the rest
    checkDigest,  // a whole part, no size known: the digest decides, then ask for the rest
    checkAside,   // the side file got its whole body: its digest decides
    cutShort,     // fewer bytes than the answer announced: a failed attempt, the bytes stay
    tooLong,      // the file is longer than the package's size: a failed attempt, the bytes stay
    largerTotal,  // 416 whose total is past the file's end: a failed attempt, the bytes stay
    checkPrefix,  // 416 whose total is below the file's size: the first total bytes decide
    verifyAsIs,   // 416 with no size known: the file as it is, else the whole package aside
    refused,      // not the package: a failed attempt, the bytes stay
};

// received: the body bytes taken from this answer; fileSize: the partial file's size
// after them (before them for a 416).
PartVerdict judgeAnswer(const ResponseDecision& decision, int64_t received, int64_t fileSize);
