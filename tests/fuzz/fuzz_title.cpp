// SPDX-License-Identifier: GPL-3.0-or-later
// What a download tells us: a video's title made into a file name, yt-dlp's
// progress lines and its version. Input: any bytes.
#include "downloader.h"
#include "paths.h"
#include "text.h"

#include <chrono>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);

    std::string stem = vc::paths::safe_file_stem(input);
    if (stem.size() > 200 || vc::text::find_invalid_utf8(stem))
        std::abort();
    for (unsigned char c : stem)
        if (c < 0x20 || c == 0x7F || c == '/')
            std::abort();
    if (!stem.empty() &&
        (stem.front() == '-' || stem.front() == '.' || stem.front() == ' ' || stem.back() == ' '))
        std::abort();
    if (vc::paths::safe_file_stem(stem) != stem) // already safe stays as it is
        std::abort();

    if (auto progress = vc::parse_download_progress(input)) {
        for (auto value :
             {progress->downloaded, progress->total, progress->speed, progress->seconds_left})
            if (value && !(*value >= 0))
                std::abort();
        if (progress->total && *progress->total <= 0)
            std::abort();
    }

    using namespace std::chrono;
    if (auto note = vc::old_yt_dlp_note(input, sys_days(2026y / December / 16)))
        if (note->rfind("Note: this yt-dlp, version ", 0) != 0)
            std::abort();
    return 0;
}
