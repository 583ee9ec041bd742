// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl-Z on the command line, with the real program and the real ffmpeg: the
// terminal stops our process group only, ffmpeg runs in one of its own.

#include "fixtures.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

const std::string kCli = VC_CLI;

off_t size_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The signal that stopped the child, as its shell learns it; nothing when it
// has not stopped within the deadline.
std::optional<int> stop_signal(pid_t pid, std::chrono::milliseconds deadline) {
    std::optional<int> sig;
    vc::test::wait_until(
        [&] {
            int st = 0;
            if (::waitpid(pid, &st, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(st))
                sig = WSTOPSIG(st);
            return sig.has_value();
        },
        deadline);
    return sig;
}

} // namespace

// ffmpeg works at the clip's pace, so the run lasts long enough to be stopped
// twice: by Ctrl-Z, and by a write to the terminal from the background.
TEST(JobControl, StopSignalsStopFfmpegWithTheProgramAndItGoesOnWhenContinued) {
    vc::test::TempDir tmp{"vc-jobctl"};
    vc::test::make_clip(tmp / "paused.mp4", {.seconds = 10});
    vc::test::write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    const std::string output = tmp / "recoded_paused_DR_compatible.mov";
    // ffmpeg writes a hidden temporary until the output is whole.
    auto written = [&] {
        for (const std::string& name : vc::test::entries_of(tmp.path()))
            if (name.starts_with(".video-converter-part-"))
                return size_of(tmp / name);
        return off_t{-1};
    };
    // A group of its own in our session, as a shell's job: a group that is not
    // orphaned, which the kernel lets the stop signals stop.
    vc::test::BackgroundProcess cli({kCli, "paused.mp4"}, {{"FFMPEG_PATH", tmp / "paced-ffmpeg"}},
                                    tmp.path(), tmp / "out", tmp / "err", true);
    pid_t ffmpeg = -1;
    ASSERT_TRUE(vc::test::wait_until(
        [&] {
            for (pid_t pid : vc::test::children_of(cli.pid()))
                if (vc::test::command_line_of(pid).find("-progress") != std::string::npos)
                    ffmpeg = pid;
            return ffmpeg > 0 && written() > 0;
        },
        60s))
        << vc::test::read_file(tmp / "err");

    for (int sig : {SIGTSTP, SIGTTOU}) {
        SCOPED_TRACE(::strsignal(sig));
        off_t running = written();
        ASSERT_TRUE(vc::test::wait_until([&] { return written() > running; }, 10s))
            << "ffmpeg does not write";
        ASSERT_EQ(::kill(cli.pid(), sig), 0);
        EXPECT_EQ(stop_signal(cli.pid(), 10s), sig);
        EXPECT_EQ(vc::test::process_state(cli.pid()), 'T');
        EXPECT_TRUE(
            vc::test::wait_until([&] { return vc::test::process_state(ffmpeg) == 'T'; }, 10s))
            << "ffmpeg is " << vc::test::process_state(ffmpeg);
        off_t stopped = written();
        EXPECT_FALSE(vc::test::wait_until([&] { return written() != stopped; }, 500ms))
            << "ffmpeg writes while the program is stopped";

        ASSERT_EQ(::kill(cli.pid(), SIGCONT), 0);
        EXPECT_TRUE(
            vc::test::wait_until([&] { return vc::test::process_state(ffmpeg) != 'T'; }, 10s))
            << "ffmpeg stays stopped";
    }

    EXPECT_EQ(cli.wait_exit(60s), 0) << vc::test::read_file(tmp / "err");
    auto back = vc::test::probe_back(output);
    EXPECT_EQ(back.video_codec, "dnxhd");
    EXPECT_NEAR(back.duration, 10, 0.2);
}
