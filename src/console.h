#pragma once
// Console notes and messages. Each message goes out in one write with its line
// break, so messages from two threads never interleave.

#include <string_view>

namespace vc {

void print_out(std::string_view message);
void print_err(std::string_view message);

} // namespace vc
