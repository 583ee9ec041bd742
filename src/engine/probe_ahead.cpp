// SPDX-License-Identifier: GPL-3.0-or-later
#include "probe_ahead.h"

#include "tool_runner.h"

namespace vc {

ProbeAhead::ProbeAhead(std::stop_token batch_stop) : batch_stop_(std::move(batch_stop)) {}

ProbeAhead::~ProbeAhead() {
    drop();
}

void ProbeAhead::drop() {
    if (!thread_.joinable())
        return;
    own_stop_.request_stop();
    thread_.join();
    forward_.reset();
    result_ = {};
    path_.clear();
}

void ProbeAhead::start(const std::string& path, std::function<void(const SourceProbe&)> ready) {
    drop();
    own_stop_ = std::stop_source();
    // Registered before the thread starts: a stop that comes in between is
    // passed on at once.
    forward_.emplace(batch_stop_, Forward{&own_stop_});
    std::promise<SourceProbe> promise;
    result_ = promise.get_future();
    path_ = path;
    thread_ = std::thread([promise = std::move(promise), path, stop = own_stop_.get_token(),
                           ready = std::move(ready)]() mutable {
        try {
            SourceProbe probe = probe_source(path, stop);
            if (ready)
                ready(probe);
            promise.set_value(std::move(probe));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
}

SourceProbe ProbeAhead::take(const std::string& path, std::stop_token stop) {
    last_taken_ahead_ = false;
    if (thread_.joinable() && path_ == path) {
        std::optional<SourceProbe> ahead;
        try {
            // A stop while waiting ends the probe made ahead too.
            const std::stop_callback forward(stop, Forward{&own_stop_});
            ahead = result_.get();
        } catch (const Cancelled&) {
            // Stopped with the batch, or not: either way the probe below tells.
        }
        drop();
        if (ahead && ahead->stamp && ahead->stamp == file_stamp(path)) {
            last_taken_ahead_ = true;
            return std::move(*ahead);
        }
    }
    drop();
    return probe_source(path, stop);
}

} // namespace vc
