// The settings main gives the downloader it makes: the build's, with the event spool
// where the environment puts it.
#include "app/startup.h"

#include "platform/system.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(ProgramSettings, SpoolWhereTheEnvironmentPutsIt) {
    const std::string account = platform::accountHomeDirectory();
    struct Case {
        std::optional<std::string> stateHome;
        std::optional<std::string> home;
        std::string spool;
    };
    const Case cases[] = {
        {"/state", "/home/u", "/state/pellendor-launcher/events"},
        {std::nullopt, "/home/u", "/home/u/.local/state/pellendor-launcher/events"},
        {"relative", "/home/u", "/home/u/.local/state/pellendor-launcher/events"},
        // No home in the environment: the account's, from the user database.
        {std::nullopt, std::nullopt, account.empty() ? "" : account + "/.local/state/pellendor-launcher/events"},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnv state("XDG_STATE_HOME", c.stateHome);
        testsupport::ScopedEnv home("HOME", c.home);
        const DownloaderSettings settings = programSettings();
        EXPECT_EQ(settings.spoolPath, c.spool) << c.stateHome.value_or("(unset)") << " " << c.home.value_or("(unset)");
        EXPECT_TRUE(settings.sendReports) << "the program's downloader posts its events";
        EXPECT_EQ(settings.versionHost, DownloaderSettings().versionHost) << "the build's hosts";
    }
}

}  // namespace
