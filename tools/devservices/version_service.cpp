// Version service: logs each query and answers it the way the settings ask.
#include "version_service.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "connection.h"
#include "crypto.h"
#include "raw_requests.h"

namespace {

// Logs each version query, then replies with a body from the settings' list or with the fault that
// the mode names. Two atomic counters are shared by the handler threads: one finds the first query
// for the one-time 503, the other picks the next body and moves only when a body is served, so
// faults use none up. A body goes out in pieces of at most kPiece bytes, and a line in the second
// log tells how much was sent. Sending goes on after the handler returns and reads the answer in
// place, so the settings must stay unchanged while the server runs.
constexpr std::size_t kPiece = 64 * 1024;

// The title is inserted as it stands, without HTML escaping; the callers here pass fixed status
// texts.
std::string errorPage(const std::string& title) {
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1></body></html>\n";
}

}  // namespace

bool parseVersionMode(const std::string& text, VersionSettings& settings) {
    if (text == "answer" || text == "garbage" || text == "500" || text == "close" || text == "hang") {
        settings.mode = text;
        return true;
    }
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    // The colon is tested on its own because a bare "503" also yields the name "503", yet has no
    // seconds to read.
    if (colon == std::string::npos || (name != "503" && name != "503-once")) return false;
    const std::string seconds = text.substr(colon + 1);
    // With one to five digits and nothing else, stol can neither throw nor return a negative
    // number.
    if (seconds.empty() || seconds.size() > 5 || seconds.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long n = std::stol(seconds);
    if (n > 86400) return false;
    // "503-once:30" becomes mode answer with the flag set, so normal answers follow the first
    // query; "503:30" becomes mode 503 with the flag cleared.
    settings.mode = name == "503" ? "503" : "answer";
    settings.unavailableOnce = name == "503-once";
    settings.retryAfterSeconds = n;
    return true;
}

bool defaultVersionAnswer(const std::string& packageRoot, const std::string& hostAndPort, std::string& answer,
                          std::string& error) {
    // One path serves both the file under packageRoot and the URL, so the folder must be laid out
    // as the package host serves it. The version in it is repeated in versionName and versionCode
    // below; change them together.
    const std::string path = "/release/velunari/v1.1.7/mac_intel/Pellendor-v1.1.7-darwin-x64.dmg";
    // An empty digest is taken as a failed read, and answer is then left untouched.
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

void installVersionService(httplib::Server& server, const VersionSettings& settings, JsonLinesLog& log,
                           JsonLinesLog& sentLog) {
    auto served = std::make_shared<std::atomic<std::size_t>>(0);   // answers so far; any handler thread
    auto queries = std::make_shared<std::atomic<std::size_t>>(0);  // queries so far; any handler thread
    server.Post("/cloud/app/version/latest", [&settings, &log, &sentLog, served, queries](
                                                 const httplib::Request& request, httplib::Response& response) {
        Json::Value line;
        line["method"] = request.method;
        line["path"] = request.path;
        line["headers"] = headerArray(requestHeaders(request));
        line["body"] = request.body;
        log.write(line);

        const std::string& mode = settings.mode;
        // fetch_add returns the count before the addition, so exactly one query sees 0 even when
        // several arrive together.
        const bool first = queries->fetch_add(1) == 0;
        if (mode == "503" || (settings.unavailableOnce && first)) {
            response.status = 503;
            response.set_header("Retry-After", std::to_string(settings.retryAfterSeconds));
            response.set_content(errorPage("503 Service Unavailable"), "text/html");
        } else if (mode == "garbage") {
            response.set_content("this is not JSON", "text/plain");
        } else if (mode == "500") {
            response.status = 500;
            response.set_content(errorPage("500 Internal Server Error"), "text/html");
        } else if (mode == "close") {
            closeWithoutAnswer(request);
        } else if (mode == "hang") {
            holdRequest(request, settings.hangSeconds);
            closeWithoutAnswer(request);
        } else {
            std::size_t index = served->fetch_add(1);
            // Past the end the last answer repeats: two answers give indexes 0, 1, 1 and so on.
            // The list must hold at least one entry.
            if (index >= settings.answers.size()) index = settings.answers.size() - 1;
            // In pieces, each one on the client's side before the next goes, so that
            // "sent" stays close to what a client that stops reading took.
            const std::string* answer = &settings.answers[index];
            // An empty body has no pieces to send, so its sent line is written here instead of in
            // the completion callback.
            if (answer->empty()) {
                response.set_content("", "application/json");
                Json::Value line;
                line["size"] = 0;
                line["sent"] = 0;
                line["complete"] = true;
                sentLog.write(line);
                return;
            }
            // Both callbacks below run after this handler has returned, so the count they share
            // cannot be a plain local.
            auto sent = std::make_shared<std::size_t>(0);
            response.set_content_provider(
                answer->size(), "application/json",
                [answer, sent, req = &request](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // length is what remains from offset on: a body of 150000 bytes goes out as
                    // 65536, 65536 and 18928.
                    const std::size_t piece = std::min(length, kPiece);
                    // Returning false ends the response, and the count stays at the end of the
                    // previous piece.
                    if (stopRequested() || !sink.write(answer->data() + offset, piece)) return false;
                    *sent = offset + piece;
                    // The piece is already counted when the wait begins, so a failed wait stops
                    // the response with that piece included in "sent".
                    return waitUntilDelivered(*req, 10);
                },
                [answer, sent, &sentLog](bool complete) {
                    Json::Value line;
                    line["size"] = Json::UInt64(answer->size());
                    line["sent"] = Json::UInt64(*sent);
                    // Both conditions are needed: if the wait after the last piece fails, the
                    // count equals the size although the response was broken off.
                    line["complete"] = complete && *sent == answer->size();
                    sentLog.write(line);
                });
        }
    });
}
