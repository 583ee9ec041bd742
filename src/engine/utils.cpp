// SPDX-License-Identifier: GPL-3.0-or-later
#include "utils.h"

#include "console.h"
#include "i18n.h"
#include "paths.h"
#include "text.h"
#include "tool_runner.h"

#include <sys/stat.h>

namespace vc {

namespace {

// Builds ffprobe command lines, runs them through run_tool and turns the answers into JSON, a
// number or a failure record. The get_ functions print a failure on standard error and give no
// value, while probe_source and probe_video_duration print nothing and hand the messages back, so
// get_streams_info and get_video_duration are thin printing wrappers around them. A stop surfaces
// as Cancelled from run_tool and passes through each of these functions. The file stamp and the
// output naming at the end run no tool.
constexpr const char* kProbeNotFound =
    N_("Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.");

std::string running_failed(const std::exception& e) {
    return i18n::format(_("Error running ffprobe: {error}"), {{"error", e.what()}});
}

std::string probe_said(const std::string& text) {
    return i18n::format(_("ffprobe Stderr: {text}"), {{"text", text}});
}

Command stream_probe(const std::string& selector, const std::string& entries,
                     const std::string& file_path) {
    return {config::FFPROBE_PATH,
            "-v",
            "error",
            "-select_streams",
            selector,
            "-show_entries",
            entries,
            "-of",
            "json",
            paths::as_argument(file_path)};
}

} // namespace

// A line is dropped when either name occurs anywhere in it: "a", "mpp_soc x", "b" comes back as
// "a\nb". An empty result tells the callers that nothing is left worth showing.
std::string filter_probe_stderr(const std::string& stderr_text) {
    std::vector<std::string> kept;
    for (auto& line : text::split_lines_unicode(stderr_text)) {
        if (line.find("mpp_soc") == std::string::npos &&
            line.find("mpp_platform") == std::string::npos)
            kept.push_back(std::move(line));
    }
    return text::join(kept, "\n");
}

std::optional<nlohmann::json> get_video_info(const std::string& file_path, std::stop_token stop) {
    Command command = stream_probe(
        "v:0", "stream=codec_name,width,height,avg_frame_rate,duration_ts,bit_rate,pix_fmt",
        file_path);
    // Declared outside the try so that the JSON is parsed after it: a parse error then reaches the
    // caller instead of being reported here as a failed run.
    ToolResult result;
    try {
        result = run_tool(command, stop);
    } catch (const ToolExitError& e) {
        std::string filtered = filter_probe_stderr(e.stderr_text().value_or(""));
        print_err(running_failed(e));
        if (!filtered.empty())
            print_err(probe_said(filtered));
        return std::nullopt;
    } catch (const ToolNotFoundError&) {
        print_err(_(kProbeNotFound));
        return std::nullopt;
    }
    // A run that ended with status 0 may still have warned; the warning is printed and the answer
    // is used all the same.
    std::string filtered = filter_probe_stderr(result.stderr_text);
    if (!filtered.empty())
        print_err(probe_said(filtered));
    return nlohmann::json::parse(result.stdout_text);
}

std::optional<nlohmann::json> get_audio_info(const std::string& file_path, std::stop_token stop) {
    Command command =
        stream_probe("a:0", "stream=codec_name,sample_rate,channels,bit_rate", file_path);
    ToolResult result;
    try {
        result = run_tool(command, stop);
    } catch (const ToolExitError& e) {
        print_err(running_failed(e));
        // Unlike in get_video_info, the text goes out unfiltered, and the line is printed even
        // when there is no text.
        print_err(i18n::format(_("Stderr: {text}"), {{"text", e.stderr_text().value_or("")}}));
        return std::nullopt;
    } catch (const ToolNotFoundError&) {
        print_err(_(kProbeNotFound));
        return std::nullopt;
    }
    return nlohmann::json::parse(result.stdout_text);
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
    // Nanoseconds let two writes within the same second differ.
    return FileStamp{st.st_dev, st.st_ino, st.st_size,
                     std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Each level is checked before it is entered, so a missing or oddly typed field gives no value
// rather than a JSON exception. ffprobe writes the duration as a JSON string, so a bare number is
// not accepted.
std::optional<double> SourceProbe::duration() const {
    if (!info || !info->is_object())
        return std::nullopt;
    auto format = info->find("format");
    if (format == info->end() || !format->is_object())
        return std::nullopt;
    auto seconds = format->find("duration");
    if (seconds == format->end() || !seconds->is_string())
        return std::nullopt;
    return text::parse_decimal(seconds->get_ref<const std::string&>());
}

void SourceProbe::rethrow_failure() const {
    // Rethrowing a null exception_ptr is undefined behaviour, hence the test; without a kept
    // failure the call does nothing.
    if (failure)
        std::rethrow_exception(failure);
}

SourceProbe probe_source(const std::string& file_path, std::stop_token stop) {
    Command command = {config::FFPROBE_PATH,
                       "-v",
                       "error",
                       "-show_entries",
                       "stream=index,codec_type,codec_name,width,height,pix_fmt,field_order,"
                       "bits_per_raw_sample,avg_frame_rate,r_frame_rate,duration_ts,bit_rate,"
                       "color_range,color_space,color_transfer,color_primaries,"
                       "sample_aspect_ratio,sample_rate,channels:stream_side_data=rotation:"
                       "stream_disposition=attached_pic:stream_tags="
                       "language,title,timecode,artist,date,creation_time:format=duration:"
                       "format_tags=timecode,title,artist,date,creation_time",
                       "-of",
                       "json",
                       paths::as_argument(file_path)};
    SourceProbe probe;
    // Taken before the run, so a file that changes while ffprobe reads it no longer matches its
    // stamp afterwards.
    probe.stamp = file_stamp(file_path);
    try {
        ToolResult result = run_tool(command, stop);
        // Stored before the parse, so it survives when the document turns out not to be JSON; info
        // then stays without a value.
        probe.said = filter_probe_stderr(result.stderr_text);
        probe.info = nlohmann::json::parse(result.stdout_text);
    } catch (const ToolExitError& e) {
        probe.errors.push_back(running_failed(e));
        std::string filtered = filter_probe_stderr(e.stderr_text().value_or(""));
        if (!filtered.empty())
            probe.errors.push_back(probe_said(filtered));
        // "<path>: Invalid data found when processing input" says it all.
        probe.reason = text::last_said(filtered);
        std::string said = probe.reason;
        // ffprobe names the file as it was given on the command line, so that form is cut: "a.mkv:
        // Invalid data" becomes "Invalid data" for the cause, while reason keeps the path.
        if (const std::string named = paths::as_argument(file_path) + ": "; said.starts_with(named))
            said.erase(0, named.size());
        probe.cause = ToolCause{filtered, false, probe.errors.front(),
                                said.empty() ? probe.errors.front() : said};
        // Comes after the cause is built, which has to see an empty reason to fall back on the
        // translated message. The fallback here is English: -9 reads "died with signal 9", 1 reads
        // "exited with status 1".
        if (probe.reason.empty())
            probe.reason = e.returncode() < 0
                               ? "ffprobe died with signal " + std::to_string(-e.returncode())
                               : "ffprobe exited with status " + std::to_string(e.returncode());
    } catch (const ToolNotFoundError&) {
        probe.errors.push_back(_(kProbeNotFound));
        // The untranslated text without its first seven characters, "Error: "; errors and cause
        // carry the translated one.
        probe.reason = std::string(kProbeNotFound).substr(std::string_view("Error: ").size());
        probe.cause =
            ToolCause{{}, false, probe.errors.front(), without_error_prefix(_(kProbeNotFound))};
    } catch (const Cancelled&) {
        // Cancelled is a std::exception too, so this handler must stand before the next one, which
        // would otherwise keep a stop as a failure.
        throw;
    } catch (const std::exception& e) {
        // Reached by a document that does not parse or output that is not UTF-8. errors and cause
        // stay empty, so only failure and reason tell of it.
        probe.failure = std::current_exception();
        probe.reason = i18n::english_what(e);
    }
    return probe;
}

std::optional<nlohmann::json> get_streams_info(const std::string& file_path, std::stop_token stop) {
    SourceProbe probe = probe_source(file_path, stop);
    for (const std::string& line : probe.errors)
        print_err(line);
    // Does nothing after a failed or missing ffprobe, where the messages are already printed and
    // info is empty.
    probe.rethrow_failure();
    return std::move(probe.info);
}

std::optional<double> get_video_duration(const std::string& file_path, std::stop_token stop) {
    std::string error;
    std::optional<double> seconds = probe_video_duration(file_path, stop, error);
    if (!seconds)
        print_err(i18n::format(_("Error getting video duration: {error}"), {{"error", error}}));
    return seconds;
}

std::optional<double> probe_video_duration(const std::string& file_path, std::stop_token stop,
                                           std::string& error) {
    Command command = {config::FFPROBE_PATH,
                       "-v",
                       "error",
                       "-show_entries",
                       "format=duration",
                       "-of",
                       "default=noprint_wrappers=1:nokey=1",
                       paths::as_argument(file_path)};
    try {
        ToolResult result = run_tool(command, stop);
        // The output format leaves the bare value without key or section lines, so the whole
        // output is parsed as one number. error is written only on failure and keeps its old
        // content on success.
        if (auto seconds = text::parse_decimal(result.stdout_text))
            return seconds;
        error = i18n::format(_("could not convert the duration to a number: '{text}'"),
                             {{"text", result.stdout_text}});
    } catch (const ToolExitError& e) {
        error = e.what();
    } catch (const ToolNotFoundError& e) {
        error = e.what();
    } catch (const InvalidTextError& e) {
        error = e.what();
    }
    return std::nullopt;
}

std::string generate_output_path(const std::string& input_file_path, const std::string& output_dir,
                                 const std::string& suffix, const std::string& prefix,
                                 const std::string& new_extension) {
    std::string stem = paths::split_ext(paths::base_name(input_file_path)).first;
    std::string name = stem + suffix + new_extension;
    std::string source_dir = paths::dir_name(input_file_path);
    // Both sides are made absolute first, so a relative and a full path to one directory compare
    // equal. With suffix "_x", prefix "p_" and extension ".mp4", /v/a.mov becomes p_a_x.mp4 in /v
    // but a_x.mp4 in /out. new_extension brings its own dot, and whether the path is already taken
    // is not looked at.
    if (paths::absolute_normalized(output_dir) == paths::absolute_normalized(source_dir))
        name = prefix + name;
    return paths::join(output_dir, name);
}

} // namespace vc
