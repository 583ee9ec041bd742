// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress.h"

#include "text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

namespace vc {

namespace {

// The value of the last complete "key=value" line for key.
std::optional<std::string_view> last_value(std::string_view content, std::string_view key) {
    std::optional<std::string_view> found;
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos)
            end = content.size();
        std::string_view line = content.substr(start, end - start);
        // The "=" must follow the key directly, so a longer key that begins alike does not match.
        // The size test comes first, since it makes line[key.size()] a valid read.
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            found = line.substr(key.size() + 1);
        start = end + 1;
    }
    return found;
}

// The text after the first "=" of the last line that holds "out_time_ms", up
// to a second "=" if there is one.
std::optional<std::string_view> last_out_time_value(std::string_view content) {
    // The key holds no line break, so its last occurrence is in the last line with it.
    size_t key = content.rfind("out_time_ms");
    if (key == std::string_view::npos)
        return std::nullopt;
    // Searches backwards from the key, so that just the line around it is looked at. A "\r" ends a
    // line here as well, while last_value splits at "\n" alone.
    size_t start = content.find_last_of("\r\n", key);
    start = start == std::string_view::npos ? 0 : start + 1;
    size_t end = content.find_first_of("\r\n", key);
    std::string_view line =
        content.substr(start, end == std::string_view::npos ? end : end - start);
    size_t first = line.find('=');
    if (first == std::string_view::npos)
        return std::nullopt;
    std::string_view value = line.substr(first + 1);
    // Without a second "=" find() gives npos and the whole rest is kept.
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
    // Told apart from no value: an ffmpeg that wrote nothing has a known length of 0, while text
    // that does not parse leaves the length unknown.
    if (text::trim(*value) == "N/A")
        return 0.0;
    std::optional<std::int64_t> us = text::parse_integer(*value);
    if (!us)
        return std::nullopt;
    return *us > 0 ? static_cast<double>(*us) / 1e6 : 0.0;
}

std::optional<std::int64_t> progress_frames(std::string_view content) {
    std::optional<std::string_view> value = last_value(content, "frame");
    return value ? text::parse_integer(text::trim(*value)) : std::nullopt;
}

ProgressStamp progress_file_stamp(const std::string& path) {
    struct stat st {};
    // A missing file gives the default stamp, so two looks at a missing file compare equal and its
    // first appearance shows as a change.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::optional<double> speed_without_pause(const ProgressReading& reading, double paused_seconds) {
    if (!reading.speed || !reading.seconds || *reading.speed <= 0 || *reading.seconds <= 0 ||
        paused_seconds <= 0)
        return reading.speed;
    // Output time over speed is the time ffmpeg counts as its run: 60 s at 1.5 is 40 s. Less a
    // pause of 10 s that leaves 30 s, and 60 / 30 gives a speed of 2.
    double running = *reading.seconds / *reading.speed - paused_seconds;
    if (running <= 0)
        return reading.speed;
    return *reading.seconds / running;
}

ProgressReading read_progress(std::string_view content) {
    // ffmpeg may be half-way through a line.
    size_t last_break = content.rfind('\n');
    // With no line break yet nothing counts as read, and the reading keeps its defaults.
    content = last_break == std::string_view::npos ? std::string_view{}
                                                   : content.substr(0, last_break + 1);
    ProgressReading reading;
    // A negative time leaves seconds unset here, where progress_final_seconds counts it as 0. A
    // value of 2500000 gives 2.5.
    if (auto us = progress_out_time_us(content); us && *us >= 0)
        reading.seconds = static_cast<double>(*us) / 1e6;
    if (auto speed = last_value(content, "speed")) {
        std::string_view value = text::trim(*speed);
        if (value.ends_with('x'))
            value.remove_suffix(1);
        if (auto number = text::parse_decimal(value); number && *number > 0)
            reading.speed = number;
    }
    // The last "progress" line decides, so an "end" followed by further blocks does not count.
    if (auto state = last_value(content, "progress"))
        reading.ended = text::trim(*state) == "end";
    return reading;
}

} // namespace vc
