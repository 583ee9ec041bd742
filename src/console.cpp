/*
 * Sends a message and its line break to standard output or standard error from one buffer; the
 * loop goes on after a partial write or an interrupting signal, and gives up silently on any other
 * error.
 */
#include "console.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace vc {

namespace {
void write_all(int fd, std::string_view message) {
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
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
} // namespace

void print_out(std::string_view message) {
    write_all(STDOUT_FILENO, message);
}
void print_err(std::string_view message) {
    write_all(STDERR_FILENO, message);
}

} // namespace vc
