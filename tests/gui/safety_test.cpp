// SPDX-License-Identifier: GPL-3.0-or-later
// What the window writes: a finished name only for a whole file, flushed
// before its name; ffmpeg's files in the window's own run directory, never in
// the working directory; a failed run's log kept; no conversion started that
// cannot fit. With the real ffmpeg, and the window as a child process where
// it is killed or traced.

#include "gui_fixture.h"
#include "text.h"
#include "toolkit/progress_bar.h"
#include "toolkit/text_variable.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>

namespace vc::test {
namespace {

using namespace std::chrono_literals;
using Kind = toolkit::MessageBox::Kind;
using State = QueueItem::State;

const std::string kWindowChild = VC_WINDOW_CHILD;

class SafetyTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        out_dir = *work / "out";
        std::filesystem::create_directories(out_dir);
    }

    // Presses Convert in a window for one file or the queue it holds.
    static void press_convert(VideoConverterGUI& window, const std::string& file,
                              const std::string& dir) {
        if (!file.empty())
            window.filepath_label->setText(QString::fromStdString(file));
        window.output_dir_path_label->setText(QString::fromStdString(dir));
        QTest::mouseClick(window.convert_button, Qt::LeftButton);
    }

    static void wait_for_job_end(VideoConverterGUI& window) {
        auto job = window.conversion_thread.load();
        ASSERT_TRUE(job);
        ASSERT_TRUE(wait_for([&] { return !job->is_alive(); }, 90s))
            << window.status_var->get().toStdString();
        QCoreApplication::processEvents();
    }

    // An ffmpeg on PATH that converts at the source's own pace.
    void paced_ffmpeg_on_path() {
        std::filesystem::create_directories(*work / "bin");
        write_script(*work / "bin/ffmpeg", "exec /usr/bin/ffmpeg -re \"$@\"\n");
        path_ = std::make_unique<PathPrepend>(*work / "bin");
    }

    std::string out_dir;
    std::unique_ptr<PathPrepend> path_;
};

// Killed mid-conversion, the window leaves only its hidden temporary; the
// next conversion into that folder removes it and makes a whole file.
TEST_F(SafetyTest, KillMinus9LeavesNothingUnderTheNameAndTheNextConversionIsWhole) {
    make_clip(*work / "long.mp4", {.seconds = 10});
    write_script(*work / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    TempDir cwd("vc-window-cwd");
    {
        BackgroundProcess window(
            {kWindowChild, *work / "long.mp4", out_dir},
            {{"FFMPEG_PATH", *work / "paced-ffmpeg"}, {"QT_QPA_PLATFORM", "offscreen"}}, cwd.path(),
            *work / "child-out", *work / "child-err");
        ASSERT_TRUE(wait_until(
            [&] {
                const auto left = partials_in(out_dir);
                return left.size() == 1 && std::filesystem::file_size(out_dir + "/" + left[0]) > 0;
            },
            60s))
            << read_file(*work / "child-err");
        ASSERT_EQ(::kill(window.pid(), SIGKILL), 0);
        EXPECT_EQ(window.wait_exit(10s), -SIGKILL);
    }
    EXPECT_FALSE(path_exists(out_dir + "/long_DR_compatible.mov"));
    const std::vector<std::string> left = partials_in(out_dir);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(entries_of(cwd.path()), std::vector<std::string>{});

    open_window();
    CaptureOutput console;
    press_convert(*gui, *work / "long.mp4", out_dir);
    wait_for_job_end(*gui);
    console.stop();
    EXPECT_EQ(gui->status_var->get(), "Conversion successful!") << console.err();
    EXPECT_NE(console.out().find("Removed '" + out_dir + "/" + left[0] +
                                 "', left by a conversion that did not end.\n"),
              std::string::npos)
        << console.out();
    EXPECT_NE(console.out().find("Converting '" + work->path() + "/long.mp4' to '" + out_dir +
                                 "/long_DR_compatible.mov'\n"),
              std::string::npos)
        << console.out();
    EXPECT_EQ(entries_of(out_dir), std::vector<std::string>{"long_DR_compatible.mov"});
    EXPECT_GT(probe_back(out_dir + "/long_DR_compatible.mov").duration, 9.9);
}

// Two windows of one working directory convert at once: each bar follows its
// own file (the short one runs ahead), and neither writes where it was started.
TEST_F(SafetyTest, TwoWindowsConvertAtOnceEachWithItsOwnFiles) {
    make_clip(*work / "short.mp4", {.seconds = 4});
    make_clip(*work / "long.mp4", {.seconds = 8});
    paced_ffmpeg_on_path();
    const std::vector<std::string> before = entries_of(work->path());
    open_window();
    auto other_master = std::make_unique<QWidget>();
    auto other = std::make_unique<VideoConverterGUI>(other_master.get());
    other_master->show();
    EXPECT_NE(gui->run_dir(), other->run_dir());

    CaptureOutput console;
    press_convert(*gui, *work / "short.mp4", out_dir);
    press_convert(*other, *work / "long.mp4", out_dir);
    // Halfway through the short file the long one is about a quarter done.
    ASSERT_TRUE(wait_for([&] { return gui->progress->get() >= 0.45; }, 60s));
    const double short_bar = gui->progress->get(), long_bar = other->progress->get();
    EXPECT_GT(long_bar, 0.0);
    EXPECT_LT(long_bar, short_bar - 0.1) << short_bar;
    wait_for_job_end(*gui);
    wait_for_job_end(*other);
    console.stop();

    EXPECT_EQ(gui->status_var->get(), "Conversion successful!") << console.err();
    EXPECT_EQ(other->status_var->get(), "Conversion successful!") << console.err();
    EXPECT_GT(probe_back(out_dir + "/short_DR_compatible.mov").duration, 3.9);
    EXPECT_GT(probe_back(out_dir + "/long_DR_compatible.mov").duration, 7.9);
    EXPECT_EQ(entries_of(work->path()), before);
    other.reset();
    other_master.reset();
}

// A file that ffmpeg refuses keeps its whole log apart, named on the console;
// the error box quotes the last 10 lines of the run's log.
TEST_F(SafetyTest, AFailureKeepsItsLogUnderTheStateDirectory) {
    TempDir state("vc-state");
    ScopedEnv state_env("XDG_STATE_HOME", state.path());
    make_clip(*work / "tiny.mp4", {.seconds = 0.2, .undecodable = true});
    const std::vector<std::string> before = entries_of(work->path());
    open_window();
    CaptureOutput console;
    press_convert(*gui, *work / "tiny.mp4", out_dir);
    wait_for_job_end(*gui);
    console.stop();

    const std::string logs = state / "video-converter/logs";
    const std::vector<std::string> kept = entries_of(logs);
    ASSERT_EQ(kept.size(), 1u) << console.err();
    const std::string log = logs + "/" + kept[0];
    const std::string content = read_file(log);
    EXPECT_NE(content.find("Cannot determine format of input"), std::string::npos) << content;
    EXPECT_NE(console.err().find("Check " + log + " for details.\n"), std::string::npos)
        << console.err();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Kind::Error);
    // The log's last lines, but for ffmpeg 7's notes that its threads ended,
    // which would push the cause out of them.
    const std::string said = std::regex_replace(
        content,
        std::regex(R"([^\n]*(Task finished with error code|Terminating thread with )"
                   R"(return code)[^\n]*\n)"),
        "");
    EXPECT_EQ(boxes[0].text.toStdString(),
              "An error occurred: Conversion failed. Check logs for details.\n\n"
              "Last 10 lines of log:\n" +
                  text::last_lines(said, 10));
    EXPECT_TRUE(boxes[0].text.contains("Cannot determine format of input"));
    EXPECT_EQ(entries_of(out_dir), std::vector<std::string>{});
    EXPECT_EQ(entries_of(work->path()), before);
}

// The window's finished file is on disk before its name is, and its name
// before the window says it is done.
TEST_F(SafetyTest, AFinishedFileIsOnDiskBeforeItsNameIs) {
    make_clip(*work / "clip.mp4", {.seconds = 0.4});
    BackgroundProcess traced({"strace", "-f", "-y", "-qq", "-o", *work / "trace", "-e",
                              "trace=fdatasync,fsync,renameat2", kWindowChild, *work / "clip.mp4",
                              out_dir},
                             // LeakSanitizer cannot work under ptrace.
                             {{"QT_QPA_PLATFORM", "offscreen"}, {"ASAN_OPTIONS", "detect_leaks=0"}},
                             work->path(), *work / "child-out", *work / "child-err");
    const std::string output = out_dir + "/clip_DR_compatible.mov";
    // The directory's flush is the last step of placing the file.
    EXPECT_TRUE(wait_until(
        [&] {
            return path_exists(output) &&
                   placement_flush_problem(read_file(*work / "trace"), output).empty();
        },
        60s));
    EXPECT_EQ(placement_flush_problem(read_file(*work / "trace"), output), "");
    // The window closes on SIGTERM; strace ends with it.
    for (pid_t child : children_of(traced.pid()))
        ::kill(child, SIGTERM);
    EXPECT_EQ(traced.wait_exit(30s), 0) << read_file(*work / "child-err");
    ASSERT_TRUE(path_exists(output)) << read_file(*work / "child-err");
    EXPECT_EQ(placement_flush_problem(read_file(*work / "trace"), output), "");
}

// Before each conversion the output directory's free space is held against
// the estimate: what cannot fit is not started, and says both sizes.
TEST_F(SafetyTest, WhatCannotFitIsNotStarted) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    Tmpfs small(*work / "small", "320k");
    if (!small.mounted())
        GTEST_SKIP() << "mount -t tmpfs is not allowed here";
    // 10 frames of SQ at 640x360 are 0.7 MB; 5 frames at 320x240 0.1 MB.
    const std::string big =
        make_clip(*work / "big.mp4", {.width = 640, .height = 360, .seconds = 0.4});
    const std::string tiny = make_clip(*work / "tiny.mp4", {.seconds = 0.2});
    // Marks each start of ffmpeg.
    std::filesystem::create_directories(*work / "bin");
    write_script(*work / "bin/ffmpeg", "echo started >> \"" + work->path() +
                                           "/ffmpeg-starts\"\nexec /usr/bin/ffmpeg \"$@\"\n");
    path_ = std::make_unique<PathPrepend>(*work / "bin");
    const std::string reason = "Not started: not enough space for '" + work->path() +
                               "/small/big_DR_compatible.mov': needs about 0.7 MB, 0.3 MB free.";
    open_window();

    CaptureOutput console;
    press_convert(*gui, big, *work / "small");
    wait_for_job_end(*gui);
    EXPECT_EQ(gui->status_var->get().toStdString(), "Error: " + reason);
    EXPECT_FALSE(path_exists(*work / "ffmpeg-starts"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Kind::Error);
    // No tool ran: no log of it to quote, and none of another's.
    EXPECT_EQ(boxes[0].text.toStdString(), "An error occurred: " + reason);
    EXPECT_EQ(entries_of(*work / "small"), std::vector<std::string>{});

    // A queue: the large file fails with its reason, the tiny one converts.
    gui->add_files({QString::fromStdString(big), QString::fromStdString(tiny)});
    ASSERT_EQ(gui->file_queue->size(), 2);
    press_convert(*gui, "", *work / "small");
    wait_for_job_end(*gui);
    console.stop();
    EXPECT_EQ(gui->file_queue->at(0).state, State::Failed);
    EXPECT_EQ(gui->file_queue->at(0).reason.toStdString(), reason);
    EXPECT_EQ(gui->file_queue->at(1).state, State::Done) << console.err();
    EXPECT_EQ(entries_of(*work / "small"), std::vector<std::string>{"tiny_DR_compatible.mov"});
    EXPECT_EQ(read_file(*work / "ffmpeg-starts"), "started\n");
}

} // namespace
} // namespace vc::test
