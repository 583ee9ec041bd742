// SPDX-License-Identifier: GPL-3.0-or-later
// Line splitting and ffprobe's standard-error filter.
#include "text.h"
#include "utils.h"

#include <cstdlib>
#include <string>

// Aborts if line splitting changes anything but the endings, if a returned line still holds a line
// break, or if the filter lets either marker through; all three checks get the same raw bytes,
// NULs included.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);

    // Kept endings put back together give the text with every ending as "\n".
    std::string normalized;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normalized.push_back('\n');
            // Skips the second half of a CR LF pair, which counts as one ending: "a\r\nb\rc"
            // becomes "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            normalized.push_back(text[i]);
        }
    }
    std::string joined;
    for (const auto& line : vc::text::split_lines(text, true))
        joined += line;
    if (joined != normalized)
        std::abort();

    for (const auto& line : vc::text::split_lines_unicode(text))
        if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos)
            std::abort();

    std::string filtered = vc::filter_probe_stderr(text);
    if (filtered.find("mpp_soc") != std::string::npos ||
        filtered.find("mpp_platform") != std::string::npos)
        std::abort();
    return 0;
}
