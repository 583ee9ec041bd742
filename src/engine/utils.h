// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The media probe (ffprobe) and the output naming rule.

#include "config.h"
#include "tool_runner.h"

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vc {

// The first video stream: codec_name, width, height, avg_frame_rate,
// duration_ts, bit_rate, pix_fmt. No value after a failure it reports itself;
// a document that is not JSON passes to the caller.
std::optional<nlohmann::json> get_video_info(const std::string& file_path,
                                             std::stop_token stop = {});

// The first audio stream: codec_name, sample_rate, channels, bit_rate.
std::optional<nlohmann::json> get_audio_info(const std::string& file_path,
                                             std::stop_token stop = {});

// probe_source's answer, its messages printed: every stream (index,
// codec_type, width, height, pix_fmt, field_order, bits_per_raw_sample, avg_frame_rate,
// r_frame_rate, sample_rate, channels, the attached_pic disposition, the
// language, title and timecode tags...) and the format's duration and
// timecode tag. No value after a failure it reports itself.
std::optional<nlohmann::json> get_streams_info(const std::string& file_path,
                                               std::stop_token stop = {});

// What tells that a file is still the one that was probed.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at path (links followed), or nothing.
std::optional<FileStamp> file_stamp(const std::string& path);

// One ffprobe run over a source that tells everything a conversion needs: the
// streams and the format's duration, as get_streams_info gives them, with
// codec_name, duration_ts and bit_rate too. Nothing is printed: a failure's
// messages wait in errors for the caller, who may be busy drawing progress.
struct SourceProbe {
    std::optional<nlohmann::json> info; // no value after a failure
    std::vector<std::string> errors;    // for standard error, in order
    std::string reason;                 // the failure in one line, for a report
    std::optional<FileStamp> stamp;     // the file as it was before the probe
    // A failure that get_streams_info lets pass (a document that is not JSON,
    // text that is not UTF-8), rethrown by rethrow_failure.
    std::exception_ptr failure;
    // What ffprobe said on standard error in a run that succeeded, filtered
    // as filter_probe_stderr does; get_video_info prints it.
    std::string said;
    // After a failure of ffprobe itself (it ended badly, or is missing): why.
    std::optional<ToolCause> cause;

    // format.duration, when it is a number.
    std::optional<double> duration() const;
    void rethrow_failure() const;
};
// Cancelled passes; every other failure is kept in the result.
SourceProbe probe_source(const std::string& file_path, std::stop_token stop = {});

// The file's duration in seconds, as ffprobe prints it; no value on failure.
std::optional<double> get_video_duration(const std::string& file_path, std::stop_token stop = {});

// get_video_duration without its message: on failure, error says why.
std::optional<double> probe_video_duration(const std::string& file_path, std::stop_token stop,
                                           std::string& error);

// ffprobe's standard error without the lines that name "mpp_soc" or
// "mpp_platform", joined by "\n".
std::string filter_probe_stderr(const std::string& stderr_text);

// The first candidate for the output path: output_dir / [prefix] stem suffix
// new_extension, with the prefix when output_dir is the source's own directory.
std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix = config::OUTPUT_SUFFIX,
                                 const std::string& prefix = config::OUTPUT_PREFIX,
                                 const std::string& new_extension = config::DEFAULT_CONTAINER);

} // namespace vc
