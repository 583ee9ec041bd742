// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window's jobs may ask of it. The jobs (the one-file job, the queue
// run) and the progress monitor run on threads of their own and never touch a
// widget: each call hands a request to the window's GUI thread and returns,
// unless it says it waits. A job calls from its own thread (a
// toolkit::Worker), by which the window knows which job asks.

#include "desktop.h"
#include "queue.h"
#include "toolkit/dialogs.h"
#include "toolkit/progress_bar.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vc {

namespace toolkit {
class Worker;
} // namespace toolkit

// A change of the progress bar, made at once; what is left unset stays. (Each
// member has its initializer, so that designated initializers may leave it out.)
struct BarChange {
    std::optional<toolkit::ProgressBar::Mode> mode{};
    std::optional<bool> moving{}; // the indeterminate bar's block runs, or rests
    std::optional<double> value{};
    bool clear_time_left = false;
    std::optional<bool> percent_shown{};
};

// The queue's next waiting file, which the asking job now converts.
struct QueueClaim {
    std::uint64_t id;
    std::string path;
    int still_waiting;               // after this one
    std::optional<std::string> next; // the next one waiting, to probe ahead
};

// Where a piece of work stands on the program's icon between the monitor's
// updates, which add the share of the file converting.
struct WorkPlace {
    int done = 0;
    int total = 1;
    bool failed = false;
    // Several convert at once: the bar and its time left are the whole's,
    // and each row shows its own.
    bool several = false;
};

class JobHost {
public:
    virtual ~JobHost() = default;

    // The status line; error marks a failure's status, which leaves the bar
    // empty and the file's row failed when the job ends.
    virtual void set_status(const QString& text, bool error = false) = 0;
    virtual void change_bar(const BarChange& change) = 0;
    // Shows a box and waits until it is closed, or the window shuts down.
    virtual void show_box(const toolkit::MessageBox& box) = 0;

    // Takes the queue's next waiting file, whose row then follows this job;
    // none when no file waits. Waits.
    virtual std::optional<QueueClaim> claim_next() = 0;
    virtual void finish_row(std::uint64_t id, QueueItem::State state,
                            const QString& output_name = {}, const QString& reason = {},
                            const QString& log_tail = {}) = 0;

    // The desktop (desktop::Session): the computer kept awake, the progress
    // on the icon, the notice at the end. warn: a failure to keep the
    // computer awake is told.
    virtual void work_started(const std::string& why, bool warn) = 0;
    virtual void set_work_place(const WorkPlace& place) = 0;
    virtual void work_progress(double fraction, int left, bool urgent) = 0;
    // The notice goes out only while none of the program's windows is
    // active, which is asked and waited for.
    virtual void work_ended(std::optional<desktop::EndNotice> notice) = 0;

    // Starts a progress monitor for this job's conversion, the bar counting
    // against duration as progress_file tells; it is joined after the job.
    // row: the queue's row it converts, when the job converts several at once.
    virtual std::shared_ptr<toolkit::Worker>
    start_monitor(std::optional<double> duration, const std::string& progress_file,
                  std::optional<std::uint64_t> row = std::nullopt) = 0;

    // The window's own directory for ffmpeg's log and progress file. Throws
    // when it could not be made.
    virtual std::string run_dir() const = 0;

    // The job has ended: the window shows its outcome and gives Convert
    // back. Waits.
    virtual void job_ended(bool cancelled) = 0;
};

// What the progress monitor asks of the window.
class MonitorHost {
public:
    virtual ~MonitorHost() = default;

    // The job whose conversion the bar follows: the latest started.
    virtual std::shared_ptr<toolkit::Worker> followed_job() const = 0;
    // Moves the bar, the icon and the job's row, unless the job has shown its
    // outcome by then.
    virtual void show_progress(std::weak_ptr<toolkit::Worker> job, double fraction,
                               std::optional<double> seconds_left,
                               std::optional<std::uint64_t> row = std::nullopt) = 0;
    virtual bool shutting_down() const = 0;
};

} // namespace vc
