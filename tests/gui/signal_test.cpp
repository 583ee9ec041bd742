// SPDX-License-Identifier: GPL-3.0-or-later
// SIGTERM, SIGINT and SIGHUP reach the window as a close; SIGKILL leaves no
// tool behind either. The program runs as a child process; its ffmpeg is
// found by the child's pid, never by name.

#include "fixtures.h"
#include "progress.h"
#include "toolkit/close_on_signals.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <string>

namespace vc::test {
namespace {

using namespace std::chrono_literals;

const std::string kWindowChild = VC_WINDOW_CHILD;
const std::string kProgram = VC_PROGRAM;

// The window, converting a 10 s clip at its own pace (ffmpeg -re), in a child
// process; ready once its ffmpeg has started writing the progress file.
class WindowChild {
public:
    explicit WindowChild(const TempDir& tmp) : tmp_(tmp) {
        make_clip(tmp / "long.mp4", {.seconds = 10});
        write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
        process_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{kWindowChild, tmp / "long.mp4", tmp.path()},
            std::map<std::string, std::optional<std::string>>{
                {"FFMPEG_PATH", tmp / "paced-ffmpeg"},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"XDG_CONFIG_HOME", tmp / "config"}}, // the user's choices stay out
            tmp.path(), tmp / "out", tmp / "err");
    }
    pid_t pid() const { return process_->pid(); }
    std::optional<int> wait_exit(std::chrono::milliseconds deadline) {
        return process_->wait_exit(deadline);
    }
    // The pid of the window's ffmpeg once it has written some output; -1 if
    // it never did.
    pid_t ffmpeg() {
        pid_t found = -1;
        std::string progress; // in the window's run directory
        wait_until(
            [&] {
                for (pid_t child : children_of(pid())) {
                    const std::string command = command_line_of(child);
                    const size_t at = command.find(" -progress ");
                    if (at == std::string::npos)
                        continue;
                    found = child;
                    progress = command.substr(at + 11, command.find(' ', at + 11) - at - 11);
                }
                if (found <= 0 || !path_exists(progress))
                    return false;
                auto us = progress_out_time_us(read_file(progress));
                return us && *us > 0;
            },
            60s);
        return found;
    }
    std::string err() const { return read_file(tmp_ / "err"); }

private:
    const TempDir& tmp_;
    std::unique_ptr<BackgroundProcess> process_;
};

// Each of the three stops the job as a close does: the program exits with 0
// within 2 s, its ffmpeg is gone and so is what ffmpeg had begun.
TEST(WindowSignals, CloseSignalMidJobStopsFfmpegAndExitsZero) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir tmp("vc-signal");
        WindowChild window(tmp);
        pid_t ffmpeg = window.ffmpeg();
        ASSERT_GT(ffmpeg, 0) << window.err();
        auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(window.pid(), sig), 0);
        EXPECT_EQ(window.wait_exit(10s), 0) << window.err();
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s);
        EXPECT_TRUE(process_gone(ffmpeg)) << "ffmpeg " << ffmpeg << " outlived the window";
        // A stopped job's output is partial, so it goes before the program exits.
        EXPECT_FALSE(path_exists(tmp / "recoded_long_DR_compatible.mov"));
    }
}

// SIGKILL gives the program no say: the parent-death signal ends its ffmpeg.
TEST(WindowSignals, SigkillMidJobLeavesNoFfmpeg) {
    TempDir tmp("vc-signal");
    WindowChild window(tmp);
    pid_t ffmpeg = window.ffmpeg();
    ASSERT_GT(ffmpeg, 0) << window.err();
    ASSERT_EQ(::kill(window.pid(), SIGKILL), 0);
    EXPECT_EQ(window.wait_exit(10s), -SIGKILL);
    EXPECT_TRUE(wait_until([&] { return process_gone(ffmpeg); }, 2s))
        << "ffmpeg " << ffmpeg << " outlived the window";
}

// The real program, idle: SIGTERM closes it with status 0 (once main() has
// taken the signal over).
TEST(WindowSignals, ProgramClosesOnSigtermWithStatusZero) {
    TempDir tmp("vc-signal");
    BackgroundProcess program({kProgram}, {{"QT_QPA_PLATFORM", "offscreen"}}, tmp.path(),
                              tmp / "out", tmp / "err");
    ASSERT_TRUE(wait_until([&] { return catches_signal(program.pid(), SIGTERM); }, 30s));
    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait_exit(10s), 0) << read_file(tmp / "err");
}

// In the test's own process: a signal closes the window and ends the
// application's loop (run here as main() runs it, so that the end of the loop
// is the application's own); afterwards the signal's earlier handling is back.
TEST(CloseOnSignals, SignalClosesTheWindowAndEndsTheLoop) {
    struct sigaction before {};
    ::sigaction(SIGHUP, nullptr, &before);
    {
        QWidget window;
        window.show();
        toolkit::CloseOnSignals close_on_signals(&window);
        QTimer::singleShot(0, [] { ::raise(SIGHUP); });
        QTimer too_late; // gone with the scope, so that it cannot end a later loop
        too_late.setSingleShot(true);
        QObject::connect(&too_late, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        too_late.start(10000);
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_FALSE(window.isVisible());
    }
    struct sigaction after {};
    ::sigaction(SIGHUP, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
} // namespace vc::test
