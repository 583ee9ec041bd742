// SPDX-License-Identifier: GPL-3.0-or-later
// The window's remembered choices on disk, as two windows open at once keep
// them: each write replaces the file whole.
#include "choices.h"
#include "fixtures.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace vc;

namespace {

// Two writers save their own choices over and over while a reader loads them:
// every load is one writer's whole set, read without a warning, and no
// temporary is left beside the file.
TEST(Choices, TwoWritersAtOnceNeverGarbleTheFile) {
    test::TempDir tmp;
    const std::string file = tmp / "video-converter/window.conf";
    const WindowChoices first{.output_dir = tmp / "a dir with spaces",
                              .quality = "archive",
                              .target = "web",
                              .cookies = "firefox",
                              .dark = false,
                              .options = {.all_audio = true, .deinterlace = Deinterlace::Field}};
    const WindowChoices second{
        .quality = "low",
        .cookies = "chromium",
        .options = {
            .audio_depth = 24, .keep_10bit = true, .strip_metadata = true, .skip_existing = true}};
    std::filesystem::create_directories(first.output_dir);
    ASSERT_EQ(save_choices(file, first), std::nullopt);
    ASSERT_EQ(load_choices(file), first);

    std::atomic<int> writing{2};
    std::atomic<int> failed_writes{0};
    auto writer = [&](const WindowChoices& mine) {
        for (int i = 0; i < 300; ++i)
            if (save_choices(file, mine))
                ++failed_writes;
        --writing;
    };
    std::thread a(writer, std::cref(first));
    std::thread b(writer, std::cref(second));
    int loads = 0, garbled = 0, warned_loads = 0;
    while (writing > 0 || loads == 0) {
        bool warned = false;
        const WindowChoices seen = load_choices(file, &warned);
        ++loads;
        garbled += seen != first && seen != second;
        warned_loads += warned;
    }
    a.join();
    b.join();
    EXPECT_EQ(failed_writes, 0);
    EXPECT_EQ(garbled, 0) << "of " << loads << " loads";
    EXPECT_EQ(warned_loads, 0);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(tmp / "video-converter"))
        left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"window.conf"});
}

} // namespace
