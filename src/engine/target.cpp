// SPDX-License-Identifier: GPL-3.0-or-later
#include "target.h"

#include "config.h"
#include "estimate.h"
#include "paths.h"
#include "text.h"
#include "utils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <regex>
#include <tuple>

namespace vc {

namespace {

// A missing member and one that is not a string both give an empty text, so callers need only one
// test for "not told".
std::string text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ffprobe writes some numbers as JSON numbers and others as strings, such as "sample_rate":
// "48000". Both are read; anything else gives the fallback.
int int_member(const nlohmann::json& object, const char* key, int fallback) {
    auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (it->is_number_integer())
        return it->get<int>();
    if (it->is_string())
        if (auto value = text::parse_integer(it->get_ref<const std::string&>()))
            return static_cast<int>(*value);
    return fallback;
}

// ffprobe tells rates as fractions: "30000/1001" gives about 29.97. "0/0", its form for an unknown
// rate, gives 0, as does a text without a slash.
double rate_member(const nlohmann::json& object, const char* key) {
    std::string rate = text_member(object, key);
    auto slash = rate.find('/');
    if (slash == std::string::npos)
        return 0;
    auto num = text::parse_decimal(rate.substr(0, slash));
    auto den = text::parse_decimal(rate.substr(slash + 1));
    return num && den && *den > 0 ? *num / *den : 0;
}

// Picks the video stream with the largest area; of equal ones the first stays, as only a larger
// one replaces it. Attached pictures, such as an album cover, are passed over, so a song with a
// cover has no main picture.
std::optional<Picture> main_picture(const nlohmann::json& streams) {
    std::optional<Picture> best;
    for (const nlohmann::json& stream : streams) {
        if (text_member(stream, "codec_type") != "video" ||
            stream.value("/disposition/attached_pic"_json_pointer, 0) == 1)
            continue;
        Picture p;
        p.index = int_member(stream, "index", 0);
        p.width = int_member(stream, "width", 0);
        p.height = int_member(stream, "height", 0);
        p.pix_fmt = text_member(stream, "pix_fmt");
        p.field_order = text_member(stream, "field_order");
        // The deeper of two hints wins: the pixel format's name and the raw sample size.
        // "yuv420p10le" gives 10 even when the stream tells no raw size, which then counts as 8.
        p.bits = std::max(pix_fmt_bits(p.pix_fmt), int_member(stream, "bits_per_raw_sample", 8));
        p.color_primaries = text_member(stream, "color_primaries");
        p.color_transfer = text_member(stream, "color_transfer");
        p.color_space = text_member(stream, "color_space");
        p.color_range = text_member(stream, "color_range");
        p.sample_aspect_ratio = text_member(stream, "sample_aspect_ratio");
        if (auto side = stream.find("side_data_list"); side != stream.end() && side->is_array())
            for (const nlohmann::json& data : *side)
                if (data.is_object() && data.contains("rotation"))
                    p.rotation = int_member(data, "rotation", 0);
        // The average rate comes first; r_frame_rate is asked only when the average is unknown and
        // came back as 0.
        p.fps = rate_member(stream, "avg_frame_rate");
        if (p.fps <= 0)
            p.fps = rate_member(stream, "r_frame_rate");
        // A stream without a size cannot be compared or scaled, so it is never chosen.
        if (p.width <= 0 || p.height <= 0)
            continue;
        if (!best || p.width * p.height > best->width * best->height)
            best = p;
    }
    return best;
}

// Keeps the order of the streams. When all sounds are mapped, a place in this list is also the
// number of the output's audio track.
std::vector<Sound> sounds(const nlohmann::json& streams) {
    std::vector<Sound> found;
    for (const nlohmann::json& stream : streams) {
        if (text_member(stream, "codec_type") != "audio")
            continue;
        Sound s;
        s.index = int_member(stream, "index", 0);
        s.sample_rate = int_member(stream, "sample_rate", s.sample_rate);
        s.channels = int_member(stream, "channels", s.channels);
        if (auto tags = stream.find("tags"); tags != stream.end() && tags->is_object()) {
            s.language = text_member(*tags, "language");
            s.title = text_member(*tags, "title");
        }
        found.push_back(std::move(s));
    }
    return found;
}

std::string timecode_tag(const nlohmann::json& object) {
    auto tags = object.find("tags");
    return tags != object.end() && tags->is_object() ? text_member(*tags, "timecode")
                                                     : std::string();
}

// Looks in three places by rank: the container's tag, the tag of the chosen picture's stream, then
// the first one found in any other stream, such as a separate timecode track. Empty when none has
// one.
std::string source_timecode(const nlohmann::json& info, const nlohmann::json& streams,
                            int picture_index) {
    if (auto format = info.find("format"); format != info.end() && format->is_object())
        if (std::string tc = timecode_tag(*format); !tc.empty())
            return tc;
    std::string found;
    for (const nlohmann::json& stream : streams) {
        std::string tc = stream.is_object() ? timecode_tag(stream) : std::string();
        if (!tc.empty() && int_member(stream, "index", -1) == picture_index)
            return tc;
        // Only remembered: a later stream may still be the picture's own, which ranks higher.
        if (found.empty())
            found = tc;
    }
    return found;
}

// QuickTime keeps ISO 639-2/B codes; a /T code (as MP4 and MKV may carry) is
// dropped by ffmpeg's muxer, so it is written in its /B form.
const std::map<std::string, std::string> kBibliographicLanguage = {
    {"bod", "tib"}, {"ces", "cze"}, {"cym", "wel"}, {"deu", "ger"}, {"ell", "gre"},
    {"eus", "baq"}, {"fas", "per"}, {"fra", "fre"}, {"hye", "arm"}, {"isl", "ice"},
    {"kat", "geo"}, {"mkd", "mac"}, {"mri", "mao"}, {"msa", "may"}, {"mya", "bur"},
    {"nld", "dut"}, {"ron", "rum"}, {"slk", "slo"}, {"sqi", "alb"}, {"zho", "chi"},
};

// "16:15" as a number; 1 for square pixels and for what is not told.
double aspect_member(const std::string& ratio) {
    // Both sides must be above zero, so "0:1", the form for an unknown shape, gives 1 as well. The
    // result is never 0, and scaling() can divide by it.
    auto colon = ratio.find(':');
    if (colon == std::string::npos)
        return 1;
    auto num = text::parse_decimal(ratio.substr(0, colon));
    auto den = text::parse_decimal(ratio.substr(colon + 1));
    return num && den && *num > 0 && *den > 0 ? *num / *den : 1;
}

// The nearest even number, at least least (which is even).
int even_at_least(double value, int least) {
    // Halving, rounding and doubling gives the even number: 853.3 becomes 426.67, then 427, then
    // 854.
    return std::max(least, 2 * static_cast<int>(std::lround(value / 2)));
}

// bwdif over every frame: the probe saw interlaced fields, whatever the
// frames' own flags say. Where coded and shown orders differ, the frames'
// flags tell which field comes first.
std::string deinterlace_filter(Deinterlace mode, const std::string& order) {
    // Only "tt" and "bb" have the same field first in both the coded and the shown order. "tb" and
    // "bt" go to "auto".
    const char* parity = order == "tt" ? "tff" : order == "bb" ? "bff" : "auto";
    // send_field makes one frame of each field and so doubles the rate; Target::frames_per_second
    // must count it the same way.
    return std::string("bwdif=mode=") + (mode == Deinterlace::Field ? "send_field" : "send_frame") +
           ":parity=" + parity + ":deint=all";
}

// ---- The editor's QuickTime file ----

bool is_ten_bit_profile(const std::string& profile) {
    return profile == "dnxhr_hqx" || profile == "dnxhr_444";
}

// Goes by the name: "yuv444p10le", "rgb24" and "gbrp" count as full chroma, "yuv422p10le" does
// not.
bool is_full_chroma(const std::string& pix_fmt) {
    return pix_fmt.find("444") != std::string::npos || pix_fmt.find("rgb") != std::string::npos ||
           pix_fmt.find("bgr") != std::string::npos || pix_fmt.starts_with("gbr");
}

// "dnxhr_hqx" becomes "DNxHR HQX". The loop starts at 6, the length of "DNxHR ", to leave the
// mixed case of that part alone. A name without "_" is taken whole, since npos + 1 is 0.
std::string profile_name(const std::string& profile) {
    std::string name = "DNxHR " + profile.substr(profile.find('_') + 1);
    for (size_t i = 6; i < name.size(); ++i)
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    return name;
}

// The cell of DNXHD_PROFILES for the picture's height; with keep_10bit, a
// deeper picture raises an 8-bit profile to the 10-bit one of its chroma.
PictureCoding dnxhr_picture(const std::string& quality, const Picture& picture, bool keep_10bit) {
    PictureCoding coding;
    // A height of exactly 1080 still takes the "1080p" column; only more than that takes "1440p".
    coding.profile = config::dnxhd_profile(quality, picture.height > 1080 ? "1440p" : "1080p");
    // With "dnxhr_hq" chosen, a yuv422p10le picture is raised to "dnxhr_hqx" and a yuv444p10le one
    // to "dnxhr_444". A profile that already holds 10 bits stays, and no note is made.
    if (keep_10bit && picture.bits > 8 && !is_ten_bit_profile(coding.profile)) {
        std::string raised = is_full_chroma(picture.pix_fmt) ? "dnxhr_444" : "dnxhr_hqx";
        const std::string bits = std::to_string(picture.bits);
        coding.note = i18n::format(
            // TRANSLATORS: {profile} and {raised} are DNxHR profiles, such as "DNxHR HQ".
            P_("Note: the picture has {bits} bit per sample; {profile} is raised to {raised} to "
               "keep it.",
               "Note: the picture has {bits} bits per sample; {profile} is raised to {raised} to "
               "keep them.",
               static_cast<unsigned long>(picture.bits)),
            {{"bits", bits},
             {"profile", profile_name(coding.profile)},
             {"raised", profile_name(raised)}});
        coding.profile = raised;
    }
    // Looked up after the raise, so that the pixel format belongs to the profile really used.
    coding.pix_fmt = config::pix_fmt_for_profile(coding.profile);
    return coding;
}

// The picture and the rate are those of the output: estimated_bytes passes the scaled size and a
// rate already doubled for fields.
std::uint64_t dnxhr_bytes(const PictureCoding& coding, const Picture& picture,
                          double frames_per_second, double seconds,
                          const std::vector<Sound>& sounds, int audio_depth) {
    std::vector<estimate::AudioTrack> tracks;
    for (const Sound& s : sounds)
        tracks.push_back({s.sample_rate, s.channels});
    return estimate::output_bytes(coding.profile, picture.width, picture.height, frames_per_second,
                                  seconds, tracks, audio_depth);
}

// The sounds that a picture_and_sound_only output keeps: every one, or the one
// that ffmpeg would pick itself (the most channels, the first of equals).
std::vector<Sound> kept_sounds(const std::vector<Sound>& sounds, bool all) {
    // An empty list returns here because max_element would give its end, which must not be read.
    if (all || sounds.empty())
        return sounds;
    return {*std::max_element(sounds.begin(), sounds.end(), [](const Sound& a, const Sound& b) {
        return a.channels < b.channels;
    })};
}

// ---- The editor's file of sound alone ----

// A tag by its name in any letter case: Vorbis comments keep "TITLE".
std::string tag_member(const nlohmann::json& object, std::string_view key) {
    // Only the stored name is lowered before the comparison, so key must be given in lower case.
    // The lengths are compared first, as std::equal reads as many characters of key as the name
    // has.
    auto tags = object.find("tags");
    if (tags == object.end() || !tags->is_object())
        return {};
    for (const auto& [name, value] : tags->items())
        if (value.is_string() && name.size() == key.size() &&
            std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return value.get<std::string>();
    return {};
}

// The container's tags, else those of its first sound (Ogg keeps them there).
SoundTags sound_tags(const nlohmann::json& info, const nlohmann::json& streams) {
    // The places to look in, by rank. They are pointers into info and streams, so nothing is
    // copied and both must outlive them.
    std::vector<const nlohmann::json*> places;
    if (auto format = info.find("format"); format != info.end() && format->is_object())
        places.push_back(&*format);
    for (const nlohmann::json& stream : streams)
        if (text_member(stream, "codec_type") == "audio") {
            places.push_back(&stream);
            break;
        }
    // Chosen for each key apart: the title may come from the container and the artist from the
    // sound stream. An empty value counts as missing.
    auto first = [&](std::string_view key) {
        for (const nlohmann::json* place : places)
            if (std::string value = tag_member(*place, key); !value.empty())
                return value;
        return std::string();
    };
    SoundTags tags{first("title"), first("artist")};
    // A whole day, and its time when told: "2021-05-04", "2021-05-04T10:11:12Z".
    static const std::regex day(R"(^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}:\d{2}))?)");
    // A bare year such as "2021" does not match, and the search goes on to "creation_time". The
    // two are never mixed: date and time come from the same tag.
    for (const char* key : {"date", "creation_time"}) {
        std::smatch m;
        // The match points into this string, so it needs a name and must live until the parts are
        // copied out.
        const std::string value = first(key);
        if (std::regex_search(value, m, day)) {
            tags.date = m[1];
            // Empty when the tag holds a day without a time.
            tags.time = m[2];
            break;
        }
    }
    return tags;
}

// Samples times channels times bytes per sample, for each sound. Ten seconds of 48000 Hz stereo at
// 16 bits are 480000 x 2 x 2 = 1920000 bytes, and 1924096 with the extra below. The picture and
// the rate play no part; they are there because the targets share one signature.
std::uint64_t pcm_bytes(const PictureCoding&, const Picture&, double, double seconds,
                        const std::vector<Sound>& sounds, int audio_depth) {
    std::uint64_t bytes = 0;
    for (const Sound& s : sounds)
        bytes += static_cast<std::uint64_t>(std::ceil(seconds * s.sample_rate)) *
                 static_cast<std::uint64_t>(s.channels) *
                 static_cast<std::uint64_t>(audio_depth / 8);
    // The header, the bext chunk and the INFO list.
    return bytes + 4096;
}

// ffmpeg's arguments for a WAV of one sound stream.
std::vector<std::string> sound_arguments(const Target& target, const SourceFacts& source,
                                         const CommandOptions& options, const CommandPaths& paths) {
    // ffmpeg applies an option to the file named next, so the order counts: what stands after "-i"
    // and its file belongs to the output.
    std::vector<std::string> args = config::FFMPEG_GLOBAL_OPTIONS;
    args.insert(args.end(),
                {"-progress", paths.progress_file, "-i", paths::as_argument(paths.input)});
    // value_or works out its argument even when a stream was asked for, so source.sounds must
    // never be empty here. sound_only_facts() gives no facts without a sound, which keeps that
    // rule.
    const int stream = options.sound_stream.value_or(kept_sounds(source.sounds, false)[0].index);
    // "-rf64 auto" lets the muxer go over to RF64 when the file outgrows the 4 GB that a plain WAV
    // header can tell. "-map_metadata -1" drops the source's tags; the chosen ones are put back
    // below.
    args.insert(args.end(),
                {"-map", "0:" + std::to_string(stream), "-c:a",
                 options.audio_depth == 24 ? target.deep_audio_codec : target.audio_codec, "-rf64",
                 "auto", "-map_metadata", "-1"});
    if (options.source_tags != SourceTags::None) {
        const SoundTags& tags = source.tags;
        if (!tags.title.empty())
            args.insert(args.end(), {"-metadata", "title=" + tags.title});
        if (!tags.artist.empty())
            args.insert(args.end(), {"-metadata", "artist=" + tags.artist});
        // The bext chunk is asked for only when there is a date to put in it. The time hangs on
        // the date and is never written alone.
        if (!tags.date.empty()) {
            args.insert(args.end(),
                        {"-write_bext", "1", "-metadata", "origination_date=" + tags.date});
            if (!tags.time.empty())
                args.insert(args.end(), {"-metadata", "origination_time=" + tags.time});
        }
    }
    // A temporary's name does not tell ffmpeg the format, so the muxer is named; "-y" lets it
    // write over the file already there.
    if (paths.write_to)
        args.insert(args.end(), {"-f", target.muxer, "-y", paths::as_argument(*paths.write_to)});
    else
        args.push_back(paths::as_argument(paths.output));
    return args;
}

// ---- The file for the web ----

// A quality level's constant quality (x264's and x265's CRF, which differ in
// scale), the encoders' speed, and roughly what it costs per pixel at 1080p.
struct WebQuality {
    // A lower CRF means better quality and a larger file.
    int crf;
    const char* preset;
    int hevc_crf;
    const char* hevc_preset;
    // Goes only into the estimate of web_bytes; no ffmpeg option is made from it.
    double bits_per_pixel;
};

const std::map<std::string, WebQuality> kWebQuality = {
    {"low", {26, "veryfast", 28, "veryfast", 0.06}},
    {"medium", {22, "medium", 24, "fast", 0.12}},
    {"high", {18, "slow", 20, "medium", 0.25}},
    {"archive", {14, "slower", 16, "slow", 0.5}},
};

// Besides an empty text, these words are how ffmpeg's tools name a colour value that says nothing.
bool told(const std::string& value) {
    return !value.empty() && value != "unknown" && value != "unspecified" && value != "reserved";
}

// PQ (HDR10) or HLG.
bool is_hdr(const Picture& picture) {
    return picture.color_transfer == "smpte2084" || picture.color_transfer == "arib-std-b67";
}

PictureCoding web_picture(const std::string& quality, const Picture& picture, bool) {
    // A quality that the table lacks throws, so no command is built with a guessed level.
    auto row = kWebQuality.find(quality);
    if (row == kWebQuality.end())
        throw config::LookupError(quality);
    const WebQuality& q = row->second;
    PictureCoding coding;
    coding.bits_per_pixel = q.bits_per_pixel;
    // A full-range picture is brought to the limited range that players expect.
    if (picture.color_range == "pc")
        coding.filters.push_back("scale=out_range=tv");
    // These three are the tags the output will carry. The picture keeps the source's own, which
    // the comparison below needs.
    std::string primaries = picture.color_primaries, transfer = picture.color_transfer,
                matrix = picture.color_space;
    if (is_hdr(picture)) {
        // 8-bit H.264 would show an HDR picture washed out.
        coding.encoder = "libx265";
        coding.profile = "main10";
        coding.pix_fmt = "yuv420p10le";
        // Primaries and matrix are set whatever the source tells; the transfer is left as it is,
        // since it is what tells PQ from HLG.
        primaries = "bt2020";
        matrix = "bt2020nc";
        // Apple's players take HEVC in MP4 under the tag "hvc1". Scene cuts and open GOPs are
        // turned off through x265's own parameters, to go with the fixed key frame distance that
        // Target::arguments adds.
        coding.options = {"-crf",         std::to_string(q.hevc_crf),
                          "-preset",      q.hevc_preset,
                          "-bf",          "2",
                          "-tag:v",       "hvc1",
                          "-x265-params", "scenecut=0:open-gop=0:log-level=warning"};
        const std::string kind = transfer == "smpte2084" ? "PQ" : "HLG";
        coding.note = i18n::format(
            // TRANSLATORS: {kind} is an HDR transfer, "PQ" or "HLG".
            _("Note: the picture is HDR ({kind}); it stays HDR, as HEVC Main 10 with its {kind} "
              "transfer and BT.2020 colours."),
            {{"kind", kind}});
    } else {
        coding.profile = "high";
        coding.pix_fmt = "yuv420p";
        coding.options = {"-crf", std::to_string(q.crf), "-preset", q.preset, "-bf", "2"};
        // Browsers show an untagged HD picture washed out or too dark.
        if (picture.width >= 1280 || picture.height >= 720) {
            // Only the tags the source leaves open are filled in; a told one is kept. The loop
            // goes over pointers so that the local texts themselves change. A smaller picture
            // without tags stays untagged.
            for (std::string* tag : {&primaries, &transfer, &matrix})
                if (!told(*tag))
                    *tag = "bt709";
        }
    }
    // ffmpeg 7 takes an encoder's primaries and transfer from the frames and
    // ignores the options: a tag the source lacks is put on the frames too.
    std::string retag;
    // Each row holds the filter's parameter, the wanted value and the source's. An untagged
    // 1920x1080 picture gives "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709";
    // one already tagged bt709 throughout gives no filter.
    for (const auto& [param, value, source] :
         {std::tuple{"color_primaries", primaries, picture.color_primaries},
          std::tuple{"color_trc", transfer, picture.color_transfer},
          std::tuple{"colorspace", matrix, picture.color_space}})
        if (told(value) && value != source)
            retag += (retag.empty() ? "" : ":") + std::string(param) + "=" + value;
    if (!retag.empty())
        coding.filters.push_back("setparams=" + retag);
    // The encoder's options repeat the same values for the stream itself. A value that is still
    // not told is left out instead of being passed on as "unknown".
    if (told(primaries))
        coding.options.insert(coding.options.end(), {"-color_primaries", primaries});
    if (told(transfer))
        coding.options.insert(coding.options.end(), {"-color_trc", transfer});
    if (told(matrix))
        coding.options.insert(coding.options.end(), {"-colorspace", matrix});
    // "tv" agrees with the range filter above. At a constant frame rate, a key frame distance
    // counted in frames is also a constant time.
    coding.options.insert(coding.options.end(), {"-color_range", "tv", "-fps_mode", "cfr"});
    return coding;
}

// Stereo at 384 kb/s, mono at 128 kb/s, 5.1 as 5.1 at 512 kb/s; more
// channels are mixed down to 5.1, three to five to stereo.
int web_channels(const Sound& s) {
    // Gives only 1, 2 or 6, the three cases that web_audio_kbps tells apart. A count of 0 is taken
    // as mono.
    return s.channels <= 1 ? 1 : s.channels >= 6 ? 6 : 2;
}

int web_audio_kbps(int channels) {
    return channels == 1 ? 128 : channels == 6 ? 512 : 384;
}

std::vector<std::string> web_sound(const std::vector<Sound>& kept) {
    // The options for the whole file come first; those for single tracks follow in the loop.
    std::vector<std::string> args = {"-c:a", "aac", "-profile:a", "aac_low", "-ar", "48000"};
    for (size_t i = 0; i < kept.size(); ++i) {
        // The number of the track in the output, not in the source, so kept must be in the order
        // in which the sounds were mapped.
        const std::string n = std::to_string(i);
        const int channels = web_channels(kept[i]);
        // A count that stays as it is needs no option. Seven channels give "-ac:a:0 6" and "-b:a:0
        // 512k" when they are the first track.
        if (channels != kept[i].channels)
            args.insert(args.end(), {"-ac:a:" + n, std::to_string(channels)});
        args.insert(args.end(), {"-b:a:" + n, std::to_string(web_audio_kbps(channels)) + "k"});
    }
    return args;
}

std::uint64_t web_bytes(const PictureCoding& coding, const Picture& picture,
                        double frames_per_second, double seconds, const std::vector<Sound>& sounds,
                        int) {
    // Bits per second of the picture, then of the sounds. "medium" at 1920x1080 and 25 frames:
    // 0.12 x 2073600 x 25 = 6220800, with one stereo track 6604800; a minute of it comes to about
    // 50.1 MB with the surcharge below.
    double bits = coding.bits_per_pixel * picture.width * picture.height * frames_per_second;
    for (const Sound& s : sounds)
        bits += 1000.0 * web_audio_kbps(web_channels(s));
    // The index and the boxes: well under 1 %.
    return static_cast<std::uint64_t>(bits / 8 * seconds * 1.01) + 64 * 1024;
}

} // namespace

std::optional<SourceFacts> source_facts(const std::optional<nlohmann::json>& info) {
    // A named empty array, so that the reference below can bind to either side without copying the
    // probe's streams. Missing or malformed info thus ends as "no picture".
    const nlohmann::json no_streams = nlohmann::json::array();
    const nlohmann::json& streams =
        info && info->is_object() && info->contains("streams") && (*info)["streams"].is_array()
            ? (*info)["streams"]
            : no_streams;
    std::optional<Picture> picture = main_picture(streams);
    if (!picture)
        return std::nullopt;
    // A picture was found, so info holds a value and is an object; only that allows reading *info
    // from here on.
    SourceFacts facts{*picture, sounds(streams), source_timecode(*info, streams, picture->index)};
    // When the duration is missing or does not parse, seconds keeps its default.
    if (info->contains("format"))
        if (auto d = text::parse_decimal(text_member((*info)["format"], "duration")))
            facts.seconds = *d;
    return facts;
}

// Facts for a source that has sound but no main picture, otherwise no value. An MP3 with a cover
// counts as sound alone, because main_picture() passes attached pictures over.
std::optional<SourceFacts> sound_only_facts(const std::optional<nlohmann::json>& info) {
    if (!info || !info->is_object() || !info->contains("streams") || !(*info)["streams"].is_array())
        return std::nullopt;
    const nlohmann::json& streams = (*info)["streams"];
    if (main_picture(streams))
        return std::nullopt;
    // The index -1 stands for "no picture" and is the number of no stream.
    SourceFacts facts{Picture{.index = -1}, sounds(streams), {}};
    // Callers rely on this: facts from here hold at least one sound, and sound_arguments reads the
    // first without asking.
    if (facts.sounds.empty())
        return std::nullopt;
    if (info->contains("format"))
        if (auto d = text::parse_decimal(text_member((*info)["format"], "duration")))
            facts.seconds = *d;
    facts.tags = sound_tags(*info, streams);
    return facts;
}

int pix_fmt_bits(const std::string& pix_fmt) {
    // The digits after the family are the depth: "p010le" gives 10, "p416le" gives 16, "y210le"
    // gives 10. They are tried first because the general rule below would read "010" as three
    // digits and answer 8.
    static const std::regex semi_planar(R"(^(?:p[024]|y2)(\d\d)(?:le|be)?$)");
    // Needs the byte order at the end, which ffmpeg's names carry when a sample takes more than
    // one byte: "yuv420p10le" gives 10, while "yuv420p" and "rgb24" do not match and count as 8.
    static const std::regex trailing(R"((\d+)(?:le|be)$)");
    std::smatch m;
    if (std::regex_search(pix_fmt, m, semi_planar))
        return std::stoi(m[1]);
    if (!std::regex_search(pix_fmt, m, trailing) || m[1].length() > 2)
        return 8; // rgb565le and its kind: 5 or 6 bits
    int bits = std::stoi(m[1]);
    // From 24 on, the number is taken as more than a sample's depth and answered with 16: 48 gives
    // 16. Below that it stands, but never under 8.
    return bits >= 24 ? 16 : std::max(bits, 8); // rgb48le, rgba64le name a whole pixel
}

bool is_short_output(double source_seconds, double output_seconds) {
    // Without a usable length of the source nothing can be said, so the output is not called
    // short.
    if (!std::isfinite(source_seconds) || !std::isfinite(output_seconds) || source_seconds <= 0)
        return false;
    const double missing = source_seconds - output_seconds;
    // Both limits must be passed. Of 10 s, a missing 0.5 s is under a second and allowed; of 100
    // s, a missing 1.5 s is within 2 % and allowed, a missing 2.5 s is short.
    return missing > 1.0 && missing > 0.02 * source_seconds;
}

// Builds the ffmpeg command from front to back: global options, the input, the mapped streams,
// filters, the picture's encoder, sound, tags, the muxer and the output's name last. ffmpeg
// applies an option to the file named after it, so a line moved across "-i" changes its meaning.
// estimated_bytes makes the same choices of profile, size and rate; a change here belongs there
// too.
std::vector<std::string> Target::arguments(const std::string& quality, const SourceFacts& source,
                                           const CommandOptions& options,
                                           const CommandPaths& paths) const {
    if (sound_only)
        return sound_arguments(*this, source, options, paths);
    const Picture& pic = source.picture;
    // The choice yields a new list in either case, and the const reference keeps it alive to the
    // end of the function.
    const std::vector<Sound>& audio =
        picture_and_sound_only ? kept_sounds(source.sounds, options.all_audio) : source.sounds;
    const PictureCoding coding = picture(quality, pic, options.keep_10bit);
    const Deinterlace made_progressive = deinterlace(options.deinterlace);
    std::vector<std::string> args = config::FFMPEG_GLOBAL_OPTIONS;
    // The decoder's threads hold frames too: both count when several run.
    const std::string threads = std::to_string(options.threads);
    args.insert(args.end(), {"-progress", paths.progress_file});
    // Before "-i" this limits the decoder; the same option further down limits the encoder. 0
    // passes neither and leaves the numbers to ffmpeg.
    if (options.threads > 0)
        args.insert(args.end(), {"-threads", threads});
    args.insert(args.end(), {"-i", paths::as_argument(paths.input)});
    // Once a "-map" is given, ffmpeg takes only what is mapped, so the picture must be named along
    // with the sounds. Without these lines ffmpeg picks the streams itself.
    if (options.all_audio || picture_and_sound_only) {
        args.insert(args.end(), {"-map", "0:" + std::to_string(pic.index)});
        for (const Sound& s : audio)
            args.insert(args.end(), {"-map", "0:" + std::to_string(s.index)});
    }
    std::vector<std::string> filters;
    // Comes before the scaling: resizing first would mix the lines of the two fields, and they
    // could no longer be told apart.
    if (pic.interlaced() && made_progressive != Deinterlace::Off)
        filters.push_back(deinterlace_filter(made_progressive, pic.field_order));
    if (std::optional<Scaling> scaled = scaling(pic))
        // Square pixels of the displayed shape; woven fields are scaled apart.
        filters.push_back(
            "scale=" + std::to_string(scaled->to.width) + ":" + std::to_string(scaled->to.height) +
            (pic.interlaced() && made_progressive == Deinterlace::Off ? ":interl=1" : "") +
            ",setsar=1");
    // Last in the chain, so that the colour tags are set on the frames as the encoder gets them.
    filters.insert(filters.end(), coding.filters.begin(), coding.filters.end());
    if (!filters.empty()) {
        // "-vf" takes one text: the filters are joined with commas and run from left to right.
        std::string chain;
        for (const std::string& f : filters)
            chain += (chain.empty() ? "" : ",") + f;
        args.insert(args.end(), {"-vf", chain});
    }
    // The coding may name an encoder of its own, as web_picture does for HDR; otherwise the
    // target's is used.
    args.insert(args.end(), {"-c:v", coding.encoder.empty() ? video_codec : coding.encoder,
                             "-profile:v", coding.profile, "-pix_fmt", coding.pix_fmt});
    args.insert(args.end(), coding.options.begin(), coding.options.end());
    if (options.threads > 0)
        args.insert(args.end(), {"-threads", threads});
    if (key_frame_seconds > 0) {
        const double rate = frames_per_second(pic, options.deinterlace);
        // 29.97 frames at 0.5 s give 14.985, so 15; 50 give 25. At least 1, and 15 when the rate
        // is unknown.
        const long gop = rate > 0 ? std::max(1L, std::lround(rate * key_frame_seconds)) : 15;
        // Largest and smallest distance are equal and scene cuts add none, so key frames come at a
        // fixed step. The closed GOP lets each group be decoded without the one before it.
        args.insert(args.end(), {"-g", std::to_string(gop), "-keyint_min", std::to_string(gop),
                                 "-sc_threshold", "0", "-flags", "+cgop"});
    }
    if (audio.empty()) {
        args.push_back("-an");
    } else if (sound) {
        for (std::string& a : sound(audio))
            args.push_back(std::move(a));
    } else {
        // For a target without a sound function: one codec for the mapped or picked sounds, chosen
        // by the sample depth.
        args.insert(args.end(),
                    {"-c:a", options.audio_depth == 24 ? deep_audio_codec : audio_codec});
    }
    // Runs only when all sounds are mapped: then place i in the list is track i of the output.
    // When ffmpeg picks the sound itself, the tags could land on the wrong track.
    for (size_t i = 0; options.all_audio && i < audio.size(); ++i) {
        const std::string stream = "-metadata:s:a:" + std::to_string(i);
        // Only codes in the table are rewritten, such as "deu" to "ger". For any other, no option
        // is given.
        if (auto b = kBibliographicLanguage.find(audio[i].language);
            b != kBibliographicLanguage.end())
            args.insert(args.end(), {stream, "language=" + b->second});
        // QuickTime shows a track's name from its handler; ffmpeg keeps
        // the title only in a box that editors do not read.
        if (!audio[i].title.empty())
            args.insert(args.end(), {stream, "handler_name=" + audio[i].title});
    }
    std::string flags = movflags;
    // On a target that keeps the source's tags, "as ffmpeg does" is raised to "all"; the other
    // settings are taken as asked.
    switch (options.source_tags == SourceTags::AsFfmpeg && keeps_source_tags
                ? SourceTags::All
                : options.source_tags) {
    case SourceTags::AsFfmpeg:
        break;
    case SourceTags::All:
        // ffmpeg leaves the creation time out unless asked, and writes
        // QuickTime's own keys (com.apple.quicktime.*) only with this flag.
        args.insert(args.end(), {"-map_metadata", "0"});
        // movflags is a single option, so the flag is added to the target's own:
        // "+faststart+negative_cts_offsets+use_metadata_tags" for the web.
        flags = flags.empty() ? "use_metadata_tags" : flags + "+use_metadata_tags";
        break;
    case SourceTags::None:
        // The container's tags alone: each track keeps its language, name and
        // timecode. The container's own timecode would go with the rest.
        args.insert(args.end(), {"-map_metadata:g", "-1"});
        // Puts back by hand the timecode that the line above may have dropped. A
        // picture_and_sound_only output gets none.
        if (!source.timecode.empty() && !picture_and_sound_only)
            args.insert(args.end(), {"-timecode", source.timecode});
        break;
    }
    if (!flags.empty())
        args.insert(args.end(), {"-movflags", flags});
    args.insert(args.end(), muxer_options.begin(), muxer_options.end());
    if (paths.write_to)
        // The temporary's name says nothing of its format; it was made empty
        // for ffmpeg, which would otherwise refuse to write over it.
        args.insert(args.end(), {"-f", muxer, "-y", paths::as_argument(*paths.write_to)});
    else
        args.push_back(paths::as_argument(paths.output));
    return args;
}

std::optional<Scaling> Target::scaling(const Picture& picture) const {
    // True for 90, -90 and 270 degrees. ffmpeg turns the picture before the filters see it, so
    // width and height change places here too.
    const bool turned = std::abs(picture.rotation) % 180 == 90;
    const PictureSize from = turned ? PictureSize{picture.height, picture.width}
                                    : PictureSize{picture.width, picture.height};
    // No scaling for an unknown size, nor when both sides are large enough; one side that is too
    // small is sufficient to scale.
    if (from.width <= 0 || from.height <= 0 ||
        (from.width >= smallest_picture.width && from.height >= smallest_picture.height))
        return std::nullopt;
    // Pixels turned with the picture are turned in shape too.
    const double pixel = aspect_member(picture.sample_aspect_ratio);
    // Width over height as the viewer sees it, with the pixels' own shape counted in.
    const double shape =
        static_cast<double>(from.width) / from.height * (turned ? 1 / pixel : pixel);
    // The smallest height that satisfies both limits. For 160x120 with square pixels and a least
    // size of 256x120, the shape is 1.333, so the width asks for a height of 192, more than 120:
    // the result is 256x192.
    const double height = std::max<double>(smallest_picture.height, smallest_picture.width / shape);
    return Scaling{from,
                   {even_at_least(height * shape, smallest_picture.width),
                    even_at_least(height, smallest_picture.height)}};
}

// One frame per field doubles the rate, 25 to 50, but only for an interlaced picture. The key
// frame distance and the size estimate both rest on this number.
double Target::frames_per_second(const Picture& picture, Deinterlace asked) const {
    return picture.interlaced() && deinterlace(asked) == Deinterlace::Field ? 2 * picture.fps
                                                                            : picture.fps;
}

std::string Target::first_output_path(const std::string& input_file_path,
                                      const std::string& output_dir,
                                      const std::optional<std::string>& stem) const {
    // A given stem takes the target's suffix and extension but not its prefix.
    if (stem)
        return paths::join(output_dir, *stem + suffix + extension);
    return generate_output_path(input_file_path, output_dir, suffix, prefix, extension);
}

// Checks a finished output from its probe: first that it holds a stream of the right kind in one
// of the target's codecs, then that it is long enough. Returns the message to show, or no value
// when both hold.
std::optional<i18n::Said> Target::read_back_problem(const std::string& output_path,
                                                    const nlohmann::json& info,
                                                    std::optional<double> source_seconds) const {
    bool ours = false;
    const char* kind = sound_only ? "audio" : "video";
    const std::vector<std::string>& codecs = sound_only ? sound_codecs : picture_codecs;
    if (info.is_object() && info.contains("streams") && info["streams"].is_array())
        for (const nlohmann::json& stream : info["streams"])
            ours = ours ||
                   (text_member(stream, "codec_type") == kind &&
                    std::ranges::find(codecs, text_member(stream, "codec_name")) != codecs.end());
    if (!ours)
        return i18n::say(no_picture, {{"file", output_path}});
    // Without the source's length there is nothing to compare with, and the check of the codec has
    // to do.
    if (!source_seconds)
        return std::nullopt;
    std::optional<double> seconds;
    if (info.contains("format") && info["format"].is_object())
        seconds = text::parse_decimal(text_member(info["format"], "duration"));
    // An output whose length cannot be read counts as a problem too and is told with a length of
    // 0.
    if (!seconds || is_short_output(*source_seconds, *seconds))
        // TRANSLATORS: durations as "0:14".
        return i18n::say(N_("'{file}' holds {output} of the source's {source}"),
                         {{"file", output_path},
                          {"output", text::clock_text(seconds.value_or(0))},
                          {"source", text::clock_text(*source_seconds)}});
    return std::nullopt;
}

std::uint64_t Target::estimated_bytes(const std::string& quality, const SourceFacts& source,
                                      const CommandOptions& options) const {
    const Picture& pic = source.picture;
    if (sound_only) {
        // The sound that would be taken by default; a stream asked for by its index replaces it.
        // An index that no sound has leaves the default in place.
        std::vector<Sound> kept = kept_sounds(source.sounds, false);
        for (const Sound& s : source.sounds)
            if (options.sound_stream == s.index)
                kept = {s};
        return bytes({}, pic, 0, source.seconds, kept, options.audio_depth);
    }
    // Counts the sounds the output will hold: the picture_and_sound_only choice, all of them, or
    // just one, for which the first source sound stands in.
    std::vector<Sound> kept =
        picture_and_sound_only ? kept_sounds(source.sounds, options.all_audio)
        : options.all_audio || source.sounds.empty()
            ? source.sounds
            : std::vector<Sound>(source.sounds.begin(), source.sounds.begin() + 1);
    // The bytes depend on the size that is written, so a scaled picture is counted at its new
    // size.
    Picture made = pic;
    if (std::optional<Scaling> scaled = scaling(pic))
        std::tie(made.width, made.height) = std::pair(scaled->to.width, scaled->to.height);
    // The coding is chosen from the unscaled picture, just as arguments() does, so both arrive at
    // the same profile.
    return bytes(picture(quality, pic, options.keep_10bit), made,
                 frames_per_second(pic, options.deinterlace), source.seconds, kept,
                 options.audio_depth);
}

// Built at the first call and kept until the program ends, so the reference may be stored.
// sound_file is set to the function itself, and the sound target is built only when for_source
// asks for it.
const Target& editing_target() {
    static const Target editing{
        .name = "editor",
        .suffix = config::OUTPUT_SUFFIX,
        .prefix = config::OUTPUT_PREFIX,
        .extension = config::DEFAULT_CONTAINER,
        .muxer = "mov",
        .video_codec = config::DEFAULT_VIDEO_CODEC,
        .audio_codec = config::DEFAULT_AUDIO_CODEC,
        .deep_audio_codec = "pcm_s24le",
        .picture_codecs = {"dnxhd"},
        .no_picture = N_("'{file}' holds no DNxHR picture"),
        .sound_file = editing_sound_target,
        // ffmpeg's DNxHR encoder refuses anything smaller.
        .smallest_picture = {256, 120},
        .picture = dnxhr_picture,
        .bytes = dnxhr_bytes,
    };
    return editing;
}

// No picture function is set here, so code that handles a target has to look at sound_only before
// it calls picture, as arguments() and estimated_bytes() do.
const Target& editing_sound_target() {
    static const Target sound{
        .name = "editor",
        .suffix = config::OUTPUT_SUFFIX,
        .prefix = config::OUTPUT_PREFIX,
        .extension = ".wav",
        .muxer = "wav",
        .video_codec = "",
        .audio_codec = config::DEFAULT_AUDIO_CODEC,
        .deep_audio_codec = "pcm_s24le",
        .no_picture = N_("'{file}' holds no PCM sound"),
        .sound_only = true,
        .sound_codecs = {"pcm_s16le", "pcm_s24le"},
        .bytes = pcm_bytes,
    };
    return sound;
}

// Gives the target to use for this source. It stays the same for a source with a picture, and also
// for one with neither picture nor sound, which is left for later steps to judge.
const Target* Target::for_source(const std::optional<nlohmann::json>& info) const {
    if (sound_only || source_facts(info) || !sound_only_facts(info))
        return this;
    // The source holds sound alone: a target with a sound file hands over to that one, and nullptr
    // says that this target cannot take the source, as with the web target.
    return sound_file ? &sound_file() : nullptr;
}

// The parts work together: constant frame rate and closed groups from web_picture and arguments(),
// a key frame each half second from key_frame_seconds, and the estimate from web_bytes, which
// counts the channels and bit rates that web_sound asks for.
const Target& web_target() {
    static const Target web{
        .name = "web",
        .suffix = "_web",
        .prefix = "",
        .extension = ".mp4",
        .muxer = "mp4",
        .video_codec = "libx264",
        .audio_codec = "aac",
        .deep_audio_codec = "aac",
        .picture_codecs = {"h264", "hevc"},
        .no_picture = N_("'{file}' holds no H.264 or HEVC picture"),
        .picture_and_sound_only = true,
        .always_progressive = true,
        .keeps_source_tags = true,
        .key_frame_seconds = 0.5,
        // The index first, so that playing starts before the whole file is
        // fetched; no edit list, which some players ignore: the picture's
        // B-frames start at 0 through negative offsets instead.
        .movflags = "+faststart+negative_cts_offsets",
        .muxer_options = {"-use_editlist", "0"},
        .picture = web_picture,
        .bytes = web_bytes,
        .sound = web_sound,
    };
    return web;
}

const Target* target_named(const std::string& name) {
    // The name must match exactly. The sound target shares the name "editor" but is not in this
    // list; it is reached only through for_source(). An unknown name gives nullptr, which the
    // caller must test for.
    for (const Target* t : {&editing_target(), &web_target()})
        if (t->name == name)
            return t;
    return nullptr;
}

} // namespace vc
