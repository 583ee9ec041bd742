// SPDX-License-Identifier: GPL-3.0-or-later
// The size estimate against files the real ffmpeg writes.

#include "converter.h"
#include "estimate.h"
#include "fixtures.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

// One second at 640x360 and 25 fps: 25 frames, so the picture data outweighs
// the container; the sound (44.1 kHz mono) is in the estimate too.
TEST(Estimate, WithinFifteenPercentOfRealFiles) {
    vc::test::TempDir tmp{"vc-estimate"};
    std::string clip = vc::test::make_clip(tmp / "clip.mp4", {.width = 640, .height = 360});
    struct Case {
        std::string profile, pix_fmt;
    } cases[] = {{"dnxhr_lb", "yuv422p"}, {"dnxhr_sq", "yuv422p"}, {"dnxhr_hqx", "yuv422p10le"}};
    for (const auto& c : cases) {
        std::string out = tmp / (c.profile + ".mov");
        vc::test::run_capture({"ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-c:v", "dnxhd",
                               "-profile:v", c.profile, "-pix_fmt", c.pix_fmt, "-c:a", "pcm_s16le",
                               out});
        auto measured = static_cast<double>(std::filesystem::file_size(out));
        auto estimated = static_cast<double>(
            vc::estimate::output_bytes(c.profile, 640, 360, 25, 1.0, {{44100, 1}}, 16));
        std::printf("%-10s estimated %9.0f measured %9.0f (%+.1f%%)\n", c.profile.c_str(),
                    estimated, measured, (estimated / measured - 1) * 100);
        EXPECT_NEAR(estimated / measured, 1.0, 0.15) << c.profile;
    }
}

TEST(Estimate, FiguresAndUnknownProfile) {
    // Avid's figure: 1080p HQ at 29.97 fps is 220 Mb/s.
    EXPECT_NEAR(vc::estimate::frame_bytes("dnxhr_hq", 1920, 1080) * 8 * 29.97 / 1e6, 220, 2);
    EXPECT_EQ(vc::estimate::frame_bytes("dnxhr_lb", 16, 16), 8192u); // the encoder's smallest
    // An hour of 4K HQX at 25 fps with 24-bit stereo.
    auto hour = vc::estimate::output_bytes("dnxhr_hqx", 3840, 2160, 25, 3600, {{48000, 2}}, 24);
    EXPECT_EQ(vc::estimate::size_text(hour), "329 GB");
    EXPECT_EQ(vc::estimate::size_text(1'650'000'000), "1.6 GB");
    EXPECT_EQ(vc::estimate::size_text(240'400'000), "240 MB");
    EXPECT_EQ(vc::estimate::size_text(320'000), "0.3 MB");
    EXPECT_THROW(vc::estimate::frame_bytes("dnxhd_36", 1920, 1080), vc::config::LookupError);
}

TEST(Estimate, PixelFormatBits) {
    struct Case {
        const char* pix_fmt;
        int bits;
    } cases[] = {{"yuv420p", 8},      {"yuvj420p", 8},  {"yuv420p10le", 10}, {"p010le", 10},
                 {"yuv444p12le", 12}, {"gray10le", 10}, {"rgb48le", 16},     {"rgb565le", 8},
                 {"nv12", 8},         {"gbrp10be", 10}};
    for (const auto& c : cases)
        EXPECT_EQ(vc::pix_fmt_bits(c.pix_fmt), c.bits) << c.pix_fmt;
}
