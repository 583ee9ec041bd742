// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/gui_queue.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vc::toolkit {

// Carries functions from any thread to the GUI thread. post() queues a request under the mutex and
// writes to the eventfd if no wake-up is pending; the notifier then fires in the event loop,
// resets the counter and drains the queue.
GuiQueue::GuiQueue() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0)
        throw std::runtime_error("cannot make the window's wake-up (eventfd)");
    notifier_ = std::make_unique<QSocketNotifier>(wake_fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        // Read before draining: read afterwards, it could swallow the wake-up of a request posted
        // in between.
        std::uint64_t count = 0;
        while (::read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
        }
        drain();
    });
}

GuiQueue::~GuiQueue() {
    // Closing first stops post() from writing to a descriptor about to go.
    close();
    notifier_.reset();
    ::close(wake_fd_);
}

bool GuiQueue::post(std::function<void()> request) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    pending_.push_back(std::move(request));
    if (!wake_sent_) {
        wake_sent_ = true;
        const std::uint64_t one = 1;
        // Cannot fill up: the counter is read back before the next wake-up.
        while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    return true;
}

void GuiQueue::close() {
    // Declared before the lock, so the dropped requests are destroyed after the mutex is released.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(pending_);
}

void GuiQueue::drain() {
    for (;;) {
        std::function<void()> request;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                // Cleared under the lock that saw the queue empty, so the next post() sends a new
                // wake-up.
                wake_sent_ = false;
                return;
            }
            request = std::move(pending_.front());
            pending_.pop_front();
        }
        // Runs unlocked, so a request may itself call post().
        request();
    }
}

} // namespace vc::toolkit
