// SPDX-License-Identifier: GPL-3.0-or-later
#include "capacity.h"

#include "paths.h"
#include "text.h"

#include <algorithm>
#include <cmath>
#include <sched.h>

namespace vc::capacity {

namespace {

std::string read_or_empty(const std::string& path) {
    try {
        return paths::read_file(path);
    } catch (const std::exception&) {
        return {};
    }
}

// The cgroup v2 directory of this process, "" outside one.
std::string own_cgroup() {
    for (const std::string& line : text::split_lines(read_or_empty("/proc/self/cgroup")))
        if (line.rfind("0::", 0) == 0)
            return "/sys/fs/cgroup" + std::string(text::trim(line.substr(3)));
    return {};
}

std::optional<std::uint64_t> unsigned_number(std::string_view text) {
    const std::optional<std::int64_t> n = text::parse_integer(text);
    if (!n || *n < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(*n);
}

std::optional<std::uint64_t> number(const std::string& text) {
    const std::string t(text::trim(text));
    if (t.empty() || t == "max")
        return std::nullopt;
    return unsigned_number(t);
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t\n", at);
        if (start == std::string_view::npos)
            break;
        const size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
        out.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return out;
}

// Measured (docs/benchmarks.md): DNxHR 1080p takes about 155 MB and 78 MB
// a thread; 4K about 3.5 times that. Per megapixel, rounded up.
constexpr double kBaseBytesPerPixel = 80.0;
constexpr double kThreadBytesPerPixel = 38.0;

} // namespace

unsigned cores_within(unsigned affinity, const std::string& cpu_max) {
    affinity = std::max(affinity, 1u);
    const std::vector<std::string> parts = words(cpu_max);
    if (parts.size() != 2 || parts[0] == "max")
        return affinity;
    const std::optional<std::uint64_t> quota = unsigned_number(parts[0]);
    const std::optional<std::uint64_t> period = unsigned_number(parts[1]);
    if (!quota || !period || *period == 0)
        return affinity;
    const auto cores = static_cast<unsigned>((*quota + *period - 1) / *period);
    return std::clamp(cores, 1u, affinity);
}

std::optional<std::uint64_t> mem_available(const std::string& meminfo) {
    for (const std::string& line : text::split_lines(meminfo)) {
        if (line.rfind("MemAvailable:", 0) != 0)
            continue;
        const std::vector<std::string> parts = words(line.substr(13));
        if (parts.empty())
            return std::nullopt;
        if (const std::optional<std::uint64_t> kb = unsigned_number(parts[0]))
            return *kb * 1024;
    }
    return std::nullopt;
}

Machine this_machine() {
    Machine machine;
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned affinity = 1;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        affinity = static_cast<unsigned>(CPU_COUNT(&set));
    machine.cores = std::max(affinity, 1u);
    machine.memory = mem_available(read_or_empty("/proc/meminfo"));
    // Each level up the hierarchy may hold a tighter limit.
    for (std::string dir = own_cgroup(); dir.size() > std::string("/sys/fs/cgroup").size();
         dir = paths::dir_name(dir)) {
        machine.cores = cores_within(machine.cores, read_or_empty(dir + "/cpu.max"));
        const std::optional<std::uint64_t> limit = number(read_or_empty(dir + "/memory.max"));
        if (!limit)
            continue;
        const std::uint64_t used = number(read_or_empty(dir + "/memory.current")).value_or(0);
        const std::uint64_t left = *limit > used ? *limit - used : 0;
        machine.memory = machine.memory ? std::min(*machine.memory, left) : left;
    }
    return machine;
}

std::uint64_t memory_needed(const Work& work, unsigned threads, unsigned cores) {
    if (!work.picture)
        return 64ull << 20;
    const double pixels = double(std::max(work.width, 1)) * double(std::max(work.height, 1));
    const double t = threads == 0 ? double(std::max(cores, 1u)) : double(threads);
    return static_cast<std::uint64_t>(pixels * (kBaseBytesPerPixel + kThreadBytesPerPixel * t));
}

Plan plan(const Machine& machine, unsigned requested, const std::vector<Work>& works) {
    const unsigned cores = std::max(machine.cores, 1u);
    auto share = [&](unsigned jobs) {
        return jobs <= 1 ? 0u : std::max(1u, (cores + jobs - 1) / jobs);
    };
    if (requested > 0)
        return {requested, share(requested)};
    const bool wide =
        std::any_of(works.begin(), works.end(), [](const Work& w) { return w.wide_encoder; });
    // Measured (docs/benchmarks.md): twelve 1080p clips on 15 cores go
    // fastest eight at a time with two threads each; four at once with four
    // threads take about a tenth longer, ffmpeg's own threads much longer
    // and far more memory. On 2 cores two at a time with a thread each take
    // about a seventh less than one at a time.
    const unsigned per_job = wide ? 8 : 2;
    unsigned jobs = std::max(1u, (cores + per_job - 1) / per_job);
    if (!wide && cores >= 2)
        jobs = std::max(jobs, 2u);
    const auto pictures = static_cast<unsigned>(
        std::count_if(works.begin(), works.end(), [](const Work& w) { return w.picture; }));
    jobs = std::clamp(pictures, 1u, jobs);
    // The largest picture sets what each may take.
    Work largest;
    largest.width = largest.height = 1;
    for (const Work& w : works)
        if (w.picture && double(w.width) * w.height > double(largest.width) * largest.height)
            largest = w;
    auto threads = [&](unsigned n) { return std::min(8u, std::max(1u, (cores + n - 1) / n)); };
    if (machine.memory)
        while (jobs > 1 && jobs * memory_needed(largest, threads(jobs), cores) > *machine.memory)
            --jobs;
    // Alone on a small machine: ffmpeg's own threads, today's command.
    if (jobs == 1 && cores < 4)
        return {1, 0};
    return {jobs, threads(jobs)};
}

} // namespace vc::capacity
