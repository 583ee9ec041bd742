// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading ffmpeg's "-progress" file: key=value lines in blocks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vc {

// The name ffmpeg is told to write its progress into, in the working directory.
inline constexpr const char* PROGRESS_FILE = "ffmpeg_progress.log";

// The output time in microseconds from the last line that holds "out_time_ms":
// the text between its first and second "=", read as a strict whole number.
// No value when there is no such line, no "=", or no whole number there.
// Looks from the end, so a long file costs one backward search.
std::optional<std::int64_t> progress_out_time_us(std::string_view content);

// What one look at the progress file tells.
struct ProgressReading {
    std::optional<double> seconds; // output time written so far
    std::optional<double> speed;   // times real time
    bool ended = false;            // ffmpeg wrote its last block
    bool incomplete = false;       // ended, converted, and short of the source
};

// Reads the content of a progress file; a half-written last line is ignored.
ProgressReading read_progress(std::string_view content);

// ffmpeg's speed is its output time over the time since it started, a time
// the tool spent stopped included. The speed without paused_seconds of it;
// ffmpeg's own when the reading cannot tell (no time, or a pause longer than
// ffmpeg has run by its numbers).
std::optional<double> speed_without_pause(const ProgressReading& reading, double paused_seconds);

// How much the output holds once ffmpeg has ended, in seconds: the value of
// the last "out_time_ms" line, where "N/A" (nothing written) and a negative
// time count as 0. No value when there is no such line or it does not parse.
std::optional<double> progress_final_seconds(std::string_view content);

// The last "frame=" of a progress file: the pictures written.
std::optional<std::int64_t> progress_frames(std::string_view content);

// What the file system tells of the progress file at one moment: a file that
// ffmpeg has written since shows another stamp. (The file on disk may be left
// from an earlier run.)
struct ProgressStamp {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    bool operator==(const ProgressStamp&) const = default;
};
ProgressStamp progress_file_stamp(const std::string& path = PROGRESS_FILE);

} // namespace vc
