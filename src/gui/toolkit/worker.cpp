// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/worker.h"

#include "console.h"

#include <exception>

namespace vc::toolkit {

namespace {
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
            print_err("Error: the " + name_ + " thread stopped: " + e.what());
        } catch (...) {
            print_err("Error: the " + name_ + " thread stopped after an unknown failure.");
        }
        tls_current = nullptr;
        running_.store(false);
    });
}

void Worker::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    if (helper_)
        helper_->join();
}

} // namespace vc::toolkit
