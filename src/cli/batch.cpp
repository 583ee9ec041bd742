// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "console.h"
#include "converter.h"
#include "desktop.h"
#include "downloader.h"
#include "i18n.h"
#include "output_file.h"
#include "paths.h"
#include "probe_ahead.h"
#include "progress_display.h"
#include "sources.h"
#include "text.h"
#include "tool_runner.h"
#include "utils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vc::cli {

namespace {

// Incomplete: converted with a warning, the output short of the source.
enum class Status { Converted, Incomplete, Skipped, Failed, Interrupted, NotStarted };

const char* status_name(Status status) {
    switch (status) {
    case Status::Converted:
        return "converted";
    case Status::Incomplete:
        return "incomplete";
    case Status::Skipped:
        return "skipped";
    case Status::Failed:
        return "failed";
    case Status::Interrupted:
        return "interrupted";
    case Status::NotStarted:
        return "not started";
    }
    return "?";
}

using i18n::format;

// A message for a person, in the user's language, and the same in English for
// the JSON line, which scripts read alike in every language.
using i18n::Said;

// pattern: an English text marked with N_, its names replaced in both.
Said said(const char* pattern, i18n::Values values = {}) {
    return i18n::say(pattern, values);
}

struct Outcome {
    explicit Outcome(std::string source_text) : source(std::move(source_text)) {}
    std::string source;
    Status status = Status::NotStarted;
    std::optional<std::string> output;
    std::optional<Said> error;
    // The failure in full for a reader that has not seen standard error,
    // where error points at the messages there.
    std::optional<std::string> reason;
    std::optional<std::string> warning; // for the summary, in the user's language
    double seconds = 0;
    // What ffmpeg wrote, and the source's duration, once converted.
    std::optional<double> output_duration;
    std::optional<double> source_duration;
    // A web address's fetched file while it is needed; one that stays after a
    // failure is named to the user.
    std::optional<std::string> download;
    std::optional<std::string> log;         // the kept log of a failed conversion
    std::optional<std::string> partial;     // what --keep-partial kept
    std::optional<std::string> reconverted; // why an existing output was not trusted
    std::optional<std::string> interlaced;  // the source's field order, when interlaced
};

nlohmann::ordered_json json_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

nlohmann::ordered_json json_seconds(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds))
        return nullptr;
    return std::round(*seconds * 1000) / 1000;
}

void write_json(int fd, const Outcome& outcome, const std::string& target) {
    nlohmann::ordered_json object = {
        {"source", outcome.source},
        {"output",
         outcome.output ? nlohmann::ordered_json(*outcome.output) : nlohmann::ordered_json()},
        {"status", status_name(outcome.status)},
        {"target", target},
        {"seconds", std::round(outcome.seconds * 1000) / 1000},
        {"error", json_text(outcome.reason  ? outcome.reason
                            : outcome.error ? std::optional(outcome.error->english)
                                            : std::nullopt)},
        {"source_duration", json_seconds(outcome.source_duration)},
        {"output_duration", json_seconds(outcome.output_duration)},
        {"download", json_text(outcome.download)},
        {"log", json_text(outcome.log)},
        {"partial", json_text(outcome.partial)},
        {"reconverted", json_text(outcome.reconverted)},
        {"interlaced", json_text(outcome.interlaced)},
    };
    // File names need not be UTF-8; a bad byte must not end the batch.
    write_line(fd, object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

class Runner {
public:
    Runner(const Options& options, std::stop_token stop, size_t count, const std::string& run_dir)
        : options_(options), stop_(stop), count_(count), ahead_(stop),
          show_progress_(!options.quiet), terminal_(::isatty(STDERR_FILENO) == 1),
          log_file_(paths::join(run_dir, config::FFMPEG_LOG_FILE_PATH)),
          progress_file_(paths::join(run_dir, PROGRESS_FILE)) {}

    // next: the source after this one, probed while this one converts.
    Outcome run(const Source& source, size_t index, const Source* next) {
        Outcome outcome{source.text};
        auto started = std::chrono::steady_clock::now();
        try {
            convert(source, index, next, outcome);
        } catch (const Cancelled&) {
            outcome.status = Status::Interrupted;
        } catch (const std::exception& e) {
            // The JSON line says it in English whatever the language.
            fail(outcome, {i18n::english_what(e), e.what()});
        } catch (...) {
            fail(outcome, said(N_("Unknown error")));
        }
        if (outcome.status == Status::Interrupted) {
            outcome.error = outcome.partial ? said(N_("Stopped by the user; the partial file "
                                                      "'{file}' stays"),
                                                   {{"file", *outcome.partial}})
                                            : said(N_("Stopped by the user"));
            outcome.output.reset();
        }
        if (outcome.download)
            settle_download(outcome);
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return outcome;
    }

private:
    // The fetched file has served once the video is converted; after anything
    // else it stays, so that a second try need not download it again.
    static void settle_download(Outcome& outcome) {
        if (outcome.status != Status::Converted && outcome.status != Status::Incomplete)
            return;
        if (::unlink(outcome.download->c_str()) != 0 && errno != ENOENT)
            print_err(format(_("Warning: Cannot remove the download '{file}': {error}"),
                             {{"file", *outcome.download}, {"error", std::strerror(errno)}}));
        else
            outcome.download.reset();
    }

    // Fetches a web address into the output directory; the file's path, or
    // nothing after a failure told on standard error and in reason.
    std::optional<FetchedVideo> fetch(const std::string& url, const std::string& output_dir,
                                      const std::string& label, std::string& reason) {
        FetchRequest request;
        request.url = url;
        request.output_dir = output_dir;
        request.cookies_from_browser = options_.cookies_from_browser;
        FetchResult result;
        {
            std::optional<DownloadDisplay> display;
            if (show_progress_) {
                display.emplace(label, terminal_);
                request.on_progress = [&](const DownloadProgress& p) { display->update(p); };
            }
            result = fetch_video(request, stop_);
        }
        for (const std::string& message : result.messages)
            print_err(message);
        reason = result.reason;
        return result.video;
    }

    static void fail(Outcome& outcome, Said reason, bool tell = true) {
        outcome.status = Status::Failed;
        if (tell)
            print_err(format(_("Error: {message}"), {{"message", reason.shown}}));
        outcome.error = std::move(reason);
        outcome.output.reset();
    }

    void convert(const Source& source, size_t index, const Source* next, Outcome& outcome) {
        switch (source.kind) {
        case Source::Kind::Missing:
            return fail(outcome, said(N_("'{file}' does not exist."), {{"file", source.text}}));
        case Source::Kind::OwnOutput:
            print_out(format(_("Skipping '{file}': it is a file this program made."),
                             {{"file", source.text}}));
            outcome.status = Status::Skipped;
            return;
        case Source::Kind::File:
        case Source::Kind::Url:
            break;
        }

        std::string input = source.text;
        std::string label = "[" + std::to_string(index + 1) + "/" + std::to_string(count_) + "] ";
        std::string output_dir;
        std::optional<std::string> output_stem;
        if (source.kind == Source::Kind::Url) {
            output_dir = *options_.output_dir; // checked when the options were read
            std::string reason;
            std::optional<FetchedVideo> fetched =
                fetch(source.text, output_dir, label + source.text, reason);
            if (!fetched) {
                fail(outcome, said(N_("Download failed.")), false);
                if (!reason.empty())
                    outcome.reason = reason;
                return;
            }
            input = fetched->path;
            outcome.download = fetched->path;
            output_stem = fetched->stem;
            label += fetched->stem.value_or(source.text);
        } else {
            std::string own_dir = paths::dir_name(input);
            output_dir = options_.output_dir.value_or(own_dir.empty() ? "." : own_dir);
            label += paths::base_name(input);
        }

        ConvertOptions convert_options;
        convert_options.target = options_.target;
        convert_options.all_audio = options_.all_audio;
        convert_options.audio_depth = options_.audio_depth;
        convert_options.keep_10bit = options_.keep_10bit;
        convert_options.check_space = options_.space_check;
        convert_options.source_tags = options_.strip_metadata ? SourceTags::None : SourceTags::All;
        convert_options.deinterlace = options_.deinterlace;
        // The warning comes after the progress line has been closed.
        convert_options.warn_short_output = false;
        convert_options.output_stem = output_stem;
        // Made ahead while the previous file converted, when it was a file
        // and has not changed since.
        SourceProbe probe = ahead_.take(input, stop_);
        const std::optional<double> source_seconds = probe.duration();
        convert_options.source_seconds = source_seconds;
        convert_options.source_probe = std::move(probe);
        std::string first = first_output_path(input, output_dir, convert_options);

        // A web address is known by its title only once fetched, too late to
        // skip it. Nor does a name this run made tell anything: cameras start
        // every card at the same clip names.
        if (options_.skip_existing && source.kind == Source::Kind::File && paths::exists(first) &&
            !made_here_.contains(paths::absolute_normalized(first))) {
            // Only a whole file stands for the conversion: not one that a
            // killed or stopped run left under the name.
            const std::optional<Said> problem =
                whole_output_problem(first, source_seconds, stop_, *options_.target);
            if (!problem) {
                print_out(format(_("Skipping '{file}': '{output}' already exists."),
                                 {{"file", input}, {"output", first}}));
                outcome.status = Status::Skipped;
                outcome.output = first;
                return;
            }
            // TRANSLATORS: {problem} is why the existing output is not
            // trusted, "'out/a_DR_compatible.mov' holds 0:14 of the source's 0:40".
            outcome.reconverted = problem->english;
            print_err(format(
                _("{problem}; converting again as '{output}'"),
                {{"problem", problem->shown}, {"output", choose_free_output_path(first, false)}}));
        }

        outcome.output = choose_free_output_path(first, false);
        outcome.status = Status::Interrupted; // until convert_video returns

        clear_leftovers(output_dir);
        PartialOutput partial(output_dir);
        convert_options.write_to = partial.path();
        convert_options.log_file = log_file_;
        convert_options.progress_file = progress_file_;
        convert_options.failed_log_dir = options_.log_dir.value_or(default_log_dir());
        // What ffmpeg wrote stays, if asked, under a name that no one takes
        // for a finished file.
        auto keep_partial = [&] {
            struct stat st {};
            if (!options_.keep_partial || ::stat(partial.path().c_str(), &st) != 0 ||
                st.st_size == 0)
                return;
            auto [root, ext] = paths::split_ext(*outcome.output);
            try {
                outcome.partial = partial.place(root + ".partial" + ext);
            } catch (const std::exception& e) {
                print_err(format(_("Warning: {message}"), {{"message", e.what()}}));
            }
        };
        ConversionReport report;
        {
            std::unique_ptr<ProgressDisplay> display;
            if (show_progress_)
                display = std::make_unique<ProgressDisplay>(label, convert_options.source_seconds,
                                                            terminal_, progress_file_);
            if (next && next->kind == Source::Kind::File)
                ahead_.start(next->text);
            try {
                report = convert_video(input, output_dir, options_.quality, convert_options, stop_);
            } catch (...) {
                if (display)
                    display->finish(ProgressDisplay::Outcome::Failed);
                keep_partial();
                throw;
            }
            if (display)
                display->finish(!report.converted   ? ProgressDisplay::Outcome::Failed
                                : report.incomplete ? ProgressDisplay::Outcome::Incomplete
                                                    : ProgressDisplay::Outcome::Converted,
                                report.output_seconds, report.source_seconds);
        }
        outcome.log = report.kept_log;
        outcome.interlaced = report.interlaced;
        if (report.converted) {
            // The name was free when ffmpeg started; another run may have
            // taken it since.
            outcome.output = partial.place(first, report.output_number);
            if (report.output_file_path && *outcome.output != *report.output_file_path)
                print_out(
                    format(_("'{taken}' was taken meanwhile; the output is '{output}'."),
                           {{"taken", *report.output_file_path}, {"output", *outcome.output}}));
            report.output_file_path = outcome.output;
            // A download's time is that of its fetching, which the output has.
            if (source.kind == Source::Kind::File)
                copy_file_times(input, *outcome.output);
            outcome.status = report.incomplete ? Status::Incomplete : Status::Converted;
            outcome.output_duration = report.output_seconds;
            outcome.source_duration = report.source_seconds;
            made_here_.insert(paths::absolute_normalized(*outcome.output));
            if (report.incomplete) {
                print_err(short_output_warning(report));
                outcome.warning = format(
                    // TRANSLATORS: after "incomplete: clip.mp4: "; durations as "0:04".
                    _("the output holds {output} of the source's {source}."),
                    {{"output", text::clock_text(report.output_seconds.value_or(0))},
                     {"source", text::clock_text(report.source_seconds.value_or(0))}});
            }
            return;
        }
        keep_partial();
        if (stop_.stop_requested())
            outcome.status = Status::Interrupted;
        else if (!report.refusal.english.empty())
            fail(outcome,
                 {format(N_("Not started: {reason}."), {{"reason", report.refusal.english}}),
                  format(_("Not started: {reason}."), {{"reason", report.refusal.shown}})},
                 false);
        else
            fail(outcome, said(N_("Conversion failed; see the messages above.")), false);
        if (!report.error.empty() && outcome.status == Status::Failed)
            outcome.reason = report.error;
    }

    // Temporaries that a killed run left in a directory go the first time
    // this run writes there; those of live runs are locked and stay.
    void clear_leftovers(const std::string& dir) {
        const std::string key = paths::absolute_normalized(dir.empty() ? "." : dir);
        if (!cleared_dirs_.insert(key).second)
            return;
        for (const std::string& path : remove_stale_partials(dir))
            print_out(format(_("Removed '{file}', left by a conversion that did not end."),
                             {{"file", path}}));
    }

    const Options& options_;
    std::stop_token stop_;
    size_t count_;
    ProbeAhead ahead_;
    bool show_progress_;
    bool terminal_;
    std::string log_file_;
    std::string progress_file_;
    std::set<std::string> made_here_;
    std::set<std::string> cleared_dirs_;
};

// "{n} converted" and the like, n in its place.
std::string counted(const char* text, size_t n) {
    return format(text, {{"n", std::to_string(n)}});
}

void print_summary(const std::vector<Outcome>& outcomes) {
    size_t counts[6] = {};
    for (const Outcome& o : outcomes)
        ++counts[static_cast<size_t>(o.status)];
    auto count = [&](Status status) { return counts[static_cast<size_t>(status)]; };
    // An incomplete file is converted, with a warning.
    size_t incomplete = count(Status::Incomplete);
    size_t converted = count(Status::Converted) + incomplete;
    // TRANSLATORS: the summary's counts, "Summary: 3 converted, 1 skipped,
    // 0 failed." Each count is one of the videos of the batch.
    std::string counts_text = counted(P_("{n} converted", "{n} converted", converted), converted);
    if (incomplete > 0) {
        // TRANSLATORS: "3 converted (1 incomplete)".
        const char* pattern = _("{converted} ({incomplete})");
        const char* part = P_("{n} incomplete", "{n} incomplete", incomplete);
        counts_text = format(
            pattern, {{"converted", counts_text}, {"incomplete", counted(part, incomplete)}});
    }
    size_t skipped = count(Status::Skipped), failed = count(Status::Failed);
    counts_text += ", " + counted(P_("{n} skipped", "{n} skipped", skipped), skipped);
    counts_text += ", " + counted(P_("{n} failed", "{n} failed", failed), failed);
    if (size_t n = count(Status::Interrupted); n > 0)
        counts_text += ", " + counted(P_("{n} interrupted", "{n} interrupted", n), n);
    if (size_t n = count(Status::NotStarted); n > 0)
        counts_text += ", " + counted(P_("{n} not started", "{n} not started", n), n);
    print_err(format(_("Summary: {counts}."), {{"counts", counts_text}}));
    for (const Outcome& o : outcomes) {
        const std::string error = o.error ? o.error->shown : std::string();
        if (o.status == Status::Incomplete)
            // TRANSLATORS: the summary's line for a video converted short of
            // its source, "  incomplete: clip.mp4: the output holds ...".
            print_err("  " + format(_("incomplete: {source}: {warning}"),
                                    {{"source", o.source}, {"warning", o.warning.value_or("")}}));
        else if (o.status == Status::Failed)
            print_err("  " + format(_("failed: {source}: {error}"),
                                    {{"source", o.source}, {"error", error}}));
        else if (o.status == Status::Interrupted)
            print_err("  " + format(_("interrupted: {source}: {error}"),
                                    {{"source", o.source}, {"error", error}}));
        if (o.download)
            print_err("    " + format(_("the download stays: {file}"), {{"file", *o.download}}));
        if (o.log)
            print_err("    " + format(_("ffmpeg's log: {file}"), {{"file", *o.log}}));
    }
}

// A batch started from a terminal has no window to show its folder from: the
// notice names the folder and offers no action, as no one stays to answer it.
desktop::EndNotice end_notice(const std::vector<Outcome>& outcomes,
                              const std::optional<std::string>& output_dir) {
    int converted = 0, failed = 0;
    std::optional<std::string> folder = output_dir;
    for (const Outcome& o : outcomes) {
        if (o.status == Status::Converted || o.status == Status::Incomplete) {
            ++converted;
            if (!folder && o.output)
                folder = paths::dir_name(paths::absolute_normalized(*o.output));
        } else if (o.status == Status::Failed) {
            ++failed;
        }
    }
    return {desktop::end_summary(converted, failed),
            folder ? paths::absolute_normalized(*folder) : std::string(), std::string()};
}

} // namespace

int run_batch(const Options& options, std::stop_token stop, int json_fd) {
    std::vector<Source> sources =
        collect_sources(options.sources, options.recursive, *options.target);
    std::optional<RunDir> run_dir;
    try {
        run_dir.emplace();
    } catch (const std::exception& e) {
        print_err(format(_("Error: {message}"), {{"message", e.what()}}));
        return 1;
    }
    // The desktop is asked to keep the computer awake while the batch runs.
    std::optional<desktop::Session> desktop;
    if (!options.allow_sleep || options.notify)
        desktop.emplace(desktop::Session::Settings{
            !options.allow_sleep, [](const std::string& warning) { print_err(warning); }});
    if (desktop)
        desktop->work_started(
            sources.size() == 1
                // TRANSLATORS: why the computer is kept awake,
                // as the desktop shows it.
                ? std::string(_("Converting a video"))
                : counted(P_("Converting {n} video", "Converting {n} videos", sources.size()),
                          sources.size()));
    Runner runner(options, stop, sources.size(), run_dir->path());
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < sources.size(); ++i) {
        Outcome outcome =
            stop.stop_requested()
                ? Outcome{sources[i].text}
                : runner.run(sources[i], i, i + 1 < sources.size() ? &sources[i + 1] : nullptr);
        if (options.json)
            write_json(json_fd, outcome, options.target->name);
        outcomes.push_back(std::move(outcome));
    }
    if (desktop) {
        std::optional<desktop::EndNotice> notice;
        if (options.notify && !stop.stop_requested())
            notice = end_notice(outcomes, options.output_dir);
        desktop->work_ended(notice);
        // The notification is sent before the program ends.
        desktop->flush();
    }
    bool all_done = std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) {
        return o.status == Status::Converted || o.status == Status::Incomplete ||
               o.status == Status::Skipped;
    });
    bool all_whole = std::none_of(outcomes.begin(), outcomes.end(),
                                  [](const Outcome& o) { return o.status == Status::Incomplete; });
    // Quiet means nothing to say when all went well.
    if (!options.quiet || !all_done || !all_whole)
        print_summary(outcomes);
    return all_done ? 0 : 1;
}

} // namespace vc::cli
