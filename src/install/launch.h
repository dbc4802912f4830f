// Handing a path to the opener or the client starter, and the installed-client check.
// Used by the downloader; the commands and the client path come from the build's settings.
#pragma once

#include <chrono>
#include <string>

namespace install {

// clientPath as a wide string when something exists there, else "".
std::wstring findInstalledClient(const char* clientPath);
// The path as the shell would need it: in single quotes, each ' written as '\\''. Only shown
// on the "cmd:" line; the command itself gets the path as one argument.
std::string shellQuoted(const std::string& path);
// Prints "cmd:", runs `command path` and prints its status; "打开出错" on standard
// error when it cannot be started. Waits at most limit for the command: after that
// it is left running and the status printed is -1.
void startClient(const char* command, const std::wstring& path, std::chrono::milliseconds limit);
// Prints "cmd:", runs `command path`, echoes its output line by line and prints its
// status; "挂载 .dmg 文件时出错。" on standard error when it cannot be started. Reads
// until the command has ended, at most limit: after that it is left running (with
// whatever it started) and the status printed is -1.
void openPackage(const char* command, const std::wstring& path, std::chrono::milliseconds limit);

}  // namespace install
