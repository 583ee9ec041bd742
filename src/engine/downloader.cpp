// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloader.h"

#include "console.h"
#include "paths.h"
#include "tool_runner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vc {

namespace {

constexpr const char* kDownloadFilename = "yt_dlp_downloaded_video.mp4";
constexpr int kMaxRetries = 5;
constexpr auto kRetryDelay = std::chrono::seconds(1);

// Pauses, returning early with Cancelled when a stop is requested.
void pause_or_stop(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (cv.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested())
        throw Cancelled();
}

} // namespace

std::optional<std::string> download_video(const std::string& url,
                                          std::optional<std::string> output_dir,
                                          std::optional<std::string> cookies_from_browser,
                                          std::stop_token stop) {
    std::string dir = output_dir ? *output_dir : paths::current_dir();
    if (!paths::is_directory(dir)) {
        print_err("Error: Output directory '" + dir +
                  "' for download does not exist or is not a directory.");
        return std::nullopt;
    }
    const std::string target = paths::join(dir, kDownloadFilename);

    // --force-overwrites: the file name never changes, so without it a second
    // download into the same directory would keep the first video.
    Command yt_dlp_command = {"yt-dlp",
                              "--format",
                              "bestvideo[ext!=webm]+bestaudio[ext!=webm]/best[ext!=webm]",
                              "--output",
                              target,
                              "--no-playlist",
                              "--force-overwrites",
                              "--quiet",
                              "--no-warnings"};
    if (cookies_from_browser && !cookies_from_browser->empty() && *cookies_from_browser != "none")
        yt_dlp_command.insert(yt_dlp_command.end(),
                              {"--cookies-from-browser", *cookies_from_browser});
    yt_dlp_command.insert(yt_dlp_command.end(), {"--", url});

    try {
        run_tool(yt_dlp_command, stop);
        for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
            if (paths::exists(target))
                return target;
            pause_or_stop(kRetryDelay, stop);
        }
        print_err("Error: Downloaded file not found at expected path after " +
                  std::to_string(kMaxRetries) + " retries: " + target);
    } catch (const ToolExitError& e) {
        print_err(std::string("Error running yt-dlp: ") + e.what());
        print_err("yt-dlp Stderr: " + e.stderr_text().value_or(""));
    } catch (const ToolNotFoundError&) {
        print_err("Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.");
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        print_err(std::string("An unexpected error occurred during download: ") + e.what());
    }
    return std::nullopt;
}

} // namespace vc
