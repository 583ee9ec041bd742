// SPDX-License-Identifier: GPL-3.0-or-later
#include "scheduler.h"

#include "estimate.h"
#include "paths.h"

#include <chrono>
#include <sys/stat.h>

namespace vc {

namespace {

// The running works' files grow without a word to us: room is looked at again
// this often while a work waits for it.
constexpr auto kRoomLook = std::chrono::milliseconds(250);

// Makes two spellings of one path equal: "out/a.mov" and "./out/a.mov" give the same key. The rule
// is lexical, so a symbolic link counts as another name. It can throw when the working directory
// cannot be read; the callers run it before they take the lock.
std::string name_key(const std::string& path) {
    return paths::absolute_normalized(path);
}

// A file that is not there yet counts as 0 bytes written, so the whole estimate of its work stays
// reserved.
std::uint64_t size_of(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace

unsigned Slot::threads() const {
    return scheduler_.settings_.threads;
}

unsigned Slot::cores() const {
    return scheduler_.settings_.cores;
}

unsigned Slot::jobs() const {
    return scheduler_.settings_.jobs;
}

bool Slot::wait_turn(std::stop_token stop) {
    std::unique_lock lock(scheduler_.mutex_);
    // The wait returns what the condition says at its end: a turn that has already come is taken
    // even when stop was asked for.
    if (!scheduler_.changed_.wait(lock, stop, [&] { return scheduler_.turn_ == order_; }))
        return false;
    in_turn_ = true;
    return true;
}

void Slot::pass_turn() {
    std::lock_guard lock(scheduler_.mutex_);
    scheduler_.pass_turn_locked(*this);
}

bool Slot::held_elsewhere(const std::string& path) {
    const std::string key = name_key(path);
    std::lock_guard lock(scheduler_.mutex_);
    for (const auto& [order, held] : scheduler_.held_)
        if (order != order_ && held.names.contains(key))
            return true;
    return false;
}

void Slot::hold_name(const std::string& path) {
    const std::string key = name_key(path);
    std::lock_guard lock(scheduler_.mutex_);
    scheduler_.held_[order_].names.insert(key);
}

Slot::Room
Slot::hold_room(const std::string& dir, std::uint64_t needed, const std::string& written_by,
                std::stop_token stop,
                const std::function<void(std::uint64_t free, std::uint64_t theirs)>& waiting) {
    // An empty dir stands for the working directory, which stat and the free-space query need by a
    // name.
    const std::string place = dir.empty() ? "." : dir;
    struct stat st {};
    const dev_t dev = ::stat(place.c_str(), &st) == 0 ? st.st_dev : 0;
    bool told = false;
    std::unique_lock lock(scheduler_.mutex_);
    for (;;) {
        // The file system is asked without the lock, so other works can go on meanwhile. The
        // reservations are read only after the lock is taken again.
        lock.unlock();
        const std::optional<std::uint64_t> free = estimate::free_bytes(place);
        lock.lock();
        if (!free) // nothing to go by: as a single run, no refusal
            break;
        if (needed > *free)
            return {false, *free};
        const std::uint64_t theirs = scheduler_.room_taken_locked(dev, order_);
        // With 100 GB free and 30 GB still to come from others, a need of 80 GB waits, as only 70
        // remain. std::min keeps the unsigned subtraction from wrapping when the others want more
        // than is free.
        if (theirs == 0 || needed <= *free - std::min(theirs, *free))
            break;
        if (!told) {
            told = true;
            lock.unlock();
            waiting(*free, theirs);
            lock.lock();
        }
        // The condition is never true, so a notification does not end this wait: it lasts the full
        // interval unless stop comes. The loop then asks for the free bytes anew.
        scheduler_.changed_.wait_for(lock, stop, kRoomLook, [] { return false; });
        if (stop.stop_requested())
            return {true, 0}; // the conversion's own stop ends it
    }
    // From here room_taken_locked counts these bytes against later works, until end_work erases
    // the entry.
    scheduler_.held_[order_].room = Scheduler::Held::Bytes{dev, needed, written_by};
    return {true, 0};
}

bool Slot::hold_memory(std::uint64_t bytes, std::stop_token stop,
                       const std::function<void()>& waiting) {
    const std::optional<std::uint64_t> budget = scheduler_.settings_.memory;
    std::unique_lock lock(scheduler_.mutex_);
    auto running = [&] {
        std::uint64_t sum = 0;
        for (const auto& [order, held] : scheduler_.held_)
            if (order != order_)
                sum += held.memory;
        return sum;
    };
    bool told = false;
    // With a budget of 8 GB, 6 taken and 4 asked for, 10 exceeds 8 and the work waits. When the
    // others hold nothing, it goes ahead even if it alone exceeds the budget; otherwise it would
    // wait forever.
    while (budget && running() > 0 && running() + bytes > *budget) {
        if (!told) {
            told = true;
            lock.unlock();
            waiting();
            lock.lock();
            // The lock was open during the callback, so the sums are taken again before waiting.
            continue;
        }
        if (!scheduler_.changed_.wait(
                lock, stop, [&] { return running() == 0 || running() + bytes <= *budget; }))
            return false;
    }
    scheduler_.held_[order_].memory = bytes;
    return true;
}

Scheduler::Scheduler(Settings settings) : settings_(settings) {
    // With no worker, submit would wait forever.
    if (settings_.jobs == 0)
        settings_.jobs = 1;
    for (unsigned w = 0; w < settings_.jobs; ++w)
        workers_.emplace_back([this, w] { work_loop(w); });
}

Scheduler::~Scheduler() {
    {
        std::unique_lock lock(mutex_);
        // ending_ is set only once nothing is queued or running, so no work is dropped.
        changed_.wait(lock, [&] { return busy_ == 0; });
        ending_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

bool Scheduler::submit(Work work, std::stop_token stop) {
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [&] { return busy_ < settings_.jobs; }))
            return false;
        // Counted from the hand-over, not from the start, so queued and running works together
        // never exceed the number of jobs.
        ++busy_;
        pending_.push_back({std::move(work), next_order_++});
    }
    changed_.notify_all();
    return true;
}

void Scheduler::wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return busy_ == 0; });
}

bool Scheduler::has_free_worker() {
    std::lock_guard lock(mutex_);
    return busy_ < settings_.jobs;
}

void Scheduler::work_loop(unsigned worker) {
    for (;;) {
        Pending next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return ending_ || !pending_.empty(); });
            // An empty queue here means that the wait ended because of ending_.
            if (pending_.empty())
                return;
            next = std::move(pending_.front());
            pending_.pop_front();
            held_[next.order];
        }
        Slot slot(*this, worker, next.order);
        next.work(slot);
        end_work(slot);
    }
}

void Scheduler::end_work(Slot& slot) {
    {
        std::lock_guard lock(mutex_);
        // A work that ended without passing its turn passes it here; otherwise the later ones
        // would wait forever.
        pass_turn_locked(slot);
        held_.erase(slot.order_);
        --busy_;
    }
    changed_.notify_all();
}

void Scheduler::pass_turn_locked(Slot& slot) {
    slot.in_turn_ = false;
    if (slot.passed_)
        return;
    slot.passed_ = true;
    passed_.insert(slot.order_);
    // Works may pass out of order. If 4 and 5 pass while the turn is at 3, they stay in the set;
    // once 3 passes, the loop removes 3, 4 and 5 and the turn goes to 6.
    while (passed_.erase(turn_) > 0)
        ++turn_;
    changed_.notify_all();
}

std::uint64_t Scheduler::room_taken_locked(dev_t dev, std::size_t except) const {
    std::uint64_t sum = 0;
    for (const auto& [order, held] : held_) {
        if (order == except || !held.room || held.room->dev != dev)
            continue;
        const std::uint64_t written = size_of(held.room->written_by);
        // An estimate of 10 GB with 4 written still takes 6; a file that has outgrown its estimate
        // takes 0 instead of wrapping.
        sum += held.room->bytes > written ? held.room->bytes - written : 0;
    }
    return sum;
}

} // namespace vc
