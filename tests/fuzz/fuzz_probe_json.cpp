// SPDX-License-Identifier: GPL-3.0-or-later
// ffprobe-shaped JSON: the height is read, a message given, or a failure
// thrown for the caller; nothing else.
#include "converter.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    auto doc = nlohmann::json::parse(data, data + size, nullptr, false);
    if (doc.is_discarded())
        return 0;
    try {
        vc::VideoHeight r = vc::read_video_height(doc);
        if (r.height.has_value() == !r.error_message.empty())
            std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
