// Report service: one log line per report, with the deciphered record.
#include "report_service.h"

#include <atomic>
#include <cctype>
#include <memory>

#include "connection.h"
#include "crypto.h"
#include "launcher_config.h"
#include "raw_requests.h"

namespace {

// Turns each post to /rpt/json into a JSON line, logs it, and only then answers, so a post that is
// held or dropped still leaves its line. An atomic counter numbers the posts, and that number
// picks the reply: the scripted answers first, then the refusals, then the normal answer of the
// mode. The checks on headers and stamp go into the log and have no effect on the reply. The two
// parsers fill a ReportSettings that the handler holds by reference and reads without a lock, so
// it must not change while posts are served.
const char* const kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "tarnwick-client/1.1.1 Chrome/126.0.6478.234 Electron/31.7.6 Safari/537.36 Zorva/1.0 "
    "(hw_enc/enabled; hw_dec/enabled; d_model/8086-9a49; vendor/Intel; device/Intel(R) Iris(R) "
    "Xe Graphics (0x00009A49) Direct3D11 vs_5_0 ps_5_0, D3D11-30.0.101.1960)";

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for a negative char, which a header byte above
        // 127 can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The value of the only header of that name; nothing when absent or repeated.
std::optional<std::string> onlyValue(const HeaderList& headers, const std::string& name) {
    std::optional<std::string> value;
    for (const auto& [key, text] : headers) {
        if (!sameName(key, name)) continue;
        // A second match ends the search even when both values are equal, so a repeated stamp
        // header is logged as null and fails its check.
        if (value) return std::nullopt;
        value = text;
    }
    return value;
}

// The launcher's stamp: its letter, 13 decimal digits of milliseconds, its word.
bool wellFormedStamp(const std::string& stamp) {
    const std::string prefix = config::kReportStampPrefix;
    const std::string word = config::kReportStampWord;
    // The exact length is tested first so that the fixed offsets used below are all inside the
    // string; compare throws when its start lies past the end.
    if (stamp.size() != prefix.size() + 13 + word.size()) return false;
    if (stamp.compare(0, prefix.size(), prefix) != 0 || stamp.compare(prefix.size() + 13, word.size(), word) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + 13; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(stamp[i]))) return false;
    }
    return true;
}

// The log line of one report: headers in received order, stamp, record, checks.
Json::Value reportLine(const HeaderList& headers, const std::string& body) {
    Json::Value line;
    line["headers"] = headerArray(headers);
    auto stamp = onlyValue(headers, "I");
    // An absent value is written as null rather than left out, so each line has the same keys.
    line["stamp"] = stamp ? Json::Value(*stamp) : Json::Value();
    std::optional<std::string> record;
    // The key is characters 3 to 18 of the stamp, so 19 is the shortest length that yields all 16.
    // Only the length counts here: a stamp that wellFormedStamp rejects can still give a record.
    if (stamp && stamp->size() >= 19) record = decipherReport(body, stamp->substr(3, 16));
    line["record"] = record ? Json::Value(*record) : Json::Value();

    // The name is matched without regard to case but the value must be identical, so "text/plain;
    // charset=utf-8" fails the content_type check.
    auto is = [&headers](const char* name, const std::string& expected) {
        auto value = onlyValue(headers, name);
        return value && *value == expected;
    };
    line["checks"]["content_type"] = is("Content-Type", "text/plain");
    line["checks"]["t"] = is("T", "tarnwick/pc_client");
    line["checks"]["user_agent"] = is("User-Agent", kUserAgent);
    line["checks"]["stamp"] = stamp && wellFormedStamp(*stamp);
    return line;
}

}  // namespace

// Settings are written only once the text is accepted, so a false result leaves them as they were.
// For example, "down:3" gives mode record, refusal down and refusedPosts 3.
bool parseReportMode(const std::string& text, ReportSettings& settings) {
    if (text == "record" || text == "hang") {
        settings.mode = text;
        return true;
    }
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const std::string number = colon == std::string::npos ? "" : text.substr(colon + 1);
    // Nine digits at most keep the number within a 32-bit long, so stol cannot throw. The digit
    // test also turns away signs and spaces, which stol would accept.
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long n = std::stol(number);
    // The plain answer {"code":0} is 10 characters long, so a smaller length would cut the JSON
    // when the handler resizes it.
    if (name == "long" && n >= 10) {
        settings.mode = "long";
        settings.answerLength = n;
        return true;
    }
    // "hang:2" ends up here and hangs two posts before normal answers resume; a bare "hang" was
    // taken above and has no end.
    if ((name == "down" || name == "500" || name == "hang") && n >= 1) {
        settings.mode = "record";
        settings.refusal = name;
        settings.refusedPosts = n;
        return true;
    }
    return false;
}

// Items gather in a local list that replaces settings.answers only when all have passed. Empty
// text or a trailing comma produces an empty item, which is refused.
bool parseReportAnswers(const std::string& text, ReportSettings& settings) {
    std::vector<std::string> answers;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Comparing as text gives the numeric order here because the item is already known to be
        // exactly three digits.
        const bool status = item.size() == 3 && item.find_first_not_of("0123456789") == std::string::npos &&
                            item >= "100" && item <= "599";
        if (!status && item != "down" && item != "hang") return false;
        answers.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    settings.answers = std::move(answers);
    return true;
}

void installReportService(httplib::Server& server, const ReportSettings& settings, JsonLinesLog& log) {
    server.set_keep_alive_max_count(100);
    server.set_keep_alive_timeout(60);
    // Shared ownership keeps the counter alive in the handler after this function returns, and
    // lets the handler be copied although an atomic cannot be.
    auto posts = std::make_shared<std::atomic<long>>(0);  // posts received, counted as their handlers start
    server.Post("/rpt/json", [&settings, &log, posts](const httplib::Request& request, httplib::Response& response) {
        // The incremented value is taken in one atomic step, so posts handled at the same time get
        // different numbers, starting at 1.
        const long post = ++*posts;
        Json::Value line = reportLine(requestHeaders(request), request.body);
        if (post <= static_cast<long>(settings.answers.size())) {
            const std::string& answer = settings.answers[static_cast<size_t>(post - 1)];
            line["answer"] = answer;
            log.write(line);
            if (answer == "hang") {
                holdRequest(request, settings.hangSeconds);
                closeWithoutAnswer(request);
            } else if (answer == "down") {
                closeWithoutAnswer(request);
            } else {
                // For a list built by parseReportAnswers, what remains after hang and down is
                // three digits, so stoi succeeds.
                response.status = std::stoi(answer);
                // HTTP allows no body with 204 and 304.
                if (response.status != 204 && response.status != 304)
                    response.set_content("status " + answer + "\n", "text/plain");
            }
            return;
        }
        // Refusals start counting after the scripted answers: with two answers and refusedPosts 3,
        // posts 3, 4 and 5 are refused and post 6 is not.
        const bool refused = post - static_cast<long>(settings.answers.size()) <= settings.refusedPosts;
        if (refused) line["refused"] = settings.refusal;
        log.write(line);
        if (settings.mode == "hang" || (refused && settings.refusal == "hang")) {
            holdRequest(request, settings.hangSeconds);
            closeWithoutAnswer(request);
            return;
        }
        if (refused && settings.refusal == "down") {
            closeWithoutAnswer(request);
            return;
        }
        // Hang and down have returned by now, which leaves the 500 refusal.
        if (refused) {
            response.status = 500;
            response.set_content(
                "<html><head><title>500 Internal Server Error</title></head><body><h1>500 Internal Server "
                "Error</h1></body></html>\n",
                "text/html");
            return;
        }
        std::string answer = "{\"code\":0}";
        // JSON allows trailing spaces, so the padded answer still parses: long:100 adds 90 spaces
        // after the closing brace.
        if (settings.mode == "long") answer.resize(static_cast<size_t>(settings.answerLength), ' ');
        response.set_content(answer, "application/json");
    });
}
