// SPDX-License-Identifier: GPL-3.0-or-later
// The duration text: parse_decimal accepts exactly the decimal grammar.
#include "text.h"

#include <cstdlib>
#include <regex>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size > 256) // std::regex recurses per character
        return 0;
    std::string input(reinterpret_cast<const char*>(data), size);
    static const std::regex grammar(
        R"(^[ \t\n\r\v\f]*[+-]?([0-9]+(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?[ \t\n\r\v\f]*$)");
    bool accepted = vc::text::parse_decimal(input).has_value();
    bool expected = input.find('\0') == std::string::npos && std::regex_match(input, grammar);
    if (accepted != expected)
        std::abort();
    return 0;
}
