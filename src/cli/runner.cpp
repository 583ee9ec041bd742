// SPDX-License-Identifier: GPL-3.0-or-later
#include "runner.h"

#include "console.h"
#include "converter.h"
#include "downloader.h"
#include "output_file.h"
#include "paths.h"
#include "progress_display.h"
#include "text.h"
#include "utils.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace vc::cli {

namespace {

// The words become the "status" value of the JSON line, so a changed word changes what scripts
// read. The "?" after the switch is reached only by a value outside the cases listed.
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
    case Status::Changed:
        return "changed";
    }
    return "?";
}

using i18n::format;

// A message for a person, in the user's language, and the same in English for
// the JSON line, which scripts read alike in every language.
using i18n::Said;

// pattern: an English text marked with N_, its names replaced in both.
Said said(const char* pattern, i18n::Values values = {}) {
    // Both languages are built from one pattern and one set of values, so the text shown and the
    // text in the JSON line cannot drift apart.
    return i18n::say(pattern, values);
}

// An unset text becomes JSON null rather than an empty string, so the key stays in the object and
// a reader can tell "none" from "empty".
nlohmann::ordered_json json_text(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json();
}

// JSON has no NaN or infinity, so such a value becomes null just as an unset one does. Others are
// rounded to the millisecond: 12.34567 becomes 12345.67, then 12346, then 12.346.
nlohmann::ordered_json json_seconds(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds))
        return nullptr;
    return std::round(*seconds * 1000) / 1000;
}

// The fetched file has served once the video is converted; after anything
// else it stays, so that a second try need not download it again.
void settle_download(Outcome& outcome) {
    // The caller checks that outcome.download is set, which the dereferences below rely on. The
    // status must be final by now, since it alone decides whether the file goes.
    if (outcome.status != Status::Converted && outcome.status != Status::Incomplete)
        return;
    // A file that is already gone counts as removed. On success the path is reset, so the JSON
    // line shows null; when removal fails it stays, and the reader still learns where the file
    // lies.
    if (::unlink(outcome.download->c_str()) != 0 && errno != ENOENT)
        print_err(format(_("Warning: Cannot remove the download '{file}': {error}"),
                         {{"file", *outcome.download}, {"error", std::strerror(errno)}}));
    else
        outcome.download.reset();
}

// With tell false nothing is printed, for callers whose user has already seen the cause. The
// output name is dropped in either case, so a failed outcome never names a file that was only
// planned.
void fail(Outcome& outcome, Said reason, bool tell = true) {
    outcome.status = Status::Failed;
    if (tell)
        print_err(format(_("Error: {message}"), {{"message", reason.shown}}));
    outcome.error = std::move(reason);
    outcome.output.reset();
}

// One source's several files as one outcome: the first failure or stop
// decides, else a short one; skipped only when every file was.
void merge_parts(std::vector<Outcome>& parts, Outcome& outcome) {
    // Ranks a status by how much it matters to the whole source: a stop outranks a failure, and a
    // skip counts least. Failed and NotStarted share a rank, so between those two the order of the
    // parts decides.
    auto worst = [](const Outcome& o) {
        switch (o.status) {
        case Status::Interrupted:
            return 5;
        case Status::Failed:
        case Status::NotStarted:
            return 4;
        case Status::Changed:
            return 3;
        case Status::Incomplete:
            return 2;
        case Status::Converted:
            return 1;
        case Status::Skipped:
            return 0;
        }
        return 0;
    };
    // With no parts, as when a stop came before the first sound, there is nothing to merge and
    // outcome keeps the status it came with.
    if (parts.empty())
        return;
    std::vector<std::string> outputs;
    // Gathered before the decider is moved from below, because that move may empty the output of
    // one of these parts.
    for (const Outcome& part : parts)
        if (part.output)
            outputs.push_back(*part.output);
    // max_element returns the first of equal elements, so of two failed sounds the earlier one
    // supplies the error. Converted, Failed, Failed has ranks 1, 4, 4 and picks the second part.
    Outcome& decider =
        *std::max_element(parts.begin(), parts.end(),
                          [&](const Outcome& a, const Outcome& b) { return worst(a) < worst(b); });
    // The download belongs to the whole source and was recorded on outcome, not on the parts. It
    // is carried across the assignment, which would otherwise overwrite it and leave
    // settle_download nothing to remove.
    std::optional<std::string> download = std::move(outcome.download);
    outcome = std::move(decider);
    outcome.download = std::move(download);
    // Below rank 3 the source counts as done, so the single "output" names the first file
    // whichever part decided. With a.wav converted and b.wav incomplete, the status is incomplete,
    // the output is a.wav and the outputs list both.
    if (worst(outcome) < 3 && !outputs.empty())
        outcome.output = outputs.front();
    outcome.outputs = std::move(outputs);
}

} // namespace

// Fills only the {n} of a text that is already in the form to be shown; no translation or plural
// choice is made here.
std::string counted(const char* text, size_t n) {
    return format(text, {{"n", std::to_string(n)}});
}

// Turns the exception into a printed message and an empty result, so the caller has only to test
// the optional.
std::optional<RunDir> make_run_dir() {
    try {
        return RunDir();
    } catch (const std::exception& e) {
        print_err(format(_("Error: {message}"), {{"message", e.what()}}));
        return std::nullopt;
    }
}

// An incomplete output counts as converted, since a file under its final name exists in both
// cases.
bool converted(const Outcome& outcome) {
    return outcome.status == Status::Converted || outcome.status == Status::Incomplete;
}

// Writes the whole outcome as one object on one line, its keys in the order given here. Unset
// values appear as null, so the keys in this list are present whatever happened. "error" prefers
// the detailed reason over the general error, and takes the English form of the latter.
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
        {"scaled",
         outcome.scaled
             ? nlohmann::ordered_json{{"from",
                                       {outcome.scaled->from.width, outcome.scaled->from.height}},
                                      {"to", {outcome.scaled->to.width, outcome.scaled->to.height}}}
             : nlohmann::ordered_json()},
    };
    // This key, unlike those above, appears only when there is something in it: merge_parts alone
    // fills outputs, for a source split into several sounds.
    if (!outcome.outputs.empty())
        object["outputs"] = outcome.outputs;
    // File names need not be UTF-8; a bad byte must not end the batch.
    write_line(fd, object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// json_fd_ is -1 unless both JSON options are on, and that value is what the later checks use to
// leave out the event lines. The terminal test looks at standard error, not standard output.
Runner::Runner(const Options& options, std::stop_token stop, size_t count,
               const std::string& run_dir, int json_fd)
    : options_(options), stop_(stop), count_(count),
      json_fd_(options.json && options.json_progress ? json_fd : -1), ahead_(stop),
      show_progress_(!options.quiet), terminal_(::isatty(STDERR_FILENO) == 1), run_dir_(run_dir) {}

// Takes one source from its turn to a finished Outcome. Exceptions from convert end here and
// become a status, so one bad file does not end the batch. The order at the end matters: the
// status is settled first, then the download is kept or removed by it, then the time is taken.
Outcome Runner::run(const Source& source, size_t index, const Source* next, const RunHooks& hooks,
                    Slot* slot) {
    Outcome outcome{source.text};
    // When the wait ends without a turn, the outcome goes back with its initial status, and no
    // "started" line is written for the source.
    if (slot && !slot->wait_turn(stop_))
        return outcome;
    // Taken after the wait, so the seconds reported cover the work on this source and not its time
    // in the queue.
    auto started = std::chrono::steady_clock::now();
    if (json_fd_ >= 0)
        write_json_started(json_fd_, source.text);
    try {
        convert(source, index, next, hooks, slot, outcome);
    } catch (const Cancelled&) {
        // A stop has a handler of its own, so it is recorded as an interruption and not printed as
        // an error.
        outcome.status = Status::Interrupted;
    } catch (const std::exception& e) {
        // The JSON line says it in English whatever the language.
        fail(outcome, {i18n::english_what(e), e.what()});
    } catch (...) {
        fail(outcome, said(N_("Unknown error")));
    }
    // Reached by a thrown Cancelled as well as by make setting the status itself. The planned
    // output name is dropped because no file was given it; a kept partial file is named in the
    // message instead.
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

// Fetches a web address into the output directory; the file's path, or
// nothing after a failure told on standard error and in reason.
std::optional<FetchedVideo> Runner::fetch(const std::string& url, const std::string& output_dir,
                                          const std::string& label, std::string& reason) {
    // Messages are printed here, while the reason is handed back for the JSON line. An empty
    // result means failure.
    FetchRequest request;
    request.url = url;
    request.output_dir = output_dir;
    request.cookies_from_browser = options_.cookies_from_browser;
    FetchResult result;
    {
        // The display lives only in this block, so its line is closed before the messages are
        // printed. The callback in request refers to it and must not be called after the block
        // ends.
        std::optional<DownloadDisplay> display;
        if (show_progress_) {
            // Below the board a line of its own would be drawn over.
            display.emplace(label, terminal_ && !board_);
            request.on_progress = [&](const DownloadProgress& p) { display->update(p); };
        }
        result = fetch_video(request, stop_);
    }
    for (const std::string& message : result.messages)
        print_err(message);
    reason = result.reason;
    return result.video;
}

void Runner::convert(const Source& source, size_t index, const Source* next, const RunHooks& hooks,
                     Slot* slot, Outcome& outcome) {
    // Only files and addresses go on to be converted. The other two kinds settle the outcome here,
    // before anything is fetched or probed.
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
    // index counts from 0, so the second of six files gets "[2/6] ". A count of 0 means no number
    // is shown.
    std::string label =
        count_ == 0 ? "" : "[" + std::to_string(index + 1) + "/" + std::to_string(count_) + "] ";
    std::string output_dir;
    std::optional<std::string> output_stem;
    if (source.kind == Source::Kind::Url) {
        output_dir = *options_.output_dir; // checked when the options were read
        std::string reason;
        std::optional<FetchedVideo> fetched =
            fetch(source.text, output_dir, label + source.text, reason);
        if (!fetched) {
            // Not told again, because fetch has already printed what went wrong. The specific
            // reason, if there is one, goes into outcome.reason, which the JSON line prefers.
            fail(outcome, said(N_("Download failed.")), false);
            if (!reason.empty())
                outcome.reason = reason;
            return;
        }
        // From here on the fetched file is treated like a local one. Recording its path in
        // outcome.download is what lets run remove it after a success.
        input = fetched->path;
        outcome.download = fetched->path;
        output_stem = fetched->stem;
        label += fetched->stem.value_or(source.text);
    } else {
        // A bare name such as "clip.mp4" has no directory part, so the current directory "." is
        // used. An output directory from the options wins over both.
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
    // Filled in by target_for_source when no target fits; its texts lack a final full stop, which
    // is added when the refusal is passed on.
    Said refusal;
    const Target* target = target_for_source(*options_.target, probe, input, refusal);
    if (!target)
        return fail(outcome, {refusal.english + ".", refusal.shown + "."});
    convert_options.target = target;
    // The duration, and the separate sounds below, are read before the probe is moved into
    // convert_options; later the moved-from probe must not be used.
    convert_options.source_seconds = probe.duration();
    const std::vector<Sound> tracks = separate_sounds(*target, options_.all_audio, probe);
    convert_options.source_probe = std::move(probe);
    // No separate sounds means one output for the source, and make writes straight into outcome.
    if (tracks.empty())
        return make(source, input, output_dir, label, next, hooks, slot, convert_options, outcome);

    // Every sound its own file, "NAME_track2_DR_compatible.wav", in the
    // source's order.
    std::vector<Outcome> parts;
    // A stop ends the loop before the next sound, so sounds not begun have no entry in parts.
    for (size_t k = 0; k < tracks.size() && !stop_.stop_requested(); ++k) {
        // part_options holds a pointer to this local, so it must live until make returns. Names
        // count from 1 while the stream index is the source's own: the first sound is track 1 even
        // if its stream index is 2.
        const Target track = target->sound_track(k + 1);
        ConvertOptions part_options = convert_options;
        part_options.target = &track;
        part_options.sound_stream = tracks[k].index;
        parts.emplace_back(source.text);
        // The part's reference is used only during this call, so parts may grow afterwards. The
        // next source is passed with the last sound alone, so probing ahead does not begin while
        // other sounds of this source are still to come.
        make(source, input, output_dir,
             label + " (" + std::to_string(k + 1) + "/" + std::to_string(tracks.size()) + ")",
             k + 1 == tracks.size() ? next : nullptr, hooks, slot, part_options, parts.back());
    }
    merge_parts(parts, outcome);
}

// Paths are compared in absolute, normalized form, so two spellings of one file match. The lock is
// needed because workers share the set.
bool Runner::made_here(const std::string& output) {
    std::lock_guard lock(mutex_);
    return made_here_.contains(paths::absolute_normalized(output));
}

void Runner::make(const Source& source, const std::string& input, const std::string& output_dir,
                  const std::string& label, const Source* next, const RunHooks& hooks, Slot* slot,
                  ConvertOptions& convert_options, Outcome& outcome) {
    const std::optional<double> source_seconds = convert_options.source_seconds;
    // The name wanted before any number is added. It is the one an earlier run would have used, so
    // the skip check looks at it and not at a free name.
    std::string first = first_output_path(input, output_dir, convert_options);

    // A web address is known by its title only once fetched, too late to
    // skip it. Nor does a name this run made tell anything: cameras start
    // every card at the same clip names.
    if (options_.skip_existing && source.kind == Source::Kind::File && !made_here(first)) {
        const ExistingOutput existing =
            judge_existing_output(input, first, source_seconds, stop_, *convert_options.target);
        // A good existing output ends the work here, still named in the outcome. One with a
        // problem is noted as the cause of converting again, and is not touched: the new output
        // gets a free name.
        if (existing.skip) {
            outcome.status = Status::Skipped;
            outcome.output = first;
            return;
        }
        if (existing.problem)
            outcome.reconverted = existing.problem->english;
    }

    // Provisional: it gives keep_partial a name to build on. The final name is settled by
    // partial.place once the conversion has succeeded.
    outcome.output = choose_free_output_path(first, false);
    outcome.status = Status::Interrupted; // until convert_video returns

    // Old partial files are swept before this run sets up its own in the same directory.
    clear_leftovers(output_dir);
    PartialOutput partial(output_dir);
    convert_options.write_to = partial.path();
    // Each worker's ffmpeg has a log and a progress file of its own.
    std::string files_dir = run_dir_;
    // Worker 0 and a run without slots use the run directory itself; worker 2 uses its
    // subdirectory "2". A worker converts many files in turn, so finding the directory already
    // there is normal.
    if (slot && slot->worker() > 0) {
        files_dir = paths::join(run_dir_, std::to_string(slot->worker()));
        if (::mkdir(files_dir.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), files_dir);
    }
    const std::string progress_file = paths::join(files_dir, PROGRESS_FILE);
    convert_options.log_file = paths::join(files_dir, config::FFMPEG_LOG_FILE_PATH);
    convert_options.progress_file = progress_file;
    convert_options.slot = slot;
    if (slot)
        convert_options.threads = slot->threads();
    convert_options.failed_log_dir = options_.log_dir.value_or(default_log_dir());
    // What ffmpeg wrote stays, if asked, under a name that no one takes
    // for a finished file.
    auto keep_partial = [&] {
        // Nothing is kept without the option, without a file, or when ffmpeg wrote no bytes. An
        // output planned as "clip.wav" is kept as "clip.partial.wav", its extension last so that
        // players still recognize it.
        struct stat st {};
        if (!options_.keep_partial || ::stat(partial.path().c_str(), &st) != 0 || st.st_size == 0)
            return;
        auto [root, ext] = paths::split_ext(*outcome.output);
        // A failure here only warns. This also runs inside the catch block below, where a second
        // exception would replace the one that tells why the conversion failed.
        try {
            outcome.partial = partial.place(root + ".partial" + ext);
        } catch (const std::exception& e) {
            print_err(format(_("Warning: {message}"), {{"message", e.what()}}));
        }
    };
    ConversionReport report;
    {
        // Both progress readers end with this block, so nothing of theirs is written between the
        // messages, renames and status changes that follow.
        std::optional<JsonProgress> json_progress;
        if (json_fd_ >= 0)
            json_progress.emplace(json_fd_, source.text, convert_options.source_seconds,
                                  progress_file);
        std::unique_ptr<ProgressDisplay> display;
        // A line that is redrawn needs the terminal to itself: it is used with the board, without
        // slots, or with a single job. Several jobs without a board get plain lines.
        if (show_progress_)
            display = std::make_unique<ProgressDisplay>(
                label, convert_options.source_seconds,
                terminal_ && (board_ || !slot || slot->jobs() == 1), progress_file, board_);
        // The probe ahead is the turn's: a later sound of a source of
        // several starts after the next source may have taken its own.
        if (next && next->kind == Source::Kind::File && (!slot || slot->in_turn()))
            ahead_.start(next->text);
        try {
            report = convert_video(input, output_dir, options_.quality, convert_options, stop_);
        } catch (...) {
            // The display is closed first so that a warning from keep_partial starts on a line of
            // its own. The exception then goes on to run, which sets the status.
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
    // Copied whatever the result, so a failed conversion too reports its kept log.
    outcome.log = report.kept_log;
    outcome.interlaced = report.interlaced;
    outcome.scaled = report.scaled;
    // Asked only after a success and before the file gets its name, so an output made from a
    // half-written source never appears under a final name.
    if (report.converted && hooks.source_unchanged && !hooks.source_unchanged()) {
        partial.discard();
        print_err(format(_("'{file}' changed while it was converted; its output is dropped, and "
                           "it is converted again once it settles."),
                         {{"file", input}}));
        outcome.status = Status::Changed;
        outcome.error = said(N_("The source changed while it was converted"));
        outcome.output.reset();
        return;
    }
    if (report.converted) {
        // A fetched file is left out, since its times say when it was downloaded. With
        // times_before_name the times are set on the partial file, so whoever watches the
        // directory sees the name appear with its times already right.
        const bool own_times = source.kind == Source::Kind::File;
        if (own_times && hooks.times_before_name)
            copy_file_times(input, partial.path());
        // The name was free when ffmpeg started; another run may have
        // taken it since.
        outcome.output = partial.place(first, report.output_number);
        // Told only when the name differs from the one convert_video reported.
        if (report.output_file_path && *outcome.output != *report.output_file_path)
            print_out(format(_("'{taken}' was taken meanwhile; the output is '{output}'."),
                             {{"taken", *report.output_file_path}, {"output", *outcome.output}}));
        report.output_file_path = outcome.output;
        // A download's time is that of its fetching, which the output has.
        if (own_times && !hooks.times_before_name)
            copy_file_times(input, *outcome.output);
        // Set only after place has succeeded. If it throws, run records a failure, and a download
        // is kept for another try.
        outcome.status = report.incomplete ? Status::Incomplete : Status::Converted;
        outcome.output_duration = report.output_seconds;
        outcome.source_duration = report.source_seconds;
        {
            // Recorded so that a later source of this run with the same clip name is converted
            // under a free name instead of being skipped as already done.
            std::lock_guard lock(mutex_);
            made_here_.insert(paths::absolute_normalized(*outcome.output));
        }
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
    // Reached when convert_video returned without a finished file, as opposed to throwing.
    keep_partial();
    // The stop is tested first, because a stopped conversion also comes back unconverted and would
    // otherwise be reported as a failure.
    if (stop_.stop_requested())
        outcome.status = Status::Interrupted;
    else if (!report.refusal.english.empty())
        fail(outcome,
             {format(N_("Not started: {reason}."), {{"reason", report.refusal.english}}),
              format(_("Not started: {reason}."), {{"reason", report.refusal.shown}})},
             false);
    else
        fail(outcome, said(N_("Conversion failed; see the messages above.")), false);
    // The detail goes beside the general error, not in place of it; write_json shows it in
    // preference. An interrupted file gets none.
    if (!report.error.empty() && outcome.status == Status::Failed)
        outcome.reason = report.error;
}

void Runner::clear_leftovers(const std::string& dir) {
    // An empty directory means the current one, and normalizing makes "." and its full path share
    // one entry.
    const std::string key = paths::absolute_normalized(dir.empty() ? "." : dir);
    {
        std::lock_guard lock(mutex_);
        // insert reports whether the entry is new, so check and mark are one step under the lock
        // and only one worker sweeps a directory, once a run. The lock is released before the
        // slower file work.
        if (!cleared_dirs_.insert(key).second)
            return;
    }
    for (const std::string& path : remove_stale_partials(dir))
        print_out(format(_("Removed '{file}', left by a conversion that did not end."),
                         {{"file", path}}));
}

} // namespace vc::cli
