// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fetches a video from a web address with yt-dlp.

#include "tool_runner.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

// Downloads url into output_dir (the working directory when absent) and gives
// the file's path, or no value after a failure reported on standard error.
// yt-dlp writes in a hidden directory of its own in output_dir, removed again
// whatever happens; the file then takes the first free one of
// "yt_dlp_downloaded_video.mp4", "yt_dlp_downloaded_video_1.mp4", ..., never
// replacing a file. cookies_from_browser names a browser whose cookies yt-dlp
// may use; "none" or empty uses none. A stop ends yt-dlp or the wait for the
// file and throws Cancelled. After a failure, cause (when given) holds why.
std::optional<std::string> download_video(const std::string& url,
                                          std::optional<std::string> output_dir = {},
                                          std::optional<std::string> cookies_from_browser = {},
                                          std::stop_token stop = {}, ToolCause* cause = nullptr);

// One progress report of the command line's download, read from the line that
// yt-dlp writes for it. Sizes in bytes, the speed in bytes per second.
struct DownloadProgress {
    bool finished = false; // this file is complete (another part may follow)
    std::optional<double> downloaded;
    std::optional<double> total;
    bool total_estimated = false; // yt-dlp's guess, as for a stream in fragments
    std::optional<double> speed;
    std::optional<double> seconds_left;
};

// The report in a line of standard output, or nothing for any other line.
std::optional<DownloadProgress> parse_download_progress(std::string_view line);

// A video fetched by fetch_video.
struct FetchedVideo {
    std::string path;                // in the directory asked for
    std::optional<std::string> stem; // the video's title made fit for a file name
};

struct FetchRequest {
    std::string url;
    std::string output_dir;
    std::string cookies_from_browser = "none";
    std::function<void(const DownloadProgress&)> on_progress;
    // Today, for the age of yt-dlp after a failure; the clock's when absent.
    std::optional<std::chrono::sys_days> today;
};

// The video, or the lines that tell why there is none: given back rather than
// printed, so that a caller drawing a progress line can close it first.
struct FetchResult {
    std::optional<FetchedVideo> video;
    std::vector<std::string> messages;
    std::string reason; // the failure in one line, for a report
};

// The command line's download: like download_video, but yt-dlp reports its
// progress, and the file is named after the video. yt-dlp works in a hidden
// directory of its own inside output_dir, removed again whatever happens; the
// file it fetched is then moved to "<title>.<ext>" in output_dir (else the
// first free one of "<title>_1.<ext>", ...; "yt_dlp_downloaded_video.<ext>"
// when there is no usable title), never over an existing file. The messages
// are download_video's, and when yt-dlp itself fails and is more than 90 days
// old a note on how to get a current one follows. Cancelled passes through.
FetchResult fetch_video(const FetchRequest& request, std::stop_token stop = {});

// The note for a yt-dlp whose "--version" answer reads version_text, or
// nothing when that is 90 days old or less, or not a date.
std::optional<std::string> old_yt_dlp_note(std::string_view version_text,
                                           std::chrono::sys_days today);

} // namespace vc
