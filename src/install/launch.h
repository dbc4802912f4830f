// Handing a path to the opener or the client starter, and the installed-client check.
// Used by the downloader; the commands and the client path come from the build's settings.
#pragma once

#include <string>

namespace install {

// clientPath as a wide string when something exists there, else "".
std::wstring findInstalledClient(const char* clientPath);
// Prints "cmd:", runs `command path` and prints its status; "打开出错" on standard
// error when it cannot be started.
void startClient(const char* command, const std::wstring& path);
// Prints "cmd:", runs `command path`, echoes its output line by line and prints its
// status; "挂载 .dmg 文件时出错。" on standard error when it cannot be started.
void openPackage(const char* command, const std::wstring& path);

}  // namespace install
