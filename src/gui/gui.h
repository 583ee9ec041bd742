// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: its controls, the conversion job and the progress monitor.

#include "toolkit/gui_queue.h"
#include "toolkit/worker.h"

#include <QPointer>
#include <QString>
#include <atomic>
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

private:
    class JobFailure;

    // Runs f on the GUI thread, after every request posted before it; dropped
    // once the window is shutting down.
    template <typename F> void post(F&& f) const;
    // Posts f and waits until the GUI thread has run it (or shutdown begins).
    template <typename F> void post_and_wait(F&& f) const;
    // Shows a box from a job thread and waits until it is closed.
    void show_and_wait(const toolkit::MessageBox& box) const;
    void set_status(const QString& text) const;
    void run_failure_path(const std::string& error) const;
    void run_closing_steps(bool cancelled) const;
    // Sets a minimum window size at which every control keeps its natural size
    // and every fixed text fits.
    void set_minimum_size();

    // Owns every job started and not yet collected; GUI thread only.
    std::vector<ThreadHandle> jobs_;
    std::atomic<bool> shutting_down_{false};
    // Carries the requests of the other threads to the GUI thread.
    std::unique_ptr<toolkit::GuiQueue> requests_;
    // Goes with the window: GUI callbacks that may outlive it check it first.
    std::unique_ptr<QObject> lifetime_;
    std::unique_ptr<toolkit::DropTarget> drop_target_;
};

} // namespace vc
