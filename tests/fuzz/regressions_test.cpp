// Replays the fuzzers' seed inputs and every input that once broke an invariant.
#include "fuzz_bodies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads each regular file directly inside a target's corpus and regressions folders into memory as
// one input, then hands them one by one to the same body the libFuzzer driver calls. Each test
// only pairs a folder name with its body, and directory order decides the replay order.
std::vector<std::string> inputsOf(const std::string& target) {
    std::vector<std::string> inputs;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(LAUNCHER_FUZZ_DIR) / kind / target;
        // A target without a regressions folder still replays its corpus.
        if (!fs::exists(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return inputs;
}

void replay(const std::string& target, void (*body)(const uint8_t*, size_t)) {
    const auto inputs = inputsOf(target);
    // Without this check a wrong folder name would give a test that passes with nothing replayed.
    ASSERT_FALSE(inputs.empty()) << "no inputs for " << target;
    for (const auto& input : inputs) body(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

TEST(FuzzRegressions, Utf8) { replay("utf8", fuzzUtf8RoundTrip); }
TEST(FuzzRegressions, HandoffFile) { replay("handoff", fuzzHandoffFile); }
TEST(FuzzRegressions, VersionAnswer) { replay("version_answer", fuzzVersionAnswer); }
TEST(FuzzRegressions, ResponseHeaders) { replay("response_headers", fuzzResponseHeaders); }
TEST(FuzzRegressions, EventRecord) { replay("event_record", fuzzEventRecord); }
TEST(FuzzRegressions, SpoolText) { replay("spool_text", fuzzSpoolText); }
