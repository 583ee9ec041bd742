// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: its controls, their layout, the status, the boxes and the
// list of files. It starts the jobs and shows what they report; each job has
// a room of its own (conversion_job, queue_run, progress_monitor) and reaches
// the window only through JobHost and MonitorHost, which the window answers on
// its GUI thread (gui_job_host.cpp).

#include "choices.h"
#include "desktop.h"
#include "job_host.h"
#include "output_file.h"
#include "progress.h"
#include "toolkit/gui_queue.h"
#include "toolkit/worker.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QObject;

namespace vc {

class FileQueue;
class OptionsPanel;
class ProbeAhead;
class QueueView;
class WatchList;
class WatchView;

namespace toolkit {
class TextVariable;
class Switch;
class OptionMenu;
class ProgressBar;
class DropTarget;
} // namespace toolkit

class VideoConverterGUI : private JobHost, private MonitorHost {
public:
    using ThreadHandle = std::shared_ptr<toolkit::Worker>;

    explicit VideoConverterGUI(QWidget* master);
    // Stops every job and its child, and joins their threads.
    ~VideoConverterGUI() override;
    VideoConverterGUI(const VideoConverterGUI&) = delete;
    VideoConverterGUI& operator=(const VideoConverterGUI&) = delete;

    void toggle_mode();
    void browse_file();
    void select_output_dir();
    void convert();
    // The one-file job (conversion_job.h), on the calling job thread.
    // target is a command-line name of a target ("editor", "web"); probe_ahead,
    // the chosen file's probe started when it was chosen, if any.
    void _run_conversion(std::string input_path, std::string url, std::string output_dir,
                         std::string quality, std::string cookies_from_browser,
                         std::string target = "editor",
                         std::shared_ptr<ProbeAhead> probe_ahead = nullptr,
                         EditorOptions options = {});
    // The progress monitor (progress_monitor.h), on the calling thread.
    void _update_progress(std::optional<double> duration,
                          const std::string& progress_file = PROGRESS_FILE,
                          std::optional<std::uint64_t> row = std::nullopt);
    void cancel_conversion();
    // Pause stops the running tools and holds back the next; pressed again, Resume.
    void toggle_pause();

    // Files given from outside (the program's arguments): those that exist are
    // added as if browsed, the others named in one box.
    void open_files(const QStringList& paths);
    // Adds picked or dropped files: one file to a window without a queue
    // replaces the file, as always; anything more fills the queue.
    void add_files(const QStringList& paths);
    // The queue run (queue_run.h), on the calling job thread.
    void _run_queue(std::string output_dir, std::string quality, std::string target = "editor",
                    EditorOptions options = {});
    // The directory of ffmpeg's log and progress file, this window's own.
    std::string run_dir() const override;

    QWidget* master;
    toolkit::TextVariable* status_var;
    toolkit::TextVariable* quality_var = nullptr;
    toolkit::TextVariable* cookies_var = nullptr;
    toolkit::TextVariable* target_var = nullptr; // "editor" or "web"
    // The latest job thread; replaced by the GUI thread, read by progress threads.
    std::atomic<ThreadHandle> conversion_thread;
    // The latest progress thread; written by job threads, read by no one.
    std::atomic<ThreadHandle> progress_thread;

    QLabel* status_label;
    toolkit::ProgressBar* progress;
    toolkit::Switch* mode_switch;
    QLabel* label;
    QLabel* filepath_label;
    QPushButton* browse_button;
    QLabel* url_label;
    QLineEdit* url_entry;
    QLabel* quality_label;
    toolkit::OptionMenu* quality_menu;
    QLabel* cookies_label;
    toolkit::OptionMenu* cookies_menu;
    QLabel* target_label;
    toolkit::OptionMenu* target_menu;
    QLabel* output_dir_label;
    QPushButton* output_dir_button;
    QLabel* output_dir_path_label;
    // Where Browse last picked files, and opens next; none when empty.
    QString browse_dir;
    QPushButton* convert_button;
    QPushButton* cancel_button;
    QPushButton* pause_button; // beside Cancel, in its strip
    // The files; the list shows them once there are two or more.
    FileQueue* file_queue;
    QueueView* queue_view;
    // The editor's options, the hint on the chosen file, the remembered choices.
    std::unique_ptr<OptionsPanel> options_panel;
    // The watched folders, below the list of files; each is watched until
    // stopped or the window closes.
    WatchList* watch_list;
    WatchView* watch_view;

private:
    // Runs f on the GUI thread, after every request posted before it; dropped
    // once the window is shutting down.
    template <typename F> void post(F&& f) const;
    // Posts f and waits until the GUI thread has run it (or shutdown begins).
    template <typename F> void post_and_wait(F&& f) const;
    // Sets the status on the GUI thread.
    void show_status(const QString& text, bool error);
    // The tools go on, and Pause and the status say so again.
    void end_pause();
    // Converts the list's waiting files, unless the output directory is
    // missing or no file waits, which a box then tells.
    void convert_queue();
    // The file label and the list follow the queue.
    void sync_file_label();
    // A file chosen alone is probed at once, so that Convert finds its facts
    // ready; anything else drops that probe.
    void probe_chosen_file();
    // A new job, which conversion_thread then names; jobs that are over are let go.
    ThreadHandle new_job();
    // Sets a minimum window size at which every control keeps its natural size
    // and every fixed text fits.
    void set_minimum_size();

    // JobHost: called on job threads.
    void set_status(const QString& text, bool error) override;
    void change_bar(const BarChange& change) override;
    void show_box(const toolkit::MessageBox& box) override;
    std::optional<QueueClaim> claim_next() override;
    void finish_row(std::uint64_t id, QueueItem::State state, const QString& output_name,
                    const QString& reason, const QString& log_tail) override;
    void work_started(const std::string& why, bool warn) override;
    void set_work_place(const WorkPlace& place) override;
    void work_progress(double fraction, int left, bool urgent) override;
    void work_ended(std::optional<desktop::EndNotice> notice) override;
    std::shared_ptr<toolkit::Worker>
    start_monitor(std::optional<double> duration, const std::string& progress_file,
                  std::optional<std::uint64_t> row = std::nullopt) override;
    void job_ended(bool cancelled) override;
    // MonitorHost: called on monitor threads.
    std::shared_ptr<toolkit::Worker> followed_job() const override;
    void show_progress(std::weak_ptr<toolkit::Worker> job, double fraction,
                       std::optional<double> seconds_left,
                       std::optional<std::uint64_t> row = std::nullopt) override;
    bool shutting_down() const override;

    // Owns every job started and not yet collected; GUI thread only.
    std::vector<ThreadHandle> jobs_;
    // The queue row that each job is converting; GUI thread only.
    std::map<const toolkit::Worker*, std::uint64_t> job_rows_;
    // Whether the status tells a failure (its text is the user's language); GUI thread only.
    bool status_error_ = false;
    // While paused: the status that Resume shows again, which the job may
    // change meanwhile; GUI thread only.
    std::optional<QString> paused_status_;
    std::atomic<bool> shutting_down_{false};
    // Carries the requests of the other threads to the GUI thread.
    std::unique_ptr<toolkit::GuiQueue> requests_;
    // Goes with the window: GUI callbacks that may outlive it check it first.
    std::unique_ptr<QObject> lifetime_;
    std::unique_ptr<toolkit::DropTarget> drop_target_;
    // Keeps the computer awake, and shows the progress on the program's icon.
    std::unique_ptr<desktop::Session> desktop_;
    // Where the work stands on the icon (WorkPlace): written by job threads,
    // read by the monitor's updates.
    std::atomic<int> icon_done_{0};
    std::atomic<int> icon_total_{1};
    std::atomic<bool> icon_failed_{false};
    std::atomic<bool> icon_several_{false};
    // Several at once: each running row's share done, and when the whole
    // began with the tools' paused time then, for its time left; GUI thread only.
    std::map<std::uint64_t, double> row_fractions_;
    std::optional<std::pair<std::chrono::steady_clock::time_point, std::chrono::nanoseconds>>
        whole_start_;
    // The probe of the one chosen file, handed to its job at Convert; GUI thread only.
    std::shared_ptr<ProbeAhead> chosen_probe_;
    // Made with the window; why not, when it could not be.
    std::unique_ptr<RunDir> run_dir_;
    std::string run_dir_error_;
};

} // namespace vc
