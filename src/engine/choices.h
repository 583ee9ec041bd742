// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's choices: the editor's options, as the command line's flags
// give them, and what the window remembers between starts in a file a person
// can read, $XDG_CONFIG_HOME/video-converter/window.conf.

#include "target.h"

#include <optional>
#include <string>
#include <vector>

namespace vc {

// What the command line's --all-audio, --audio-depth, --keep-10bit,
// --deinterlace, --strip-metadata and --skip-existing set.
struct EditorOptions {
    bool all_audio = false;
    int audio_depth = 16;
    bool keep_10bit = false;
    Deinterlace deinterlace = Deinterlace::Off;
    bool strip_metadata = false;
    bool skip_existing = false;
    // How many files convert at once; 0 leaves it to the machine.
    int files_at_once = 0;
    bool operator==(const EditorOptions&) const = default;
};

// The command line's flags that ask for the same, none for a default:
// {"--all-audio", "--audio-depth", "24", ...}.
std::vector<std::string> command_line_flags(const EditorOptions& options);

// The options in a conversion's; the tags stay ffmpeg's choice, as the
// window always left them, unless stripped.
void apply_options(const EditorOptions& options, CommandOptions& command);

// The values the window offers for a quality and for a browser's cookies.
const std::vector<std::string>& quality_levels();
const std::vector<std::string>& cookie_browsers();

// A folder the window watches, with what its watcher converts with.
struct WatchedChoice {
    std::string folder = {};
    std::string output_dir = {}; // empty: each output beside its source
    std::string quality = "medium";
    std::string target = "editor";
    EditorOptions options = {};
    bool operator==(const WatchedChoice&) const = default;
};

struct WindowChoices {
    std::string output_dir; // none when empty
    std::string browse_dir; // where the file dialog last picked; none when empty
    std::string quality = "medium";
    std::string target = "editor";
    std::string cookies = "none";
    bool dark = true;
    EditorOptions options;
    // In the file, a "watch=" line each, with "watch.<key>=" lines of its own after it.
    std::vector<WatchedChoice> watched;
    bool operator==(const WindowChoices&) const = default;
};

// $XDG_CONFIG_HOME/video-converter/window.conf, ~/.config/... without it.
std::string choices_file();

// The choices kept in path. A missing file gives the defaults and says
// nothing; what cannot be read (the file, a line, a value) stays at its
// default, with one warning on standard error for the whole file; warned,
// when given, tells whether it was given.
WindowChoices load_choices(const std::string& path, bool* warned = nullptr);

// Writes the choices to path whole or not at all: a temporary in the same
// directory, flushed, then renamed over it. Makes the directory when missing.
// Why it could not, in the user's language; none when written.
std::optional<std::string> save_choices(const std::string& path, const WindowChoices& choices);

} // namespace vc
