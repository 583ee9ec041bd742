// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The progress monitor: reads ffmpeg's progress file on a thread of its own
// while a job converts, and hands the share done and the time left to the
// window through MonitorHost.

#include "job_host.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace vc {

// Follows the job that the host names through ffmpeg's progress_file, against
// duration, until that job has ended, stop is requested, the window shuts down
// or the file cannot be read (told on the console).
// row: the queue's row it follows, handed back with each update.
void run_progress_monitor(MonitorHost& host, std::optional<double> duration,
                          const std::string& progress_file, std::stop_token stop,
                          std::optional<std::uint64_t> row = std::nullopt);

} // namespace vc
