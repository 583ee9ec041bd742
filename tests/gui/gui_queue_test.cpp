// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over from other threads to the GUI thread.

#include "toolkit/gui_queue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace vc::test {
namespace {

bool process_until(const std::function<bool()>& pred) {
    QDeadlineTimer timer(std::chrono::seconds(30));
    while (!pred() && !timer.hasExpired())
        QTest::qWait(5);
    return pred();
}

// Plain ints, no atomics: the queue's own lock is what makes these reads safe,
// so the thread sanitizer checks the hand-over itself.
TEST(GuiQueueTest, RunsEveryRequestOnTheGuiThreadInTheOrderEachThreadAsked) {
    toolkit::GuiQueue queue;
    constexpr int kThreads = 4;
    constexpr int kRequests = 500;
    std::vector<std::vector<int>> seen(kThreads);
    int off_thread = 0;
    {
        std::vector<std::jthread> posters;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < kRequests; ++i)
                    EXPECT_TRUE(queue.post([&, t, i] {
                        if (QThread::currentThread() != QCoreApplication::instance()->thread())
                            ++off_thread;
                        seen[t].push_back(i);
                    }));
            });
    }
    ASSERT_TRUE(process_until([&] {
        for (const auto& s : seen)
            if (s.size() != kRequests)
                return false;
        return true;
    }));
    EXPECT_EQ(off_thread, 0);
    for (const auto& s : seen)
        for (int i = 0; i < kRequests; ++i)
            ASSERT_EQ(s[i], i);
}

// Two windows' queues fed at once by their own threads, as two jobs do: the
// wake-ups of one must not race with the other's in the GUI thread's events.
TEST(GuiQueueTest, TwoQueuesFedAtOnceEachRunAllTheirRequests) {
    toolkit::GuiQueue first, second;
    constexpr int kRequests = 2000;
    int ran_first = 0, ran_second = 0;
    {
        std::jthread a([&] {
            for (int i = 0; i < kRequests; ++i) {
                first.post([&] { ++ran_first; });
                std::this_thread::yield();
            }
        });
        std::jthread b([&] {
            for (int i = 0; i < kRequests; ++i) {
                second.post([&] { ++ran_second; });
                std::this_thread::yield();
            }
        });
        // The GUI thread drains now and then while they post, so that
        // wake-ups of both keep coming between its turns.
        while (ran_first + ran_second < kRequests) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            QCoreApplication::processEvents();
        }
    }
    ASSERT_TRUE(process_until([&] { return ran_first == kRequests && ran_second == kRequests; }))
        << ran_first << " " << ran_second;
}

TEST(GuiQueueTest, ARequestPostedByARequestRunsAfterIt) {
    toolkit::GuiQueue queue;
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        queue.post([&] { order.push_back(3); });
    });
    queue.post([&] { order.push_back(2); });
    ASSERT_TRUE(process_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(GuiQueueTest, CloseDropsWhatIsWaitingAndRefusesMore) {
    toolkit::GuiQueue queue;
    auto witness = std::make_shared<int>(0);
    int ran = 0;
    std::thread([&] { queue.post([&ran, witness] { ++ran; }); }).join();
    queue.close();
    EXPECT_EQ(witness.use_count(), 1) << "a dropped request's captures are released";
    EXPECT_FALSE(queue.post([&] { ++ran; }));
    QTest::qWait(50);
    EXPECT_EQ(ran, 0);
}

} // namespace
} // namespace vc::test
