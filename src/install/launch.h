// Handing a path to the opener or the client starter, and the installed-client check.
// Used by the downloader, which tells what they did; the commands and the client path come from the build's settings.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace install {

// clientPath as a wide string when something exists there, else "".
std::wstring findInstalledClient(const char* clientPath);
// The path as the shell would need it: in single quotes, each ' written as '\\''. Only shown
// on the "cmd:" line; the command itself gets the path as one argument.
std::string shellQuoted(const std::string& path);
// What a command did: status -1 when it was still running at the limit (it is left running,
// with whatever it started).
struct CommandOutcome {
    bool started = false;
    int status = -1;
};
// Runs `command path`, waiting at most limit for its end.
CommandOutcome startClient(const char* command, const std::wstring& path, std::chrono::milliseconds limit);
// Runs `command path`, handing each piece of its output (up to a NUL byte) to onOutput as it
// comes, until the command has ended, at most limit.
CommandOutcome openPackage(const char* command, const std::wstring& path, std::chrono::milliseconds limit,
                           const std::function<void(const std::string&)>& onOutput);

}  // namespace install
