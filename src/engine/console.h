// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Console notes and messages. Each message goes out in one write with its line
// break, so messages from two threads never interleave.

#include <string>
#include <string_view>
#include <vector>

namespace vc {

void print_out(std::string_view message);
void print_err(std::string_view message);

// Writes all of text to a descriptor, as it is (no line break added).
void write_all(int fd, std::string_view text);
// Writes text and a line break in one write.
void write_line(int fd, std::string_view text);

// Lines kept at the foot of the terminal on standard error (the command
// line's progress of several files at once): each message is written above
// them, and they are drawn again below it. Each line must fit the terminal's
// width. An empty list takes them away.
void set_console_foot(std::vector<std::string> lines);

} // namespace vc
