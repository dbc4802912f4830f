// The demo package the transfer tests fetch (mac_arm) and the event codes a run reports
// as it transfers, verifies, places and opens it. Shared by the transfer fixture, the
// workflow tests of transfers and proxies, the progress unit test and the whole-run tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The mac_arm demo package's size in bytes.
constexpr int64_t kPackageSize = 3145728;

// The progress events, one per tenth from 10 to 90 percent.
inline const std::vector<int> kProgressCodes = {11205, 11206, 11207, 11208, 11209, 11210, 11211, 11212, 11213};
// The same codes as EventLog::codes gives them: each progress step reported once.
inline const std::vector<std::string> kEachProgressStepOnce = {"11205", "11206", "11207", "11208", "11209",
                                                               "11210", "11211", "11212", "11213"};
// What a transfer that ends well reports after its progress: the transfer's end, the
// digest that matched, the package placed, the package opened.
inline const std::vector<std::string> kPlacedCodes = {"11214", "11216", "11218", "11219"};
// Every event of a transfer-only run (no version query) that opens the package: the
// downloader's start, each progress step once, then kPlacedCodes.
inline const std::vector<std::string> kOpenedTransferRunCodes = {"11201", "11205", "11206", "11207", "11208",
                                                                 "11209", "11210", "11211", "11212", "11213",
                                                                 "11214", "11216", "11218", "11219"};

}  // namespace testsupport
