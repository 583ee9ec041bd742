// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Requests from other threads to the GUI thread, run there in the order asked.
// The hand-over is a std::mutex of ours, which the thread sanitizer sees, and
// the wake-up is an eventfd that the GUI thread's event loop watches: no other
// thread touches Qt's event queues, whose locks are invisible to the sanitizer
// in an uninstrumented Qt (two windows' jobs posting at once looked like a
// race there). Every request is run or dropped on the GUI thread.

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

namespace vc::toolkit {

class GuiQueue : public QObject {
    Q_OBJECT
public:
    // Made on the GUI thread, whose event loop then runs the requests.
    GuiQueue();
    ~GuiQueue() override; // drops the requests not yet run

    // Any thread. False once the queue is closed: the request is dropped.
    bool post(std::function<void()> request);
    // Drops every request not yet run and refuses new ones.
    void close();

private:
    void drain();

    int wake_fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
    bool closed_ = false;
    bool wake_sent_ = false; // a wake-up is on its way; no need for another
};

} // namespace vc::toolkit
