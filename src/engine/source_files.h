// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which names a folder gives as sources: the one list that the command
// line's scan, the watcher and the window's file dialog all take.

#include <string>
#include <vector>

namespace vc {

// Extensions in lower case, without their dot.
// A video's: "mp4", "mov", "mkv", ...
const std::vector<std::string>& video_extensions();
// Sound that the editor cannot read as it is: "m4a", "mp3", "flac", ...
const std::vector<std::string>& sound_extensions();
// PCM sound (WAV, AIFF), which a scan takes only when it holds something else.
const std::vector<std::string>& pcm_sound_extensions();

} // namespace vc
