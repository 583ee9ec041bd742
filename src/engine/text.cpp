// SPDX-License-Identifier: GPL-3.0-or-later
#include "text.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <utf8.h>

namespace vc::text {

// One pass in which start marks the first byte of the current line and i looks for its break. Two
// breaks in a row give an empty line between them: "a\n\nb" becomes "a", "" and "b".
std::vector<std::string> split_lines(std::string_view text, bool keep_ends) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            std::string line(text.substr(start, i - start));
            if (keep_ends)
                line.push_back('\n');
            lines.push_back(std::move(line));
            // "\r\n" is stepped over as one break; taken singly, its "\n" would add an empty line.
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    // What follows the last break gets no "\n" even with keep_ends, so joined lines do not gain an
    // ending the text lacked.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

namespace {
// Length of a line boundary starting at text[i], 0 when there is none.
size_t boundary_at(std::string_view text, size_t i) {
    // Compared as unsigned, since a signed char holding 0xC2 would be negative and never equal the
    // constant.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    if (c == '\r')
        return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E)
        return 1;
    // U+0085 is the two bytes C2 85 in UTF-8. The length is tested first, so a sequence cut off by
    // the end of the text is no boundary.
    if (c == 0xC2 && i + 1 < text.size() && byte(i + 1) == 0x85)
        return 2;
    if (c == 0xE2 && i + 2 < text.size() && byte(i + 1) == 0x80 &&
        (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
        return 3;
    return 0;
}
} // namespace

// Going byte by byte cannot match inside a character of valid UTF-8: C2 and E2 only ever begin a
// sequence.
std::vector<std::string> split_lines_unicode(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t len = boundary_at(text, i);
        if (len == 0) {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        i += len;
        start = i;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out.append(separator);
        out.append(items[i]);
    }
    return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

namespace {
// Unlike isdigit, this is defined for negative char values and ignores the locale.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

size_t skip_digits(std::string_view s, size_t i) {
    while (i < s.size() && is_digit(s[i]))
        ++i;
    return i;
}
} // namespace

// The grammar is checked by hand first, because strtod alone would also take "inf", "nan",
// hexadecimal and a number followed by other text.
std::optional<double> parse_decimal(std::string_view text) {
    std::string_view s = trim(text);
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t int_end = skip_digits(s, i);
    bool int_digits = int_end > i;
    i = int_end;
    bool frac_digits = false;
    if (i < s.size() && s[i] == '.') {
        size_t frac_end = skip_digits(s, i + 1);
        frac_digits = frac_end > i + 1;
        i = frac_end;
    }
    // One side of the point is enough: "5." and ".5" pass, "." and "+" do not.
    if (!int_digits && !frac_digits)
        return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        size_t exp_end = skip_digits(s, j);
        if (exp_end == j)
            return std::nullopt;
        i = exp_end;
    }
    // The whole text must be used up: "0x10" stops at the "x" and is refused.
    if (i != s.size())
        return std::nullopt;
    // strtod in the "C" locale: the window sets the user's locale, whose decimal
    // mark may not be ".". Out-of-range values become inf or 0 like any parser.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod needs a terminating NUL, which a view does not promise.
    std::string copy(s);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Only one sign was removed, so "+-5" fails here, as does a sign alone.
    if (s.empty() || skip_digits(s, 0) != s.size())
        return std::nullopt;
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX);
    const std::uint64_t max_magnitude = negative ? limit + 1 : limit;
    std::uint64_t value = 0;
    for (char c : s) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value never overflows. For 9223372036854775808, value is
        // 922337203685477580 at the last digit, 8: the positive bound is (9223372036854775807 - 8)
        // / 10 = 922337203685477579, so it is refused; with a minus sign the bound is one higher
        // and it passes.
        if (value > (max_magnitude - digit) / 10)
            return std::nullopt; // too wide: treated as no whole number
        value = value * 10 + digit;
    }
    // The magnitude 2^63 has no positive int64_t to negate, so INT64_MIN is returned directly.
    if (negative)
        return value == limit + 1 ? INT64_MIN : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

std::optional<size_t> find_invalid_utf8(std::string_view text) {
    // Logs and progress files are almost all ASCII: skip it eight bytes at a
    // time and validate only the runs of high bytes, which hold whole sequences
    // when the text is valid.
    const size_t n = text.size();
    const auto high = [&](size_t k) { return static_cast<unsigned char>(text[k]) >= 0x80; };
    size_t i = 0;
    while (i < n) {
        while (i + 8 <= n) {
            std::uint64_t word;
            // Copied because the position may not be aligned for a 64-bit read.
            std::memcpy(&word, text.data() + i, sizeof word);
            // The mask picks the top bit of each byte, so byte order does not matter.
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        // Finds the exact high byte within the word, or walks the last few bytes that fill no
        // word.
        while (i < n && !high(i))
            ++i;
        if (i == n)
            break;
        size_t run_end = i;
        while (run_end < n && high(run_end))
            ++run_end;
        auto begin = text.begin() + static_cast<std::ptrdiff_t>(i);
        auto end = text.begin() + static_cast<std::ptrdiff_t>(run_end);
        // A sequence broken by an ASCII byte is cut short at the run's end and so reported at its
        // first byte.
        auto bad = utf8::find_invalid(begin, end);
        if (bad != end)
            return static_cast<size_t>(bad - text.begin());
        i = run_end;
    }
    return std::nullopt;
}

// skip sees the line without its origin, but the lines kept are returned with theirs.
std::string last_lines(std::string_view text, size_t n, bool (*skip)(std::string_view line)) {
    std::vector<std::string> lines = split_lines(text, true);
    if (skip)
        std::erase_if(lines, [&](const std::string& line) { return skip(without_origin(line)); });
    // Guards the unsigned subtraction when there are fewer than n lines.
    size_t first = lines.size() > n ? lines.size() - n : 0;
    std::string out;
    for (size_t i = first; i < lines.size(); ++i)
        out += lines[i];
    return out;
}

// Rounding comes before the split into units, so 59.6 reads "1:00", not "0:60". Infinities and NaN
// read "0:00".
std::string clock_text(double seconds) {
    // Past 1e15 s no clock means anything; the bound keeps llround defined.
    long long s = std::isfinite(seconds) ? std::llround(std::clamp(seconds, 0.0, 1e15)) : 0;
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

std::string_view without_origin(std::string_view line) {
    line = trim(line);
    // ffmpeg 7 names a decoder inside its stream: "[vist#0:0/h264 @ 0x1] [dec:h264 @ 0x2] ".
    while (line.starts_with("[")) {
        // Only a bracket holding " @ " is dropped, so "[info] text" stays whole. A line that is
        // nothing but an origin stays too, as trimming took the space after its "]".
        size_t end = line.find("] ");
        if (end == std::string_view::npos ||
            line.substr(0, end).find(" @ ") == std::string_view::npos)
            break;
        line = trim(line.substr(end + 2));
    }
    return line;
}

std::string last_said(std::string_view messages, bool (*skip)(std::string_view line)) {
    std::vector<std::string> lines = split_lines(messages);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        std::string_view said = without_origin(*line);
        // Copied out, since said points into lines, which ends with this function.
        if (!said.empty() && !(skip && skip(said)))
            return std::string(said);
    }
    return {};
}

} // namespace vc::text
