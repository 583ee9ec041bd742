// SPDX-License-Identifier: GPL-3.0-or-later
#include "paths.h"

#include "i18n.h"

#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utf8.h>
#include <vector>

namespace vc::paths {

namespace {

// Judges a whole code point, not a byte: bytes 0x80 to 0x9F also occur inside ordinary UTF-8
// characters, so the C1 range can be told only after decoding.
bool breaks_a_name(char32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

} // namespace

std::string safe_file_stem(std::string_view title, size_t max_bytes) {
    std::string valid;
    // Must come first: utf8::unchecked::next below does no checks of its own and would run past
    // the end on a cut sequence.
    utf8::replace_invalid(title.begin(), title.end(), std::back_inserter(valid));
    std::string out;
    bool space_pending = false;
    for (auto it = valid.begin(); it != valid.end();) {
        auto start = it;
        char32_t c = utf8::unchecked::next(it);
        std::string piece(start, it);
        if (c == ' ' || breaks_a_name(c)) {
            // A run of spaces and breaks leaves just this flag. The space is written together with
            // the next character kept, so none is left over at the end.
            space_pending = true;
            continue;
        }
        if (c == '/')
            piece = "-";
        // Nothing at the start that a tool could read as an option or that
        // hides the file.
        if (out.empty() && (piece == "-" || piece == "."))
            continue;
        if (space_pending && !out.empty())
            piece.insert(0, " ");
        space_pending = false;
        // The pending space counts with its character: with max_bytes 3, "ab c" stops at "ab",
        // since 2 + 2 is over 3. Stopping, rather than skipping on, keeps the result a plain
        // beginning of the title with no gap in it.
        if (out.size() + piece.size() > max_bytes)
            break;
        out += piece;
    }
    return out;
}

std::string base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dir_name(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // The slash stays in head for now, so that "/a" and "//a" give "/" and "//" through the test
    // below, while "a//b" is cut back to "a".
    std::string_view head = path.substr(0, slash + 1);
    if (head.find_first_not_of('/') == std::string_view::npos)
        return std::string(head);
    while (!head.empty() && head.back() == '/')
        head.remove_suffix(1);
    return std::string(head);
}

std::pair<std::string, std::string> split_ext(std::string_view path) {
    size_t slash = path.rfind('/');
    size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    // A dot before the last component belongs to a directory: "a.b/c" has no extension. In every
    // result, root and extension put together give the path back.
    if (dot == std::string_view::npos || dot < name_start)
        return {std::string(path), {}};
    // Some character other than "." must stand before the dot within the name.
    bool has_stem = false;
    for (size_t i = name_start; i < dot; ++i) {
        if (path[i] != '.') {
            has_stem = true;
            break;
        }
    }
    if (!has_stem)
        return {std::string(path), {}};
    return {std::string(path.substr(0, dot)), std::string(path.substr(dot))};
}

std::string normalize(std::string_view path) {
    if (path.empty())
        return ".";
    size_t leading = path.find_first_not_of('/');
    if (leading == std::string_view::npos)
        leading = path.size();
    // POSIX leaves the meaning of exactly two leading slashes to the system; one, or three and
    // more, mean the root, so "///a" becomes "/a".
    std::string prefix = leading == 0 ? "" : (leading == 2 ? "//" : "/");
    std::vector<std::string_view> parts;
    size_t i = leading;
    while (i <= path.size()) {
        size_t next = path.find('/', i);
        if (next == std::string_view::npos)
            next = path.size();
        std::string_view part = path.substr(i, next - i);
        if (part.empty() || part == ".") {
            // dropped
        } else if (part == "..") {
            // For "a/../../b", "a" is pushed and popped, then the second ".." finds nothing to
            // remove and is kept, giving "../b". With a leading "/" it is dropped, giving "/b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (prefix.empty())
                parts.push_back(part); // a relative path keeps leading ".."
        } else {
            parts.push_back(part);
        }
        i = next + 1;
    }
    std::string out = prefix;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            out.push_back('/');
        out.append(parts[k]);
    }
    return out.empty() ? "." : out;
}

std::string read_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw i18n::SystemError(errno, i18n::say(N_("Cannot open '{file}'"), {{"file", path}}));
    std::string content;
    struct stat st;
    // The size is just a hint that saves regrowing: files under /proc report 0 and a file can grow
    // meanwhile, so the loop reads until read() gives 0.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved first, as close() may change errno.
            int err = errno;
            ::close(fd);
            throw i18n::SystemError(err, i18n::say(N_("Cannot read '{file}'"), {{"file", path}}));
        }
    }
    ::close(fd);
    return content;
}

std::string current_dir() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE)
            throw i18n::SystemError(errno, i18n::say(N_("Cannot read the working directory"), {}));
        // ERANGE says that the path is longer than the buffer, which doubles until the path fits.
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

std::string absolute_normalized(std::string_view path) {
    if (!path.empty() && path.front() == '/')
        return normalize(path);
    // An empty path comes here too and gives the working directory itself: join() adds a "/",
    // which normalize() drops.
    return normalize(join(current_dir(), path));
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/')
        out.push_back('/');
    out.append(name);
    return out;
}

std::string as_argument(const std::string& path) {
    return !path.empty() && path.front() == '-' ? "./" + path : path;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace vc::paths
