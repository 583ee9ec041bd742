// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue_run.h"

#include "capacity.h"
#include "console.h"
#include "converter.h"
#include "i18n.h"
#include "job_support.h"
#include "output_file.h"
#include "paths.h"
#include "probe_ahead.h"
#include "scheduler.h"
#include "tool_runner.h"
#include "toolkit/translate.h"
#include "toolkit/worker.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <vector>

namespace vc {

using toolkit::qformat;
using Mode = toolkit::ProgressBar::Mode;
using State = QueueItem::State;

namespace {

// The status after Cancel: what the run converted and what failed, of its n
// files; the rest wait again.
QString cancelled_status(int converted, int failed, int n, bool sound_seen) {
    // With nothing converted and nothing failed there are no numbers worth giving, so the bare
    // message does.
    if (converted == 0 && failed == 0)
        return Q_("Conversion cancelled.");
    const std::string done = std::to_string(converted), failures = std::to_string(failed),
                      count = std::to_string(n);
    const i18n::Values values = {{"done", done}, {"failed", failures}, {"n", count}};
    // The counts are left out of the wording when they would say "0 failed". With 2 converted, 1
    // failed and n = 5, the longer form below gives "2 of 5 videos converted, 1 failed"; with no
    // failure this one gives "2 of 5 videos converted".
    if (failed == 0)
        return qformat(sound_seen ? P_("Conversion cancelled: {done} of {n} file converted.",
                                       "Conversion cancelled: {done} of {n} files converted.", n)
                                  : P_("Conversion cancelled: {done} of {n} video converted.",
                                       "Conversion cancelled: {done} of {n} videos converted.", n),
                       values);
    return qformat(
        sound_seen
            ? P_("Conversion cancelled: {done} of {n} file converted, {failed} failed.",
                 "Conversion cancelled: {done} of {n} files converted, {failed} failed.", n)
            : P_("Conversion cancelled: {done} of {n} video converted, {failed} failed.",
                 "Conversion cancelled: {done} of {n} videos converted, {failed} failed.", n),
        values);
}

} // namespace

// The host is kept as a reference and the target as a pointer, so both must outlive the run; the
// two strings are moved in and stay fixed for its whole length.
QueueRun::QueueRun(JobHost& host, std::string output_dir, std::string quality, const Target* target,
                   EditorOptions options)
    : host_(host), output_dir_(std::move(output_dir)), quality_(std::move(quality)),
      target_(target), options_(options) {}

// This thread claims files and hands each to the scheduler; the conversions themselves run in the
// scheduler's workers and record their outcome under mutex_. When no file waits or a stop comes,
// the loop ends, wait_idle lets the begun work finish, and only then are the totals read, without
// the lock. Two locks are in play: mutex_ for the shared counts and the host's rows, free_mutex
// for free_workers alone. Neither is taken while the other is held; keep it so, or the order of
// locking starts to matter.
void QueueRun::run(std::stop_token stop) {
    bool cancelled = false;
    int handled = 0; // conversions begun, a file converted again counted again
    int total = 0;   // handled and those waiting, as the last claim found them
    int stopped = 0; // the files that Cancel stopped, which wait again
    // One entry per file: a new claim of the same id drops the old entry, so a retry that succeeds
    // leaves no failure behind.
    struct Failure {
        std::uint64_t id;
        QString name;
        QString reason;
    };
    std::vector<Failure> failures;
    std::set<std::uint64_t> files; // each file once, however often converted
    // Holds an error that escaped the loop or the final report, to be printed once the host knows
    // that the job has ended.
    std::optional<std::string> unreported;
    // Ended and joined with the queue, Cancel and close included; used only
    // in a conversion's turn.
    ProbeAhead ahead(stop);
    bool working = false; // the desktop has heard of the work and not of its end
    // A file is claimed only once a worker is free for it: a claimed row
    // shows as converting.
    std::mutex free_mutex;
    // The _any variant is needed for the wait that also takes a stop token; a plain
    // condition_variable has none, and Cancel could not wake the loop.
    std::condition_variable_any free_changed;
    unsigned free_workers = 0;
    try {
        // Built at the first claim, since the plan needs the number of files. It is declared
        // inside the try, after all that the work refers to, so it is destroyed before those
        // locals, also when an exception leaves the loop.
        std::optional<Scheduler> scheduler;
        for (;;) {
            if (scheduler) {
                std::unique_lock lock(free_mutex);
                // Returns when a worker is free or when a stop is requested, the latter possibly
                // with none free; hence the check of the stop right after it, before any claim.
                free_changed.wait(lock, stop, [&] { return free_workers > 0; });
            }
            if (stop.stop_requested()) {
                // No row is claimed at this point, so there is none to set back. The lock is for
                // cancelled, which a worker that was stopped may be writing too.
                std::lock_guard relock(mutex_);
                cancelled = true;
                break;
            }
            // Taken now: rows may have been removed or added since Convert.
            const std::optional<QueueClaim> claim = host_.claim_next();
            if (!claim)
                break;
            // Held until the claim is fully counted and announced, so that a worker ending
            // meanwhile sees either the old counts or the new ones, not a mixture.
            std::unique_lock lock(mutex_);
            // With 2 begun before, this one, and 3 still waiting, the total is 2 + 1 + 3 = 6. It
            // is worked out again at each claim and so follows rows added or removed during the
            // run.
            total = handled + 1 + claim->still_waiting;
            total_ = total;
            // A failed file converted again counts by its last outcome.
            std::erase_if(failures, [&](const Failure& f) { return f.id == claim->id; });
            files.insert(claim->id);
            // Done once, at the first claim: a run that finds no waiting file announces no work
            // and starts no scheduler.
            if (handled == 0) {
                working = true;
                host_.work_started(
                    i18n::format(P_("Converting {n} video", "Converting {n} videos", total),
                                 {{"n", std::to_string(total)}}),
                    true);
                const capacity::Machine machine = capacity::this_machine();
                // The files' sizes are known only once probed, each in its
                // turn: the plan takes them as 1080p, as the command line's.
                capacity::Work work;
                work.wide_encoder = target_->video_codec != "dnxhd";
                capacity::Plan plan =
                    capacity::plan(machine, unsigned(std::max(0, options_.files_at_once)),
                                   std::vector<capacity::Work>(size_t(total), work));
                // The total is at least 1 here, as it counts the claimed file, so the bounds are
                // in order. A plan of 4 jobs for 2 files becomes 2. Files added later do not raise
                // the number, because the plan is made only once.
                plan.jobs = std::clamp(plan.jobs, 1u, unsigned(total));
                // One at a time runs today's ffmpeg command.
                if (plan.jobs == 1)
                    plan.threads = 0;
                scheduler.emplace(
                    Scheduler::Settings{plan.jobs, plan.threads, machine.cores, machine.memory});
                free_workers = plan.jobs;
                // Set before the first work is submitted and not changed after that, which is why
                // convert_one may read it without the lock.
                several_ = plan.jobs > 1;
                if (several_)
                    host_.change_bar({.mode = Mode::Determinate,
                                      .moving = false,
                                      .value = 0,
                                      .clear_time_left = true,
                                      .percent_shown = true});
            }
            // One at a time, ended_ equals handled here, because the previous worker counts its
            // file before it is released and the next claim waits for that release.
            WorkPlace place{ended_, total, !failures.empty(), several_};
            host_.set_work_place(place);
            // The bar starts at the share already behind it: the third of four files has handled =
            // 2 and starts at 2 / 4 = 0.5. With several at once no such place exists.
            if (!several_)
                host_.work_progress(double(handled) / total, total - handled, place.failed);
            ++handled;
            const int number = handled;
            lock.unlock();
            {
                std::lock_guard free_lock(free_mutex);
                // Taken here rather than in the worker: the next round of the loop could otherwise
                // see the same worker as free and claim a file too early.
                --free_workers;
            }
            // The claim, its number and the total are copied, since the loop moves on to other
            // values while this runs. The rest is captured by reference and must live until the
            // scheduler is done.
            auto work = [&, claim = *claim, number, total](Slot& slot) {
                // Called on both ways out, and only after mutex_ is released and the outcome is
                // recorded. Without it the loop would wait for this worker until a stop.
                auto release = [&] {
                    {
                        std::lock_guard free_lock(free_mutex);
                        ++free_workers;
                    }
                    free_changed.notify_all();
                };
                Outcome outcome;
                bool stopped_here = false;
                try {
                    // A stop while waiting for the turn counts like one in the middle of a
                    // conversion: both arrive as Cancelled and set the row back to waiting.
                    if (!slot.wait_turn(stop))
                        throw Cancelled();
                    outcome = convert_one(claim, {number, total}, ahead, slot, stop);
                } catch (const Cancelled&) {
                    stopped_here = true;
                } catch (const std::exception& e) {
                    // An error ends this file only. Its text becomes the row's reason, converted
                    // stays false, and the loop goes on with the next file.
                    outcome.reason = QString::fromStdString(e.what());
                } catch (...) {
                    outcome.reason = Q_("Unknown error.");
                }
                std::unique_lock lock(mutex_);
                // Harmless when the number is not in the set, as when the probe threw before
                // convert_one could insert it.
                running_.erase(number);
                if (stopped_here) {
                    // Cancel: the file waits again, as every other stopped one.
                    host_.finish_row(claim.id, State::Waiting);
                    // A stopped file is not added to ended_ or to the failures; it is counted
                    // apart so that the summary can put it back among the waiting.
                    ++stopped;
                    cancelled = true;
                    lock.unlock();
                    release();
                    return;
                }
                ++ended_;
                const bool had_failed = !failures.empty();
                if (!outcome.converted)
                    failures.push_back({claim.id,
                                        QFileInfo(QString::fromStdString(claim.path)).fileName(),
                                        outcome.reason});
                // One at a time, the place changes here only when the first failure appears or the
                // bar would miss it. It keeps the number given at the claim: for the second file
                // ended_ is now 2, and 2 - 1 = 1 is what the claim sent.
                if (several_ || had_failed != !failures.empty())
                    host_.set_work_place(
                        {several_ ? ended_ : ended_ - 1, total_, !failures.empty(), several_});
                // Skipped is asked first, because a skipped file also has converted set and would
                // otherwise show as done.
                host_.finish_row(claim.id,
                                 outcome.skipped     ? State::Skipped
                                 : outcome.converted ? State::Done
                                                     : State::Failed,
                                 outcome.output_name, outcome.reason, outcome.log_tail);
                // After a stop the status is left alone, so that a late worker does not write
                // "Converting" over what the host shows by then.
                if (several_ && !stop.stop_requested())
                    show_running_locked();
                lock.unlock();
                release();
            };
            // Refused on a stop: the work will not run, so the row that the claim turned to
            // converting must be set back here, and the file counted as stopped.
            if (!scheduler->submit(work, stop)) {
                host_.finish_row(claim->id, State::Waiting);
                std::lock_guard relock(mutex_);
                ++stopped;
                cancelled = true;
                break;
            }
        }
        if (scheduler)
            scheduler->wait_idle();

        // Counted by file from here: a file converted again is one file, and
        // the one that Cancel stopped waits again.
        const int left = cancelled ? total - handled + stopped : 0;
        // With 5 files, 3 claimed and 1 of them stopped, left is 5 - 3 + 1 = 3 and handled becomes
        // 3 - 1 = 2; the status then speaks of 2 + 3 = 5 files. The order matters: left needs
        // handled as the count of claims, before this line replaces it.
        handled = int(files.size()) - stopped;
        // Cleared before the call, so that an exception thrown from here on does not make the
        // fallback after the catch announce the end a second time.
        if (std::exchange(working, false)) {
            const std::string folder = paths::absolute_normalized(output_dir_);
            const int failed = int(failures.size());
            // A cancelled run ends without a notice; the summary is given only when the queue ran
            // to its end.
            host_.work_ended(cancelled
                                 ? std::nullopt
                                 : std::optional(desktop::EndNotice{
                                       desktop::end_summary(handled - failed, failed, sound_seen_),
                                       folder, folder}));
        }
        if (cancelled) {
            const int failed = int(failures.size());
            // Failures are part of handled, so they are taken off to get the converted ones. A run
            // that was not cancelled and handled nothing reaches none of these branches and leaves
            // the status as it was.
            host_.set_status(
                cancelled_status(handled - failed, failed, handled + left, sound_seen_));
        } else if (handled > 0 && failures.empty()) {
            const std::string n = std::to_string(handled);
            host_.set_status(qformat(sound_seen_
                                         ? P_("{n} file converted successfully!",
                                              "All {n} files converted successfully!", handled)
                                         : P_("{n} video converted successfully!",
                                              "All {n} videos converted successfully!", handled),
                                     {{"n", n}}));
            host_.change_bar({.value = 1, .clear_time_left = true});
            host_.show_box(
                {toolkit::MessageBox::Kind::Information, Q_("Success"),
                 qformat(sound_seen_ ? P_("{n} file was converted successfully!",
                                          "All {n} files were converted successfully!", handled)
                                     : P_("{n} video was converted successfully!",
                                          "All {n} videos were converted successfully!", handled),
                         {{"n", n}})});
        } else if (handled > 0) {
            const std::string failed = std::to_string(failures.size());
            const std::string n = std::to_string(handled);
            host_.set_status(qformat(sound_seen_
                                         ? P_("Error: {failed} of {n} file failed.",
                                              "Error: {failed} of {n} files failed.", handled)
                                         : P_("Error: {failed} of {n} video failed.",
                                              "Error: {failed} of {n} videos failed.", handled),
                                     {{"failed", failed}, {"n", n}}),
                             true);
            QString text = qformat(
                sound_seen_ ? P_("{failed} of {n} file could not be converted:\n",
                                 "{failed} of {n} files could not be converted:\n", handled)
                            : P_("{failed} of {n} video could not be converted:\n",
                                 "{failed} of {n} videos could not be converted:\n", handled),
                {{"failed", failed}, {"n", n}});
            // In the order in which the files failed, which with several at once need not be the
            // order of the list.
            for (const Failure& f : failures)
                text += "\n" + f.name + ": " + f.reason;
            text += "\n\n" + Q_("The list holds the details of each, ffmpeg's log among them.");
            host_.show_box({toolkit::MessageBox::Kind::Error, Q_("Error"), text});
        }
    } catch (const std::exception& e) {
        unreported = e.what();
    } catch (...) {
        unreported = _("unknown failure");
    }
    // True only when an exception cut the run short after the work was announced; the desktop must
    // still hear of its end.
    if (working)
        host_.work_ended(std::nullopt);
    // Comes after both catches, so that the host also learns of the end when the run or its report
    // threw.
    host_.job_ended(cancelled);
    if (unreported)
        print_err(
            i18n::format(_("Error: could not report the outcome of the conversion queue: {error}"),
                         {{"error", *unreported}}));
}

// The caller holds mutex_, as the name says; the mutex is not recursive, so locking it here would
// deadlock.
void QueueRun::show_running_locked() {
    if (running_.empty())
        return;
    // The number is the file's own in the run, not a count: with only file 3 of 7 left running,
    // the status reads "3 of 7" even if later ones have ended.
    if (running_.size() == 1) {
        const std::string n = std::to_string(*running_.begin()), total = std::to_string(total_);
        host_.set_status(
            sound_seen_
                ? qformat(_("Converting file {n} of {total}..."), {{"n", n}, {"total", total}})
                : qformat(_("Converting video {n} of {total}..."), {{"n", n}, {"total", total}}));
        return;
    }
    // With files 2 and 4 running, 2 ended and a total of 6, this reads "Converting 2 files, 2 of 6
    // done".
    const int running = int(running_.size());
    host_.set_status(qformat(P_("Converting {running} file, {done} of {total} done",
                                "Converting {running} files, {done} of {total} done", running),
                             {{"running", std::to_string(running)},
                              {"done", std::to_string(ended_)},
                              {"total", std::to_string(total_)}}));
}

QueueRun::Outcome QueueRun::convert_one(const QueueClaim& claim, std::pair<int, int> place,
                                        ProbeAhead& ahead, Slot& slot, std::stop_token stop) {
    // One probe serves the bar, the profile and the check of the output.
    SourceProbe probe = ahead.take(claim.path, stop);
    // Read before the probe is moved into the options below.
    const std::optional<double> duration = probe.duration();
    std::set<std::string> made;
    {
        std::lock_guard lock(mutex_);
        if (sound_only_facts(probe.info))
            sound_seen_ = true;
        running_.insert(place.first);
        // A copy, so that the long conversion does not hold the lock while other workers add their
        // outputs.
        made = made_;
        if (several_) {
            show_running_locked();
        } else {
            const std::string n = std::to_string(place.first), total = std::to_string(place.second);
            host_.set_status(sound_seen_ ? qformat(_("Converting file {n} of {total}..."),
                                                   {{"n", n}, {"total", total}})
                                         : qformat(_("Converting video {n} of {total}..."),
                                                   {{"n", n}, {"total", total}}));
        }
    }
    if (!several_) {
        // Without a usable duration no share can be worked out, so the bar only moves to show
        // activity.
        if (!duration || *duration == 0)
            host_.change_bar({.mode = Mode::Indeterminate,
                              .moving = true,
                              .clear_time_left = true,
                              .percent_shown = true});
        else
            host_.change_bar({.mode = Mode::Determinate,
                              .moving = false,
                              .value = 0,
                              .clear_time_left = true,
                              .percent_shown = true});
    }

    // Each worker's ffmpeg has a log and a progress file of its own; one at
    // a time keeps the run's own.
    std::string run_dir = host_.run_dir();
    // Worker 0 uses the run's folder itself, worker 2 the folder "2" inside it. The folder is
    // there already from that worker's second file on, so EEXIST is no error; any other failure is
    // thrown and becomes this file's reason.
    if (slot.worker() > 0) {
        run_dir = paths::join(run_dir, std::to_string(slot.worker()));
        if (::mkdir(run_dir.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), run_dir);
    }
    const std::string log_file = run_log_file(run_dir);

    // A monitor for this file alone: its duration is this file's.
    const std::shared_ptr<toolkit::Worker> monitor =
        host_.start_monitor(duration, run_progress_file(run_dir), claim.id);
    // Asks and then waits, so that the monitor has ended before the outcome is returned and the
    // row gets its final state.
    auto stop_monitor = [&monitor] {
        monitor->request_stop();
        monitor->join();
    };
    WholeReport report;
    ConvertOptions options = conversion_options(duration, run_dir, options_);
    options.target = target_;
    options.source_probe = std::move(probe);
    options.slot = &slot;
    options.threads = slot.threads();
    // Still in turn: the probe ahead goes in the order of the sources.
    if (claim.next)
        ahead.start(*claim.next);
    try {
        report = convert_whole(claim.path, output_dir_, quality_, std::move(options), stop,
                               options_.skip_existing, made);
    } catch (...) {
        // The exception goes on unchanged: run() tells Cancelled from a real error by its type.
        stop_monitor();
        throw;
    }
    stop_monitor();

    Outcome outcome;
    outcome.converted = report.converted;
    outcome.skipped = report.skipped;
    if (report.converted) {
        // A skipped file's output was there before, so it neither gets the source's times nor
        // enters made_.
        if (!report.skipped)
            for (const std::string& output : report.outputs) {
                copy_file_times(claim.path, output);
                std::lock_guard lock(mutex_);
                made_.insert(paths::absolute_normalized(output));
            }
        outcome.output_name =
            QString::fromStdString(paths::base_name(report.output_file_path.value_or("")));
        return outcome;
    }
    // A refusal explains itself, so it comes without a log tail.
    if (!report.refusal.english.empty()) {
        outcome.reason = QString::fromStdString(refusal_text(report));
        return outcome;
    }
    outcome.reason = cause_reason(report);
    // Taken now: the next file's conversion starts a new log.
    if (report.cause)
        outcome.log_tail = QString::fromStdString(cause_section(*report.cause, log_file));
    return outcome;
}

} // namespace vc
