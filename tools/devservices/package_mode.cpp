// Reading --package-mode: each item of the list sets one fault of PackageMode.
#include "package_mode.h"

#include <cstdlib>
#include <set>
#include <sstream>

// The 18-digit cap keeps the largest value, 999999999999999999, within 64 bits, so strtoull cannot
// overflow and its result needs no error check. On failure out keeps its old value.
bool parseCount(const std::string& text, std::uint64_t& out) {
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

namespace {

// One mode: its name and, after the first colon, its value.
bool parseItem(const std::string& name, const std::optional<std::string>& value, PackageMode& mode) {
    std::uint64_t n = 0;
    if (!value) {
        if (name == "normal") return true;
        // A name without a colon picks the flag it sets. A mode that needs a value, such as a bare
        // "slow", matches none and ends as nullptr, which is the failure result.
        bool* flag = name == "404"              ? &mode.notFound
                     : name == "500-once"       ? &mode.errorOnce
                     : name == "ignore-range"   ? &mode.ignoreRange
                     : name == "other-range"    ? &mode.otherRange
                     : name == "page-200"       ? &mode.page200
                     : name == "head-no-length" ? &mode.headNoLength
                     : name == "star-total"     ? &mode.starTotal
                     : name == "range-416"      ? &mode.range416
                     : name == "chunked"        ? &mode.chunked
                                                : nullptr;
        if (flag) *flag = true;
        return flag != nullptr;
    }
    if (name == "short-206" || name == "drop-after" || name == "drop-each" || name == "short-body" ||
        name == "range-416") {
        // Zero is accepted for drop-after, drop-each and range-416, but not for short-206 and
        // short-body.
        if (!parseCount(*value, n) || (n == 0 && (name == "short-206" || name == "short-body"))) return false;
        const bool drop = name == "drop-after" || name == "drop-each";
        // drop-after and drop-each write the same slot and differ only in dropEach, which is why
        // parsePackageMode refuses the two together.
        std::optional<std::uint64_t>& slot = name == "short-206"    ? mode.short206
                                             : drop                 ? mode.dropAfter
                                             : name == "short-body" ? mode.shortBody
                                                                    : mode.range416Total;
        slot = n;
        mode.range416 = mode.range416 || name == "range-416";
        mode.dropEach = mode.dropEach || name == "drop-each";
        return true;
    }
    if (name == "503" || name == "503-once") {
        if (!parseCount(*value, n) || n > 86400) return false;
        // A value of 0 still fills the optional, so later tests of unavailable ask whether the
        // mode was given, not how large N is.
        mode.unavailable = n;
        mode.unavailableOnce = name == "503-once";
        return true;
    }
    if (name == "shorter") {
        if (!parseCount(*value, n) || n == 0) return false;
        mode.shorter = n;
        return true;
    }
    if (name == "slow") {
        if (!parseCount(*value, n) || n == 0) return false;
        mode.bytesPerSecond = n;
        return true;
    }
    if (name == "head") {
        if (!parseCount(*value, n) || n < 100 || n > 599) return false;
        mode.headStatus = static_cast<int>(n);
        return true;
    }
    if (name == "stall-after") {
        // The caller split at the first colon only, so "stall-after:4096:30" arrives here as
        // "4096:30" and gives stallAfter 4096 and stallSeconds 30. A third number fails, because
        // "30:5" is not all digits.
        auto colon = value->find(':');
        std::uint64_t seconds = 0;
        if (colon == std::string::npos || !parseCount(value->substr(0, colon), n) ||
            !parseCount(value->substr(colon + 1), seconds) || seconds > 86400)
            return false;
        mode.stallAfter = n;
        mode.stallSeconds = double(seconds);
        return true;
    }
    return false;
}

}  // namespace

bool parsePackageMode(const std::string& text, PackageMode& mode) {
    // Starting from defaults drops whatever the caller had in mode. After a false return mode may
    // hold the items read before the bad one.
    mode = PackageMode{};
    std::set<std::string> seen;
    // "404," becomes "404,,", which reads as "404" and an empty item that parseItem refuses. An
    // empty text fails the same way.
    std::istringstream items(text + ",");  // the extra comma lets an empty last item show
    std::string item;
    while (std::getline(items, item, ',')) {
        auto colon = item.find(':');
        std::string name = item.substr(0, colon);
        std::optional<std::string> value;
        if (colon != std::string::npos) value = item.substr(colon + 1);
        // Duplicates are found by name without the value, so "range-416,range-416:5" is refused
        // too.
        if (!seen.insert(name).second || !parseItem(name, value, mode)) return false;
    }
    // Modes that would answer the same request in two ways.
    const int rangedAnswers = int(mode.ignoreRange) + int(mode.range416) + int(mode.chunked) + int(mode.page200);
    if (mode.headStatus != 0 && mode.headNoLength) return false;
    if (seen.count("drop-after") && seen.count("drop-each")) return false;
    // The flags are added as 0 or 1, so a sum of 2 or more means that two of these modes were
    // given.
    if (rangedAnswers > 1 || (mode.chunked && mode.shortBody)) return false;
    // A 503 answers a GET that 404 or 500-once would answer too; 503 and 503-once agree on none.
    if (mode.unavailable && (mode.notFound || mode.errorOnce || seen.count("503") + seen.count("503-once") > 1))
        return false;
    return true;
}
