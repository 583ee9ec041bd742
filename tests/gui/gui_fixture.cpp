// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui_fixture.h"

#include "options_panel.h"
#include "toolkit/appearance.h"

#include <QApplication>
#include <QComboBox>
#include <QTest>

namespace vc::test {

std::string make_source(const std::string& dest, const std::vector<std::string>& picture,
                        int sounds) {
    // Input 0 is the picture; each sound added below becomes the next input, so the -map numbers
    // follow the order of the -i options.
    std::vector<std::string> cmd = {"ffmpeg", "-v",    "error", "-y",
                                    "-f",     "lavfi", "-i",    "testsrc2=s=320x240:r=25:d=0.5"};
    // Each sound gets its own pitch: with three, the tones are 300, 400 and 500 Hz.
    for (int i = 0; i < sounds; ++i)
        cmd.insert(cmd.end(),
                   {"-f", "lavfi", "-i", "sine=f=" + std::to_string(300 + 100 * i) + ":d=0.5"});
    // Runs to sounds inclusive because input 0 is the picture: three sounds give -map 0 to -map 3,
    // and none still maps the picture.
    for (int i = 0; i <= sounds; ++i)
        cmd.insert(cmd.end(), {"-map", std::to_string(i)});
    // These must come after the last -i, since ffmpeg applies options to the next file named, here
    // dest.
    cmd.insert(cmd.end(), picture.begin(), picture.end());
    cmd.insert(cmd.end(), {"-c:a", "pcm_s16le", "-metadata", "title=Shot", dest});
    run_capture(cmd);
    return dest;
}

const std::vector<std::string> kDeepInterlaced = {
    "-c:v", "prores_ks", "-pix_fmt", "yuv422p10le", "-flags", "+ildct+ilme", "-field_order", "tt"};

void GuiTest::SetUp() {
    work = std::make_unique<TempDir>("vc-gui");
    cwd_ = std::make_unique<ScopedCwd>(work->path());
    state_ = std::make_unique<TempDir>("vc-gui-state");
    state_env_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", state_->path());
    config = std::make_unique<TempDir>("vc-gui-config");
    config_env_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", config->path());
    // The hooks capture this, so TearDown() has to clear them before the fixture goes.
    toolkit::Dialogs::set_hooks({
        .open_file_names =
            [this](const toolkit::OpenFiles& ask) {
                ++file_dialogs;
                file_dialog_asks.push_back(ask);
                QStringList answer;
                // One dialog uses up one entry of one queue. With both queues empty the answer is
                // an empty list, the same as a cancel.
                if (!next_file_lists.empty()) {
                    answer = next_file_lists.front();
                    next_file_lists.pop_front();
                } else if (!next_files.empty()) {
                    if (!next_files.front().isEmpty())
                        answer = {next_files.front()};
                    next_files.pop_front();
                }
                return answer;
            },
        .existing_directory =
            [this](const QString& start_dir) {
                ++dir_dialogs;
                dir_dialog_starts.push_back(start_dir);
                QString answer = next_dirs.empty() ? QString() : next_dirs.front();
                if (!next_dirs.empty())
                    next_dirs.pop_front();
                return answer;
            },
        .message =
            [this](const toolkit::MessageBox& box, std::function<void()> close) {
                boxes.push_back(box);
                if (hold_boxes)
                    pending_closes_.push_back(std::move(close));
                else
                    close();
            },
    });
}

void GuiTest::TearDown() {
    // The window goes first, while the hooks, the working directory and the environment it was
    // built with are still in place.
    close_window();
    toolkit::Dialogs::clear_hooks();
    toolkit::Appearance::set_theme_dirs({});
    // The history is the process's; each test reads only its own window's loads.
    toolkit::Appearance::clear_load_history();
    // Each guard is released before the directory it refers to.
    cwd_.reset();
    work.reset();
    state_env_.reset();
    state_.reset();
    config_env_.reset();
    config.reset();
}

void GuiTest::set_files_at_once(int n) {
    // Needs open_window() first, as gui is null until then.
    gui->options_panel->dialog->files_at_once->setCurrentIndex(n);
}

void GuiTest::open_window() {
    master = std::make_unique<QWidget>();
    gui = std::make_unique<VideoConverterGUI>(master.get());
    master->show();
    // A failed assertion here returns from this helper only; the calling test runs on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(master.get()));
}

void GuiTest::close_window() {
    // Held boxes are dropped without their close being called. gui then goes before master, the
    // widget it was built on.
    pending_closes_.clear();
    gui.reset();
    master.reset();
}

void GuiTest::close_oldest_box() {
    ASSERT_FALSE(pending_closes_.empty()) << "no box is open";
    // Taken off the queue before it is called, so a close that leads to another box can add to the
    // queue.
    auto close = std::move(pending_closes_.front());
    pending_closes_.pop_front();
    close();
}

bool GuiTest::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    QDeadlineTimer timer(deadline);
    // pred is tested before the deadline, so a condition that already holds returns true without
    // any events being processed.
    while (!pred()) {
        if (timer.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

void GuiTest::deactivate_windows() {
    // Qt 6.8 deprecates this in favour of activating a window; nothing public
    // deactivates them all, which is what a program in front does.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(nullptr);
    QT_WARNING_POP
}

void GuiTest::save_screen(const QRect& where, const std::string& png) {
    QCoreApplication::processEvents();
    if (master)
        master->repaint();
    QApplication::sync();
    // The crop is WIDTHxHEIGHT+X+Y: a QRect(0, 0, 800, 600) gives 800x600+0+0.
    run_capture({"import", "-window", "root", "-crop",
                 std::to_string(where.width()) + "x" + std::to_string(where.height()) + "+" +
                     std::to_string(where.x()) + "+" + std::to_string(where.y()),
                 "+repage", png});
}

} // namespace vc::test
