// What a response's header block decides about its body, against what was asked for
// (the requested offset), what the probe found and what the partial file holds.
#include "downloader/response_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::vector<std::string> lines;  // status line first
    int64_t offset;                  // requested offset (0: no Range sent)
    int64_t probed;                  // probed size, <= 0 unknown
    int64_t partial;                 // partial file's size
    BodyAction action;
    int64_t total;
    bool totalFromAnswer;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

const std::vector<std::string> page = {"HTTP/1.1 200 OK\r\n", "Content-Type: text/html\r\n", "Content-Length: 512\r\n"};

// clang-format off
const Case kCases[] = {
    {"continue_is_informational", {"HTTP/1.1 100 Continue\r\n"}, 0, 1000, 0, BodyAction::informational, -1, false},
    {"fresh_200_with_length", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n"}, 0, 1000, 0, BodyAction::restart, 1000, true},
    {"fresh_200_without_length_takes_the_probe", {"HTTP/2 200\r\n"}, 0, 1000, 0, BodyAction::restart, 1000, false},
    {"fresh_200_nothing_known", {"HTTP/2 200\r\n"}, 0, -1, 0, BodyAction::restart, -1, false},
    {"206_for_the_rest", {"HTTP/1.1 206 Partial Content\r\n", "content-range: bytes 400-999/1000\r\n"}, 400, 1000, 400, BodyAction::append, 1000, true},
    {"206_short_but_consistent", {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 400-599/1000"}, 400, 1000, 400, BodyAction::append, 1000, true},
    {"206_total_unknown_takes_the_probe", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-999/*\r\n"}, 400, 1000, 400, BodyAction::append, 1000, false},
    {"206_total_and_probe_unknown", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-999/*\r\n"}, 400, -1, 400, BodyAction::append, -1, false},
    {"206_at_another_offset", {"HTTP/1.1 206\r\n", "Content-Range: bytes 399-999/1000\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_total_differs_from_the_probe", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-1999/2000\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_past_the_probed_end", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-1000/*\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_last_before_first", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-300/1000\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_last_at_the_total", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-1000/1000\r\n"}, 400, -1, 400, BodyAction::refused, -1, false},
    {"206_without_content_range", {"HTTP/1.1 206\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_range_not_in_bytes", {"HTTP/1.1 206\r\n", "Content-Range: items 400-999/1000\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_numbers_too_long", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-9999999999999999999/*\r\n"}, 400, -1, 400, BodyAction::refused, -1, false},
    {"resumed_200_whole_package", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n"}, 400, 1000, 400, BodyAction::restart, 1000, true},
    {"resumed_200_page_keeps_the_file", page, 400, 1000, 400, BodyAction::refused, -1, false},
    {"resumed_200_without_length", {"HTTP/1.1 200 OK\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"resumed_200_size_unknown", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n"}, 400, -1, 400, BodyAction::refused, -1, false},
    {"resumed_200_not_longer_than_the_file", {"HTTP/1.1 200 OK\r\n", "Content-Length: 400\r\n"}, 400, 400, 400, BodyAction::refused, -1, false},
    {"416_to_a_resumed_request", {"HTTP/1.1 416 Range Not Satisfiable\r\n", "Content-Range: bytes */1000\r\n"}, 1000, 1000, 1000, BodyAction::alreadyComplete, -1, false},
    {"416_to_a_fresh_request", {"HTTP/1.1 416\r\n"}, 0, 1000, 0, BodyAction::refused, -1, false},
    {"404", {"HTTP/1.1 404 Not Found\r\n", "Content-Length: 9\r\n"}, 0, 1000, 0, BodyAction::refused, -1, false},
    {"no_status_line", {"Content-Length: 9\r\n"}, 0, 1000, 0, BodyAction::refused, -1, false},
    {"nothing", {}, 0, 1000, 0, BodyAction::refused, -1, false},
};
// clang-format on

class ResponseRules : public testing::TestWithParam<Case> {};

TEST_P(ResponseRules, DecideWhatTheBodyIs) {
    const Case& c = GetParam();
    const ResponseDecision decision = decideResponse(c.lines, c.offset, c.probed, c.partial);
    EXPECT_EQ(static_cast<int>(decision.action), static_cast<int>(c.action));
    if (c.action == BodyAction::append || c.action == BodyAction::restart) {
        EXPECT_EQ(decision.total, c.total);
        EXPECT_EQ(decision.totalFromAnswer, c.totalFromAnswer);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ResponseRules, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ResponseRules, A206TellsItsLastByte) {
    const ResponseDecision decision = decideResponse(
        {"HTTP/1.1 206\r\n", "Content-Range: bytes 949273-1349272/2109497\r\n"}, 949273, 2109497, 949273);
    EXPECT_EQ(static_cast<int>(decision.action), static_cast<int>(BodyAction::append));
    EXPECT_EQ(decision.last, 1349272);
    EXPECT_EQ(decision.total, 2109497);
}

}  // namespace
