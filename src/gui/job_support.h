// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the one-file job and the queue run share about a conversion: the
// window's request to the engine, what ffmpeg's log tells after a failure,
// and a failure's status.

#include "converter.h"

#include <QString>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace vc {

// The window's fixed conversion; a duration probed already is not probed again
// for the check of a short output. What a failed or cancelled run wrote goes.
ConversionRequest conversion_request(const std::string& quality, std::optional<double> duration,
                                     std::stop_token stop);

// What an error box says about ffmpeg's log: its last 10 lines, or why there are none.
std::string log_section();

// When ffmpeg's log was last written; none while there is no log.
std::optional<std::filesystem::file_time_type> log_time();

// The status of a job that failed.
QString error_status(const std::string& error);

} // namespace vc
