// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fetches a video from a web address with yt-dlp.

#include <optional>
#include <stop_token>
#include <string>

namespace vc {

// Downloads url into output_dir (the working directory when absent) as
// "yt_dlp_downloaded_video.mp4" and gives that path, or no value after a
// failure reported on standard error. cookies_from_browser names a browser
// whose cookies yt-dlp may use; "none" or empty uses none. A stop ends yt-dlp
// or the wait for the file and throws Cancelled.
std::optional<std::string> download_video(const std::string& url,
                                          std::optional<std::string> output_dir = {},
                                          std::optional<std::string> cookies_from_browser = {},
                                          std::stop_token stop = {});

} // namespace vc
