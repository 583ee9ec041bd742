// SPDX-License-Identifier: GPL-3.0-or-later
// The file for the web, made by the real program from the sources people
// bring, and read back with ffprobe and the MP4 boxes themselves.

#include "fixtures.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

using vc::test::contains;

namespace {

const std::string kCli = VC_CLI;

// The top-level boxes of an MP4 in order, and whether an edit list ("elst")
// stands anywhere under "moov".
struct Boxes {
    std::vector<std::string> top;
    bool edit_list = false;
};

void walk(const std::string& data, size_t from, size_t to, int depth, Boxes& boxes) {
    static const std::vector<std::string> containers = {"moov", "trak", "edts", "mdia",
                                                        "minf", "stbl", "dinf", "udta"};
    while (from + 8 <= to) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i)
            size = size << 8 | static_cast<unsigned char>(data[from + i]);
        const std::string type = data.substr(from + 4, 4);
        size_t header = 8;
        if (size == 1 && from + 16 <= to) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | static_cast<unsigned char>(data[from + i]);
            header = 16;
        } else if (size == 0) {
            size = to - from;
        }
        if (size < header || from + size > to)
            break;
        if (depth == 0)
            boxes.top.push_back(type);
        if (type == "elst")
            boxes.edit_list = true;
        if (std::find(containers.begin(), containers.end(), type) != containers.end())
            walk(data, from + header, from + size, depth + 1, boxes);
        from += size;
    }
}

Boxes boxes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Boxes boxes;
    walk(data, 0, data.size(), 0, boxes);
    return boxes;
}

size_t position(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) - list.begin();
}

nlohmann::json probe(const std::string& path) {
    return nlohmann::json::parse(vc::test::run_capture(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,codec_tag_string,profile,width,height,pix_fmt,field_order,"
         "r_frame_rate,avg_frame_rate,start_time,duration,sample_rate,channels,bit_rate,"
         "color_range,color_space,color_transfer,color_primaries:format=duration",
         "-of", "json", path}));
}

const nlohmann::json& stream_of(const nlohmann::json& info, const std::string& type) {
    for (const nlohmann::json& s : info["streams"])
        if (s["codec_type"] == type)
            return s;
    static const nlohmann::json none = nlohmann::json::object();
    return none;
}

double number(const nlohmann::json& value) {
    return value.is_string() ? std::stod(value.get<std::string>()) : value.get<double>();
}

// The picture's frame types in shown order, "IBBPBBP...", and which frames
// are key frames.
struct Frames {
    std::string types;
    std::vector<int> keys;
};

Frames frames_of(const std::string& path) {
    Frames f;
    const std::string csv =
        vc::test::run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "frame=key_frame,pict_type", "-of", "csv=p=0", path});
    for (const std::string& line : vc::test::lines_of(csv)) {
        // "1,I" (ffprobe may add a trailing comma for side data)
        if (line.size() < 3)
            continue;
        if (line[0] == '1')
            f.keys.push_back(static_cast<int>(f.types.size()));
        f.types.push_back(line[2]);
    }
    return f;
}

size_t longest_run_of_b(const std::string& types) {
    size_t longest = 0, run = 0;
    for (char c : types) {
        run = c == 'B' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class CliWeb : public ::testing::Test {
protected:
    vc::test::TempDir tmp{"vc-cli-web"};
    vc::test::TempDir state{"vc-cli-web-state"};
    vc::test::ScopedEnv state_env{"XDG_STATE_HOME", state.path()};

    vc::test::ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(), kCli);
        return vc::test::run_process(args, {}, tmp.path());
    }

    void ffmpeg(std::vector<std::string> args) {
        args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
        vc::test::run_capture(args);
    }
};

struct SourceCase {
    const char* name;
    const char* file;
    // ffmpeg's arguments after its inputs: 1 s of testsrc2 (input 0, at size
    // and rate) and of noise (input 1, 44.1 kHz, two channels), which fills
    // the sound's whole rate.
    std::vector<std::string> coding;
    const char* size = "1280x720";
    int rate = 25;
    // What the web file must be.
    const char* codec = "h264";
    const char* profile = "High";
    const char* pix_fmt = "yuv420p";
    const char* primaries = "bt709";
    const char* transfer = "bt709";
    const char* matrix = "bt709";
    int channels = 2;
    int kbps = 384;
    int gop = 13; // half of 25 frames a second
    bool note_hdr = false;
};

void PrintTo(const SourceCase& c, std::ostream* os) {
    *os << c.name;
}

class CliWebSources : public CliWeb, public ::testing::WithParamInterface<SourceCase> {};

// Every fact of the file for each kind of source, with the default quality.
TEST_P(CliWebSources, MakeAFileThatFollowsTheUploadRecommendations) {
    const SourceCase& c = GetParam();
    std::vector<std::string> args = {
        "-f",   "lavfi",
        "-i",   "testsrc2=duration=1:rate=" + std::to_string(c.rate) + ":size=" + c.size,
        "-f",   "lavfi",
        "-i",   "aevalsrc=exprs=random(0)-0.5|random(1)-0.5:s=44100:d=1",
        "-map", "0",
        "-map", "1"};
    args.insert(args.end(), c.coding.begin(), c.coding.end());
    vc::test::tag_colours(args);
    args.push_back(tmp / c.file);
    ffmpeg(args);

    auto r = cli({"--target", "web", "--json", c.file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stem = std::string(c.file).substr(0, std::string(c.file).rfind('.'));
    const std::string out = tmp / (stem + "_web.mp4");
    const nlohmann::json line = nlohmann::json::parse(r.out);
    EXPECT_EQ(line["target"], "web");
    EXPECT_EQ(line["output"], "./" + stem + "_web.mp4");
    EXPECT_EQ(contains(r.out + r.err, "stays HDR"), c.note_hdr) << r.err;

    const nlohmann::json info = probe(out);
    const nlohmann::json& v = stream_of(info, "video");
    const nlohmann::json& a = stream_of(info, "audio");
    EXPECT_EQ(info["streams"].size(), 2u) << info.dump();
    EXPECT_EQ(v["codec_name"], c.codec);
    EXPECT_EQ(v["profile"], c.profile);
    EXPECT_EQ(v["pix_fmt"], c.pix_fmt);
    EXPECT_EQ(v.value("field_order", "progressive"), "progressive");
    EXPECT_EQ(v["r_frame_rate"], "25/1");
    EXPECT_EQ(v["avg_frame_rate"], "25/1");
    EXPECT_EQ(v["color_primaries"], c.primaries);
    EXPECT_EQ(v["color_transfer"], c.transfer);
    EXPECT_EQ(v["color_space"], c.matrix);
    EXPECT_EQ(v["color_range"], "tv");
    if (std::string(c.codec) == "hevc") {
        EXPECT_EQ(v["codec_tag_string"], "hvc1");
    }
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["profile"], "LC");
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], c.channels);
    // ffmpeg's encoder spends less than it is given even on noise, but well
    // above the next lower rate (a third, or two thirds for 5.1).
    EXPECT_GT(number(a["bit_rate"]), 0.6 * 1000 * c.kbps) << a.dump();
    EXPECT_LT(number(a["bit_rate"]), 1.1 * 1000 * c.kbps) << a.dump();
    // Both start together at 0, and the file lasts what its source does.
    EXPECT_EQ(number(v["start_time"]), 0.0);
    EXPECT_EQ(number(a["start_time"]), 0.0);
    EXPECT_NEAR(number(v["duration"]), 1.0, 1.0 / 25);
    EXPECT_NEAR(number(info["format"]["duration"]), 1.0, 1.0 / 25 + 1024.0 / 48000);

    const Frames frames = frames_of(out);
    EXPECT_EQ(frames.types.size(), 25u);
    EXPECT_EQ(longest_run_of_b(frames.types), 2u) << frames.types;
    std::vector<int> every_gop;
    for (int i = 0; i < 25; i += c.gop)
        every_gop.push_back(i);
    EXPECT_EQ(frames.keys, every_gop) << frames.types;

    const Boxes boxes = boxes_of(out);
    EXPECT_LT(position(boxes.top, "moov"), position(boxes.top, "mdat"));
    EXPECT_NE(position(boxes.top, "mdat"), boxes.top.size());
    EXPECT_FALSE(boxes.edit_list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliWebSources,
    ::testing::Values(
        // What the editor exports: 10-bit 4:2:2 DNxHR HQX with 24-bit PCM.
        SourceCase{.name = "EditorExport",
                   .file = "edit.mov",
                   .coding = {"-c:v", "dnxhd", "-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10le",
                              "-c:a", "pcm_s24le"}},
        // Tagged with SD colours, which are carried over; mono sound.
        SourceCase{.name = "ProRes",
                   .file = "prores.mov",
                   .coding = {"-vf",
                              "setparams=color_primaries=smpte170m:color_trc=smpte170m:"
                              "colorspace=smpte170m",
                              "-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le",
                              "-c:a", "pcm_s16le", "-ac", "1"},
                   .primaries = "smpte170m",
                   .transfer = "smpte170m",
                   .matrix = "smpte170m",
                   .channels = 1,
                   .kbps = 128},
        // A phone's full-range picture comes down to the limited range.
        SourceCase{.name = "PhoneClip",
                   .file = "phone.mp4",
                   .coding = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuvj420p",
                              "-color_range", "pc", "-color_primaries", "bt709", "-color_trc",
                              "bt709", "-colorspace", "bt709", "-c:a", "aac"}},
        // Interlaced fields become progressive frames at the same rate.
        SourceCase{.name = "Interlaced1080",
                   .file = "tv.mts",
                   .coding = {"-vf", "interlace=scan=tff", "-c:v", "libx264", "-preset",
                              "ultrafast", "-flags", "+ildct+ilme", "-top", "1", "-c:a", "ac3"},
                   .size = "1920x1080",
                   .rate = 50},
        SourceCase{.name = "Hlg10bit",
                   .file = "hlg.mp4",
                   .coding = {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le",
                              "-color_primaries", "bt2020", "-color_trc", "arib-std-b67",
                              "-colorspace", "bt2020nc", "-x265-params", "log-level=error", "-c:a",
                              "aac"},
                   .size = "640x360",
                   .codec = "hevc",
                   .profile = "Main 10",
                   .pix_fmt = "yuv420p10le",
                   .primaries = "bt2020",
                   .transfer = "arib-std-b67",
                   .matrix = "bt2020nc",
                   .note_hdr = true},
        SourceCase{.name = "Surround51",
                   .file = "surround.mkv",
                   .coding = {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac", "-af",
                              "pan=5.1|FL=c0|FR=c1|FC=c0|LFE=c1|BL=c0|BR=c1"},
                   .channels = 6,
                   .kbps = 512}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// At "high" the moving picture is visually lossless against its source.
TEST_F(CliWeb, HighQualityKeepsTheMovingPicture) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=1", "-c:v", "ffv1",
            tmp / "moving.mkv"});
    auto r = cli({"--target", "web", "-q", "high", "--quiet", "moving.mkv"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The source compared as the web file tags it: ffmpeg 7 would convert
    // between the untagged and the BT.709 picture before comparing.
    auto ssim = vc::test::run_process(
        {"ffmpeg", "-nostdin", "-i", tmp / "moving_web.mp4", "-i", tmp / "moving.mkv", "-lavfi",
         "[1:v]setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709[source];"
         "[0:v][source]ssim",
         "-f", "null", "-"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ssim.err, m, std::regex(R"(SSIM .* All:([0-9.]+))"))) << ssim.err;
    EXPECT_GE(std::stod(m[1]), 0.99) << m[0];
}

// A white flash and a beep at the same instant, 1 s in, stay within one frame
// of each other.
TEST_F(CliWeb, PictureAndSoundStayTogether) {
    ffmpeg({"-f", "lavfi", "-i",
            "color=c=black:size=1280x720:rate=25:duration=2,"
            "drawbox=color=white:thickness=fill:enable='eq(n\\,25)'",
            "-f", "lavfi", "-i",
            "aevalsrc=exprs='if(between(t\\,1\\,1.1)\\,sin(2*PI*1000*t)\\,0)':s=48000:d=2", "-c:v",
            "libx264", "-bf", "0", "-c:a", "pcm_s16le", tmp / "flash.mov"});
    auto r = cli({"--target", "web", "--quiet", "flash.mov"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string out = tmp / "flash_web.mp4";

    // The first bright frame's time, as a player shows it.
    double flash = -1;
    const std::string frames = vc::test::run_capture(
        {"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + out + ",signalstats",
         "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
    for (const std::string& line : vc::test::lines_of(frames)) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos && std::stod(line.substr(comma + 1)) > 128) {
            flash = std::stod(line.substr(0, comma));
            break;
        }
    }
    // The first loud sample's time, decoded from the start of the file.
    ffmpeg(
        {"-i", out, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f", "s16le", tmp / "sound.raw"});
    const std::string pcm = vc::test::read_file(tmp / "sound.raw");
    double beep = -1;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[i]) |
                                                      static_cast<unsigned char>(pcm[i + 1]) << 8);
        if (std::abs(sample) > 8000) {
            beep = static_cast<double>(i / 2) / 48000;
            break;
        }
    }
    ASSERT_GE(flash, 0) << frames;
    ASSERT_GE(beep, 0);
    EXPECT_NEAR(flash, 1.0, 0.001);
    EXPECT_NEAR(beep, flash, 1.0 / 25) << "flash at " << flash << " s, beep at " << beep << " s";
}

// A folder converted for the web twice: the second run trusts the whole web
// files and never takes them for sources; the editor's run takes a web file
// as any other video.
TEST_F(CliWeb, AFolderForTheWebSkipsWhatIsWholeAndLeavesItsOwnFilesAlone) {
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 0.5});
    auto first = cli({"--target", "web", "--quiet", "--json", "."});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(vc::test::lines_of(first.out).size(), 1u) << first.out;

    auto again = cli({"--target", "web", "--skip-existing", "--json", "."});
    ASSERT_EQ(again.status, 0) << again.err;
    const auto lines = vc::test::lines_of(again.out);
    ASSERT_EQ(lines.size(), 1u) << again.out;
    EXPECT_EQ(nlohmann::json::parse(lines[0])["status"], "skipped") << lines[0];

    ASSERT_EQ(::mkdir((tmp / "edit").c_str(), 0755), 0);
    auto editor = cli({"--quiet", "--json", "-o", tmp / "edit", "."});
    ASSERT_EQ(editor.status, 0) << editor.err;
    EXPECT_EQ(vc::test::lines_of(editor.out).size(), 2u) << editor.out;
    EXPECT_TRUE(vc::test::path_exists(tmp / "edit/clip_web_DR_compatible.mov"));
}

} // namespace
