// Try again after a failed transfer: the worker waits for it instead of ending; it
// reports 11228 first, resumes the partial file of the settled package at once (no
// query, no wait, no 11215) with fresh retries, and after a removed mismatch starts
// from byte 0. Release ends the wait; nothing is offered when no transfer failed.
#include "launcher_config.h"
#include "support/stub_command.h"
#include "support/transfer_fixture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::TransferFixture;

const std::vector<int> kEndCodes = {11214, 11215, 11216, 11217, 11218, 11219, 11225, 11228};
constexpr int64_t kDrop = 100000;  // bytes each failing GET sends before the host drops it

std::string rangeFrom(int64_t offset) { return "bytes=" + std::to_string(offset) + "-"; }

class TryAgain : public TransferFixture {
protected:
    // A package host that drops every GET after kDrop bytes until the file mended exists,
    // and the downloader prepared to fetch from it.
    void startDroppingHost(DevServices& services, const std::string& mended) {
        ASSERT_TRUE(services.start(DevServices::Options()
                                       .package()
                                       .packageMode("drop-each:" + std::to_string(kDrop))
                                       .packageMendedBy(mended)));
        prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    }
    // Waits until the worker rests again: placed (quit) or failed and waiting.
    void awaitRest(int finishes) {
        ASSERT_TRUE(waitFor(
            [&] {
                const testsupport::TransferOutcome seen = outcome();
                return seen.quit || (seen.finishes >= finishes && probe().awaitingTryAgain());
            },
            kRunWait));
    }
};

TEST_F(TryAgain, RetriesAfreshAndResumesOnceTheHostIsMended) {
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    const std::string mended = services.dir() + "/mended";
    ASSERT_NO_FATAL_FAILURE(startDroppingHost(services, mended));
    EXPECT_FALSE(downloader().tryAgain()) << "nothing has failed yet";

    runTransfer();
    EXPECT_EQ(getRanges(services).size(), 4u);
    EXPECT_EQ(outcome().finishes, 1);
    EXPECT_TRUE(probe().awaitingTryAgain()) << "the worker waits instead of ending";

    // Still failing: a whole new round of retries, each resuming.
    ASSERT_TRUE(downloader().tryAgain());
    EXPECT_FALSE(downloader().tryAgain()) << "one try per failure";
    awaitRest(2);
    std::vector<std::string> ranges = {""};
    for (int64_t part = 1; part < 8; ++part) ranges.push_back(rangeFrom(part * kDrop));
    EXPECT_EQ(getRanges(services), ranges);
    EXPECT_EQ(fileSize(m_partial), 8 * kDrop);

    // Mended: one request resumes the partial file, and the package is placed.
    std::ofstream(mended).put('\n');
    ASSERT_TRUE(downloader().tryAgain());
    awaitRest(3);
    probe().joinWorker();
    EXPECT_TRUE(outcome().quit);
    ranges.push_back(rangeFrom(8 * kDrop));
    EXPECT_EQ(getRanges(services), ranges);
    const std::string packagePath = m_home + "/velunari.dmg";
    EXPECT_TRUE(readFile(packagePath) == m_package);
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{packagePath}}));

    const testsupport::EventLog events = takeEvents();
    EXPECT_EQ(events.codes(kEndCodes),
              (std::vector<std::string>{"11215", "11215", "11215", "11225", "11228", "11215", "11215", "11215", "11225",
                                        "11228", "11214", "11216", "11218", "11219"}));
    const std::vector<Json::Value> tries = events.withCode("11228");
    ASSERT_EQ(tries.size(), 2u);
    for (size_t i = 0; i < tries.size(); ++i) {
        EXPECT_EQ(tries[i]["times"].asString(), std::to_string(i + 1));
        EXPECT_EQ(tries[i]["url"].asString(), services.urlOf("mac_arm"));
    }
}

// The screen's click can come before the worker waits (its console write may block):
// here the finish callback itself has another thread ask for the try again and waits
// for it, so the ask always comes between the offer and the wait.
TEST_F(TryAgain, AskedBeforeTheWorkerWaitsStartsTheAttempt) {
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    const std::string mended = services.dir() + "/mended";
    ASSERT_NO_FATAL_FAILURE(startDroppingHost(services, mended));
    std::function<void(bool, std::wstring)>& finish = probe().callbacks().m_finishCallBack;
    std::atomic<int> asked{0};
    finish = [this, &asked, &mended, recordFinish = finish](bool ok, std::wstring url) {
        if (asked.load() == 0) {
            std::ofstream(mended).put('\n');
            std::thread click([&] { asked.store(downloader().tryAgain() ? 1 : -1); });
            click.join();
        }
        recordFinish(ok, url);  // last: the test goes on once it is recorded
    };

    runTransfer();
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(outcome().quit) << "the try again's attempt placed the package";
    EXPECT_EQ(outcome().finishes, 1);
    std::vector<std::string> ranges = {""};
    for (int64_t part = 1; part < 5; ++part) ranges.push_back(rangeFrom(part * kDrop));
    EXPECT_EQ(getRanges(services), ranges) << "the next GET resumes after the four that failed";
    const std::string packagePath = m_home + "/velunari.dmg";
    EXPECT_TRUE(readFile(packagePath) == m_package);
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{packagePath}}));
    EXPECT_EQ(takeEvents().codes(kEndCodes), (std::vector<std::string>{"11215", "11215", "11215", "11225", "11228",
                                                                       "11214", "11216", "11218", "11219"}));
}

TEST_F(TryAgain, AfterARemovedMismatchStartsFromByteZeroAndCountsTheTries) {
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package()));
    const std::string wrongMd5(32, '0');
    prepare(services.urlOf("mac_arm"), wrongMd5);

    runTransfer();
    for (const char* times : {"1", "2"}) {
        ASSERT_TRUE(downloader().tryAgain()) << times;
        awaitRest(std::stoi(times) + 1);
    }
    EXPECT_EQ(getRanges(services), (std::vector<std::string>{"", "", ""})) << "each from byte 0";
    const testsupport::EventLog events = takeEvents();
    EXPECT_EQ(events.codes(kEndCodes),
              (std::vector<std::string>{"11214", "11217", "11228", "11214", "11217", "11228", "11214", "11217"}));
    const std::vector<Json::Value> tries = events.withCode("11228");
    ASSERT_EQ(tries.size(), 2u);
    EXPECT_EQ(tries[0]["times"].asString(), "1");
    EXPECT_EQ(tries[1]["times"].asString(), "2");
    EXPECT_EQ(fileSize(m_partial), -1);
}

TEST_F(TryAgain, ReleaseEndsTheWaitAndNothingMoreIsReported) {
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().packageMode("404")));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    runTransfer();
    ASSERT_TRUE(probe().awaitingTryAgain());

    const auto releasing = std::chrono::steady_clock::now();
    downloader().release();
    // Liveness bound: a release that waited for a try again would never return.
    EXPECT_LT(std::chrono::steady_clock::now() - releasing, std::chrono::seconds(10));
    EXPECT_FALSE(probe().workerStarted());
    EXPECT_FALSE(downloader().tryAgain()) << "after release";
    EXPECT_EQ(getRanges(services).size(), 4u);
}

TEST_F(TryAgain, NoneIsOfferedAfterAPlacedPackage) {
    testsupport::StubCommand opener(config::kOpenCommand);
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package()));
    prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
    runTransfer();
    ASSERT_TRUE(outcome().quit);
    EXPECT_FALSE(downloader().tryAgainOffered());
    EXPECT_FALSE(downloader().tryAgain());
    EXPECT_FALSE(takeEvents().has("11228"));
}

}  // namespace
