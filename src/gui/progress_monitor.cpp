// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress_monitor.h"

#include "console.h"
#include "i18n.h"
#include "paths.h"
#include "progress.h"
#include "text.h"
#include "tool_runner.h"
#include "toolkit/worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

namespace vc {

namespace {

constexpr auto kProgressPause = std::chrono::milliseconds(100);

// Pauses; false when a stop was requested first.
bool pause(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return !cv.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

} // namespace

void run_progress_monitor(MonitorHost& host, std::optional<double> duration,
                          const std::string& progress_file, std::stop_token stop,
                          std::optional<std::uint64_t> row) {
    // ffmpeg's speed counts the time it stood paused; a block keeps the pause
    // up to when it was first read, as it was written before any later one.
    const std::chrono::nanoseconds paused_before = paused_time();
    std::optional<double> block_seconds;
    std::chrono::nanoseconds block_paused{0};
    for (;;) {
        const std::shared_ptr<toolkit::Worker> job = host.followed_job();
        if (!job || !job->is_alive() || host.shutting_down())
            return;
        std::string content;
        bool readable = true;
        try {
            content = paths::read_file(progress_file);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) {
                print_err(i18n::format(_("Error: progress monitor stopped: {error}"),
                                       {{"error", e.what()}}));
                return;
            }
            readable = false;
        }
        // Nothing moves while paused: the bar says so.
        if (readable && !tools_paused() && !text::find_invalid_utf8(content)) {
            const std::optional<std::int64_t> out_time_us = progress_out_time_us(content);
            if (out_time_us && duration && *duration > 0) {
                const double fraction =
                    std::clamp(double(*out_time_us) / 1e6 / *duration, 0.0, 1.0);
                // Time left only while ffmpeg still works and has told its speed.
                std::optional<double> left;
                const ProgressReading reading = read_progress(content);
                if (reading.seconds != block_seconds) {
                    block_seconds = reading.seconds;
                    block_paused = paused_time() - paused_before;
                }
                const std::optional<double> speed = speed_without_pause(
                    reading, std::chrono::duration<double>(block_paused).count());
                if (speed && !reading.ended)
                    left = std::max(0.0, *duration - double(*out_time_us) / 1e6) / *speed;
                host.show_progress(job, fraction, left, row);
            }
        }
        if (!pause(kProgressPause, stop))
            return;
    }
}

} // namespace vc
