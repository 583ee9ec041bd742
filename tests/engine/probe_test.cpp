// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtures.h"
#include "probe_ahead.h"
#include "tool_runner.h"
#include "utils.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

using namespace vc;

namespace {
// The video and audio probes both print exactly this text when there is no ffprobe to start. The
// duration probe words the same failure differently.
const std::string kNotFound =
    "Error: ffprobe not found. Please ensure FFmpeg is installed and in your PATH.\n";
// Ends in a blank because each test appends the file name as the message shows it: quoted when it
// holds a space ('nothing here.mp4'), bare otherwise (x.mp4).
const std::string kVideoCmd = "ffprobe -v error -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height,avg_frame_rate,duration_ts,bit_rate,"
                              "pix_fmt -of json ";
const std::string kAudioCmd = "ffprobe -v error -select_streams a:0 -show_entries "
                              "stream=codec_name,sample_rate,channels,bit_rate -of json ";
} // namespace

// Each test works inside its own temporary directory, so relative names such as "x.mp4" or
// "-silent.mp4" resolve there and nowhere else.
class Probe : public ::testing::Test {
protected:
    test::TempDir tmp;
    // Must stay declared after tmp: its initialiser needs tmp.path(), and members are destroyed in
    // reverse order, so this one goes before the directory it stands in.
    test::ScopedCwd cwd{tmp.path()};

    // A fake ffprobe first on PATH that prints the given output and status.
    std::unique_ptr<test::PathPrepend> fake(const std::string& out, const std::string& err,
                                            int status = 0) {
        // The texts go through files instead of into the script, so that quotes, line breaks and
        // bytes that are not UTF-8 reach the probe unchanged.
        test::write_file(tmp / "fake.out", out);
        test::write_file(tmp / "fake.err", err);
        // The script ignores its arguments, which is why the tests can probe an "x.mp4" that does
        // not exist.
        test::write_script(tmp / "bin/ffprobe", "cat '" + tmp / "fake.out" + "'; cat '" +
                                                    tmp / "fake.err" + "' >&2; exit " +
                                                    std::to_string(status));
        // The caller has to keep the returned guard in a variable for as long as the fake is to be
        // found. A discarded result would end it at once.
        return std::make_unique<test::PathPrepend>(tmp / "bin");
    }
    // fake() and the wrapper of ProbeAheadTest write their script into bin, so the directory has
    // to exist before either runs.
    void SetUp() override { ::mkdir((tmp / "bin").c_str(), 0755); }
};

TEST_F(Probe, RealFfprobeDescribesAClip) {
    test::make_clip("with sound.mp4", {.width = 320, .height = 240, .audio = true});
    test::make_clip("-silent.mp4", {.width = 640, .height = 360, .audio = false});
    // Capturing starts after the clips are made, so that only what the probes print is judged.
    test::CaptureOutput console;
    auto video = get_video_info("with sound.mp4");
    auto audio = get_audio_info("with sound.mp4");
    auto silent = get_audio_info("-silent.mp4");
    auto silent_video = get_video_info("-silent.mp4");
    auto duration = get_video_duration("with sound.mp4");
    console.stop();
    EXPECT_EQ(console.err(), "");
    // An ASSERT, because the lines below dereference these optionals.
    ASSERT_TRUE(video && audio && silent && silent_video && duration);
    const auto& v = (*video)["streams"][0];
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], 320);
    EXPECT_EQ(v["height"], 240);
    EXPECT_EQ((*audio)["streams"][0]["codec_name"], "aac");
    EXPECT_EQ((*silent_video)["streams"][0]["width"], 640); // a leading "-" is still a file
    // A clip without sound is a successful probe with an empty stream list, not a failed one.
    EXPECT_TRUE((*silent)["streams"].empty());
    EXPECT_NEAR(*duration, 1.0, 0.1);
}

TEST_F(Probe, RealFfprobeOnAMissingFile) {
    test::CaptureOutput console;
    EXPECT_FALSE(get_video_info("nothing here.mp4"));
    EXPECT_FALSE(get_audio_info("nothing here.mp4"));
    EXPECT_FALSE(get_video_duration("nothing here.mp4"));
    // The three probes report one failure in three ways. Video prints the error text after
    // "ffprobe Stderr: " with a single line break, audio prints it after "Stderr: " as it came and
    // adds a break of its own (hence two), and duration leaves it out.
    EXPECT_EQ(console.err(),
              "Error running ffprobe: Command '" + kVideoCmd +
                  "'nothing here.mp4'' returned non-zero exit status 1.\n"
                  "ffprobe Stderr: nothing here.mp4: No such file or directory\n"
                  "Error running ffprobe: Command '" +
                  kAudioCmd +
                  "'nothing here.mp4'' returned non-zero exit status 1.\n"
                  "Stderr: nothing here.mp4: No such file or directory\n\n"
                  "Error getting video duration: Command 'ffprobe -v error -show_entries "
                  "format=duration -of default=noprint_wrappers=1:nokey=1 'nothing here.mp4'' "
                  "returned non-zero exit status 1.\n");
    EXPECT_EQ(console.out(), "");
}

// Lines holding "mpp_soc" or "mpp_platform" are dropped, in lower case only, and the rest is
// joined again with "\n" and printed with a final break. Two empty lines join to "\n" and print as
// "\n\n", while a single one joins to nothing, so not even the prefix is printed.
TEST_F(Probe, VideoInfoFiltersStandardError) {
    struct Case {
        std::string err, printed;
    } cases[] = {
        {"mpp_soc: x\r\nfoo mpp_platform bar\n", ""},
        {"a MPP_PLATFORM b\nmpp_soc\n", "ffprobe Stderr: a MPP_PLATFORM b\n"},
        {"one\ntwo\n", "ffprobe Stderr: one\ntwo\n"},
        {"\nmpp_soc\n", ""},                                     // one empty line left
        {"\n\nmpp_soc", "ffprobe Stderr: \n\n"},                 // two empty lines left
        {"a\vb\xe2\x80\xa8mpp_soc c", "ffprobe Stderr: a\nb\n"}, // wider line boundaries
    };
    for (const auto& c : cases) {
        auto path = fake(R"({"streams": [{"width": 1, "height": 2}]})", c.err);
        test::CaptureOutput console;
        auto info = get_video_info("x.mp4");
        console.stop();
        // Noise on standard error does not spoil a run that ended with status 0: the JSON is still
        // returned.
        ASSERT_TRUE(info);
        EXPECT_EQ((*info)["streams"][0]["height"], 2);
        EXPECT_EQ(console.err(), c.printed) << c.err;
    }
}

TEST_F(Probe, FailuresOfTheInfoProbes) {
    {
        // With an empty standard error the video probe leaves out its "Stderr" line, while the
        // audio probe prints the bare label. Each block has its own scope, so that its fake and
        // its capture end before the next begins.
        auto path = fake("", "", 1);
        test::CaptureOutput console;
        EXPECT_FALSE(get_video_info("x.mp4"));
        EXPECT_FALSE(get_audio_info("x.mp4"));
        EXPECT_EQ(console.err(), "Error running ffprobe: Command '" + kVideoCmd +
                                     "x.mp4' returned non-zero exit status 1.\n"
                                     "Error running ffprobe: Command '" +
                                     kAudioCmd +
                                     "x.mp4' returned non-zero exit status 1.\n"
                                     "Stderr: \n");
    }
    {
        auto path = fake(R"({"streams": []})", "mpp_soc\nwarn\n");
        test::CaptureOutput console;
        EXPECT_EQ(get_audio_info("x.mp4"), nlohmann::json::parse(R"({"streams": []})"));
        EXPECT_EQ(console.err(), ""); // the audio probe never prints a successful stderr
    }
    {
        // Status 0 with unreadable JSON throws instead of giving nullopt. "kept" is still printed,
        // once, so the video probe reports standard error before it parses.
        auto path = fake("not json", "kept\n");
        test::CaptureOutput console;
        EXPECT_THROW(get_video_info("x.mp4"), nlohmann::json::parse_error);
        EXPECT_THROW(get_audio_info("x.mp4"), nlohmann::json::parse_error);
        EXPECT_EQ(console.err(), "ffprobe Stderr: kept\n");
    }
    {
        // The JSON is good here, but standard error is not valid UTF-8. Both probes throw, even
        // the audio one, which would not have printed that text.
        auto path = fake("{}", "\xff\n");
        EXPECT_THROW(get_video_info("x.mp4"), std::runtime_error);
        EXPECT_THROW(get_audio_info("x.mp4"), std::runtime_error);
    }
    {
        ::mkdir((tmp / "empty").c_str(), 0755);
        // PATH holds nothing but an empty directory, so neither a fake nor an installed ffprobe
        // can be found.
        test::ScopedEnv path("PATH", tmp / "empty");
        test::CaptureOutput console;
        EXPECT_FALSE(get_video_info("x.mp4"));
        EXPECT_FALSE(get_audio_info("x.mp4"));
        EXPECT_FALSE(get_video_duration("x.mp4"));
        EXPECT_EQ(console.err(), kNotFound + kNotFound +
                                     "Error getting video duration: No such program or not "
                                     "executable: 'ffprobe'\n");
    }
}

// Blanks around the number, an exponent, zero and a minus sign are all accepted. Empty output, a
// word or a second number gives nullopt and a message.
TEST_F(Probe, DurationReadsOneNumber) {
    struct Case {
        std::string out;
        std::optional<double> seconds;
    } cases[] = {
        {" 12.5\n", 12.5}, {"1e3", 1000.0}, {"0\n", 0.0},  {"-4", -4.0},
        {"", {}},          {"N/A\n", {}},   {"1 2\n", {}}, {"1\n2\n", {}},
    };
    for (const auto& c : cases) {
        // The text on standard error appears in no expected message: this probe does not pass it
        // on.
        auto path = fake(c.out, "ignored stderr\n");
        test::CaptureOutput console;
        EXPECT_EQ(get_video_duration("x.mp4"), c.seconds) << c.out;
        // The message quotes the output untouched, line break included, so "N/A\n" ends the
        // message as 'N/A, a break, then the closing quote.
        std::string expected =
            c.seconds ? ""
                      : "Error getting video duration: could not convert the duration to a "
                        "number: '" +
                            c.out + "'\n";
        EXPECT_EQ(console.err(), expected);
    }
    // Output that is not UTF-8 gives nullopt and a message here, where the info probes throw.
    auto path = fake("\xff", "");
    test::CaptureOutput console;
    EXPECT_FALSE(get_video_duration("x.mp4"));
    // rfind with position 0 tests only how the message starts, which leaves its remaining wording
    // open.
    EXPECT_EQ(console.err().rfind("Error getting video duration: 'ffprobe' wrote text that is not "
                                  "valid UTF-8",
                                  0),
              0u);
}

// The real ffprobe behind a wrapper that tells when each run has ended, and
// that hangs on a file named "slow".
class ProbeAheadTest : public Probe {
protected:
    // The base class goes first, since it creates the bin directory the wrapper is written to.
    void SetUp() override {
        Probe::SetUp();
        // For a "slow" file the script writes its process id to slow.tmp and renames it, so that a
        // reader of slow.pid cannot find it half written; exec then keeps that id for the sleep.
        // Other files go to ffprobe by its full path, as the bare name would find this wrapper
        // again. The last argument is logged after the run, and its exit status is passed on.
        test::write_script(tmp / "bin/ffprobe",
                           "case \"$*\" in *slow*) echo $$ > '" + tmp / "slow.tmp" + "'; mv '" +
                               tmp / "slow.tmp" + "' '" + tmp / "slow.pid" +
                               "'; exec sleep 300;; esac\n/usr/bin/ffprobe \"$@\"; rc=$?\n"
                               "for last; do :; done; echo \"$last\" >> '" +
                               tmp / "probed" + "'; exit $rc\n");
    }
    // The size of the log in bytes, not a count of runs: 0 until the first run has ended, growing
    // with each one.
    size_t probes() const {
        return test::path_exists(tmp / "probed") ? test::read_file(tmp / "probed").size() : 0;
    }
    // Built before SetUp creates the directory. That is enough, because PATH is searched only when
    // a program is started.
    test::PathPrepend path{tmp / "bin"};
};

TEST_F(ProbeAheadTest, AProbeMadeAheadServesOnlyTheSameUnchangedFile) {
    test::make_clip(tmp / "one.mp4", {.seconds = 1});
    test::make_clip(tmp / "two.mp4", {.seconds = 2});
    const std::string clip = tmp / "clip.mp4";
    struct Case {
        const char* what;
        std::function<void()> between; // after the probe ahead has ended
        bool from_ahead;
    };
    const Case cases[] = {
        {"unchanged", [] {}, true},
        {"replaced by another file",
         [&] {
             // Copying to a second name and renaming it over clip leaves the same path pointing at
             // a different file.
             std::filesystem::copy_file(tmp / "two.mp4", tmp / "new.mp4");
             std::filesystem::rename(tmp / "new.mp4", clip);
         },
         false},
        {"rewritten in place", [&] { ::utime(clip.c_str(), nullptr); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file(tmp / "one.mp4", clip,
                                   std::filesystem::copy_options::overwrite_existing);
        // An old modification time, so that "now" differs from it.
        ::utimbuf old{1'000'000'000, 1'000'000'000};
        ::utime(clip.c_str(), &old);
        // Clears the log of the row before, so that the wait below can only be met by this row's
        // probe.
        std::filesystem::remove(tmp / "probed");
        ProbeAhead ahead({});
        ahead.start(clip);
        // The probe ahead has to be over before the file is touched, or it might see the change
        // and the row would prove nothing.
        ASSERT_TRUE(test::wait_until([&] { return probes() > 0; }, std::chrono::seconds(30)));
        c.between();
        const std::string size_before = test::read_file(tmp / "probed");
        SourceProbe probe = ahead.take(clip, {});
        EXPECT_EQ(ahead.last_taken_ahead(), c.from_ahead);
        // The log grows during take() exactly when the result made ahead was refused and ffprobe
        // had to run again.
        EXPECT_EQ(test::read_file(tmp / "probed").size() > size_before.size(), !c.from_ahead);
        // What is taken describes the file as it is now.
        ASSERT_TRUE(probe.duration());
        // The clip's size tells which file it is now: as large as one.mp4 means 1 s, otherwise it
        // is two.mp4 with 2 s.
        EXPECT_NEAR(*probe.duration(),
                    std::filesystem::file_size(clip) == std::filesystem::file_size(tmp / "one.mp4")
                        ? 1.0
                        : 2.0,
                    0.1);
    }

    // A probe ahead of another file is not taken for this one.
    ProbeAhead ahead({});
    ahead.start(tmp / "two.mp4");
    SourceProbe probe = ahead.take(tmp / "one.mp4", {});
    EXPECT_FALSE(ahead.last_taken_ahead());
    EXPECT_NEAR(probe.duration().value_or(0), 1.0, 0.1);
}

TEST_F(ProbeAheadTest, AStopOrTheEndOfTheBatchEndsTheProbeRunningAhead) {
    test::make_clip(tmp / "slow.mp4");
    for (bool stop_batch : {true, false}) {
        SCOPED_TRACE(stop_batch ? "the batch is stopped" : "the batch ends");
        // A process id left by the first round would end the wait below at once, with the wrong
        // process.
        std::filesystem::remove(tmp / "slow.pid");
        std::stop_source batch;
        // Declared outside the block, so that the process can still be checked once the ProbeAhead
        // is gone.
        pid_t probe = 0;
        {
            ProbeAhead ahead(batch.get_token());
            ahead.start(tmp / "slow.mp4");
            ASSERT_TRUE(test::wait_until([&] { return test::path_exists(tmp / "slow.pid"); },
                                         std::chrono::seconds(30)));
            probe = std::stoi(test::read_file(tmp / "slow.pid"));
            if (stop_batch) {
                batch.request_stop();
                // The ProbeAhead still exists here, so the stop request alone has to end the
                // process.
                EXPECT_TRUE(test::wait_until([&] { return test::process_gone(probe); },
                                             std::chrono::seconds(10)));
                EXPECT_THROW(ahead.take(tmp / "slow.mp4", batch.get_token()), Cancelled);
            }
        }
        // No waiting here: when the batch simply ends, the process must already be gone as the
        // destructor returns.
        EXPECT_TRUE(test::process_gone(probe));
    }
}
