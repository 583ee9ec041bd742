// SPDX-License-Identifier: GPL-3.0-or-later
// The theme file loader: a document gives a theme or a ThemeError, nothing else.
#include "toolkit/theme.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    static const vc::toolkit::Theme base =
        vc::toolkit::Theme::built_in(vc::toolkit::Theme::Mode::Dark);
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        vc::toolkit::Theme theme = vc::toolkit::Theme::parse(text, base);
        (void)theme.palette();
        (void)theme.style_sheet();
    } catch (const vc::toolkit::ThemeError&) {
    }
    return 0;
}
