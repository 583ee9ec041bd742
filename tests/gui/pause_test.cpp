// SPDX-License-Identifier: GPL-3.0-or-later
// Pause and Resume with the real ffmpeg, paced to the clip's length: the tool
// stops and goes on, the bar says so, and Cancel or closing the window while
// paused leaves no process behind, stopped or not; and the queue with two
// files converting at once, each paced the same way.

#include "gui_fixture.h"
#include "queue.h"
#include "tool_runner.h"
#include "toolkit/progress_bar.h"
#include "toolkit/text_variable.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace vc::test {
namespace {

using State = QueueItem::State;
using namespace std::chrono_literals;

class PauseTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        std::filesystem::create_directories(*work / "out");
        std::filesystem::create_directories(*work / "bin");
        out_dir = *work / "out";
        // The real ffmpeg at the clip's pace; its pid is the script's.
        write_script(*work / "bin/ffmpeg", "echo $$ > '" + *work / "ffmpeg.tmp" + "'; mv '" +
                                               *work / "ffmpeg.tmp" + "' '" + pid_file() +
                                               "'\nexec /usr/bin/ffmpeg -re \"$@\"\n");
        path_ = std::make_unique<PathPrepend>(*work / "bin");
        open();
    }

    void open() {
        open_window();
        QObject::connect(gui->status_var, &toolkit::TextVariable::changed, gui->status_var,
                         [this](const QString& s) { statuses << s; });
    }

    std::string pid_file() const { return *work / "ffmpeg.pid"; }

    // Starts converting one file and waits until ffmpeg has made some progress.
    pid_t convert_until_under_way(const std::string& clip) {
        gui->filepath_label->setText(QString::fromStdString(clip));
        gui->output_dir_path_label->setText(QString::fromStdString(out_dir));
        QTest::mouseClick(gui->convert_button, Qt::LeftButton);
        return ffmpeg_under_way();
    }

    pid_t ffmpeg_under_way() {
        EXPECT_TRUE(
            wait_for([&] { return path_exists(pid_file()) && gui->progress->get() > 0.1; }, 60s));
        return path_exists(pid_file()) ? std::stoi(read_file(pid_file())) : 0;
    }

    void wait_for_job_end() {
        auto job = gui->conversion_thread.load();
        ASSERT_TRUE(job);
        ASSERT_TRUE(wait_for([&] { return !job->is_alive(); }, 60s))
            << "status: " << gui->status_var->get().toStdString();
        QCoreApplication::processEvents();
    }

    // Pause at rest: disabled with Cancel, saying "Pause", nothing held.
    void expect_pause_at_rest() {
        EXPECT_FALSE(gui->pause_button->isEnabled());
        EXPECT_FALSE(gui->cancel_button->isEnabled());
        EXPECT_EQ(gui->pause_button->text(), "Pause");
        EXPECT_FALSE(gui->progress->paused());
        EXPECT_FALSE(tools_paused());
    }

    std::string out_dir;
    QStringList statuses;
    std::unique_ptr<PathPrepend> path_;
};

// Tab reaches Pause right after Cancel and Space presses it: ffmpeg stops,
// the bar and the status say "Paused" and the bar stands still; Resume lets
// ffmpeg go on to a whole output, and the status is the conversion's again.
TEST_F(PauseTest, PauseAndResumeFromTheKeyboardEndInAWholeOutput) {
    const std::string input = make_clip(*work / "in.mp4", {.seconds = 3});
    expect_pause_at_rest();
    const pid_t ffmpeg = convert_until_under_way(input);
    ASSERT_GT(ffmpeg, 0);
    EXPECT_TRUE(gui->pause_button->isEnabled());
    EXPECT_TRUE(gui->cancel_button->isEnabled());
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(gui->pause_button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), "Pause");

    master->activateWindow();
    gui->cancel_button->setFocus();
    ASSERT_TRUE(wait_for([&] { return QApplication::focusWidget() == gui->cancel_button; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), gui->pause_button);
    QTest::keyClick(gui->pause_button, Qt::Key_Space);

    EXPECT_TRUE(wait_for([&] { return process_state(ffmpeg) == 'T'; }, 10s));
    EXPECT_EQ(gui->pause_button->text(), "Resume");
    EXPECT_EQ(button->text(QAccessible::Name), "Resume");
    QCoreApplication::processEvents();
    const double at_pause = gui->progress->get();
    EXPECT_TRUE(gui->progress->text().endsWith(QString::fromUtf8("% \u00b7 Paused")))
        << gui->progress->text().toStdString();
    // Nothing moves while paused, and no time left is told.
    EXPECT_FALSE(wait_for([&] { return gui->progress->get() != at_pause; }, 1500ms));
    EXPECT_FALSE(gui->progress->text().contains("left"));
    EXPECT_EQ(process_state(ffmpeg), 'T');
    EXPECT_EQ(gui->status_var->get(), "Paused");

    QTest::mouseClick(gui->pause_button, Qt::LeftButton);
    EXPECT_EQ(gui->status_var->get(), "Converting video...");
    EXPECT_EQ(gui->pause_button->text(), "Pause");
    EXPECT_FALSE(gui->progress->text().contains("Paused"));
    EXPECT_NE(process_state(ffmpeg), 'T');
    EXPECT_TRUE(wait_for([&] { return gui->progress->get() > at_pause; }));

    wait_for_job_end();
    EXPECT_EQ(statuses, QStringList({"Starting...", "Converting video...", "Paused",
                                     "Converting video...", "Conversion successful!"}));
    EXPECT_EQ(gui->progress->get(), 1.0);
    EXPECT_NEAR(probe_back(out_dir + "/in_DR_compatible.mov").duration, 3.0, 0.1);
    expect_pause_at_rest();
}

// Cancel, or closing the window, while ffmpeg stands paused ends it: no
// process is left, stopped or not, and nothing stays held for the next
// conversion.
TEST_F(PauseTest, CancelOrCloseWhilePausedLeavesNoProcess) {
    const std::string input = make_clip(*work / "long.mp4", {.seconds = 10});
    const std::string next = make_clip(*work / "next.mp4");
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "Cancel");
        std::filesystem::remove(pid_file());
        statuses.clear();
        const pid_t ffmpeg = convert_until_under_way(input);
        ASSERT_GT(ffmpeg, 0);
        QTest::mouseClick(gui->pause_button, Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return process_state(ffmpeg) == 'T'; }, 10s));
        if (close) {
            close_window();
            EXPECT_TRUE(wait_until([&] { return process_gone(ffmpeg); }, 10s));
            EXPECT_FALSE(tools_paused());
        } else {
            QTest::mouseClick(gui->cancel_button, Qt::LeftButton);
            EXPECT_FALSE(gui->pause_button->isEnabled());
            wait_for_job_end();
            EXPECT_TRUE(process_gone(ffmpeg));
            EXPECT_EQ(statuses,
                      QStringList({"Starting...", "Converting video...", "Paused",
                                   "Cancellation requested...", "Conversion cancelled."}));
            EXPECT_EQ(gui->progress->get(), 0.0);
            expect_pause_at_rest();
            EXPECT_FALSE(path_exists(out_dir + "/long_DR_compatible.mov"));
        }
        EXPECT_TRUE(find_processes(work->path()).empty());
        if (!close) {
            // The next conversion is not held back.
            statuses.clear();
            gui->filepath_label->setText(QString::fromStdString(next));
            QTest::mouseClick(gui->convert_button, Qt::LeftButton);
            wait_for_job_end();
            EXPECT_EQ(statuses.last(), "Conversion successful!");
        }
    }
}

// Pausing the queue pauses the file converting, and the status says so; the
// next one waits, and Resume puts back the status and carries the queue on to
// its end.
TEST_F(PauseTest, PausingTheQueuePausesItsRunningFile) {
    set_files_at_once(1); // the statuses of one at a time
    next_file_lists.push_back({QString::fromStdString(make_clip(*work / "a.mp4", {.seconds = 3})),
                               QString::fromStdString(make_clip(*work / "b.mp4"))});
    QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    gui->output_dir_path_label->setText(QString::fromStdString(out_dir));
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    const pid_t ffmpeg = ffmpeg_under_way();
    ASSERT_GT(ffmpeg, 0);
    QTest::mouseClick(gui->pause_button, Qt::LeftButton);
    EXPECT_TRUE(wait_for([&] { return process_state(ffmpeg) == 'T'; }, 10s));
    EXPECT_FALSE(wait_for([&] { return gui->file_queue->at(1).state != State::Waiting; }, 1500ms));
    EXPECT_EQ(gui->file_queue->at(0).state, State::Converting);
    EXPECT_EQ(read_file(pid_file()), std::to_string(ffmpeg) + "\n");
    EXPECT_EQ(gui->status_var->get(), "Paused");

    QTest::mouseClick(gui->pause_button, Qt::LeftButton);
    EXPECT_EQ(gui->status_var->get(), "Converting video 1 of 2...");
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }, 60s));
    wait_for_job_end();
    EXPECT_EQ(boxes[0].text, "All 2 videos were converted successfully!");
    EXPECT_EQ(gui->file_queue->at(0).state, State::Done);
    EXPECT_EQ(gui->file_queue->at(1).state, State::Done);
    EXPECT_NEAR(probe_back(out_dir + "/a_DR_compatible.mov").duration, 3.0, 0.1);
    expect_pause_at_rest();
}

// Two at once, each ffmpeg's pid in a file of its own.
class TwoAtOnceTest : public PauseTest {
protected:
    void SetUp() override {
        PauseTest::SetUp();
        std::filesystem::create_directories(*work / "pids");
        write_script(*work / "bin/ffmpeg", "echo $$ > '" + *work / "pids" + "'/$$\n" +
                                               "exec /usr/bin/ffmpeg -re \"$@\"\n");
        set_files_at_once(2);
    }

    std::vector<pid_t> pids() const {
        std::vector<pid_t> all;
        for (const std::string& name : entries_of(*work / "pids"))
            all.push_back(std::stoi(name));
        return all;
    }

    bool all_in(const std::vector<pid_t>& all, char state) const {
        return std::all_of(all.begin(), all.end(),
                           [&](pid_t p) { return process_state(p) == state; });
    }

    int percent(int row) const {
        const QVariant p =
            gui->file_queue->data(gui->file_queue->index(row), FileQueue::PercentRole);
        return p.isValid() ? p.toInt() : -1;
    }
};

// Both rows show their own progress and the status counts them; Pause stops
// both ffmpegs and Resume lets both go on; closing the window then leaves no
// ffmpeg and nothing under a finished name.
TEST_F(TwoAtOnceTest, PauseStopsBothResumeGoesOnAndClosingLeavesNothing) {
    next_file_lists.push_back({QString::fromStdString(make_clip(*work / "a.mp4", {.seconds = 6})),
                               QString::fromStdString(make_clip(*work / "b.mp4", {.seconds = 6})),
                               QString::fromStdString(make_clip(*work / "c.mp4"))});
    // The clips' own ffmpeg runs, when not cached yet, are not the conversions'.
    std::filesystem::remove_all(*work / "pids");
    std::filesystem::create_directories(*work / "pids");
    QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    gui->output_dir_path_label->setText(QString::fromStdString(out_dir));
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    ASSERT_TRUE(
        wait_for([&] { return pids().size() == 2 && percent(0) > 0 && percent(1) > 0; }, 60s));
    EXPECT_EQ(gui->file_queue->at(2).state, State::Waiting);
    EXPECT_EQ(gui->status_var->get(), "Converting 2 files, 0 of 3 done");
    // The row's text carries what its bar shows.
    const QString row_text =
        gui->file_queue->data(gui->file_queue->index(0), Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(row_text.contains(QString("converting %1%").arg(percent(0))))
        << row_text.toStdString();
    // The window's bar is the whole queue's: short of either row's share.
    EXPECT_LT(gui->progress->get(), 0.67);

    const std::vector<pid_t> running = pids();
    QTest::mouseClick(gui->pause_button, Qt::LeftButton);
    EXPECT_TRUE(wait_for([&] { return all_in(running, 'T'); }, 10s));
    EXPECT_EQ(gui->status_var->get(), "Paused");
    QTest::mouseClick(gui->pause_button, Qt::LeftButton);
    EXPECT_TRUE(wait_for(
        [&] {
            return std::none_of(running.begin(), running.end(),
                                [](pid_t p) { return process_state(p) == 'T'; });
        },
        10s));
    EXPECT_EQ(gui->status_var->get(), "Converting 2 files, 0 of 3 done");

    close_window();
    for (pid_t p : running)
        EXPECT_TRUE(wait_until([&] { return process_gone(p); }, 10s));
    EXPECT_TRUE(find_processes(work->path()).empty());
    EXPECT_FALSE(tools_paused());
    for (const std::string& name : entries_of(out_dir))
        EXPECT_EQ(name.find("_DR_compatible"), std::string::npos) << name;
}

// A failure among two running leaves the other to finish, with a row and a
// kept log of its own; two sources of one stem are named in their order,
// whichever ends first.
TEST_F(TwoAtOnceTest, AFailureLeavesTheOtherAndNamesFollowTheSources) {
    std::filesystem::create_directories(*work / "x");
    std::filesystem::create_directories(*work / "y");
    next_file_lists.push_back(
        {QString::fromStdString(make_clip(*work / "x/clip.mp4", {.seconds = 3})),
         QString::fromStdString(make_clip(*work / "broken.mp4", {.undecodable = true})),
         QString::fromStdString(make_clip(*work / "y/clip.mp4"))});
    QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    gui->output_dir_path_label->setText(QString::fromStdString(out_dir));
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }, 60s));
    wait_for_job_end();
    EXPECT_TRUE(statuses.contains("Converting 2 files, 0 of 3 done"))
        << statuses.join(" | ").toStdString();
    EXPECT_EQ(gui->status_var->get(), "Error: 1 of 3 videos failed.");
    EXPECT_EQ(gui->file_queue->at(0).state, State::Done);
    EXPECT_EQ(gui->file_queue->at(1).state, State::Failed);
    EXPECT_EQ(gui->file_queue->at(2).state, State::Done);
    // The later, shorter one ended first and still took the second name.
    EXPECT_NEAR(probe_back(out_dir + "/clip_DR_compatible.mov").duration, 3.0, 0.1);
    EXPECT_NEAR(probe_back(out_dir + "/clip_DR_compatible_1.mov").duration, 1.0, 0.1);
    // The failed file's log is its own: the others' names are not in it.
    const std::string logs = std::string(std::getenv("XDG_STATE_HOME")) + "/video-converter/logs";
    const std::vector<std::string> kept = entries_of(logs);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].starts_with("broken.mp4"));
    const std::string log = read_file(logs + "/" + kept[0]);
    EXPECT_NE(log.find("broken.mp4"), std::string::npos);
    EXPECT_EQ(log.find("clip.mp4"), std::string::npos);
    EXPECT_EQ(gui->file_queue->at(1).log_tail.indexOf("clip.mp4"), -1);
    expect_pause_at_rest();
}

} // namespace
} // namespace vc::test
