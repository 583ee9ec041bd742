// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtures.h"
#include "scheduler.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// Works that hold on until the test lets them go, so that how many run at
// once is seen, not guessed from timing.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, most = 0;
    bool open = false;

    void enter() {
        std::unique_lock lock(mutex);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        --running;
    }
    void wait_running(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running == n; });
    }
    void let_go() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

} // namespace

TEST(Scheduler, RunsUpToNAtOnceAndSubmitWaitsForAFreeWorker) {
    Gate gate;
    std::vector<unsigned> workers;
    std::mutex workers_mutex;
    vc::Scheduler scheduler({3, 5, 15, std::nullopt});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(scheduler.submit(
            [&](vc::Slot& slot) {
                EXPECT_EQ(slot.threads(), 5u);
                {
                    std::lock_guard lock(workers_mutex);
                    workers.push_back(slot.worker());
                }
                gate.enter();
            },
            {}));
    gate.wait_running(3);
    EXPECT_FALSE(scheduler.has_free_worker());
    // A stop while every worker is busy hands nothing in.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(
        scheduler.submit([](vc::Slot&) { FAIL() << "ran after a stop"; }, stop.get_token()));
    gate.let_go();
    scheduler.wait_idle();
    EXPECT_EQ(gate.most, 3);
    std::sort(workers.begin(), workers.end());
    EXPECT_EQ(workers, (std::vector<unsigned>{0, 1, 2}));
}

// Turns go in the order of submission, whatever order the workers reach
// them in; a work that ends without passing passes with its end.
TEST(Scheduler, TurnsFollowTheOrderOfSubmission) {
    std::mutex mutex;
    std::vector<size_t> turns;
    std::promise<void> last_started;
    vc::Scheduler scheduler({3, 0, 3, std::nullopt});
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(scheduler.submit(
            [&, i](vc::Slot& slot) {
                if (i == 2)
                    last_started.set_value();
                else if (i == 0)
                    // The first waits until the last is at its turn's door.
                    last_started.get_future().wait();
                ASSERT_TRUE(slot.wait_turn({}));
                {
                    std::lock_guard lock(mutex);
                    turns.push_back(slot.order());
                }
                if (i != 1)
                    slot.pass_turn();
            },
            {}));
    scheduler.wait_idle();
    EXPECT_EQ(turns, (std::vector<size_t>{0, 1, 2}));
}

// A name one work holds counts as taken for the others until it ends.
TEST(Scheduler, HeldNamesAreSeenByTheOthersUntilTheirWorkEnds) {
    vc::Scheduler scheduler({2, 0, 2, std::nullopt});
    std::promise<void> held, looked;
    std::shared_future<void> looked_done = looked.get_future().share();
    ASSERT_TRUE(scheduler.submit(
        [&](vc::Slot& slot) {
            slot.hold_name("/o/./clip.mov");
            EXPECT_FALSE(slot.held_elsewhere("/o/clip.mov"));
            held.set_value();
            looked_done.wait();
        },
        {}));
    held.get_future().wait();
    ASSERT_TRUE(scheduler.submit(
        [&](vc::Slot& slot) {
            EXPECT_TRUE(slot.held_elsewhere("/o/clip.mov"));
            EXPECT_FALSE(slot.held_elsewhere("/o/clip_1.mov"));
            looked.set_value();
        },
        {}));
    scheduler.wait_idle();
    ASSERT_TRUE(scheduler.submit(
        [&](vc::Slot& slot) { EXPECT_FALSE(slot.held_elsewhere("/o/clip.mov")); }, {}));
}

// Memory: a work waits while the running ones' and its own exceed what there
// is, and never when it would run alone.
TEST(Scheduler, MemoryWaitsForTheRunningOnes) {
    vc::Scheduler scheduler({2, 0, 2, std::uint64_t{100}});
    std::promise<void> first_holds, second_told;
    std::atomic<bool> second_held{false};
    std::shared_future<void> told = second_told.get_future().share();
    ASSERT_TRUE(scheduler.submit(
        [&](vc::Slot& slot) {
            // More than there is, alone: it runs.
            EXPECT_TRUE(slot.hold_memory(150, {}, [] { FAIL() << "waited alone"; }));
            first_holds.set_value();
            told.wait();
            EXPECT_FALSE(second_held.load());
        },
        {}));
    first_holds.get_future().wait();
    ASSERT_TRUE(scheduler.submit(
        [&](vc::Slot& slot) {
            EXPECT_TRUE(slot.hold_memory(60, {}, [&] { second_told.set_value(); }));
            second_held = true;
        },
        {}));
    scheduler.wait_idle();
    EXPECT_TRUE(second_held.load());
}
