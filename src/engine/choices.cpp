// SPDX-License-Identifier: GPL-3.0-or-later
#include "choices.h"

#include "console.h"
#include "i18n.h"
#include "paths.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace vc {

namespace {

// These words are the file format: file_text writes them and read_value compares against them, so
// renaming one makes files already saved unreadable on that line. The return after the switch
// covers a value outside the enum.
const char* deinterlace_name(Deinterlace d) {
    switch (d) {
    case Deinterlace::Off:
        return "off";
    case Deinterlace::Frame:
        return "frame";
    case Deinterlace::Field:
        return "field";
    }
    return "off";
}

// Exact lower-case words only. Anything else gives no value, which read_value turns into a
// rejected line rather than a silent "no".
std::optional<bool> yes_no(const std::string& value) {
    if (value == "yes")
        return true;
    if (value == "no")
        return false;
    return std::nullopt;
}

bool one_of(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Sets one key from its text; false when the key or the value is not one of ours.
bool read_value(WindowChoices& c, const std::string& key, const std::string& value) {
    // The three helpers below share one rule: the field is assigned only after the value has
    // passed, so a rejected line leaves what was there before.
    auto flag = [&](bool& field) {
        const std::optional<bool> b = yes_no(value);
        if (b)
            field = *b;
        return b.has_value();
    };
    auto choice = [&](std::string& field, const std::vector<std::string>& allowed) {
        if (!one_of(allowed, value))
            return false;
        field = value;
        return true;
    };
    // Only an absolute path names the same place from any working directory.
    auto folder = [&](std::string& field) {
        // Empty is accepted because file_text writes it for a folder that is not set; "clips/out"
        // is refused, "/clips/out" taken.
        if (!value.empty() && value[0] != '/')
            return false;
        field = value;
        return true;
    };
    if (key == "output_dir")
        return folder(c.output_dir);
    if (key == "browse_dir")
        return folder(c.browse_dir);
    if (key == "watch") {
        // Unlike the other folders, a watched one cannot be empty: the entry would have nothing to
        // watch.
        if (value.empty() || value[0] != '/')
            return false;
        // Each accepted line appends an entry, with no check for duplicates, and the "watch."
        // lines that follow it apply to this newest one.
        c.watched.push_back({.folder = value});
        return true;
    }
    if (key.starts_with("watch.")) {
        // The folder's own choices, read as the window's are.
        static const std::vector<std::string> own = {
            "output_dir", "quality",     "target",         "all_audio",     "audio_depth",
            "keep_10bit", "deinterlace", "strip_metadata", "skip_existing", "files_at_once"};
        // 6 is the length of "watch.", so "watch.quality" becomes "quality".
        const std::string name = key.substr(6);
        // A folder must have come first, since back() on an empty list is undefined. The list
        // keeps out keys that belong to the window alone, such as "cookies", and also "watch"
        // itself, so the call below goes one level deep at most.
        if (c.watched.empty() || !one_of(own, name))
            return false;
        WatchedChoice& watched = c.watched.back();
        // A scratch set lets the window's own parsing serve the folder too. All four fields go in
        // and come back because one line changes only one of them and the rest must survive. A
        // refused value returns before the copy back, leaving the entry as it was.
        WindowChoices its;
        its.output_dir = watched.output_dir;
        its.quality = watched.quality;
        its.target = watched.target;
        its.options = watched.options;
        if (!read_value(its, name, value))
            return false;
        watched.output_dir = its.output_dir;
        watched.quality = its.quality;
        watched.target = its.target;
        watched.options = its.options;
        return true;
    }
    if (key == "quality")
        return choice(c.quality, quality_levels());
    if (key == "target")
        return choice(c.target, {"editor", "web"});
    if (key == "cookies")
        return choice(c.cookies, cookie_browsers());
    if (key == "appearance") {
        if (value != "dark" && value != "light")
            return false;
        c.dark = value == "dark";
        return true;
    }
    if (key == "all_audio")
        return flag(c.options.all_audio);
    if (key == "audio_depth") {
        if (value != "16" && value != "24")
            return false;
        c.options.audio_depth = value == "24" ? 24 : 16;
        return true;
    }
    if (key == "keep_10bit")
        return flag(c.options.keep_10bit);
    if (key == "deinterlace") {
        // Matching through deinterlace_name keeps reading and writing on the same words.
        for (Deinterlace d : {Deinterlace::Off, Deinterlace::Frame, Deinterlace::Field})
            if (value == deinterlace_name(d)) {
                c.options.deinterlace = d;
                return true;
            }
        return false;
    }
    if (key == "strip_metadata")
        return flag(c.options.strip_metadata);
    if (key == "skip_existing")
        return flag(c.options.skip_existing);
    if (key == "files_at_once") {
        // Zero stands for automatic inside the program, but the file spells it "auto": a literal
        // "0" falls below the range check and is refused.
        if (value == "auto") {
            c.options.files_at_once = 0;
            return true;
        }
        const std::optional<std::int64_t> n = text::parse_integer(value);
        // With the range held to 1 to 256, the narrowing to int below cannot lose anything.
        if (!n || *n < 1 || *n > 256)
            return false;
        c.options.files_at_once = int(*n);
        return true;
    }
    return false;
}

// The prefix is empty for the window and "watch." for a folder. A key added here also needs its
// branch in read_value and, to be read back for a folder, its name in the list there.
void write_options(std::ostringstream& out, const std::string& prefix, const EditorOptions& o) {
    auto yn = [](bool b) { return b ? "yes" : "no"; };
    out << prefix << "all_audio=" << yn(o.all_audio) << "\n"
        << prefix << "audio_depth=" << o.audio_depth << "\n"
        << prefix << "keep_10bit=" << yn(o.keep_10bit) << "\n"
        << prefix << "deinterlace=" << deinterlace_name(o.deinterlace) << "\n"
        << prefix << "strip_metadata=" << yn(o.strip_metadata) << "\n"
        << prefix << "skip_existing=" << yn(o.skip_existing) << "\n";
    // Automatic, the default, is what a file without the line means.
    if (o.files_at_once > 0)
        out << prefix << "files_at_once=" << o.files_at_once << "\n";
}

// A line break in a path would end its line early: such a path is not kept.
bool one_line(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

// Order matters for the folders: each "watch=" line has to precede its "watch." lines, because
// read_value gives those to the last folder seen. A window path with a line break is written as
// empty, while a watched folder with one in either path is left out whole, settings included.
std::string file_text(const WindowChoices& c) {
    std::ostringstream out;
    out << "# Video Converter: the window's choices, kept between starts.\n"
           "# One key=value a line; what cannot be read is left at its default.\n"
        << "output_dir=" << (one_line(c.output_dir) ? c.output_dir : "") << "\n"
        << "browse_dir=" << (one_line(c.browse_dir) ? c.browse_dir : "") << "\n"
        << "quality=" << c.quality << "\n"
        << "target=" << c.target << "\n"
        << "cookies=" << c.cookies << "\n"
        << "appearance=" << (c.dark ? "dark" : "light") << "\n";
    write_options(out, "", c.options);
    for (const WatchedChoice& w : c.watched) {
        if (!one_line(w.folder) || !one_line(w.output_dir))
            continue;
        out << "# A watched folder, and what its watcher converts with.\n"
            << "watch=" << w.folder << "\n"
            << "watch.output_dir=" << w.output_dir << "\n"
            << "watch.quality=" << w.quality << "\n"
            << "watch.target=" << w.target << "\n";
        write_options(out, "watch.", w.options);
    }
    return out.str();
}

std::string errno_text(int error) {
    return std::strerror(error);
}

} // namespace

// Only what differs from the plain command is spelled out, so 16-bit audio and automatic jobs add
// nothing. A flag and its number are separate arguments: depth 24 with 3 files at once gives
// "--audio-depth", "24", "--jobs", "3".
std::vector<std::string> command_line_flags(const EditorOptions& o) {
    std::vector<std::string> flags;
    if (o.all_audio)
        flags.emplace_back("--all-audio");
    if (o.audio_depth != 16)
        flags.insert(flags.end(), {"--audio-depth", std::to_string(o.audio_depth)});
    if (o.keep_10bit)
        flags.emplace_back("--keep-10bit");
    if (o.deinterlace == Deinterlace::Frame)
        flags.emplace_back("--deinterlace");
    else if (o.deinterlace == Deinterlace::Field)
        flags.emplace_back("--deinterlace=field");
    if (o.strip_metadata)
        flags.emplace_back("--strip-metadata");
    if (o.skip_existing)
        flags.emplace_back("--skip-existing");
    if (o.files_at_once > 0)
        flags.insert(flags.end(), {"--jobs", std::to_string(o.files_at_once)});
    return flags;
}

// The tags are changed only when stripping is asked for; otherwise the command keeps the setting
// it came with. Skipping existing files and the number at once are not carried over here.
void apply_options(const EditorOptions& o, CommandOptions& command) {
    command.all_audio = o.all_audio;
    command.audio_depth = o.audio_depth;
    command.keep_10bit = o.keep_10bit;
    command.deinterlace = o.deinterlace;
    if (o.strip_metadata)
        command.source_tags = SourceTags::None;
}

const std::vector<std::string>& quality_levels() {
    static const std::vector<std::string> levels = {"low", "medium", "high", "archive"};
    return levels;
}

const std::vector<std::string>& cookie_browsers() {
    static const std::vector<std::string> browsers = {"none",    "brave",   "chrome", "chromium",
                                                      "edge",    "firefox", "opera",  "safari",
                                                      "vivaldi", "whale"};
    return browsers;
}

// A variable that is unset, empty or relative counts as absent. HOME=/home/user alone gives
// /home/user/.config/video-converter/window.conf; an absolute XDG_CONFIG_HOME takes the place of
// the .config folder.
std::string choices_file() {
    auto absolute = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value && value[0] == '/')
            return std::string(value);
        return std::nullopt;
    };
    const std::string config =
        absolute("XDG_CONFIG_HOME")
            .value_or(paths::join(absolute("HOME").value_or("/"), ".config"));
    return paths::join(config, "video-converter/window.conf");
}

// A file that cannot be read or is partly wrong still yields usable choices: each bad line is
// skipped and the good ones stand. The flag may be null, and is reset first so that every return
// leaves it meaningful.
WindowChoices load_choices(const std::string& path, bool* warned) {
    WindowChoices choices;
    if (warned)
        *warned = false;
    std::string content;
    try {
        content = paths::read_file(path);
    } catch (const std::system_error& e) {
        // No file yet is the normal state before the first save, so it gives defaults without a
        // warning.
        if (e.code() == std::errc::no_such_file_or_directory)
            return choices;
        if (warned)
            *warned = true;
        print_err(i18n::format(_("Warning: Cannot read the remembered choices in '{file}'; "
                                 "the window starts with its defaults: {error}"),
                               {{"file", path}, {"error", e.code().message()}}));
        return choices;
    }
    std::vector<std::string> unread;
    int number = 0;
    for (const std::string& line : text::split_lines(content)) {
        // Counted before blank and comment lines are skipped, so the numbers reported match those
        // an editor shows.
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        // Splitting at the first "=" lets a value hold more of them: "output_dir=/clips/a=b" gives
        // "/clips/a=b".
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        if (eq == std::string::npos || !read_value(choices, key, line.substr(eq + 1)))
            unread.push_back(std::to_string(number));
    }
    if (warned)
        *warned = !unread.empty();
    if (!unread.empty())
        // TRANSLATORS: {lines} are line numbers, "3, 7"
        print_err(i18n::format(_("Warning: '{file}' has lines that could not be read ({lines}); "
                                 "what they held starts at its default."),
                               {{"file", path}, {"lines", text::join(unread, ", ")}}));
    return choices;
}

// The text goes to a temporary file that is then renamed over the old one, so a reader finds
// either the old choices or the new, never half. Gives nothing on success, else a translated
// message to show.
std::optional<std::string> save_choices(const std::string& path, const WindowChoices& choices) {
    const std::string dir = paths::dir_name(path);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return i18n::format(_("Cannot make the folder '{dir}': {error}"),
                            {{"dir", dir}, {"error", ec.message()}});
    // It sits in the target's own folder because rename cannot cross file systems. mkostemp
    // replaces the X's in place, so the string must be writable and afterwards holds the real
    // name.
    std::string temp = paths::join(dir, ".window.conf.XXXXXX");
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return i18n::format(_("Cannot write in '{dir}': {error}"),
                            {{"dir", dir}, {"error", errno_text(errno)}});
    const std::string text = file_text(choices);
    int error = 0;
    // One write may take only part of the text: after 300 of 500 bytes, the next starts at 300. An
    // interrupted call leaves the count alone and is tried again.
    for (size_t done = 0; done < text.size() && error == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += size_t(n);
    }
    // mkostemp creates the file for its owner alone; this lets others read it, whatever the umask.
    if (error == 0 && ::fchmod(fd, 0644) != 0)
        error = errno;
    // The content must reach the disk before the rename, or a power cut could leave the new name
    // on an incomplete file.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // Close comes first in the test so that it runs even after a failure; the earlier error is the
    // one kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    // The error was saved in its own variable, so unlink changing errno does not alter the
    // message.
    if (error != 0) {
        ::unlink(temp.c_str());
        return i18n::format(_("Cannot write '{file}': {error}"),
                            {{"file", path}, {"error", errno_text(error)}});
    }
    // The new name survives a power cut only once the folder is flushed too.
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure from here on is not reported: the new file is already in place under its name.
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return std::nullopt;
}

} // namespace vc
