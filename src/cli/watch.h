// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A batch that does not end: the folders' videos now, then each one that
// arrives, once it is whole.

#include "batch.h"

#include <stop_token>

namespace vc::cli {

struct WatchOptions {
    double settle = 10; // seconds a file stays unchanged before it is taken
    double rescan = 60; // seconds between looks that need no word from inotify
};

// Converts the folders' videos, then each one that arrives, until stop. A
// file is taken once it has not changed for the settle time and no process
// here has it open for writing; each version of a file is converted once,
// judged from the outputs (a whole one with the source's modification time),
// and a claim beside the output keeps two watchers from converting one file.
// JSON lines go to json_fd. Gives 0 after a stop, 1 when a folder is gone.
int run_watch(const Options& options, const WatchOptions& watch, std::stop_token stop, int json_fd);

} // namespace vc::cli
