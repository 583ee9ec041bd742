// SPDX-License-Identifier: GPL-3.0-or-later
#include "source_files.h"

namespace vc {

// The list is built at the first call and lives until the program ends, so callers may keep the
// reference. The same holds for the two lists below.
const std::vector<std::string>& video_extensions() {
    static const std::vector<std::string> names = {"mp4",  "mov", "m4v",  "mkv", "webm",
                                                   "avi",  "mts", "m2ts", "ts",  "mpg",
                                                   "mpeg", "3gp", "flv",  "wmv"};
    return names;
}

const std::vector<std::string>& sound_extensions() {
    static const std::vector<std::string> names = {"m4a",  "m4b",  "mp3", "aac", "ogg",  "oga",
                                                   "opus", "flac", "wma", "ac3", "eac3", "dts",
                                                   "mka",  "amr",  "caf", "wv"};
    return names;
}

// Kept apart from sound_extensions(), so that a caller can treat these files by a rule of their
// own.
const std::vector<std::string>& pcm_sound_extensions() {
    static const std::vector<std::string> names = {"wav", "aif", "aiff", "aifc"};
    return names;
}

} // namespace vc
