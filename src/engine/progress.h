// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading ffmpeg's "-progress" file: key=value lines in blocks.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vc {

// The name ffmpeg is told to write its progress into, in the working directory.
inline constexpr const char* PROGRESS_FILE = "ffmpeg_progress.log";

// The output time in microseconds from the last line that holds "out_time_ms":
// the text between its first and second "=", read as a strict whole number.
// No value when there is no such line, no "=", or no whole number there.
// Looks from the end, so a long file costs one backward search.
std::optional<std::int64_t> progress_out_time_us(std::string_view content);

} // namespace vc
