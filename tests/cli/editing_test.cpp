// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's options for editors and the space check, with the real
// program, ffmpeg and ffprobe.

#include "fixtures.h"

#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using vc::test::contains;
using vc::test::path_exists;

namespace {

// The program under test. cli() starts it as a child process, and the last test starts it directly
// because it needs its own environment.
const std::string kCli = VC_CLI;

// Returns ffprobe's "streams" array in file order. The tests pick streams by index, so they rely
// on the picture being stream 0 and the audio tracks following it.
nlohmann::json streams_of(const std::string& path) {
    return nlohmann::json::parse(vc::test::run_capture(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,profile,width,height,pix_fmt,sample_rate,channels,"
         "color_range,color_space,color_transfer,color_primaries,field_order:stream_tags=language,"
         "handler_name",
         "-of", "json", path}))["streams"];
}

// Looks up /tags/<key> by JSON pointer. A stream with no tags, or without this one, gives an empty
// string instead of an exception, so a missing tag shows up as a failed comparison.
std::string tag(const nlohmann::json& stream, const char* key) {
    return stream.value("/tags"_json_pointer / key, std::string());
}

// The darkest luma of the first frame.
int first_frame_ymin(const std::string& path) {
    // The movie source feeds the file through signalstats, which attaches the lowest luma to each
    // frame as metadata. The read interval "%+#1" stops after one packet. The path is pasted into
    // a filter description, so it must not hold characters with a meaning there, such as a comma
    // or a colon.
    std::string out = vc::test::run_capture(
        {"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + path + ",signalstats",
         "-read_intervals", "%+#1", "-show_entries", "frame_tags=lavfi.signalstats.YMIN", "-of",
         "csv=p=0"});
    // stoi ignores the line break after the number, and throws if ffprobe printed no number at
    // all.
    return std::stoi(out);
}

// Interlaced footage whose two fields hold different moments, as a camera's
// do: 50 pictures a second woven into 25 frames, and coded as interlaced.
void make_interlaced(const std::string& dest, const std::string& size, double seconds,
                     bool top_first, const std::vector<std::string>& extra) {
    // Appended to each of the three sources so that picture and tones last equally long; 0.6
    // becomes ":d=0.600000".
    const std::string d = ":d=" + std::to_string(seconds);
    // The interlace filter takes two pictures for each frame it puts out, so 0.6 seconds at 50 a
    // second are 30 pictures and 15 frames. The scan option weaves the fields in the wanted order,
    // while the ildct and ilme flags and -top make the encoder code them that way. Inputs 1 and 2
    // are the tones, of which only the first is mapped here.
    std::vector<std::string> command = {
        "ffmpeg", "-nostdin", "-v", "error", "-y",
        // Two tones, so that a second audio track is at hand.
        "-f", "lavfi", "-i", "testsrc2=rate=50:size=" + size + d, //
        "-f", "lavfi", "-i", "sine=f=440:sample_rate=48000" + d,  //
        "-f", "lavfi", "-i", "sine=f=880:sample_rate=48000" + d,  //
        "-map", "0", "-map", "1", "-vf",
        std::string("interlace=scan=") + (top_first ? "tff" : "bff"), "-c:v", "libx264", "-preset",
        "ultrafast", "-flags", "+ildct+ilme", //
        "-top", top_first ? "1" : "0"};
    // ffmpeg applies output options to the next file named, so the extras must come before the
    // destination. Coming after the defaults, an extra "-map 2" adds the second tone as another
    // track.
    command.insert(command.end(), extra.begin(), extra.end());
    command.push_back(dest);
    vc::test::run_capture(command);
}

// The rate stays the fraction that ffprobe prints, such as "25/1". Frames that idet cannot decide
// on are in neither count, so the two may add up to less than the number of frames.
struct Fields {
    int frames = 0;
    std::string rate;
    int interlaced = 0, progressive = 0; // idet's counts, frame by frame
};

// What ffmpeg's idet filter sees in a file's frames.
Fields fields_of(const std::string& path) {
    Fields f;
    // With -count_frames the whole stream is decoded and counted, so the number does not depend on
    // what the container claims. ffprobe writes it as a string, hence the stoi.
    auto probe = nlohmann::json::parse(vc::test::run_capture(
        {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=avg_frame_rate,nb_read_frames", "-of", "json", path}))["streams"][0];
    f.frames = std::stoi(probe["nb_read_frames"].get<std::string>());
    f.rate = probe["avg_frame_rate"];
    // idet reports through ffmpeg's log on standard error at the default level. Adding "-v error"
    // here, as in the other commands, would silence the report.
    auto r = vc::test::run_process(
        {"ffmpeg", "-nostdin", "-nostats", "-i", path, "-vf", "idet", "-an", "-f", "null", "-"});
    // ffmpeg 7 also reports an idet that it made while setting the graph up
    // and never fed: the last report counts.
    const std::regex counts(
        R"(Single frame detection: TFF: *(\d+) BFF: *(\d+) Progressive: *(\d+))");
    // The match holds iterators into r.err, so r must stay alive and unchanged until the numbers
    // have been read.
    std::smatch m;
    for (auto i = std::sregex_iterator(r.err.begin(), r.err.end(), counts);
         i != std::sregex_iterator(); ++i)
        m = *i;
    // An ASSERT cannot be used in a function that returns a value. Without a report both counts
    // stay 0, and the callers' nine-tenths checks then fail as well.
    EXPECT_FALSE(m.empty()) << r.err;
    if (!m.empty()) {
        // Both field orders are added up: the question is whether a frame is combed, not which
        // field comes first.
        f.interlaced = std::stoi(m[1]) + std::stoi(m[2]);
        f.progressive = std::stoi(m[3]);
    }
    return f;
}

} // namespace

// GoogleTest builds a new fixture for each test, so no test sees another's clips or outputs. Clips
// are made in tmp, the program runs there, and the results are read back through ffprobe and
// ffmpeg.
class CliEditing : public ::testing::Test {
protected:
    vc::test::TempDir tmp{"vc-cli-edit"};
    // A failed file's log is kept here, not in the home of whoever runs the tests.
    vc::test::TempDir state{"vc-cli-edit-state"};
    // Must be declared after state: its initialiser uses state.path(), and members are destroyed
    // in reverse order, so this one goes before the directory it points to.
    vc::test::ScopedEnv state_env{"XDG_STATE_HOME", state.path()};

    // Takes the arguments by value because the program's path is put in front of them. The working
    // directory is tmp, so tests pass relative names such as "-o all rec.mkv" and check the same
    // files as tmp / "all/...".
    vc::test::ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), kCli);
        return vc::test::run_process(args, {}, tmp.path());
    }
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but carries
    // on.
    void mkdir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
};

// A screen recording: a small preview picture after the real one, and two
// audio tracks with their own rates, layouts, languages (one in the /T form
// that QuickTime does not take) and titles.
TEST_F(CliEditing, AllAudioKeepsEveryTrackAndTheMainPicture) {
    // The explicit maps fix the stream order: main picture, mono tone at 48000, stereo tone at
    // 44100, preview. The sine source is mono by itself, and aformat gives the second track its
    // two channels.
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
    // One picture and two tracks. It is an ASSERT because the lines below index up to stream 2.
    ASSERT_EQ(streams.size(), 3u) << streams.dump(); // the preview left out
    EXPECT_EQ(streams[0]["codec_name"], "dnxhd");
    EXPECT_EQ(streams[0]["width"], 320);
    // What each track must look like in the output. "deu" went in and "ger" is expected back, the
    // other three-letter code for the same language, while "eng" has a single form. The titles are
    // read back from handler_name.
    struct Track {
        std::string rate;
        int channels;
        std::string language, title;
    } expected[] = {{"48000", 1, "ger", "Microphone"}, {"44100", 2, "eng", "Game"}};
    for (size_t i = 0; i < 2; ++i) {
        // Stream 0 is the picture, so track i is stream i + 1.
        const auto& s = streams[i + 1];
        EXPECT_EQ(s["codec_name"], "pcm_s24le") << s.dump();
        EXPECT_EQ(s["sample_rate"], expected[i].rate) << s.dump();
        EXPECT_EQ(s["channels"], expected[i].channels) << s.dump();
        EXPECT_EQ(tag(s, "language"), expected[i].language) << s.dump();
        EXPECT_EQ(tag(s, "handler_name"), expected[i].title) << s.dump();
    }

    // Without the option: today's choice, one 16-bit track.
    mkdir(tmp / "one");
    // Output names come from the source's name, so each run on rec.mkv gets its own directory to
    // keep its result apart.
    r = cli({"-o", "one", "rec.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    streams = streams_of(tmp / "one/rec_DR_compatible.mov");
    ASSERT_EQ(streams.size(), 2u) << streams.dump();
    EXPECT_EQ(streams[0]["width"], 320);
    EXPECT_EQ(streams[1]["codec_name"], "pcm_s16le");

    // 24 bits on the plain selection, at the source's rate.
    mkdir(tmp / "deep");
    // The rate is set explicitly so that the 48000 expected below is known to be the source's own.
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 0.2, .extra = {"-ar", "48000"}});
    r = cli({"--audio-depth", "24", "-o", "deep", "clip.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    streams = streams_of(tmp / "deep/clip_DR_compatible.mov");
    ASSERT_EQ(streams.size(), 2u) << streams.dump();
    EXPECT_EQ(streams[1]["codec_name"], "pcm_s24le");
    EXPECT_EQ(streams[1]["sample_rate"], "48000");

    // An unsupported depth is a usage error and ends with status 2, whereas conversions that fail
    // end with 1 in the space test below.
    r = cli({"--audio-depth", "20", "clip.mp4"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, "--audio-depth")) << r.err;
}

// Tags and range of the picture, with and without --keep-10bit.
TEST_F(CliEditing, ColourSurvivesAndTenBitsAreKept) {
    // The one 10-bit source of the three, and so the one for which --keep-10bit should change the
    // result.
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
    // Proves that the fixture really uses luma below video black. Otherwise the check for 16 or
    // more at the end would pass without any conversion.
    ASSERT_LT(first_frame_ymin(tmp / "full.mp4"), 16);

    // Three sources, each without and with --keep-10bit. Only the hlg rows differ from each other:
    // 8-bit SQ becomes 10-bit HQX. The colour tags must come through unchanged in all six.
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
    // Medium quality gives DNxHR SQ for all three sources here, so nothing is raised and the note
    // must be absent.
    auto plain = cli({"-q", "medium", "-o", "plain", "hlg.mp4", "rec709.mp4", "full.mp4"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_FALSE(contains(plain.out, "raised")) << plain.out;
    auto keep =
        cli({"-q", "medium", "--keep-10bit", "-o", "keep", "hlg.mp4", "rec709.mp4", "full.mp4"});
    ASSERT_EQ(keep.status, 0) << keep.err;
    // SQ holds 8 bits, so keeping 10 needs another profile than the one the quality stands for,
    // and the user is told.
    EXPECT_TRUE(contains(keep.out, "DNxHR SQ is raised to DNxHR HQX")) << keep.out;

    for (const auto& c : cases) {
        // For the second row this gives keep/hlg_DR_compatible.mov.
        std::string out = tmp / ((c.keep ? "keep/" : "plain/") + c.source + "_DR_compatible.mov");
        // A copy that is not const: a key that ffprobe left out then reads as null and fails its
        // comparison, where a const object must not be indexed with a missing key.
        auto v = streams_of(out)[0];
        std::string where = out + " " + v.dump();
        EXPECT_EQ(v["profile"], c.profile) << where;
        EXPECT_EQ(v["pix_fmt"], c.pix_fmt) << where;
        EXPECT_EQ(v["color_primaries"], c.primaries) << where;
        EXPECT_EQ(v["color_transfer"], c.transfer) << where;
        EXPECT_EQ(v["color_space"], c.matrix) << where;
        EXPECT_EQ(v["color_range"], "tv") << where;
        // 16 is black in 8-bit video range. The source went below it, so a file that was merely
        // relabelled "tv" would still do so.
        if (c.source == "full") { // moved into video range, not only tagged
            EXPECT_GE(first_frame_ymin(out), 16) << where;
        }
    }
}

TEST_F(CliEditing, SpaceCheckRefusesWhatCannotFitAndGoesOn) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    // 320k are 327680 bytes, the "0.3 MB free" of the message below. Both mounts are locals and so
    // are destroyed before the fixture's tmp, which holds their mount points.
    vc::test::Tmpfs small(tmp / "small", "320k");
    if (!small.mounted())
        GTEST_SKIP() << "mount -t tmpfs is not allowed here";
    vc::test::Tmpfs large(tmp / "large", "64m");
    // The first mount has worked by now, so a failure here is an error and no longer a reason to
    // skip.
    ASSERT_TRUE(large.mounted());
    // 10 frames of SQ at 640x360 are 0.7 MB; 5 frames at 320x240 0.1 MB.
    vc::test::make_clip(tmp / "big.mp4", {.width = 640, .height = 360, .seconds = 0.4});
    vc::test::make_clip(tmp / "tiny.mp4", {.seconds = 0.2});

    // The file that cannot fit comes first, so the small one's success shows that the run went on.
    // One failed file is enough for status 1.
    auto r = cli({"--json", "-o", "small", "big.mp4", "tiny.mp4"});
    EXPECT_EQ(r.status, 1) << r.err;
    // With --json each source gives one line, in the order of the arguments, so the first line
    // break separates the two objects.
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
    // The status is the same as for a refused file, so the error text has to tell the two failures
    // apart.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Error during FFmpeg conversion")) << r.err;
    EXPECT_FALSE(contains(r.err, "needs about")) << r.err;
    // What it wrote until the disk was full goes with the failure.
    EXPECT_EQ(vc::test::entries_of(tmp / "small"),
              std::vector<std::string>{"tiny_DR_compatible.mov"});

    // The same clip converts where there is room, so the earlier failures came from the space and
    // not from the clip.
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

// Camcorder footage: AVCHD's 1080i, top field first, with AC-3 in MPEG-TS, and
// a tape capture's 576i, bottom field first, here 10-bit with two languages.
TEST_F(CliEditing, InterlacedSourcesAreToldAndDeinterlacedOnRequest) {
    // The extras go to ffmpeg when the fixture is made, the options to the program under test.
    // Empty options also mark the plain case in the checks at the end of the loop.
    struct Case {
        std::string source, size;
        double seconds;
        bool top_first;
        std::vector<std::string> extra, options;
        std::map<std::string, std::string> told; // the source's field order: the note's words
    } cases[] = {
        {"cam.MTS",
         "1920x1080",
         0.6,
         true,
         {"-c:a", "ac3", "-f", "mpegts"},
         {},
         {{"tt", "top field first"}}},
        // PCM, as tapes have: AAC's priming delay would start the picture
        // late, and ffmpeg would fill the gap with a frame of its own.
        {"tape.mkv",
         "720x576",
         1.2,
         false,
         {"-map", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le"},
         {"--all-audio", "--keep-10bit"},
         // ffmpeg 7 tags the same fields "bt" in Matroska.
         {{"bb", "bottom field first"}, {"bt", "bottom field coded first, top field shown first"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        make_interlaced(tmp / c.source, c.size, c.seconds, c.top_first, c.extra);
        const Fields source = fields_of(tmp / c.source);
        // Multiplying first keeps the integer division useful: 15 frames ask for at least 13
        // combed ones, 30 for at least 27.
        ASSERT_GE(source.interlaced, source.frames * 9 / 10); // the fault the fixture shows
        // A missing field order becomes an empty string, which no case lists, so the next line
        // fails with a message before at() could throw.
        const std::string order = streams_of(tmp / c.source)[0].value("field_order", "");
        ASSERT_TRUE(c.told.contains(order)) << order;
        const std::string note = "'" + c.source + "' is interlaced (" + c.told.at(order) +
                                 "); its output keeps both fields in each frame and shows "
                                 "combing on motion. --deinterlace gives progressive frames.\n";
        const std::string stem = c.source.substr(0, c.source.find('.'));
        for (const std::string mode : {"", "--deinterlace", "--deinterlace=field"}) {
            SCOPED_TRACE(mode);
            // Dropping the dashes gives "woven", "deinterlace" and "deinterlace=field". The second
            // source finds these directories already there, so the plain mkdir is called and its
            // result ignored, where the fixture's helper would report a failure.
            const std::string dir = tmp / (mode.empty() ? "woven" : mode.substr(2));
            ::mkdir(dir.c_str(), 0755);
            std::vector<std::string> args = {"--json", "-o", dir};
            if (!mode.empty())
                args.push_back(mode);
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(c.source);
            auto r = cli(args);
            ASSERT_EQ(r.status, 0) << r.err;
            auto line = nlohmann::json::parse(r.out);
            // The JSON line names the source's field order in all three modes, also when the
            // output is progressive.
            EXPECT_EQ(line["interlaced"], order) << r.out;
            // The note belongs to the run without the option; with either form of --deinterlace it
            // must be absent.
            EXPECT_EQ(contains(r.err, note), mode.empty()) << r.err;
            // The first and last match are the same when the note occurs once. Where it is absent
            // both are npos, so this holds in every mode.
            EXPECT_EQ(r.err.find(note), r.err.rfind(note)) << r.err; // told once

            const std::string output = dir + "/" + stem + "_DR_compatible.mov";
            const Fields out = fields_of(output);
            if (mode.empty()) {
                EXPECT_EQ(out.rate, "25/1");
                EXPECT_GE(out.interlaced, out.frames * 9 / 10) << "both fields woven";
            } else {
                // "field" makes a picture out of each field, so 15 frames become 30 at 50 a
                // second. The plain form makes one per frame and keeps count and rate.
                const bool field = mode.ends_with("field");
                EXPECT_EQ(out.rate, field ? "50/1" : "25/1");
                EXPECT_EQ(out.frames, field ? 2 * source.frames : source.frames);
                // idet may misread a frame at either end, which has one
                // neighbour only.
                EXPECT_GE(out.progressive, out.frames * 9 / 10) << out.interlaced << " combed";
            }
            auto streams = streams_of(output);
            // The tape's options account for the difference: --keep-10bit raises its 10-bit
            // picture to HQX, and --all-audio adds the second track.
            EXPECT_EQ(streams[0]["profile"], c.options.empty() ? "DNXHR SQ" : "DNXHR HQX");
            EXPECT_EQ(streams.size(), c.options.empty() ? 2u : 3u) << streams.dump();
        }
    }
}

// Progressive footage is never filtered: the command is the one without it.
TEST_F(CliEditing, DeinterlaceLeavesAProgressiveSourceAlone) {
    vc::test::make_clip(tmp / "phone.mp4", {.seconds = 0.2});
    const std::string log = tmp / "commands";
    vc::test::write_script(tmp / "ffmpeg", "printf '%s\\n' \"$@\" >> '" + log + "'; echo >> '" +
                                               log + "'; exec ffmpeg \"$@\"");
    for (bool deinterlace : {false, true}) {
        std::vector<std::string> args = {kCli, "--allow-sleep", "phone.mp4"};
        // Position 1 is just behind the program's path, which must stay first.
        if (deinterlace)
            args.insert(args.begin() + 1, "--deinterlace");
        auto r = vc::test::run_process(args, {{"FFMPEG_PATH", tmp / "ffmpeg"}}, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(contains(r.err, "interlaced")) << r.err;
    }
    // The run's own directory and temporary differ from run to run.
    std::string text =
        std::regex_replace(vc::test::read_file(log),
                           std::regex(R"(\S*(ffmpeg_progress|video-converter-part)\S*)"), "<run>");
    // The first empty line ends the first run's command. Adding 2 keeps the two line breaks with
    // it, so both halves end alike. A second logged ffmpeg call in either run would make them
    // differ.
    size_t gap = text.find("\n\n");
    ASSERT_NE(gap, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, gap + 2), text.substr(gap + 2)) << text;
    // Equal commands alone would not rule out a filter in both runs, so the deinterlacing filter's
    // name must be absent too.
    EXPECT_FALSE(contains(text, "bwdif")) << text;
}
