// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter.h"

#include "capacity.h"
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
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <tuple>
#include <unistd.h>

namespace vc {

namespace {

constexpr size_t kTailLines = 10;

// Null, false, zero and the empty string, array or object all count as nothing. A non-empty value
// of the wrong type does not, so callers still have to check the type they need.
bool is_falsy(const nlohmann::json& value) {
    return value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
           (value.is_number() && value.get<double>() == 0) ||
           (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           ((value.is_array() || value.is_object()) && value.empty());
}

// True only says that "streams" holds something: {"streams": []} and {"streams": null} give false,
// while a non-empty string gives true. read_video_height() therefore tests for an array
// afterwards.
bool has_streams(const std::optional<nlohmann::json>& info) {
    if (!info || !info->is_object())
        return false;
    auto it = info->find("streams");
    return it != info->end() && !is_falsy(*it);
}

// Runs while another failure is being reported, so its own troubles in reading the log become a
// message and do not replace that failure.
void print_log_tail(const std::string& log_path) {
    std::string content;
    try {
        content = paths::read_file(log_path);
        // Checked before a line is printed, so no broken text reaches the terminal. The throw
        // lands in the catch below, which gives a log that is not text and a log that cannot be
        // read the same message.
        if (auto bad = text::find_invalid_utf8(content))
            throw i18n::Error(i18n::say(N_("'{file}' is not valid UTF-8 text (byte {byte})"),
                                        {{"file", log_path}, {"byte", std::to_string(*bad)}}));
    } catch (const std::exception& e) {
        print_err(
            i18n::format(_("Could not read FFmpeg log file: {error}"), {{"error", e.what()}}));
        return;
    }
    print_err(_("Last 10 lines of FFmpeg log:"));
    for (const std::string& line :
         text::split_lines(text::last_lines(content, kTailLines, is_thread_end_note)))
        print_err(text::trim(line));
}

// Where ffmpeg's log goes, where a failed run's log is kept for later, and
// what is kept of this run.
struct LogPlace {
    // convert_source() fills this struct by position, so the order of the fields matters: path,
    // keep_dir, source, kept.
    std::string path = config::FFMPEG_LOG_FILE_PATH;
    std::optional<std::string> keep_dir;
    std::string source;
    // Borrowed from the caller's report and written only once a copy exists; null when nobody
    // wants to know.
    std::optional<std::string>* kept = nullptr;
};

// The log to point the user at after a failure: a kept copy when asked for.
std::string log_to_read(const LogPlace& log) {
    // Without a directory to keep logs in, the user is sent to the working log, which the next run
    // into the same path empties.
    if (!log.keep_dir)
        return log.path;
    // Failing to keep the copy costs only a warning: the working log still holds the same text, so
    // its path is returned and ffmpeg's failure goes on being reported.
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

} // namespace

// These notes tell that a thread of ffmpeg ended, not why. The log's tail and the search for the
// cause both use this test, so a prefix added here changes what both of them show.
bool is_thread_end_note(std::string_view line) {
    return line.starts_with("Task finished with error code") ||
           line.starts_with("Terminating thread with return code");
}

namespace {

// ffmpeg's stats and the failures that follow from the cause come after it:
// "Error initializing output stream 0:0 -- ..." (ffmpeg 5) or "Error while
// opening encoder ..." and its threads' ends (ffmpeg 7) after "Input
// dimensions too small, input must be at least 256x120".
bool says_nothing_new(std::string_view line) {
    // Matched as prefixes, because ffmpeg goes on with stream numbers and details after these
    // words.
    static constexpr std::string_view kFollowing[] = {
        "Error initializing output stream",     "Error while opening encoder",
        "Error sending frames to consumers",    "Could not open encoder before EOF",
        "Nothing was written into output file", "Error marking filters as finished",
    };
    // Handed to text::last_said() to pass over such lines. With a log that ends in "Input
    // dimensions too small, ...", "Error while opening encoder ..." and "Conversion failed!", the
    // last two match here and the first, the cause, does not.
    return line == "Conversion failed!" || is_thread_end_note(line) || line.starts_with("ff_") ||
           line.starts_with("frame=") || line.starts_with("size=") || line.starts_with("video:") ||
           std::ranges::any_of(kFollowing, [&](std::string_view f) { return line.starts_with(f); });
}

// The last thing ffmpeg's log says about a failure; empty when it says nothing.
std::string ffmpeg_said(const std::string& log_path) {
    // The log's words are an extra to a failure already known, so a log that is missing,
    // unreadable or not UTF-8 gives an empty string and no message. Callers then fall back to the
    // exit status or the error's own text.
    try {
        std::string log = paths::read_file(log_path);
        if (!text::find_invalid_utf8(log))
            return text::last_said(log, says_nothing_new);
    } catch (const std::exception&) {
    }
    return {};
}

// Why ffmpeg failed, in one line: how it ended and the last thing its log says.
std::string ffmpeg_failure(const ToolExitError& e, const std::string& log_path) {
    // A negative code stands for the signal that ended ffmpeg: -9 becomes "FFmpeg died with signal
    // 9", while 1 becomes "FFmpeg exited with status 1".
    std::string why = e.returncode() < 0
                          ? "FFmpeg died with signal " + std::to_string(-e.returncode())
                          : "FFmpeg exited with status " + std::to_string(e.returncode());
    if (std::string said = ffmpeg_said(log_path); !said.empty())
        why += ": " + said;
    return why;
}

// Creates or empties the log, runs ffmpeg into it and reports every failure,
// in one line to why as well.
bool guarded_run(const Command& command, std::stop_token stop, const LogPlace& log = {},
                 std::string* why = nullptr, ToolCause* cause = nullptr) {
    // For failures other than ffmpeg's own exit. The console and cause get the message as shown to
    // the user, why gets the English reason; cause's flag stays false here and is true only where
    // ffmpeg ran and ended with an error.
    auto tell = [&](const std::string& message, std::string_view reason) {
        print_err(message);
        if (why)
            *why = reason;
        if (cause)
            *cause = {{}, false, message, without_error_prefix(message)};
    };
    auto tell_both = [&](const i18n::Said& message) { tell(message.shown, message.english); };
    // Emptying the log first means that the tail and the cause read after a failure come from this
    // run and not from an earlier one. O_CLOEXEC keeps the descriptor itself from passing into
    // programs that are executed.
    int log_fd = ::open(log.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (log_fd < 0) {
        // Kept at once, since the calls that build the message may change errno.
        const int error = errno;
        tell_both(
            i18n::say(N_("An unexpected error occurred: Cannot open '{file}' for writing: {error}"),
                      {{"file", log.path}, {"error", std::strerror(error)}}));
        return false;
    }
    // log_fd is set to -1 before the close, so when the close fails and throws, the handlers below
    // see that there is nothing left to close. A failed close is reported because a write error
    // may show only then.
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
        // Reached only when ffmpeg ended well and its log was closed without an error; each
        // failure that is caught below goes on to the false at the end.
        return true;
    } catch (const ToolExitError& e) {
        ::close(log_fd);
        const std::string message =
            i18n::format(_("Error during FFmpeg conversion: {error}"), {{"error", e.what()}});
        // The error comes first, then the log to read, then its last lines, so the user sees the
        // tail under the path it belongs to. The tail is read from the working log even when a
        // copy was kept.
        print_err(message);
        print_err(i18n::format(_("Check {log} for details."), {{"log", log_to_read(log)}}));
        print_log_tail(log.path);
        if (why)
            *why = ffmpeg_failure(e, log.path);
        // The cause prefers ffmpeg's own words, without the source's name when they start with it:
        // for the source in.mp4, "in.mp4: Invalid data found" becomes "Invalid data found". With
        // nothing said in the log, the general message stands in.
        if (cause) {
            std::string said = ffmpeg_said(log.path);
            if (const std::string named = paths::as_argument(log.source) + ": ";
                said.starts_with(named))
                said.erase(0, named.size());
            *cause = {{}, true, message, said.empty() ? message : said};
        }
    } catch (const ToolNotFoundError&) {
        ::close(log_fd);
        const char* message =
            N_("Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.");
        // N_ only marks the text for translation, so message is still English here. Dropping its
        // first seven characters, "Error: ", gives the reason; the prefix must keep that length if
        // the text changes.
        tell(_(message), std::string_view(message).substr(7));
    } catch (const Cancelled&) {
        // The log may be closed already, when log_fd is -1. A stop is not reported as a failure:
        // it is thrown on, so that convert_source() can remove a partial output and pass the stop
        // to its caller.
        if (log_fd >= 0)
            ::close(log_fd);
        throw;
    } catch (const std::exception& e) {
        if (log_fd >= 0)
            ::close(log_fd);
        // One pattern is filled twice: translated for the user, and in English, with the
        // exception's English text, for the report.
        const char* pattern = N_("An unexpected error occurred: {error}");
        tell(i18n::format(_(pattern), {{"error", e.what()}}),
             i18n::format(pattern, {{"error", i18n::english_what(e)}}));
    }
    return false;
}

// A probe made already, its messages printed as its own run would have.
const std::optional<nlohmann::json>& told(const SourceProbe& probe) {
    // Printing comes before the rethrow, so the user sees the probe's messages even when the probe
    // ended in an exception. The returned reference points into probe, which has to outlive it.
    for (const std::string& line : probe.errors)
        print_err(line);
    probe.rethrow_failure();
    return probe.info;
}

// What the one-stream probes would have answered: the first video stream and
// the first audio stream, each alone in "streams".
std::pair<std::optional<nlohmann::json>, std::optional<nlohmann::json>>
first_streams(const SourceProbe& probe) {
    // told() prints and may throw, so this should be called once per conversion. An absent answer
    // gives two absent ones.
    const std::optional<nlohmann::json>& info = told(probe);
    if (!info)
        return {};
    // With streams video, audio, audio, "video" gives the first and "audio" the second. When no
    // stream matches, the list stays empty, and has_streams() reads that as none, just as when the
    // stream alone had been asked for.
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
                         double picture_rate, std::optional<double> source_seconds, bool may_probe,
                         bool warn, std::stop_token stop) {
    // The stamp taken before the run is unchanged, so what the file says belongs to some earlier
    // conversion.
    if (progress_file_stamp(progress_path) == before)
        return; // not written by this run: nothing to tell
    std::optional<std::int64_t> frames;
    // The output is already written; a progress file that cannot be read only leaves its length
    // unknown and does not turn the conversion into a failure.
    try {
        const std::string progress = paths::read_file(progress_path);
        report.output_seconds = progress_final_seconds(progress);
        frames = progress_frames(progress);
    } catch (const std::exception&) {
        return;
    }
    if (!report.output_seconds)
        return;
    // ffmpeg 5 tells when the last frame starts, not when it ends.
    if (frames && picture_rate > 0)
        report.output_seconds =
            std::max(*report.output_seconds, static_cast<double>(*frames) / picture_rate);
    // Set even when the length is unknown, so the report carries what the caller or the probe told
    // about the source.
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
    // Without both durations there is nothing to compare, and incomplete keeps its default.
    if (!report.source_seconds)
        return;
    // incomplete is recorded whether or not a warning is wanted; a caller that turned warn off can
    // still print short_output_warning() from the report.
    report.incomplete = is_short_output(*report.source_seconds, *report.output_seconds);
    if (report.incomplete && warn)
        print_err(short_output_warning(report));
}

// ffmpeg's field orders name the field coded first, then the one shown first.
std::string field_order_text(const std::string& order) {
    // Equal letters mean that the field coded first is also shown first, so one short text says
    // both.
    if (order == "tt")
        return _("top field first");
    if (order == "bb")
        return _("bottom field first");
    if (order == "tb")
        return _("top field coded first, bottom field shown first");
    // Whatever is not "tt", "bb" or "tb" ends here, a progressive or unknown order too, so ask
    // interlaced() before calling.
    return _("bottom field coded first, top field shown first");
}

std::string size_text(const PictureSize& size) {
    return std::to_string(size.width) + "×" + std::to_string(size.height);
}

// What a conversion knows of its source before ffmpeg runs.
struct KnownSource {
    SourceFacts facts;
    std::optional<double> seconds; // the duration that the output's is held against
    bool may_probe = true;         // ffprobe may be asked for it when unknown
};

// The facts with the duration the caller gave, else its probe's; only a
// caller without a probe leaves it to ffprobe.
KnownSource known_source(SourceFacts facts, std::optional<double> seconds,
                         const std::optional<SourceProbe>& probe) {
    // The caller's duration wins over the probe's.
    if (!seconds && probe)
        seconds = probe->duration();
    // A probe without a duration also turns may_probe off: ffprobe has answered for this file
    // already, and the output's length is then left unchecked.
    return {std::move(facts), seconds, !probe};
}

// Says no, and why, when the target's estimate exceeds the free space. With
// others running it waits while what they will still write leaves too little.
bool refused_for_space(ConversionReport& report, std::uint64_t needed, Slot* slot,
                       const std::string& written_by, std::stop_token stop) {
    // The report's output path must be set before this is called.
    const std::string& output_file_path = *report.output_file_path;
    std::string dir = paths::dir_name(output_file_path);
    std::optional<std::uint64_t> free;
    if (slot) {
        // hold_room() may wait for other conversions; the callback tells the user why, with the
        // sizes at that moment. written_by is the path this run really writes, which can differ
        // from the output's name when write_to is set.
        const Slot::Room room = slot->hold_room(
            dir, needed, written_by, stop, [&](std::uint64_t free_now, std::uint64_t theirs) {
                print_err(i18n::format(
                    // TRANSLATORS: {needed}, {free} and {theirs} are sizes, such as "1.5 GB".
                    _("'{file}' waits for room: it needs about {needed}, {free} are free, and the "
                      "conversions running will still write {theirs} of them."),
                    {{"file", output_file_path},
                     {"needed", estimate::size_text(needed)},
                     {"free", estimate::size_text(free_now)},
                     {"theirs", estimate::size_text(theirs)}}));
            });
        // The room is there, so the conversion may go on without looking at the numbers.
        if (room.fits)
            return false;
        free = room.free;
    } else {
        // Conversions outside a slot compare with the free space as it is now. A bare file name
        // has no directory part, and "." stands for the current one.
        free = estimate::free_bytes(dir.empty() ? "." : dir);
    }
    // Free space that cannot be told refuses nothing, and an estimate that exactly equals it still
    // fits. With 2 GB needed and 1.5 GB free the code goes on to the refusal.
    if (!free || needed <= *free)
        return false;
    const std::string needed_text = estimate::size_text(needed);
    const std::string free_text = estimate::size_text(*free);
    const i18n::Values sizes = {
        {"file", output_file_path}, {"needed", needed_text}, {"free", free_text}};
    // TRANSLATORS: {needed} and {free} are sizes, such as "1.5 GB".
    report.refusal =
        i18n::say(N_("not enough space for '{file}': needs about {needed}, {free} free"), sizes);
    print_err(i18n::format(
        // TRANSLATORS: {needed} and {free} are sizes, such as "1.5 GB".
        _("Error: Not started, not enough space for '{file}': needs about {needed}, "
          "{free} free."),
        sizes));
    // The report's error is built from the English half of the refusal, while the console line
    // above is translated.
    report.error = "Not started: " + report.refusal.english + ".";
    return true;
}

// Everything after the probe: the target's profile and name, the space check,
// the target's command, the run, and the length of what it made.
ConversionReport convert_source(const Target& target, const std::string& input_file_path,
                                const std::string& output_dir, const std::string& quality_level,
                                const KnownSource& source, const ConvertOptions& options,
                                bool remove_partial_output, std::stop_token stop) {
    ConversionReport report;
    const SourceFacts& facts = source.facts;
    if (facts.picture.interlaced()) {
        // Recorded even when the target will deinterlace; only the warning depends on the output
        // keeping its fields.
        report.interlaced = facts.picture.field_order;
        if (target.deinterlace(options.deinterlace) == Deinterlace::Off)
            print_err(i18n::format(
                // TRANSLATORS: {order} is a field order, such as "top field first".
                _("'{file}' is interlaced ({order}); its output keeps both fields in each frame "
                  "and shows combing on motion. --deinterlace gives progressive frames."),
                {{"file", input_file_path},
                 {"order", field_order_text(facts.picture.field_order)}}));
    }
    // The assignment is meant: the scaling, if there is one, is stored in the report and tested in
    // the same step.
    if ((report.scaled = target.scaling(facts.picture)))
        print_out(i18n::format(
            // TRANSLATORS: sizes as "176×144"; the format is DNxHR.
            _("Note: the picture is {size}; it was scaled to {scaled}, the smallest the editor's "
              "format takes."),
            {{"size", size_text(report.scaled->from)}, {"scaled", size_text(report.scaled->to)}}));
    // A quality level without a profile fails here, before a name is chosen.
    if (target.picture)
        if (const PictureCoding coding =
                target.picture(quality_level, facts.picture, options.keep_10bit);
            !coding.note.empty())
            print_out(coding.note);

    Slot* const slot = options.slot;
    // The name wanted before numbering; the public first_output_path() asks the target for the
    // same one, so a caller can look for an existing output beforehand.
    const std::string first =
        target.first_output_path(input_file_path, output_dir, options.output_stem);
    // With a slot, a name that another running conversion holds counts as taken although no file
    // may exist yet. Otherwise two sources with the same output name could both choose it before
    // either had written anything.
    const FreeName free_name = slot ? choose_free_output_name(first, true,
                                                              [slot](const std::string& path) {
                                                                  return slot->held_elsewhere(path);
                                                              })
                                    : choose_free_output_name(first);
    const std::string& output_file_path = free_name.path;
    // Held as soon as it is chosen and before the waits for room and memory, so other conversions
    // see the name as taken during them.
    if (slot)
        slot->hold_name(output_file_path);
    // Filled in before the space check, which reads the path from the report; a refused conversion
    // thus still tells which file it would have written.
    report.output_file_path = output_file_path;
    report.output_number = free_name.number;
    // A refusal returns before memory is claimed and before ffmpeg starts; the report then has
    // converted at its default and refusal set.
    if (options.check_space &&
        refused_for_space(report, target.estimated_bytes(quality_level, facts, options), slot,
                          options.write_to.value_or(output_file_path), stop))
        return report;
    if (slot) {
        // The last two values depend on the target: whether its video codec is something other
        // than dnxhd, and whether it has a picture at all.
        const capacity::Work work{facts.picture.width, facts.picture.height,
                                  target.video_codec != "dnxhd", !target.sound_only};
        // A false answer is treated as a stop during the wait and ends the conversion as
        // Cancelled; the callback only tells the user what is being waited for.
        if (!slot->hold_memory(
                capacity::memory_needed(work, slot->threads(), slot->cores()), stop, [&] {
                    print_err(i18n::format(_("'{file}' waits for memory: the conversions running "
                                             "take what there is."),
                                           {{"file", input_file_path}}));
                }))
            throw Cancelled();
        // Comes after the name, the room and the memory are held, so these are settled for this
        // file before the turn is passed.
        slot->pass_turn();
    }
    print_out(i18n::format(_("Converting '{input}' to '{output}'"),
                           {{"input", input_file_path}, {"output", output_file_path}}));
    if (facts.sounds.empty())
        print_err(_("Warning: No audio stream found or parsed. Output will be video-only."));

    // The program comes first, then the target's arguments. They get the output's name and
    // write_to separately, so the target can have ffmpeg write somewhere other than the final
    // name.
    Command ffmpeg_command = {config::FFMPEG_PATH};
    for (std::string& argument : target.arguments(
             quality_level, facts, options,
             {input_file_path, output_file_path, options.progress_file, options.write_to}))
        ffmpeg_command.push_back(std::move(argument));
    // Taken right before the run: check_output_length() compares it with the stamp afterwards, so
    // taken any later it could no longer tell whether this run wrote the file.
    const ProgressStamp before = progress_file_stamp(options.progress_file);
    // Only a file that appears once ffmpeg starts can be the one it made.
    timespec started{};
    bool free_before = false;
    // Without the request to remove partial files, free_before stays false and remove_partial()
    // does nothing.
    if (remove_partial_output) {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
        // A path that already leads to something is not this run's to delete, so both checks must
        // find nothing before the name counts as free.
        free_before = !paths::exists(output_file_path) && !regular_file_identity(output_file_path);
    }
    auto remove_partial = [&] {
        if (!free_before)
            return;
        // The file is identified first and removed only if it is still the same one, so a file
        // that took the name in between is left alone.
        if (std::optional<FileIdentity> made = regular_file_identity(output_file_path, started);
            made && remove_if_same(output_file_path, *made))
            print_out(i18n::format(_("Removed the partial file '{file}'."),
                                   {{"file", output_file_path}}));
    };
    // Filled only by a failure and moved into the report below; a successful run leaves the
    // report's cause alone.
    ToolCause cause;
    try {
        report.converted = guarded_run(
            ffmpeg_command, stop,
            {options.log_file, options.failed_log_dir, input_file_path, &report.kept_log},
            &report.error, &cause);
    } catch (const Cancelled&) {
        // A stop leaves a half-written file just as a failure does, so it gets the same cleaning
        // up before the exception goes on.
        remove_partial();
        throw;
    }
    // Without sound, the output ends with its last frame's showing.
    const double picture_rate = facts.sounds.empty() && !target.sound_only
                                    ? target.frames_per_second(facts.picture, options.deinterlace)
                                    : 0;
    if (!report.converted)
        report.cause = std::move(cause);
    // The length is worth checking only for a finished file. A picture rate of 0, used when there
    // is sound or no picture, keeps the frame count out of that check.
    if (report.converted)
        check_output_length(report, input_file_path, options.progress_file, before, picture_rate,
                            source.seconds, source.may_probe, options.warn_short_output, stop);
    else
        remove_partial();
    return report;
}

} // namespace

// Unknown values read as zero or an empty name, so this can be called on any report, though it
// makes sense only for one marked incomplete.
std::string short_output_warning(const ConversionReport& report) {
    return i18n::format(_("Warning: the output holds {output} of the source's {source}: '{file}' "
                          "is incomplete (a source cut short or damaged, or ffmpeg ended from "
                          "outside)."),
                        {{"output", text::clock_text(report.output_seconds.value_or(0))},
                         {"source", text::clock_text(report.source_seconds.value_or(0))},
                         {"file", report.output_file_path.value_or("")}});
}

// Answers in two ways: a missing stream or a missing size returns an error message and no height,
// while an answer of the wrong shape throws. Null or an empty list counts as missing; a non-empty
// list in place of the object throws.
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
    // has_streams() has ruled out an empty list, so there is a first element to take.
    const nlohmann::json& stream = streams.front();
    if (!stream.is_object())
        throw i18n::Error(i18n::say(N_("ffprobe's first stream is not an object"), {}));
    // Width is demanded although only the height is returned, and it is looked for first: a stream
    // with neither is reported as lacking 'width'.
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
    // Given as ffprobe's number, which need not be whole; convert_video() rounds it and brings it
    // into int's range.
    return {height.get<double>(), {}, {}};
}

// The empty function stands for no further check: only files on disk count as taken.
FreeName choose_free_output_name(const std::string& first_candidate, bool warn) {
    return choose_free_output_name(first_candidate, warn, {});
}

// Returns the first free name and its number, 0 for the unnumbered one. No file is created here,
// so with several conversions the caller has to hold the name itself.
FreeName choose_free_output_name(const std::string& first_candidate, bool warn,
                                 const std::function<bool(const std::string&)>& also_taken) {
    auto taken = [&](const std::string& path) {
        return paths::exists(path) || (also_taken && also_taken(path));
    };
    if (!taken(first_candidate))
        return {first_candidate, 0};
    // Goes on until a name is free. If the first name and candidate 1 are both taken and candidate
    // 2 is free, two warnings are printed, each naming the first file, and the number returned is
    // 2.
    for (unsigned long long counter = 1;; ++counter) {
        std::string candidate = numbered_path(first_candidate, counter);
        if (warn)
            print_err(i18n::format(_("Warning: Output file '{file}' already exists. Trying "
                                     "'{candidate}'."),
                                   {{"file", first_candidate}, {"candidate", candidate}}));
        if (!taken(candidate))
            return {candidate, counter};
    }
}

std::string choose_free_output_path(const std::string& first_candidate, bool warn) {
    return choose_free_output_name(first_candidate, warn).path;
}

// Wraps its loose arguments in a ConversionRequest and keeps only whether it worked; the reason
// for a failure is on standard error alone.
bool convert_video(const std::string& input_file_path, const std::string& output_dir,
                   const std::string& quality_level, const std::string& video_codec,
                   const std::string& audio_codec, const std::string& output_suffix,
                   const std::string& output_prefix, const std::string& output_ext,
                   std::stop_token stop) {
    // Designated initializers have to follow the order in which ConversionRequest declares its
    // fields. Those not named, such as remove_partial_output, keep their defaults.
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
                               const ConversionRequest& request) {
    print_out(i18n::format(_("Analyzing input file: {file}"), {{"file", input_file_path}}));
    std::optional<nlohmann::json> video_info, audio_info;
    // Both ways end in the same shape, one answer for video and one for audio, so the code below
    // need not know whether a probe was handed in or ffprobe ran twice.
    if (request.source_probe) {
        std::tie(video_info, audio_info) = first_streams(*request.source_probe);
    } else {
        video_info = get_video_info(input_file_path, request.stop);
        audio_info = get_audio_info(input_file_path, request.stop);
    }
    VideoHeight probe = read_video_height(video_info);
    // No height means that the streams or a size were missing. The English message goes into the
    // report without its "Error: ", the translated one to the console.
    if (!probe.height) {
        print_err(probe.shown_message);
        ConversionReport report;
        report.error =
            probe.error_message.substr(probe.error_message.starts_with("Error: ") ? 7 : 0);
        return report;
    }
    // The one-stream probes tell the picture's height and whether there is
    // sound. ffprobe's heights are whole; rounding up keeps any other on its
    // side of 1080.
    SourceFacts facts;
    // The bounds are applied before the cast, because converting a double outside int's range is
    // undefined: 1e12 becomes 1000000000. A height of 1080.4 becomes 1081 and so still counts as
    // above 1080.
    facts.picture.height = static_cast<int>(std::clamp(std::ceil(*probe.height), -1.0, 1e9));
    // One sound with default values stands for "there is audio"; its details are not known on this
    // path.
    if (has_streams(audio_info))
        facts.sounds.emplace_back();

    // The editor's file under the request's own names and encoders.
    Target target = editing_target();
    target.video_codec = request.video_codec;
    target.audio_codec = request.audio_codec;
    target.suffix = request.output_suffix;
    target.prefix = request.output_prefix;
    target.extension = request.output_ext;
    // Only the warning's setting is carried over. The other options keep their defaults, so what
    // the request does not offer behaves as in a plain conversion.
    ConvertOptions options;
    options.warn_short_output = request.warn_short_output;
    return convert_source(
        target, input_file_path, output_dir, request.quality_level,
        known_source(std::move(facts), request.source_seconds, request.source_probe), options,
        request.remove_partial_output, request.stop);
}

// Returns nothing when the file reads back and the target finds no fault in it. Only a failed
// ffprobe and text that is not valid become a reason; other exceptions, such as a stop, go to the
// caller.
std::optional<i18n::Said> whole_output_problem(const std::string& output_path,
                                               std::optional<double> source_seconds,
                                               std::stop_token stop, const Target& target) {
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
        // Starts from the exception's own text and replaces it with ffprobe's first line that is
        // not blank, freed of its origin and of the file's name, which the message built below
        // gives anyway.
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
    // The false turns off the parser's exceptions: text that is not JSON becomes a discarded
    // value, which the target then judges like any other answer.
    return target.read_back_problem(
        output_path, nlohmann::json::parse(result.stdout_text, nullptr, false), source_seconds);
}

// Three answers: the defaults when no file has the name, skip when a whole one does, and problem
// when the file there cannot stand for the conversion.
ExistingOutput judge_existing_output(const std::string& input, const std::string& first,
                                     std::optional<double> source_seconds, std::stop_token stop,
                                     const Target& target) {
    if (!paths::exists(first))
        return {};
    // Only a whole file stands for the conversion: not one that a killed or
    // stopped run left under the name.
    std::optional<i18n::Said> problem = whole_output_problem(first, source_seconds, stop, target);
    if (!problem) {
        print_out(i18n::format(_("Skipping '{file}': '{output}' already exists."),
                               {{"file", input}, {"output", first}}));
        return {.skip = true};
    }
    // TRANSLATORS: {problem} is why the existing output is not
    // trusted, "'out/a_DR_compatible.mov' holds 0:14 of the source's 0:40".
    print_err(i18n::format(
        _("{problem}; converting again as '{output}'"),
        {{"problem", problem->shown}, {"output", choose_free_output_path(first, false)}}));
    // The existing file is left in place. The name in the message above is only looked up, without
    // warnings and without being held; the conversion makes its own choice when it runs.
    return {.problem = std::move(problem)};
}

// A null result means that the source cannot become this kind of file, and only then is refusal
// filled in. The target returned may be another one than was asked for, so callers should go on
// with the result.
const Target* target_for_source(const Target& asked, const SourceProbe& probe,
                                const std::string& file, i18n::Said& refusal) {
    const Target* target = asked.for_source(probe.info);
    if (!target)
        refusal = i18n::say(N_("'{file}' has sound and no picture; a web file needs a picture"),
                            {{"file", file}});
    return target;
}

// An empty list means that one conversion of the source is enough. That is so for targets with a
// picture, when not all audio is wanted, and for a source with fewer than two sounds.
std::vector<Sound> separate_sounds(const Target& target, bool all_audio, const SourceProbe& probe) {
    if (!target.sound_only || !all_audio)
        return {};
    std::optional<SourceFacts> facts = sound_only_facts(probe.info);
    if (!facts || facts->sounds.size() < 2)
        return {};
    // The move is written out because a member of a local object is not moved by itself on return.
    return std::move(facts->sounds);
}

// options.target must be set. The name is the one before any numbering, so the conversion may end
// up writing to another.
std::string first_output_path(const std::string& input_file_path, const std::string& output_dir,
                              const ConvertOptions& options) {
    return options.target->first_output_path(input_file_path, output_dir, options.output_stem);
}

ConversionReport convert_video(const std::string& input_file_path, const std::string& output_dir,
                               const std::string& quality_level, const ConvertOptions& options,
                               std::stop_token stop) {
    print_out(i18n::format(_("Analyzing input file: {file}"), {{"file", input_file_path}}));
    std::optional<SourceProbe> own_probe;
    // Declared outside the condition so that it lives until the end of the function: probe below
    // may refer to it.
    if (!options.source_probe)
        own_probe = probe_source(input_file_path, stop);
    const SourceProbe& probe = options.source_probe ? *options.source_probe : *own_probe;
    // told() is called in just one of the two branches, so the probe's messages are printed once.
    // A failure kept in the probe is thrown here, before facts are looked for.
    std::optional<SourceFacts> facts =
        options.target->sound_only ? sound_only_facts(told(probe)) : source_facts(told(probe));
    if (!facts) {
        const std::string message =
            _("Error: Could not retrieve video stream information. Aborting conversion.");
        print_err(message);
        ConversionReport report;
        // The probe's own cause is the more exact one; without it, the general message serves as
        // both the full and the short text.
        report.cause =
            probe.cause.value_or(ToolCause{{}, false, message, without_error_prefix(message)});
        // The report's error is in English: the probe's reason when there is one, else that the
        // file has no video stream.
        report.error = "Could not retrieve video stream information: " +
                       (probe.reason.empty() ? "'" + input_file_path + "' has no video stream."
                                             : probe.reason);
        return report;
    }
    // The false means that a failed or stopped run's partial file is left where it is. Only a
    // probe given by the caller is passed for the duration, so after a probe made here ffprobe may
    // be asked for it once the output is written.
    return convert_source(
        *options.target, input_file_path, output_dir, quality_level,
        known_source(std::move(*facts), options.source_seconds, options.source_probe), options,
        false, stop);
}

} // namespace vc
