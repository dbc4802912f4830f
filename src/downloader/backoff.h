// How long the downloader waits before a transfer retry or a repeated version query.
// A pure function, so that the stretch and the limits can be tested without waiting.
#pragma once

#include <cstdint>

// The longest wait, whatever Retry-After or the doubling asks for.
constexpr int64_t kLongestRetryWaitMs = 60000;

// The wait in ms before retry number attempt (1 for the first): baseMs, 2 * baseMs,
// 4 * baseMs, ... each stretched by unitRandom * 20 % (unitRandom in [0, 1), drawn by
// the caller). A Retry-After of the failed answer (retryAfterSeconds > 0; 0 or less
// means none) is taken instead, unstretched. Never more than kLongestRetryWaitMs;
// 0 when baseMs is 0 or less and no Retry-After came.
int64_t retryWaitMs(int attempt, int64_t baseMs, int64_t retryAfterSeconds, double unitRandom);
