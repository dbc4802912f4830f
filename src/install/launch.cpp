// The installed-client check, and handing a path to the opener or the client starter.
#include "install/launch.h"

#include "platform/process.h"
#include "platform/text.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The path as the shell would need it: in single quotes, each ' written as '\''.
// Only shown on the "cmd:" line; the command itself gets the path as one argument.
std::string quoted(const std::string& path) {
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
bool startCommand(platform::ChildProcess& child, const char* command, const std::wstring& path) {
    const std::string narrowPath = platform::wstring_to_string(path);
    std::printf("cmd:%s\n", (std::string(command) + " " + quoted(narrowPath)).c_str());
    std::fflush(stdout);
    return child.start({command, narrowPath});
}

void printStatus(int status) {
    if (status != 0)
        std::printf("命令执行失败，返回码: %d\n", status);
    else
        std::printf("命令执行成功--------\n");
    std::fflush(stdout);
}

}  // namespace

namespace install {

std::wstring findInstalledClient(const char* clientPath) {
    if (access(clientPath, F_OK) != 0) return std::wstring();
    return platform::string_to_wstring(clientPath);
}

void startClient(const char* command, const std::wstring& path, std::chrono::milliseconds limit) {
    platform::ChildProcess child;
    if (!startCommand(child, command, path)) {
        std::fputs("打开出错\n", stderr);
        std::fflush(stderr);
        return;
    }
    printStatus(child.wait(limit));
}

void openPackage(const char* command, const std::wstring& path, std::chrono::milliseconds limit) {
    platform::ChildProcess child;
    if (!startCommand(child, command, path)) {
        std::fputs("挂载 .dmg 文件时出错。\n", stderr);
        std::fflush(stderr);
        return;
    }
    // Commands it started may keep the output open: reading ends with the command itself.
    const int status = child.readUntilExit(limit, [](const std::string& chunk) {
        std::printf("挂载 .dmg 文件。%s\n", chunk.c_str());
        std::fflush(stdout);
        std::fputs(chunk.c_str(), stdout);
    });
    printStatus(status);
}

}  // namespace install
