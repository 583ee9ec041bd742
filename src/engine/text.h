// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text helpers shared by the engine and the window: line splitting, trimming,
// strict number parsing, UTF-8 validation, the tail of a log and clock times.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vc::text {

// Lines ended by "\n", "\r\n" or a lone "\r". A break at the very end makes no
// empty last line. With keep_ends each line keeps its ending, read as "\n".
std::vector<std::string> split_lines(std::string_view text, bool keep_ends = false);

// Like split_lines, but also at the other Unicode line boundaries: VT, FF,
// 0x1C-0x1E, NEL (U+0085), LS (U+2028) and PS (U+2029). Input is UTF-8.
std::vector<std::string> split_lines_unicode(std::string_view text);

// Joins with a separator between each two items.
std::string join(const std::vector<std::string>& items, std::string_view separator);

// Removes spaces, tabs and line breaks at both ends.
std::string_view trim(std::string_view text);

// One decimal floating-point number, white space around it allowed:
// [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits]. No inf/nan.
std::optional<double> parse_decimal(std::string_view text);

// One decimal whole number with an optional sign, white space around it allowed.
std::optional<std::int64_t> parse_integer(std::string_view text);

// Position of the first byte that breaks UTF-8, or nothing when all is valid.
std::optional<size_t> find_invalid_utf8(std::string_view text);

// The last n lines of a text, each keeping its ending as "\n", joined; lines
// for which skip holds (see without_origin) are passed over and not counted.
std::string last_lines(std::string_view text, size_t n,
                       bool (*skip)(std::string_view line) = nullptr);

// A tool's line without the "[mov,mp4 @ 0x55d0] " (or several) that names the
// part of the tool that said it.
std::string_view without_origin(std::string_view line);

// The last line of a tool's messages that says something (see
// without_origin), skipping those that skip says nothing; empty when none.
std::string last_said(std::string_view messages, bool (*skip)(std::string_view line) = nullptr);

// Seconds as a clock reads them, rounded to the second: "0:04", "12:30",
// "1:02:03" from an hour on. Negative times read as "0:00".
std::string clock_text(double seconds);

} // namespace vc::text
