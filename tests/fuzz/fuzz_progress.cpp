// SPDX-License-Identifier: GPL-3.0-or-later
// A progress file: the backward search agrees with a plain forward reading.
#include "progress.h"
#include "text.h"

#include <cstdlib>
#include <string>

namespace {
// Checks the progress parser against a model that reads the content forwards and keeps the last
// line mentioning out_time_ms; the fuzz entry point aborts when the two answers differ.
std::optional<std::int64_t> reference(const std::string& content) {
    std::optional<std::string> last;
    for (const auto& line : vc::text::split_lines(content))
        if (line.find("out_time_ms") != std::string::npos)
            last = line;
    if (!last)
        return std::nullopt;
    auto eq = last->find('=');
    if (eq == std::string::npos)
        return std::nullopt;
    std::string value = last->substr(eq + 1);
    // The value ends at a second '=': "out_time_ms=5=6" gives "5". Without one, find returns npos
    // and substr keeps the rest.
    return vc::text::parse_integer(value.substr(0, value.find('=')));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::string content(reinterpret_cast<const char*>(data), size);
    if (vc::progress_out_time_us(content) != reference(content))
        std::abort();
    return 0;
}
