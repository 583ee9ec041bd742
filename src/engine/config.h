// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fixed settings of the conversion engine. Only the two tool paths come from
// outside, read from the environment once when the program starts.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vc::config {

inline const std::string DEFAULT_VIDEO_CODEC = "dnxhd";
inline const std::string DEFAULT_QUALITY_LEVEL = "medium";
inline const std::string DEFAULT_VIDEO_PIX_FMT = "yuv422p";
inline const std::string DEFAULT_CONTAINER = ".mov";
inline const std::string DEFAULT_AUDIO_CODEC = "pcm_s16le";
inline const std::vector<std::string> FFMPEG_GLOBAL_OPTIONS = {"-hide_banner", "-loglevel", "info"};
inline const std::vector<std::string> FFPROBE_GLOBAL_OPTIONS = {"-v", "error"};
inline const std::string FFMPEG_LOG_FILE_PATH = "ffmpeg_output.log";
inline const std::string OUTPUT_SUFFIX = "_DR_compatible";
inline const std::string OUTPUT_PREFIX = "recoded_";

// Quality level -> resolution class ("1080p", "1440p") -> DNxHR profile.
inline const std::map<std::string, std::map<std::string, std::string>> DNXHD_PROFILES = {
    {"low", {{"1080p", "dnxhr_lb"}, {"1440p", "dnxhr_sq"}}},
    {"medium", {{"1080p", "dnxhr_sq"}, {"1440p", "dnxhr_hq"}}},
    {"high", {{"1080p", "dnxhr_hq"}, {"1440p", "dnxhr_hqx"}}},
    {"archive", {{"1080p", "dnxhr_hqx"}, {"1440p", "dnxhr_444"}}},
};

// The DNxHR encoder refuses 8-bit 4:2:2 for its 10-bit profiles, so those get
// the format they need; every other profile uses DEFAULT_VIDEO_PIX_FMT.
inline const std::map<std::string, std::string> PIX_FMT_BY_PROFILE = {
    {"dnxhr_hqx", "yuv422p10le"},
    {"dnxhr_444", "yuv444p10le"},
};

// Taken from FFMPEG_PATH / FFPROBE_PATH when present (even if empty).
extern const std::string FFMPEG_PATH;
extern const std::string FFPROBE_PATH;

// A key missing from a lookup table; what() is the key in single quotes.
class LookupError : public std::out_of_range {
public:
    explicit LookupError(const std::string& key) : std::out_of_range("'" + key + "'") {}
};

// DNXHD_PROFILES[quality_level][resolution_class]; throws LookupError.
const std::string& dnxhd_profile(const std::string& quality_level,
                                 const std::string& resolution_class);

// The pixel format that the encoder accepts for a profile.
const std::string& pix_fmt_for_profile(const std::string& profile);

} // namespace vc::config
