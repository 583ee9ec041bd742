// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What an output is: ffmpeg's arguments for a quality and the source's facts,
// the output's name, how an existing one is known to be whole, and its size.
// Everything here is worked out from its arguments alone; the converter runs
// the tools.

#include "i18n.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vc {

// What an output keeps of its source's container tags: the creation time,
// the camera's make, model and location, the title, the comment...
enum class SourceTags {
    AsFfmpeg, // ffmpeg's own choice: title and comment, no creation time
    All,      // every one, QuickTime's keys (com.apple.quicktime.*) among them
    None,     // none; the timecode and each track's own tags stay
};

// What becomes of an interlaced picture; a progressive one is never filtered.
enum class Deinterlace {
    Off,   // both fields stay woven in each frame, with a note on standard error
    Frame, // one progressive frame for each frame, at the source's frame rate
    Field, // one progressive frame for each field, at twice the frame rate
};

// What the command line may change in ffmpeg's command; the defaults give the
// window's command.
struct CommandOptions {
    bool all_audio = false;  // every audio stream, each its own track, tags kept
    int audio_depth = 16;    // 16 or 24 bits of PCM
    bool keep_10bit = false; // a deeper picture never goes to an 8-bit profile
    SourceTags source_tags = SourceTags::AsFfmpeg;
    Deinterlace deinterlace = Deinterlace::Off;
    // The one sound stream (its index in the source) that a file of sound
    // alone is made of; ffmpeg's own choice when none.
    std::optional<int> sound_stream = std::nullopt;
    // ffmpeg's -threads for decoding and for encoding the picture; 0 leaves
    // ffmpeg's own (about one a core), as a conversion alone has it.
    unsigned threads = 0;
};

// The source's main picture: the largest video stream that is not a cover
// image, the first of equals (ffmpeg's own default choice).
struct Picture {
    int index = 0;
    int width = 0;
    int height = 0;
    std::string pix_fmt = {};
    int bits = 8;
    double fps = 0;
    std::string field_order = {}; // ffprobe's: progressive, tt, bb, tb, bt or unknown
    // ffprobe's colour description; empty or "unknown" when the source has none.
    std::string color_primaries = {};
    std::string color_transfer = {};
    std::string color_space = {};
    std::string color_range = {};         // "tv" (limited) or "pc" (full)
    std::string sample_aspect_ratio = {}; // "16:15"; empty, "0:1" or "1:1" for square pixels
    int rotation = 0; // degrees, from the display matrix; ffmpeg turns the picture by it

    bool interlaced() const {
        return field_order == "tt" || field_order == "bb" || field_order == "tb" ||
               field_order == "bt";
    }
};

// A picture's size in pixels.
struct PictureSize {
    int width = 0, height = 0;
    bool operator==(const PictureSize&) const = default;
};

// A picture too small for a target, and what it is scaled to.
struct Scaling {
    PictureSize from; // as ffmpeg hands it to the encoder: turned by its rotation
    PictureSize to;
};

// One audio stream of the source.
struct Sound {
    int index = 0;
    int sample_rate = 48000;
    int channels = 2;
    std::string language = {}, title = {};
};

// The tags that a file of sound keeps, from the container or its sound.
struct SoundTags {
    std::string title = {}, artist = {};
    std::string date = {}, time = {}; // "2021-05-04", "10:11:12"; empty when not told
};

// What a command depends on in a probed source.
struct SourceFacts {
    Picture picture;           // none (index -1) in a source of sound alone
    std::vector<Sound> sounds; // in the source's order
    // The container's timecode (MXF, DV), else the main picture's, else a
    // timecode track's; empty when there is none.
    std::string timecode;
    double seconds = 0; // the format's duration; 0 when unknown
    SoundTags tags = {};
};

// The facts in probe_source's answer; no value when it has no picture.
std::optional<SourceFacts> source_facts(const std::optional<nlohmann::json>& info);

// The facts of a source of sound alone: sound streams, and no picture but a
// cover image; no value for any other.
std::optional<SourceFacts> sound_only_facts(const std::optional<nlohmann::json>& info);

// The bits per sample of an ffmpeg pixel format name (8 for "yuv420p", 10 for
// "yuv420p10le" or "p010le", 16 for "rgb48le").
int pix_fmt_bits(const std::string& pix_fmt);

// Whether an output of output_seconds is short of a source of source_seconds:
// by more than 1 s and more than 2 % of the source.
bool is_short_output(double source_seconds, double output_seconds);

// How a target codes a source's picture at a quality level.
struct PictureCoding {
    std::string profile; // ffmpeg's -profile:v
    std::string pix_fmt;
    // Why the profile is not the quality's own, for standard output; empty
    // when it is.
    std::string note;
    std::string encoder = {};              // in place of the target's video_codec
    std::vector<std::string> filters = {}; // after deinterlacing, in order
    std::vector<std::string> options = {}; // the encoder's settings, the colour tags
    double bits_per_pixel = 0;             // what a constant-quality coding costs, roughly
};

// Where a command reads and writes.
struct CommandPaths {
    std::string input;
    std::string output;
    std::string progress_file;
    // ffmpeg writes here instead, in the target's container, and the caller
    // moves the file to the output's name once it is whole.
    std::optional<std::string> write_to;
};

// One kind of output, as values and the two rules that are code. Another kind
// is another description like editing_target(), with rows of its own in the
// tests; the command's shape, the name rule and the judgement stay shared.
struct Target {
    std::string name = {}; // the command line's and its JSON lines': "editor", "web"
    // The output's name: [prefix] stem suffix extension, the prefix only in
    // the source's own directory.
    std::string suffix;
    std::string prefix;
    std::string extension;
    std::string muxer;            // ffmpeg's format, for a name that does not tell it
    std::string video_codec;      // ffmpeg's encoder of the picture
    std::string audio_codec;      // ffmpeg's encoder of 16-bit sound
    std::string deep_audio_codec; // of 24-bit sound
    // What an output's picture may read back as (ffprobe's codec_name), and
    // the untranslated message for a file without one: "'{file}' holds no ...".
    std::vector<std::string> picture_codecs = {};
    const char* no_picture = "";
    // A file of sound alone, read back by its sound's codec (sound_codecs)
    // where a picture is looked for otherwise; it has no picture coding.
    bool sound_only = false;
    std::vector<std::string> sound_codecs = {};
    // What a source of sound alone becomes; none when the target needs a
    // picture.
    const Target& (*sound_file)() = nullptr;
    // The main picture and the kept sounds only, each sound its own coding
    // (sound), nothing else of the source (subtitles, data, a timecode track);
    // else ffmpeg's own choice of streams and PCM of the asked depth.
    bool picture_and_sound_only = false;
    // An interlaced picture is always made progressive, one frame per frame
    // unless the caller asks for one per field.
    bool always_progressive = false;
    // The source's tags (the recording date first) even when the caller leaves
    // them to ffmpeg.
    bool keeps_source_tags = false;
    // The smallest picture the encoder takes; a smaller one is scaled up to
    // the least size that holds it, its shape kept. 0: any size.
    PictureSize smallest_picture = {};
    double key_frame_seconds = 0; // closed GOPs of this length; 0: the encoder's own
    std::string movflags = {};    // the muxer's flags, "+a+b"
    std::vector<std::string> muxer_options = {};
    // The picture's coding at a quality level; throws config::LookupError for
    // a level that the target does not know.
    PictureCoding (*picture)(const std::string& quality, const Picture& picture,
                             bool keep_10bit) = nullptr;
    // The bytes of a whole output of a coding: frames_per_second over seconds,
    // and the sound of these tracks at audio_depth.
    std::uint64_t (*bytes)(const PictureCoding& coding, const Picture& picture,
                           double frames_per_second, double seconds,
                           const std::vector<Sound>& sounds, int audio_depth) = nullptr;
    // The sound's encoder and settings for these kept sounds, with
    // picture_and_sound_only.
    std::vector<std::string> (*sound)(const std::vector<Sound>& kept) = nullptr;

    // What a probed source becomes: this target, or its sound_file for a
    // source of sound alone. None when that source needs a picture here.
    const Target* for_source(const std::optional<nlohmann::json>& info) const;

    // The file of one sound among several, the number-th from 1:
    // "<name>_track2_DR_compatible.wav".
    Target sound_track(size_t number) const {
        Target track = *this;
        track.suffix = "_track" + std::to_string(number) + suffix;
        return track;
    }

    // What becomes of an interlaced picture with the caller's choice.
    Deinterlace deinterlace(Deinterlace asked) const {
        return always_progressive && asked == Deinterlace::Off ? Deinterlace::Frame : asked;
    }

    // The picture's scaling up to smallest_picture; none when it is large
    // enough.
    std::optional<Scaling> scaling(const Picture& picture) const;

    // The output's frames per second: twice the source's when its fields
    // become frames.
    double frames_per_second(const Picture& picture, Deinterlace asked) const;

    // ffmpeg's arguments, its program's name left out.
    std::vector<std::string> arguments(const std::string& quality, const SourceFacts& source,
                                       const CommandOptions& options,
                                       const CommandPaths& paths) const;

    // The first name for the output of input_file_path in output_dir, or of
    // stem when given (a download is named after its video).
    std::string first_output_path(const std::string& input_file_path, const std::string& output_dir,
                                  const std::optional<std::string>& stem = std::nullopt) const;

    // Why an existing output, which ffprobe read back as info
    // (stream=codec_type,codec_name:format=duration), cannot stand for the
    // conversion of a source of source_seconds: it has no picture of ours, or
    // it is short of the source. No value when it is whole; an unknown source
    // duration checks the picture alone.
    std::optional<i18n::Said> read_back_problem(const std::string& output_path,
                                                const nlohmann::json& info,
                                                std::optional<double> source_seconds) const;

    // The output's size, for the space check.
    std::uint64_t estimated_bytes(const std::string& quality, const SourceFacts& source,
                                  const CommandOptions& options) const;
};

// The editor's QuickTime file: DNxHR picture (config::DNXHD_PROFILES), PCM
// sound, "<name>_DR_compatible.mov".
const Target& editing_target();

// The editor's file of a source of sound alone: PCM in a WAV (RF64 past
// 4 GiB), "<name>_DR_compatible.wav", its title and artist in the INFO list
// and its recording date in a Broadcast WAV bext chunk.
const Target& editing_sound_target();

// The file for browsers and video sites: H.264 High 8-bit (HEVC Main 10 for
// an HDR source) and AAC-LC in a fast-start MP4 without an edit list,
// "<name>_web.mp4".
const Target& web_target();

// The target of a command-line name ("editor" or "web"); none for another.
const Target* target_named(const std::string& name);

} // namespace vc
