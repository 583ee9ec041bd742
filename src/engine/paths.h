// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Path rules where std::filesystem answers differently from what we need:
// the extension rule that keeps ".hidden" and "..mp4" whole, and an absolute
// normalised form that keeps a leading "//".

#include <string>
#include <string_view>
#include <utility>

namespace vc::paths {

// The part after the last "/" (the whole text when there is none).
std::string base_name(std::string_view path);

// The part before the last "/", trailing "/" dropped unless only "/" remains;
// empty for a bare name.
std::string dir_name(std::string_view path);

// {root, extension}: the extension is the last "." of the last component and
// what follows, when a character other than "." stands before that dot.
std::pair<std::string, std::string> split_ext(std::string_view path);

// Lexical normalisation: empty and "." components dropped, ".." removes the one
// before it (dropped at the root), no trailing "/"; exactly two leading "/" stay.
std::string normalize(std::string_view path);

// normalize() of the path taken against the working directory.
// Throws std::system_error when the working directory cannot be read.
std::string absolute_normalized(std::string_view path);

// Joins with one "/", none added when dir is empty or already ends with "/".
std::string join(std::string_view dir, std::string_view name);

// A path as a tool argument: one that begins with "-" (only a relative one can)
// gets "./" in front, so that the tool cannot read it as an option.
std::string as_argument(const std::string& path);

// A title made fit to be a file name: "/" becomes "-", control characters and
// line breaks become spaces, runs of spaces one, no "-", "." or space at the
// start, no space at the end, at most max_bytes bytes without cutting a
// character. Bytes that are not UTF-8 become U+FFFD. Empty when nothing is left.
std::string safe_file_stem(std::string_view title, size_t max_bytes = 200);

// Whether an entry of any kind exists, following symbolic links. A path that
// cannot be examined counts as free.
bool exists(const std::string& path);

// Whether the path is an existing directory, following symbolic links.
bool is_directory(const std::string& path);

// The whole content of a file. Throws std::system_error (ENOENT for a missing
// file, EISDIR for a directory, ...) with a message that names the file.
std::string read_file(const std::string& path);

// The working directory; throws std::system_error when it cannot be read.
std::string current_dir();

} // namespace vc::paths
