// What a response's header block says about its body, decided before the body's first
// byte is written. A pure function, so it is tested and fuzzed on its own. Used by the transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class BodyAction {
    informational,    // 1xx: the real answer follows
    append,           // the bytes from the requested offset on
    restart,          // the whole package from byte 0: the partial file starts again
    alreadyComplete,  // 416 to a resumed request: the file may already be whole
    refused,          // anything else: nothing of it reaches the file
};

struct ResponseDecision {
    BodyAction action = BodyAction::refused;
    int64_t total = -1;            // the package's whole size, when the answer or the probe tells it
    bool totalFromAnswer = false;  // total came from the answer itself (Content-Range or length)
    int64_t last = -1;             // a 206: the last byte it covers
};

// headerLines: the status line first, then the header lines as received (line ends
// included or not). requestedOffset: the first byte asked for (0: no Range sent).
// probedSize: the size the probe found (<= 0 unknown). partialSize: the partial file's size.
// A 206 must start at the requested offset and agree with the probed size; a 200 to a
// resumed request must be the whole package (its length the probed size, more than the
// partial file holds).
ResponseDecision decideResponse(const std::vector<std::string>& headerLines, int64_t requestedOffset,
                                int64_t probedSize, int64_t partialSize);
