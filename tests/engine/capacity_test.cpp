// SPDX-License-Identifier: GPL-3.0-or-later
#include "capacity.h"

#include <gtest/gtest.h>

using vc::capacity::Machine;
using vc::capacity::Plan;
using vc::capacity::Work;

// Checks how the engine sizes its work to the machine: cores_within() bounds the affinity's cores
// by a cgroup quota, mem_available() reads the free memory, and plan() turns cores, memory and a
// list of files into jobs and threads for each job. The tables feed plain text and numbers to
// these functions, so the expected values hold on any host; one test asks this_machine() about the
// real one. A quota is rounded up, so 150000 of 100000 gives 2 cores, and one that cannot be read
// or has a zero period leaves the affinity as it is.
TEST(Capacity, ACgroupQuotaCapsTheCoresOfTheAffinity) {
    struct Case {
        unsigned affinity;
        const char* cpu_max;
        unsigned cores;
    } cases[] = {
        {15, "max 100000\n", 15},
        {15, "200000 100000\n", 2},
        {15, "150000 100000", 2},
        {2, "800000 100000", 2},
        {4, "", 4},
        {4, "garbage", 4},
        {8, "50000 100000", 1},
        {8, "100000 0", 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vc::capacity::cores_within(c.affinity, c.cpu_max), c.cores) << c.cpu_max;
}

TEST(Capacity, MemAvailableIsReadInBytes) {
    // The kernel counts in kB of 1024 bytes; the other two lines show that neither the total nor
    // the free figure is taken instead.
    EXPECT_EQ(vc::capacity::mem_available("MemTotal:       24000000 kB\n"
                                          "MemFree:         1000 kB\n"
                                          "MemAvailable:   16000000 kB\n"),
              16000000ull * 1024);
    // Without its line the answer is empty rather than 0, so unknown memory cannot pass for none.
    EXPECT_EQ(vc::capacity::mem_available("MemTotal: 1 kB\n"), std::nullopt);
}

TEST(Capacity, ThisMachineHasAtLeastOneCore) {
    const Machine machine = vc::capacity::this_machine();
    EXPECT_GE(machine.cores, 1u);
    // Asserted, not expected, because the next line dereferences it.
    ASSERT_TRUE(machine.memory);
    EXPECT_GT(*machine.memory, 0u);
}

// The plan's rule for machines of every size, given as numbers: no test
// depends on the size of the machine it runs on.
TEST(Capacity, PlanFromCoresMemoryAndFiles) {
    const std::uint64_t plenty = 64ull << 30;
    // The third field marks an x264 job, which is planned by its own rule; the fourth, when false,
    // a file without a picture.
    const Work hd{}, uhd{3840, 2160}, web{1920, 1080, true};
    const Work sound{0, 0, false, false};
    struct Case {
        const char* what;
        Machine machine;
        unsigned requested;
        std::vector<Work> works;
        Plan plan;
    } cases[] = {
        {"asked for one: ffmpeg's own threads", {15, plenty}, 1, {hd, hd}, {1, 0}},
        {"asked for three: a third of the cores each", {15, plenty}, 3, {hd}, {3, 5}},
        {"two cores: two of one thread", {2, plenty}, 0, std::vector<Work>(12, hd), {2, 1}},
        {"two cores, one file: ffmpeg's own threads", {2, plenty}, 0, {hd}, {1, 0}},
        {"two cores, x264: one at a time, as today", {2, plenty}, 0, {web, web}, {1, 0}},
        {"fifteen cores: eight of two threads", {15, plenty}, 0, std::vector<Work>(12, hd), {8, 2}},
        {"no more than the files", {15, plenty}, 0, {hd, hd}, {2, 8}},
        {"one file: up to eight threads", {15, plenty}, 0, {hd}, {1, 8}},
        {"x264 spreads itself: one for each 8 cores",
         {16, plenty},
         0,
         std::vector<Work>(6, web),
         {2, 8}},
        {"sound alone counts as no picture", {15, plenty}, 0, {sound, sound, hd}, {1, 8}},
        {"4K in little memory: fewer at once",
         {16, 4ull << 30},
         0,
         std::vector<Work>(4, uhd),
         {1, 8}},
        {"4K with enough: four of four", {16, 16ull << 30}, 0, std::vector<Work>(4, uhd), {4, 4}},
    };
    for (const Case& c : cases) {
        // Threads are the cores shared among the jobs, rounded up and held to 8: 15 cores over 8
        // jobs give 2, over 2 jobs 8.
        const Plan plan = vc::capacity::plan(c.machine, c.requested, c.works);
        EXPECT_EQ(plan.jobs, c.plan.jobs) << c.what;
        EXPECT_EQ(plan.threads, c.plan.threads) << c.what;
    }
}

TEST(Capacity, A4KConversionNeedsAboutThreeTimesA1080pOnesMemory) {
    // 4K has four times the pixels, and the bounds leave room for a cost that does not grow
    // strictly with them.
    const double ratio = double(vc::capacity::memory_needed({3840, 2160}, 4, 15)) /
                         double(vc::capacity::memory_needed({1920, 1080}, 4, 15));
    EXPECT_GT(ratio, 2.5);
    EXPECT_LT(ratio, 4.5);
    // ffmpeg's own threads are about one a core.
    EXPECT_EQ(vc::capacity::memory_needed({}, 0, 15), vc::capacity::memory_needed({}, 15, 15));
}
