// SPDX-License-Identifier: GPL-3.0-or-later
#include "job_support.h"

#include "config.h"
#include "i18n.h"
#include "paths.h"
#include "text.h"
#include "toolkit/translate.h"

#include <stdexcept>
#include <system_error>
#include <utility>

namespace vc {

ConversionRequest conversion_request(const std::string& quality, std::optional<double> duration,
                                     std::stop_token stop) {
    ConversionRequest r;
    r.quality_level = quality;
    if (duration && *duration > 0)
        r.source_seconds = duration;
    r.remove_partial_output = true;
    r.stop = std::move(stop);
    return r;
}

std::string log_section() {
    try {
        const std::string log = paths::read_file(config::FFMPEG_LOG_FILE_PATH);
        if (text::find_invalid_utf8(log))
            throw std::runtime_error(i18n::format(_("'{file}' is not valid UTF-8 text"),
                                                  {{"file", config::FFMPEG_LOG_FILE_PATH}}));
        return std::string(_("Last 10 lines of log:")) + "\n" + text::last_lines(log, 10);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            return _("Could not find log file.");
        return i18n::format(_("Could not read log file: {error}"), {{"error", e.what()}});
    } catch (const std::exception& e) {
        return i18n::format(_("Could not read log file: {error}"), {{"error", e.what()}});
    }
}

std::optional<std::filesystem::file_time_type> log_time() {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(config::FFMPEG_LOG_FILE_PATH, ec);
    return ec ? std::nullopt : std::optional(t);
}

QString error_status(const std::string& error) {
    return toolkit::qformat(_("Error: {error}"), {{"error", error}});
}

} // namespace vc
