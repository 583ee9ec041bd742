// SPDX-License-Identifier: GPL-3.0-or-later
// The kinds of video that people bring to an editor, from sites, phones,
// cameras, tapes and TV, each made by the real ffmpeg at test time, converted
// in one batch and read back.

#include "fixtures.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using vc::test::run_capture;

namespace {

// Drives the converter's command line over a table of sources and checks both what it reports and
// what it writes. Each row holds the ffmpeg arguments that make a source and the values expected
// of its output. The first test makes all the sources in a temporary folder, converts them in one
// run, then pairs JSON line i with row i, so rows, arguments and lines must keep one order.
// ffprobe reads each output back as an independent witness. The second test feeds in a file cut in
// half and expects it to be told apart from a whole one.
const std::string kCli = VC_CLI;

std::vector<std::string> picture(const std::string& size, int rate = 25, double seconds = 1) {
    return {"-f", "lavfi", "-i",
            "testsrc2=s=" + size + ":r=" + std::to_string(rate) + ":d=" + std::to_string(seconds)};
}

// The length is fixed at 1 s, matching the default of picture(). The generated sound is mono, so a
// row without "-ac", such as camera.avi, expects one channel.
std::vector<std::string> sine(int rate = 48000, int frequency = 440) {
    return {"-f", "lavfi", "-i",
            "sine=d=1:r=" + std::to_string(rate) + ":f=" + std::to_string(frequency)};
}

// Keeps the order of its operands, which matters to ffmpeg: inputs come first, then the options of
// the output. A bare braced list cannot stand beside +, so the rows spell out
// std::vector<std::string>.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of the table. The rows use designated initializers, which must follow the order of
// declaration here, and a few fill name and make by position, so moving a field breaks them. The
// name is also the source's file name, and its extension tells ffmpeg which container to write.
struct Kind {
    std::string name;
    std::vector<std::string> make; // ffmpeg's inputs and output options
    int width = 320, height = 240; // the output's one picture
    // One entry for each sound stream expected in the output, in stream order; empty means that no
    // sound may be there.
    std::vector<int> channels = {2};
    double seconds = 1;
    int sample_rate = 48000;
    // Null is an expectation too: the line must then hold null under this key.
    nlohmann::json interlaced = nullptr; // as the JSON line tells it
    // A list of pairs that each begin with a string becomes a JSON object, so the rows' from and
    // to compare as keys, each with an array of width and height.
    nlohmann::json scaled = nullptr;
    // Works as a switch: any nonzero value brings the same quarter turn, and the test then expects
    // ffprobe to report -90.
    int rotation = 0; // written into the file's display matrix afterwards
};

// Attached to film.mkv as an extra stream, so the font must be installed at this path for that
// source to be made.
const std::string kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Builds the same rows in the same order at each call, which lets the test call it again and index
// by line. Some expected values are derived: 176x144 widened to 256 gives 144 * 256 / 176 = 209.5,
// expected as 210. One second at 16000 Hz fills 15.6 AAC frames of 1024 samples, so 16 are
// written: 16384 / 16000 = 1.024 s.
std::vector<Kind> kinds() {
    // Where a row also sets a codec for one stream, that option must follow this one, since ffmpeg
    // takes the last match: in cover.mp4 "-c:v:1 copy" comes later and keeps the cover a JPEG.
    const auto x264 = std::vector<std::string>{"-c:v", "libx264", "-preset", "ultrafast"};
    return {
        {"site.webm", picture("320x240") + sine() +
                          std::vector<std::string>{"-c:v", "libaom-av1", "-cpu-used", "8", "-usage",
                                                   "realtime", "-c:a", "libopus", "-ac", "2"}},
        {"hdr.webm",
         picture("320x240") + sine() +
             std::vector<std::string>{"-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p10le", "-deadline",
                                      "realtime", "-cpu-used", "8", "-c:a", "libopus", "-ac", "2"}},
        // A TV capture: interlaced MPEG-2 whose clock starts at 1000 s.
        {.name = "capture.ts",
         .make = picture("720x576") + sine() +
                 std::vector<std::string>{"-vf", "setfield=tff", "-c:v", "mpeg2video", "-flags",
                                          "+ilme+ildct", "-top", "1", "-c:a", "mp2", "-ac", "2",
                                          "-output_ts_offset", "1000"},
         .width = 720,
         .height = 576,
         .interlaced = "tt"},
        {.name = "tape.avi",
         .make = picture("720x576") + sine() +
                 std::vector<std::string>{"-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-c:a",
                                          "pcm_s16le", "-ac", "2"},
         .width = 720,
         .height = 576},
        {.name = "camera.avi",
         .make =
             picture("320x240") + sine(11025) +
             std::vector<std::string>{"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-c:a", "pcm_u8"},
         .channels = {1},
         .sample_rate = 11025},
        {.name = "phone.3gp",
         .make = picture("176x144", 15) + sine(16000) +
                 std::vector<std::string>{"-c:v", "h263", "-c:a", "aac", "-ac", "1"},
         .width = 256,
         .height = 210,
         .channels = {1},
         .seconds = 1.024, // AAC's last frame
         .sample_rate = 16000,
         .scaled = {{"from", {176, 144}}, {"to", {256, 210}}}},
        {.name = "tiny.3gp",
         .make = picture("128x96", 15) + sine(16000) +
                 std::vector<std::string>{"-c:v", "h263", "-c:a", "aac", "-ac", "1"},
         .width = 256,
         .height = 192,
         .channels = {1},
         .seconds = 1.024,
         .sample_rate = 16000,
         .scaled = {{"from", {128, 96}}, {"to", {256, 192}}}},
        {.name = "clip.wmv",
         .make = picture("320x240") + sine() +
                 std::vector<std::string>{"-c:v", "wmv2", "-c:a", "wmav2", "-ac", "2"},
         .seconds = 1.05},
        {.name = "clip.flv",
         .make = picture("320x240") + sine(44100) +
                 std::vector<std::string>{"-c:v", "flv", "-c:a", "libmp3lame", "-ac", "2"},
         .seconds = 1.05,
         .sample_rate = 44100},
        {"master.mov", picture("320x240") + sine() +
                           std::vector<std::string>{"-c:v", "prores_ks", "-profile:v", "2", "-c:a",
                                                    "pcm_s24le", "-ac", "2"}},
        // Two sounds, the 5.1 one first: ffmpeg keeps the one with the most
        // channels, and by default the first.
        {.name = "film.mkv",
         .make = picture("320x240") + sine() + sine(48000, 880) +
                 std::vector<std::string>{"-f",
                                          "srt",
                                          "-i",
                                          "subs.srt",
                                          "-map",
                                          "0",
                                          "-map",
                                          "1",
                                          "-map",
                                          "2",
                                          "-map",
                                          "3",
                                          "-c:a",
                                          "aac",
                                          "-ac:a:0",
                                          "6",
                                          "-ac:a:1",
                                          "2",
                                          "-c:s",
                                          "srt",
                                          "-attach",
                                          kFont,
                                          "-metadata:s:t",
                                          "mimetype=application/x-truetype-font"} +
                 x264,
         .channels = {6},
         .seconds = 1.02},
        {.name = "cover.mp4",
         .make =
             picture("320x240") + sine() +
             std::vector<std::string>{"-i", "cover.jpg", "-map", "0", "-map", "1", "-map", "2"} +
             x264 +
             std::vector<std::string>{"-c:v:1", "copy", "-disposition:v:1", "attached_pic", "-c:a",
                                      "aac", "-ac", "2"}},
        {.name = "surround.mkv",
         .make = picture("320x240") + sine() +
                 std::vector<std::string>{"-c:a", "flac", "-ac", "8"} + x264,
         .channels = {8}},
        {.name = "studio.mov",
         .make = picture("320x240") + sine(96000) +
                 std::vector<std::string>{"-c:a", "pcm_f32le", "-ac", "2"} + x264,
         .sample_rate = 96000},
        {.name = "loop.gif", .make = picture("320x240", 10, 2), .channels = {}, .seconds = 2},
        // A still saved as video: one frame.
        {.name = "still.mp4",
         .make = picture("320x240", 25, 0.04) + x264,
         .channels = {},
         .seconds = 0.04},
        {.name = "laptop.mp4",
         .make = picture("1366x768") + sine() +
                 std::vector<std::string>{"-c:a", "aac", "-ac", "2"} + x264,
         .width = 1366,
         .height = 768},
        // Held upright: the picture is turned a quarter, and it keeps its size.
        {.name = "portrait.mp4",
         .make = picture("480x272", 30) + x264,
         .width = 272,
         .height = 480,
         .channels = {},
         .rotation = 90},
    };
}

// A quarter turn in the first track's display matrix, as phones write it;
// ffmpeg 5.1 has no option for it.
void turn_a_quarter(const std::string& path) {
    std::string bytes = vc::test::read_file(path);
    // Finds the type field of the track header box, which follows the box's 4-byte size. The
    // ASSERT leaves this helper alone; the calling test runs on.
    const size_t box = bytes.find("tkhd");
    ASSERT_NE(box, std::string::npos);
    // Skips the type (4), version and flags (4), then times, track id and duration, which take 20
    // bytes in version 0 and 32 in version 1 with its 64-bit fields, then 16 bytes up to the
    // matrix. For version 0 that is box + 44, for version 1 box + 56.
    const size_t matrix = box + 4 + 4 + (bytes[box + 4] == 1 ? 32 : 20) + 16;
    // Row by row, in 16.16 fixed point: 0x10000 is 1.0 and 0xFFFF0000 is -1.0. The last column is
    // 2.30 instead, so its 1.0 is 0x40000000.
    const std::uint32_t values[9] = {0, 0x10000, 0, 0xFFFF0000u, 0, 0, 0, 0, 0x40000000};
    // MP4 stores numbers big-endian, so the highest byte goes first: 0x10000 becomes 00 01 00 00.
    for (size_t i = 0; i < 9; ++i)
        for (size_t b = 0; b < 4; ++b)
            bytes[matrix + 4 * i + b] = static_cast<char>(values[i] >> (24 - 8 * b));
    // The bytes were replaced in place, so the length is unchanged and the box sizes and sample
    // offsets still hold.
    vc::test::write_file(path, bytes);
}

// In ffprobe's JSON, width, height and channels are numbers, while sample_rate and duration are
// strings; the callers compare or convert them accordingly.
nlohmann::json probe(const std::string& path) {
    return nlohmann::json::parse(
        run_capture({"ffprobe", "-v", "error", "-show_entries",
                     "stream=codec_type,codec_name,width,height,channels,sample_rate:stream_side_"
                     "data=rotation:format=duration",
                     "-of", "json", path}));
}

TEST(SourceKinds, EachConvertsToOnePictureOfItsSizeWithItsSoundAndLength) {
    vc::test::TempDir tmp("vc-kinds");
    // Both helper files must exist before the loop: film.mkv takes subs.srt as an input and
    // cover.mp4 takes cover.jpg.
    vc::test::write_file(tmp / "subs.srt", "1\n00:00:00,000 --> 00:00:00,800\nHello\n");
    run_capture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=600x600",
                 "-frames:v", "1", "-update", "1", tmp / "cover.jpg"});
    // One at a time: the JSON lines in the order of the sources.
    std::vector<std::string> args = {kCli,     "--allow-sleep", "--jobs", "1",
                                     "--json", "--quiet",       "-o",     "out"};
    for (const Kind& kind : kinds()) {
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y"};
        make = make + kind.make;
        make.push_back(kind.name);
        // Runs inside the temporary folder because the rows name their helper files and outputs
        // without a path.
        vc::test::run_process(make, {}, tmp.path());
        ASSERT_TRUE(vc::test::path_exists(tmp / kind.name)) << kind.name;
        // The turn is patched in after ffmpeg has finished the file and before the converter sees
        // it.
        if (kind.rotation)
            turn_a_quarter(tmp / kind.name);
        args.push_back(kind.name);
    }
    std::filesystem::create_directory(tmp / "out");
    const auto r = vc::test::run_process(args, {}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = vc::test::lines_of(r.out);
    // Stops on a wrong count, since the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), kinds().size()) << r.out << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
        // A copy, not a reference: kinds() returns a temporary, and a reference to its element
        // would dangle after this statement.
        const Kind kind = kinds()[i];
        SCOPED_TRACE(kind.name);
        const nlohmann::json line = nlohmann::json::parse(lines[i]);
        // Ends the test on any other status, as the checks below need the output's path and
        // duration.
        ASSERT_EQ(line["status"], "converted") << line.dump();
        EXPECT_EQ(line["interlaced"], kind.interlaced);
        EXPECT_EQ(line["scaled"], kind.scaled);
        if (kind.rotation) {
            // Probes the source, not the output, to prove that the patched matrix is read as a
            // turn; otherwise the swapped size below would test nothing.
            EXPECT_EQ(probe(tmp / kind.name)["streams"][0]["side_data_list"][0]["rotation"], -90);
        }

        const nlohmann::json back = probe(tmp / line["output"].get<std::string>());
        std::vector<int> channels;
        int pictures = 0;
        // Whatever is not video must be PCM sound, so a subtitle or font carried over from
        // film.mkv fails in the else branch.
        for (const nlohmann::json& stream : back["streams"]) {
            if (stream["codec_type"] == "video") {
                ++pictures;
                EXPECT_EQ(stream["codec_name"], "dnxhd");
                EXPECT_EQ(stream["width"], kind.width);
                EXPECT_EQ(stream["height"], kind.height);
            } else {
                EXPECT_EQ(stream["codec_type"], "audio");
                EXPECT_EQ(stream["codec_name"], "pcm_s16le");
                EXPECT_EQ(stream["sample_rate"], std::to_string(kind.sample_rate));
                channels.push_back(stream["channels"]);
            }
        }
        // ffprobe lists an attached cover as a video stream as well, so a count of one also shows
        // that the cover of cover.mp4 was left out.
        EXPECT_EQ(pictures, 1);
        // Comparing whole lists checks the number of sounds along with their channels: film.mkv
        // has sounds of 6 and 2 channels and must give {6}.
        EXPECT_EQ(channels, kind.channels);
        const double seconds = std::stod(back["format"]["duration"].get<std::string>());
        EXPECT_NEAR(seconds, kind.seconds, 0.05);
        // What the line tells is the file's own length: without sound, its
        // last frame counts too.
        EXPECT_NEAR(line["output_duration"].get<double>(), seconds,
                    kind.channels.empty() ? 0.002 : 0.03);
    }
}

// A picture alone cut to half its bytes is still told as incomplete.
TEST(SourceKinds, APictureWithoutSoundCutShortIsIncomplete) {
    vc::test::TempDir tmp("vc-kinds");
    // With faststart the index sits at the front and survives the cut. At its usual place at the
    // end it would be lost, and the file could not be opened at all.
    const std::string whole = vc::test::read_file(vc::test::make_clip(
        tmp / "cut.mp4", {.seconds = 8, .audio = false, .extra = {"-movflags", "+faststart"}}));
    vc::test::write_file(tmp / "cut.mp4", whole.substr(0, whole.size() / 2));
    const auto r = vc::test::run_process({kCli, "--allow-sleep", "--json", "--quiet", "cut.mp4"},
                                         {}, tmp.path());
    const nlohmann::json line = nlohmann::json::parse(vc::test::lines_of(r.out).at(0));
    EXPECT_EQ(line["status"], "incomplete") << r.err;
    // Half the bytes of an 8 s clip hold roughly 4 s; the bound of 6 leaves room for bytes spread
    // unevenly over time.
    EXPECT_LT(line["output_duration"].get<double>(), 6.0);
}

} // namespace
