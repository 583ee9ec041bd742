// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Converts one local video into an editor-ready QuickTime file.

#include "config.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

namespace vc {

// Probes the source, picks the DNxHR profile and a free output name, and runs
// ffmpeg with its log in config::FFMPEG_LOG_FILE_PATH. True when ffmpeg ended
// with status 0; false after a failure reported on standard error. A quality
// level without a profile, a malformed probe answer and Cancelled pass through.
bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level = config::DEFAULT_QUALITY_LEVEL,
                   const std::string& video_codec = config::DEFAULT_VIDEO_CODEC,
                   const std::string& audio_codec = config::DEFAULT_AUDIO_CODEC,
                   const std::string& output_suffix = config::OUTPUT_SUFFIX,
                   const std::string& output_prefix = config::OUTPUT_PREFIX,
                   const std::string& output_ext = config::DEFAULT_CONTAINER,
                   std::stop_token stop = {});

// What the command line may change in the conversion; the defaults give the
// window's command.
struct ConvertOptions {
    bool all_audio = false;   // every audio stream, each its own track, tags kept
    int audio_depth = 16;     // 16 or 24 bits of PCM
    bool keep_10bit = false;  // a deeper picture never goes to an 8-bit profile
    bool check_space = false; // refuse when the estimate exceeds the free space
};

struct ConvertOutcome {
    bool converted = false;
    std::string output_path; // the chosen name, once there is one
    std::string refusal;     // why it was not started, when the space check said no
};

// convert_video with options. With ConvertOptions{} (and no space check) the
// ffmpeg command is convert_video's.
ConvertOutcome convert_video(const std::string& input_file_path, const std::string& output_dir,
                             const std::string& quality_level, const ConvertOptions& options,
                             std::stop_token stop = {});

// The bits per sample of an ffmpeg pixel format name (8 for "yuv420p", 10 for
// "yuv420p10le" or "p010le", 16 for "rgb48le").
int pix_fmt_bits(const std::string& pix_fmt);

// The source's height from the video probe's answer, or the message that
// aborts the conversion. Throws when the answer has the wrong shape.
struct VideoHeight {
    std::optional<double> height;
    std::string error_message;
};
VideoHeight read_video_height(const std::optional<nlohmann::json>& video_info);

// The first candidate if nothing exists there, else the first free one of
// root_1.ext, root_2.ext, ... with one warning for each numbered candidate
// (none when warn is false).
std::string choose_free_output_path(const std::string& first_candidate, bool warn = true);

} // namespace vc
