// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A background thread handle: the thread, the stop source that asks its work to
// stop, and a flag that tells other threads whether it still runs.

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace vc::toolkit {

class Worker {
public:
    explicit Worker(std::string name);
    ~Worker(); // requests a stop and joins
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs body on a new thread; alive from here until body returns. A failure
    // that escapes body ends this thread alone, reported on standard error.
    void start(std::function<void()> body);
    bool is_alive() const { return running_.load(); }

    void request_stop() { stop_.request_stop(); }
    std::stop_token stop_token() const { return stop_.get_token(); }

    void join();

    // A second thread that this one started and that must be joined after it.
    // Written only by this worker's own thread.
    void set_helper(std::shared_ptr<Worker> helper) { helper_ = std::move(helper); }
    const std::shared_ptr<Worker>& helper() const { return helper_; }

    // The outcome of the work is shown: late updates from helpers must not change it.
    void settle() { settled_.store(true); }
    bool settled() const { return settled_.load(); }

    // The worker whose thread is calling; null on other threads.
    static Worker* current();

private:
    std::string name_;
    std::stop_source stop_;
    std::atomic<bool> running_{false};
    std::atomic<bool> settled_{false};
    std::shared_ptr<Worker> helper_;
    std::thread thread_;
};

} // namespace vc::toolkit
