// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shows how far ffmpeg has come, from the progress file it writes in the
// working directory, while convert_video runs on the calling thread.

#include "progress.h"

#include <atomic>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <thread>

namespace vc::cli {

// "[####----]  42%  1.9x  0:12 left"-style text; see the .cpp for the forms.
std::string progress_text(const std::string& label, std::optional<double> duration,
                          const ProgressReading& reading, bool terminal, int columns);

// A thread that polls the progress file until finish(). On a terminal it keeps
// one line per file up to date; elsewhere it writes a plain line at each tenth.
// Only a file that changed after construction counts: the one on disk may be
// left from an earlier run.
class ProgressDisplay {
public:
    ProgressDisplay(std::string label, std::optional<double> duration, bool terminal);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // Stops the thread and closes the line: full when the conversion succeeded.
    void finish(bool succeeded);

private:
    struct FileStamp {
        bool present = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtime_ns = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp stamp();
    void run(std::stop_token stop);
    void show(const ProgressReading& reading);
    void close(ProgressReading last);

    std::string label_;
    std::optional<double> duration_;
    bool terminal_;
    FileStamp before_;
    std::atomic<bool> succeeded_{false};
    // Owned by the thread alone.
    bool line_open_ = false;
    bool ffmpeg_ended_ = false;
    int last_step_ = -1;
    std::jthread thread_;
};

} // namespace vc::cli
