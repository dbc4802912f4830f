// The figures the screen's speed line is drawn from: this run's bytes over every
// attempt, the bytes the file holds and the package's size (0 when no answer gives it).
#include "launcher_config.h"
#include "support/demo_package.h"
#include "support/stub_command.h"
#include "support/transfer_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testsupport::TransferFixture;

const int64_t kSize = testsupport::kPackageSize;
const int64_t kAt45 = kSize * 45 / 100;

struct FiguresCase {
    const char* name;
    std::string mode;  // the package host's
    int64_t partial;   // bytes of the package in the partial file before the run
    uint64_t received, have, total;
};

std::ostream& operator<<(std::ostream& out, const FiguresCase& c) { return out << c.name; }

const FiguresCase kCases[] = {
    {"fresh", "normal", 0, uint64_t(kSize), uint64_t(kSize), uint64_t(kSize)},
    {"resumed_at_45", "normal", kAt45, uint64_t(kSize - kAt45), uint64_t(kSize), uint64_t(kSize)},
    // Four attempts of 100000 bytes each: all of them count.
    {"every_attempt_counts", "drop-each:100000", 0, 400000, 400000, uint64_t(kSize)},
    {"size_unknown", "chunked", 0, uint64_t(kSize), uint64_t(kSize), 0},
};

class Figures : public TransferFixture, public testing::WithParamInterface<FiguresCase> {};

TEST_P(Figures, CountThisRunsBytesAndTheSize) {
    const FiguresCase& c = GetParam();
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode(c.mode)));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    if (c.partial > 0) {
        ASSERT_TRUE(writePartial(c.partial));
    }
    bool runningSeen = false;
    m_onProgress = [&](int) { runningSeen = runningSeen || downloader().transferFigures().running; };

    runTransfer();
    const TransferFigures figures = downloader().transferFigures();
    // Seen from the percent figure's callback, which only a known size gives.
    EXPECT_TRUE(runningSeen || c.total == 0) << "running while the transfer runs";
    EXPECT_FALSE(figures.running) << "not after it";
    EXPECT_EQ(figures.received, c.received);
    EXPECT_EQ(figures.have, c.have);
    EXPECT_EQ(figures.total, c.total);
}

INSTANTIATE_TEST_SUITE_P(Transfers, Figures, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FiguresCase>& info) { return std::string(info.param.name); });

}  // namespace
