// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: its controls, the conversion job and the progress monitor.

#include "desktop.h"
#include "toolkit/gui_queue.h"
#include "toolkit/worker.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

class QWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QObject;

namespace vc {

class FileQueue;
class QueueView;
class ProbeAhead;

namespace toolkit {
class TextVariable;
class Switch;
class OptionMenu;
class ProgressBar;
class DropTarget;
struct MessageBox;
} // namespace toolkit

class VideoConverterGUI {
public:
    using ThreadHandle = std::shared_ptr<toolkit::Worker>;

    explicit VideoConverterGUI(QWidget* master);
    // Stops every job and its child, and joins their threads.
    ~VideoConverterGUI();
    VideoConverterGUI(const VideoConverterGUI&) = delete;
    VideoConverterGUI& operator=(const VideoConverterGUI&) = delete;

    void toggle_mode();
    void browse_file();
    void select_output_dir();
    void convert();
    void _run_conversion(std::string input_path, std::string url, std::string output_dir,
                         std::string quality, std::string cookies_from_browser);
    void _update_progress(std::optional<double> duration);
    void cancel_conversion();

    // Files given from outside (the program's arguments): those that exist are
    // added as if browsed, the others named in one box.
    void open_files(const QStringList& paths);
    // Adds picked or dropped files: one file to a window without a queue
    // replaces the file, as always; anything more fills the queue.
    void add_files(const QStringList& paths);
    // The queue job: converts the waiting files one after another.
    void _run_queue(std::string output_dir, std::string quality);

    QWidget* master;
    toolkit::TextVariable* status_var;
    toolkit::TextVariable* quality_var = nullptr;
    toolkit::TextVariable* cookies_var = nullptr;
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
    QLabel* output_dir_label;
    QPushButton* output_dir_button;
    QLabel* output_dir_path_label;
    QPushButton* convert_button;
    QPushButton* cancel_button;
    // The files; the list shows them once there are two or more.
    FileQueue* file_queue;
    QueueView* queue_view;

private:
    class JobFailure;

    // Runs f on the GUI thread, after every request posted before it; dropped
    // once the window is shutting down.
    template <typename F> void post(F&& f) const;
    // Posts f and waits until the GUI thread has run it (or shutdown begins).
    template <typename F> void post_and_wait(F&& f) const;
    // Shows a box from a job thread and waits until it is closed.
    void show_and_wait(const toolkit::MessageBox& box) const;
    // Sets the status from a job thread; error marks a failure's status, which
    // leaves the bar empty and the file's row failed.
    void set_status(const QString& text, bool error = false) const;
    // The same on the GUI thread.
    void show_status(const QString& text, bool error) const;
    void run_failure_path(const std::string& error) const;
    void run_closing_steps(bool cancelled) const;
    // The file label and the list follow the queue.
    void sync_file_label();
    // One file of the queue job.
    struct QueueOutcome;
    QueueOutcome convert_queued(const std::string& path, const std::optional<std::string>& next,
                                const std::string& output_dir, const std::string& quality,
                                ProbeAhead& ahead, std::stop_token stop);
    // Tells the desktop that a job's work has ended; the notice goes out only
    // while none of the program's windows is active. Job threads only.
    void end_work(std::optional<desktop::EndNotice> notice) const;
    // Sets a minimum window size at which every control keeps its natural size
    // and every fixed text fits.
    void set_minimum_size();

    // Owns every job started and not yet collected; GUI thread only.
    std::vector<ThreadHandle> jobs_;
    // The queue row that each job is converting; GUI thread only.
    mutable std::map<const toolkit::Worker*, std::uint64_t> job_rows_;
    // Whether the status tells a failure (its text is the user's language); GUI thread only.
    mutable bool status_error_ = false;
    std::atomic<bool> shutting_down_{false};
    // Carries the requests of the other threads to the GUI thread.
    std::unique_ptr<toolkit::GuiQueue> requests_;
    // Goes with the window: GUI callbacks that may outlive it check it first.
    std::unique_ptr<QObject> lifetime_;
    std::unique_ptr<toolkit::DropTarget> drop_target_;
    // Keeps the computer awake, and shows the progress on the program's icon.
    std::unique_ptr<desktop::Session> desktop_;
    // The queue's place for the icon: files finished, files in all, a failure.
    std::atomic<int> icon_done_{0};
    std::atomic<int> icon_total_{1};
    std::atomic<bool> icon_failed_{false};
};

} // namespace vc
