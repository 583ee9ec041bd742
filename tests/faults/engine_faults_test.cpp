// SPDX-License-Identifier: GPL-3.0-or-later
// What the engine does with bad sources, odd names, killed tools and full
// disks: a clear message, false or a failure for the caller, and nothing lost.
#include "converter.h"
#include "fixtures.h"
#include "tool_runner.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vc;

namespace {

// Makes real clips, runs the converter on them and judges it by its return value, its console text
// and the files left on disk. Most tests call the converter in this process through convert(),
// which captures both output streams; the last one starts a driver program instead, to give it an
// environment of its own. The fixture makes a temporary directory the working directory, and the
// relative output directories and the progress file depend on that. Successful outputs are mostly
// probed again for their codec rather than trusted on the return value.
enum class Outcome { Converts, Aborts, FfmpegFails };

struct Console {
    bool ok;
    std::string out, err;
};

// Stops the capture before reading it, so the text is complete and later test messages go to the
// normal streams.
Console convert(const std::string& input, const std::string& dir) {
    test::CaptureOutput console;
    bool ok = convert_video(input, dir);
    console.stop();
    return {ok, console.out(), console.err()};
}

} // namespace

class EngineFaults : public ::testing::Test {
protected:
    // Declaration order matters: cwd and out_dir are built from tmp, and tmp is destroyed last.
    test::TempDir tmp;
    test::ScopedCwd cwd{tmp.path()};
    std::string out_dir = tmp / "out";
    void SetUp() override { ::mkdir(out_dir.c_str(), 0755); }
};

TEST_F(EngineFaults, Sources) {
    using C = test::ClipSpec;
    struct Case {
        // Serves as the source's file name and, without its extension, as the stem of the expected
        // output.
        const char* name;
        std::function<void(const std::string&)> make;
        Outcome outcome;
        // Whether the output must carry an audio track; read only for Converts.
        bool sound;
    } cases[] = {
        {"zero.mp4", [](auto& p) { test::write_file(p, ""); }, Outcome::Aborts, false},
        {"cut.mp4", // the index sits at the end of an mp4: a cut one has none
         [](auto& p) {
             // make_clip writes the clip to p, and its shortened bytes then replace it there.
             // substr clamps to the length, so the clip has to be longer than 9000 bytes for this
             // to cut anything.
             test::write_file(p, test::read_file(test::make_clip(p, C{})).substr(0, 9000));
         },
         Outcome::Aborts, false},
        {"cut.mkv", // a cut Matroska file keeps the frames before the cut
         [](auto& p) {
             std::string whole = test::read_file(test::make_clip(p, C{.extension = "mkv"}));
             test::write_file(p, whole.substr(0, whole.size() / 2));
         },
         Outcome::Converts, true},
        {"sound.m4a", [](auto& p) { test::make_clip(p, C{.extension = "m4a", .extra = {"-vn"}}); },
         Outcome::Aborts, false},
        {"still.png",
         [](auto& p) {
             test::make_clip(p, C{.audio = false, .extension = "png", .extra = {"-frames:v", "1"}});
         },
         Outcome::Converts, false},
        {"tiny.mp4", // a whole index over zeros
         [](auto& p) { test::make_clip(p, C{.seconds = 0.2, .undecodable = true}); },
         Outcome::FfmpegFails, true},
        {"odd.mkv",
         [](auto& p) {
             test::make_clip(p, C{.width = 321, .height = 241, .seconds = 0.3, .extension = "mkv"});
         },
         Outcome::Converts, true},
        {"vfr.mkv", // frames at uneven times
         [](auto& p) {
             test::make_clip(p, C{.seconds = 0.5,
                                  .extension = "mkv",
                                  .extra = {"-vf", "setpts='PTS+if(eq(mod(N,3),0),0.02/TB,0)'",
                                            "-fps_mode", "vfr"}});
         },
         Outcome::Converts, true},
        {"phone.mp4", // a portrait phone clip: rotation in the metadata
         [](auto& p) {
             test::make_clip(p, C{.width = 480,
                                  .height = 272,
                                  .seconds = 0.3,
                                  .extra = {"-metadata:s:v:0", "rotate=90"}});
         },
         Outcome::Converts, true},
        {"hevc10-4k.mp4",
         [](auto& p) {
             test::make_clip(p, C{.width = 3840,
                                  .height = 2160,
                                  .seconds = 0.08,
                                  .audio = false,
                                  .extra = {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt",
                                            "yuv420p10le", "-x265-params", "log-level=error"}});
         },
         Outcome::Converts, false},
        {"surround.mov",
         [](auto& p) {
             test::make_clip(
                 p, C{.seconds = 0.3, .extension = "mov", .extra = {"-ac", "6", "-c:a", "aac"}});
         },
         Outcome::Converts, true},
        {"two-tracks.mkv",
         [](auto& p) {
             test::make_clip(p, C{.seconds = 0.3,
                                  .extension = "mkv",
                                  .extra = {"-map", "0:v", "-map", "1:a", "-map", "1:a"}});
         },
         Outcome::Converts, true},
    };
    // The cases share out_dir, so their order counts. cut.mp4 and cut.mkv both map to
    // cut_DR_compatible.mov: the aborting one has to come first, or its check that no output
    // exists would find the other's file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = tmp / c.name;
        c.make(source);
        std::string before = test::read_file(source);
        Console r = convert(source, out_dir);
        std::string stem = std::string(c.name).substr(0, std::string(c.name).rfind('.'));
        std::string output = out_dir + "/" + stem + "_DR_compatible.mov";
        switch (c.outcome) {
        case Outcome::Converts: {
            // Ends the whole test, later cases included, since there would be no sound output to
            // probe.
            ASSERT_TRUE(r.ok) << r.err;
            test::ReadBack back = test::probe_back(output);
            EXPECT_EQ(back.video_codec, "dnxhd");
            EXPECT_EQ(back.audio_codec, c.sound ? "pcm_s16le" : "");
            break;
        }
        // The converter gives up while reading the stream information, so not even a partial
        // output may appear.
        case Outcome::Aborts:
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.err.find("Error: Could not retrieve video stream information. Aborting "
                                 "conversion.\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(test::path_exists(output));
            break;
        // Nothing is asserted about the output here, as ffmpeg may have created a file before
        // failing.
        case Outcome::FfmpegFails:
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.err.find("Last 10 lines of FFmpeg log:\n"), std::string::npos) << r.err;
            break;
        }
        EXPECT_EQ(test::read_file(source), before); // the source is never touched
    }
}

TEST_F(EngineFaults, Names) {
    // The source name just fits the usual 255-byte limit, but the output swaps 4 bytes of
    // extension for an 18-byte suffix: 251 + 18 = 269.
    std::string long_name(251, 'n'); // 255 bytes with ".mp4"
    std::string deep = tmp.path();
    // Twelve levels of 61 bytes add 732 to the path, while each component stays well under the
    // limit for a name.
    for (int i = 0; i < 12; ++i) {
        deep += "/" + std::string(60, 'd');
        ::mkdir(deep.c_str(), 0755);
    }
    struct Case {
        // The expected output gets the recoded_ prefix when source and output directory are the
        // same, even if spelled differently: "." is tmp, where dot.mp4 lies. "out/.." is tmp too,
        // but up.mp4 lies in out, so it gets no prefix. An empty output marks the case that must
        // fail.
        std::string source_dir, name, output_dir, output;
    } cases[] = {
        {tmp.path(), "new\nline.mp4", out_dir, out_dir + "/new\nline_DR_compatible.mov"},
        // The output name is longer than the file system takes: ffmpeg's failure.
        {tmp.path(), long_name + ".mp4", out_dir, ""},
        {deep, "deep.mp4", deep, deep + "/recoded_deep_DR_compatible.mov"},
        {tmp.path(), "slash.mp4", out_dir + "/", out_dir + "/slash_DR_compatible.mov"},
        {tmp.path(), "dot.mp4", ".", "./recoded_dot_DR_compatible.mov"},
        {out_dir, "up.mp4", "out/..", "out/../up_DR_compatible.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string source = c.source_dir + "/" + c.name;
        test::make_clip(source, {.seconds = 0.2});
        Console r = convert(source, c.output_dir);
        if (c.output.empty()) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.err.find("Error during FFmpeg conversion: "), std::string::npos);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.err;
        // The path is announced exactly as built from the given directory, with "./" and ".." kept
        // and a newline in the name printed raw.
        EXPECT_NE(r.out.find("' to '" + c.output + "'\n"), std::string::npos) << r.out;
        EXPECT_EQ(test::probe_back(c.output).video_codec, "dnxhd");
    }
}

TEST_F(EngineFaults, SourceInTheRootDirectory) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to write into /";
    // The process id keeps runs at the same time from sharing a file in /.
    std::string source = "/vc-root-clip-" + std::to_string(::getpid()) + ".mp4";
    test::make_clip(source, {.seconds = 0.2});
    Console r = convert(source, "/");
    // Drops the leading slash and ".mp4", 5 characters in all: "/vc-root-clip-42.mp4" gives
    // "/recoded_vc-root-clip-42_DR_compatible.mov".
    std::string output = "/recoded_" + source.substr(1, source.size() - 5) + "_DR_compatible.mov";
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_EQ(test::probe_back(output).video_codec, "dnxhd");
    ::unlink(source.c_str());
    ::unlink(output.c_str());
}

TEST_F(EngineFaults, FfmpegKilledFromOutside) {
    // Long enough to be caught mid-run: 20 s at 640x360.
    std::string source = test::make_clip(tmp / "long.mp4", {.width = 640,
                                                            .height = 360,
                                                            .seconds = 20,
                                                            .audio = false,
                                                            .extra = {"-preset", "ultrafast"}});
    std::string output = out_dir + "/long_DR_compatible.mov";
    // convert() blocks until ffmpeg ends, so the kill has to come from a second thread.
    std::thread killer([&] {
        test::wait_until([&] { return !test::find_processes(output).empty(); });
        // The process shows up before it opens its output; waiting for the file as well ensures
        // there is a partial one to find afterwards.
        test::wait_until([&] { return test::path_exists(output); });
        for (pid_t pid : test::find_processes(output))
            ::kill(pid, SIGKILL);
    });
    Console r = convert(source, out_dir);
    // Joined before any check, because destroying a thread that is still joinable terminates the
    // program.
    killer.join();
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("' died with signal 9 (Killed).\nCheck ffmpeg_output.log for "
                         "details.\nLast 10 lines of FFmpeg log:\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(test::path_exists(output)); // the partial file stays

    // The next run is numbered past it.
    std::string short_source = test::make_clip(tmp / "long2.mp4", {.seconds = 0.2});
    ::rename(short_source.c_str(), source.c_str());
    // The 0.2 s clip now has the long one's name, so it asks for the same output and finds the
    // partial file there.
    r = convert(source, out_dir);
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(test::path_exists(out_dir + "/long_DR_compatible_1.mov"));
}

TEST_F(EngineFaults, FullFileSystem) {
    std::string small = tmp / "small";
    ::mkdir(small.c_str(), 0755);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    // Written after the mount so that it lies on the small file system; earlier, the mount would
    // have hidden it.
    test::write_file(small + "/other", "left alone");
    // Kept outside the mount, so the output has to fill the 64 KiB by itself.
    test::make_clip(tmp / "clip.mp4", {.seconds = 1.0});
    Console r = convert(tmp / "clip.mp4", small);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Error during FFmpeg conversion: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(test::read_file(small + "/other"), "left alone");
    ::umount2(small.c_str(), MNT_DETACH);
}

// A directory holding the file's name blocks it even for root, whom permission bits would not
// stop.
TEST_F(EngineFaults, ProgressFileThatCannotBeWritten) {
    ::mkdir("ffmpeg_progress.log", 0755);
    test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    Console r = convert(tmp / "clip.mp4", out_dir);
    // ffmpeg refuses to start without its progress file; the log says why.
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Last 10 lines of FFmpeg log:\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ffmpeg_progress.log"), std::string::npos) << r.err;
}

TEST(EngineToolPaths, UnusableFfmpegPaths) {
    test::TempDir tmp;
    test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    // A valid script, so that only the missing right to execute it is at stake.
    test::write_file(tmp / "not-executable", "#!/bin/sh\n");
    const std::string not_found =
        "Error: FFmpeg not found. Please ensure FFmpeg is installed and in your PATH.\n";
    for (std::string ffmpeg : {std::string(""), tmp.path(), tmp / "not-executable"}) {
        // A child process takes FFMPEG_PATH for itself alone, leaving this process's environment
        // unchanged.
        auto r = test::run_process({VC_ENGINE_DRIVER, "convert", tmp / "clip.mp4", tmp.path()},
                                   {{"FFMPEG_PATH", ffmpeg}}, tmp.path());
        EXPECT_EQ(r.status, 1) << ffmpeg;
        // Compared whole, so any extra line on standard error fails too.
        EXPECT_EQ(r.err, not_found) << ffmpeg;
        EXPECT_EQ(test::read_file(tmp / "ffmpeg_output.log"), "");
    }
}
