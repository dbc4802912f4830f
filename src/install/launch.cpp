// The installed-client check, and handing a path to the opener or the client starter.
#include "install/launch.h"

#include "platform/process.h"
#include "platform/text.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool startCommand(platform::ChildProcess& child, const char* command, const std::wstring& path) {
    return child.start({command, platform::wstring_to_string(path)});
}

}  // namespace

namespace install {

std::wstring findInstalledClient(const char* clientPath) {
    if (access(clientPath, F_OK) != 0) return std::wstring();
    return platform::string_to_wstring(clientPath);
}

// The path as the shell would need it: in single quotes, each ' written as '\''.
// Only shown on the "cmd:" line; the command itself gets the path as one argument.
std::string shellQuoted(const std::string& path) {
    std::string text = "'";
    for (char c : path) {
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    return text + "'";
}

CommandOutcome startClient(const char* command, const std::wstring& path, std::chrono::milliseconds limit) {
    CommandOutcome outcome;
    platform::ChildProcess child;
    outcome.started = startCommand(child, command, path);
    if (outcome.started) outcome.status = child.wait(limit);
    return outcome;
}

CommandOutcome openPackage(const char* command, const std::wstring& path, std::chrono::milliseconds limit,
                           const std::function<void(const std::string&)>& onOutput) {
    CommandOutcome outcome;
    platform::ChildProcess child;
    outcome.started = startCommand(child, command, path);
    if (!outcome.started) return outcome;
    // Commands it started may keep the output open: reading ends with the command itself.
    outcome.status = child.readUntilExit(limit, [&onOutput](const std::string& chunk) {
        // Up to a NUL byte, as the command's output was always shown.
        if (onOutput) onOutput(std::string(chunk.c_str()));
    });
    return outcome;
}

}  // namespace install
