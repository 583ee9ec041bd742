// SPDX-License-Identifier: GPL-3.0-or-later
#include "estimate.h"

#include "config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sys/statvfs.h>

namespace vc::estimate {

namespace {

// Bytes per 16x16 macroblock of one frame. DNxHR is coded at a fixed size per
// frame, so frame size and frame count give the file. From Avid's published
// rates for 1920x1080 at 29.97 fps (8160 macroblocks): LB 45 Mb/s, SQ 145,
// HQ 220, HQX 220, 444 440; e.g. HQ 220e6 / 8 / 29.97 / 8160 = 112.4.
// ffmpeg's dnxhd encoder gives the same frames to within its rounding below.
const std::map<std::string, double> kMacroblockBytes = {
    {"dnxhr_lb", 23.0},   {"dnxhr_sq", 74.1},   {"dnxhr_hq", 112.4},
    {"dnxhr_hqx", 112.4}, {"dnxhr_444", 224.9},
};

// The encoder rounds each frame to 4 KiB and never goes below 8 KiB.
constexpr std::uint64_t kFrameUnit = 4096;
constexpr std::uint64_t kSmallestFrame = 8192;
// QuickTime's index and headers: a few bytes per sample, a few KiB in all.
constexpr std::uint64_t kContainerBytes = 16 * 1024;

} // namespace

std::uint64_t frame_bytes(const std::string& profile, int width, int height) {
    auto row = kMacroblockBytes.find(profile);
    if (row == kMacroblockBytes.end())
        throw config::LookupError(profile);
    auto macroblocks = static_cast<std::uint64_t>((std::max(width, 1) + 15) / 16) *
                       static_cast<std::uint64_t>((std::max(height, 1) + 15) / 16);
    auto bytes = static_cast<std::uint64_t>(static_cast<double>(macroblocks) * row->second);
    bytes = (bytes + kFrameUnit / 2) / kFrameUnit * kFrameUnit;
    return std::max(bytes, kSmallestFrame);
}

std::uint64_t output_bytes(const std::string& profile, int width, int height,
                           double frames_per_second, double seconds,
                           const std::vector<AudioTrack>& audio, int audio_depth) {
    seconds = std::max(seconds, 0.0);
    auto frames = static_cast<std::uint64_t>(std::ceil(frames_per_second * seconds));
    std::uint64_t total = frames * frame_bytes(profile, width, height) + kContainerBytes;
    for (const AudioTrack& track : audio)
        total += static_cast<std::uint64_t>(seconds * track.sample_rate * track.channels *
                                            (audio_depth / 8));
    return total;
}

std::optional<std::uint64_t> free_bytes(const std::string& dir) {
    struct statvfs fs {};
    if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::string size_text(std::uint64_t bytes) {
    constexpr double kGB = 1e9, kMB = 1e6;
    char text[32];
    auto value = static_cast<double>(bytes);
    if (value >= 10 * kGB)
        std::snprintf(text, sizeof text, "%.0f GB", value / kGB);
    else if (value >= kGB)
        std::snprintf(text, sizeof text, "%.1f GB", value / kGB);
    else if (value >= 10 * kMB)
        std::snprintf(text, sizeof text, "%.0f MB", value / kMB);
    else
        std::snprintf(text, sizeof text, "%.1f MB", value / kMB);
    return text;
}

} // namespace vc::estimate
