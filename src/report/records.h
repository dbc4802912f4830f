// Time unit of every event record and report stamp.
// Used by the downloader's init, reportFn and the report sender.
#pragma once

#include <cstdint>

// Milliseconds since 1970-01-01 UTC from the whole-second clock (a multiple of 1000).
int64_t timestampFun();
