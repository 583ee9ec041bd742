// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress_display.h"

#include "console.h"
#include "estimate.h"
#include "i18n.h"
#include "paths.h"
#include "progress.h"
#include "text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vc::cli {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 24;

int terminal_columns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

std::string speed_text(std::optional<double> speed) {
    if (!speed)
        return "?x";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1fx", *speed);
    return buf;
}

// Code points, which is what a terminal mostly gives a column each.
size_t columns_of(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string shorten(const std::string& text, size_t columns) {
    if (columns_of(text) <= columns)
        return text;
    if (columns == 0)
        return "";
    size_t keep = columns - 1, seen = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == keep)
            break;
    }
    return text.substr(0, i) + "\u2026";
}

std::string bar(double fraction) {
    int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * kBarWidth);
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(kBarWidth - filled), '-') + "]";
}

// The label cut so that label and rest fit the terminal's width.
std::string fit(const std::string& label, const std::string& rest, int columns) {
    size_t room = static_cast<size_t>(std::max(columns - 1, 0));
    size_t rest_columns = columns_of(rest);
    return shorten(label, room > rest_columns ? room - rest_columns : 8) + rest;
}

// Downloads start small and slow links move kilobytes: those need no "0.0 MB".
std::string size_text(double bytes) {
    if (bytes < 1e6) {
        char text[32];
        std::snprintf(text, sizeof text, "%.0f kB", std::max(bytes, 0.0) / 1e3);
        return text;
    }
    return estimate::size_text(static_cast<std::uint64_t>(bytes));
}

using i18n::format;

// "0:12 left".
std::string time_left(const std::string& clock) {
    // TRANSLATORS: the time a conversion or download still needs, "0:12 left".
    return format(_("{time} left"), {{"time", clock}});
}

// "0:04 of 0:08", "1.2 MB of 2.9 MB".
std::string part_of(const std::string& done, const std::string& whole) {
    // TRANSLATORS: how much of a whole is done, "0:04 of 0:08", "1.2 MB of 2.9 MB".
    return format(_("{done} of {whole}"), {{"done", done}, {"whole", whole}});
}

} // namespace

// Terminal: "label [#####-------]  42%  1.9x  0:12 left", cut to the width.
// Plain:    "label: 42% at 1.9x, 0:12 left".
// Without a duration only the time written and the speed can be told.
// Incomplete: "label [#####-------]  48%  incomplete: 0:04 of 0:08" and
// "label: incomplete, 0:04 of 0:08".
std::string progress_text(const std::string& label, std::optional<double> duration,
                          const ProgressReading& reading, bool terminal, int columns) {
    double done = reading.seconds.value_or(0);
    std::string rest;
    if (reading.incomplete && duration && *duration > 0) {
        double fraction = std::clamp(done / *duration, 0.0, 1.0);
        std::string held = part_of(text::clock_text(done), text::clock_text(*duration));
        if (terminal) {
            char pct[16];
            std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100));
            rest = " " + bar(fraction) + " " + pct + "  " +
                   // TRANSLATORS: on the bar of a file converted short of its source.
                   format(_("incomplete: {held}"), {{"held", held}});
        } else {
            // TRANSLATORS: the line of a file converted short of its source,
            // "clip.mp4: incomplete, 0:04 of 0:08".
            rest = ": " + format(_("incomplete, {held}"), {{"held", held}});
        }
    } else if (duration && *duration > 0) {
        double fraction = reading.ended ? 1.0 : std::clamp(done / *duration, 0.0, 1.0);
        int percent = static_cast<int>(fraction * 100);
        std::string left = "?";
        if (reading.ended)
            left = text::clock_text(0);
        else if (reading.speed)
            left = text::clock_text((*duration - std::min(done, *duration)) / *reading.speed);
        char pct[16];
        std::snprintf(pct, sizeof pct, terminal ? "%3d%%" : "%d%%", percent);
        if (terminal) {
            rest = " " + bar(fraction) + " " + pct + "  " + speed_text(reading.speed) + "  " +
                   time_left(left);
        } else {
            // TRANSLATORS: a conversion's progress, "42% at 1.9x, 0:12 left":
            // done, the speed as a multiple of playing time, the time left.
            const char* pattern = _("{percent} at {speed}, {time} left");
            rest = ": " +
                   format(pattern,
                          {{"percent", pct}, {"speed", speed_text(reading.speed)}, {"time", left}});
        }
    } else {
        // TRANSLATORS: a conversion's progress without the source's length,
        // "0:12 written at 1.9x".
        const char* pattern = _("{time} written at {speed}");
        rest = (terminal ? "  " : ": ") + format(pattern, {{"time", text::clock_text(done)},
                                                           {"speed", speed_text(reading.speed)}});
    }
    if (!terminal)
        return label + rest;
    return fit(label, rest, columns);
}

// Terminal: "label [#####-------]  42%  1.2 MB of 2.9 MB  0.4 MB/s  0:04 left",
//           "label  1.2 MB  0.4 MB/s" while the size is unknown,
//           "label [###########]  100%  2.9 MB" once complete.
// Plain:    "label: downloading 42% of 2.9 MB at 0.4 MB/s, 0:04 left",
//           "label: downloading, 1.2 MB so far at 0.4 MB/s",
//           "label: downloaded 2.9 MB".
// "about 2.9 MB" where yt-dlp only estimates the size. What is unknown is left out.
std::string download_text(const std::string& label, const DownloadProgress& progress, bool terminal,
                          int columns) {
    double done = progress.downloaded.value_or(0);
    std::string speed = progress.speed ? size_text(*progress.speed) + "/s" : "";
    std::string left = progress.seconds_left ? text::clock_text(*progress.seconds_left) : "";
    std::string rest;
    if (progress.finished) {
        double size = progress.total && !progress.total_estimated ? *progress.total : done;
        rest = terminal ? " " + bar(1) + " 100%  " + size_text(size)
                        // TRANSLATORS: a finished download's line, "clip: downloaded 2.9 MB".
                        : ": " + format(_("downloaded {size}"), {{"size", size_text(size)}});
    } else if (progress.total) {
        double fraction = std::clamp(done / *progress.total, 0.0, 1.0);
        int percent = static_cast<int>(fraction * 100);
        std::string total = size_text(*progress.total);
        if (progress.total_estimated)
            // TRANSLATORS: a size that yt-dlp only estimates, "about 2.9 MB".
            total = format(_("about {size}"), {{"size", total}});
        if (terminal) {
            char pct[16];
            std::snprintf(pct, sizeof pct, "%3d%%", percent);
            rest = " " + bar(fraction) + " " + pct + "  " + part_of(size_text(done), total);
            if (!speed.empty())
                rest += "  " + speed;
            if (!left.empty())
                rest += "  " + time_left(left);
        } else {
            // A download's progress, "downloading 42% of 2.9 MB at 0.4 MB/s,
            // 0:04 left", with and without the speed and the time left.
            const char* pattern =
                speed.empty()
                    ? (left.empty()
                           // TRANSLATORS: a download's progress, "downloading 42% of 2.9 MB".
                           ? _("downloading {percent} of {total}")
                           // TRANSLATORS: "downloading 42% of 2.9 MB, 0:04 left".
                           : _("downloading {percent} of {total}, {time} left"))
                    : (left.empty()
                           // TRANSLATORS: "downloading 42% of 2.9 MB at 0.4 MB/s".
                           ? _("downloading {percent} of {total} at {speed}")
                           // TRANSLATORS: "downloading 42% of 2.9 MB at 0.4 MB/s, 0:04 left".
                           : _("downloading {percent} of {total} at {speed}, {time} left"));
            rest = ": " + format(pattern, {{"percent", std::to_string(percent) + "%"},
                                           {"total", total},
                                           {"speed", speed},
                                           {"time", left}});
        }
    } else if (terminal) {
        rest = "  " + size_text(done) + (speed.empty() ? "" : "  " + speed);
    } else {
        rest = ": " + format(speed.empty()
                                 // TRANSLATORS: a download of unknown size so far.
                                 ? _("downloading, {size} so far")
                                 // TRANSLATORS: "downloading, 1.2 MB so far at 0.4 MB/s".
                                 : _("downloading, {size} so far at {speed}"),
                             {{"size", size_text(done)}, {"speed", speed}});
    }
    if (!terminal)
        return label + rest;
    return fit(label, rest, columns);
}

std::string batch_text(size_t done, size_t total, std::optional<double> seconds_left) {
    const std::string n = std::to_string(done), whole = std::to_string(total);
    // TRANSLATORS: the line of a batch that converts several files at once,
    // "2 of 6 files done"; {total} sets the plural.
    std::string text =
        format(P_("{done} of {total} file done", "{done} of {total} files done", total),
               {{"done", n}, {"total", whole}});
    if (seconds_left)
        text += ", " + time_left(text::clock_text(*seconds_left));
    return text;
}

ProgressBoard::ProgressBoard(size_t total) : total_(total) {}

ProgressBoard::~ProgressBoard() {
    set_console_foot({});
}

int ProgressBoard::add() {
    std::lock_guard lock(mutex_);
    const int row = next_row_++;
    rows_[row];
    return row;
}

void ProgressBoard::set(int row, const std::string& text, std::optional<double> fraction) {
    std::lock_guard lock(mutex_);
    Row& r = rows_[row];
    if (r.text == text)
        return; // read again, unchanged
    r.text = text;
    if (fraction)
        r.fraction = std::clamp(*fraction, 0.0, 1.0);
    draw_locked();
}

void ProgressBoard::remove(int row, const std::string& last) {
    {
        std::lock_guard lock(mutex_);
        rows_.erase(row);
        draw_locked();
    }
    if (!last.empty())
        print_err(last);
}

void ProgressBoard::file_done() {
    std::lock_guard lock(mutex_);
    ++done_;
    draw_locked();
}

// The whole's time left from its pace so far: the files done and the parts
// of those running, against the time since the batch started.
void ProgressBoard::draw_locked() {
    double part = double(done_);
    for (const auto& [row, r] : rows_)
        part += r.fraction;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::optional<double> left;
    if (total_ > 0 && part > 0.05 && elapsed > 0)
        left = elapsed * (double(total_) - part) / part;
    std::vector<std::string> lines;
    const int columns = terminal_columns();
    for (const auto& [row, r] : rows_)
        if (!r.text.empty())
            lines.push_back(r.text);
    lines.push_back(fit(batch_text(done_, total_, left), "", columns));
    set_console_foot(std::move(lines));
}

ProgressDisplay::ProgressDisplay(std::string label, std::optional<double> duration, bool terminal,
                                 std::string progress_file, ProgressBoard* board)
    : label_(std::move(label)), duration_(duration), terminal_(terminal),
      progress_file_(std::move(progress_file)), board_(terminal ? board : nullptr),
      row_(board_ ? board_->add() : -1), before_(progress_file_stamp(progress_file_)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

ProgressDisplay::~ProgressDisplay() {
    if (thread_.joinable())
        finish(Outcome::Failed);
}

void ProgressDisplay::finish(Outcome outcome, std::optional<double> output_seconds,
                             std::optional<double> source_seconds) {
    outcome_ = outcome;
    output_seconds_ = output_seconds;
    source_seconds_ = source_seconds;
    thread_.request_stop();
    thread_.join();
}

void ProgressDisplay::run(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    auto look = [&] {
        if (progress_file_stamp(progress_file_) == before_)
            return std::optional<ProgressReading>{};
        try {
            return std::optional(read_progress(paths::read_file(progress_file_)));
        } catch (const std::exception&) {
            return std::optional<ProgressReading>{}; // not there yet
        }
    };
    while (!stop.stop_requested()) {
        if (auto reading = look())
            show(discount_pause(*reading));
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, kPollInterval, [] { return false; });
    }
    close(discount_pause(look().value_or(ProgressReading{})));
}

// The speed without the time the program was stopped by Ctrl-Z. A block read
// again after a pause was written before it: it keeps the pause of its time.
ProgressReading ProgressDisplay::discount_pause(ProgressReading reading) {
    if (reading.seconds != block_seconds_) {
        block_seconds_ = reading.seconds;
        block_paused_ = paused_time() - paused_before_;
    }
    reading.speed =
        speed_without_pause(reading, std::chrono::duration<double>(block_paused_).count());
    return reading;
}

// ffmpeg writes its last block on a failure or a stop as well, so only
// finish() can tell that a file is complete, and whether it is whole.
void ProgressDisplay::show(const ProgressReading& reading) {
    if (!reading.seconds && !reading.ended)
        return; // opened, nothing written yet
    if (board_) {
        if (ffmpeg_ended_)
            return;
        ffmpeg_ended_ = reading.ended;
        std::optional<double> fraction;
        if (duration_ && *duration_ > 0)
            fraction = reading.ended ? 1.0 : reading.seconds.value_or(0) / *duration_;
        board_->set(row_, progress_text(label_, duration_, reading, true, terminal_columns()),
                    fraction);
        return;
    }
    if (terminal_) {
        if (ffmpeg_ended_)
            return;
        if (reading.ended) {
            // Messages about how it ended may follow: give them a clean line.
            ffmpeg_ended_ = true;
            if (line_open_)
                vc::write_all(STDERR_FILENO, "\r\x1b[K");
            line_open_ = false;
            return;
        }
// GCC 12 at -O3 reports -Wrestrict inside libstdc++'s operator+(const char*,
// string&&): a known false positive of that compiler, the copies never overlap.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        vc::write_all(STDERR_FILENO,
                      "\r" + progress_text(label_, duration_, reading, true, terminal_columns()) +
                          "\x1b[K");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        line_open_ = true;
        return;
    }
    double seconds = reading.seconds.value_or(0);
    if (duration_ && seconds >= *duration_)
        return; // the full line is finish()'s, once ffmpeg has succeeded
    int step = duration_ && *duration_ > 0
                   ? static_cast<int>(std::clamp(seconds / *duration_, 0.0, 0.999) * 10)
                   : static_cast<int>(seconds / 10); // every 10 s written
    if (step > last_step_) {
        last_step_ = step;
        ProgressReading shown = reading;
        shown.ended = false;
        vc::write_all(STDERR_FILENO, progress_text(label_, duration_, shown, false, 0) + "\n");
    }
}

void ProgressDisplay::close(ProgressReading last) {
    if (outcome_ != Outcome::Failed) {
        last.ended = true;
        std::optional<double> duration = duration_;
        if (outcome_ == Outcome::Incomplete) {
            last.incomplete = true;
            last.seconds = output_seconds_.value_or(last.seconds.value_or(0));
            duration = source_seconds_ ? source_seconds_ : duration_;
        }
        std::string text = progress_text(label_, duration, last, terminal_, terminal_columns());
        if (board_)
            return board_->remove(row_, text);
        vc::write_all(STDERR_FILENO, terminal_ ? "\r" + text + "\x1b[K\n" : text + "\n");
    } else if (board_) {
        board_->remove(row_, ""); // the messages above tell how it ended
    } else if (line_open_) {
        vc::write_all(STDERR_FILENO, "\n"); // the bar stays where it stopped
    }
}

DownloadDisplay::DownloadDisplay(std::string label, bool terminal)
    : label_(std::move(label)), terminal_(terminal) {}

DownloadDisplay::~DownloadDisplay() {
    finish();
}

void DownloadDisplay::update(const DownloadProgress& progress) {
    constexpr auto kRedraw = std::chrono::milliseconds(100);
    constexpr auto kPlainWithoutSize = std::chrono::seconds(10);
    auto now = Clock::now();
    if (terminal_) {
        // yt-dlp reports every block it reads; a terminal needs far fewer.
        if (!progress.finished && line_open_ && now - last_shown_ < kRedraw)
            return;
        std::string text = download_text(label_, progress, true, terminal_columns());
        vc::write_all(STDERR_FILENO, "\r" + text + (progress.finished ? "\x1b[K\n" : "\x1b[K"));
        line_open_ = !progress.finished;
        last_shown_ = now;
        return;
    }
    if (progress.finished) {
        vc::write_all(STDERR_FILENO, download_text(label_, progress, false, 0) + "\n");
        last_step_ = -1; // a second part (the sound) may follow
        return;
    }
    bool due = false;
    if (progress.total) {
        double fraction = std::clamp(progress.downloaded.value_or(0) / *progress.total, 0.0, 0.999);
        int step = static_cast<int>(fraction * 10);
        due = step > last_step_;
        if (due)
            last_step_ = step;
    } else {
        due = last_step_ < 0 || now - last_shown_ >= kPlainWithoutSize;
        last_step_ = 0;
    }
    if (due) {
        vc::write_all(STDERR_FILENO, download_text(label_, progress, false, 0) + "\n");
        last_shown_ = now;
    }
}

void DownloadDisplay::finish() {
    if (line_open_)
        vc::write_all(STDERR_FILENO, "\n");
    line_open_ = false;
}

namespace {

constexpr auto kJsonProgressInterval = std::chrono::milliseconds(250);

void write_json_event(int fd, const nlohmann::ordered_json& object) {
    // File names need not be UTF-8; a bad byte must not end the run.
    write_line(fd, object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

} // namespace

void write_json_started(int fd, const std::string& source) {
    write_json_event(fd, {{"event", "started"}, {"source", source}});
}

JsonProgress::JsonProgress(int fd, std::string source, std::optional<double> duration,
                           std::string progress_file)
    : fd_(fd), source_(std::move(source)), duration_(duration),
      progress_file_(std::move(progress_file)), before_(progress_file_stamp(progress_file_)),
      thread_([this](std::stop_token stop) { run(stop); }) {}

JsonProgress::~JsonProgress() {
    thread_.request_stop();
    thread_.join();
}

void JsonProgress::run(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::optional<double> told;
    while (!stop.stop_requested()) {
        std::optional<double> seconds;
        if (progress_file_stamp(progress_file_) != before_) {
            try {
                seconds = read_progress(paths::read_file(progress_file_)).seconds;
            } catch (const std::exception&) {
                // not there yet
            }
        }
        if (seconds && seconds != told) {
            told = seconds;
            nlohmann::ordered_json fraction;
            if (duration_ && *duration_ > 0)
                fraction = std::round(std::clamp(*seconds / *duration_, 0.0, 1.0) * 1000) / 1000;
            write_json_event(fd_, {{"event", "progress"},
                                   {"source", source_},
                                   {"seconds", std::round(*seconds * 1000) / 1000},
                                   {"fraction", fraction}});
        }
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, kJsonProgressInterval, [] { return false; });
    }
}

} // namespace vc::cli
