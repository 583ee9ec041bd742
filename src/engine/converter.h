// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Converts one local video into an editor-ready QuickTime file.

#include "config.h"
#include "i18n.h"
#include "output_file.h"
#include "progress.h"
#include "scheduler.h"
#include "target.h"
#include "utils.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vc {

// Probes the source, picks the DNxHR profile and a free output name, and runs
// ffmpeg with its log in config::FFMPEG_LOG_FILE_PATH. True when ffmpeg ended
// with status 0; false after a failure reported on standard error. A quality
// level without a profile, a malformed probe answer and Cancelled pass through.
// An output that falls short of the source (see ConversionReport) still gives
// true, with a warning on standard error.
bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level = config::DEFAULT_QUALITY_LEVEL,
                   const std::string& video_codec = config::DEFAULT_VIDEO_CODEC,
                   const std::string& audio_codec = config::DEFAULT_AUDIO_CODEC,
                   const std::string& output_suffix = config::OUTPUT_SUFFIX,
                   const std::string& output_prefix = config::OUTPUT_PREFIX,
                   const std::string& output_ext = config::DEFAULT_CONTAINER,
                   std::stop_token stop = {});

// How one conversion is made, for callers that want to know what it came to.
// The defaults are those of convert_video.
struct ConversionRequest {
    std::string quality_level = config::DEFAULT_QUALITY_LEVEL;
    std::string video_codec = config::DEFAULT_VIDEO_CODEC;
    std::string audio_codec = config::DEFAULT_AUDIO_CODEC;
    std::string output_suffix = config::OUTPUT_SUFFIX;
    std::string output_prefix = config::OUTPUT_PREFIX;
    std::string output_ext = config::DEFAULT_CONTAINER;
    // The source's duration when the caller has probed it already. Otherwise
    // the converter asks ffprobe for it once ffmpeg has succeeded.
    std::optional<double> source_seconds;
    // The source's probe_source when the caller has made it: it stands for
    // the video and audio probes (its messages are printed in their place),
    // and its duration for source_seconds. The command is the same.
    std::optional<SourceProbe> source_probe;
    // The converter prints the warning about a short output itself; a caller
    // that draws on the console may print short_output_warning() when it suits.
    bool warn_short_output = true;
    // After a failure or a stop, the file that ffmpeg made under the output's
    // name is removed (never one that was there before it started).
    bool remove_partial_output = false;
    std::stop_token stop;
};

// A line ffmpeg 7 writes as each of its threads ends after a failure ("Task
// finished with error code: ...", "Terminating thread with return code ...",
// origin left out). They would push the cause out of a log's last lines.
bool is_thread_end_note(std::string_view line);

// What one conversion came to.
struct ConversionReport {
    bool converted = false;                      // what convert_video gives
    std::optional<std::string> output_file_path; // once chosen
    std::optional<double> source_seconds;        // the source's probed duration
    std::optional<double> output_seconds;        // the last output time ffmpeg reported
    // ffmpeg ended with status 0, but the output falls short of the source by
    // more than 1 s and more than 2 %: a source cut short or damaged, or
    // ffmpeg ended from outside ("q" on a standard input).
    bool incomplete = false;
    i18n::Said refusal;                   // why it was not started, when the space check said no
    unsigned long long output_number = 0; // output_file_path's number; 0 for the first name
    std::optional<std::string> kept_log;  // the copy of a failed run's log
    // Why it failed or was refused, in one line, as told on standard error.
    std::string error;
    // Why it failed, for a window: the tool that failed and what it told.
    // None after a refusal.
    std::optional<ToolCause> cause;
    // The source's field order when its picture is interlaced: tt, bb, tb
    // or bt, as ffprobe names them.
    std::optional<std::string> interlaced;
    // The picture's scaling up to the smallest size the target takes.
    std::optional<Scaling> scaled;
};

// convert_video, with everything it learnt.
ConversionReport convert_video(const std::string& input_file_path, const std::string& output_dir,
                               const ConversionRequest& request);

// "Warning: the output holds 0:04 of the source's 0:08: ..." for an
// incomplete conversion.
std::string short_output_warning(const ConversionReport& report);

// What the command line may change in the conversion; the defaults give the
// window's command.
struct ConvertOptions : CommandOptions {
    const Target* target = &editing_target(); // what is made
    bool check_space = false;                 // refuse when the estimate exceeds the free space
    // As in ConversionRequest; the probe stands for get_streams_info.
    std::optional<double> source_seconds;
    std::optional<SourceProbe> source_probe;
    bool warn_short_output = true;
    // The output's name before the suffix, in place of the source's: a
    // download is named after the video, not after the file it was fetched to.
    std::optional<std::string> output_stem;
    // ffmpeg writes here, in the target's format, in place of the output's name;
    // the caller moves the file to its name once it is whole.
    std::optional<std::string> write_to;
    // ffmpeg's log and progress file.
    std::string log_file = config::FFMPEG_LOG_FILE_PATH;
    std::string progress_file = PROGRESS_FILE;
    // Where the log of a failed run is kept (keep_log), when given; the
    // message then points at that copy.
    std::optional<std::string> failed_log_dir;
    // The scheduler's place of this conversion when several run at once: its
    // name is held from the others, the space check counts what they will
    // still write, and its memory waits for theirs; the turn is passed as
    // ffmpeg starts.
    Slot* slot = nullptr;
};

// convert_video with options. With ConvertOptions{} (and no space check) the
// ffmpeg command is convert_video's.
ConversionReport convert_video(const std::string& input_file_path, const std::string& output_dir,
                               const std::string& quality_level, const ConvertOptions& options,
                               std::stop_token stop = {});

// What the probed source becomes with the asked target (Target::for_source);
// none, and why in refusal, when the target cannot make it: sound alone for
// the web.
const Target* target_for_source(const Target& asked, const SourceProbe& probe,
                                const std::string& file, i18n::Said& refusal);

// The sounds that each become a file of their own (target.sound_track(k + 1)
// with sound_stream set to the k-th one's index), in the source's order: those
// of a source of sound alone with every sound track asked for, when it has
// two or more. None when the source makes one file.
std::vector<Sound> separate_sounds(const Target& target, bool all_audio, const SourceProbe& probe);

// The name convert_video with these options tries first for the output.
std::string first_output_path(const std::string& input_file_path, const std::string& output_dir,
                              const ConvertOptions& options);

// Why an existing output cannot stand for the conversion of a source of
// source_seconds: it does not read back as a file with the target's picture, or it
// is short of the source (is_short_output). No value when it is whole. An
// unknown source duration checks the picture alone. Cancelled and a missing
// ffprobe pass through.
std::optional<i18n::Said> whole_output_problem(const std::string& output_path,
                                               std::optional<double> source_seconds,
                                               std::stop_token stop = {},
                                               const Target& target = editing_target());

// Skipping what is converted already: an existing file at first, the
// output's first name, that reads back whole (whole_output_problem) stands for
// the conversion of input, told on standard output. One that does not is
// converted again under the next free name, and why is told on standard
// error and given in problem.
struct ExistingOutput {
    bool skip = false;
    std::optional<i18n::Said> problem = std::nullopt;
};
ExistingOutput judge_existing_output(const std::string& input, const std::string& first,
                                     std::optional<double> source_seconds, std::stop_token stop,
                                     const Target& target);

// The source's height from the video probe's answer, or the message that
// aborts the conversion. Throws when the answer has the wrong shape.
struct VideoHeight {
    std::optional<double> height;
    std::string error_message; // English, for the report
    std::string shown_message; // in the user's language
};
VideoHeight read_video_height(const std::optional<nlohmann::json>& video_info);

// The first candidate if nothing exists there, else the first free one of
// root_1.ext, root_2.ext, ... with one warning for each numbered candidate
// (none when warn is false).
std::string choose_free_output_path(const std::string& first_candidate, bool warn = true);
// The same, with the number of the name chosen (0 for the first candidate).
FreeName choose_free_output_name(const std::string& first_candidate, bool warn = true);
// The same, where also_taken tells of names that count as taken besides
// those that exist.
FreeName choose_free_output_name(const std::string& first_candidate, bool warn,
                                 const std::function<bool(const std::string&)>& also_taken);

} // namespace vc
