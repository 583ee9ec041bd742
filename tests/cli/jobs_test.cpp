// SPDX-License-Identifier: GPL-3.0-or-later
// Several files at once on the command line, with the real engine and tools.
// N is always forced (--jobs 2 or 3) where the test needs several running:
// the machine's size is never assumed.

#include "fixtures.h"
#include "text.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/wait.h>

using namespace std::chrono_literals;
using vc::test::contains;
using vc::test::entries_of;
using vc::test::lines_of;
using vc::test::partials_in;
using vc::test::path_exists;

namespace {

const std::string kCli = VC_CLI;

// The ffmpeg conversions (not probes) that a process runs.
std::vector<pid_t> ffmpegs_of(pid_t pid) {
    std::vector<pid_t> found;
    for (pid_t child : vc::test::children_of(pid))
        if (contains(vc::test::command_line_of(child), "-progress"))
            found.push_back(child);
    return found;
}

std::string width_of(const std::string& path) {
    return std::string(vc::text::trim(
        vc::test::run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=width", "-of", "csv=p=0", path})));
}

} // namespace

class Jobs : public ::testing::Test {
protected:
    vc::test::TempDir tmp{"vc-jobs"};
    vc::test::TempDir home{"vc-jobs-home"};
    vc::test::ScopedEnv state_env{"XDG_STATE_HOME", home / "state"};
    vc::test::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", home.path()};

    vc::test::ProcessResult cli(std::vector<std::string> args,
                                std::map<std::string, std::optional<std::string>> env = {}) {
        args.insert(args.begin(), {kCli, "--allow-sleep"});
        return vc::test::run_process(args, env, tmp.path());
    }

    std::unique_ptr<vc::test::BackgroundProcess>
    start(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env,
          bool own_group = false) {
        args.insert(args.begin(), {kCli, "--allow-sleep"});
        return std::make_unique<vc::test::BackgroundProcess>(args, env, tmp.path(), tmp / "out",
                                                             tmp / "err", own_group);
    }

    // Three clips converting at once at their own pace, each writing.
    std::vector<pid_t> three_running(const vc::test::BackgroundProcess& cli) {
        std::vector<pid_t> running;
        EXPECT_TRUE(vc::test::wait_until(
            [&] {
                running = ffmpegs_of(cli.pid());
                return running.size() == 3 && partials_in(tmp / "o").size() == 3;
            },
            60s))
            << vc::test::read_file(tmp / "err");
        return running;
    }

    void make_three_long() {
        mkdir((tmp / "o").c_str(), 0755);
        for (const char* name : {"one", "two", "three"})
            vc::test::make_clip(tmp / (std::string(name) + ".mp4"), {.seconds = 10});
        vc::test::write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    }
};

// The same sources give the same files under the same names whatever N is;
// two sources with one stem are named in their order, though the first ends
// last (its ffmpeg waits a second before it starts). One at a time, ffmpeg's
// command is today's: no -threads; with N it gets the cores' share, for the
// decoder and for the encoder.
TEST_F(Jobs, NamesOutputsAndCommandsWithOneTwoAndAutomatic) {
    mkdir((tmp / "a").c_str(), 0755);
    mkdir((tmp / "b").c_str(), 0755);
    vc::test::make_clip(tmp / "a/clip.mp4", {.seconds = 0.4});
    vc::test::make_clip(tmp / "b/clip.mp4", {.width = 352, .height = 288, .seconds = 0.4});
    vc::test::make_clip(tmp / "a/other.mp4", {.seconds = 0.4, .audio = false});
    // Every command in a file of its own; the first source's waits.
    vc::test::write_script(tmp / "ffmpeg", "printf '%s\\n' \"$@\" > \"$(mktemp " +
                                               tmp / "cmd.XXXXXX" +
                                               ")\"\n"
                                               "case \"$*\" in *a/clip.mp4*) sleep 1;; esac\n"
                                               "exec ffmpeg \"$@\"");
    std::vector<std::vector<std::string>> seen_commands;
    std::optional<std::vector<std::string>> first_names;
    for (const char* jobs : {"1", "2", "auto"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        std::filesystem::remove_all(tmp / "o");
        mkdir((tmp / "o").c_str(), 0755);
        for (const std::string& name : entries_of(tmp.path()))
            if (name.starts_with("cmd."))
                std::filesystem::remove(tmp / name);
        auto r =
            cli({"--json", "--jobs", jobs, "-o", "o", "a/clip.mp4", "b/clip.mp4", "a/other.mp4"},
                {{"FFMPEG_PATH", tmp / "ffmpeg"}});
        ASSERT_EQ(r.status, 0) << r.err;
        std::map<std::string, std::string> output_of;
        for (const std::string& line : lines_of(r.out)) {
            auto j = nlohmann::json::parse(line);
            EXPECT_EQ(j["status"], "converted") << line;
            output_of[j["source"]] = j["output"];
        }
        EXPECT_EQ(output_of, (std::map<std::string, std::string>{
                                 {"a/clip.mp4", "o/clip_DR_compatible.mov"},
                                 {"b/clip.mp4", "o/clip_DR_compatible_1.mov"},
                                 {"a/other.mp4", "o/other_DR_compatible.mov"}}));
        // The plain name holds the first source's picture.
        EXPECT_EQ(width_of(tmp / "o/clip_DR_compatible.mov"), "320");
        EXPECT_EQ(width_of(tmp / "o/clip_DR_compatible_1.mov"), "352");
        EXPECT_EQ(vc::test::probe_back(tmp / "o/other_DR_compatible.mov").audio_codec, "");
        EXPECT_EQ(vc::test::probe_back(tmp / "o/clip_DR_compatible.mov").video_codec, "dnxhd");
        const std::vector<std::string> names = entries_of(tmp / "o");
        if (first_names) {
            EXPECT_EQ(names, *first_names);
        }
        first_names = names;

        for (const std::string& name : entries_of(tmp.path())) {
            if (!name.starts_with("cmd."))
                continue;
            const std::vector<std::string> args = lines_of(vc::test::read_file(tmp / name));
            if (std::find(args.begin(), args.end(), "-progress") == args.end())
                continue; // a probe
            const auto threads = std::count(args.begin(), args.end(), "-threads");
            if (std::string(jobs) == "1") {
                EXPECT_EQ(threads, 0);
            } else if (std::string(jobs) == "2") {
                EXPECT_EQ(threads, 2);
            }
            // Without -threads and its value, the command is the one of one at a time.
            std::vector<std::string> plain;
            for (size_t i = 0; i < args.size(); ++i) {
                if (args[i] == "-threads") {
                    ++i;
                    continue;
                }
                // The run's own directory and the temporary differ from run to run.
                plain.push_back(
                    args[i].find("ffmpeg_progress.log") != std::string::npos      ? "PROGRESS"
                    : args[i].find(".video-converter-part-") != std::string::npos ? "TEMPORARY"
                                                                                  : args[i]);
            }
            seen_commands.push_back(plain);
        }
    }
    ASSERT_EQ(seen_commands.size(), 9u);
    std::sort(seen_commands.begin(), seen_commands.end());
    for (size_t i = 0; i < 9; i += 3) {
        EXPECT_EQ(seen_commands[i], seen_commands[i + 1]);
        EXPECT_EQ(seen_commands[i], seen_commands[i + 2]);
    }
}

// One file fails while two others convert beside it: they end whole, and the
// failed file's kept log is its ffmpeg's alone.
TEST_F(Jobs, AFailureAmongRunningFilesLeavesTheOthersAndKeepsItsOwnLog) {
    vc::test::make_clip(tmp / "first.mp4", {.seconds = 2});
    vc::test::make_clip(tmp / "blank.mp4", {.undecodable = true});
    vc::test::make_clip(tmp / "last.mp4", {.seconds = 2});
    auto r = cli({"--json", "-j", "3", "--log-dir", "logs", "first.mp4", "blank.mp4", "last.mp4"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::map<std::string, nlohmann::json> line_of;
    for (const std::string& line : lines_of(r.out)) {
        auto j = nlohmann::json::parse(line);
        line_of[j["source"]] = j;
    }
    EXPECT_EQ(line_of["first.mp4"]["status"], "converted");
    EXPECT_EQ(line_of["last.mp4"]["status"], "converted");
    ASSERT_EQ(line_of["blank.mp4"]["status"], "failed") << r.out;
    const std::string log = line_of["blank.mp4"]["log"];
    EXPECT_TRUE(log.starts_with("logs/blank.mp4-")) << log;
    const std::string text = vc::test::read_file(tmp / log);
    EXPECT_TRUE(contains(text, "blank.mp4")) << text;
    EXPECT_FALSE(contains(text, "first.mp4")) << text;
    EXPECT_FALSE(contains(text, "last.mp4")) << text;
    EXPECT_GT(vc::test::probe_back(tmp / "recoded_first_DR_compatible.mov").duration, 1.9);
    EXPECT_GT(vc::test::probe_back(tmp / "recoded_last_DR_compatible.mov").duration, 1.9);
    EXPECT_EQ(entries_of(tmp / "logs").size(), 1u);
}

// Ctrl-C, SIGTERM and kill -9 with three running: no finished name, no
// temporary but a killed run's (the next run's to remove), no ffmpeg left.
TEST_F(Jobs, StoppedOrKilledWithThreeRunningLeavesNothingUnderAName) {
    make_three_long();
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(::strsignal(sig));
        auto cli = start({"-j", "3", "-o", "o", "one.mp4", "two.mp4", "three.mp4"},
                         {{"FFMPEG_PATH", tmp / "paced-ffmpeg"}});
        const std::vector<pid_t> running = three_running(*cli);
        ASSERT_EQ(running.size(), 3u);
        ASSERT_EQ(::kill(cli->pid(), sig), 0);
        EXPECT_EQ(cli->wait_exit(30s), sig == SIGKILL ? -SIGKILL : 128 + sig);
        for (pid_t ffmpeg : running)
            EXPECT_TRUE(vc::test::wait_until([&] { return vc::test::process_gone(ffmpeg); }, 5s))
                << "ffmpeg " << ffmpeg << " outlived the program";
        const std::vector<std::string> left = entries_of(tmp / "o");
        EXPECT_EQ(left.size(), sig == SIGKILL ? 3u : 0u);
        for (const std::string& name : left)
            EXPECT_TRUE(name.starts_with(".video-converter-part-")) << name;
        if (sig != SIGKILL) {
            EXPECT_TRUE(contains(vc::test::read_file(tmp / "err"), "3 interrupted"))
                << vc::test::read_file(tmp / "err");
        }
        std::filesystem::remove_all(tmp / "o");
        mkdir((tmp / "o").c_str(), 0755);
    }
}

// Ctrl-Z stops every running ffmpeg with the program; fg lets all three go
// on to whole files.
TEST_F(Jobs, CtrlZStopsAllThreeAndFgGoesOn) {
    make_three_long();
    auto cli = start({"-j", "3", "-o", "o", "one.mp4", "two.mp4", "three.mp4"},
                     {{"FFMPEG_PATH", tmp / "paced-ffmpeg"}}, true);
    const std::vector<pid_t> running = three_running(*cli);
    ASSERT_EQ(running.size(), 3u);
    ASSERT_EQ(::kill(cli->pid(), SIGTSTP), 0);
    EXPECT_TRUE(vc::test::wait_until([&] { return vc::test::process_state(cli->pid()) == 'T'; }));
    for (pid_t ffmpeg : running)
        EXPECT_TRUE(
            vc::test::wait_until([&] { return vc::test::process_state(ffmpeg) == 'T'; }, 10s))
            << "ffmpeg " << ffmpeg << " is " << vc::test::process_state(ffmpeg);
    ASSERT_EQ(::kill(cli->pid(), SIGCONT), 0);
    for (pid_t ffmpeg : running)
        EXPECT_TRUE(
            vc::test::wait_until([&] { return vc::test::process_state(ffmpeg) != 'T'; }, 10s));
    EXPECT_EQ(cli->wait_exit(60s), 0) << vc::test::read_file(tmp / "err");
    for (const char* name : {"one", "two", "three"})
        EXPECT_GT(
            vc::test::probe_back(tmp / ("o/" + std::string(name) + "_DR_compatible.mov")).duration,
            9.9);
}

// Two files that each fit on the disk, but not together: the second waits
// for the first, is told, and is refused as alone once the first has taken
// its room. Its ffmpeg never starts beside the first.
TEST_F(Jobs, TheRoomCheckCountsWhatTheRunningOnesWillStillWrite) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    mkdir((tmp / "small").c_str(), 0755);
    vc::test::Tmpfs small(tmp / "small", "1200k");
    if (!small.mounted())
        GTEST_SKIP() << "mount -t tmpfs is not allowed here";
    // 10 frames of SQ at 640x360 are about 0.7 MB each.
    vc::test::make_clip(tmp / "big.mp4", {.width = 640, .height = 360, .seconds = 0.4});
    vc::test::make_clip(tmp / "big2.mp4", {.width = 640, .height = 360, .seconds = 0.4});
    // Slow enough that the second has its turn while the first runs.
    vc::test::write_script(tmp / "slow-ffmpeg", "sleep 1; exec ffmpeg \"$@\"");
    auto r = cli({"--json", "-j", "2", "-o", "small", "big.mp4", "big2.mp4"},
                 {{"FFMPEG_PATH", tmp / "slow-ffmpeg"}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "'small/big2_DR_compatible.mov' waits for room: it needs about "
                                "0.7 MB"))
        << r.err;
    std::map<std::string, nlohmann::json> line_of;
    for (const std::string& line : lines_of(r.out)) {
        auto j = nlohmann::json::parse(line);
        line_of[j["source"]] = j;
    }
    EXPECT_EQ(line_of["big.mp4"]["status"], "converted") << r.out;
    EXPECT_EQ(line_of["big2.mp4"]["status"], "failed") << r.out;
    EXPECT_TRUE(contains(line_of["big2.mp4"]["error"].get<std::string>(),
                         "Not started: not enough space for 'small/big2_DR_compatible.mov'"))
        << r.out;
    EXPECT_FALSE(contains(r.err, "Converting 'big2.mp4'")) << r.err;
    EXPECT_EQ(entries_of(tmp / "small"), std::vector<std::string>{"big_DR_compatible.mov"});
}

// --jobs takes a number of files or "auto"; anything else is a usage error
// that names the value, before any file is touched.
TEST_F(Jobs, JobsTakesANumberOrAuto) {
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    for (const char* bad : {"0", "-1", "many", "1.5", "257"}) {
        SCOPED_TRACE(bad);
        auto r = cli({"--jobs", bad, "clip.mp4"});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(
            r.err, std::string("takes a number from 1 to 256 or \"auto\", not \"") + bad + "\""))
            << r.err;
    }
    EXPECT_FALSE(path_exists(tmp / "recoded_clip_DR_compatible.mov"));
    auto help = cli({"--help"});
    EXPECT_TRUE(contains(help.out, "-j,--jobs")) << help.out;
}

// GNU parallel with a login list (":" is this machine, as an ssh login would
// be another) hands each run four files, converted two at once: every file
// once, and the exit status the count of failed runs.
TEST_F(Jobs, ParallelWithALoginListRunsNAtOnceEach) {
    mkdir((tmp / "out").c_str(), 0755);
    std::vector<std::string> sources;
    for (int i = 0; i < 8; ++i) {
        sources.push_back("c" + std::to_string(i) + ".mp4");
        vc::test::make_clip(tmp / sources.back(), {.seconds = 0.4});
    }
    std::vector<std::string> command = {
        "parallel",      "--will-cite", "-S", ":",      "-j1",     "-N4", "--wd", ".",  kCli,
        "--allow-sleep", "--jobs",      "2",  "--json", "--quiet", "-o",  "out",  ":::"};
    command.insert(command.end(), sources.begin(), sources.end());
    auto r = vc::test::run_process(command, {{"HOME", home.path()}}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> converted;
    for (const std::string& line : lines_of(r.out)) {
        auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["status"], "converted") << line;
        converted.insert(j["source"].get<std::string>());
    }
    EXPECT_EQ(converted, std::set<std::string>(sources.begin(), sources.end()));
    EXPECT_EQ(entries_of(tmp / "out").size(), 8u);
}
