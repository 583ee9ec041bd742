// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading ffmpeg's "-progress" file: key=value lines in blocks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
};

// Reads the content of a progress file; a half-written last line is ignored.
ProgressReading read_progress(std::string_view content);

// Seconds as "m:ss", or "h:mm:ss" from an hour on; negative counts as zero.
std::string clock_text(double seconds);

} // namespace vc
