// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8 validation agrees with a plain decoder.
#include "text.h"

#include <cstdlib>
#include <string>

namespace {
// Compares the UTF-8 validator with a reference decoder that takes one sequence at a time and
// returns the offset of the first bad sequence's lead byte, or nullopt when the input is valid.
// Any difference aborts the run.
std::optional<size_t> reference(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t len;
        unsigned cp;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        } else {
            return i;
        }
        if (i + len > s.size())
            return i;
        for (size_t k = 1; k < len; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (c & 0x3F);
        }
        // A sequence longer than its code point needs is refused: C0 80 decodes to 0, below 0x80.
        // The next test refuses F4 90 80 80, which decodes to 0x110000.
        bool overlong =
            (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return std::nullopt;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::string s(reinterpret_cast<const char*>(data), size);
    if (vc::text::find_invalid_utf8(s) != reference(s))
        std::abort();
    return 0;
}
