// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's options for editors and the space check, with the real
// program, ffmpeg and ffprobe.

#include "fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using vc::test::path_exists;

namespace {

const std::string kCli = VC_CLI;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

nlohmann::json streams_of(const std::string& path) {
    return nlohmann::json::parse(vc::test::run_capture(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,profile,width,height,pix_fmt,sample_rate,channels,"
         "color_range,color_space,color_transfer,color_primaries:stream_tags=language,"
         "handler_name",
         "-of", "json", path}))["streams"];
}

std::string tag(const nlohmann::json& stream, const char* key) {
    return stream.value("/tags"_json_pointer / key, std::string());
}

// The darkest luma of the first frame.
int first_frame_ymin(const std::string& path) {
    std::string out = vc::test::run_capture(
        {"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + path + ",signalstats",
         "-read_intervals", "%+#1", "-show_entries", "frame_tags=lavfi.signalstats.YMIN", "-of",
         "csv=p=0"});
    return std::stoi(out);
}

} // namespace

class CliEditing : public ::testing::Test {
protected:
    vc::test::TempDir tmp{"vc-cli-edit"};
    // A failed file's log is kept here, not in the home of whoever runs the tests.
    vc::test::TempDir state{"vc-cli-edit-state"};
    vc::test::ScopedEnv state_env{"XDG_STATE_HOME", state.path()};

    vc::test::ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), kCli);
        return vc::test::run_process(args, {}, tmp.path());
    }
    void mkdir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
};

// A screen recording: a small preview picture after the real one, and two
// audio tracks with their own rates, layouts, languages (one in the /T form
// that QuickTime does not take) and titles.
TEST_F(CliEditing, AllAudioKeepsEveryTrackAndTheMainPicture) {
    vc::test::run_capture({"ffmpeg",
                           "-nostdin",
                           "-v",
                           "error",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc2=size=320x240:rate=25:duration=0.4",
                           "-f",
                           "lavfi",
                           "-i",
                           "sine=f=440:d=0.4:sample_rate=48000",
                           "-f",
                           "lavfi",
                           "-i",
                           "sine=f=880:d=0.4:sample_rate=44100,aformat=channel_layouts=stereo",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc2=size=64x48:rate=25:duration=0.4",
                           "-map",
                           "0",
                           "-map",
                           "1",
                           "-map",
                           "2",
                           "-map",
                           "3",
                           "-c:v",
                           "libx264",
                           "-pix_fmt",
                           "yuv420p",
                           "-c:a",
                           "flac",
                           "-metadata:s:a:0",
                           "language=deu",
                           "-metadata:s:a:0",
                           "title=Microphone",
                           "-metadata:s:a:1",
                           "language=eng",
                           "-metadata:s:a:1",
                           "title=Game",
                           tmp / "rec.mkv"});

    mkdir(tmp / "all");
    auto r = cli({"--all-audio", "--audio-depth", "24", "-o", "all", "rec.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto streams = streams_of(tmp / "all/rec_DR_compatible.mov");
    ASSERT_EQ(streams.size(), 3u) << streams.dump(); // the preview left out
    EXPECT_EQ(streams[0]["codec_name"], "dnxhd");
    EXPECT_EQ(streams[0]["width"], 320);
    struct Track {
        std::string rate;
        int channels;
        std::string language, title;
    } expected[] = {{"48000", 1, "ger", "Microphone"}, {"44100", 2, "eng", "Game"}};
    for (size_t i = 0; i < 2; ++i) {
        const auto& s = streams[i + 1];
        EXPECT_EQ(s["codec_name"], "pcm_s24le") << s.dump();
        EXPECT_EQ(s["sample_rate"], expected[i].rate) << s.dump();
        EXPECT_EQ(s["channels"], expected[i].channels) << s.dump();
        EXPECT_EQ(tag(s, "language"), expected[i].language) << s.dump();
        EXPECT_EQ(tag(s, "handler_name"), expected[i].title) << s.dump();
    }

    // Without the option: today's choice, one 16-bit track.
    mkdir(tmp / "one");
    r = cli({"-o", "one", "rec.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    streams = streams_of(tmp / "one/rec_DR_compatible.mov");
    ASSERT_EQ(streams.size(), 2u) << streams.dump();
    EXPECT_EQ(streams[0]["width"], 320);
    EXPECT_EQ(streams[1]["codec_name"], "pcm_s16le");

    // 24 bits on the plain selection, at the source's rate.
    mkdir(tmp / "deep");
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 0.2, .extra = {"-ar", "48000"}});
    r = cli({"--audio-depth", "24", "-o", "deep", "clip.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    streams = streams_of(tmp / "deep/clip_DR_compatible.mov");
    ASSERT_EQ(streams.size(), 2u) << streams.dump();
    EXPECT_EQ(streams[1]["codec_name"], "pcm_s24le");
    EXPECT_EQ(streams[1]["sample_rate"], "48000");

    r = cli({"--audio-depth", "20", "clip.mp4"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "--audio-depth")) << r.err;
}

// Tags and range of the picture, with and without --keep-10bit.
TEST_F(CliEditing, ColourSurvivesAndTenBitsAreKept) {
    const std::vector<std::string> hlg = {"-c:v",        "libx265",          "-pix_fmt",
                                          "yuv420p10le", "-color_primaries", "bt2020",
                                          "-color_trc",  "arib-std-b67",     "-colorspace",
                                          "bt2020nc",    "-x265-params",     "log-level=error"};
    vc::test::make_clip(tmp / "hlg.mp4", {.seconds = 0.2, .extra = hlg});
    vc::test::make_clip(tmp / "rec709.mp4", {.seconds = 0.2,
                                             .extra = {"-color_primaries", "bt709", "-color_trc",
                                                       "bt709", "-colorspace", "bt709"}});
    vc::test::make_clip(tmp / "full.mp4",
                        {.seconds = 0.2,
                         .extra = {"-pix_fmt", "yuvj420p", "-color_range", "pc", "-color_primaries",
                                   "bt709", "-color_trc", "bt709", "-colorspace", "bt709"}});
    ASSERT_LT(first_frame_ymin(tmp / "full.mp4"), 16);

    struct Case {
        std::string source;
        bool keep;
        std::string profile, pix_fmt, primaries, transfer, matrix;
    } cases[] = {
        {"hlg", false, "DNXHR SQ", "yuv422p", "bt2020", "arib-std-b67", "bt2020nc"},
        {"hlg", true, "DNXHR HQX", "yuv422p10le", "bt2020", "arib-std-b67", "bt2020nc"},
        {"rec709", false, "DNXHR SQ", "yuv422p", "bt709", "bt709", "bt709"},
        {"rec709", true, "DNXHR SQ", "yuv422p", "bt709", "bt709", "bt709"},
        {"full", false, "DNXHR SQ", "yuv422p", "bt709", "bt709", "bt709"},
        {"full", true, "DNXHR SQ", "yuv422p", "bt709", "bt709", "bt709"},
    };
    mkdir(tmp / "plain");
    mkdir(tmp / "keep");
    auto plain = cli({"-q", "medium", "-o", "plain", "hlg.mp4", "rec709.mp4", "full.mp4"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(contains(plain.out, "raised")) << plain.out;
    auto keep =
        cli({"-q", "medium", "--keep-10bit", "-o", "keep", "hlg.mp4", "rec709.mp4", "full.mp4"});
    ASSERT_EQ(keep.status, 0) << keep.err;
    EXPECT_TRUE(contains(keep.out, "DNxHR SQ is raised to DNxHR HQX")) << keep.out;

    for (const auto& c : cases) {
        std::string out = tmp / ((c.keep ? "keep/" : "plain/") + c.source + "_DR_compatible.mov");
        auto v = streams_of(out)[0];
        std::string where = out + " " + v.dump();
        EXPECT_EQ(v["profile"], c.profile) << where;
        EXPECT_EQ(v["pix_fmt"], c.pix_fmt) << where;
        EXPECT_EQ(v["color_primaries"], c.primaries) << where;
        EXPECT_EQ(v["color_transfer"], c.transfer) << where;
        EXPECT_EQ(v["color_space"], c.matrix) << where;
        EXPECT_EQ(v["color_range"], "tv") << where;
        if (c.source == "full") { // moved into video range, not only tagged
            EXPECT_GE(first_frame_ymin(out), 16) << where;
        }
    }
}

// A tmpfs of a given size, unmounted at the end; needs root.
class Tmpfs {
public:
    Tmpfs(const std::string& path, const std::string& size) : path_(path) {
        ::mkdir(path.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~Tmpfs() {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST_F(CliEditing, SpaceCheckRefusesWhatCannotFitAndGoesOn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    Tmpfs small(tmp / "small", "320k");
    if (!small.mounted())
        GTEST_SKIP() << "mount -t tmpfs is not allowed here";
    Tmpfs large(tmp / "large", "64m");
    ASSERT_TRUE(large.mounted());
    // 10 frames of SQ at 640x360 are 0.7 MB; 5 frames at 320x240 0.1 MB.
    vc::test::make_clip(tmp / "big.mp4", {.width = 640, .height = 360, .seconds = 0.4});
    vc::test::make_clip(tmp / "tiny.mp4", {.seconds = 0.2});

    auto r = cli({"--json", "-o", "small", "big.mp4", "tiny.mp4"});
    EXPECT_EQ(r.status, 1) << r.err;
    auto first = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    auto second = nlohmann::json::parse(r.out.substr(r.out.find('\n') + 1));
    EXPECT_EQ(first["status"], "failed");
    EXPECT_EQ(first["output"], nullptr);
    std::string reason = first["error"].get<std::string>();
    EXPECT_TRUE(contains(reason, "Not started: not enough space for 'small/big_DR_compatible.mov': "
                                 "needs about 0.7 MB, 0.3 MB free"))
        << reason;
    EXPECT_FALSE(path_exists(tmp / "small/big_DR_compatible.mov"));
    EXPECT_EQ(second["status"], "converted") << r.out;
    EXPECT_TRUE(path_exists(tmp / "small/tiny_DR_compatible.mov"));

    // Unchecked, ffmpeg starts and runs out of room itself.
    r = cli({"--no-space-check", "-o", "small", "big.mp4"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Error during FFmpeg conversion")) << r.err;
    EXPECT_FALSE(contains(r.err, "needs about")) << r.err;
    // What it wrote until the disk was full goes with the failure.
    EXPECT_EQ(vc::test::entries_of(tmp / "small"),
              std::vector<std::string>{"tiny_DR_compatible.mov"});

    r = cli({"-o", "large", "big.mp4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vc::test::probe_back(tmp / "large/big_DR_compatible.mov").profile, "DNXHR SQ");
}

TEST_F(CliEditing, HelpGroupsTheEditorsOptions) {
    auto r = cli({"--help"});
    ASSERT_EQ(r.status, 0);
    auto heading = r.out.find("For editors");
    ASSERT_NE(heading, std::string::npos) << r.out;
    for (const char* option : {"--all-audio", "--audio-depth", "--keep-10bit", "--no-space-check"})
        EXPECT_GT(r.out.find(option), heading) << option;
}
