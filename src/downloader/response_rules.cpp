// The rules for a response's body: status, Content-Range and Content-Length against
// what the transfer asked for and already holds, then against the bytes that arrived.
#include "downloader/response_rules.h"

#include "platform/text.h"

#include <cctype>
#include <cstring>

namespace {

// The value of a header line named name (no case), without blanks and line end.
bool headerValue(const std::string& line, const char* name, std::string& value) {
    const size_t length = std::strlen(name);
    // The colon must follow the name at once, so "Content-Length-Extra: 5" does not pass for
    // Content-Length. The size test comes first and keeps the index inside the line.
    if (!platform::startsWithNoCase(line, name) || line.size() <= length || line[length] != ':') return false;
    size_t begin = length + 1;
    size_t end = line.size();
    while (begin < end && (line[begin] == ' ' || line[begin] == '\t')) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
    // A header with nothing but blanks after the colon gives an empty value and still counts as
    // found; number() then turns it into -1.
    value = line.substr(begin, end - begin);
    return true;
}

// A non-negative decimal number that fills text (at most 18 digits); -1 otherwise.
int64_t number(const std::string& text) {
    // Eighteen digits stay below the int64_t limit of about 9.2e18, so the loop cannot overflow,
    // nor can the sums made from these values later.
    if (text.empty() || text.size() > 18) return -1;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "HTTP/x[.y] NNN ...": NNN, or -1.
long statusOf(const std::string& line) {
    if (line.compare(0, 5, "HTTP/") != 0) return -1;
    const size_t space = line.find(' ');
    // Three characters must follow the first blank: in "HTTP/2 200" the blank is at 6 and the size
    // is 10, just enough.
    if (space == std::string::npos || line.size() < space + 4) return -1;
    const int64_t code = number(line.substr(space + 1, 3));
    // Covers both number()'s -1 and codes such as "099".
    return code < 100 ? -1 : static_cast<long>(code);
}

// "bytes first-last/total" with total a number or "*" (-1).
bool parseRange(const std::string& value, int64_t& first, int64_t& last, int64_t& total) {
    if (value.compare(0, 6, "bytes ") != 0) return false;
    const size_t dash = value.find('-', 6);
    const size_t slash = value.find('/', 6);
    if (dash == std::string::npos || slash == std::string::npos || dash > slash) return false;
    // For "bytes 100-199/1000" the dash is at 9 and the slash at 13, which gives first 100, last
    // 199 and total 1000.
    first = number(value.substr(6, dash - 6));
    last = number(value.substr(dash + 1, slash - dash - 1));
    const std::string totalText = value.substr(slash + 1);
    total = totalText == "*" ? -1 : number(totalText);
    // An unreadable total is also -1, so it fails total > last; only a literal "*" may leave the
    // total unknown.
    return first >= 0 && last >= first && (totalText == "*" || total > last);
}

// A 416's "bytes */total": the total, or -1.
int64_t unsatisfiedTotal(const std::string& value) {
    if (value.compare(0, 8, "bytes */") != 0) return -1;
    return number(value.substr(8));
}

}  // namespace

// The decision starts as refused, so every early return that sets no action refuses the body.
ResponseDecision decideResponse(const std::vector<std::string>& headerLines, int64_t requestedOffset,
                                int64_t probedSize, int64_t partialSize) {
    ResponseDecision decision;
    if (headerLines.empty()) return decision;
    const long status = statusOf(headerLines.front());
    if (status >= 100 && status < 200) {
        decision.action = BodyAction::informational;
        return decision;
    }
    std::string range;
    std::string lengthText;
    bool hasRange = false;
    bool hasLength = false;
    // Starts after the status line. If a header is repeated, its last value wins.
    for (size_t i = 1; i < headerLines.size(); ++i) {
        std::string value;
        if (headerValue(headerLines[i], "Content-Range", value)) {
            range = value;
            hasRange = true;
        } else if (headerValue(headerLines[i], "Content-Length", value)) {
            lengthText = value;
            hasLength = true;
        }
    }
    // A missing header and an unreadable one both give -1; hasLength tells them apart on the next
    // line.
    const int64_t length = hasLength ? number(lengthText) : -1;
    if (hasLength && length < 0) return decision;  // a length that is no number says nothing sound
    const bool sizeKnown = probedSize > 0;

    if (status == 206) {
        int64_t first = -1;
        int64_t last = -1;
        int64_t total = -1;
        // A part belongs at the file's end, and only when it was asked for there.
        if (!hasRange || !parseRange(range, first, last, total) || first != requestedOffset ||
            requestedOffset != partialSize) {
            return decision;
        }
        if (sizeKnown && total >= 0 && total != probedSize) return decision;
        // Still needed when the total is "*": with a probed size of 1000 the last valid byte is
        // 999, so a range ending at 1000 is refused.
        if (sizeKnown && last >= probedSize) return decision;
        // More bytes than the range holds cannot be placed; fewer end the part early.
        if (length > last - first + 1) return decision;
        decision.action = BodyAction::append;
        decision.total = total >= 0 ? total : (sizeKnown ? probedSize : -1);
        decision.totalFromAnswer = total >= 0;
        decision.last = last;
        // Taken from the range, not from Content-Length: 100-199 must bring 100 bytes, and
        // judgeAnswer reports fewer as cut short.
        decision.bodyLength = last - first + 1;
        return decision;
    }
    if (status == 200) {
        decision.action = partialSize > 0 ? BodyAction::wholeAside : BodyAction::whole;
        // A length of 0 is not taken as the package's size, though bodyLength below keeps it.
        decision.total = length > 0 ? length : (sizeKnown ? probedSize : -1);
        decision.totalFromAnswer = length > 0;
        decision.bodyLength = length;
        return decision;
    }
    // Without a requested offset a 416 makes no sense and stays refused.
    if (status == 416 && requestedOffset > 0) {
        decision.action = BodyAction::rangeNotSatisfiable;
        const int64_t total = hasRange ? unsatisfiedTotal(range) : -1;
        decision.total = total >= 0 ? total : (sizeKnown ? probedSize : -1);
        decision.totalFromAnswer = total >= 0;
    }
    return decision;
}

PartVerdict judgeAnswer(const ResponseDecision& decision, int64_t received, int64_t fileSize) {
    switch (decision.action) {
        case BodyAction::rangeNotSatisfiable:
            if (decision.total < 0) return PartVerdict::verifyAsIs;
            if (decision.total == fileSize) return PartVerdict::complete;
            // With 1200 bytes on file, a total of 1500 gives largerTotal and one of 1000 gives
            // checkPrefix.
            return decision.total > fileSize ? PartVerdict::largerTotal : PartVerdict::checkPrefix;
        case BodyAction::append:
        case BodyAction::whole:
        case BodyAction::wholeAside:
            // An unannounced length (-1) skips this test. It must precede the size checks, which
            // assume a whole body.
            if (decision.bodyLength >= 0 && received != decision.bodyLength) return PartVerdict::cutShort;
            // Decided before fileSize is used, because that is the partial file's size and this
            // body went to the side file.
            if (decision.action == BodyAction::wholeAside) return PartVerdict::checkAside;
            if (decision.total < 0) return PartVerdict::checkDigest;
            if (fileSize == decision.total) return PartVerdict::complete;
            if (fileSize > decision.total) return PartVerdict::tooLong;
            // The file is still short of the total here. After 100-199 of 1000 it holds 200 bytes,
            // so the rest is asked for; an answer that brought nothing counts as a failed attempt
            // instead.
            return received > 0 ? PartVerdict::more : PartVerdict::cutShort;
        default:
            return PartVerdict::refused;
    }
}
