// SPDX-License-Identifier: GPL-3.0-or-later
#include "console.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace vc {

// A short write moves p on and the loop sends the rest; an interrupted one is repeated. Empty text
// makes no write call.
void write_all(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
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

// The line break joins the text in one buffer first, since a separate write for it could let
// another thread's message in between.
void write_line(int fd, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    write_all(fd, line);
}

void print_out(std::string_view message) {
    write_line(STDOUT_FILENO, message);
}
void print_err(std::string_view message) {
    write_line(STDERR_FILENO, message);
}

} // namespace vc
