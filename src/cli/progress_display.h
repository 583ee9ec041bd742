// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shows how far ffmpeg has come, from the progress file it writes, while
// convert_video runs on the calling thread.

#include "downloader.h"
#include "progress.h"
#include "tool_runner.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace vc::cli {

// "[####----]  42%  1.9x  0:12 left"-style text; see the .cpp for the forms.
std::string progress_text(const std::string& label, std::optional<double> duration,
                          const ProgressReading& reading, bool terminal, int columns);

// The lines of several files converting at once on a terminal, at its foot
// under the messages: one a running file, and one for the batch with the
// files done and the time the whole still needs.
class ProgressBoard {
public:
    // total: the batch's files.
    explicit ProgressBoard(size_t total);
    // Takes the lines away.
    ~ProgressBoard();
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;

    // A running file's line, and how far it is (0 to 1) when known.
    int add();
    void set(int row, const std::string& text, std::optional<double> fraction);
    // The file's line goes; its last text stays above, as a message.
    void remove(int row, const std::string& last);
    // One more file of the batch has ended, whatever its outcome.
    void file_done();

private:
    void draw_locked();

    std::mutex mutex_;
    size_t total_;
    size_t done_ = 0;
    int next_row_ = 0;
    struct Row {
        std::string text;
        double fraction = 0;
    };
    std::map<int, Row> rows_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// The batch's line: "2 of 6 files done, 0:42 left"; without the time while
// too little is done to tell.
std::string batch_text(size_t done, size_t total, std::optional<double> seconds_left);

// A thread that polls the progress file until finish(). On a terminal it keeps
// one line per file up to date; elsewhere it writes a plain line at each tenth.
// Only a file that changed after construction counts: the one on disk may be
// left from an earlier run.
class ProgressDisplay {
public:
    // With a board, the terminal's line is the board's.
    ProgressDisplay(std::string label, std::optional<double> duration, bool terminal,
                    std::string progress_file = PROGRESS_FILE, ProgressBoard* board = nullptr);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    enum class Outcome { Failed, Converted, Incomplete };
    // Stops the thread and closes the line: full when the conversion succeeded;
    // for an incomplete one, what the output holds of the source.
    void finish(Outcome outcome, std::optional<double> output_seconds = std::nullopt,
                std::optional<double> source_seconds = std::nullopt);

private:
    void run(std::stop_token stop);
    void show(const ProgressReading& reading);
    void close(ProgressReading last);
    ProgressReading discount_pause(ProgressReading reading);

    std::string label_;
    std::optional<double> duration_;
    bool terminal_;
    std::string progress_file_;
    ProgressBoard* board_;
    int row_ = -1;
    ProgressStamp before_;
    // ffmpeg starts with the display: its speed counts time stopped from here.
    std::chrono::nanoseconds paused_before_ = paused_time();
    // Written by finish() before it stops the thread, read by the thread after.
    Outcome outcome_ = Outcome::Failed;
    std::optional<double> output_seconds_;
    std::optional<double> source_seconds_;
    // Owned by the thread alone.
    bool line_open_ = false;
    bool ffmpeg_ended_ = false;
    int last_step_ = -1;
    std::optional<double> block_seconds_;
    std::chrono::nanoseconds block_paused_{};
    std::jthread thread_;
};

// "label [#####---]  42%  1.2 MB of 2.9 MB  0.4 MB/s  0:04 left"-style text
// for a download; see the .cpp for the forms.
std::string download_text(const std::string& label, const DownloadProgress& progress, bool terminal,
                          int columns);

// Shows yt-dlp's progress reports as they come, on the calling thread: on a
// terminal one line per file kept up to date, elsewhere a plain line at each
// tenth (every 10 s when the size is unknown) and one when a file is complete.
class DownloadDisplay {
public:
    DownloadDisplay(std::string label, bool terminal);
    ~DownloadDisplay();
    DownloadDisplay(const DownloadDisplay&) = delete;
    DownloadDisplay& operator=(const DownloadDisplay&) = delete;

    void update(const DownloadProgress& progress);
    // Ends an open line, where the bar stopped.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    std::string label_;
    bool terminal_;
    bool line_open_ = false;
    int last_step_ = -1;
    Clock::time_point last_shown_{};
};

// --json-progress: the lines by which a reader of --json follows a file,
// {"event": "started", "source": ...} as it starts and {"event": "progress",
// "source": ..., "seconds": 1.2, "fraction": 0.42} while ffmpeg writes it
// ("fraction" null without the source's length). The line that ends a file
// has no "event" and stays as it is.
void write_json_started(int fd, const std::string& source);

// Writes progress lines to fd from the progress file, at most a few a second
// and only when the time written has moved, until destroyed.
class JsonProgress {
public:
    JsonProgress(int fd, std::string source, std::optional<double> duration,
                 std::string progress_file);
    ~JsonProgress();
    JsonProgress(const JsonProgress&) = delete;
    JsonProgress& operator=(const JsonProgress&) = delete;

private:
    void run(std::stop_token stop);

    int fd_;
    std::string source_;
    std::optional<double> duration_;
    std::string progress_file_;
    ProgressStamp before_;
    std::jthread thread_;
};

} // namespace vc::cli
