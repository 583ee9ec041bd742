// SPDX-License-Identifier: GPL-3.0-or-later
// The editing target's rules, worked out without running a tool: ffmpeg's
// arguments cell by cell and option by option, the name, the read-back
// judgement and the size estimate.

#include "config.h"
#include "estimate.h"
#include "target.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

using namespace vc;

namespace {

using Args = std::vector<std::string>;

// Without a temporary (the last member) ffmpeg writes straight to the output path, and neither "-f
// mov" nor "-y" is added.
const CommandPaths kPaths{"in.mp4", "out/in_DR_compatible.mov", "progress.log", std::nullopt};

// By default one sound on stream 1, no timecode and a length of 2 s, which the size tests count
// on. Passing {} for the sounds means a silent source, not the default.
SourceFacts facts_of(Picture picture, std::vector<Sound> sounds = {{.index = 1}}) {
    return {std::move(picture), std::move(sounds), "", 2.0};
}

// A 1080p progressive picture of 8 bits, stream 0.
Picture hd(int height = 1080) {
    // Only the height varies. The width stays 1920, so a test that wants a smaller format has to
    // set it as well.
    return {.index = 0, .width = 1920, .height = height, .pix_fmt = "yuv420p", .fps = 25};
}

// Called with the facts alone, this gives the window's command: medium quality and no options.
Args arguments(const SourceFacts& facts, const CommandOptions& options = {},
               const std::string& quality = "medium", const CommandPaths& paths = kPaths) {
    return editing_target().arguments(quality, facts, options, paths);
}

// Whether part stands in whole, in order, somewhere in args.
bool has_slice(const Args& args, const Args& part) {
    // An empty part is found in every non-empty list, so a caller has to leave out the check when
    // it has no slice to look for.
    return std::search(args.begin(), args.end(), part.begin(), part.end()) != args.end();
}

// The value after option in args, or "" when it is not there.
std::string value_of(const Args& args, const std::string& option) {
    // Finds the first occurrence only, and gives "" too when the option stands last. Tests use
    // that "" to say that an option must be absent.
    auto it = std::find(args.begin(), args.end(), option);
    return it != args.end() && it + 1 != args.end() ? *(it + 1) : std::string();
}

// The brackets show in a failure message where one argument ends and the next begins, as in "[-i]
// [in.mp4]", even if an argument holds blanks.
std::string joined(const Args& args) {
    std::string text;
    for (const std::string& a : args)
        text += "[" + a + "] ";
    return text;
}

} // namespace

// The window's command: nothing but the quality and the source decide it.
TEST(EditingTarget, TheWindowsCommand) {
    // The whole list is compared, so an argument added anywhere to the plain command fails here,
    // even if the slices checked in the other tests still match.
    EXPECT_EQ(arguments(facts_of(hd())),
              (Args{"-hide_banner", "-loglevel", "info", "-progress", "progress.log", "-i",
                    "in.mp4", "-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p",
                    "-c:a", "pcm_s16le", "out/in_DR_compatible.mov"}));
    // Without sound "-an" takes the place of "-c:a" and its codec; nothing else changes.
    EXPECT_EQ(arguments(facts_of(hd(), {})),
              (Args{"-hide_banner", "-loglevel", "info", "-progress", "progress.log", "-i",
                    "in.mp4", "-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p",
                    "-an", "out/in_DR_compatible.mov"}));
}

// README's table: up to 1080 lines, then taller.
TEST(EditingTarget, EveryProfileCell) {
    // The pairs 1080 and 1081 pin the limit as inclusive: medium gives dnxhr_sq at 1080 lines and
    // dnxhr_hq from 1081 on. From low to archive each step, and likewise the taller picture, moves
    // one profile up.
    struct Case {
        const char* quality;
        int height;
        const char* profile;
        const char* pix_fmt;
    } cases[] = {
        {"low", 1080, "dnxhr_lb", "yuv422p"},
        {"low", 1081, "dnxhr_sq", "yuv422p"},
        {"medium", 1080, "dnxhr_sq", "yuv422p"},
        {"medium", 1081, "dnxhr_hq", "yuv422p"},
        {"high", 1080, "dnxhr_hq", "yuv422p"},
        {"high", 1081, "dnxhr_hqx", "yuv422p10le"},
        {"archive", 1080, "dnxhr_hqx", "yuv422p10le"},
        {"archive", 2160, "dnxhr_444", "yuv444p10le"},
    };
    for (const auto& c : cases) {
        const Args args = arguments(facts_of(hd(c.height)), {}, c.quality);
        // One unbroken slice, so that profile and pixel format are tested as a pair and the sound
        // codec directly after them.
        EXPECT_TRUE(has_slice(args, {"-c:v", "dnxhd", "-profile:v", c.profile, "-pix_fmt",
                                     c.pix_fmt, "-c:a", "pcm_s16le"}))
            << c.quality << " " << c.height << ": " << joined(args);
    }
    // An unknown quality name throws; there is no fallback to some default level.
    EXPECT_THROW(arguments(facts_of(hd()), {}, "best"), config::LookupError);
}

// --keep-10bit raises an 8-bit profile for a deeper picture, to HQX or, for
// full chroma, to 444, and says so; it never lowers one.
TEST(EditingTarget, TenBitsKept) {
    // All rows use 1080 lines, so low, medium, high and archive start from LB, SQ, HQ and HQX. The
    // archive row has full chroma but stays at HQX: that profile holds 10 bits already, and chroma
    // alone raises nothing.
    struct Case {
        const char* quality;
        const char* pix_fmt;
        int raw_bits; // bits_per_raw_sample, where the format does not tell
        bool keep;
        const char* profile;
        // Empty where the profile is left as it was, so a note appears exactly when something was
        // raised.
        const char* note;
    } cases[] = {
        {"low", "yuv420p10le", 8, true, "dnxhr_hqx",
         "Note: the picture has 10 bits per sample; DNxHR LB is raised to DNxHR HQX to keep "
         "them."},
        {"medium", "yuv444p12le", 8, true, "dnxhr_444",
         "Note: the picture has 12 bits per sample; DNxHR SQ is raised to DNxHR 444 to keep "
         "them."},
        {"high", "gbrp10le", 8, true, "dnxhr_444",
         "Note: the picture has 10 bits per sample; DNxHR HQ is raised to DNxHR 444 to keep "
         "them."},
        {"medium", "yuv420p", 10, true, "dnxhr_hqx",
         "Note: the picture has 10 bits per sample; DNxHR SQ is raised to DNxHR HQX to keep "
         "them."},
        {"archive", "yuv444p10le", 8, true, "dnxhr_hqx", ""}, // 10 bits already
        {"medium", "yuv420p", 8, true, "dnxhr_sq", ""},
        {"low", "yuv420p10le", 8, false, "dnxhr_lb", ""},
    };
    for (const auto& c : cases) {
        Picture picture = hd();
        picture.pix_fmt = c.pix_fmt;
        // The depth is the larger of what the format's name says and what the stream states:
        // yuv420p with 10 raw bits counts as 10, and yuv420p10le with 8 raw bits counts as 10 too.
        picture.bits = std::max(pix_fmt_bits(c.pix_fmt), c.raw_bits);
        const PictureCoding coding = editing_target().picture(c.quality, picture, c.keep);
        EXPECT_EQ(coding.profile, c.profile) << c.quality << " " << c.pix_fmt;
        // The pixel format follows from the profile chosen in the end. With the one of the profile
        // before raising, the extra bits would be lost.
        EXPECT_EQ(coding.pix_fmt, config::pix_fmt_for_profile(c.profile));
        EXPECT_EQ(coding.note, c.note) << c.quality << " " << c.pix_fmt;
        CommandOptions options;
        options.keep_10bit = c.keep;
        // The same choice has to arrive in the full command, where the option travels through
        // CommandOptions instead of a plain argument.
        EXPECT_TRUE(has_slice(arguments(facts_of(picture), options, c.quality),
                              {"-profile:v", c.profile, "-pix_fmt", coding.pix_fmt}))
            << c.quality << " " << c.pix_fmt;
    }
}

// Each of the command line's options, as the part of the command it changes;
// the rest stays the window's.
TEST(EditingTarget, CommandLineOptions) {
    // The stream numbers have a gap, 1 and 3, so that "-map" is seen to use the source's index,
    // while "-metadata:s:a:0" counts the output's sound tracks from 0.
    const std::vector<Sound> two = {
        {.index = 1, .language = "deu", .title = "Kommentar"},
        {.index = 3, .language = "eng"},
    };
    Picture woven = hd();
    // "tt" becomes parity=tff and "bb" becomes parity=bff.
    woven.field_order = "tt";
    Picture bottom_first = hd();
    bottom_first.field_order = "bb";
    // Coded and displayed field order disagree, so neither parity is certain and the filter is
    // told "auto".
    Picture mixed = hd();
    mixed.field_order = "tb";
    Picture second = hd();
    // With the picture on stream 2, a command that mapped the first stream or the first picture by
    // position would fail.
    second.index = 2; // after a cover image
    SourceFacts timed = facts_of(hd());
    timed.timecode = "01:00:00:00";
    // The input's leading "-" would be read as an option, so it is passed as "./-in.mp4". The
    // temporary has no .mov ending to tell ffmpeg the container, hence "-f mov", and "-y" lets
    // ffmpeg write over a file of that name.
    const CommandPaths into_temporary{"-in.mp4", "out/in_DR_compatible.mov", "progress.log",
                                      "out/.video-converter-part-Ab12Cd"};
    // Each row names the facts, the options and the slice they must produce. Neighbouring
    // arguments are part of the slice, so it also fixes where the option stands in the command.
    struct Case {
        const char* name;
        SourceFacts facts;
        CommandOptions options;
        Args expected;          // the slice that shows the option
        Args not_expected = {}; // a slice that must not appear
        CommandPaths paths = kPaths;
    } cases[] = {
        {"all audio",
         facts_of(second, two),
         {.all_audio = true},
         {"-i", "in.mp4", "-map", "0:2", "-map", "0:1", "-map", "0:3", "-c:v", "dnxhd"}},
        {"all audio: languages in QuickTime's form, titles as handler names",
         facts_of(hd(), two),
         {.all_audio = true},
         {"-c:a", "pcm_s16le", "-metadata:s:a:0", "language=ger", "-metadata:s:a:0",
          "handler_name=Kommentar", "out/in_DR_compatible.mov"}},
        {"all audio without sound",
         facts_of(hd(), {}),
         {.all_audio = true},
         {"-i", "in.mp4", "-map", "0:0", "-c:v", "dnxhd"}},
        {"one track by default", facts_of(hd(), two), {}, {"-i", "in.mp4", "-c:v"}, {"-map"}},
        {"24-bit sound",
         facts_of(hd()),
         {.audio_depth = 24},
         {"-c:a", "pcm_s24le", "out/in_DR_compatible.mov"}},
        {"24-bit, no sound",
         facts_of(hd(), {}),
         {.audio_depth = 24},
         {"-pix_fmt", "yuv422p", "-an"}},
        {"deinterlace frame",
         facts_of(woven),
         {.deinterlace = Deinterlace::Frame},
         {"-i", "in.mp4", "-vf", "bwdif=mode=send_frame:parity=tff:deint=all", "-c:v"}},
        {"deinterlace field",
         facts_of(bottom_first),
         {.deinterlace = Deinterlace::Field},
         {"-vf", "bwdif=mode=send_field:parity=bff:deint=all"}},
        {"deinterlace: coded and shown orders differ",
         facts_of(mixed),
         {.deinterlace = Deinterlace::Field},
         {"-vf", "bwdif=mode=send_field:parity=auto:deint=all"}},
        {"deinterlace leaves a progressive picture",
         facts_of(hd()),
         {.deinterlace = Deinterlace::Field},
         {"-i", "in.mp4", "-c:v"},
         {"-vf"}},
        {"interlaced, not asked", facts_of(woven), {}, {"-i", "in.mp4", "-c:v"}, {"-vf"}},
        {"source tags all",
         facts_of(hd()),
         {.source_tags = SourceTags::All},
         {"-c:a", "pcm_s16le", "-map_metadata", "0", "-movflags", "use_metadata_tags",
          "out/in_DR_compatible.mov"}},
        {"source tags none: the timecode stays",
         timed,
         {.source_tags = SourceTags::None},
         {"-c:a", "pcm_s16le", "-map_metadata:g", "-1", "-timecode", "01:00:00:00",
          "out/in_DR_compatible.mov"}},
        {"source tags none, no timecode",
         facts_of(hd()),
         {.source_tags = SourceTags::None},
         {"-map_metadata:g", "-1", "out/in_DR_compatible.mov"},
         {"-timecode"}},
        {"as ffmpeg, the timecode is ffmpeg's", timed, {}, {"-c:a"}, {"-timecode"}},
        {"into a temporary",
         facts_of(hd()),
         {},
         {"-i", "./-in.mp4", "-c:v", "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p",
          "-c:a", "pcm_s16le", "-f", "mov", "-y", "out/.video-converter-part-Ab12Cd"},
         {"out/in_DR_compatible.mov"},
         into_temporary},
    };
    for (const auto& c : cases) {
        const Args args = arguments(c.facts, c.options, "medium", c.paths);
        EXPECT_TRUE(has_slice(args, c.expected)) << c.name << ": " << joined(args);
        // An empty slice would be found in any command, so rows that forbid nothing skip this
        // check.
        if (!c.not_expected.empty()) {
            EXPECT_FALSE(has_slice(args, c.not_expected)) << c.name << ": " << joined(args);
        }
        // Whatever the options, the log and progress arguments stay first and unchanged.
        EXPECT_EQ(Args(args.begin(), args.begin() + 5),
                  (Args{"-hide_banner", "-loglevel", "info", "-progress", "progress.log"}))
            << c.name;
    }
}

// All of them at once, in the order ffmpeg reads them.
TEST(EditingTarget, EveryOptionTogether) {
    // At 2160 lines low means SQ; 10 bits with keep_10bit raise that to HQX, which is the profile
    // expected below.
    Picture deep = hd(2160);
    deep.index = 1;
    deep.pix_fmt = "yuv420p10le";
    deep.bits = 10;
    deep.field_order = "bb";
    // The picture is stream 1, between the two sounds, yet it is mapped first. "fra" becomes
    // "fre", and the second sound, without a language or title, gets no metadata argument.
    SourceFacts facts = facts_of(deep, {{.index = 0, .language = "fra"}, {.index = 2}});
    facts.timecode = "10:00:00:00";
    const CommandOptions options{.all_audio = true,
                                 .audio_depth = 24,
                                 .keep_10bit = true,
                                 .source_tags = SourceTags::None,
                                 .deinterlace = Deinterlace::Field};
    // The full list fixes the order between options: maps, filter, picture codec, sound codec,
    // track tags, global tags, timecode, then container and output. The file is written to the
    // temporary, and the final .mov name appears nowhere.
    EXPECT_EQ(
        arguments(facts, options, "low",
                  {"clip.mxf", "o/clip_DR_compatible.mov", "p.log", "o/.video-converter-part-x"}),
        (Args{"-hide_banner",
              "-loglevel",
              "info",
              "-progress",
              "p.log",
              "-i",
              "clip.mxf",
              "-map",
              "0:1",
              "-map",
              "0:0",
              "-map",
              "0:2",
              "-vf",
              "bwdif=mode=send_field:parity=bff:deint=all",
              "-c:v",
              "dnxhd",
              "-profile:v",
              "dnxhr_hqx",
              "-pix_fmt",
              "yuv422p10le",
              "-c:a",
              "pcm_s24le",
              "-metadata:s:a:0",
              "language=fre",
              "-map_metadata:g",
              "-1",
              "-timecode",
              "10:00:00:00",
              "-f",
              "mov",
              "-y",
              "o/.video-converter-part-x"}));
}

// Writing to the source's own directory puts "recoded_" before the name; any other directory keeps
// the plain stem. A given stem replaces the input's name and goes without the prefix even there,
// as the fetched.webm row shows. An empty directory yields a bare relative name.
TEST(EditingTarget, NameRule) {
    struct Case {
        const char* input;
        const char* output_dir;
        std::optional<std::string> stem;
        const char* expected;
    } cases[] = {
        {"/v/clip.mp4", "/o", std::nullopt, "/o/clip_DR_compatible.mov"},
        {"/v/clip.mp4", "/v", std::nullopt, "/v/recoded_clip_DR_compatible.mov"},
        {"/v/clip.mov", "/o", std::nullopt, "/o/clip_DR_compatible.mov"},
        // A download is named after its video, in its own directory too.
        {"/o/fetched.webm", "/o", "My talk", "/o/My talk_DR_compatible.mov"},
        {"/v/x.mp4", "", "My talk", "My talk_DR_compatible.mov"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editing_target().first_output_path(c.input, c.output_dir, c.stem), c.expected)
            << c.input << " " << c.output_dir;
}

// What ffprobe's answer about an existing output says of it.
TEST(EditingTarget, WholeOutputRecognised) {
    const char* dnxhr = R"({"streams": [{"codec_type": "video", "codec_name": "dnxhd"},
                                        {"codec_type": "audio", "codec_name": "pcm_s16le"}],
                            "format": {"duration": "8.000000"}})";
    // The picture's codec is judged first, then the length. 8 s against 8.9 s passes, against 10 s
    // it does not. A file without a duration counts as 0 s when the source's length is known; with
    // no source length there is nothing to compare, and the picture alone decides.
    struct Case {
        const char* answer;
        std::optional<double> source_seconds;
        const char* problem; // English; nullptr for a whole file
    } cases[] = {
        {dnxhr, 8.0, nullptr},
        {dnxhr, 8.9, nullptr}, // short by less than 1 s
        {dnxhr, std::nullopt, nullptr},
        {dnxhr, 10.0, "'o/a.mov' holds 0:08 of the source's 0:10"},
        {R"({"streams": [{"codec_type": "video", "codec_name": "dnxhd"}], "format": {}})", 4.0,
         "'o/a.mov' holds 0:00 of the source's 0:04"},
        {R"({"streams": [{"codec_type": "video", "codec_name": "dnxhd"}]})", std::nullopt, nullptr},
        {R"({"streams": [{"codec_type": "video", "codec_name": "h264"}],
             "format": {"duration": "8.0"}})",
         8.0, "'o/a.mov' holds no DNxHR picture"},
        {R"({"streams": [{"codec_type": "data", "codec_name": "dnxhd"}]})", std::nullopt,
         "'o/a.mov' holds no DNxHR picture"},
        {R"({"streams": {}})", std::nullopt, "'o/a.mov' holds no DNxHR picture"},
        {"not json", std::nullopt, "'o/a.mov' holds no DNxHR picture"},
    };
    for (const auto& c : cases) {
        // With the last argument false, parse() returns a discarded value for "not json" instead
        // of throwing, so the judgement itself has to cope with an answer that is no JSON.
        const auto problem = editing_target().read_back_problem(
            "o/a.mov", nlohmann::json::parse(c.answer, nullptr, false), c.source_seconds);
        if (c.problem) {
            // An ASSERT, since the next two lines read through the optional.
            ASSERT_TRUE(problem) << c.answer;
            EXPECT_EQ(problem->english, c.problem);
            EXPECT_EQ(problem->shown, c.problem); // no catalog in the tests' locale
        } else {
            // The streamed text reads through problem, which is fine: it is evaluated only when
            // the check fails, and then problem is set.
            EXPECT_FALSE(problem) << c.answer << ": " << problem->english;
        }
    }
}

// The facts of one ffprobe answer: the main picture, the sounds in order, the
// timecode and the duration.
TEST(EditingTarget, SourceFactsFromTheProbe) {
    // The streams are built to mislead: sound comes first, the cover is larger than the real
    // picture, a second, smaller picture follows, and two tracks carry different timecodes.
    const auto facts = source_facts(nlohmann::json::parse(R"({
        "streams": [
            {"index": 0, "codec_type": "audio", "sample_rate": "44100", "channels": 1,
             "tags": {"language": "deu", "title": "Ton"}},
            {"index": 1, "codec_type": "video", "width": 3000, "height": 3000,
             "disposition": {"attached_pic": 1}},
            {"index": 2, "codec_type": "video", "width": 1920, "height": 1080,
             "pix_fmt": "yuv420p", "bits_per_raw_sample": "10", "field_order": "tt",
             "avg_frame_rate": "0/0", "r_frame_rate": "30000/1001",
             "tags": {"timecode": "01:00:00:00"}},
            {"index": 3, "codec_type": "video", "width": 1280, "height": 720},
            {"index": 4, "codec_type": "data", "tags": {"timecode": "02:00:00:00"}},
            {"index": 5, "codec_type": "audio"}
        ],
        "format": {"duration": "12.5"}})"));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->picture.index, 2); // the largest that is not a cover image
    EXPECT_EQ(facts->picture.height, 1080);
    // The pixel format alone would say 8; bits_per_raw_sample raises it.
    EXPECT_EQ(facts->picture.bits, 10);
    // The average rate "0/0" is of no use, so the rate comes from r_frame_rate: 30000 / 1001 =
    // 29.97.
    EXPECT_NEAR(facts->picture.fps, 29.97, 0.01);
    EXPECT_TRUE(facts->picture.interlaced());
    ASSERT_EQ(facts->sounds.size(), 2u);
    EXPECT_EQ(facts->sounds[0].sample_rate, 44100);
    EXPECT_EQ(facts->sounds[0].channels, 1);
    EXPECT_EQ(facts->sounds[0].title, "Ton");
    EXPECT_EQ(facts->sounds[1].index, 5);
    // The last sound states no rate and gets 48000; it is still kept, in its place.
    EXPECT_EQ(facts->sounds[1].sample_rate, 48000);
    EXPECT_EQ(facts->timecode, "01:00:00:00"); // the picture's before a data track's
    EXPECT_EQ(facts->seconds, 12.5);

    // Facts need a picture with both sides above zero in a proper list of streams. Without one the
    // result is nullopt, whereas a good picture without any timecode gives facts with an empty
    // string. The container's timecode goes before that of another track.
    struct Case {
        const char* answer;
        std::optional<std::string> timecode; // nullopt: no facts at all
    } cases[] = {
        {R"({"streams": [{"codec_type": "video", "width": 2, "height": 2},
                         {"index": 4, "tags": {"timecode": "02:00:00:00"}}],
             "format": {"tags": {"timecode": "03:00:00:00"}}})",
         "03:00:00:00"}, // the container's first
        {R"({"streams": [{"codec_type": "video", "width": 2, "height": 2},
                         {"index": 4, "tags": {"timecode": "02:00:00:00"}}]})",
         "02:00:00:00"},
        {R"({"streams": [{"codec_type": "video", "width": 2, "height": 2}]})", ""},
        {R"({"streams": [{"codec_type": "audio"}]})", std::nullopt},
        {R"({"streams": [{"codec_type": "video", "width": 0, "height": 2}]})", std::nullopt},
        {R"({"streams": {"codec_type": "video"}})", std::nullopt},
        {R"([1, 2])", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = source_facts(nlohmann::json::parse(c.answer));
        // Both sides must agree on having a value; only then may the timecode inside the row be
        // dereferenced below.
        ASSERT_EQ(found.has_value(), c.timecode.has_value()) << c.answer;
        if (found) {
            EXPECT_EQ(found->timecode, *c.timecode) << c.answer;
        }
    }
    // A probe that gave no answer at all leads to no facts, not to an exception.
    EXPECT_FALSE(source_facts(std::nullopt));
}

// What the space check counts: the tracks that go out, their depth, the
// frames after deinterlacing and the profile after --keep-10bit. Each row is
// told against the window's own command for the same source.
TEST(EditingTarget, SizeEstimateFollowsTheCommand) {
    // The length of 2 s comes from facts_of.
    const Picture progressive = hd(); // 2 s at 25 fps: 50 frames
    Picture woven = progressive;
    woven.field_order = "tt";
    Picture deep = progressive;
    deep.pix_fmt = "yuv420p10le";
    deep.bits = 10;
    // The first sound relies on its defaults, 48 kHz stereo. The second is mono at 44.1 kHz, so
    // that counting the wrong track would change the result.
    const std::vector<Sound> two = {{.index = 1},
                                    {.index = 2, .sample_rate = 44100, .channels = 1}};
    // Signed, because the differences below can be negative: the silent row lies under the
    // window's file.
    const auto sq = static_cast<std::int64_t>(estimate::frame_bytes("dnxhr_sq", 1920, 1080));
    const auto hqx = static_cast<std::int64_t>(estimate::frame_bytes("dnxhr_hqx", 1920, 1080));
    // 2 × 48000 × 2 × 2 = 384,000 bytes.
    const std::int64_t stereo_16 = 2 * 48000 * 2 * 2; // 2 s of 16-bit stereo at 48 kHz
    struct Case {
        const char* name;
        Picture picture;
        std::vector<Sound> sounds;
        CommandOptions options;
        // All tracks add the mono one, 2 × 44100 × 1 × 2 = 176,400 bytes. 24 bits instead of 16
        // add half of the one track that goes out, 192,000 bytes. A frame per field turns 50
        // frames into 100, so 50 more are counted, but only if the picture is interlaced.
        std::int64_t more; // bytes beyond the window's file of the same source
    } cases[] = {
        {"the window's", progressive, two, {}, 0},
        {"every track", progressive, two, {.all_audio = true}, 2 * 44100 * 1 * 2},
        {"24-bit", progressive, two, {.audio_depth = 24}, stereo_16 / 2},
        {"no sound", progressive, {}, {}, -stereo_16},
        {"a frame per field", woven, two, {.deinterlace = Deinterlace::Field}, 50 * sq},
        {"a frame per frame", woven, two, {.deinterlace = Deinterlace::Frame}, 0},
        {"progressive, per field", progressive, two, {.deinterlace = Deinterlace::Field}, 0},
        {"10 bits kept", deep, two, {.keep_10bit = true}, 50 * (hqx - sq)},
    };
    for (const auto& c : cases) {
        // The baseline has a single sound. The first row has two and still expects 0, because only
        // one track goes out unless all are asked for.
        const auto window = static_cast<std::int64_t>(
            editing_target().estimated_bytes("medium", facts_of(progressive, {{.index = 1}}), {}));
        const auto bytes = static_cast<std::int64_t>(
            editing_target().estimated_bytes("medium", facts_of(c.picture, c.sounds), c.options));
        // Subtracting cancels what both estimates add for the index and headers, so the rows can
        // be compared exactly.
        EXPECT_EQ(bytes - window, c.more) << c.name;
    }
    // 50 frames of SQ, 2 s of sound, and QuickTime's index and headers.
    EXPECT_GT(editing_target().estimated_bytes("medium", facts_of(progressive), {}),
              static_cast<std::uint64_t>(50 * sq + stereo_16));
}

// A picture under DNxHR's smallest (256×120) is scaled up to the least size
// that holds it, in its displayed shape (turned, its pixels' aspect applied)
// with square, even pixels; one of that size or more is left alone.
TEST(EditingTarget, SmallPicturesScaledUpInTheirShape) {
    // The factor is the larger of 256 / width and 120 / height, and the other side goes to the
    // nearest even number. For 176×144 it is 256 / 176, which makes 144 into 209.45 and so 210;
    // turned upright, 176 × 256 / 144 = 312.9 becomes 312. The strip is wide enough and grows by
    // 120 / 80 = 1.5, to 2880×120.
    struct Case {
        const char* name;
        Picture picture;
        // The first size is the stored one, with the sides swapped for a quarter turn but without
        // the pixels' aspect. With 12:11 pixels 176 counts as 192 shown, so the factor is 256 /
        // 192 and the height 144 × 4 / 3 = 192. An aspect of 0:1 counts as square.
        std::optional<std::pair<PictureSize, PictureSize>> scaled; // from, to
        // setsar=1 marks the new pixels as square, so that a player does not stretch the picture a
        // second time. Interlaced pictures get interl=1, which scales the two fields apart instead
        // of blending their lines.
        const char* filter;                                        // -vf, "" for none
    } cases[] = {
        {"an old phone's",
         {.width = 176, .height = 144},
         {{{176, 144}, {256, 210}}},
         "scale=256:210,setsar=1"},
        {"a webcam's",
         {.width = 128, .height = 96},
         {{{128, 96}, {256, 192}}},
         "scale=256:192,setsar=1"},
        {"turned upright",
         {.width = 176, .height = 144, .rotation = -90},
         {{{144, 176}, {256, 312}}},
         "scale=256:312,setsar=1"},
        {"turned around",
         {.width = 176, .height = 144, .rotation = 180},
         {{{176, 144}, {256, 210}}},
         "scale=256:210,setsar=1"},
        {"wide pixels",
         {.width = 176, .height = 144, .sample_aspect_ratio = "12:11"},
         {{{176, 144}, {256, 192}}},
         "scale=256:192,setsar=1"},
        {"unknown pixels",
         {.width = 176, .height = 144, .sample_aspect_ratio = "0:1"},
         {{{176, 144}, {256, 210}}},
         "scale=256:210,setsar=1"},
        {"a strip",
         {.width = 1920, .height = 80},
         {{{1920, 80}, {2880, 120}}},
         "scale=2880:120,setsar=1"},
        {"a column",
         {.width = 100, .height = 400},
         {{{100, 400}, {256, 1024}}},
         "scale=256:1024,setsar=1"},
        {"woven fields",
         {.width = 176, .height = 144, .field_order = "tt"},
         {{{176, 144}, {256, 210}}},
         "scale=256:210:interl=1,setsar=1"},
        {"the smallest", {.width = 256, .height = 120}, std::nullopt, ""},
        {"odd but large enough", {.width = 321, .height = 241}, std::nullopt, ""},
        {"narrow when turned only",
         {.width = 320, .height = 240, .rotation = 90},
         {{{240, 320}, {256, 342}}},
         "scale=256:342,setsar=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Scaling> scaled = editing_target().scaling(c.picture);
        ASSERT_EQ(scaled.has_value(), c.scaled.has_value());
        if (scaled) {
            EXPECT_EQ(scaled->from, c.scaled->first);
            EXPECT_EQ(scaled->to, c.scaled->second);
        }
        Picture picture = c.picture;
        // The rows leave the rate out, but the size estimate further down counts frames and needs
        // one.
        picture.fps = 25;
        const Args args = arguments(facts_of(picture));
        // Rows without scaling expect "", which value_of gives when there is no "-vf" at all.
        EXPECT_EQ(value_of(args, "-vf"), c.filter) << joined(args);
        // What the encoder is given sets the space check's size.
        Picture made = picture;
        if (scaled)
            std::tie(made.width, made.height, made.rotation) =
                std::tuple(scaled->to.width, scaled->to.height, 0);
        // The estimate for the small source must equal the one for a source that already has the
        // scaled size. The rotation is set to 0 there because the scaled size is already upright;
        // leaving it would swap the sides again.
        EXPECT_EQ(editing_target().estimated_bytes("medium", facts_of(picture), {}),
                  editing_target().estimated_bytes("medium", facts_of(made), {}));
    }
    // Deinterlaced first, then scaled; the web's encoder takes any size.
    Picture woven = {.width = 176, .height = 144, .fps = 25, .field_order = "bb"};
    // The scale step has no interl=1 here: the fields are already merged into whole frames when it
    // runs.
    EXPECT_EQ(value_of(arguments(facts_of(woven), {.deinterlace = Deinterlace::Frame}), "-vf"),
              "bwdif=mode=send_frame:parity=bff:deint=all,scale=256:210,setsar=1");
    // The same picture is below the editing target's smallest size, so this shows that the limit
    // belongs to that target alone.
    EXPECT_FALSE(web_target().scaling(woven));
    // No option asks for it, yet the web command deinterlaces, one frame per pair of fields.
    EXPECT_EQ(value_of(web_target().arguments("medium", facts_of(woven), {}, kPaths), "-vf"),
              "bwdif=mode=send_frame:parity=bff:deint=all");
}

// ---- The web target ----

namespace {

// There is no temporary here, so the command ends in the .mp4 path itself.
Args web_arguments(const SourceFacts& facts, const CommandOptions& options = {},
                   const std::string& quality = "medium") {
    return web_target().arguments(quality, facts, options,
                                  {"in.mov", "out/in_web.mp4", "progress.log", std::nullopt});
}

} // namespace

// What the source's facts change in the web file's command: the encoder and
// its colours, the deinterlacing that is never left out, the key-frame
// interval at the output's rate, the sound's rate by its channels, and the
// tags that always go along.
TEST(WebTarget, TheSourceDecidesTheCommand) {
    // Both sides have to shrink; hd(480) alone would still be 1920 wide.
    Picture sd = hd(480);
    sd.width = 640;
    Picture hlg = hd(2160);
    // Only the transfer is tagged. The primaries and the matrix are to be filled in as BT.2020,
    // and setparams therefore names just those two.
    hlg.color_transfer = "arib-std-b67";
    Picture full_range = hd();
    full_range.color_range = "pc";
    // One colour tag is present and two are not: the tagged primaries are kept, and only the
    // transfer and matrix are filled with BT.709.
    full_range.color_primaries = "bt470bg";
    Picture woven = hd();
    woven.field_order = "bb";
    Picture ntsc = hd();
    ntsc.fps = 30000.0 / 1001;
    // The filter expected when a source states none of the three colour tags and all of them are
    // assumed.
    const std::string kBt709 = "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709";
    struct Case {
        const char* name;
        Picture picture;
        std::vector<Sound> sounds = {{.index = 1}};
        CommandOptions options = {};
        // Only the options listed are compared, so a row states what its source changes. The
        // key-frame interval is half a second of output frames, rounded: 25 fps gives 12.5 and so
        // 13, 50 frames from fields give 25, and 29.97 fps gives 14.99 and so 15.
        std::map<std::string, std::string> values; // option: value; "" for absent
    } cases[] = {
        {"HD untagged",
         hd(),
         {{.index = 1}},
         {},
         {{"-c:v", "libx264"},
          {"-profile:v", "high"},
          {"-pix_fmt", "yuv420p"},
          {"-color_primaries", "bt709"},
          {"-color_trc", "bt709"},
          {"-colorspace", "bt709"},
          {"-color_range", "tv"},
          // ffmpeg 7 takes primaries and transfer only from the frames.
          {"-vf", kBt709},
          {"-g", "13"},
          {"-b:a:0", "384k"},
          {"-map_metadata", "0"},
          {"-movflags", "+faststart+negative_cts_offsets+use_metadata_tags"},
          {"-use_editlist", "0"}}},
        {"SD untagged stays untagged",
         sd,
         {{.index = 1}},
         {},
         {{"-color_primaries", ""}, {"-vf", ""}}},
        {"HLG stays HDR",
         hlg,
         {{.index = 1}},
         {},
         {{"-c:v", "libx265"},
          {"-profile:v", "main10"},
          {"-pix_fmt", "yuv420p10le"},
          {"-tag:v", "hvc1"},
          {"-color_primaries", "bt2020"},
          {"-color_trc", "arib-std-b67"},
          {"-colorspace", "bt2020nc"},
          {"-vf", "setparams=color_primaries=bt2020:colorspace=bt2020nc"}}},
        {"full range comes down",
         full_range,
         {{.index = 1}},
         {},
         {{"-vf", "scale=out_range=tv,setparams=color_trc=bt709:colorspace=bt709"},
          {"-color_primaries", "bt470bg"}}},
        {"interlaced is always deinterlaced",
         woven,
         {{.index = 1}},
         {},
         {{"-vf", "bwdif=mode=send_frame:parity=bff:deint=all," + kBt709}, {"-g", "13"}}},
        {"one frame per field doubles the key-frame interval",
         woven,
         {{.index = 1}},
         {.deinterlace = Deinterlace::Field},
         {{"-vf", "bwdif=mode=send_field:parity=bff:deint=all," + kBt709}, {"-g", "25"}}},
        {"29.97 fps", ntsc, {{.index = 1}}, {}, {{"-g", "15"}, {"-keyint_min", "15"}}},
        {"mono", hd(), {{.index = 1, .channels = 1}}, {}, {{"-b:a:0", "128k"}, {"-ac:a:0", ""}}},
        {"5.1", hd(), {{.index = 1, .channels = 6}}, {}, {{"-b:a:0", "512k"}}},
        {"7.1 mixed to 5.1",
         hd(),
         {{.index = 1, .channels = 8}},
         {},
         {{"-b:a:0", "512k"}, {"-ac:a:0", "6"}}},
        {"quad mixed to stereo",
         hd(),
         {{.index = 1, .channels = 4}},
         {},
         {{"-b:a:0", "384k"}, {"-ac:a:0", "2"}}},
        {"tags stripped",
         hd(),
         {{.index = 1}},
         {.source_tags = SourceTags::None},
         {{"-map_metadata:g", "-1"}, {"-movflags", "+faststart+negative_cts_offsets"}}},
    };
    for (const Case& c : cases) {
        // The quality stays at medium in all rows, so differences between them come from the
        // source and the options.
        const Args args = web_arguments(facts_of(c.picture, c.sounds), c.options);
        for (const auto& [option, value] : c.values)
            EXPECT_EQ(value_of(args, option), value) << c.name << ": " << option << "\n"
                                                     << joined(args);
    }
    // Only the main picture and the sound ffmpeg would choose itself: the one
    // with the most channels, the first of equals.
    const Args chosen = web_arguments(facts_of(
        hd(),
        {{.index = 1, .channels = 2}, {.index = 2, .channels = 6}, {.index = 3, .channels = 6}}));
    // Streams 2 and 3 both have six channels; the earlier one wins.
    EXPECT_TRUE(has_slice(chosen, {"-map", "0:0", "-map", "0:2"})) << joined(chosen);
    // Exactly two maps, one picture and one sound: the other two tracks must not slip in further
    // along the command.
    EXPECT_EQ(std::ranges::count(chosen, "-map"), 2) << joined(chosen);
    // A silent source still maps its picture explicitly and says "-an".
    EXPECT_EQ(value_of(web_arguments(facts_of(hd(), {})), "-map"), "0:0");
    EXPECT_TRUE(has_slice(web_arguments(facts_of(hd(), {})), {"-an"}));
    // As with the editing target, an unknown quality name throws.
    EXPECT_THROW(web_arguments(facts_of(hd()), {}, "ultra"), config::LookupError);
}

// The name, the read-back judgement and the estimate of the web file.
TEST(WebTarget, NameReadBackAndSize) {
    EXPECT_EQ(web_target().first_output_path("/src/clip.mov", "/out"), "/out/clip_web.mp4");
    // No "recoded_" prefix in the source's own directory, unlike the editing target's names.
    EXPECT_EQ(web_target().first_output_path("/src/clip.mov", "/src"), "/src/clip_web.mp4");
    // Addresses are compared, so target_named has to hand out the shared target itself, not a
    // copy. Names must match in case as well; an unknown one gives nullptr.
    EXPECT_EQ(target_named("web"), &web_target());
    EXPECT_EQ(target_named("editor"), &editing_target());
    EXPECT_EQ(target_named("Web"), nullptr);

    // The braces around the stream's pairs matter: one level fewer and "streams" would become an
    // object instead of a list holding one.
    auto info = [](const char* codec, const char* seconds) {
        return nlohmann::json{{"streams", {{{"codec_type", "video"}, {"codec_name", codec}}}},
                              {"format", {{"duration", seconds}}}};
    };
    EXPECT_FALSE(web_target().read_back_problem("o.mp4", info("h264", "10.0"), 10.0));
    EXPECT_FALSE(web_target().read_back_problem("o.mp4", info("hevc", "10.0"), 10.0));
    // Each target refuses the other's picture codec: DNxHR is no web file, and the last of these
    // checks shows H.264 failing as an editing file.
    EXPECT_EQ(web_target().read_back_problem("o.mp4", info("dnxhd", "10.0"), 10.0)->english,
              "'o.mp4' holds no H.264 or HEVC picture");
    // The codec is right but 6 of the 10 seconds are lacking, so the length alone has to raise the
    // problem.
    EXPECT_TRUE(web_target().read_back_problem("o.mp4", info("h264", "4.0"), 10.0));
    EXPECT_TRUE(editing_target().read_back_problem("o.mov", info("h264", "10.0"), 10.0));

    // Each level costs more than the one below, and sound adds its rate.
    std::uint64_t previous = 0;
    // The source is silent, so that only the picture's share is compared. Starting from 0, the
    // first level must also come out above nothing.
    for (const char* level : {"low", "medium", "high", "archive"}) {
        const std::uint64_t bytes = web_target().estimated_bytes(level, facts_of(hd(), {}), {});
        EXPECT_GT(bytes, previous) << level;
        previous = bytes;
    }
    // Stereo sound has 384 kbit/s: 384000 / 8 = 48,000 bytes a second, times 2 s, plus one
    // hundredth, about 96,960 bytes.
    EXPECT_EQ(web_target().estimated_bytes("medium", facts_of(hd()), {}) -
                  web_target().estimated_bytes("medium", facts_of(hd(), {}), {}),
              static_cast<std::uint64_t>(384000 / 8 * 2.0 * 1.01));
}

// A source of sound alone: what the probe tells of it, what it becomes with
// each target, and its WAV's command, read-back and size.
TEST(SoundTarget, FactsCommandReadBackAndSize) {
    using nlohmann::json;
    // A cover is listed as a video stream; the attached_pic mark is what keeps it from counting as
    // a picture.
    const json cover = {{"index", 1},
                        {"codec_type", "video"},
                        {"width", 600},
                        {"height", 600},
                        {"disposition", {{"attached_pic", 1}}}};
    // The rate is a string and the channel count a number, the forms in which ffprobe prints them.
    auto sound = [](int index, int channels, json tags = json::object()) {
        return json{{"index", index},
                    {"codec_type", "audio"},
                    {"sample_rate", "44100"},
                    {"channels", channels},
                    {"tags", std::move(tags)}};
    };
    const json song = {
        {"streams", {sound(0, 2), cover}},
        {"format",
         {{"duration", "3.5"},
          {"tags", {{"title", "Song"}, {"artist", "Ann"}, {"date", "2021-05-04"}}}}}};
    const auto facts = sound_only_facts(song);
    ASSERT_TRUE(facts);
    // The two readers exclude each other: a song with a cover has facts as sound alone and none as
    // a source with a picture.
    EXPECT_FALSE(source_facts(song));
    EXPECT_EQ(facts->seconds, 3.5);
    ASSERT_EQ(facts->sounds.size(), 1u);
    EXPECT_EQ(facts->sounds[0].sample_rate, 44100);
    EXPECT_EQ(facts->tags.title, "Song");
    EXPECT_EQ(facts->tags.artist, "Ann");
    EXPECT_EQ(facts->tags.date, "2021-05-04");
    // The date holds no time of day, so the time stays empty; it is not filled with midnight.
    EXPECT_EQ(facts->tags.time, "");

    // Ogg keeps its comments on the sound, in capitals; a year alone is no
    // day for bext; a creation time gives the time too.
    struct DateCase {
        // Tags may sit on the container or on the sound stream, and each row fills only one of the
        // two places.
        json format_tags, stream_tags;
        std::string title, date, time;
    } dates[] = {
        {json::object(), {{"TITLE", "Memo"}, {"DATE", "2019-01-02"}}, "Memo", "2019-01-02", ""},
        {{{"date", "2020"}}, json::object(), "", "", ""},
        {{{"creation_time", "2022-07-08T09:10:11.000000Z"}},
         json::object(),
         "",
         "2022-07-08",
         "09:10:11"},
    };
    for (const DateCase& c : dates) {
        const auto f = sound_only_facts(
            json{{"streams", {sound(0, 1, c.stream_tags)}}, {"format", {{"tags", c.format_tags}}}});
        ASSERT_TRUE(f);
        EXPECT_EQ(f->tags.title, c.title);
        EXPECT_EQ(f->tags.date, c.date);
        EXPECT_EQ(f->tags.time, c.time);
    }
    // A picture, or no sound, is no source of sound alone.
    EXPECT_FALSE(sound_only_facts(
        json{{"streams",
              {sound(0, 2),
               json{{"index", 1}, {"codec_type", "video"}, {"width", 320}, {"height", 240}}}}}));
    // A cover alone leaves nothing to convert: it is no picture, and there is no sound.
    EXPECT_FALSE(sound_only_facts(json{{"streams", {cover}}}));

    // What each target makes of it.
    EXPECT_EQ(editing_target().for_source(song), &editing_sound_target());
    // nullptr says that the web target makes nothing of sound alone, so a caller has to check
    // before using the result.
    EXPECT_EQ(web_target().for_source(song), nullptr);
    const json clip = {
        {"streams", {{{"index", 0}, {"codec_type", "video"}, {"width", 320}, {"height", 240}}}}};
    EXPECT_EQ(editing_target().for_source(clip), &editing_target());
    EXPECT_EQ(web_target().for_source(clip), &web_target());
    // Without a probe's answer the target stays itself; only a source known to be sound alone
    // changes it.
    EXPECT_EQ(web_target().for_source(std::nullopt), &web_target());

    // The command: the one sound, PCM, RF64 when needed, the tags in INFO
    // and bext, nothing else of the source's.
    const Target& wav = editing_sound_target();
    // Keeps the song's tags and length but offers two sounds. With no stream chosen the one with
    // six channels is taken, hence "-map 0:2" below.
    SourceFacts two = *facts;
    two.sounds = {{.index = 0, .channels = 2}, {.index = 2, .channels = 6}};
    const CommandPaths paths{"in.m4a", "out/in_DR_compatible.wav", "progress.log", ".part"};
    // "-map_metadata -1" first drops everything the source carries, then the known tags are
    // written one by one, so nothing unexpected gets into the WAV. There is no time tag because
    // the song's date has none.
    EXPECT_EQ(wav.arguments("medium", two, {}, paths), (Args{"-hide_banner",
                                                             "-loglevel",
                                                             "info",
                                                             "-progress",
                                                             "progress.log",
                                                             "-i",
                                                             "in.m4a",
                                                             "-map",
                                                             "0:2",
                                                             "-c:a",
                                                             "pcm_s16le",
                                                             "-rf64",
                                                             "auto",
                                                             "-map_metadata",
                                                             "-1",
                                                             "-metadata",
                                                             "title=Song",
                                                             "-metadata",
                                                             "artist=Ann",
                                                             "-write_bext",
                                                             "1",
                                                             "-metadata",
                                                             "origination_date=2021-05-04",
                                                             "-f",
                                                             "wav",
                                                             "-y",
                                                             ".part"}));
    // A chosen stream goes before the rule of most channels: stream 0 is stereo and still taken.
    // With the tags off, "-f" follows "-map_metadata -1" directly, so neither a title nor a bext
    // chunk is written.
    const Args stripped = wav.arguments(
        "medium", two, {.audio_depth = 24, .source_tags = SourceTags::None, .sound_stream = 0},
        paths);
    EXPECT_TRUE(has_slice(stripped, {"-map", "0:0", "-c:a", "pcm_s24le", "-rf64", "auto",
                                     "-map_metadata", "-1", "-f", "wav"}))
        << joined(stripped);

    // The same name rule as the editing target's, "recoded_" prefix included, with a .wav ending.
    EXPECT_EQ(wav.first_output_path("/src/song.m4a", "/out"), "/out/song_DR_compatible.wav");
    EXPECT_EQ(wav.first_output_path("/src/song.m4a", "/src"),
              "/src/recoded_song_DR_compatible.wav");
    // Unlike info above, this one takes the stream type too, since the WAV's judgement looks for a
    // sound.
    auto back = [](const char* type, const char* codec, const char* seconds) {
        return json{{"streams", {{{"codec_type", type}, {"codec_name", codec}}}},
                    {"format", {{"duration", seconds}}}};
    };
    EXPECT_FALSE(wav.read_back_problem("o.wav", back("audio", "pcm_s16le", "10.0"), 10.0));
    EXPECT_FALSE(wav.read_back_problem("o.wav", back("audio", "pcm_s24le", "10.0"), 10.0));
    // The length is judged for sound as well: 4 s of 10 s is a problem even though the codec is
    // right.
    EXPECT_TRUE(wav.read_back_problem("o.wav", back("audio", "pcm_s16le", "4.0"), 10.0));
    EXPECT_EQ(wav.read_back_problem("o.wav", back("audio", "mp3", "10.0"), 10.0)->english,
              "'o.wav' holds no PCM sound");
    EXPECT_TRUE(
        editing_target().read_back_problem("o.wav", back("audio", "pcm_s16le", "10.0"), 10.0));

    // Rate × channels × bytes × seconds of the sound made, and the header.
    SourceFacts ten = two;
    // The rows below multiply by this length; the song's 3.5 s is replaced by a round figure.
    ten.seconds = 10;
    ten.sounds = {{.index = 0, .sample_rate = 48000, .channels = 2},
                  {.index = 1, .sample_rate = 44100, .channels = 6}};
    // The six-channel sound is the one made, despite its lower rate: 44100 × 6 × 2 bytes × 10 s =
    // 5,292,000, plus 4096.
    EXPECT_EQ(wav.estimated_bytes("medium", ten, {}), 44100u * 6 * 2 * 10 + 4096);
    // The chosen stereo stream at 24 bits, 3 bytes a sample: 48000 × 2 × 3 × 10 = 2,880,000, plus
    // 4096. The estimate has to follow the same choice of stream as the command.
    EXPECT_EQ(wav.estimated_bytes("medium", ten, {.audio_depth = 24, .sound_stream = 0}),
              48000u * 2 * 3 * 10 + 4096);
}
