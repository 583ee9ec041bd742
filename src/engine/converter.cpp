// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter.h"

#include "console.h"
#include "paths.h"
#include "progress.h"
#include "text.h"
#include "tool_runner.h"
#include "utils.h"

#include <cerrno>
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

} // namespace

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
    print_out("Analyzing input file: " + input_file_path);
    std::optional<nlohmann::json> video_info = get_video_info(input_file_path, stop);
    std::optional<nlohmann::json> audio_info = get_audio_info(input_file_path, stop);

    VideoHeight probe = read_video_height(video_info);
    if (!probe.height) {
        print_err(probe.error_message);
        return false;
    }
    const std::string target_resolution_key = *probe.height > 1080 ? "1440p" : "1080p";
    const std::string& video_profile = config::dnxhd_profile(quality_level, target_resolution_key);

    std::string output_file_path = choose_free_output_path(generate_output_path(
        input_file_path, output_dir, output_suffix, output_prefix, output_ext));
    print_out("Converting '" + input_file_path + "' to '" + output_file_path + "'");

    Command ffmpeg_command = {config::FFMPEG_PATH};
    ffmpeg_command.insert(ffmpeg_command.end(), config::FFMPEG_GLOBAL_OPTIONS.begin(),
                          config::FFMPEG_GLOBAL_OPTIONS.end());
    ffmpeg_command.insert(ffmpeg_command.end(),
                          {"-progress", PROGRESS_FILE, "-i", paths::as_argument(input_file_path),
                           "-c:v", video_codec, "-profile:v", video_profile, "-pix_fmt",
                           config::pix_fmt_for_profile(video_profile)});
    if (has_streams(audio_info)) {
        ffmpeg_command.insert(ffmpeg_command.end(), {"-c:a", audio_codec});
    } else {
        print_err("Warning: No audio stream found or parsed. Output will be video-only.");
        ffmpeg_command.push_back("-an");
    }
    ffmpeg_command.push_back(paths::as_argument(output_file_path));
    return guarded_run(ffmpeg_command, stop);
}

} // namespace vc
