// The wait before a retry: doubled per attempt and stretched, or the server's Retry-After.
#include "downloader/backoff.h"

#include <algorithm>

int64_t retryWaitMs(int attempt, int64_t baseMs, int64_t retryAfterSeconds, double unitRandom) {
    if (retryAfterSeconds > 0) return std::min(retryAfterSeconds, kLongestRetryWaitMs / 1000) * 1000;
    if (baseMs <= 0) return 0;
    // Doubling stops at the cap, so that a long run of retries cannot overflow.
    int64_t wait = std::min(baseMs, kLongestRetryWaitMs);
    for (int i = 1; i < attempt && wait < kLongestRetryWaitMs; ++i) wait *= 2;
    const double unit = !(unitRandom > 0.0) ? 0.0 : std::min(unitRandom, 1.0);  // NaN counts as 0
    const double stretch = 1.0 + 0.2 * unit;
    return std::min(static_cast<int64_t>(static_cast<double>(wait) * stretch), kLongestRetryWaitMs);
}
