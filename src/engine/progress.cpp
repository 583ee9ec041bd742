// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress.h"

#include "text.h"

#include <sys/stat.h>

namespace vc {

namespace {

// The text after the first "=" of the last line that holds "out_time_ms", up
// to a second "=" if there is one.
std::optional<std::string_view> last_out_time_value(std::string_view content) {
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
    return value.substr(0, value.find('='));
}

} // namespace

std::optional<std::int64_t> progress_out_time_us(std::string_view content) {
    std::optional<std::string_view> value = last_out_time_value(content);
    if (!value)
        return std::nullopt;
    return text::parse_integer(*value);
}

std::optional<double> progress_final_seconds(std::string_view content) {
    std::optional<std::string_view> value = last_out_time_value(content);
    if (!value)
        return std::nullopt;
    if (text::trim(*value) == "N/A")
        return 0.0;
    std::optional<std::int64_t> us = text::parse_integer(*value);
    if (!us)
        return std::nullopt;
    return *us > 0 ? static_cast<double>(*us) / 1e6 : 0.0;
}

ProgressStamp progress_file_stamp() {
    struct stat st {};
    if (::stat(PROGRESS_FILE, &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

} // namespace vc
