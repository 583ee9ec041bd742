// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources.h"

#include "console.h"
#include "i18n.h"
#include "paths.h"
#include "source_files.h"
#include "utils.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace vc::cli {

namespace {

// Only ASCII letters change, whatever the locale; the bytes of other letters in a UTF-8 name pass
// through untouched.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// The same file reached by two names must not be converted twice.
std::string identity(const std::string& path) {
    std::error_code ec;
    // Links are resolved as far as the path exists; on an error the absolute, normalized path has
    // to serve as the key.
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? paths::absolute_normalized(path) : canonical.string();
}

void cannot_read(const std::string& dir, const std::error_code& ec) {
    print_err(i18n::format(_("Warning: Cannot read directory '{dir}': {error}"),
                           {{"dir", dir}, {"error", ec.message()}}));
}

// A target's names as is_own_output tells them; made once for a whole scan.
std::regex own_output_pattern(const Target& target) {
    // Escapes what a regex would read as syntax, so that ".mov" becomes "\.mov" and its dot
    // matches only a dot.
    auto literal = [](const std::string& text) {
        static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
        return std::regex_replace(text, special, R"(\$&)");
    };
    std::string extensions = literal(target.extension);
    if (target.sound_file)
        extensions = "(" + extensions + "|" + literal(target.sound_file().extension) + ")";
    // Anchored at the end only, so any stem may come before the suffix. In
    // "x_DR_compatible_2.partial_1.mov" the first optional group takes "_2" and the second
    // ".partial_1".
    return std::regex(literal(target.suffix) + R"((_[0-9]+)?(\.partial(_[0-9]+)?)?)" + extensions +
                      "$");
}

// A search, not a full match, since the pattern leaves out the stem.
bool matches_own(const std::string& path, const std::regex& own) {
    return std::regex_search(paths::base_name(path), own);
}

// Appends to found in whatever order the directory gives, subfolders in between; the caller sorts.
// A directory that cannot be opened costs a warning and does not end the whole scan.
void scan(const std::string& dir, bool recursive, const DirectoryFilter& filter,
          std::vector<std::string>& found) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
        cannot_read(dir, ec);
        return;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            cannot_read(dir, ec);
            return;
        }
        // Tested before the entry's type, so hidden folders are not entered either.
        if (hidden_name(it->path().filename().string()))
            continue;
        std::string path = paths::join(dir, it->path().filename().string());
        // Apart from ec, which belongs to the iteration: an entry whose type cannot be told
        // answers false below and is passed over.
        std::error_code type_ec;
        // Links to directories are not followed: they could lead in circles.
        if (recursive && it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
            // Without recursive, a folder falls to the next test and fails it as no regular file.
            // A link to a regular file passes there.
            scan(path, recursive, filter, found);
        } else if (it->is_regular_file(type_ec) && filter.takes(path)) {
            found.push_back(path);
        }
    }
}

} // namespace

bool hidden_name(const std::string& path) {
    const std::string name = paths::base_name(path);
    return !name.empty() && name[0] == '.';
}

bool is_web_address(const std::string& text) {
    return starts_with_icase(text, "http://") || starts_with_icase(text, "https://");
}

namespace {

// The extension in lower case, without its dot; empty when there is none.
std::string extension_of(const std::string& path) {
    // The extension comes with its dot, so a lone "." counts as none and "Clip.MP4" gives "mp4".
    std::string ext = paths::split_ext(paths::base_name(path)).second;
    return ext.size() < 2 ? std::string() : lower(std::string_view(ext).substr(1));
}

bool one_of(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

bool has_video_extension(const std::string& path) {
    return one_of(video_extensions(), extension_of(path));
}

// True only when there is at least one stream and each is PCM audio. A failed probe gives false,
// which makes is_taken_sound take the file.
bool is_editor_sound(const std::string& path) {
    SourceProbe probe = probe_source(path);
    if (!probe.info || !probe.info->is_object() || !probe.info->contains("streams") ||
        !(*probe.info)["streams"].is_array() || (*probe.info)["streams"].empty())
        return false;
    for (const nlohmann::json& stream : (*probe.info)["streams"])
        if (!stream.is_object() || stream.value("codec_type", "") != "audio" ||
            !stream.value("codec_name", "").starts_with("pcm_"))
            return false;
    return true;
}

bool is_taken_sound(const std::string& path) {
    const std::string ext = extension_of(path);
    // The extension is tested first, so that ffprobe runs only for the ones that may hold PCM.
    return one_of(sound_extensions(), ext) ||
           (one_of(pcm_sound_extensions(), ext) && !is_editor_sound(path));
}

// "x_DR_compatible.mov", numbered "_2", or a partial file that --keep-partial
// kept ("x_DR_compatible.partial.mov", "x_DR_compatible_2.partial_1.mov").
bool is_own_output(const std::string& path, const Target& target) {
    return matches_own(path, own_output_pattern(target));
}

DirectoryFilter::DirectoryFilter(const Target& target)
    : own_(own_output_pattern(target)), sound_(target.sound_file != nullptr) {}

bool DirectoryFilter::takes(const std::string& path) const {
    // The name tests come first and spare hidden files and own outputs the possible probe at the
    // end.
    return !hidden_name(path) && !matches_own(path, own_) &&
           (has_video_extension(path) || (sound_ && is_taken_sound(path)));
}

std::vector<Source> collect_sources(const std::vector<std::string>& arguments, bool recursive,
                                    const Target& target) {
    const std::regex own = own_output_pattern(target);
    const DirectoryFilter filter(target);
    std::vector<Source> sources;
    std::set<std::string> seen;
    auto add_file = [&](const std::string& path, Source::Kind kind) {
        // The first mention decides the place and kind; a later one, as "./a.mp4" after "a.mp4",
        // is dropped.
        if (seen.insert(identity(path)).second)
            sources.push_back({kind, paths::as_argument(path)});
    };
    for (const std::string& argument : arguments) {
        // Tested before the file system is asked. Addresses skip add_file, so one given twice is
        // listed twice.
        if (is_web_address(argument)) {
            sources.push_back({Source::Kind::Url, argument});
        } else if (paths::is_directory(argument)) {
            std::vector<std::string> found;
            scan(argument, recursive, filter, found);
            // Sorted within this argument only; the arguments keep their own order.
            std::sort(found.begin(), found.end());
            if (found.empty())
                print_err(
                    i18n::format(_("Warning: No video files in '{dir}'."), {{"dir", argument}}));
            for (const std::string& path : found)
                add_file(path, Source::Kind::File);
        } else if (!paths::exists(argument)) {
            sources.push_back({Source::Kind::Missing, paths::as_argument(argument)});
        } else {
            // A file named outright does not pass the filter, so its extension does not matter; an
            // own output is kept but marked, where a scan leaves it out.
            add_file(argument,
                     matches_own(argument, own) ? Source::Kind::OwnOutput : Source::Kind::File);
        }
    }
    return sources;
}

} // namespace vc::cli
