// SPDX-License-Identifier: GPL-3.0-or-later
#include "config.h"

#include <cstdlib>

namespace vc::config {

namespace {
std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string(fallback);
}
} // namespace

// Set during static initialization, so a static initializer in another source file must not rely
// on either path being filled yet.
const std::string FFMPEG_PATH = env_or("FFMPEG_PATH", "ffmpeg");
const std::string FFPROBE_PATH = env_or("FFPROBE_PATH", "ffprobe");

// The level is looked up first, so the error names it when both keys are unknown. "high" with
// "1440p" gives "dnxhr_hqx".
const std::string& dnxhd_profile(const std::string& quality_level,
                                 const std::string& resolution_class) {
    auto row = DNXHD_PROFILES.find(quality_level);
    if (row == DNXHD_PROFILES.end())
        throw LookupError(quality_level);
    auto cell = row->second.find(resolution_class);
    if (cell == row->second.end())
        throw LookupError(resolution_class);
    return cell->second;
}

// Never throws: an unlisted profile gets the default format.
const std::string& pix_fmt_for_profile(const std::string& profile) {
    auto it = PIX_FMT_BY_PROFILE.find(profile);
    return it == PIX_FMT_BY_PROFILE.end() ? DEFAULT_VIDEO_PIX_FMT : it->second;
}

} // namespace vc::config
