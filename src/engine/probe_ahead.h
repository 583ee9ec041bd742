// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Probes the next file of a batch while the current one converts, so that its
// ffmpeg can start the moment the current one ends.

#include "utils.h"

#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace vc {

class ProbeAhead {
public:
    // A stop of batch_stop also ends the probe running ahead.
    explicit ProbeAhead(std::stop_token batch_stop);
    // Ends a probe still running and waits for it: none outlives its batch.
    ~ProbeAhead();
    ProbeAhead(const ProbeAhead&) = delete;
    ProbeAhead& operator=(const ProbeAhead&) = delete;

    // Starts probing path on a thread of its own, in place of a probe ahead
    // not taken. ready, when given, sees the probe on that thread as it ends.
    void start(const std::string& path, std::function<void(const SourceProbe&)> ready = {});

    // The probe of path: the one made ahead when it was of this path and the
    // file is unchanged since (device, inode, size, modification time), else
    // a new one made now. A stop of stop ends either. Cancelled passes.
    SourceProbe take(const std::string& path, std::stop_token stop);

    // Whether the last take used the probe made ahead.
    bool last_taken_ahead() const { return last_taken_ahead_; }

private:
    void drop();

    struct Forward {
        std::stop_source* to;
        void operator()() const noexcept { to->request_stop(); }
    };

    std::stop_token batch_stop_;
    std::stop_source own_stop_;
    std::optional<std::stop_callback<Forward>> forward_;
    std::string path_;
    std::future<SourceProbe> result_;
    std::thread thread_;
    bool last_taken_ahead_ = false;
};

} // namespace vc
