// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How many conversions this process should run at once, and with how many
// threads each: from the cores and the memory it may use, and the files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vc::capacity {

// What this process may use, not what the machine has.
struct Machine {
    unsigned cores = 1;
    std::optional<std::uint64_t> memory; // bytes available; unknown when none
};

// The CPUs of this process's affinity, capped by its cgroup's cpu.max quota
// (the tightest one up the hierarchy); MemAvailable, capped by what the
// cgroup's memory.max leaves above its memory.current.
Machine this_machine();

// The cores that a cpu.max line ("max 100000", "150000 100000") leaves of
// affinity CPUs: the quota rounded up, at least 1.
unsigned cores_within(unsigned affinity, const std::string& cpu_max);

// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> mem_available(const std::string& meminfo);

// One file to convert, as far as its cost goes.
struct Work {
    int width = 1920;
    int height = 1080;
    // The encoder spreads over every core itself (x264 and x265 of the web
    // target), where DNxHR's keeps about five busy.
    bool wide_encoder = false;
    bool picture = true; // false for sound alone, which costs next to nothing
};

struct Plan {
    unsigned jobs = 1;
    unsigned threads = 0; // ffmpeg's -threads for each; 0 leaves ffmpeg's own
};

// requested: the --jobs number, or 0 for automatic. One asked for gives that
// many, each with its share of the cores (none with 1: today's command).
// Automatic runs a DNxHR conversion for each 2 cores (two from 2 cores on), a
// wide encoder's for each 8, never more than the files nor than the memory
// holds, each with the cores' share (at most 8 threads); one alone below 4
// cores keeps ffmpeg's own threads.
Plan plan(const Machine& machine, unsigned requested, const std::vector<Work>& works);

// About how much memory one conversion takes with threads (0: ffmpeg's own,
// which is about one per core) at its picture size.
std::uint64_t memory_needed(const Work& work, unsigned threads, unsigned cores);

} // namespace vc::capacity
