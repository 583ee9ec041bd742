// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs conversions up to N at once, for a batch, a watched folder and the
// window's queue alike. What each does before its ffmpeg starts (its probe,
// its output's name, the check of room and memory) is done in the order the
// works were handed in, one after the other: a later source never takes the
// name an earlier one would have had, and never starts ahead of one that
// waits for room. What they share is kept here: the names held, the room and
// the memory that the running ones still take.

#include "output_file.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vc {

class Scheduler;

// One work's place in the scheduler, handed to it on its worker thread.
class Slot {
public:
    // The worker, from 0 to jobs - 1: where a conversion's own files (its
    // ffmpeg log and progress) can live, as no two works share a worker at once.
    unsigned worker() const { return worker_; }
    // The order in which the work was handed in, from 0.
    std::size_t order() const { return order_; }
    // ffmpeg's -threads for this work; 0 leaves ffmpeg's own.
    unsigned threads() const;
    // The cores the works share.
    unsigned cores() const;
    // How many run at once at most.
    unsigned jobs() const;

    // Waits until every earlier work has passed its turn (or ended). False
    // when stop came first.
    bool wait_turn(std::stop_token stop);
    // Lets the next work have its turn; again, or without a turn, nothing.
    void pass_turn();
    bool in_turn() const { return in_turn_; }

    // Whether another work holds the output name path (as it is given).
    bool held_elsewhere(const std::string& path);
    // In turn: holds path as this work's output name until the work ends.
    void hold_name(const std::string& path);

    // In turn: room for needed bytes in dir, beside what the running works
    // will still write there (their estimate less what their file written_by
    // holds). Waits while they leave too little, told once by waiting(free,
    // theirs). No value when it does not fit even alone: today's refusal,
    // with the free bytes. The bytes count as this work's until it ends.
    struct Room {
        bool fits = false;
        std::uint64_t free = 0;
    };
    Room hold_room(const std::string& dir, std::uint64_t needed, const std::string& written_by,
                   std::stop_token stop,
                   const std::function<void(std::uint64_t free, std::uint64_t theirs)>& waiting);

    // In turn: waits while the running works' memory and this one's would
    // exceed what there is, told once by waiting. Never waits with nothing
    // running. Held until this work ends. False when stop came first.
    bool hold_memory(std::uint64_t bytes, std::stop_token stop,
                     const std::function<void()>& waiting);

private:
    friend class Scheduler;
    Slot(Scheduler& scheduler, unsigned worker, std::size_t order)
        : scheduler_(scheduler), worker_(worker), order_(order) {}
    Scheduler& scheduler_;
    unsigned worker_;
    std::size_t order_;
    bool in_turn_ = false;
    bool passed_ = false;
};

class Scheduler {
public:
    struct Settings {
        unsigned jobs = 1;
        unsigned threads = 0;                // each work's ffmpeg -threads
        unsigned cores = 1;                  // what the works share
        std::optional<std::uint64_t> memory; // what hold_memory shares out
    };
    explicit Scheduler(Settings settings);
    // Waits for every work handed in.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    unsigned jobs() const { return settings_.jobs; }
    unsigned threads() const { return settings_.threads; }

    using Work = std::function<void(Slot&)>;
    // Hands work to a free worker, waiting while all are busy. False when
    // stop came first: the work is not run. A work's exception ends the
    // program, as a thread's does: works catch their own.
    bool submit(Work work, std::stop_token stop);
    // Waits until no work is running or waiting; submit may go on after.
    void wait_idle();
    // Whether a worker is free: submit would not wait.
    bool has_free_worker();

private:
    friend class Slot;
    struct Held {
        std::set<std::string> names;
        struct Bytes {
            dev_t dev = 0;
            std::uint64_t bytes = 0;
            std::string written_by;
        };
        std::optional<Bytes> room;
        std::uint64_t memory = 0;
    };

    void work_loop(unsigned worker);
    void end_work(Slot& slot);
    void pass_turn_locked(Slot& slot);
    std::uint64_t room_taken_locked(dev_t dev, std::size_t except) const;

    Settings settings_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    struct Pending {
        Work work;
        std::size_t order;
    };
    std::deque<Pending> pending_;
    unsigned busy_ = 0; // works handed in and not ended
    bool ending_ = false;
    std::size_t next_order_ = 0;
    // The turn belongs to the oldest work that has not passed it.
    std::size_t turn_ = 0;
    std::set<std::size_t> passed_;
    std::map<std::size_t, Held> held_;
    std::vector<std::thread> workers_;
};

} // namespace vc
