// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>

TEST(ProgressFile, OutTimeFromTheLastLineThatHoldsIt) {
    const std::string block = "frame=10\nout_time_us=400000\nout_time_ms=400000\nout_time=00:00:"
                              "00.400000\nprogress=continue\n";
    struct Case {
        std::string content;
        std::optional<std::int64_t> us;
    } cases[] = {
        {"", {}},
        {"frame=1\nprogress=continue\n", {}},
        {block, 400000},
        {block + "out_time_ms=2500000\nprogress=end\n", 2500000},
        {"out_time_ms=2500000", 2500000},      // no line break at the end
        {"out_time_ms=2500000\r\n", 2500000},  // CRLF
        {"x\rout_time_ms=-7\r", -7},           // lone CR ends lines too
        {"out_time_ms = 2500000 \n", 2500000}, // blanks around the value
        {"out_time_ms=25=99\n", 25},           // only up to the second "="
        {"out_time_ms=N/A\n", {}},
        {"out_time_ms=1.5\n", {}},
        {"out_time_ms=\n", {}},
        {"out_time_ms\n", {}},                           // no "="
        {block + "out_time_ms=abc\nprogress=end\n", {}}, // an earlier number does not count
        {"out_time_ms=99999999999999999999\n", {}},      // too wide
        {"a out_time_ms b=12\n", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vc::progress_out_time_us(c.content), c.us) << c.content;
}

TEST(ProgressFile, ReadingTakesTheLastCompleteLines) {
    struct Case {
        std::string content;
        std::optional<double> seconds, speed;
        bool ended;
    } cases[] = {
        {"", {}, {}, false},
        {"out_time_ms=2000000\nspeed=1.5x\nprogress=continue\n", 2.0, 1.5, false},
        {"out_time_ms=2000000\nspeed= 2x\nprogress=end\n", 2.0, 2.0, true},
        {"speed=N/A\nout_time_ms=1000000\n", 1.0, {}, false},          // not known yet
        {"speed=0x\n", {}, {}, false},                                 // no use for a time left
        {"out_time_ms=1000000\nspeed=1.5x\nspeed=3", 1.0, 1.5, false}, // half-written line
        {"out_time_ms=-5\n", {}, {}, false},
    };
    for (const auto& c : cases) {
        const vc::ProgressReading r = vc::read_progress(c.content);
        EXPECT_EQ(r.seconds, c.seconds) << c.content;
        EXPECT_EQ(r.speed, c.speed) << c.content;
        EXPECT_EQ(r.ended, c.ended) << c.content;
    }
}

TEST(ProgressFile, FinalSecondsOfAFinishedRun) {
    struct Case {
        std::string content;
        std::optional<double> seconds;
    } cases[] = {
        {"", {}},
        {"frame=0\nprogress=end\n", {}},
        {"out_time_ms=3880078\nprogress=end\n", 3.880078},
        {"out_time_ms=1000000\nout_time_ms=8000000\nprogress=end\n", 8.0},
        {"out_time_ms=0\nprogress=end\n", 0.0},
        {"out_time_ms=N/A\nprogress=end\n", 0.0}, // nothing written
        {"out_time_ms=-23000\nprogress=end\n", 0.0},
        {"out_time_ms=abc\nprogress=end\n", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vc::progress_final_seconds(c.content), c.seconds) << c.content;
}

// The pictures written, from the last complete block's "frame=".
TEST(ProgressFile, FramesWritten) {
    struct Case {
        const char* content;
        std::optional<std::int64_t> frames;
    } cases[] = {
        {"frame=1\nout_time_ms=0\nprogress=continue\nframe=20\nprogress=end\n", 20},
        {"frame=  7\nprogress=end\n", 7},
        {"out_time_ms=1000\nprogress=end\n", std::nullopt},
        {"frame=N/A\nprogress=end\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vc::progress_frames(c.content), c.frames) << c.content;
}

TEST(ProgressFile, SpeedLeavesOutTheTimeStopped) {
    struct Case {
        std::optional<double> seconds, speed;
        double paused;
        std::optional<double> expected;
    } cases[] = {
        {10, 2.0, 0, 2.0},   // never stopped
        {10, 1.0, 5, 2.0},   // 10 s of wall time, half of it stopped
        {30, 0.5, 20, 0.75}, // 60 s, 40 of them running
        {10, 1.0, 10, 1.0},  // stopped the whole time by the numbers: ffmpeg's own
        {10, 1.0, 12, 1.0},  // stopped longer than ffmpeg ran (it started late)
        {{}, 1.5, 5, 1.5},   // no output time yet
        {0, 1.5, 5, 1.5},    // nothing written yet
        {10, {}, 5, {}},     // no speed yet
    };
    for (const auto& c : cases) {
        vc::ProgressReading reading;
        reading.seconds = c.seconds;
        reading.speed = c.speed;
        EXPECT_EQ(vc::speed_without_pause(reading, c.paused), c.expected)
            << c.seconds.value_or(-1) << " s at " << c.speed.value_or(-1) << "x, " << c.paused
            << " s stopped";
    }
}
