// Version service: logs each query and answers it the way the settings ask.
#include "version_service.h"

#include <atomic>
#include <memory>

#include "connection.h"
#include "crypto.h"
#include "raw_requests.h"

namespace {

const char* const kErrorPage =
    "<html><head><title>500 Internal Server Error</title></head>"
    "<body><h1>500 Internal Server Error</h1></body></html>\n";

}  // namespace

bool defaultVersionAnswer(const std::string& packageRoot, const std::string& hostAndPort, std::string& answer,
                          std::string& error) {
    const std::string path = "/release/velunari/v1.1.7/mac_intel/Pellendor-v1.1.7-darwin-x64.dmg";
    std::string md5 = fileMd5(packageRoot + path);
    if (md5.empty()) {
        error = "cannot read the demo package " + packageRoot + path;
        return false;
    }
    Json::Value root;
    root["code"] = 0;
    root["result"]["pkgUrl"] = "https://" + hostAndPort + path;
    root["result"]["md5"] = md5;
    root["result"]["versionName"] = "1.1.7";
    root["result"]["versionCode"] = 117;
    answer = compactJson(root);
    return true;
}

void installVersionService(httplib::Server& server, const VersionSettings& settings, JsonLinesLog& log) {
    auto served = std::make_shared<std::atomic<std::size_t>>(0);  // queries so far; any handler thread
    server.Post("/cloud/app/version/latest",
                [&settings, &log, served](const httplib::Request& request, httplib::Response& response) {
                    Json::Value line;
                    line["method"] = request.method;
                    line["path"] = request.path;
                    line["headers"] = headerArray(requestHeaders(request));
                    line["body"] = request.body;
                    log.write(line);

                    const std::string& mode = settings.mode;
                    if (mode == "garbage") {
                        response.set_content("this is not JSON", "text/plain");
                    } else if (mode == "500") {
                        response.status = 500;
                        response.set_content(kErrorPage, "text/html");
                    } else if (mode == "close") {
                        closeWithoutAnswer(request);
                    } else if (mode == "hang") {
                        holdRequest(request, settings.hangSeconds);
                        closeWithoutAnswer(request);
                    } else {
                        std::size_t index = served->fetch_add(1);
                        if (index >= settings.answers.size()) index = settings.answers.size() - 1;
                        response.set_content(settings.answers[index], "application/json");
                    }
                });
}
