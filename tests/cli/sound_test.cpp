// SPDX-License-Identifier: GPL-3.0-or-later
// Sources of sound alone, made by the real ffmpeg in the formats that phones,
// shops and sites hand out, become WAV files that the editor reads.

#include "fixtures.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using vc::test::contains;
using vc::test::path_exists;
using vc::test::run_capture;
using namespace std::chrono_literals;

namespace {

// Makes sources of sound alone with ffmpeg, runs the converter on them and reads the WAV files
// back with ffprobe and as raw bytes. A table of sources drives the first test, and its first row
// serves several of the others. The fixture gives each test its own temporary folder and runs the
// converter inside it, so the converter gets relative names while the tests use full paths. In
// some tests a later run depends on the files that an earlier one left, so the order of the runs
// matters.
const std::string kCli = VC_CLI;

// ffmpeg's making of a source from a sine (and a cover picture where named).
struct SoundSource {
    std::string name = {};
    std::vector<std::string> encode = {}; // after the inputs
    bool cover = false;
    int rate = 48000;
    int channels = 1;
    double packet = 0.05;  // one packet's length, the duration's tolerance
    // Empty means that the WAV must have no bext chunk at all, not one with a blank date.
    std::string date = {}; // the recording date the WAV's bext must carry
    std::string title = {};
};

const std::vector<SoundSource> kSources = {
    {.name = "song.m4a",
     .encode = {"-c:a", "aac", "-metadata", "title=Song", "-metadata", "artist=Ann", "-metadata",
                "date=2021-05-04"},
     .cover = true,
     .channels = 2,
     .packet = 0.03,
     .date = "2021-05-04",
     .title = "Song"},
    {.name = "memo.mp3",
     .encode = {"-c:a", "libmp3lame", "-id3v2_version", "3", "-metadata", "title=Memo", "-metadata",
                "date=2020-06-01"},
     .cover = true,
     .rate = 44100,
     .packet = 0.03,
     .date = "2020-06-01",
     .title = "Memo"},
    {.name = "voice.ogg",
     .encode = {"-c:a", "libopus", "-metadata", "DATE=2019-01-02"},
     .channels = 2,
     .packet = 0.03,
     .date = "2019-01-02"},
    {.name = "page.webm", .encode = {"-c:a", "libopus"}, .packet = 0.03},
    {.name = "take.flac",
     .encode = {"-c:a", "flac", "-metadata", "date=2018-03-03"},
     .rate = 96000,
     .date = "2018-03-03"},
    {.name = "old.ogg", .encode = {"-c:a", "libvorbis"}},
    {.name = "film.ac3", .encode = {"-c:a", "ac3"}, .channels = 6, .packet = 0.04},
    {.name = "mono.m4a", .encode = {"-c:a", "aac"}, .rate = 44100, .packet = 0.03},
};

// ffmpeg applies options to the next file named, so the inserts must keep their order: inputs,
// then maps and filters, then the encoding, then the path. With an empty encode, ffmpeg picks the
// codec from the extension, as for in/pcm.aiff.
void make_sound(const std::string& path, const SoundSource& s, double seconds = 2) {
    // The cover is made first and copied in: ffmpeg 7 ends the whole file
    // at a stream's frame limit.
    const std::string cover = path + ".cover.jpg";
    if (s.cover)
        run_capture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=red:s=64x64:d=0.04",
                     "-frames:v", "1", "-update", "1", cover});
    std::vector<std::string> cmd = {
        "ffmpeg", "-v",
        "error",  "-y",
        "-f",     "lavfi",
        "-i",     "sine=f=440:r=" + std::to_string(s.rate) + ":d=" + std::to_string(seconds)};
    // The sine is input 0 and the cover input 1. Once "-map" is used, ffmpeg takes just what it
    // names, so both maps are needed. "attached_pic" marks the JPEG as a cover rather than a film.
    if (s.cover)
        cmd.insert(cmd.end(), {"-i", cover, "-map", "0", "-map", "1", "-c:v", "copy",
                               "-disposition:v", "attached_pic"});
    // The sine is mono; pan copies its one channel, c0, into all six of 5.1.
    if (s.channels == 6)
        cmd.insert(cmd.end(), {"-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"});
    else
        cmd.insert(cmd.end(), {"-ac", std::to_string(s.channels)});
    cmd.insert(cmd.end(), s.encode.begin(), s.encode.end());
    cmd.push_back(path);
    run_capture(cmd);
    // Does nothing where no cover was made. The cover has to go, as a later check compares the
    // whole list of files in the folder.
    std::filesystem::remove(cover);
}

nlohmann::json probe(const std::string& path) {
    return nlohmann::json::parse(run_capture(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,sample_rate,channels:format=format_name,duration:format_"
         "tags",
         "-of", "json", path}));
}

double duration_of(const nlohmann::json& info) {
    return std::stod(info["format"]["duration"].get<std::string>());
}

// A missing tag, or a file without tags, reads as an empty string, so comparing with "" is how the
// tests check that a tag is absent.
std::string tag(const nlohmann::json& info, const char* key) {
    return info["format"].value("/tags"_json_pointer, nlohmann::json::object()).value(key, "");
}

// Keeps the lines that open a JSON object and passes over other output. A line that starts with
// "{" and does not parse throws, which fails the test.
std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    for (const std::string& line : vc::test::lines_of(out))
        if (line.starts_with("{"))
            lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class SoundSources : public ::testing::Test {
protected:
    vc::test::TempDir tmp{"vc-sound"};
    std::string at(const std::string& name) const { return tmp.path() + "/" + name; }
    vc::test::ProcessResult cli(const std::vector<std::string>& args,
                                const std::map<std::string, std::optional<std::string>>& env = {}) {
        std::vector<std::string> command = {kCli, "--allow-sleep"};
        command.insert(command.end(), args.begin(), args.end());
        return vc::test::run_process(command, env, tmp.path());
    }
};

// Each source reads back as PCM WAV of its rate and channels, as long as the
// source within one packet, with its date in bext, its title in INFO, the
// cover left out and the source's file times.
TEST_F(SoundSources, EachBecomesAWavOfItsRateChannelsLengthAndDate) {
    std::vector<std::string> args = {"--json", "-o", "out"};
    for (const SoundSource& s : kSources) {
        make_sound(at(s.name), s);
        // Set after the file is made, since writing it moves the times. A moment in 2020 cannot be
        // mistaken for the time of the conversion.
        vc::test::set_file_times(at(s.name), {vc::test::utc_ns("2020-01-02T03:04:05"),
                                              vc::test::utc_ns("2020-01-02T03:04:05")});
        args.push_back(s.name);
    }
    std::filesystem::create_directory(at("out"));
    auto r = cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), kSources.size());
    for (size_t i = 0; i < kSources.size(); ++i) {
        const SoundSource& s = kSources[i];
        SCOPED_TRACE(s.name);
        // "song.m4a" has the stem "song" and gives "out/song_DR_compatible.wav". With "-o" the
        // name carries no "recoded_" prefix, unlike the outputs written beside their source.
        const std::string stem = std::filesystem::path(s.name).stem().string();
        const std::string output = "out/" + stem + "_DR_compatible.wav";
        EXPECT_EQ(lines[i]["status"], "converted");
        EXPECT_EQ(lines[i]["output"], output);
        // The cover is in the source and left out of the WAV.
        EXPECT_EQ(probe(at(s.name))["streams"].size(), s.cover ? 2u : 1u);
        const nlohmann::json back = probe(at(output));
        ASSERT_EQ(back["streams"].size(), 1u);
        EXPECT_EQ(back["format"]["format_name"], "wav");
        EXPECT_EQ(back["streams"][0]["codec_name"], "pcm_s16le");
        EXPECT_EQ(back["streams"][0]["sample_rate"], std::to_string(s.rate));
        EXPECT_EQ(back["streams"][0]["channels"], s.channels);
        // The sine made is 2 s long; ffprobe guesses an MP3 longer by its padding.
        EXPECT_NEAR(duration_of(back), 2.0, s.packet);
        // ffprobe reads bext's origination date as "date".
        EXPECT_EQ(tag(back, "date"), s.date);
        // Looks for the chunk's name in the raw bytes, as an empty date tag does not tell a
        // missing chunk from one without a date. Both sides must agree, so a source without a date
        // must give no bext.
        EXPECT_EQ(contains(vc::test::read_file(at(output)), "bext"), !s.date.empty());
        EXPECT_EQ(tag(back, "title"), s.title);
        EXPECT_EQ(vc::test::file_times(at(output)).mtime_ns,
                  vc::test::file_times(at(s.name)).mtime_ns);
    }
    EXPECT_EQ(tag(probe(at("out/song_DR_compatible.wav")), "artist"), "Ann");

    // Stripped of its tags, deeper on request.
    r = cli({"--strip-metadata", "--audio-depth", "24", "-o", "out", "song.m4a"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The first run's WAV holds the plain name, so this one gets "_1".
    const nlohmann::json bare = probe(at("out/song_DR_compatible_1.wav"));
    EXPECT_EQ(bare["streams"][0]["codec_name"], "pcm_s24le");
    EXPECT_EQ(tag(bare, "title"), "");
    EXPECT_EQ(tag(bare, "date"), "");
    EXPECT_FALSE(contains(vc::test::read_file(at("out/song_DR_compatible_1.wav")), "bext"));
}

// A folder gives its videos and the sound that the editor cannot read; its
// PCM WAV and AIFF stay as they are unless named.
TEST_F(SoundSources, DirectoryTakesVideosAndUnreadableSoundOnly) {
    std::filesystem::create_directory(at("in"));
    vc::test::make_clip(at("in/clip.mp4"));
    make_sound(at("in/song.m4a"), kSources[0]);
    make_sound(at("in/pcm.wav"), {.encode = {"-c:a", "pcm_s16le"}});
    make_sound(at("in/pcm.aiff"), {});
    make_sound(at("in/adpcm.wav"), {.encode = {"-c:a", "adpcm_ms"}});
    auto r = cli({"--json", "in"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> outputs;
    for (const nlohmann::json& line : json_lines(r.out))
        outputs.push_back(line["output"]);
    // Each line comes as its file ends, several converting at once.
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<std::string>{"in/recoded_adpcm_DR_compatible.wav",
                                                 "in/recoded_clip_DR_compatible.mov",
                                                 "in/recoded_song_DR_compatible.wav"}));
    // A second look leaves the outputs alone too.
    r = cli({"--json", "--skip-existing", "in"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const nlohmann::json& line : json_lines(r.out))
        EXPECT_EQ(line["status"], "skipped") << line.dump();
    EXPECT_EQ(json_lines(r.out).size(), 3u);

    r = cli({"--json", "in/pcm.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_lines(r.out).at(0)["output"], "in/recoded_pcm_DR_compatible.wav");
}

// A page's sound alone, fetched with yt-dlp from the local server.
TEST_F(SoundSources, WebAddressOfSoundAloneGivesAWav) {
    std::filesystem::create_directory(at("site"));
    make_sound(at("site/podcast.m4a"), kSources[0]);
    vc::test::HttpServer server(at("site"));
    std::filesystem::create_directory(at("out"));
    auto r = cli({"--json", "-o", "out", server.url("podcast.m4a")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["status"], "converted");
    EXPECT_EQ(lines[0]["output"], "out/podcast_DR_compatible.wav");
    EXPECT_EQ(probe(at("out/podcast_DR_compatible.wav"))["streams"][0]["codec_name"], "pcm_s16le");
    // The full listing shows that the download itself is not left beside the WAV.
    EXPECT_EQ(vc::test::entries_of(at("out")),
              (std::vector<std::string>{"podcast_DR_compatible.wav"}));
}

// A web file needs a picture: refused at once, and the batch goes on.
TEST_F(SoundSources, WebTargetRefusesSoundAloneAndGoesOn) {
    make_sound(at("song.m4a"), kSources[0]);
    vc::test::make_clip(at("clip.mp4"));
    // One at a time: the lines in the order of the sources.
    auto r = cli({"--jobs", "1", "--target", "web", "--json", "song.m4a", "clip.mp4"});
    EXPECT_EQ(r.status, 1);
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["status"], "failed");
    EXPECT_EQ(lines[0]["error"],
              "'song.m4a' has sound and no picture; a web file needs a picture.");
    EXPECT_TRUE(contains(r.err, "Error: 'song.m4a' has sound and no picture; a web file needs a "
                                "picture."));
    EXPECT_FALSE(contains(r.err, "Converting 'song.m4a'"));
    EXPECT_EQ(lines[1]["status"], "converted");
    EXPECT_EQ(vc::test::entries_of(tmp.path()),
              (std::vector<std::string>{"clip.mp4", "clip_web.mp4", "song.m4a"}));
}

// With --all-audio every sound is its own file, named by its place.
TEST_F(SoundSources, AllAudioGivesAFileForEachSound) {
    // The two sounds differ in rate and channels, 48000 Hz stereo and 44100 Hz mono, so a swapped
    // or doubled track would show in the checks below.
    run_capture({"ffmpeg",
                 "-v",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=r=48000:d=2",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=f=880:r=44100:d=2",
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-ac:a:0",
                 "2",
                 "-c:a",
                 "libvorbis",
                 at("two.mka")});
    auto r = cli({"--json", "--all-audio", "two.mka"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = json_lines(r.out);
    // One source gives one line however many files it makes; they are listed under "outputs"
    // instead of "output".
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["status"], "converted");
    EXPECT_EQ(lines[0]["outputs"], (nlohmann::json{"./recoded_two_track1_DR_compatible.wav",
                                                   "./recoded_two_track2_DR_compatible.wav"}));
    const nlohmann::json first = probe(at("recoded_two_track1_DR_compatible.wav"));
    const nlohmann::json second = probe(at("recoded_two_track2_DR_compatible.wav"));
    EXPECT_EQ(first["streams"][0]["channels"], 2);
    EXPECT_EQ(first["streams"][0]["sample_rate"], "48000");
    EXPECT_EQ(second["streams"][0]["channels"], 1);
    EXPECT_EQ(second["streams"][0]["sample_rate"], "44100");

    // Without it, ffmpeg's choice: the sound with the most channels.
    r = cli({"--json", "two.mka"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(at("recoded_two_DR_compatible.wav"))["streams"][0]["channels"], 2);
}

// kill -9 while ffmpeg writes leaves no WAV and no ffmpeg; a cut WAV is not
// trusted by --skip-existing, a whole one is.
TEST_F(SoundSources, WholeOrAbsentAfterAKillAndACutWavIsConvertedAgain) {
    const SoundSource& s = kSources[0];
    make_sound(at("long.m4a"), s, 6);
    std::filesystem::create_directories(at("bin"));
    // "-re" makes ffmpeg read its input at playing speed, so six seconds of sound take about six
    // to convert and can be interrupted. exec replaces the shell, so the process found below is
    // ffmpeg itself.
    vc::test::write_script(at("bin/ffmpeg"), "exec /usr/bin/ffmpeg -re \"$@\"\n");
    std::filesystem::create_directories(at("out"));
    {
        // The folder stands first in PATH, so the wrapper is found before the real ffmpeg. This
        // holds for this child alone; the later runs go at full speed.
        vc::test::BackgroundProcess child({kCli, "--allow-sleep", "-o", "out", "long.m4a"},
                                          {{"PATH", at("bin") + ":" + std::getenv("PATH")}},
                                          tmp.path(), at("cli.out"), at("cli.err"));
        pid_t ffmpeg = 0;
        // The converter can have other tools as children, so "-progress" on the command line picks
        // out the ffmpeg that converts. Its process ID is kept to check later that it has ended.
        ASSERT_TRUE(vc::test::wait_until(
            [&] {
                for (pid_t p : vc::test::children_of(child.pid()))
                    if (contains(vc::test::command_line_of(p), "-progress"))
                        ffmpeg = p;
                return ffmpeg > 0;
            },
            60s))
            << vc::test::read_file(at("cli.err"));
        // One second into about six: time for ffmpeg to be writing, and well before it ends.
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        EXPECT_EQ(child.wait_exit(10s), -SIGKILL);
        // SIGKILL gives the converter no chance to stop its child, so ffmpeg must end without its
        // help.
        EXPECT_TRUE(vc::test::wait_until([&] { return vc::test::process_gone(ffmpeg); }, 5s));
    }
    EXPECT_FALSE(path_exists(at("out/long_DR_compatible.wav")));

    auto r = cli({"--json", "--skip-existing", "-o", "out", "long.m4a"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_lines(r.out).at(0)["status"], "converted");
    // The listing also proves that nothing of the killed run is left in the folder.
    EXPECT_EQ(vc::test::entries_of(at("out")),
              (std::vector<std::string>{"long_DR_compatible.wav"}));

    r = cli({"--json", "--skip-existing", "-o", "out", "long.m4a"});
    EXPECT_EQ(json_lines(r.out).at(0)["status"], "skipped");

    // Cutting off the end leaves the name in place with about two of the six seconds, as PCM takes
    // the same number of bytes for each second.
    std::filesystem::resize_file(at("out/long_DR_compatible.wav"),
                                 std::filesystem::file_size(at("out/long_DR_compatible.wav")) / 3);
    r = cli({"--json", "--skip-existing", "-o", "out", "long.m4a"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json line = json_lines(r.out).at(0);
    EXPECT_EQ(line["status"], "converted");
    // The cut file keeps its name and is not written over, so the new one is numbered.
    EXPECT_EQ(line["output"], "out/long_DR_compatible_1.wav");
    EXPECT_TRUE(contains(line["reconverted"].get<std::string>(), "of the source's 0:06"))
        << line.dump();
    EXPECT_NEAR(duration_of(probe(at("out/long_DR_compatible_1.wav"))), 6.0, 0.05);
}

} // namespace
