// The stub command script, its record file, and the temp-folder helpers.
#include "stub_command.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testsupport {

namespace {

// Single-quoted for /bin/sh.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// PATH with folder in front; without a PATH, the system's usual folders after it.
std::string pathStartingWith(const std::string& folder) {
    const char* path = std::getenv("PATH");
    return folder + ":" + (path ? path : "/usr/bin:/bin");
}

}  // namespace

std::string makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so this must be a writable string;
    // afterwards it holds the real folder name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/launcher-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

void removeTree(const std::string& path) {
    if (path.empty()) return;
    const char* args[] = {"rm", "-rf", "--", path.c_str(), nullptr};
    pid_t pid;
    // The full path means no PATH search, so a stub named rm is not run here.
    if (posix_spawn(&pid, "/bin/rm", nullptr, nullptr, const_cast<char**>(args), environ) != 0) return;
    int status;
    waitpid(pid, &status, 0);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a write that fails only then still shows in the state tested
    // next.
    out.close();
    return static_cast<bool>(out);
}

StubCommand::StubCommand(const std::string& name, const std::string& output, int exitStatus, const std::string& then)
    : m_folder(makeTempDir()), m_record(m_folder + "/calls.bin"), m_path("PATH", pathStartingWith(m_folder)) {
    const std::string outputFile = m_folder + "/output.bin";
    writeFile(outputFile, output);
    writeFile(m_record, "");
    // Each call: the argument count, then every argument, each ended by a NUL.
    const std::string script =
        "#!/bin/sh\n"
        "record=" +
        shellQuoted(m_record) +
        "\n"
        "printf '%s\\0' \"$#\" >> \"$record\"\n"
        "for arg in \"$@\"; do printf '%s\\0' \"$arg\" >> \"$record\"; done\n"
        "cat " +
        shellQuoted(outputFile) + "\n" + then +
        "\n"
        "exit " +
        std::to_string(exitStatus) + "\n";
    const std::string scriptPath = m_folder + "/" + name;
    writeFile(scriptPath, script);
    chmod(scriptPath.c_str(), 0755);
}

StubCommand::~StubCommand() { removeTree(m_folder); }

std::vector<std::vector<std::string>> StubCommand::calls() const {
    const std::string bytes = readFile(m_record);
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(bytes.substr(start, end - start));

    std::vector<std::vector<std::string>> result;
    for (size_t i = 0; i < fields.size();) {
        // The count marks where a call ends, since an argument may itself be empty or look like a
        // number: the fields 2, a, b, 0 give one call with a and b, then one without arguments.
        const size_t count = std::strtoul(fields[i++].c_str(), nullptr, 10);
        std::vector<std::string> args;
        for (size_t k = 0; k < count && i < fields.size(); ++k) args.push_back(fields[i++]);
        result.push_back(args);
    }
    return result;
}

bool makeNotRegular(NotRegular kind, const std::string& path, const std::string& file, const std::string& fifo) {
    switch (kind) {
        case NotRegular::fifo:
            return mkfifo(path.c_str(), 0644) == 0;
        case NotRegular::symbolicLink:
            return symlink(file.c_str(), path.c_str()) == 0;
        case NotRegular::secondName:
            // A hard link: path is still a regular file, but the link count of file goes up by
            // one.
            return link(file.c_str(), path.c_str()) == 0;
        case NotRegular::linkToFifo:
            return symlink(fifo.c_str(), path.c_str()) == 0;
    }
    return false;
}

}  // namespace testsupport
