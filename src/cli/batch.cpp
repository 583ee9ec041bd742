// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "capacity.h"
#include "console.h"
#include "desktop.h"
#include "i18n.h"
#include "output_file.h"
#include "paths.h"
#include "progress_display.h"
#include "runner.h"
#include "sources.h"

#include <algorithm>
#include <unistd.h>

namespace vc::cli {

namespace {

using i18n::format;

void print_summary(const std::vector<Outcome>& outcomes) {
    size_t counts[7] = {};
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

Scheduler::Settings scheduler_settings(const Options& options, size_t sources) {
    const capacity::Machine machine = capacity::this_machine();
    // The files' sizes are known only once probed, each in its turn: the plan
    // takes them as 1080p, and each waits for the memory its own size needs.
    capacity::Work work;
    work.wide_encoder = options.target->video_codec != "dnxhd";
    const capacity::Plan plan =
        capacity::plan(machine, options.jobs, std::vector<capacity::Work>(sources, work));
    return {plan.jobs, plan.threads, machine.cores, machine.memory};
}

int run_batch(const Options& options, std::stop_token stop, int json_fd) {
    std::vector<Source> sources =
        collect_sources(options.sources, options.recursive, *options.target);
    std::optional<RunDir> run_dir = make_run_dir();
    if (!run_dir)
        return 1;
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
    Runner runner(options, stop, sources.size(), run_dir->path(), json_fd);
    // Each written by its own work, read once all have ended.
    std::vector<std::optional<Outcome>> ended(sources.size());
    {
        Scheduler scheduler(scheduler_settings(options, sources.size()));
        // One at a time keeps its one line; several have a line each.
        std::optional<ProgressBoard> board;
        if (scheduler.jobs() > 1 && sources.size() > 1 && !options.quiet &&
            ::isatty(STDERR_FILENO) == 1) {
            board.emplace(sources.size());
            runner.set_board(&*board);
        }
        for (size_t i = 0; i < sources.size(); ++i) {
            const Source* next = i + 1 < sources.size() ? &sources[i + 1] : nullptr;
            const bool handed = scheduler.submit(
                [&, i, next](Slot& slot) {
                    Outcome outcome = runner.run(sources[i], i, next, {}, &slot);
                    if (options.json)
                        write_json(json_fd, outcome, options.target->name);
                    ended[i] = std::move(outcome);
                    if (board)
                        board->file_done();
                },
                stop);
            if (!handed)
                break;
        }
        scheduler.wait_idle();
        runner.set_board(nullptr);
    }
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!ended[i]) {
            ended[i].emplace(sources[i].text);
            if (options.json)
                write_json(json_fd, *ended[i], options.target->name);
        }
        outcomes.push_back(std::move(*ended[i]));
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
