// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter.h"

#include "console.h"
#include "paths.h"
#include "progress.h"
#include "text.h"
#include "tool_runner.h"
#include "utils.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vc {

namespace {

constexpr size_t kTailLines = 10;

bool is_falsy(const nlohmann::json& value) {
    return value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
           (value.is_number() && value.get<double>() == 0) ||
           (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           ((value.is_array() || value.is_object()) && value.empty());
}

bool has_streams(const std::optional<nlohmann::json>& info) {
    if (!info || !info->is_object())
        return false;
    auto it = info->find("streams");
    return it != info->end() && !is_falsy(*it);
}

void print_log_tail() {
    std::string content;
    try {
        content = paths::read_file(config::FFMPEG_LOG_FILE_PATH);
        if (auto bad = text::find_invalid_utf8(content))
            throw std::runtime_error("'" + config::FFMPEG_LOG_FILE_PATH +
                                     "' is not valid UTF-8 text (byte " + std::to_string(*bad) +
                                     ")");
    } catch (const std::exception& e) {
        print_err(std::string("Could not read FFmpeg log file: ") + e.what());
        return;
    }
    std::vector<std::string> lines = text::split_lines(content);
    size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
    print_err("Last 10 lines of FFmpeg log:");
    for (size_t i = first; i < lines.size(); ++i)
        print_err(text::trim(lines[i]));
}

// Creates or empties the log, runs ffmpeg into it and reports every failure.
bool guarded_run(const Command& command, std::stop_token stop) {
    int log_fd = ::open(config::FFMPEG_LOG_FILE_PATH.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd < 0) {
        print_err("An unexpected error occurred: Cannot open '" + config::FFMPEG_LOG_FILE_PATH +
                  "' for writing: " + std::strerror(errno));
        return false;
    }
    auto close_log = [&] {
        int fd = log_fd;
        log_fd = -1;
        if (fd >= 0 && ::close(fd) != 0)
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot close '" + config::FFMPEG_LOG_FILE_PATH + "'");
    };
    try {
        run_tool(command, log_fd, stop);
        close_log();
        return true;
    } catch (const ToolExitError& e) {
        ::close(log_fd);
        print_err(std::string("Error during FFmpeg conversion: ") + e.what());
        print_err("Check " + config::FFMPEG_LOG_FILE_PATH + " for details.");
        print_log_tail();
    } catch (const ToolNotFoundError&) {
        ::close(log_fd);
        print_err("Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.");
    } catch (const Cancelled&) {
        if (log_fd >= 0)
            ::close(log_fd);
        throw;
    } catch (const std::exception& e) {
        if (log_fd >= 0)
            ::close(log_fd);
        print_err(std::string("An unexpected error occurred: ") + e.what());
    }
    return false;
}

// After a run that ended with status 0: how much the output holds, read from
// the progress file (when this run wrote it), against the source's duration.
void check_output_length(ConversionReport& report, const std::string& input_file_path,
                         const ProgressStamp& before, const ConvertOptions& options) {
    if (progress_file_stamp() == before)
        return; // not written by this run: nothing to tell
    try {
        report.output_seconds = progress_final_seconds(paths::read_file(PROGRESS_FILE));
    } catch (const std::exception&) {
        return;
    }
    if (!report.output_seconds)
        return;
    report.source_seconds = options.source_seconds;
    if (!report.source_seconds) {
        // The file is written; a probe that fails or is stopped now only
        // leaves its length untold.
        try {
            std::string error;
            report.source_seconds = probe_video_duration(input_file_path, options.stop, error);
        } catch (const std::exception&) {
            return;
        }
        if (!report.source_seconds)
            return;
    }
    report.incomplete = is_short_output(*report.source_seconds, *report.output_seconds);
    if (report.incomplete && options.warn_short_output)
        print_err(short_output_warning(report));
}

} // namespace

bool is_short_output(double source_seconds, double output_seconds) {
    if (!std::isfinite(source_seconds) || !std::isfinite(output_seconds) || source_seconds <= 0)
        return false;
    const double missing = source_seconds - output_seconds;
    return missing > 1.0 && missing > 0.02 * source_seconds;
}

std::string short_output_warning(const ConversionReport& report) {
    return "Warning: the output holds " + text::clock_text(report.output_seconds.value_or(0)) +
           " of the source's " + text::clock_text(report.source_seconds.value_or(0)) + ": '" +
           report.output_file_path.value_or("") +
           "' is incomplete (a source cut short or damaged, or ffmpeg ended from outside).";
}

VideoHeight read_video_height(const std::optional<nlohmann::json>& video_info) {
    if (video_info && !is_falsy(*video_info) && !video_info->is_object())
        throw std::runtime_error("ffprobe's answer is not a JSON object");
    if (!has_streams(video_info))
        return {std::nullopt,
                "Error: Could not retrieve video stream information. Aborting conversion."};
    const nlohmann::json& streams = video_info->at("streams");
    if (!streams.is_array())
        throw std::runtime_error("ffprobe's \"streams\" is not a list");
    const nlohmann::json& stream = streams.front();
    if (!stream.is_object())
        throw std::runtime_error("ffprobe's first stream is not an object");
    for (const char* key : {"width", "height"}) {
        if (!stream.contains(key))
            return {std::nullopt, std::string("Error parsing video stream info: '") + key + "'"};
    }
    const nlohmann::json& height = stream.at("height");
    if (!height.is_number())
        throw std::runtime_error("ffprobe's video height is not a number: " + height.dump());
    return {height.get<double>(), {}};
}

std::string choose_free_output_path(const std::string& first_candidate, bool warn) {
    if (!paths::exists(first_candidate))
        return first_candidate;
    auto [root, ext] = paths::split_ext(first_candidate);
    for (unsigned long long counter = 1;; ++counter) {
        std::string candidate = root + "_" + std::to_string(counter) + ext;
        if (warn)
            print_err("Warning: Output file '" + first_candidate + "' already exists. Trying '" +
                      candidate + "'.");
        if (!paths::exists(candidate))
            return candidate;
    }
}

bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level, const std::string& video_codec,
                   const std::string& audio_codec, const std::string& output_suffix,
                   const std::string& output_prefix, const std::string& output_ext,
                   std::stop_token stop) {
    const ConvertOptions options{.quality_level = quality_level,
                                 .video_codec = video_codec,
                                 .audio_codec = audio_codec,
                                 .output_suffix = output_suffix,
                                 .output_prefix = output_prefix,
                                 .output_ext = output_ext,
                                 .source_seconds = std::nullopt,
                                 .warn_short_output = true,
                                 .stop = std::move(stop)};
    return convert_video(input_file_path, output_dir, options).converted;
}

ConversionReport convert_video(const std::string& input_file_path, const std::string& output_dir,
                               const ConvertOptions& options) {
    ConversionReport report;
    print_out("Analyzing input file: " + input_file_path);
    std::optional<nlohmann::json> video_info = get_video_info(input_file_path, options.stop);
    std::optional<nlohmann::json> audio_info = get_audio_info(input_file_path, options.stop);

    VideoHeight probe = read_video_height(video_info);
    if (!probe.height) {
        print_err(probe.error_message);
        return report;
    }
    const std::string target_resolution_key = *probe.height > 1080 ? "1440p" : "1080p";
    const std::string& video_profile =
        config::dnxhd_profile(options.quality_level, target_resolution_key);

    std::string output_file_path = choose_free_output_path(
        generate_output_path(input_file_path, output_dir, options.output_suffix,
                             options.output_prefix, options.output_ext));
    report.output_file_path = output_file_path;
    print_out("Converting '" + input_file_path + "' to '" + output_file_path + "'");

    Command ffmpeg_command = {config::FFMPEG_PATH};
    ffmpeg_command.insert(ffmpeg_command.end(), config::FFMPEG_GLOBAL_OPTIONS.begin(),
                          config::FFMPEG_GLOBAL_OPTIONS.end());
    ffmpeg_command.insert(ffmpeg_command.end(),
                          {"-progress", PROGRESS_FILE, "-i", paths::as_argument(input_file_path),
                           "-c:v", options.video_codec, "-profile:v", video_profile, "-pix_fmt",
                           config::pix_fmt_for_profile(video_profile)});
    if (has_streams(audio_info)) {
        ffmpeg_command.insert(ffmpeg_command.end(), {"-c:a", options.audio_codec});
    } else {
        print_err("Warning: No audio stream found or parsed. Output will be video-only.");
        ffmpeg_command.push_back("-an");
    }
    ffmpeg_command.push_back(paths::as_argument(output_file_path));
    const ProgressStamp before = progress_file_stamp();
    report.converted = guarded_run(ffmpeg_command, options.stop);
    if (report.converted)
        check_output_length(report, input_file_path, before, options);
    return report;
}

} // namespace vc
