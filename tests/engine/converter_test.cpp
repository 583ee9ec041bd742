// SPDX-License-Identifier: GPL-3.0-or-later
#include "converter.h"
#include "fixtures.h"
#include "tool_runner.h"

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <pty.h>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace vc;

class Converter : public ::testing::Test {
protected:
    // Declared first because the two members below are built from it; members are destroyed in
    // reverse order, so the directory outlives the working-directory change.
    test::TempDir tmp;
    test::ScopedCwd cwd{tmp.path()};
    std::string out_dir = tmp / "out";

    void SetUp() override {
        ::mkdir(out_dir.c_str(), 0755);
        ::mkdir((tmp / "bin").c_str(), 0755);
    }
    // A fake ffmpeg first on PATH (the real ffprobe stays in use).
    std::unique_ptr<test::PathPrepend> fake_ffmpeg(const std::string& body) {
        test::write_script(tmp / "bin/ffmpeg", body);
        // The PATH change is tied to the returned object, so a test has to keep it in a local
        // until the conversion is over.
        return std::make_unique<test::PathPrepend>(tmp / "bin");
    }
};

// Every cell of the profile table, read back from the file that ffmpeg wrote.
TEST_F(Converter, EveryProfileCellGivesAnEditorReadyFile) {
    struct Case {
        const char* level;
        int height; // 240: the "1080p" column, 1088: the "1440p" column
        const char* profile;
        const char* pix_fmt;
    } cases[] = {
        {"low", 240, "DNXHR LB", "yuv422p"},          {"low", 1088, "DNXHR SQ", "yuv422p"},
        {"medium", 240, "DNXHR SQ", "yuv422p"},       {"medium", 1088, "DNXHR HQ", "yuv422p"},
        {"high", 240, "DNXHR HQ", "yuv422p"},         {"high", 1088, "DNXHR HQX", "yuv422p10le"},
        {"archive", 240, "DNXHR HQX", "yuv422p10le"}, {"archive", 1088, "DNXHR 444", "yuv444p10le"},
    };
    // Small sources carry sound, tall ones none.
    std::string small = test::make_clip(
        tmp / "small.mp4", {.width = 320, .height = 240, .seconds = 0.4, .audio = true});
    // Only the height puts this clip in the second column: it is narrower than the small one. 1088
    // lies just above 1080, which still belongs to the first column, and the narrow picture keeps
    // the encoding short.
    std::string tall = test::make_clip(
        tmp / "tall.mp4", {.width = 256, .height = 1088, .seconds = 0.4, .audio = false});
    for (const auto& c : cases) {
        // Each cell gets a directory of its own. In a shared one the second output would find its
        // name taken, get a number and add a warning to the text compared below.
        std::string dir = tmp / (std::string("out-") + c.level + std::to_string(c.height));
        ::mkdir(dir.c_str(), 0755);
        bool sound = c.height == 240;
        std::string source = sound ? small : tall;
        test::CaptureOutput console;
        ASSERT_TRUE(convert_video(source, dir, c.level)) << console.err();
        console.stop();
        std::string output = dir + (sound ? "/small" : "/tall") + "_DR_compatible.mov";
        EXPECT_EQ(console.out(), "Analyzing input file: " + source + "\nConverting '" + source +
                                     "' to '" + output + "'\n");
        EXPECT_EQ(console.err(),
                  sound ? ""
                        : "Warning: No audio stream found or parsed. Output will be video-only.\n");
        test::ReadBack back = test::probe_back(output);
        // ffprobe gives DNxHR the codec name dnxhd as well, so it is the profile that tells the
        // cells apart.
        EXPECT_EQ(back.video_codec, "dnxhd") << c.level << c.height;
        EXPECT_EQ(back.profile, c.profile) << c.level << c.height;
        EXPECT_EQ(back.pix_fmt, c.pix_fmt) << c.level << c.height;
        EXPECT_EQ(back.audio_codec, sound ? "pcm_s16le" : "") << c.level << c.height;
    }
}

TEST_F(Converter, TheCommandElementByElement) {
    test::make_clip(tmp / "in.mp4", {.width = 1920, .height = 1080, .seconds = 0.2});
    // The fake writes each argument on a line of its own, so a path that was split or quoted on
    // the way would show. It makes no video, and its exit status of 0 is enough for the conversion
    // to count as done.
    auto path =
        fake_ffmpeg("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + tmp / "args" + "\"");
    ASSERT_TRUE(convert_video(tmp / "in.mp4", out_dir, "medium"));
    // The whole list is compared, so order matters too. Medium at 1080 lines gives dnxhr_sq, where
    // the table above expects HQ for 1088.
    EXPECT_EQ(test::read_file(tmp / "args"),
              "-hide_banner\n-loglevel\ninfo\n-progress\nffmpeg_progress.log\n-i\n" +
                  tmp / "in.mp4" +
                  "\n-c:v\ndnxhd\n-profile:v\ndnxhr_sq\n-pix_fmt\nyuv422p\n-c:a\npcm_s16le\n" +
                  out_dir + "/in_DR_compatible.mov\n");
}

TEST_F(Converter, TakenNamesAreNumberedFromTheFirstCandidate) {
    test::make_clip(tmp / "clip.mp4");
    test::write_file(out_dir + "/clip_DR_compatible.mov", "keep me");
    ::mkdir((out_dir + "/clip_DR_compatible_1.mov").c_str(), 0755); // a directory is taken too
    test::CaptureOutput console;
    // The trailing slash must not be doubled in the output's path, as the messages below show.
    ASSERT_TRUE(convert_video(tmp / "clip.mp4", out_dir + "/"));
    console.stop();
    std::string first = out_dir + "/clip_DR_compatible.mov";
    // Both warnings name the first candidate as the one that exists; only the name being tried
    // moves on, from _1 to _2.
    EXPECT_EQ(console.err(), "Warning: Output file '" + first + "' already exists. Trying '" +
                                 out_dir + "/clip_DR_compatible_1.mov'.\n" +
                                 "Warning: Output file '" + first + "' already exists. Trying '" +
                                 out_dir + "/clip_DR_compatible_2.mov'.\n");
    EXPECT_EQ(test::read_file(first), "keep me");
    EXPECT_EQ(test::probe_back(out_dir + "/clip_DR_compatible_2.mov").video_codec, "dnxhd");
}

TEST_F(Converter, OddFileNamesConvert) {
    // A space, both kinds of quotes, UTF-8 bytes and a leading dash, which a command-line tool may
    // take for an option when the name stands bare.
    for (std::string name : {"with space.mp4", "it's \"quoted\".mp4",
                             "caf\xc3\xa9 \xe6\x97\xa5.mp4", "-leading dash.mp4"}) {
        test::make_clip(tmp / name, {.seconds = 0.2});
        test::CaptureOutput console;
        // A bare name in the working directory, as the output directory too.
        EXPECT_TRUE(convert_video(name, "")) << name << console.err();
        console.stop();
        // Drops the four bytes of \".mp4\"; the cut is counted from the end, so the multi-byte
        // characters before it do not matter.
        std::string stem = name.substr(0, name.size() - 4);
        // The output directory is also the source's, which is when the name gets the recoded_
        // prefix; with a separate directory it has none.
        EXPECT_EQ(test::probe_back(tmp / ("recoded_" + stem + "_DR_compatible.mov")).video_codec,
                  "dnxhd")
            << name;
    }
}

TEST_F(Converter, FfmpegFailureShowsTheLogTail) {
    test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    // More lines than the tail holds, fewer, and none at all; with none the header is still
    // printed and nothing follows it.
    for (int lines : {25, 3, 0}) {
        // Each line is padded with a tab, spaces and a carriage return, which the expected tail
        // lacks, so the converter has to trim both ends.
        auto path = fake_ffmpeg("i=1; while [ $i -le " + std::to_string(lines) +
                                " ]; do printf '\\t line %d \\r\\n' $i; i=$((i+1)); done; exit 1");
        test::CaptureOutput console;
        EXPECT_FALSE(convert_video(tmp / "clip.mp4", out_dir));
        console.stop();
        std::string tail;
        // For 25 lines the tail starts at 25 - 9 = 16 and holds 16 to 25; for 3 the maximum keeps
        // the start at 1.
        for (int i = std::max(1, lines - 9); i <= lines; ++i)
            tail += "line " + std::to_string(i) + "\n";
        std::string err = console.err();
        std::string header = "Check ffmpeg_output.log for details.\nLast 10 lines of FFmpeg log:\n";
        ASSERT_NE(err.find(header), std::string::npos) << err;
        EXPECT_EQ(err.substr(err.find(header) + header.size()), tail) << lines;
        // Searching backwards from position 0 can match nowhere but at the start, so this asks
        // whether the text begins with the message.
        EXPECT_EQ(err.rfind("Error during FFmpeg conversion: Command 'ffmpeg -hide_banner", 0), 0u);
        EXPECT_NE(err.find("' returned non-zero exit status 1.\n"), std::string::npos);
    }
}

TEST_F(Converter, RealFfmpegRefusalIsReportedWithItsReason) {
    // The clip has to be good enough for ffprobe, or the conversion would end before ffmpeg and no
    // log tail would be shown.
    test::make_clip(tmp / "tiny.mp4", {.seconds = 0.2, .undecodable = true});
    test::CaptureOutput console;
    EXPECT_FALSE(convert_video(tmp / "tiny.mp4", out_dir));
    console.stop();
    EXPECT_NE(console.err().find("Last 10 lines of FFmpeg log:\n"), std::string::npos);
    EXPECT_NE(test::read_file("ffmpeg_output.log").find("dnxhd"), std::string::npos);
}

TEST_F(Converter, FailuresBeforeFfmpegLeaveTheLogAlone) {
    // Opening the log for a new run empties it, so finding this text again at the end proves that
    // none of these failures got that far.
    test::write_file("ffmpeg_output.log", "earlier run\n");
    test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    test::make_clip(tmp / "sound.m4a", {.audio = true, .extension = "m4a", .extra = {"-vn"}});
    {
        test::CaptureOutput console;
        EXPECT_FALSE(convert_video(tmp / "missing.mp4", out_dir));
        EXPECT_FALSE(convert_video(tmp / "sound.m4a", out_dir)); // no video stream
        console.stop();
        const std::string abort =
            "Error: Could not retrieve video stream information. Aborting conversion.\n";
        EXPECT_NE(console.err().find(abort), std::string::npos);
        // The last occurrence has to end exactly where the text ends: the abort line closes the
        // output, after whatever the probe said.
        EXPECT_EQ(console.err().rfind(abort), console.err().size() - abort.size());
    }
    {
        test::CaptureOutput console;
        try {
            // Quality names are matched with their case, and an unknown one leaves as an exception
            // instead of a false result.
            convert_video(tmp / "clip.mp4", out_dir, "Medium");
            FAIL() << "no lookup failure";
        } catch (const config::LookupError& e) {
            EXPECT_STREQ(e.what(), "'Medium'");
        }
        console.stop();
        // The \"Converting\" line is absent, so the lookup fails after the probe but before the
        // output is announced.
        EXPECT_EQ(console.out(), "Analyzing input file: " + tmp / "clip.mp4" + "\n");
    }
    EXPECT_EQ(test::read_file("ffmpeg_output.log"), "earlier run\n");
    EXPECT_FALSE(test::path_exists(out_dir + "/clip_DR_compatible.mov"));
}

TEST_F(Converter, MalformedProbeAnswers) {
    // There are three outcomes. No stream at all aborts the conversion, a stream without a size is
    // a parse error that names the missing key, and a value of the wrong type leaves as an
    // exception. The empty stream names 'width', which shows that it is looked up before 'height'.
    struct Case {
        const char* json;
        const char* message; // nullptr: the failure passes to the caller
    } cases[] = {
        {R"({})", "Error: Could not retrieve video stream information. Aborting conversion.\n"},
        {R"({"streams": null})",
         "Error: Could not retrieve video stream information. Aborting conversion.\n"},
        {R"({"streams": [{"height": 720}]})", "Error parsing video stream info: 'width'\n"},
        {R"({"streams": [{}]})", "Error parsing video stream info: 'width'\n"},
        {R"({"streams": [{"width": 1280}]})", "Error parsing video stream info: 'height'\n"},
        {R"({"streams": "abc"})", nullptr},
        {R"({"streams": [7]})", nullptr},
        {R"({"streams": [{"width": 1, "height": "720"}]})", nullptr},
        {R"([1, 2])", nullptr},
    };
    // The fake answers with the file's content whatever it is asked, so in.mp4 need not exist and
    // each case only has to rewrite probe.json.
    test::write_script(tmp / "bin/ffprobe", "cat \"" + tmp / "probe.json" + "\"");
    test::PathPrepend path(tmp / "bin");
    for (const auto& c : cases) {
        test::write_file(tmp / "probe.json", c.json);
        test::CaptureOutput console;
        if (c.message) {
            EXPECT_FALSE(convert_video("in.mp4", out_dir)) << c.json;
            console.stop();
            EXPECT_EQ(console.err(), c.message) << c.json;
        } else {
            EXPECT_THROW(convert_video("in.mp4", out_dir), std::exception) << c.json;
        }
    }
    EXPECT_FALSE(test::path_exists("ffmpeg_output.log"));
}

TEST_F(Converter, GuardedRunFailures) {
    test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    {
        // ffprobe reachable, ffmpeg not.
        std::filesystem::create_symlink("/usr/bin/ffprobe", tmp / "bin/ffprobe");
        // PATH is replaced here, not extended. With the link to ffprobe as the only tool in the
        // directory, an installed ffmpeg cannot be found.
        test::ScopedEnv path("PATH", tmp / "bin");
        test::CaptureOutput console;
        EXPECT_FALSE(convert_video(tmp / "clip.mp4", out_dir));
        console.stop();
        EXPECT_EQ(console.err(),
                  "Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.\n");
        // The log is there but empty: it is opened before the start of ffmpeg is tried.
        EXPECT_EQ(test::read_file("ffmpeg_output.log"), "");
    }
    {
        // The log cannot be created: ffmpeg is not started.
        ::unlink("ffmpeg_output.log");
        ::mkdir("ffmpeg_output.log", 0755);
        // A directory under the log's name makes the open fail even for root, whom missing write
        // permission would not stop.
        test::CaptureOutput console;
        EXPECT_FALSE(convert_video(tmp / "clip.mp4", out_dir));
        console.stop();
        EXPECT_EQ(console.err(), "An unexpected error occurred: Cannot open 'ffmpeg_output.log' "
                                 "for writing: Is a directory\n");
        EXPECT_FALSE(test::path_exists(out_dir + "/clip_DR_compatible.mov"));
        ::rmdir("ffmpeg_output.log");
    }
    {
        // An output directory that does not exist is ffmpeg's own failure.
        test::CaptureOutput console;
        // The converter does not check the directory itself, so the failure comes with ffmpeg's
        // exit status and not as an unexpected error.
        EXPECT_FALSE(convert_video(tmp / "clip.mp4", tmp / "no/such/dir"));
        console.stop();
        EXPECT_NE(console.err().find("Error during FFmpeg conversion: "), std::string::npos);
    }
}

// What a window shows of a failure: the tool that failed, its own lines, and
// the one that tells why.
TEST_F(Converter, EachFailureHandsItsCause) {
    test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    test::write_file(tmp / "notes.txt", "not a video\n");
    // Lets PATH be narrowed to this one directory below while the probe still works.
    std::filesystem::create_symlink("/usr/bin/ffprobe", tmp / "bin/ffprobe");
    struct Case {
        const char* name;
        std::string source;
        // The fakes use only printf and exit, which the shell has built in, because PATH offers
        // them no other programs.
        std::string ffmpeg; // the fake's body; none: no ffmpeg
        bool with_ffprobe;
        bool in_log;
        std::string said;
        std::string message_start;
    } cases[] = {
        {"ffmpeg fails", tmp / "clip.mp4",
         "printf '[h264 @ 0x1] Invalid NAL unit size (0 > 867).\\nCannot determine format of "
         "input stream 0:0 after EOF\\nError marking filters as finished\\nConversion "
         "failed!\\n'; exit 1",
         true, true, "Cannot determine format of input stream 0:0 after EOF",
         "Error during FFmpeg conversion: Command 'ffmpeg "},
        {"not a video", tmp / "notes.txt", "exit 0", true, false,
         "Invalid data found when processing input", "Error running ffprobe: Command 'ffprobe "},
        {"no ffmpeg", tmp / "clip.mp4", "", true, false,
         "FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.",
         "Error: FFmpeg not found."},
        {"no ffprobe", tmp / "clip.mp4", "exit 0", false, false,
         "ffprobe not found. Please ensure FFmpeg is installed and in your PATH.",
         "Error: ffprobe not found."},
    };
    // The fake is removed before each case, or the one of an earlier case would still answer in
    // the case that wants no ffmpeg. In the first case the line picked as the cause is the second
    // of four, so taking simply the first or the last line of the log would fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((tmp / "bin/ffmpeg").c_str());
        if (!c.ffmpeg.empty())
            test::write_script(tmp / "bin/ffmpeg", c.ffmpeg);
        // bin/none does not exist, so neither tool is found there; ffprobe is the one reported
        // because the probe comes first.
        test::ScopedEnv path("PATH", c.with_ffprobe ? tmp / "bin" : tmp / "bin/none");
        test::CaptureOutput console;
        const ConversionReport report =
            convert_video(c.source, out_dir, "medium", ConvertOptions{});
        console.stop();
        ASSERT_FALSE(report.converted);
        // Asserted because every check below reads through it.
        ASSERT_TRUE(report.cause);
        EXPECT_EQ(report.cause->in_log, c.in_log);
        EXPECT_EQ(report.cause->said, c.said);
        EXPECT_EQ(report.cause->message.rfind(c.message_start, 0), 0u) << report.cause->message;
        // The window's message and the console's are the same text, so the two cannot drift apart.
        EXPECT_NE(console.err().find(report.cause->message), std::string::npos);
        // ffprobe's own lines, as it wrote them; ffmpeg's are in its log.
        if (c.source == tmp / "notes.txt") {
            // The full line starts with the file's path, which the short form in said leaves out.
            EXPECT_EQ(report.cause->output, c.source + ": " + c.said);
        } else {
            EXPECT_EQ(report.cause->output, "");
        }
    }
}

TEST_F(Converter, StopEndsFfmpegAndLeavesItsOutput) {
    test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    // exec keeps the process ID, so the number written by the shell is also that of the sleep, and
    // the last check looks at the very process that had to end.
    auto path = fake_ffmpeg("echo $$ > \"" + tmp / "started" + "\"; exec sleep 300");
    std::stop_source stop;
    // The conversion blocks this thread, so the stop has to come from another. It waits for
    // content and not just for the file, because the shell creates the file before echo writes the
    // number.
    std::thread stopper([&] {
        test::wait_until([&] {
            return test::path_exists(tmp / "started") && !test::read_file(tmp / "started").empty();
        });
        stop.request_stop();
    });
    test::CaptureOutput console;
    // The stop token is the last parameter of this overload, so the ones before it are spelled
    // out.
    EXPECT_THROW(convert_video(tmp / "clip.mp4", out_dir, "medium", "dnxhd", "pcm_s16le",
                               "_DR_compatible", "recoded_", ".mov", stop.get_token()),
                 Cancelled);
    // Reached even when the wrong exception is thrown, since the macro catches it; destroying a
    // thread that was not joined would end the whole test program.
    stopper.join();
    console.stop();
    // A stop is no failure of the converter: nothing after the "Converting" line.
    EXPECT_EQ(console.err(), "");
    EXPECT_TRUE(test::process_gone(std::stoi(test::read_file(tmp / "started"))));
}

// The tool paths are read once at start-up, so these run the driver program.
TEST(ConverterSettings, ToolPathsComeFromTheEnvironment) {
    test::TempDir tmp;
    test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    // An empty optional stands for a variable that is not set, which is how the defaults come to
    // light whatever the tester's own environment holds.
    auto config = [&](std::map<std::string, std::optional<std::string>> env) {
        return test::run_process({VC_ENGINE_DRIVER, "config"}, env).out;
    };
    EXPECT_EQ(config({{"FFMPEG_PATH", std::nullopt}, {"FFPROBE_PATH", std::nullopt}}),
              "FFMPEG_PATH=[ffmpeg]\nFFPROBE_PATH=[ffprobe]\n");
    EXPECT_EQ(config({{"FFMPEG_PATH", "/usr/bin/ffmpeg"}, {"FFPROBE_PATH", std::nullopt}}),
              "FFMPEG_PATH=[/usr/bin/ffmpeg]\nFFPROBE_PATH=[ffprobe]\n");

    // Empty names no program: both probes report it and the conversion aborts.
    auto r = test::run_process({VC_ENGINE_DRIVER, "convert", tmp / "clip.mp4", tmp.path()},
                               {{"FFPROBE_PATH", ""}}, tmp.path());
    const std::string not_found =
        "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.\n";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, not_found + not_found +
                         "Error: Could not retrieve video stream information. Aborting "
                         "conversion.\n");

    // A full path to ffmpeg is used as given, in a directory of its own.
    test::write_script(tmp / "my ffmpeg", "echo \"$0\" > \"" + tmp / "ran" + "\"");
    r = test::run_process({VC_ENGINE_DRIVER, "convert", tmp / "clip.mp4", tmp.path()},
                          {{"FFMPEG_PATH", tmp / "my ffmpeg"}}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(tmp / "ran"), tmp / "my ffmpeg\n");
}

// Started from a shell, the program has the terminal as its standard input;
// ffmpeg, in a process group of its own, must neither touch it nor hang on it.
TEST(ConverterSettings, RunsWithATerminalAsStandardInput) {
    test::TempDir tmp;
    test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // posix_spawn takes an array of writable char pointers, so the strings live in a local array
    // that outlasts the call.
    std::string args[] = {VC_ENGINE_DRIVER, "convert", tmp / "clip.mp4", tmp.path()};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child has to work in the temporary directory, since it writes its log and progress files
    // under relative names.
    posix_spawn_file_actions_addchdir_np(&actions, tmp.path().c_str());
    // Opened by a session leader, the terminal becomes its controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 0, ::ptsname(master), O_RDWR, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session has no controlling terminal yet, which is what lets the child acquire the one
    // it opens as its standard input.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, &attr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(slave);
    int status = -1;
    // A process in a background group is stopped by a signal when it reads from its controlling
    // terminal, and would then never end. Hence a wait with a limit; the call that sees the child
    // end also reaps it and fills in status.
    bool ended = test::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                  std::chrono::seconds(60));
    if (!ended) {
        ::kill(pid, SIGKILL);
        // ffmpeg has a process group of its own and outlives the driver's death, so it is found by
        // the output path among its arguments.
        for (pid_t p : test::find_processes(tmp / "recoded_clip_DR_compatible.mov"))
            ::kill(p, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    // Comes after the clean-up because a failed assertion leaves the function at once.
    ASSERT_TRUE(ended) << "the conversion hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(test::probe_back(tmp / "recoded_clip_DR_compatible.mov").video_codec, "dnxhd");
}

// A source cut in the middle: ffmpeg converts what is there and ends with
// status 0; the output holds about half of the source.
TEST_F(Converter, ShortOutputIsToldWithBothDurations) {
    std::string source = test::make_cut_clip(tmp / "cut.mp4");
    std::string output = out_dir + "/cut_DR_compatible.mov";
    test::CaptureOutput console;
    ASSERT_TRUE(convert_video(source, out_dir)); // still a conversion, with a warning
    console.stop();
    // The whole error text has to match, so a second warning would fail as well. The range of 3 to
    // 5 seconds allows for where the cut falls among the frames.
    EXPECT_TRUE(std::regex_match(
        console.err(),
        std::regex("Warning: the output holds 0:0[345] of the source's 0:08: '" + output +
                   "' is incomplete \\(a source cut short or damaged, or ffmpeg "
                   "ended from outside\\)\\.\n")))
        << console.err();

    // The report tells the same, and the caller may print the warning itself.
    {
        std::string other_dir = tmp / "other";
        ::mkdir(other_dir.c_str(), 0755);
        test::CaptureOutput quiet;
        ConversionRequest options;
        // Turns off only the printing: the report is still marked incomplete, and
        // short_output_warning() builds the text from it.
        options.warn_short_output = false;
        ConversionReport report = convert_video(source, other_dir, options);
        quiet.stop();
        EXPECT_TRUE(report.converted);
        EXPECT_TRUE(report.incomplete);
        EXPECT_EQ(report.output_file_path, other_dir + "/cut_DR_compatible.mov");
        EXPECT_EQ(report.source_seconds, 8.0);
        ASSERT_TRUE(report.output_seconds);
        EXPECT_GT(*report.output_seconds, 2.5);
        EXPECT_LT(*report.output_seconds, 5.5);
        EXPECT_EQ(quiet.err(), "");
        // The first 27 characters end with the minutes' digit, before the seconds, which may vary.
        EXPECT_EQ(short_output_warning(report).substr(0, 27), "Warning: the output holds 0");
    }
}

TEST_F(Converter, WholeOutputGivesNoWarning) {
    std::string source = test::make_cut_clip(tmp / "whole.mp4", 8, false);
    // A stale progress file of an earlier run that wrote nothing.
    test::write_file("ffmpeg_progress.log", "out_time_ms=0\nprogress=end\n");
    test::CaptureOutput console;
    // Had the stale 0 been taken for this run, all 8 seconds would count as missing; a real run
    // replaces the file with its own figures.
    ConversionReport report = convert_video(source, out_dir, ConversionRequest{});
    console.stop();
    EXPECT_EQ(console.err(), "");
    EXPECT_TRUE(report.converted);
    EXPECT_FALSE(report.incomplete);
    EXPECT_EQ(report.source_seconds, 8.0);
    ASSERT_TRUE(report.output_seconds);
    EXPECT_GT(*report.output_seconds, 7.9);
}

// A progress file that this run did not write tells nothing about its output.
TEST_F(Converter, ProgressFileOfAnEarlierRunIsNotRead) {
    // Three seconds are enough for the stale 0 to look short, as more than one second would be
    // missing. A shorter clip could pass even if the old file were read.
    test::make_clip(tmp / "clip.mp4", {.seconds = 3});
    test::write_file("ffmpeg_progress.log", "out_time_ms=0\nprogress=end\n");
    // Ends well but writes no progress, so the only such file is the old one and the output's
    // length has to stay unknown.
    auto path = fake_ffmpeg("exit 0");
    test::CaptureOutput console;
    ConversionReport report = convert_video(tmp / "clip.mp4", out_dir, ConversionRequest{});
    console.stop();
    EXPECT_TRUE(report.converted);
    EXPECT_FALSE(report.incomplete);
    EXPECT_FALSE(report.output_seconds);
    EXPECT_EQ(console.err(), "");
}

// Both limits have to be passed. Of 100 seconds, 98.5 lacks 1.5, over a second but under 2
// percent; 97.9 lacks 2.1 and is short. Of 8 seconds, 6.9 lacks 1.1 and is short, while 0 of 1
// lacks exactly one second and is not. A source length that is zero, negative or not a number
// never counts: -1 and -5 are 4 apart and still give false.
TEST(ShortOutput, MoreThanOneSecondAndTwoPercent) {
    struct Case {
        double source, output;
        bool is_short;
    } cases[] = {
        {8, 3.88, true},   {8, 7.5, false},
        {8, 6.9, true},    {100, 98.5, false},
        {100, 97.9, true}, {1, 0, false},
        {0, 0, false},     {8, 8.2, false},
        {-1, -5, false},   {std::nan(""), 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_short_output(c.source, c.output), c.is_short) << c.source << " " << c.output;
}

// An MXF or DV source holds its timecode in the container, with the tags that
// --strip-metadata drops; the output keeps it either way, as a timecode track.
TEST_F(Converter, ContainerTimecodeOutlivesTheTagsThatGo) {
    // Made without sound, so that the output has just two streams, the picture and the timecode
    // track.
    test::make_clip(tmp / "card.mxf",
                    {.seconds = 0.2,
                     .audio = false,
                     .extension = "mxf",
                     .extra = {"-c:v", "mpeg2video", "-timecode", "02:00:00:00", "-metadata",
                               "creation_time=2025-06-01T10:20:30Z"}});
    for (SourceTags tags : {SourceTags::All, SourceTags::None}) {
        const bool kept = tags == SourceTags::All;
        SCOPED_TRACE(kept ? "all" : "none");
        const std::string dir = out_dir + (kept ? "/all" : "/none");
        ::mkdir(dir.c_str(), 0755);
        ConvertOptions options;
        options.source_tags = tags;
        test::CaptureOutput console;
        ASSERT_TRUE(convert_video(tmp / "card.mxf", dir, "medium", options).converted)
            << console.err();
        console.stop();
        auto info = nlohmann::json::parse(test::run_capture(
            {"ffprobe", "-v", "error", "-show_entries",
             "stream=codec_name,codec_tag_string:stream_tags=timecode:format_tags", "-of", "json",
             dir + "/card_DR_compatible.mov"}));
        const std::string where = info.dump();
        // The count is asserted before the streams are used by index.
        ASSERT_EQ(info["streams"].size(), 2u) << where;
        EXPECT_EQ(info["streams"][0]["codec_name"], "dnxhd") << where;
        EXPECT_EQ(info["streams"][1]["codec_tag_string"], "tmcd") << where;
        EXPECT_EQ(info["streams"][1]["tags"]["timecode"], "02:00:00:00") << where;
        // If the output has no tags at all, this lookup yields a null value, for which contains()
        // is false, so the case without tags needs no branch.
        const nlohmann::json& format = info["format"]["tags"];
        // MXF's own names for the maker and the day it was shot.
        EXPECT_EQ(format.contains("company_name"), kept) << where;
        EXPECT_EQ(format.contains("modification_date"), kept) << where;
    }
}

// An output takes its source's times to the nanosecond; a time that cannot be
// read or set is a warning, never an exception.
TEST_F(Converter, OutputTakesItsSourcesTimes) {
    // Only the times are copied and nothing is decoded, so plain text can stand in for the videos.
    test::write_file(tmp / "shot.mp4", "a video\n");
    test::write_file(tmp / "made.mov", "its output\n");
    // The two times differ from each other, so a swap would show, and the extra 5 would be lost in
    // a copy of coarser precision.
    const test::FileTimes shot{test::utc_ns("2025-06-02T08:00:00", 5),
                               test::utc_ns("2025-06-01T10:20:30")};
    test::set_file_times(tmp / "shot.mp4", shot);
    test::CaptureOutput console;
    EXPECT_TRUE(copy_file_times(tmp / "shot.mp4", tmp / "made.mov"));
    EXPECT_EQ(test::file_times(tmp / "made.mov"), shot);

    // Set to something else first, so that a failed copy which still touched the output would be
    // noticed.
    const test::FileTimes other{test::utc_ns("2001-01-01T00:00:00"),
                                test::utc_ns("2001-01-01T00:00:00")};
    test::set_file_times(tmp / "made.mov", other);
    EXPECT_FALSE(copy_file_times(tmp / "gone.mp4", tmp / "made.mov"));
    EXPECT_EQ(test::file_times(tmp / "made.mov"), other);
    EXPECT_FALSE(copy_file_times(tmp / "shot.mp4", tmp / "gone.mov"));
    console.stop();
    // The whole text is compared, which also shows that the successful copy printed nothing. A
    // source that cannot be read and an output that cannot be set have different messages, and the
    // second names both files.
    EXPECT_EQ(console.err(), "Warning: Cannot read the time of '" + tmp / "gone.mp4" +
                                 "': No such file or directory\n"
                                 "Warning: Cannot give '" +
                                 tmp / "gone.mov" + "' the time of '" + tmp / "shot.mp4" +
                                 "': No such file or directory\n");
}
