// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs the conversion engine over every source named on the command line.

#include "converter.h"
#include "scheduler.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vc::cli {

struct Options {
    std::vector<std::string> sources;
    std::string quality = "medium";
    std::optional<std::string> output_dir; // each source's own directory when absent
    std::string cookies_from_browser = "none";
    bool recursive = false;
    bool skip_existing = false;
    bool json = false;
    // With json: a line when a source starts and lines of its progress.
    bool json_progress = false;
    bool quiet = false;
    bool all_audio = false;
    int audio_depth = 16;
    bool keep_10bit = false;
    bool space_check = true;
    const vc::Target* target = &vc::editing_target(); // what each source becomes
    bool keep_partial = false;   // a failed or stopped output stays as NAME.partial.mov (or .mp4)
    bool strip_metadata = false; // none of the source's container tags; the timecode stays
    vc::Deinterlace deinterlace = vc::Deinterlace::Off; // for interlaced sources only
    bool allow_sleep = false;                           // no sleep inhibitor
    bool notify = false;                                // a desktop notification at the end
    std::optional<std::string>
        log_dir;       // where failed logs are kept; the state directory's when absent
    unsigned jobs = 0; // conversions at once; 0 chooses from the cores, memory and files
};

// The scheduler's settings for these options and sources: how many at once,
// each with how many threads, and the memory they share.
Scheduler::Settings scheduler_settings(const Options& options, size_t sources);

// Converts the sources, up to options.jobs at once, and prints the summary
// (unless quiet). Each source's JSON line comes as it ends. JSON lines go to json_fd. After a stop
// the running source is ended and none after it starts. ffmpeg writes into a hidden temporary that
// reaches the output's name only once whole; its log and progress go to a directory of this run's
// own. A file's output carries its container tags (unless stripped) and, once whole, its times.
// Gives 0 when every source converted or was skipped, 1 otherwise.
int run_batch(const Options& options, std::stop_token stop, int json_fd);

} // namespace vc::cli
