// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress.h"

#include "text.h"

namespace vc {

std::optional<std::int64_t> progress_out_time_us(std::string_view content) {
    // The key holds no line break, so its last occurrence is in the last line with it.
    size_t key = content.rfind("out_time_ms");
    if (key == std::string_view::npos)
        return std::nullopt;
    size_t start = content.find_last_of("\r\n", key);
    start = start == std::string_view::npos ? 0 : start + 1;
    size_t end = content.find_first_of("\r\n", key);
    std::string_view line =
        content.substr(start, end == std::string_view::npos ? end : end - start);
    size_t first = line.find('=');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::string_view value = line.substr(first + 1);
    value = value.substr(0, value.find('='));
    return text::parse_integer(value);
}

} // namespace vc
