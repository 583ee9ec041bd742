// SPDX-License-Identifier: GPL-3.0-or-later
// The window's side of JobHost and MonitorHost: each request of a job or
// monitor thread is handed to the GUI thread through the window's GuiQueue
// (a std::mutex the thread sanitizer sees), and a thread that waits for an
// answer waits on a std::promise. Closures carry values, never references to
// the calling thread's locals. Once the window shuts down nothing is posted,
// and no thread waits any longer.

#include "gui.h"
#include "queue.h"
#include "tool_runner.h"
#include "toolkit/dialogs.h"
#include "toolkit/progress_bar.h"
#include "toolkit/text_variable.h"
#include "toolkit/translate.h"

#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <utility>

namespace vc {

namespace {
// How often a waiting job looks whether the window is shutting down.
constexpr auto kShutdownPoll = std::chrono::milliseconds(20);
} // namespace

// A request is dropped silently once shutdown has begun, so f may never run. Code that needs an
// answer must therefore watch shutting_down_ as well, as post_and_wait does.
template <typename F> void VideoConverterGUI::post(F&& f) const {
    if (shutting_down_.load())
        return;
    requests_->post(std::forward<F>(f));
}

// f receives a callable that ends the wait. It must call it exactly once on every path: without
// the call the thread waits until shutdown, and a second one makes set_value throw. The call may
// come later than f's own return, as when a box closes. Never use this on the GUI thread, which
// would wait for a request that only it can run.
template <typename F> void VideoConverterGUI::post_and_wait(F&& f) const {
    // Shared, because at shutdown the waiting thread may leave while the closure still holds the
    // promise, and because a std::function needs a callable that can be copied.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([f = std::forward<F>(f), done]() mutable { f([done] { done->set_value(); }); });
    // The return does not say whether f ran or shutdown ended the wait, so callers set up
    // beforehand the answer that holds when nothing came.
    while (!shutting_down_.load() &&
           finished.wait_for(kShutdownPoll) != std::future_status::ready) {
    }
}

void VideoConverterGUI::set_status(const QString& text, bool error) {
    post([this, text, error] { show_status(text, error); });
}

void VideoConverterGUI::change_bar(const BarChange& change) {
    post([this, change] {
        // An unset moving equals neither true nor false, so the bar is then neither started nor
        // stopped.
        if (change.moving == true)
            progress->start();
        else if (change.moving == false)
            progress->stop();
        if (change.mode)
            progress->configure_mode(*change.mode);
        if (change.value)
            progress->set(*change.value);
        if (change.clear_time_left)
            progress->set_time_left(std::nullopt);
        if (change.percent_shown)
            progress->setTextVisible(*change.percent_shown);
    });
}

void VideoConverterGUI::show_box(const toolkit::MessageBox& box) {
    // The callable is passed on as the box's closing callback, so the job's thread sleeps while
    // the GUI thread goes on serving other requests.
    post_and_wait([this, box](std::function<void()> closed) {
        toolkit::Dialogs::show_message(master, box, std::move(closed));
    });
}

std::optional<QueueClaim> VideoConverterGUI::claim_next() {
    // Read here and not in the closure, which runs on the GUI thread, where current() would not
    // name this job.
    toolkit::Worker* self = toolkit::Worker::current();
    auto claim = std::make_shared<std::optional<QueueClaim>>();
    post_and_wait([this, claim, self](std::function<void()> done) {
        if (std::optional<QueueItem> item = file_queue->take_next()) {
            // One entry per job: a further claim by the same job replaces the row noted before.
            job_rows_[self] = item->id;
            *claim = QueueClaim{item->id, item->path.toStdString(),
                                file_queue->count(QueueItem::State::Waiting), std::nullopt};
            // The next file is only looked at and stays waiting; another claim may take it.
            if (std::optional<QString> next = file_queue->next_waiting())
                (*claim)->next = next->toStdString();
        }
        done();
    });
    // Empty when no file waits, and also when shutdown dropped the request.
    return *claim;
}

void VideoConverterGUI::finish_row(std::uint64_t id, QueueItem::State state,
                                   const QString& output_name, const QString& reason,
                                   const QString& log_tail) {
    post([this, id, state, output_name, reason, log_tail] {
        // A finished row must leave the running shares, or the whole's bar would count it twice
        // once icon_done_ includes it.
        row_fractions_.erase(id);
        file_queue->finish(id, state, output_name, reason, log_tail);
    });
}

void VideoConverterGUI::work_started(const std::string& why, bool warn) {
    // Called directly on the job's thread, whereas show_progress reaches the same session from the
    // GUI thread.
    desktop_->work_started(why, warn);
}

void VideoConverterGUI::set_work_place(const WorkPlace& place) {
    // Stored without a request: show_progress reads these when its own request runs, so an update
    // uses the place known then, not the one at the time it was posted.
    icon_done_ = place.done;
    icon_total_ = place.total;
    icon_failed_ = place.failed;
    icon_several_ = place.several;
}

void VideoConverterGUI::work_progress(double fraction, int left, bool urgent) {
    desktop_->progress(fraction, left, urgent);
}

void VideoConverterGUI::work_ended(std::optional<desktop::EndNotice> notice) {
    if (notice) {
        // Unanswered once the window is closing: then nothing is sent.
        auto active = std::make_shared<std::atomic<bool>>(true);
        // Qt's widgets may be asked only on the GUI thread, hence the round trip for one flag.
        post_and_wait([active](std::function<void()> done) {
            active->store(QApplication::activeWindow() != nullptr);
            done();
        });
        if (active->load())
            notice.reset();
    }
    // Reached with or without a notice, so that the session always hears of the end.
    desktop_->work_ended(notice);
}

std::shared_ptr<toolkit::Worker>
VideoConverterGUI::start_monitor(std::optional<double> duration, const std::string& progress_file,
                                 std::optional<std::uint64_t> row) {
    auto monitor = std::make_shared<toolkit::Worker>(N_("progress monitor"));
    // Ties the monitor to the job that asked for it. On a thread that is no Worker there is no
    // such tie, and only progress_thread and the returned handle hold it.
    if (toolkit::Worker* self = toolkit::Worker::current())
        self->set_helper(monitor);
    progress_thread.store(monitor);
    // The monitor outlives this call, so duration, the file name and row are captured by value.
    monitor->start(
        [this, duration, progress_file, row] { _update_progress(duration, progress_file, row); });
    return monitor;
}

void VideoConverterGUI::job_ended(bool cancelled) {
    toolkit::Worker* self = toolkit::Worker::current();
    post_and_wait([this, cancelled, self](std::function<void()> done) {
        convert_button->setEnabled(true);
        cancel_button->setEnabled(false);
        pause_button->setEnabled(false);
        // Must come before the status is compared below: during a pause the job's own status is
        // kept in paused_status_ and the label shows another.
        end_pause();
        progress->stop();
        if (cancelled) {
            // A stopped job leaves an empty bar, whatever mode it was in.
            progress->configure_mode(toolkit::ProgressBar::Mode::Determinate);
            progress->set(0);
        } else {
            // Without a cancel the last status decides: an error empties the bar, anything else
            // fills it. Statuses the job posted earlier have been shown by now, since requests run
            // in order.
            progress->set(status_error_ ? 0 : 1);
        }
        progress->set_time_left(std::nullopt);
        row_fractions_.clear();
        whole_start_.reset();
        // Closes a row the job left open. One that finish_row has already closed is no longer
        // Converting and keeps its state; a cancelled one goes back to Waiting, so the next
        // Convert can take it.
        if (auto row = job_rows_.find(self); row != job_rows_.end()) {
            const std::optional<int> r = file_queue->row_of(row->second);
            if (r && file_queue->at(*r).state == QueueItem::State::Converting)
                file_queue->finish(row->second, cancelled       ? QueueItem::State::Waiting
                                                : status_error_ ? QueueItem::State::Failed
                                                                : QueueItem::State::Done);
            job_rows_.erase(row);
        }
        if (status_var->get() == Q_("Starting..."))
            show_status(Q_("Ready"), false);
        // The number goes with the last job still reporting.
        if (std::none_of(jobs_.begin(), jobs_.end(), [self](const ThreadHandle& job) {
                // The ending job is left out because it settles only below; a job that is alive
                // but settled has already shown its outcome.
                return job.get() != self && job->is_alive() && !job->settled();
            }))
            progress->setTextVisible(false);
        if (self)
            self->settle(); // later monitor updates must not move the final bar
        // Comes last, since the job's thread goes on from here and its Worker may then end.
        done();
    });
}

std::shared_ptr<toolkit::Worker> VideoConverterGUI::followed_job() const {
    return conversion_thread.load();
}

void VideoConverterGUI::show_progress(std::weak_ptr<toolkit::Worker> job, double fraction,
                                      std::optional<double> seconds_left,
                                      std::optional<std::uint64_t> row) {
    // The weak pointer keeps a queued update from prolonging a job's life. Being on the GUI
    // thread, the settled check cannot fall in the middle of job_ended.
    post([this, fraction, seconds_left, row, followed = std::move(job)] {
        const ThreadHandle j = followed.lock();
        if (!j || j->settled())
            return;
        // At least 1, as it divides below.
        const int total = std::max(1, icon_total_.load());
        const int done = icon_done_.load();
        if (row && icon_several_.load()) {
            // Several at once: the row shows its own, the bar the whole queue's.
            file_queue->set_percent(*row, int(fraction * 100), seconds_left);
            row_fractions_[*row] = fraction;
            double running = 0;
            for (const auto& [id, f] : row_fractions_)
                running += f;
            // With 1 of 4 files done and two running at 0.5 and 0.3, the whole is (1 + 0.8) / 4 =
            // 0.45.
            const double whole = std::clamp((done + running) / total, 0.0, 1.0);
            const auto now = std::chrono::steady_clock::now();
            // The clock starts at the first update after job_ended reset it. The paused time so
            // far is noted too, so that only later pauses are subtracted.
            if (!whole_start_)
                whole_start_.emplace(now, paused_time());
            // The whole's pace so far, its pauses left out.
            const double spent =
                std::chrono::duration<double>(now - whole_start_->first -
                                              (paused_time() - whole_start_->second))
                    .count();
            // No estimate in the first hundredth, where the division would swing wildly, nor
            // during a pause. With 90 s spent at 0.45, 90 * 0.55 / 0.45 gives 110 s left.
            std::optional<double> left;
            if (whole > 0.01 && whole < 1 && !tools_paused())
                left = std::max(0.0, spent * (1 - whole) / whole);
            progress->set(whole);
            progress->set_time_left(left);
            desktop_->progress(whole, total - done, icon_failed_.load());
            return;
        }
        progress->set(fraction);
        progress->set_time_left(seconds_left);
        // The bar shows this file alone, the icon the whole queue: the second of 4 files at 0.5
        // puts the bar at 0.5 and the icon at (1 + 0.5) / 4 = 0.375, with 3 files left.
        desktop_->progress((done + fraction) / total, total - done, icon_failed_.load());
        if (auto r = job_rows_.find(j.get()); r != job_rows_.end())
            file_queue->set_percent(r->second, int(fraction * 100));
    });
}

std::string VideoConverterGUI::run_dir() const {
    // The failure to make the directory surfaces here, on the thread that asks, with the reason
    // kept from then.
    if (!run_dir_)
        throw std::runtime_error(run_dir_error_);
    return run_dir_->path();
}

bool VideoConverterGUI::shutting_down() const {
    return shutting_down_.load();
}

} // namespace vc
