// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the command line names, turned into the list of things to convert.

#include "target.h"

#include <regex>
#include <string>
#include <vector>

namespace vc::cli {

struct Source {
    enum class Kind { File, Url, Missing, OwnOutput };
    Kind kind = Kind::File;
    // A path as the engine gets it ("./" before a relative "-name"), or the address.
    std::string text;
};

// Whether the text is a web address (http:// or https://, any letter case).
bool is_web_address(const std::string& text);

// Whether the name has one of the video extensions we take from directories.
bool has_video_extension(const std::string& path);

// Whether a file of sound is one that a directory gives: one that the editor
// cannot read ("song.m4a", an ADPCM ".wav"), not a PCM WAV or AIFF, which
// ffprobe is asked about.
bool is_taken_sound(const std::string& path);

// Whether the name is one of the target's own outputs: "..._DR_compatible.mov"
// or "..._DR_compatible_N.mov" for the editor, "..._web.mp4" for the web, or
// a partial file that --keep-partial kept.
bool is_own_output(const std::string& path, const Target& target);

// Whether the name is hidden (begins with "."): "._clip.mp4" from other
// systems, our temporaries, folders that a scan does not enter.
bool hidden_name(const std::string& path);

// Which files a directory gives: those with a video's extension, and the
// sound that is_taken_sound takes when the target makes files of sound alone;
// neither
// hidden ("._clip.mp4" from other systems, our temporaries) nor the target's
// own outputs. A download in progress ("clip.mp4.part", ".crdownload") has
// no video's extension.
class DirectoryFilter {
public:
    explicit DirectoryFilter(const Target& target);
    bool takes(const std::string& path) const;

private:
    std::regex own_;
    bool sound_;
};

// Expands every argument in order: a directory into its video files (sorted by
// name, hidden entries left out, the target's own outputs left out), a file or
// address as it is. A path that does not exist becomes a Missing entry; a file named twice
// is taken once. Warnings (an empty directory, an unreadable entry) go to
// standard error.
std::vector<Source> collect_sources(const std::vector<std::string>& arguments, bool recursive,
                                    const Target& target);

} // namespace vc::cli
