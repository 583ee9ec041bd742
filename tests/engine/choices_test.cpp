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
                              .options = {.all_audio = true, .deinterlace = Deinterlace::Field},
                              .watched = {{.folder = tmp / "in = \"cam A\" été",
                                           .output_dir = tmp / "a dir with spaces",
                                           .quality = "low",
                                           .options = {.audio_depth = 24, .files_at_once = 2}},
                                          {.folder = "/-leading dash", .target = "web"}}};
    const WindowChoices second{.quality = "low",
                               .cookies = "chromium",
                               .options = {.audio_depth = 24,
                                           .keep_10bit = true,
                                           .strip_metadata = true,
                                           .skip_existing = true,
                                           .files_at_once = 3}};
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

// Watched folders and the last browsed folder come back as written; a
// folder's own lines before any folder, a relative or empty folder, and a
// key that is the window's alone are the lines left unread, and the rest of
// the file still holds.
TEST(Choices, WatchedFoldersAndWhatCannotBeRead) {
    test::TempDir tmp;
    const std::string file = tmp / "window.conf";
    const WindowChoices kept{.browse_dir = tmp / "clips",
                             .watched = {{.folder = "/media/card/DCIM", .quality = "archive"},
                                         {.folder = "/home/me/in", .output_dir = "/home/me/out"}}};
    ASSERT_EQ(save_choices(file, kept), std::nullopt);
    bool warned = true;
    EXPECT_EQ(load_choices(file, &warned), kept);
    EXPECT_FALSE(warned);

    test::write_file(file, "watch.quality=low\n"
                           "watch=relative/in\n"
                           "watch=\n"
                           "watch=/in\n"
                           "watch.cookies=firefox\n"
                           "watch.quality=high\n"
                           "watch.skip_existing=maybe\n"
                           "watch=/other\n"
                           "watch.audio_depth=24\n"
                           "browse_dir=here\n"
                           "files_at_once=0\n"
                           "watch.files_at_once=4\n");
    test::CaptureOutput capture;
    const WindowChoices read = load_choices(file, &warned);
    capture.stop();
    EXPECT_TRUE(warned);
    EXPECT_TRUE(test::contains(capture.err(), "could not be read (1, 2, 3, 5, 7, 10, 11)"))
        << capture.err();
    ASSERT_EQ(read.watched.size(), 2u);
    EXPECT_EQ(read.watched[0], (WatchedChoice{.folder = "/in", .quality = "high"}));
    EXPECT_EQ(read.watched[1], (WatchedChoice{.folder = "/other",
                                              .options = {.audio_depth = 24, .files_at_once = 4}}));
    EXPECT_EQ(read.options.files_at_once, 0);
    EXPECT_EQ(read.browse_dir, "");
}

} // namespace
