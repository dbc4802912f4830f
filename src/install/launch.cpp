// The installed-client check, and handing a path to the opener or the client starter.
#include "install/launch.h"

#include "platform/console.h"
#include "platform/process.h"
#include "platform/text.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool startCommand(platform::ChildProcess& child, const char* command, const std::wstring& path) {
    const std::string narrowPath = platform::wstring_to_string(path);
    platform::consoleOut("cmd:" + std::string(command) + " " + install::shellQuoted(narrowPath) + "\n");
    return child.start({command, narrowPath});
}

void printStatus(int status) {
    if (status != 0)
        platform::consoleOut("命令执行失败，返回码: " + std::to_string(status) + "\n");
    else
        platform::consoleOut("命令执行成功--------\n");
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

// Writes the "cmd:" line and starts command + path with its output on a pipe.
void startClient(const char* command, const std::wstring& path, std::chrono::milliseconds limit) {
    platform::ChildProcess child;
    if (!startCommand(child, command, path)) {
        platform::consoleErr("打开出错\n");
        return;
    }
    printStatus(child.wait(limit));
}

void openPackage(const char* command, const std::wstring& path, std::chrono::milliseconds limit) {
    platform::ChildProcess child;
    if (!startCommand(child, command, path)) {
        platform::consoleErr("挂载 .dmg 文件时出错。\n");
        return;
    }
    // Commands it started may keep the output open: reading ends with the command itself.
    const int status = child.readUntilExit(limit, [](const std::string& chunk) {
        // Up to a NUL byte, as the command's output was always shown.
        const std::string text(chunk.c_str());
        platform::consoleOut("挂载 .dmg 文件。" + text + "\n" + text);
    });
    printStatus(status);
}

}  // namespace install
