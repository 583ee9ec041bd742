// SPDX-License-Identifier: GPL-3.0-or-later
#include "text.h"

#include <gtest/gtest.h>

using vc::text::split_lines;
using Lines = std::vector<std::string>;

// Each input is split twice, with the endings dropped and with them kept. A final ending closes
// its line and does not open an empty one, so "a\n" gives one line. "\r\r\n" is a lone CR and then
// a CRLF pair: two endings, hence two empty lines.
TEST(SplitLines, EachEndingCountsOnceAndNoEmptyLastLine) {
    struct Case {
        std::string in;
        // Kept endings are normalised: CRLF and a lone CR both come back as "\n".
        Lines plain, kept;
    } cases[] = {
        {"", {}, {}},
        {"a", {"a"}, {"a"}},
        {"a\n", {"a"}, {"a\n"}},
        {"a\r\nb\rc\n", {"a", "b", "c"}, {"a\n", "b\n", "c\n"}},
        {"a\n\nb", {"a", "", "b"}, {"a\n", "\n", "b"}},
        {"\r\r\n", {"", ""}, {"\n", "\n"}},
        {"a\vb", {"a\vb"}, {"a\vb"}}, // only LF and CR end a line here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_lines(c.in), c.plain) << c.in;
        EXPECT_EQ(split_lines(c.in, true), c.kept) << c.in;
    }
}

TEST(SplitLinesUnicode, SplitsAtEveryLineBoundary) {
    // The literal is broken after \x1c, \x1d and \x1e because a hex escape takes in every hex
    // digit that follows, and d, e and f are hex digits. Joined up, the escapes would swallow the
    // letters.
    EXPECT_EQ(vc::text::split_lines_unicode("a\vb\fc\x1c"
                                            "d\x1d"
                                            "e\x1e"
                                            "f\xc2\x85g\xe2\x80\xa8h\xe2\x80\xa9i\r\nj\rk\n"),
              (Lines{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
    EXPECT_EQ(vc::text::split_lines_unicode("x\n\n"), (Lines{"x", ""}));
    // Other characters that share the lead byte are not boundaries.
    EXPECT_EQ(vc::text::split_lines_unicode("\xe2\x80\x94\xc2\xa0"),
              (Lines{"\xe2\x80\x94\xc2\xa0"}));
}

// Whitespace around the number is allowed, inside it is not. Digits on one side of the point are
// enough, so "-3." and ".5" pass but "." fails. "inf", "nan" and "0x10", which strtod would take,
// are refused.
TEST(ParseDecimal, AcceptsOnlyOneDecimalNumber) {
    // An empty `out` means that the text was refused, which differs from the 0.0 expected for "0".
    struct Case {
        const char* in;
        std::optional<double> out;
    } cases[] = {
        {" 12.5\n", 12.5}, {"1e3", 1000.0},  {"0", 0.0},   {"-3.", -3.0}, {".5", 0.5},
        {"+2E-1", 0.2},    {"\t7\r\n", 7.0}, {"", {}},     {"N/A", {}},   {"1 2", {}},
        {"1\n2", {}},      {".", {}},        {"1e", {}},   {"e3", {}},    {"inf", {}},
        {"nan", {}},       {"1_000", {}},    {"0x10", {}}, {"--1", {}},   {"1.2.3", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vc::text::parse_decimal(c.in), c.out) << "'" << c.in << "'";
}

// Both ends of the 64-bit range parse; one past the maximum gives no value and is not clamped.
TEST(ParseInteger, StrictWholeNumbers) {
    struct Case {
        const char* in;
        std::optional<std::int64_t> out;
    } cases[] = {
        {"2500000", 2500000},
        {" -42 \n", -42},
        {"+7", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", {}},
        {"99999999999999999999999", {}},
        {"", {}},
        {"2.5", {}},
        {"abc", {}},
        {"1 2", {}},
        {"-", {}},
        {"N/A", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vc::text::parse_integer(c.in), c.out) << "'" << c.in << "'";
}

// The result is a byte offset, counted from 0, of where the bad sequence starts: in "x\xc0\xaf"
// that is 1, the lead byte.
TEST(Utf8, FindsTheFirstInvalidByte) {
    EXPECT_EQ(vc::text::find_invalid_utf8("plain, caf\xc3\xa9, \xe2\x82\xac"), std::nullopt);
    EXPECT_EQ(vc::text::find_invalid_utf8("ab\xff"), 2u);
    EXPECT_EQ(vc::text::find_invalid_utf8("\xc3"), 0u);      // cut short
    EXPECT_EQ(vc::text::find_invalid_utf8("x\xc0\xaf"), 1u); // overlong
}

TEST(LastLines, KeepsEndingsAsLineFeeds) {
    std::string log;
    // Odd lines end in CRLF and even ones in a lone CR. A CRLF counted as two endings would leave
    // fewer than ten numbered lines in the result.
    for (int i = 1; i <= 25; ++i)
        log += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\r");
    std::string expected;
    for (int i = 16; i <= 25; ++i)
        expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(vc::text::last_lines(log, 10), expected);
    // With fewer lines than asked for, the whole text comes back, and an unended last line gains
    // no line feed.
    EXPECT_EQ(vc::text::last_lines("a\nb\nc", 10), "a\nb\nc");
    EXPECT_EQ(vc::text::last_lines("", 10), "");
}

// ffmpeg's origins, one or nested, go; brackets of the message itself stay.
TEST(WithoutOrigin, EveryLeadingOrigin) {
    // The " @ 0x..." part marks an origin: "[generic]" and "[b]" lack it and stay. Whitespace
    // around the message goes too.
    struct Case {
        const char* line;
        const char* said;
    } cases[] = {
        {"[mov,mp4,m4a @ 0x55d0] moov atom not found", "moov atom not found"},
        {"[vist#0:0/h264 @ 0x1] [dec:h264 @ 0x2] Task finished with error code: -1",
         "Task finished with error code: -1"},
        {"  [out#0/mov @ 0x3]   Nothing was written\n", "Nothing was written"},
        {"[generic] page: Downloading", "[generic] page: Downloading"},
        {"[a @ 0x1] [b] c", "[b] c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vc::text::without_origin(c.line), c.said) << c.line;
}

// Seconds are rounded before they are divided up, so 59.6 becomes 60 and shows as "1:00", not
// "0:60". Minutes get two digits only after an hour, and negative times show as zero.
TEST(ClockText, MinutesAndSecondsThenHours) {
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0:00"},       {3.88, "0:04"}, {8, "0:08"},         {59.4, "0:59"},
        {59.6, "1:00"},    {754, "12:34"}, {3599.4, "59:59"},   {3600, "1:00:00"},
        {3723, "1:02:03"}, {-5, "0:00"},   {36000, "10:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vc::text::clock_text(c.seconds), c.text) << c.seconds;
}
