// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One source converted as the command line does it, for a batch and for a
// watched folder alike: its fetching, its output's name, its temporary, its
// progress display and the JSON line that tells how it went.

#include "batch.h"
#include "converter.h"
#include "downloader.h"
#include "i18n.h"
#include "output_file.h"
#include "probe_ahead.h"
#include "progress_display.h"
#include "scheduler.h"
#include "sources.h"

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace vc::cli {

// Incomplete: converted with a warning, the output short of the source.
// Changed: a watched source that changed while it converted; its output was
// dropped.
enum class Status { Converted, Incomplete, Skipped, Failed, Interrupted, NotStarted, Changed };

struct Outcome {
    explicit Outcome(std::string source_text) : source(std::move(source_text)) {}
    std::string source;
    Status status = Status::NotStarted;
    std::optional<std::string> output;
    // Every file made, in order, when a source gives several (each sound of
    // a source of sound alone with --all-audio); empty otherwise.
    std::vector<std::string> outputs;
    std::optional<i18n::Said> error;
    // The failure in full for a reader that has not seen standard error,
    // where error points at the messages there.
    std::optional<std::string> reason;
    std::optional<std::string> warning; // for the summary, in the user's language
    double seconds = 0;
    // What ffmpeg wrote, and the source's duration, once converted.
    std::optional<double> output_duration;
    std::optional<double> source_duration;
    // A web address's fetched file while it is needed; one that stays after a
    // failure is named to the user.
    std::optional<std::string> download;
    std::optional<std::string> log;         // the kept log of a failed conversion
    std::optional<std::string> partial;     // what --keep-partial kept
    std::optional<std::string> reconverted; // why an existing output was not trusted
    std::optional<std::string> interlaced;  // the source's field order, when interlaced
    std::optional<Scaling> scaled;          // a picture too small for the target
};

// "{n} converted" and the like, n in its place.
std::string counted(const char* text, size_t n);

// This run's own directory for its tools' logs; nothing after a failure told
// on standard error.
std::optional<RunDir> make_run_dir();

// Whether the source has its output.
bool converted(const Outcome& outcome);

void write_json(int fd, const Outcome& outcome, const std::string& target);

// What a watcher asks of one conversion beyond a batch's.
struct RunHooks {
    // Asked once ffmpeg is done, before the output takes its name: false
    // drops the output, as the source changed meanwhile.
    std::function<bool()> source_unchanged;
    // The output has the source's times before it takes its name, so that a
    // run killed in between leaves no output that looks unconverted.
    bool times_before_name = false;
};

class Runner {
public:
    // count: the number of sources, shown as "[2/5]"; 0 when not known.
    // json_fd takes the progress lines that options.json_progress asks for.
    Runner(const Options& options, std::stop_token stop, size_t count, const std::string& run_dir,
           int json_fd = -1);

    // next: the source after this one, probed while this one converts. With
    // a slot, the steps up to ffmpeg's start wait for its turn, and a stop
    // before it leaves the source not started.
    Outcome run(const Source& source, size_t index, const Source* next, const RunHooks& hooks = {},
                Slot* slot = nullptr);

    // With several files at once on a terminal, their lines are the board's.
    void set_board(ProgressBoard* board) { board_ = board; }

    // Temporaries that a killed run left in a directory go the first time
    // this run writes there; those of live runs are locked and stay.
    void clear_leftovers(const std::string& dir);

private:
    std::optional<FetchedVideo> fetch(const std::string& url, const std::string& output_dir,
                                      const std::string& label, std::string& reason);
    void convert(const Source& source, size_t index, const Source* next, const RunHooks& hooks,
                 Slot* slot, Outcome& outcome);
    // One output of the source from its probe.
    void make(const Source& source, const std::string& input, const std::string& output_dir,
              const std::string& label, const Source* next, const RunHooks& hooks, Slot* slot,
              ConvertOptions& convert_options, Outcome& outcome);
    bool made_here(const std::string& output);

    const Options& options_;
    std::stop_token stop_;
    size_t count_;
    int json_fd_;
    ProbeAhead ahead_;
    bool show_progress_;
    bool terminal_;
    std::string run_dir_;
    ProgressBoard* board_ = nullptr;
    // Read and written by the conversions that run at once.
    std::mutex mutex_;
    std::set<std::string> made_here_;
    std::set<std::string> cleared_dirs_;
};

} // namespace vc::cli
