// What a response's header block decides about its body, against what was asked for
// (the requested offset), what the probe found and what the partial file holds; and
// what the answer amounts to once its bytes have arrived.
#include "downloader/response_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row gives decideResponse its four inputs and the decision expected back. Rows are filled by
// position, and offset, probed and partial share a type, so two swapped numbers still compile and
// quietly test something else.
struct Case {
    const char* name;
    std::vector<std::string> lines;  // status line first
    int64_t offset;                  // requested offset (0: no Range sent)
    int64_t probed;                  // probed size, <= 0 unknown
    // Kept apart from offset because the two can differ: a 206 answering a request without a range
    // (offset 0) is refused when the file already holds 400 bytes, although its range starts at 0
    // as asked.
    int64_t partial;                 // partial file's size
    BodyAction action;
    // Expected size of the package, -1 when neither the answer nor the probe gives one. Where they
    // disagree in an accepted row the answer wins: a 416 naming 1000 against a probe of 900 gives
    // 1000.
    int64_t total;
    bool totalFromAnswer;
};

// GoogleTest prints a failing parameter through this operator; without it the report would be a
// dump of the struct's bytes. It must stay in the namespace of Case to be found.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// An HTML page of 512 bytes sent in place of a package probed at 1000. It has to stand before
// kCases, which copies it while the file's globals are initialised in order of definition.
const std::vector<std::string> page = {"HTTP/1.1 200 OK\r\n", "Content-Type: text/html\r\n", "Content-Length: 512\r\n"};

// clang-format off
const Case kCases[] = {
    {"continue_is_informational", {"HTTP/1.1 100 Continue\r\n"}, 0, 1000, 0, BodyAction::informational, -1, false},
    {"fresh_200_with_length", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n"}, 0, 1000, 0, BodyAction::whole, 1000, true},
    {"fresh_200_without_length_takes_the_probe", {"HTTP/2 200\r\n"}, 0, 1000, 0, BodyAction::whole, 1000, false},
    {"fresh_200_nothing_known", {"HTTP/2 200\r\n"}, 0, -1, 0, BodyAction::whole, -1, false},
    {"fresh_200_length_not_a_number", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1e3\r\n"}, 0, 1000, 0, BodyAction::refused, -1, false},
    {"206_for_the_rest", {"HTTP/1.1 206 Partial Content\r\n", "content-range: bytes 400-999/1000\r\n"}, 400, 1000, 400, BodyAction::append, 1000, true},
    {"206_short_but_consistent", {"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 400-599/1000"}, 400, 1000, 400, BodyAction::append, 1000, true},
    {"206_body_shorter_than_its_range", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-999/1000\r\n", "Content-Length: 100\r\n"}, 400, 1000, 400, BodyAction::append, 1000, true},
    {"206_body_longer_than_its_range", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-999/1000\r\n", "Content-Length: 601\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_total_unknown_takes_the_probe", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-999/*\r\n"}, 400, 1000, 400, BodyAction::append, 1000, false},
    {"206_total_and_probe_unknown", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-999/*\r\n"}, 400, -1, 400, BodyAction::append, -1, false},
    {"206_at_another_offset", {"HTTP/1.1 206\r\n", "Content-Range: bytes 399-999/1000\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_to_a_request_without_range_while_the_file_holds_bytes", {"HTTP/1.1 206\r\n", "Content-Range: bytes 0-999/1000\r\n"}, 0, 1000, 400, BodyAction::refused, -1, false},
    {"206_total_differs_from_the_probe", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-1999/2000\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_past_the_probed_end", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-1000/*\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_last_before_first", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-300/1000\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_last_at_the_total", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-1000/1000\r\n"}, 400, -1, 400, BodyAction::refused, -1, false},
    {"206_without_content_range", {"HTTP/1.1 206\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_range_not_in_bytes", {"HTTP/1.1 206\r\n", "Content-Range: items 400-999/1000\r\n"}, 400, 1000, 400, BodyAction::refused, -1, false},
    {"206_numbers_too_long", {"HTTP/1.1 206\r\n", "Content-Range: bytes 400-9999999999999999999/*\r\n"}, 400, -1, 400, BodyAction::refused, -1, false},
    // A 200 while the partial file holds bytes goes aside, whatever it claims to be.
    {"resumed_200_whole_package", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1000\r\n"}, 400, 1000, 400, BodyAction::wholeAside, 1000, true},
    {"resumed_200_page", page, 400, 1000, 400, BodyAction::wholeAside, 512, true},
    {"resumed_200_without_length", {"HTTP/1.1 200 OK\r\n"}, 400, 1000, 400, BodyAction::wholeAside, 1000, false},
    {"resumed_200_nothing_known", {"HTTP/1.1 200 OK\r\n"}, 400, -1, 400, BodyAction::wholeAside, -1, false},
    {"200_to_the_whole_request_while_the_file_holds_bytes", {"HTTP/1.1 200 OK\r\n"}, 0, -1, 400, BodyAction::wholeAside, -1, false},
    {"416_with_its_total", {"HTTP/1.1 416 Range Not Satisfiable\r\n", "Content-Range: bytes */1000\r\n"}, 1000, 900, 1000, BodyAction::rangeNotSatisfiable, 1000, true},
    {"416_total_zero", {"HTTP/1.1 416\r\n", "Content-Range: bytes */0\r\n"}, 1000, -1, 1000, BodyAction::rangeNotSatisfiable, 0, true},
    {"416_without_total_takes_the_probe", {"HTTP/1.1 416\r\n"}, 1000, 900, 1000, BodyAction::rangeNotSatisfiable, 900, false},
    {"416_nothing_known", {"HTTP/1.1 416\r\n", "Content-Range: bytes */*\r\n"}, 1000, -1, 1000, BodyAction::rangeNotSatisfiable, -1, false},
    {"416_to_a_fresh_request", {"HTTP/1.1 416\r\n"}, 0, 1000, 0, BodyAction::refused, -1, false},
    {"404", {"HTTP/1.1 404 Not Found\r\n", "Content-Length: 9\r\n"}, 0, 1000, 0, BodyAction::refused, -1, false},
    {"no_status_line", {"Content-Length: 9\r\n"}, 0, 1000, 0, BodyAction::refused, -1, false},
    {"nothing", {}, 0, 1000, 0, BodyAction::refused, -1, false},
};
// clang-format on

class ResponseRules : public testing::TestWithParam<Case> {};

// Runs once for each row of kCases. The decision depends only on the arguments passed here, so
// rows can be added or reordered freely.
TEST_P(ResponseRules, DecideWhatTheBodyIs) {
    const Case& c = GetParam();
    const ResponseDecision decision = decideResponse(c.lines, c.offset, c.probed, c.partial);
    // Compared as ints so that a mismatch is reported as two plain numbers.
    EXPECT_EQ(static_cast<int>(decision.action), static_cast<int>(c.action));
    // For a refused or informational answer the total is not compared, so the -1 and false in
    // those rows are fillers and promise nothing about the fields.
    if (c.action != BodyAction::refused && c.action != BodyAction::informational) {
        EXPECT_EQ(decision.total, c.total);
        EXPECT_EQ(decision.totalFromAnswer, c.totalFromAnswer);
    }
}

// The row's name becomes the end of the test's name, as in
// Answers/ResponseRules.DecideWhatTheBodyIs/404. GoogleTest wants these names unique within the
// suite and made of letters, digits and underscores, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(Answers, ResponseRules, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Checks the fields the table leaves out, last and bodyLength. The parameterised suite is
// registered under the prefix Answers/, so this plain test can use the same suite name.
TEST(ResponseRules, A206TellsItsLastByte) {
    const ResponseDecision decision = decideResponse(
        {"HTTP/1.1 206\r\n", "Content-Range: bytes 949273-1349272/2109497\r\n"}, 949273, 2109497, 949273);
    EXPECT_EQ(static_cast<int>(decision.action), static_cast<int>(BodyAction::append));
    // The last byte's offset is inclusive, as written in the header. It lies well below the total,
    // so this answer is only a piece of what remains.
    EXPECT_EQ(decision.last, 1349272);
    EXPECT_EQ(decision.total, 2109497);
    // There is no Content-Length here, so the length comes from the range, both ends counted:
    // 1349272 - 949273 + 1 = 400000.
    EXPECT_EQ(decision.bodyLength, 400000);
}

// What an answer amounts to once its body has ended: the bytes that arrived decide,
// never the headers alone.
struct Judged {
    const char* name;
    // The action picks which numbers matter. A 416 is judged by total against fileSize: with a
    // file of 1000, a total of 1000 is complete, 2000 is largerTotal, 900 or 0 is checkPrefix and
    // -1 is verifyAsIs.
    BodyAction action;
    int64_t total;       // the package's size as known, -1 none
    int64_t bodyLength;  // announced, -1 none
    // Bytes of this body alone. Fewer than bodyLength means cutShort, as with 100 of 600; with no
    // announced length the file is measured against total instead, so 700 of 1000 is more and 1200
    // is tooLong.
    int64_t received;
    // For an appended part this includes what was there before: 400 held plus 600 received gives
    // 1000. In the wholeAside rows it equals received, because that body does not join the partial
    // file.
    int64_t fileSize;  // after the body (before it for a 416)
    // A body put aside gets checkAside even when its length matches the total; only one that falls
    // short of its announced length, 999 of 1000, is cutShort.
    PartVerdict verdict;
};

// Lets a failing row print its name, as for Case.
std::ostream& operator<<(std::ostream& out, const Judged& c) { return out << c.name; }

// clang-format off
const Judged kJudged[] = {
    {"part_to_the_end", BodyAction::append, 1000, 600, 600, 1000, PartVerdict::complete},
    {"part_ended_early_cleanly", BodyAction::append, 1000, 600, 100, 500, PartVerdict::cutShort},
    {"part_brought_nothing", BodyAction::append, 1000, 600, 0, 400, PartVerdict::cutShort},
    {"part_of_the_rest", BodyAction::append, 1000, 200, 200, 600, PartVerdict::more},
    {"part_with_no_size_known", BodyAction::append, -1, 1000, 1000, 1400, PartVerdict::checkDigest},
    {"whole_with_its_length", BodyAction::whole, 1000, 1000, 1000, 1000, PartVerdict::complete},
    {"whole_cut_short", BodyAction::whole, 1000, 1000, 10, 10, PartVerdict::cutShort},
    {"whole_without_length_to_the_probed_size", BodyAction::whole, 1000, -1, 1000, 1000, PartVerdict::complete},
    {"whole_without_length_short_of_the_probe", BodyAction::whole, 1000, -1, 700, 700, PartVerdict::more},
    {"whole_without_length_past_the_probe", BodyAction::whole, 1000, -1, 1200, 1200, PartVerdict::tooLong},
    {"whole_without_anything_known", BodyAction::whole, -1, -1, 0, 0, PartVerdict::checkDigest},
    {"aside_whole", BodyAction::wholeAside, 1000, 1000, 1000, 1000, PartVerdict::checkAside},
    {"aside_without_length", BodyAction::wholeAside, -1, -1, 77, 77, PartVerdict::checkAside},
    {"aside_cut_short", BodyAction::wholeAside, 1000, 1000, 999, 999, PartVerdict::cutShort},
    {"416_total_is_the_file", BodyAction::rangeNotSatisfiable, 1000, -1, 0, 1000, PartVerdict::complete},
    {"416_total_past_the_file", BodyAction::rangeNotSatisfiable, 2000, -1, 0, 1000, PartVerdict::largerTotal},
    {"416_total_below_the_file", BodyAction::rangeNotSatisfiable, 900, -1, 0, 1000, PartVerdict::checkPrefix},
    {"416_total_zero", BodyAction::rangeNotSatisfiable, 0, -1, 0, 1000, PartVerdict::checkPrefix},
    {"416_nothing_known", BodyAction::rangeNotSatisfiable, -1, -1, 0, 1000, PartVerdict::verifyAsIs},
    {"refused", BodyAction::refused, 1000, -1, 0, 0, PartVerdict::refused},
};
// clang-format on

class AnswerVerdicts : public testing::TestWithParam<Judged> {};

TEST_P(AnswerVerdicts, BytesThatArrivedDecide) {
    const Judged& c = GetParam();
    // Built by hand rather than by decideResponse, so a row tests the verdict alone. Only the
    // three fields judged here are set; the others keep their defaults.
    ResponseDecision decision;
    decision.action = c.action;
    decision.total = c.total;
    decision.bodyLength = c.bodyLength;
    EXPECT_EQ(static_cast<int>(judgeAnswer(decision, c.received, c.fileSize)), static_cast<int>(c.verdict));
}

// Names need to be unique only within one suite, which is why 416_total_zero can appear in both
// tables.
INSTANTIATE_TEST_SUITE_P(Ends, AnswerVerdicts, testing::ValuesIn(kJudged),
                         [](const testing::TestParamInfo<Judged>& info) { return std::string(info.param.name); });

}  // namespace
