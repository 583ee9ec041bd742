// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/worker.h"

#include "console.h"
#include "i18n.h"

#include <exception>

namespace vc::toolkit {

namespace {
// Runs a function on its own thread, reports an exception that escapes it, and waits for the end
// in join(). start() raises running_ before the thread exists, so is_alive() is true as soon as it
// returns. This per-thread pointer lets code inside the function find its Worker.
thread_local Worker* tls_current = nullptr;
} // namespace

Worker::Worker(std::string name) : name_(std::move(name)) {}

Worker::~Worker() {
    request_stop();
    join();
}

Worker* Worker::current() {
    return tls_current;
}

void Worker::start(std::function<void()> body) {
    running_.store(true);
    thread_ = std::thread([this, body = std::move(body)] {
        tls_current = this;
        try {
            body();
        } catch (const std::exception& e) {
            print_err(i18n::format(_("Error: the {name} thread stopped: {error}"),
                                   {{"name", _(name_.c_str())}, {"error", e.what()}}));
        } catch (...) {
            print_err(i18n::format(_("Error: the {name} thread stopped after an unknown failure."),
                                   {{"name", _(name_.c_str())}}));
        }
        tls_current = nullptr;
        running_.store(false);
    });
}

void Worker::join() {
    // A thread cannot join itself, so a call from the worker's own thread goes straight on to the
    // helper.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    if (helper_)
        helper_->join();
}

} // namespace vc::toolkit
