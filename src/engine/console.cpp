// SPDX-License-Identifier: GPL-3.0-or-later
#include "console.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <unistd.h>

namespace vc {

namespace {

// The foot's lines and how many of them the terminal shows now.
std::mutex foot_mutex;
std::vector<std::string> foot;
size_t foot_drawn = 0;

// Only builds the escape codes; the caller writes them and must hold foot_mutex. The cursor has to
// rest on the foot's last line: that line is cleared first, then one step up and a clear for each
// other line, so three drawn lines take two steps up.
std::string erase_foot() {
    std::string text;
    if (foot_drawn == 0)
        return text;
    text = "\r\x1b[K";
    for (size_t i = 1; i < foot_drawn; ++i)
        text += "\x1b[A\x1b[K";
    foot_drawn = 0;
    return text;
}

// Leaves out a line break after the last line, so the cursor stays on it, where erase_foot()
// starts.
std::string draw_foot() {
    std::string text;
    for (const std::string& line : foot)
        text += (text.empty() ? "" : "\n") + line;
    foot_drawn = foot.size();
    return text;
}

void write_message(int fd, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    std::lock_guard lock(foot_mutex);
    if (foot_drawn == 0)
        return write_all(fd, line);
    if (fd == STDERR_FILENO) {
        std::string text = erase_foot();
        text += line;
        text += draw_foot();
        write_all(fd, text);
        return;
    }
    // The foot lives on standard error and this message goes elsewhere, so it takes three writes
    // in this order, under one lock.
    write_all(STDERR_FILENO, erase_foot());
    write_all(fd, line);
    write_all(STDERR_FILENO, draw_foot());
}

} // namespace

void write_all(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // write() may take only part of the text; the loop goes on from where it stopped.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // nowhere left to report a broken console
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

void write_line(int fd, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    write_all(fd, line);
}

void print_out(std::string_view message) {
    write_message(STDOUT_FILENO, message);
}
void print_err(std::string_view message) {
    write_message(STDERR_FILENO, message);
}

void set_console_foot(std::vector<std::string> lines) {
    std::lock_guard lock(foot_mutex);
    // Must come before foot is replaced, since foot_drawn still counts the old lines.
    std::string text = erase_foot();
    foot = std::move(lines);
    text += draw_foot();
    write_all(STDERR_FILENO, text);
}

} // namespace vc
