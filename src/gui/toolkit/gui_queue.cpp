// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/gui_queue.h"

namespace vc::toolkit {

GuiQueue::GuiQueue() = default;

GuiQueue::~GuiQueue() {
    close();
}

bool GuiQueue::post(std::function<void()> request) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    pending_.push_back(std::move(request));
    if (!wake_sent_) {
        wake_sent_ = true;
        // Under the lock: Qt allocates the wake-up's event here and frees it on
        // the GUI thread after drain() has taken the lock, so the sanitizer
        // sees the free ordered after the allocation.
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
    }
    return true;
}

void GuiQueue::close() {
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
                wake_sent_ = false;
                return;
            }
            request = std::move(pending_.front());
            pending_.pop_front();
        }
        request();
    }
}

} // namespace vc::toolkit
