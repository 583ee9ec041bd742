// SPDX-License-Identifier: GPL-3.0-or-later
// Files under a finished name are whole: the hidden, locked temporary, its
// move to a free name, and what a later run may clear away.

#include "fixtures.h"
#include "output_file.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vc {
namespace {

using test::entries_of;
using test::read_file;
using test::write_file;

std::vector<std::string> partials(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : entries_of(dir))
        if (is_partial_output_name(name))
            found.push_back(name);
    return found;
}

TEST(PartialOutput, IsHiddenTakesTheUmasksModeAndGoesUnlessPlaced) {
    test::TempDir dir;
    const mode_t previous = ::umask(027);
    std::string path;
    {
        PartialOutput partial(dir.path());
        path = partial.path();
        EXPECT_EQ(partials(dir.path()).size(), 1u);
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.path());
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u); // as ffmpeg's own file would have
    }
    ::umask(previous);
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{}) << path;
}

// The name and every number up to the free one are left as they were.
TEST(PartialOutput, IsPlacedUnderTheFirstFreeNameAndNeverReplacesOne) {
    test::TempDir dir;
    const std::string first = dir / "clip_DR_compatible.mov";
    write_file(first, "mine\n");
    write_file(dir / "clip_DR_compatible_1.mov", "mine too\n");
    std::string placed;
    {
        PartialOutput partial(dir.path());
        write_file(partial.path(), "converted\n");
        placed = partial.place(first);
    }
    EXPECT_EQ(placed, dir / "clip_DR_compatible_2.mov");
    EXPECT_EQ(read_file(placed), "converted\n");
    EXPECT_EQ(read_file(first), "mine\n");
    EXPECT_EQ(read_file(dir / "clip_DR_compatible_1.mov"), "mine too\n");
    EXPECT_TRUE(partials(dir.path()).empty());

    // From a given number on: a name below it is not looked at.
    std::filesystem::remove(first);
    PartialOutput partial(dir.path());
    EXPECT_EQ(partial.place(first, 3), dir / "clip_DR_compatible_3.mov");
}

// A temporary that a live run holds stays; one that a killed run left goes,
// a download's directory too; what merely looks like one stays.
TEST(PartialOutput, OnlyUnheldLeftoversAreCleared) {
    test::TempDir dir;
    PartialOutput live(dir.path());
    write_file(live.path(), "being written\n");
    LockedDir live_download(dir.path(), DOWNLOAD_DIR_PREFIX);
    write_file(live_download.path() + "/download.mp4.part", "being fetched\n");
    std::string dead_download;
    {
        LockedDir download(dir.path(), DOWNLOAD_DIR_PREFIX);
        dead_download = download.path();
        // A kill leaves the directory as it was, its lock no longer held.
        std::filesystem::copy(download.path(), dir / "held",
                              std::filesystem::copy_options::recursive);
    }
    std::filesystem::rename(dir / "held", dead_download);
    write_file(dead_download + "/download.mp4.part", "left by a killed run\n");
    write_file(dir / ".video-converter-part-Dead01", "left by a killed run\n");
    write_file(dir / ".video-converter-part-toolong", "not ours\n");
    write_file(dir / "video-converter-part-Abc123", "not hidden: not ours\n");
    std::filesystem::create_directory(dir / ".video-converter-part-Dir123");
    std::filesystem::create_directory(dir / ".video-converter-download-NoLock");

    EXPECT_EQ(remove_stale_partials(dir.path()),
              (std::vector<std::string>{dir / ".video-converter-part-Dead01", dead_download}));
    EXPECT_EQ(read_file(live.path()), "being written\n");
    EXPECT_EQ(read_file(live_download.path() + "/download.mp4.part"), "being fetched\n");
    EXPECT_EQ(entries_of(dir.path()).size(), 6u);
    EXPECT_TRUE(remove_stale_partials(dir.path()).empty());
}

// What a conversion removes after a failure is the very file its tool made:
// not a file that replaced it, nor an older file moved to its name.
TEST(FileIdentity, RemovesOnlyTheFileItWasTakenFrom) {
    test::TempDir dir;
    const std::string path = dir / "out.mov";
    write_file(path, "ffmpeg's\n");
    std::optional<FileIdentity> made = regular_file_identity(path);
    ASSERT_TRUE(made);

    write_file(dir / "other", "someone else's\n");
    std::filesystem::rename(dir / "other", path);
    EXPECT_FALSE(remove_if_same(path, *made));
    EXPECT_EQ(read_file(path), "someone else's\n");

    // Born before the tool started (where the file system keeps birth times).
    timespec later{};
    ::clock_gettime(CLOCK_REALTIME, &later);
    later.tv_sec += 60;
    struct statx st {};
    ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &st), 0);
    if (st.stx_mask & STATX_BTIME) {
        EXPECT_FALSE(regular_file_identity(path, later));
    }

    made = regular_file_identity(path);
    ASSERT_TRUE(made);
    EXPECT_TRUE(remove_if_same(path, *made));
    EXPECT_FALSE(test::path_exists(path));
    EXPECT_FALSE(regular_file_identity(dir.path())); // a directory is never one
}

TEST(KeepLog, CopiesIntoANewDirectoryUnderANameOfItsOwn) {
    test::TempDir dir;
    write_file(dir / "ffmpeg_output.log", "Input dimensions too small\n");
    const std::string logs = dir / "state/video-converter/logs";
    const std::string a = keep_log(dir / "ffmpeg_output.log", logs, "/cards/a/clip.mp4");
    const std::string b = keep_log(dir / "ffmpeg_output.log", logs, "/cards/b/clip.mp4");
    EXPECT_NE(a, b);
    for (const std::string& kept : {a, b}) {
        EXPECT_TRUE(kept.starts_with(logs + "/clip.mp4-")) << kept;
        EXPECT_EQ(read_file(kept), "Input dimensions too small\n");
    }
    EXPECT_THROW(keep_log(dir / "missing.log", logs, "clip.mp4"), std::system_error);
}

} // namespace
} // namespace vc
