// The local services' test client: libcurl with the build's CA, header readers.
#include "support/service_client.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <memory>
#include <sstream>

#include "build_paths.h"
#include "support/services.h"
#include "support/stub_command.h"

extern char** environ;

namespace testsupport {

namespace {

// libcurl calls this for each piece that arrives, so it appends. Returning anything but the size
// it was given would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string port(const std::string& hostAndPort) { return hostAndPort.substr(hostAndPort.rfind(':') + 1); }

std::string versionUrl(const DevServices& services) {
    return "https://" + services.versionHost() + "/cloud/app/version/latest";
}
std::string reportUrl(const DevServices& services) { return "https://" + services.reportHost() + "/rpt/json"; }
std::string packageBase(const DevServices& services) { return "https://" + services.packageHost(); }

Reply fetch(const std::string& url, const Request& request) {
    Reply reply;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    std::unique_ptr<curl_slist, ListFree> headers;
    // curl_slist_append returns the head of the list, which after the first line is the pointer it
    // was given; release keeps reset from freeing the list it is about to store.
    for (const auto& line : request.headers) headers.reset(curl_slist_append(headers.release(), line.c_str()));
    const std::string ca = std::string(build_paths::kCertDir) + "/ca.pem";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    // Turns off libcurl's default CA folder, so that the system's certificates cannot vouch for a
    // server beside ca.pem.
    curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps "/../" and "/./" in the path as written; libcurl would otherwise resolve them before
    // sending the request.
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, request.timeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
    if (request.method == "HEAD") curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    if (request.method == "POST") {
        // libcurl keeps only the pointer, so request.body has to live until the transfer ends. The
        // explicit size lets a body contain zero bytes.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, long(request.body.size()));
    }
    if (!request.range.empty()) curl_easy_setopt(curl.get(), CURLOPT_RANGE, request.range.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // The request's proxy (none when "") whatever https_proxy and no_proxy say.
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, request.proxy.c_str());
    if (!request.proxy.empty()) curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "");
    // A failed transfer still returns a Reply: code tells why, and status stays 0 when no answer
    // came.
    reply.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl.get(), CURLINFO_HTTP_CONNECTCODE, &reply.connectStatus);
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.contentLength);
    return reply;
}

std::string header(const Reply& reply, const std::string& name) {
    std::istringstream lines(reply.headers);
    std::string line;
    while (std::getline(lines, line)) {
        auto colon = line.find(':');
        // The colon must stand right after the name, so "Content" does not match "Content-Length:
        // 5"; a status line is skipped for having no colon there.
        if (colon == std::string::npos || colon != name.size() ||
            strncasecmp(line.c_str(), name.c_str(), name.size()) != 0)
            continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // Also drops the carriage return that getline leaves. A value of nothing but blanks
        // becomes "", since npos + 1 is 0, and so differs from the "-" of an absent header.
        value.erase(value.find_last_not_of("\r ") + 1);
        return value;
    }
    return "-";
}

std::string headerList(const Json::Value& pairs) {
    std::string text;
    for (const auto& pair : pairs) text += pair[0].asString() + ":" + pair[1].asString() + "\n";
    return text;
}

// Output goes to files, not pipes, so the child cannot block on a full pipe while this waits for
// its end. The wait has no time limit, so args must be such that devservices ends by itself.
CommandRun runDevservices(const std::vector<std::string>& args) {
    const std::string dir = testsupport::makeTempDir();
    std::vector<std::string> all = {std::string(build_paths::kBuildDir) + "/devservices"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    CommandRun run;
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // -1 stands for a child ended by a signal, and also for one that could not be started.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&files);
    run.out = testsupport::readFile(dir + "/out");
    run.err = testsupport::readFile(dir + "/err");
    testsupport::removeTree(dir);
    return run;
}

}  // namespace testsupport
