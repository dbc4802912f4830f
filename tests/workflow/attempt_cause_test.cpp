// One transfer attempt run alone (on the test's thread), and the cause its outcome names for
// each way it can end: what comes next is decided from the cause, never from the message.
#include "launcher_config.h"
#include "support/demo_package.h"
#include "support/scoped_env.h"
#include "support/transfer_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::ScopedEnv;
using testsupport::TransferFixture;

// What the test does before the attempt.
enum class Setup {
    none,
    partial,           // the package's first 45 % in the partial file
    partialIsFolder,   // a folder where the partial file goes
    wrongMd5Partial,   // a partial file and a digest that no bytes of the package have
    nothingListening,  // the package URL names a port where nothing listens
    foreignCa,         // the handles trust the system's CAs, not the services'
    released,          // the work was stopped before the attempt
};

struct CauseCase {
    const char* name;
    std::vector<std::string> hostArgs;  // devservices' extra arguments
    Setup setup;
    Cause cause;
    long httpStatus;  // for Cause::httpStatus
};

const CauseCase kCases[] = {
    {"whole_package", {}, Setup::none, Cause::none, 0},
    {"resumed_package", {}, Setup::partial, Cause::none, 0},
    {"not_found", {"--package-mode", "404"}, Setup::none, Cause::httpStatus, 404},
    {"unavailable", {"--package-mode", "503:0"}, Setup::none, Cause::httpStatus, 503},
    {"nothing_listening", {}, Setup::nothingListening, Cause::cannotConnect, 0},
    {"unknown_certificate_authority", {"--cert", "unknownca"}, Setup::none, Cause::tls, 0},
    {"certificate_for_another_name", {"--cert", "wronghost"}, Setup::none, Cause::tls, 0},
    {"certificate_not_trusted", {}, Setup::foreignCa, Cause::tls, 0},
    {"connection_dropped", {"--package-mode", "drop-after:100000"}, Setup::none, Cause::cutShort, 0},
    {"stalled", {"--package-mode", "stall-after:100000:30"}, Setup::none, Cause::stalled, 0},
    {"other_bytes_than_asked_for", {"--package-mode", "other-range"}, Setup::partial, Cause::wrongAnswer, 0},
    {"a_page_in_the_place_of_the_rest", {"--package-mode", "page-200"}, Setup::partial, Cause::wrongAnswer, 0},
    {"whole_package_aside_with_a_wrong_digest",
     {"--package-mode", "ignore-range"},
     Setup::wrongMd5Partial,
     Cause::digestMismatch,
     0},
    {"partial_file_cannot_be_opened", {}, Setup::partialIsFolder, Cause::notWritable, 0},
    {"released", {}, Setup::released, Cause::released, 0},
};

class AttemptCause : public TransferFixture, public testing::WithParamInterface<CauseCase> {};

TEST_P(AttemptCause, IsNamedByTheOutcome) {
    const CauseCase& c = GetParam();
    DevServices services(DevServices::Ports::automatic);
    ASSERT_TRUE(services.start(DevServices::Options().package().args(c.hostArgs)));

    DownloaderSettings settings = DownloaderProbe::quietSettings();
    settings.stallLimitMs = 1000;
    settings.watchdogTickMs = 50;
    if (c.setup == Setup::foreignCa) settings.caBundle = "/etc/ssl/certs/ca-certificates.crt";
    makeDownloader(settings);

    std::string url = services.urlOf("mac_arm");
    if (c.setup == Setup::nothingListening) url = "https://127.0.0.1:1/release/velunari.dmg";
    prepare(url, c.setup == Setup::wrongMd5Partial ? std::string(32, '0') : config::kFallbackMd5MacArm);
    if (c.setup == Setup::partial || c.setup == Setup::wrongMd5Partial) {
        ASSERT_TRUE(writePartial(testsupport::kPackageSize * 45 / 100));
    }
    if (c.setup == Setup::partialIsFolder) {
        ASSERT_EQ(mkdir(m_partial.c_str(), 0700), 0);
    }
    if (c.setup == Setup::released) probe().release();

    const TransferResult result = probe().perform_download(url, downloaderObject::string_to_wstring(m_partial));
    EXPECT_EQ(result.ok, c.cause == Cause::none);
    EXPECT_STREQ(causeName(result.cause), causeName(c.cause)) << result.errmsg;
    EXPECT_EQ(result.httpStatus, c.httpStatus);
}

INSTANTIATE_TEST_SUITE_P(Cases, AttemptCause, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// A proxy that refuses the tunnel: for credentials (407) or for good (403).
TEST_F(TransferFixture, ProxyRefusalsAreCausesOfTheirOwn) {
    const struct {
        const char* mode;
        Cause cause;
    } cases[] = {{"407", Cause::proxyAuth}, {"403", Cause::proxyRefused}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        DevServices services(DevServices::Ports::automatic);
        ASSERT_TRUE(services.start(DevServices::Options().package().proxy(c.mode)));
        const ScopedEnv proxy("https_proxy", services.proxyUrl());
        const ScopedEnv noProxy("no_proxy", std::nullopt);
        makeDownloader(DownloaderProbe::quietSettings());
        prepare(services.urlOf("mac_arm"), config::kFallbackMd5MacArm);
        const TransferResult result =
            probe().perform_download(services.urlOf("mac_arm"), downloaderObject::string_to_wstring(m_partial));
        EXPECT_FALSE(result.ok);
        EXPECT_STREQ(causeName(result.cause), causeName(c.cause)) << result.errmsg;
    }
}

}  // namespace
