// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "console.h"
#include "converter.h"
#include "downloader.h"
#include "paths.h"
#include "progress_display.h"
#include "sources.h"
#include "tool_runner.h"
#include "utils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <unistd.h>

namespace vc::cli {

namespace {

enum class Status { Converted, Skipped, Failed, Interrupted, NotStarted };

const char* status_name(Status status) {
    switch (status) {
    case Status::Converted:
        return "converted";
    case Status::Skipped:
        return "skipped";
    case Status::Failed:
        return "failed";
    case Status::Interrupted:
        return "interrupted";
    case Status::NotStarted:
        return "not started";
    }
    return "?";
}

struct Outcome {
    explicit Outcome(std::string source_text) : source(std::move(source_text)) {}
    std::string source;
    Status status = Status::NotStarted;
    std::optional<std::string> output;
    std::optional<std::string> error;
    double seconds = 0;
};

void write_json(int fd, const Outcome& outcome) {
    nlohmann::ordered_json object = {
        {"source", outcome.source},
        {"output",
         outcome.output ? nlohmann::ordered_json(*outcome.output) : nlohmann::ordered_json()},
        {"status", status_name(outcome.status)},
        {"seconds", std::round(outcome.seconds * 1000) / 1000},
        {"error",
         outcome.error ? nlohmann::ordered_json(*outcome.error) : nlohmann::ordered_json()},
    };
    // File names need not be UTF-8; a bad byte must not end the batch.
    write_line(fd, object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

class Runner {
public:
    Runner(const Options& options, std::stop_token stop, size_t count)
        : options_(options), stop_(std::move(stop)), count_(count), show_progress_(!options.quiet),
          terminal_(::isatty(STDERR_FILENO) == 1) {}

    Outcome run(const Source& source, size_t index) {
        Outcome outcome{source.text};
        auto started = std::chrono::steady_clock::now();
        try {
            convert(source, index, outcome);
        } catch (const Cancelled&) {
            outcome.status = Status::Interrupted;
        } catch (const std::exception& e) {
            fail(outcome, e.what());
        } catch (...) {
            fail(outcome, "Unknown error");
        }
        if (outcome.status == Status::Interrupted) {
            outcome.error = "Stopped by the user";
            if (outcome.output && paths::exists(*outcome.output))
                *outcome.error += "; the partial file '" + *outcome.output + "' stays";
            else
                outcome.output.reset();
        }
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return outcome;
    }

private:
    static void fail(Outcome& outcome, const std::string& reason, bool tell = true) {
        outcome.status = Status::Failed;
        outcome.error = reason;
        outcome.output.reset();
        if (tell)
            print_err("Error: " + reason);
    }

    void convert(const Source& source, size_t index, Outcome& outcome) {
        switch (source.kind) {
        case Source::Kind::Missing:
            return fail(outcome, "'" + source.text + "' does not exist.");
        case Source::Kind::OwnOutput:
            print_out("Skipping '" + source.text + "': it is a file this program made.");
            outcome.status = Status::Skipped;
            return;
        case Source::Kind::File:
        case Source::Kind::Url:
            break;
        }

        std::string input = source.text;
        std::string label = "[" + std::to_string(index + 1) + "/" + std::to_string(count_) + "] ";
        std::string output_dir;
        if (source.kind == Source::Kind::Url) {
            output_dir = *options_.output_dir; // checked when the options were read
            std::optional<std::string> fetched =
                download_video(source.text, output_dir, options_.cookies_from_browser, stop_);
            if (!fetched)
                return fail(outcome, "Download failed.", false);
            input = *fetched;
            label += source.text;
        } else {
            std::string own_dir = paths::dir_name(input);
            output_dir = options_.output_dir.value_or(own_dir.empty() ? "." : own_dir);
            label += paths::base_name(input);
        }

        std::string first = generate_output_path(input, output_dir);
        // A web address always lands under the same name, so an existing
        // output says nothing about this address. Nor does a name this run
        // made: cameras start every card at the same clip names.
        if (options_.skip_existing && source.kind == Source::Kind::File && paths::exists(first) &&
            !made_here_.contains(paths::absolute_normalized(first))) {
            print_out("Skipping '" + input + "': '" + first + "' already exists.");
            outcome.status = Status::Skipped;
            outcome.output = first;
            return;
        }

        std::optional<double> duration;
        if (show_progress_)
            duration = get_video_duration(input, stop_);
        outcome.output = choose_free_output_path(first, false);
        outcome.status = Status::Interrupted; // until convert_video returns
        bool converted = false;
        std::string refusal;
        {
            std::unique_ptr<ProgressDisplay> display;
            if (show_progress_)
                display = std::make_unique<ProgressDisplay>(label, duration, terminal_);
            try {
                ConvertOutcome result =
                    convert_video(input, output_dir, options_.quality,
                                  ConvertOptions{options_.all_audio, options_.audio_depth,
                                                 options_.keep_10bit, options_.space_check},
                                  stop_);
                converted = result.converted;
                refusal = result.refusal;
            } catch (...) {
                if (display)
                    display->finish(false);
                throw;
            }
            if (display)
                display->finish(converted);
        }
        if (converted) {
            outcome.status = Status::Converted;
            made_here_.insert(paths::absolute_normalized(*outcome.output));
        } else if (stop_.stop_requested())
            outcome.status = Status::Interrupted;
        else if (!refusal.empty())
            fail(outcome, "Not started: " + refusal + ".", false);
        else
            fail(outcome, "Conversion failed; see the messages above.", false);
    }

    const Options& options_;
    std::stop_token stop_;
    size_t count_;
    bool show_progress_;
    bool terminal_;
    std::set<std::string> made_here_;
};

void print_summary(const std::vector<Outcome>& outcomes) {
    size_t counts[5] = {};
    for (const Outcome& o : outcomes)
        ++counts[static_cast<size_t>(o.status)];
    std::string line = "Summary: " + std::to_string(counts[0]) + " converted, " +
                       std::to_string(counts[1]) + " skipped, " + std::to_string(counts[2]) +
                       " failed";
    if (counts[3] > 0)
        line += ", " + std::to_string(counts[3]) + " interrupted";
    if (counts[4] > 0)
        line += ", " + std::to_string(counts[4]) + " not started";
    print_err(line + ".");
    for (const Outcome& o : outcomes) {
        if (o.status == Status::Failed)
            print_err("  failed: " + o.source + ": " + o.error.value_or(""));
        else if (o.status == Status::Interrupted)
            print_err("  interrupted: " + o.source + ": " + o.error.value_or(""));
    }
}

} // namespace

int run_batch(const Options& options, std::stop_token stop, int json_fd) {
    std::vector<Source> sources = collect_sources(options.sources, options.recursive);
    Runner runner(options, stop, sources.size());
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < sources.size(); ++i) {
        Outcome outcome =
            stop.stop_requested() ? Outcome{sources[i].text} : runner.run(sources[i], i);
        if (options.json)
            write_json(json_fd, outcome);
        outcomes.push_back(std::move(outcome));
    }
    bool all_done = std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) {
        return o.status == Status::Converted || o.status == Status::Skipped;
    });
    // Quiet means nothing to say when all went well.
    if (!options.quiet || !all_done)
        print_summary(outcomes);
    return all_done ? 0 : 1;
}

} // namespace vc::cli
