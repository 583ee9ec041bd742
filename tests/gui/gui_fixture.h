// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A real VideoConverterGUI on the offscreen platform, with the dialogs and
// message boxes answered through the toolkit's seam.

#include "fixtures.h"
#include "gui.h"
#include "toolkit/dialogs.h"

#include <QRect>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vc::test {

// An ffmpeg run from lavfi sources: a 0.5 s picture of 320x240 with the
// picture options given, three sounds unless told otherwise, and a title.
std::string make_source(const std::string& dest, const std::vector<std::string>& picture,
                        int sounds = 3);

// 10-bit, interlaced top field first: every option and every hint matters.
extern const std::vector<std::string> kDeepInterlaced;

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window (and shows it, so that the layout has run).
    void open_window();
    // Options' "Files at once": 0 Automatic, else that many.
    void set_files_at_once(int n);
    void close_window();

    // Processes events until pred holds or the deadline passes.
    static bool wait_for(const std::function<bool()>& pred,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30));

    // Leaves the program with no active window, as when another program is in front.
    static void deactivate_windows();

    // Saves a part of the X server's screen as a PNG, once the window has
    // painted what is pending; an X server only (import).
    void save_screen(const QRect& where, const std::string& png);

    // Boxes shown so far; while hold_boxes is set they stay open until closed here.
    std::vector<toolkit::MessageBox> boxes;
    bool hold_boxes = false;
    size_t open_boxes() const { return pending_closes_.size(); }
    void close_oldest_box();

    std::deque<QString> next_files;          // answers of the file-open dialog ("" = cancel)
    std::deque<QStringList> next_file_lists; // several files picked; asked before next_files
    std::deque<QString> next_dirs;           // answers of the choose-directory dialog
    int file_dialogs = 0;
    int dir_dialogs = 0;
    std::vector<toolkit::OpenFiles> file_dialog_asks; // what each file-open dialog was opened with
    std::vector<QString> dir_dialog_starts;           // where each directory dialog opened

    std::unique_ptr<TempDir> work;   // the working directory of the test
    std::unique_ptr<TempDir> config; // XDG_CONFIG_HOME, empty at the start
    std::unique_ptr<QWidget> master;
    std::unique_ptr<VideoConverterGUI> gui;

private:
    std::unique_ptr<ScopedCwd> cwd_;
    // Where failed conversions' logs are kept, away from the user's own.
    std::unique_ptr<TempDir> state_;
    std::unique_ptr<ScopedEnv> state_env_;
    // The remembered choices, away from the user's own.
    std::unique_ptr<ScopedEnv> config_env_;
    std::deque<std::function<void()>> pending_closes_;
};

} // namespace vc::test
