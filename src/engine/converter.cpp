// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter.h"

#include "console.h"
#include "estimate.h"
#include "i18n.h"
#include "output_file.h"
#include "paths.h"
#include "progress.h"
#include "text.h"
#include "tool_runner.h"
#include "utils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <regex>
#include <time.h>
#include <tuple>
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

void print_log_tail(const std::string& log_path) {
    std::string content;
    try {
        content = paths::read_file(log_path);
        if (auto bad = text::find_invalid_utf8(content))
            throw i18n::Error(i18n::say(N_("'{file}' is not valid UTF-8 text (byte {byte})"),
                                        {{"file", log_path}, {"byte", std::to_string(*bad)}}));
    } catch (const std::exception& e) {
        print_err(
            i18n::format(_("Could not read FFmpeg log file: {error}"), {{"error", e.what()}}));
        return;
    }
    std::vector<std::string> lines = text::split_lines(content);
    size_t first = lines.size() > kTailLines ? lines.size() - kTailLines : 0;
    print_err(_("Last 10 lines of FFmpeg log:"));
    for (size_t i = first; i < lines.size(); ++i)
        print_err(text::trim(lines[i]));
}

// Where ffmpeg's log goes, where a failed run's log is kept for later, and
// what is kept of this run.
struct LogPlace {
    std::string path = config::FFMPEG_LOG_FILE_PATH;
    std::optional<std::string> keep_dir;
    std::string source;
    std::optional<std::string>* kept = nullptr;
};

// The log to point the user at after a failure: a kept copy when asked for.
std::string log_to_read(const LogPlace& log) {
    if (!log.keep_dir)
        return log.path;
    try {
        std::string copy = keep_log(log.path, *log.keep_dir, log.source);
        if (log.kept)
            *log.kept = copy;
        return copy;
    } catch (const std::exception& e) {
        print_err(
            i18n::format(_("Warning: Cannot keep ffmpeg's log: {error}"), {{"error", e.what()}}));
        return log.path;
    }
}

// ffmpeg's stats and the failures that follow from the cause come after it:
// "Error initializing output stream 0:0 -- ..." after "Input dimensions too
// small, input must be at least 256x120".
bool says_nothing_new(std::string_view line) {
    return line == "Conversion failed!" || line.starts_with("Error initializing output stream") ||
           line.starts_with("ff_") || line.starts_with("frame=") || line.starts_with("size=") ||
           line.starts_with("video:");
}

// Why ffmpeg failed, in one line: how it ended and the last thing its log says.
std::string ffmpeg_failure(const ToolExitError& e, const std::string& log_path) {
    std::string why = e.returncode() < 0
                          ? "FFmpeg died with signal " + std::to_string(-e.returncode())
                          : "FFmpeg exited with status " + std::to_string(e.returncode());
    try {
        std::string log = paths::read_file(log_path);
        if (!text::find_invalid_utf8(log))
            if (std::string said = text::last_said(log, says_nothing_new); !said.empty())
                why += ": " + said;
    } catch (const std::exception&) {
    }
    return why;
}

// Creates or empties the log, runs ffmpeg into it and reports every failure,
// in one line to why as well.
bool guarded_run(const Command& command, std::stop_token stop, const LogPlace& log = {},
                 std::string* why = nullptr) {
    auto tell = [&](const std::string& message, std::string_view reason) {
        print_err(message);
        if (why)
            *why = reason;
    };
    auto tell_both = [&](const i18n::Said& message) { tell(message.shown, message.english); };
    int log_fd = ::open(log.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd < 0) {
        const int error = errno;
        tell_both(
            i18n::say(N_("An unexpected error occurred: Cannot open '{file}' for writing: {error}"),
                      {{"file", log.path}, {"error", std::strerror(error)}}));
        return false;
    }
    auto close_log = [&] {
        int fd = log_fd;
        log_fd = -1;
        if (fd >= 0 && ::close(fd) != 0)
            throw i18n::SystemError(errno,
                                    i18n::say(N_("Cannot close '{file}'"), {{"file", log.path}}));
    };
    try {
        run_tool(command, log_fd, stop);
        close_log();
        return true;
    } catch (const ToolExitError& e) {
        ::close(log_fd);
        print_err(
            i18n::format(_("Error during FFmpeg conversion: {error}"), {{"error", e.what()}}));
        print_err(i18n::format(_("Check {log} for details."), {{"log", log_to_read(log)}}));
        print_log_tail(log.path);
        if (why)
            *why = ffmpeg_failure(e, log.path);
    } catch (const ToolNotFoundError&) {
        ::close(log_fd);
        const char* message =
            N_("Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.");
        tell(_(message), std::string_view(message).substr(7));
    } catch (const Cancelled&) {
        if (log_fd >= 0)
            ::close(log_fd);
        throw;
    } catch (const std::exception& e) {
        if (log_fd >= 0)
            ::close(log_fd);
        const char* pattern = N_("An unexpected error occurred: {error}");
        tell(i18n::format(_(pattern), {{"error", e.what()}}),
             i18n::format(pattern, {{"error", i18n::english_what(e)}}));
    }
    return false;
}

// A probe made already, its messages printed as its own run would have.
const std::optional<nlohmann::json>& told(const SourceProbe& probe) {
    for (const std::string& line : probe.errors)
        print_err(line);
    probe.rethrow_failure();
    return probe.info;
}

// What the one-stream probes would have answered: the first video stream and
// the first audio stream, each alone in "streams".
std::pair<std::optional<nlohmann::json>, std::optional<nlohmann::json>>
first_streams(const SourceProbe& probe) {
    const std::optional<nlohmann::json>& info = told(probe);
    if (!info)
        return {};
    auto first = [&](const char* type) {
        nlohmann::json streams = nlohmann::json::array();
        if (info->is_object() && info->contains("streams") && (*info)["streams"].is_array())
            for (const nlohmann::json& stream : (*info)["streams"])
                if (stream.is_object() && stream.value("codec_type", "") == type) {
                    streams.push_back(stream);
                    break;
                }
        return nlohmann::json{{"streams", std::move(streams)}};
    };
    return {first("video"), first("audio")};
}

// After a run that ended with status 0: how much the output holds, read from
// the progress file (when this run wrote it), against the source's duration.
void check_output_length(ConversionReport& report, const std::string& input_file_path,
                         const std::string& progress_path, const ProgressStamp& before,
                         std::optional<double> source_seconds, bool may_probe, bool warn,
                         std::stop_token stop) {
    if (progress_file_stamp(progress_path) == before)
        return; // not written by this run: nothing to tell
    try {
        report.output_seconds = progress_final_seconds(paths::read_file(progress_path));
    } catch (const std::exception&) {
        return;
    }
    if (!report.output_seconds)
        return;
    report.source_seconds = source_seconds;
    if (!report.source_seconds && may_probe) {
        // The file is written; a probe that fails or is stopped now only
        // leaves its length untold.
        try {
            std::string error;
            report.source_seconds = probe_video_duration(input_file_path, stop, error);
        } catch (const std::exception&) {
            return;
        }
    }
    if (!report.source_seconds)
        return;
    report.incomplete = is_short_output(*report.source_seconds, *report.output_seconds);
    if (report.incomplete && warn)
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
    return i18n::format(_("Warning: the output holds {output} of the source's {source}: '{file}' "
                          "is incomplete (a source cut short or damaged, or ffmpeg ended from "
                          "outside)."),
                        {{"output", text::clock_text(report.output_seconds.value_or(0))},
                         {"source", text::clock_text(report.source_seconds.value_or(0))},
                         {"file", report.output_file_path.value_or("")}});
}

VideoHeight read_video_height(const std::optional<nlohmann::json>& video_info) {
    if (video_info && !is_falsy(*video_info) && !video_info->is_object())
        throw i18n::Error(i18n::say(N_("ffprobe's answer is not a JSON object"), {}));
    if (!has_streams(video_info)) {
        const char* message =
            N_("Error: Could not retrieve video stream information. Aborting conversion.");
        return {std::nullopt, message, _(message)};
    }
    const nlohmann::json& streams = video_info->at("streams");
    if (!streams.is_array())
        throw i18n::Error(i18n::say(N_("ffprobe's \"streams\" is not a list"), {}));
    const nlohmann::json& stream = streams.front();
    if (!stream.is_object())
        throw i18n::Error(i18n::say(N_("ffprobe's first stream is not an object"), {}));
    for (const char* key : {"width", "height"}) {
        if (!stream.contains(key)) {
            i18n::Said said =
                i18n::say(N_("Error parsing video stream info: '{key}'"), {{"key", key}});
            return {std::nullopt, said.english, said.shown};
        }
    }
    const nlohmann::json& height = stream.at("height");
    if (!height.is_number())
        throw i18n::Error(i18n::say(N_("ffprobe's video height is not a number: {value}"),
                                    {{"value", height.dump()}}));
    return {height.get<double>(), {}, {}};
}

FreeName choose_free_output_name(const std::string& first_candidate, bool warn) {
    if (!paths::exists(first_candidate))
        return {first_candidate, 0};
    for (unsigned long long counter = 1;; ++counter) {
        std::string candidate = numbered_path(first_candidate, counter);
        if (warn)
            print_err(i18n::format(_("Warning: Output file '{file}' already exists. Trying "
                                     "'{candidate}'."),
                                   {{"file", first_candidate}, {"candidate", candidate}}));
        if (!paths::exists(candidate))
            return {candidate, counter};
    }
}

std::string choose_free_output_path(const std::string& first_candidate, bool warn) {
    return choose_free_output_name(first_candidate, warn).path;
}

bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level, const std::string& video_codec,
                   const std::string& audio_codec, const std::string& output_suffix,
                   const std::string& output_prefix, const std::string& output_ext,
                   std::stop_token stop) {
    const ConversionRequest request{.quality_level = quality_level,
                                    .video_codec = video_codec,
                                    .audio_codec = audio_codec,
                                    .output_suffix = output_suffix,
                                    .output_prefix = output_prefix,
                                    .output_ext = output_ext,
                                    .source_seconds = std::nullopt,
                                    .source_probe = std::nullopt,
                                    .warn_short_output = true,
                                    .stop = std::move(stop)};
    return convert_video(input_file_path, output_dir, request).converted;
}

ConversionReport convert_video(const std::string& input_file_path, const std::string& output_dir,
                               const ConversionRequest& options) {
    ConversionReport report;
    print_out(i18n::format(_("Analyzing input file: {file}"), {{"file", input_file_path}}));
    std::optional<nlohmann::json> video_info, audio_info;
    if (options.source_probe) {
        std::tie(video_info, audio_info) = first_streams(*options.source_probe);
    } else {
        video_info = get_video_info(input_file_path, options.stop);
        audio_info = get_audio_info(input_file_path, options.stop);
    }

    VideoHeight probe = read_video_height(video_info);
    if (!probe.height) {
        print_err(probe.shown_message);
        report.error =
            probe.error_message.substr(probe.error_message.starts_with("Error: ") ? 7 : 0);
        return report;
    }
    const std::string target_resolution_key = *probe.height > 1080 ? "1440p" : "1080p";
    const std::string& video_profile =
        config::dnxhd_profile(options.quality_level, target_resolution_key);

    std::string output_file_path = choose_free_output_path(
        generate_output_path(input_file_path, output_dir, options.output_suffix,
                             options.output_prefix, options.output_ext));
    report.output_file_path = output_file_path;
    print_out(i18n::format(_("Converting '{input}' to '{output}'"),
                           {{"input", input_file_path}, {"output", output_file_path}}));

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
        print_err(_("Warning: No audio stream found or parsed. Output will be video-only."));
        ffmpeg_command.push_back("-an");
    }
    ffmpeg_command.push_back(paths::as_argument(output_file_path));
    const ProgressStamp before = progress_file_stamp();
    // Only a file that appears once ffmpeg starts can be the one it made.
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
    const bool free_before = options.remove_partial_output && !paths::exists(output_file_path) &&
                             !regular_file_identity(output_file_path);
    auto remove_partial = [&] {
        if (!free_before)
            return;
        if (std::optional<FileIdentity> made = regular_file_identity(output_file_path, started);
            made && remove_if_same(output_file_path, *made))
            print_out(i18n::format(_("Removed the partial file '{file}'."),
                                   {{"file", output_file_path}}));
    };
    try {
        report.converted = guarded_run(ffmpeg_command, options.stop, {}, &report.error);
    } catch (const Cancelled&) {
        remove_partial();
        throw;
    }
    if (report.converted)
        check_output_length(report, input_file_path, PROGRESS_FILE, before,
                            options.source_seconds ? options.source_seconds
                            : options.source_probe ? options.source_probe->duration()
                                                   : std::nullopt,
                            !options.source_probe, options.warn_short_output, options.stop);
    else
        remove_partial();
    return report;
}

// ---- Conversion with the command line's options ----

namespace {

// QuickTime keeps ISO 639-2/B codes; a /T code (as MP4 and MKV may carry) is
// dropped by ffmpeg's muxer, so it is written in its /B form.
const std::map<std::string, std::string> kBibliographicLanguage = {
    {"bod", "tib"}, {"ces", "cze"}, {"cym", "wel"}, {"deu", "ger"}, {"ell", "gre"},
    {"eus", "baq"}, {"fas", "per"}, {"fra", "fre"}, {"hye", "arm"}, {"isl", "ice"},
    {"kat", "geo"}, {"mkd", "mac"}, {"mri", "mao"}, {"msa", "may"}, {"mya", "bur"},
    {"nld", "dut"}, {"ron", "rum"}, {"slk", "slo"}, {"sqi", "alb"}, {"zho", "chi"},
};

struct Picture {
    int index = 0;
    int width = 0;
    int height = 0;
    std::string pix_fmt;
    int bits = 8;
    double fps = 0;
    std::string field_order; // ffprobe's: progressive, tt, bb, tb, bt or unknown

    bool interlaced() const {
        return field_order == "tt" || field_order == "bb" || field_order == "tb" ||
               field_order == "bt";
    }
};

struct Sound {
    int index = 0;
    int sample_rate = 48000;
    int channels = 2;
    std::string language, title;
};

std::string text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int int_member(const nlohmann::json& object, const char* key, int fallback) {
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (it->is_number_integer())
        return it->get<int>();
    if (it->is_string())
        if (auto value = text::parse_integer(it->get_ref<const std::string&>()))
            return static_cast<int>(*value);
    return fallback;
}

double rate_member(const nlohmann::json& object, const char* key) {
    std::string rate = text_member(object, key);
    auto slash = rate.find('/');
    if (slash == std::string::npos)
        return 0;
    auto num = text::parse_decimal(rate.substr(0, slash));
    auto den = text::parse_decimal(rate.substr(slash + 1));
    return num && den && *den > 0 ? *num / *den : 0;
}

// The main picture: the largest video stream that is not a cover image,
// the first of equals (ffmpeg's own default choice).
std::optional<Picture> main_picture(const nlohmann::json& streams) {
    std::optional<Picture> best;
    for (const nlohmann::json& stream : streams) {
        if (text_member(stream, "codec_type") != "video" ||
            stream.value("/disposition/attached_pic"_json_pointer, 0) == 1)
            continue;
        Picture p;
        p.index = int_member(stream, "index", 0);
        p.width = int_member(stream, "width", 0);
        p.height = int_member(stream, "height", 0);
        p.pix_fmt = text_member(stream, "pix_fmt");
        p.field_order = text_member(stream, "field_order");
        p.bits = std::max(pix_fmt_bits(p.pix_fmt), int_member(stream, "bits_per_raw_sample", 8));
        p.fps = rate_member(stream, "avg_frame_rate");
        if (p.fps <= 0)
            p.fps = rate_member(stream, "r_frame_rate");
        if (p.width <= 0 || p.height <= 0)
            continue;
        if (!best || p.width * p.height > best->width * best->height)
            best = p;
    }
    return best;
}

std::vector<Sound> sounds(const nlohmann::json& streams) {
    std::vector<Sound> found;
    for (const nlohmann::json& stream : streams) {
        if (text_member(stream, "codec_type") != "audio")
            continue;
        Sound s;
        s.index = int_member(stream, "index", 0);
        s.sample_rate = int_member(stream, "sample_rate", s.sample_rate);
        s.channels = int_member(stream, "channels", s.channels);
        if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
            s.language = text_member(*tags, "language");
            s.title = text_member(*tags, "title");
        }
        found.push_back(std::move(s));
    }
    return found;
}

std::string timecode_tag(const nlohmann::json& object) {
    auto tags = object.find("tags");
    return tags != object.end() && tags->is_object() ? text_member(*tags, "timecode")
                                                     : std::string();
}

// The container's timecode (MXF, DV), else the main picture's, else a
// timecode track's.
std::string source_timecode(const nlohmann::json& info, const nlohmann::json& streams,
                            int picture_index) {
    if (auto format = info.find("format"); format != info.end() && format->is_object())
        if (std::string tc = timecode_tag(*format); !tc.empty())
            return tc;
    std::string found;
    for (const nlohmann::json& stream : streams) {
        std::string tc = stream.is_object() ? timecode_tag(stream) : std::string();
        if (!tc.empty() && int_member(stream, "index", -1) == picture_index)
            return tc;
        if (found.empty())
            found = tc;
    }
    return found;
}

bool is_ten_bit_profile(const std::string& profile) {
    return profile == "dnxhr_hqx" || profile == "dnxhr_444";
}

bool is_full_chroma(const std::string& pix_fmt) {
    return pix_fmt.find("444") != std::string::npos || pix_fmt.find("rgb") != std::string::npos ||
           pix_fmt.find("bgr") != std::string::npos || pix_fmt.starts_with("gbr");
}

// ffmpeg's field orders name the field coded first, then the one shown first.
std::string field_order_text(const std::string& order) {
    if (order == "tt")
        return _("top field first");
    if (order == "bb")
        return _("bottom field first");
    if (order == "tb")
        return _("top field coded first, bottom field shown first");
    return _("bottom field coded first, top field shown first");
}

// bwdif over every frame: the probe saw interlaced fields, whatever the
// frames' own flags say. Where coded and shown orders differ, the frames'
// flags tell which field comes first.
std::string deinterlace_filter(Deinterlace mode, const std::string& order) {
    const char* parity = order == "tt" ? "tff" : order == "bb" ? "bff" : "auto";
    return std::string("bwdif=mode=") + (mode == Deinterlace::Field ? "send_field" : "send_frame") +
           ":parity=" + parity + ":deint=all";
}

std::string profile_name(const std::string& profile) {
    std::string name = "DNxHR " + profile.substr(profile.find('_') + 1);
    for (size_t i = 6; i < name.size(); ++i)
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    return name;
}

} // namespace

std::optional<i18n::Said> whole_output_problem(const std::string& output_path,
                                               std::optional<double> source_seconds,
                                               std::stop_token stop) {
    ToolResult result;
    std::optional<std::string> why; // why it does not read back
    try {
        result = run_tool({config::FFPROBE_PATH, "-v", "error", "-show_entries",
                           "stream=codec_type,codec_name:format=duration", "-of", "json",
                           paths::as_argument(output_path)},
                          stop);
    } catch (const ToolExitError& e) {
        // ffprobe's first line says it best: "[mov,mp4,... @ 0x55d0] moov atom
        // not found", before "<path>: Invalid data found when processing input".
        why = e.what();
        for (const std::string& line : text::split_lines(e.stderr_text().value_or(""))) {
            std::string_view said = text::trim(line);
            if (said.empty())
                continue;
            said = text::without_origin(said);
            const std::string named = paths::as_argument(output_path) + ": ";
            if (said.starts_with(named))
                said.remove_prefix(named.size());
            why = std::string(said);
            break;
        }
    } catch (const InvalidTextError& e) {
        why = e.what();
    }
    if (why)
        // TRANSLATORS: {why} is ffprobe's own error, in English.
        return i18n::say(N_("'{file}' does not read back ({why})"),
                         {{"file", output_path}, {"why", *why}});
    nlohmann::json info = nlohmann::json::parse(result.stdout_text, nullptr, false);
    bool dnxhr = false;
    if (info.is_object() && info.contains("streams") && info["streams"].is_array())
        for (const nlohmann::json& stream : info["streams"])
            dnxhr = dnxhr || (text_member(stream, "codec_type") == "video" &&
                              text_member(stream, "codec_name") == "dnxhd");
    if (!dnxhr)
        return i18n::say(N_("'{file}' holds no DNxHR picture"), {{"file", output_path}});
    if (!source_seconds)
        return std::nullopt;
    std::optional<double> seconds;
    if (info.contains("format") && info["format"].is_object())
        seconds = text::parse_decimal(text_member(info["format"], "duration"));
    if (!seconds || is_short_output(*source_seconds, *seconds))
        // TRANSLATORS: durations as "0:14".
        return i18n::say(N_("'{file}' holds {output} of the source's {source}"),
                         {{"file", output_path},
                          {"output", text::clock_text(seconds.value_or(0))},
                          {"source", text::clock_text(*source_seconds)}});
    return std::nullopt;
}

int pix_fmt_bits(const std::string& pix_fmt) {
    static const std::regex semi_planar(R"(^(?:p[024]|y2)(\d\d)(?:le|be)?$)");
    static const std::regex trailing(R"((\d+)(?:le|be)$)");
    std::smatch m;
    if (std::regex_search(pix_fmt, m, semi_planar))
        return std::stoi(m[1]);
    if (!std::regex_search(pix_fmt, m, trailing) || m[1].length() > 2)
        return 8; // rgb565le and its kind: 5 or 6 bits
    int bits = std::stoi(m[1]);
    return bits >= 24 ? 16 : std::max(bits, 8); // rgb48le, rgba64le name a whole pixel
}

std::string first_output_path(const std::string& input_file_path, const std::string& output_dir,
                              const ConvertOptions& options) {
    if (options.output_stem)
        return paths::join(output_dir, *options.output_stem + config::OUTPUT_SUFFIX +
                                           config::DEFAULT_CONTAINER);
    return generate_output_path(input_file_path, output_dir, config::OUTPUT_SUFFIX,
                                config::OUTPUT_PREFIX, config::DEFAULT_CONTAINER);
}

ConversionReport convert_video(const std::string& input_file_path, const std::string& output_dir,
                               const std::string& quality_level, const ConvertOptions& options,
                               std::stop_token stop) {
    ConversionReport outcome;
    print_out(i18n::format(_("Analyzing input file: {file}"), {{"file", input_file_path}}));
    std::optional<SourceProbe> own_probe;
    if (!options.source_probe)
        own_probe = probe_source(input_file_path, stop);
    const SourceProbe& probe = options.source_probe ? *options.source_probe : *own_probe;
    const std::optional<nlohmann::json>& info = told(probe);
    const nlohmann::json no_streams = nlohmann::json::array();
    const nlohmann::json& streams =
        info && info->is_object() && info->contains("streams") && (*info)["streams"].is_array()
            ? (*info)["streams"]
            : no_streams;
    std::optional<Picture> picture = main_picture(streams);
    if (!picture) {
        print_err(_("Error: Could not retrieve video stream information. Aborting conversion."));
        outcome.error = "Could not retrieve video stream information: " +
                        (probe.reason.empty() ? "'" + input_file_path + "' has no video stream."
                                              : probe.reason);
        return outcome;
    }
    std::vector<Sound> audio = sounds(streams);
    if (picture->interlaced()) {
        outcome.interlaced = picture->field_order;
        if (options.deinterlace == Deinterlace::Off)
            print_err(i18n::format(
                // TRANSLATORS: {order} is a field order, such as "top field first".
                _("'{file}' is interlaced ({order}); its output keeps both fields in each frame "
                  "and shows combing on motion. --deinterlace gives progressive frames."),
                {{"file", input_file_path}, {"order", field_order_text(picture->field_order)}}));
    }
    const bool deinterlace = picture->interlaced() && options.deinterlace != Deinterlace::Off;

    std::string video_profile =
        config::dnxhd_profile(quality_level, picture->height > 1080 ? "1440p" : "1080p");
    if (options.keep_10bit && picture->bits > 8 && !is_ten_bit_profile(video_profile)) {
        std::string raised = is_full_chroma(picture->pix_fmt) ? "dnxhr_444" : "dnxhr_hqx";
        const std::string bits = std::to_string(picture->bits);
        print_out(i18n::format(
            // TRANSLATORS: {profile} and {raised} are DNxHR profiles, such as "DNxHR HQ".
            P_("Note: the picture has {bits} bit per sample; {profile} is raised to {raised} to "
               "keep it.",
               "Note: the picture has {bits} bits per sample; {profile} is raised to {raised} to "
               "keep them.",
               static_cast<unsigned long>(picture->bits)),
            {{"bits", bits},
             {"profile", profile_name(video_profile)},
             {"raised", profile_name(raised)}}));
        video_profile = raised;
    }

    const FreeName free_name =
        choose_free_output_name(first_output_path(input_file_path, output_dir, options));
    const std::string& output_file_path = free_name.path;
    outcome.output_file_path = output_file_path;
    outcome.output_number = free_name.number;

    if (options.check_space) {
        std::vector<estimate::AudioTrack> tracks;
        for (const Sound& s : audio) {
            tracks.push_back({s.sample_rate, s.channels});
            if (!options.all_audio)
                break;
        }
        double seconds = 0;
        if (info->contains("format"))
            if (auto d = text::parse_decimal(text_member((*info)["format"], "duration")))
                seconds = *d;
        std::uint64_t needed = estimate::output_bytes(
            video_profile, picture->width, picture->height,
            deinterlace && options.deinterlace == Deinterlace::Field ? 2 * picture->fps
                                                                     : picture->fps,
            seconds, tracks, options.audio_depth);
        std::string dir = paths::dir_name(output_file_path);
        std::optional<std::uint64_t> free = estimate::free_bytes(dir.empty() ? "." : dir);
        if (free && needed > *free) {
            const std::string needed_text = estimate::size_text(needed);
            const std::string free_text = estimate::size_text(*free);
            const i18n::Values sizes = {
                {"file", output_file_path}, {"needed", needed_text}, {"free", free_text}};
            // TRANSLATORS: {needed} and {free} are sizes, such as "1.5 GB".
            outcome.refusal = i18n::say(
                N_("not enough space for '{file}': needs about {needed}, {free} free"), sizes);
            print_err(i18n::format(
                // TRANSLATORS: {needed} and {free} are sizes, such as "1.5 GB".
                _("Error: Not started, not enough space for '{file}': needs about {needed}, "
                  "{free} free."),
                sizes));
            outcome.error = "Not started: " + outcome.refusal.english + ".";
            return outcome;
        }
    }
    print_out(i18n::format(_("Converting '{input}' to '{output}'"),
                           {{"input", input_file_path}, {"output", output_file_path}}));

    Command ffmpeg_command = {config::FFMPEG_PATH};
    ffmpeg_command.insert(ffmpeg_command.end(), config::FFMPEG_GLOBAL_OPTIONS.begin(),
                          config::FFMPEG_GLOBAL_OPTIONS.end());
    ffmpeg_command.insert(ffmpeg_command.end(), {"-progress", options.progress_file, "-i",
                                                 paths::as_argument(input_file_path)});
    if (options.all_audio) {
        ffmpeg_command.insert(ffmpeg_command.end(),
                              {"-map", "0:" + std::to_string(picture->index)});
        for (const Sound& s : audio)
            ffmpeg_command.insert(ffmpeg_command.end(), {"-map", "0:" + std::to_string(s.index)});
    }
    if (deinterlace)
        ffmpeg_command.insert(
            ffmpeg_command.end(),
            {"-vf", deinterlace_filter(options.deinterlace, picture->field_order)});
    ffmpeg_command.insert(ffmpeg_command.end(),
                          {"-c:v", config::DEFAULT_VIDEO_CODEC, "-profile:v", video_profile,
                           "-pix_fmt", config::pix_fmt_for_profile(video_profile)});
    if (!audio.empty()) {
        ffmpeg_command.insert(ffmpeg_command.end(),
                              {"-c:a", options.audio_depth == 24 ? std::string("pcm_s24le")
                                                                 : config::DEFAULT_AUDIO_CODEC});
        for (size_t i = 0; options.all_audio && i < audio.size(); ++i) {
            const std::string target = "-metadata:s:a:" + std::to_string(i);
            if (auto b = kBibliographicLanguage.find(audio[i].language);
                b != kBibliographicLanguage.end())
                ffmpeg_command.insert(ffmpeg_command.end(), {target, "language=" + b->second});
            // QuickTime shows a track's name from its handler; ffmpeg keeps
            // the title only in a box that editors do not read.
            if (!audio[i].title.empty())
                ffmpeg_command.insert(ffmpeg_command.end(),
                                      {target, "handler_name=" + audio[i].title});
        }
    } else {
        print_err(_("Warning: No audio stream found or parsed. Output will be video-only."));
        ffmpeg_command.push_back("-an");
    }
    switch (options.source_tags) {
    case SourceTags::AsFfmpeg:
        break;
    case SourceTags::All:
        // ffmpeg leaves the creation time out unless asked, and writes
        // QuickTime's own keys (com.apple.quicktime.*) only with this flag.
        ffmpeg_command.insert(ffmpeg_command.end(),
                              {"-map_metadata", "0", "-movflags", "use_metadata_tags"});
        break;
    case SourceTags::None:
        // The container's tags alone: each track keeps its language, name and
        // timecode. The container's own timecode would go with the rest.
        ffmpeg_command.insert(ffmpeg_command.end(), {"-map_metadata:g", "-1"});
        if (std::string tc = source_timecode(*info, streams, picture->index); !tc.empty())
            ffmpeg_command.insert(ffmpeg_command.end(), {"-timecode", tc});
        break;
    }
    if (options.write_to) {
        // The temporary's name says nothing of its format; it was made empty
        // for ffmpeg, which would otherwise refuse to write over it.
        ffmpeg_command.insert(ffmpeg_command.end(),
                              {"-f", "mov", "-y", paths::as_argument(*options.write_to)});
    } else {
        ffmpeg_command.push_back(paths::as_argument(output_file_path));
    }
    const ProgressStamp before = progress_file_stamp(options.progress_file);
    outcome.converted =
        guarded_run(ffmpeg_command, stop,
                    {options.log_file, options.failed_log_dir, input_file_path, &outcome.kept_log},
                    &outcome.error);
    if (outcome.converted)
        check_output_length(outcome, input_file_path, options.progress_file, before,
                            options.source_seconds ? options.source_seconds
                            : options.source_probe ? options.source_probe->duration()
                                                   : std::nullopt,
                            !options.source_probe, options.warn_short_output, stop);
    return outcome;
}

} // namespace vc
