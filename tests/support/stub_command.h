// Test stand-in for an outside command (xdg-open and the like) that records its arguments,
// plus temp-folder and file helpers. Used by the launch, transfer, screen and shell tests.
#pragma once

#include "support/scoped_env.h"

#include <string>
#include <vector>

namespace testsupport {

// Creates a fresh folder under the system's temp folder; aborts the test binary on failure.
std::string makeTempDir();
// Removes a folder and everything in it (rm -rf without a shell).
void removeTree(const std::string& path);
// A folder of the test's own, removed with everything in it at the end of the scope.
struct ScratchDir {
    std::string path = makeTempDir();
    ScratchDir() = default;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() { removeTree(path); }
};
// Whole content of a file; "" when it cannot be read.
std::string readFile(const std::string& path);
// Writes content (exact bytes) to path; false on failure.
bool writeFile(const std::string& path, const std::string& content);

// What can stand at a path in place of a regular file of one link.
enum class NotRegular { fifo, symbolicLink, secondName, linkToFifo };
// Makes kind at path (which must not exist): the links point to file (an existing regular
// file) or to fifo (an existing FIFO). False on failure.
bool makeNotRegular(NotRegular kind, const std::string& path, const std::string& file, const std::string& fifo);

// While it lives, `name` on PATH is a script that appends each call's arguments to a
// record file, then writes `output` to its standard output, runs the shell lines `then`
// (if any) and exits with `exitStatus`.
// The process's PATH is restored and the folder removed by the destructor. Child
// processes started meanwhile (the launcher in end-to-end tests) inherit the PATH. It
// changes PATH as ScopedEnv does, so the same rule holds: no threads of the code under
// test running while it is made or dropped.
class StubCommand {
public:
    explicit StubCommand(const std::string& name, const std::string& output = "", int exitStatus = 0,
                         const std::string& then = "");
    ~StubCommand();
    StubCommand(const StubCommand&) = delete;
    StubCommand& operator=(const StubCommand&) = delete;

    // Every call so far, oldest first; each call is its argument list without the
    // command name, byte for byte (any byte but NUL, newlines and quotes included).
    std::vector<std::vector<std::string>> calls() const;
    // The folder that holds the script (first on PATH).
    const std::string& folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_record;
    ScopedEnv m_path;  // the folder first on PATH
};

}  // namespace testsupport
