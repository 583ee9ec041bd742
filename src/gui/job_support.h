// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the one-file job and the queue run share about a conversion: the
// window's request to the engine, what ffmpeg's log tells after a failure,
// and a failure's status.

#include "choices.h"
#include "converter.h"

#include <QString>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace vc {

// ffmpeg's log and progress file in the window's run directory.
std::string run_log_file(const std::string& run_dir);
std::string run_progress_file(const std::string& run_dir);

// The window's conversion with the editor's options, with its files in
// run_dir, the space checked first and a failed run's log kept; a duration
// probed already is not probed again for the check of a short output.
ConvertOptions conversion_options(std::optional<double> duration, const std::string& run_dir,
                                  const EditorOptions& editor = {});

// What convert_whole came to: skipped leaves the whole output that was
// there already in output_file_path. outputs has every file made or kept, the
// first in output_file_path: more than one for a source of sound alone whose
// every track became a file.
struct WholeReport : ConversionReport {
    bool skipped = false;
    std::vector<std::string> outputs;
};

// Converts through a hidden temporary in output_dir that reaches the output's
// name only once whole, and never in place of a file; what a failed or
// cancelled run wrote goes. Temporaries that killed runs left there go first.
// The report names the file where it went. With skip_existing a whole
// output of the source already there is kept and nothing converted, as the
// command line's --skip-existing does; not one that made_here names (absolute),
// made by the same run from another source of the same name. A source of
// sound alone with every sound track asked for makes a file of each
// (separate_sounds), as the command line does; the first failure ends it.
WholeReport convert_whole(const std::string& input_path, const std::string& output_dir,
                          const std::string& quality, ConvertOptions options, std::stop_token stop,
                          bool skip_existing = false, const std::set<std::string>& made_here = {});

// Why the space check refused a conversion, in the user's language.
std::string refusal_text(const ConversionReport& report);

// What an error box says about ffmpeg's log: its last 10 lines, or why there are none.
std::string log_section(const std::string& log_path);

// What a failure's box and row tell beyond its description, from what the
// failing tool told: its last 10 lines under "Last 10 lines of log:" (ffmpeg's
// log at log_path, or what yt-dlp or ffprobe wrote on standard error), else
// the message that names the cause (a missing tool, one that wrote nothing)
// under the same heading.
std::string cause_section(const ToolCause& cause, const std::string& log_path);

// A failed conversion's cause in one line, for its row: the tool's last line
// that says something.
QString cause_reason(const ConversionReport& report);

// The status of a job that failed.
QString error_status(const std::string& error);

} // namespace vc
