// SPDX-License-Identifier: GPL-3.0-or-later
#include "job_support.h"

#include "config.h"
#include "console.h"
#include "converter.h"
#include "i18n.h"
#include "output_file.h"
#include "paths.h"
#include "text.h"
#include "toolkit/translate.h"
#include "utils.h"

#include <stdexcept>
#include <system_error>
#include <utility>

namespace vc {

std::string run_log_file(const std::string& run_dir) {
    return paths::join(run_dir, config::FFMPEG_LOG_FILE_PATH);
}

std::string run_progress_file(const std::string& run_dir) {
    return paths::join(run_dir, PROGRESS_FILE);
}

ConvertOptions conversion_options(std::optional<double> duration, const std::string& run_dir,
                                  const EditorOptions& editor) {
    ConvertOptions o;
    // Applied first, so that the window's own settings below win over whatever it sets.
    apply_options(editor, o);
    // A zero or negative duration counts as unknown and is not passed on.
    if (duration && *duration > 0)
        o.source_seconds = duration;
    o.check_space = true;
    o.log_file = run_log_file(run_dir);
    o.progress_file = run_progress_file(run_dir);
    o.failed_log_dir = default_log_dir();
    return o;
}

namespace {

// One output of convert_whole, its target chosen.
WholeReport convert_one(const std::string& input_path, const std::string& output_dir,
                        const std::string& quality, ConvertOptions options, std::stop_token stop,
                        bool skip_existing, const std::set<std::string>& made_here) {
    // Needs options.target and, when source_seconds is unset, options.source_probe; convert_whole
    // fills in both before it calls.
    if (skip_existing) {
        const std::string first = first_output_path(input_path, output_dir, options);
        const std::optional<double> seconds =
            options.source_seconds ? options.source_seconds : options.source_probe->duration();
        // For a/clip.mov and b/clip.mov the first output name is the same. The second source must
        // not take the file just made from the first for its own, so a name in made_here is never
        // skipped.
        if (!made_here.contains(paths::absolute_normalized(first)) &&
            judge_existing_output(input_path, first, seconds, stop, *options.target).skip) {
            WholeReport skipped;
            skipped.skipped = true;
            // A kept file counts as converted too, so callers that test only converted go on as
            // after a success.
            skipped.converted = true;
            skipped.output_file_path = first;
            skipped.outputs = {first};
            return skipped;
        }
    }
    // Has to live until place has run; on an early return it goes out of scope with the output
    // still unplaced.
    PartialOutput partial(output_dir);
    options.write_to = partial.path();
    WholeReport report{convert_video(input_path, output_dir, quality, options, stop), false, {}};
    if (!report.converted)
        return report;
    // The name was free when ffmpeg started; another run may have taken it since.
    const std::string placed =
        partial.place(first_output_path(input_path, output_dir, options), report.output_number);
    if (report.output_file_path && placed != *report.output_file_path)
        print_out(i18n::format(_("'{taken}' was taken meanwhile; the output is '{output}'."),
                               {{"taken", *report.output_file_path}, {"output", placed}}));
    // The report must name the file where it really went, since convert_whole collects its outputs
    // from here.
    report.output_file_path = placed;
    report.outputs = {placed};
    return report;
}

} // namespace

WholeReport convert_whole(const std::string& input_path, const std::string& output_dir,
                          const std::string& quality, ConvertOptions options, std::stop_token stop,
                          bool skip_existing, const std::set<std::string>& made_here) {
    // Those of live runs are locked and stay.
    for (const std::string& path : remove_stale_partials(output_dir))
        print_out(i18n::format(_("Removed '{file}', left by a conversion that did not end."),
                               {{"file", path}}));
    // A source of sound alone becomes a file of sound, or is refused.
    if (!options.source_probe)
        options.source_probe = probe_source(input_path, stop);
    // Collects the reason if target_for_source returns no target; otherwise it is not used.
    WholeReport refused;
    options.target =
        target_for_source(*options.target, *options.source_probe, input_path, refused.refusal);
    if (!options.target) {
        print_err(i18n::format(_("Error: {message}"), {{"message", refused.refusal.shown}}));
        // The report's error stays in English, while the line printed above is in the user's
        // language.
        refused.error = "Not started: " + refused.refusal.english + ".";
        return refused;
    }
    // Empty in the ordinary case, which makes a single output; otherwise one entry for each file
    // to make.
    const std::vector<Sound> tracks =
        separate_sounds(*options.target, options.all_audio, *options.source_probe);
    if (tracks.empty())
        return convert_one(input_path, output_dir, quality, std::move(options), stop, skip_existing,
                           made_here);

    // "NAME_track2_DR_compatible.wav" for the second, as the command line names them.
    WholeReport whole;
    whole.converted = true;
    // Starts true and is and-ed with each track's result: two tracks kept and one converted give
    // false, so only a run that made nothing counts as skipped.
    whole.skipped = true;
    for (size_t k = 0; k < tracks.size(); ++k) {
        // Tracks are numbered from 1 for the name, while the stream to read is given by its own
        // index in the source, which may be a different number.
        const Target track = options.target->sound_track(k + 1);
        // A fresh copy for each track, so that one track's target and stream do not carry over to
        // the next.
        ConvertOptions part = options;
        // Points at this round's local, which is enough because convert_one returns before the
        // round ends.
        part.target = &track;
        part.sound_stream = tracks[k].index;
        WholeReport report =
            convert_one(input_path, output_dir, quality, part, stop, skip_existing, made_here);
        if (!report.converted) {
            // The failed track's report goes back with the files of the earlier tracks in outputs;
            // those files stay on disk and later tracks are not tried.
            report.outputs = std::move(whole.outputs);
            return report;
        }
        whole.skipped = whole.skipped && report.skipped;
        whole.outputs.push_back(*report.output_file_path);
    }
    // There is a first one: tracks is not empty here, and each round that did not return added a
    // file.
    whole.output_file_path = whole.outputs.front();
    return whole;
}

std::string refusal_text(const ConversionReport& report) {
    return i18n::format(_("Not started: {reason}."), {{"reason", report.refusal.shown}});
}

std::string log_section(const std::string& log_path) {
    // A log that cannot be read is no reason to lose the failure's box, so each such error becomes
    // the text shown in the log's place.
    try {
        const std::string log = paths::read_file(log_path);
        // Text that is not valid UTF-8 is not shown; the throw ends in the last handler below,
        // which words it as a log that could not be read.
        if (text::find_invalid_utf8(log))
            throw std::runtime_error(i18n::format(_("'{file}' is not valid UTF-8 text"),
                                                  {{"file", config::FFMPEG_LOG_FILE_PATH}}));
        return std::string(_("Last 10 lines of log:")) + "\n" +
               text::last_lines(log, 10, is_thread_end_note);
    } catch (const std::system_error& e) {
        // A missing file gets its own sentence. This handler must precede the one for
        // std::exception, from which system_error derives and which would otherwise catch it
        // first.
        if (e.code() == std::errc::no_such_file_or_directory)
            return _("Could not find log file.");
        return i18n::format(_("Could not read log file: {error}"), {{"error", e.what()}});
    } catch (const std::exception& e) {
        return i18n::format(_("Could not read log file: {error}"), {{"error", e.what()}});
    }
}

std::string cause_section(const ToolCause& cause, const std::string& log_path) {
    if (cause.in_log)
        return log_section(log_path);
    // A tool that wrote nothing, or is missing, is told by the message that
    // names it, under the same heading: the box keeps its one form.
    const std::string& said = text::trim(cause.output).empty() ? cause.message : cause.output;
    return std::string(_("Last 10 lines of log:")) + "\n" + text::last_lines(said, 10);
}

QString cause_reason(const ConversionReport& report) {
    // Both a report without a cause and a cause without a telling line get the general sentence,
    // so the row is never left without a reason.
    if (!report.cause || report.cause->said.empty())
        return Q_("Conversion failed.");
    return QString::fromStdString(report.cause->said);
}

QString error_status(const std::string& error) {
    return toolkit::qformat(_("Error: {error}"), {{"error", error}});
}

} // namespace vc
