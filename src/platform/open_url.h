// Hands a web address to the desktop's default handler (xdg-open).
// Used by the screen's open-URL button.
#pragma once

#include <string>

namespace platform {
// True for an absolute http or https URL with a host and no spaces or control
// characters: the only addresses the launcher hands to a browser.
bool isWebUrl(const std::string& url);
// What openWebUrl did; true when the opener was started.
struct UrlOpening {
    enum class Result { started, refused, openerNotStarted };
    Result result = Result::refused;
    std::string opener;  // the opener tried
    std::string error;   // openerNotStarted: why (strerror)
    explicit operator bool() const { return result == Result::started; }
};
// Main thread: starts `opener url` from an argument vector (never a shell) when url
// is a web URL, and returns without waiting for it; the ended opener is reaped by
// reapEndedChildren (process.h) at the program's end, or by the system after it.
// Refused when url is no web URL; openerNotStarted when the opener could not be started.
UrlOpening openWebUrl(const std::string& url, const std::string& opener = "xdg-open");
}  // namespace platform
