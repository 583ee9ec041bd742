// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How large a DNxHR file will be, and how much room its directory has.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vc::estimate {

// Bytes of one coded frame of a DNxHR profile ("dnxhr_hq"...) at a frame
// size; throws config::LookupError for a profile without a row.
std::uint64_t frame_bytes(const std::string& profile, int width, int height);

struct AudioTrack {
    int sample_rate = 48000;
    int channels = 2;
};

// The whole output: picture frames plus PCM sound of audio_depth bits.
std::uint64_t output_bytes(const std::string& profile, int width, int height,
                           double frames_per_second, double seconds,
                           const std::vector<AudioTrack>& audio, int audio_depth);

// Space an unprivileged writer may still use on dir's file system.
std::optional<std::uint64_t> free_bytes(const std::string& dir);

// "38 GB", "1.6 GB", "240 MB": decimal units, as df -H and file managers show.
std::string size_text(std::uint64_t bytes);

} // namespace vc::estimate
