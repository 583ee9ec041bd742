// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtures.h"
#include "paths.h"
#include "utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vc;

// The split falls at the last dot of the final path component, so the dot in "/a.b/noext" counts
// for nothing. Dots that open the component belong to the root: "..mp4" has no extension, while
// ".hidden.mp4" still gives ".mp4". In each row root and extension join up to the input again,
// even for "clip.", whose extension is the lone dot.
TEST(Paths, ExtensionRule) {
    struct Case {
        const char* name;
        const char* root;
        const char* ext;
    } cases[] = {
        {"clip.mp4", "clip", ".mp4"},
        {"my.trip.final.mkv", "my.trip.final", ".mkv"},
        {"clip.tar.gz", "clip.tar", ".gz"},
        {"clip.MOV", "clip", ".MOV"},
        {"clip.", "clip", "."},
        {"noext", "noext", ""},
        {".hidden", ".hidden", ""},
        {".hidden.mp4", ".hidden", ".mp4"},
        {"..mp4", "..mp4", ""},
        {"/a.b/noext", "/a.b/noext", ""},
        {"/o/x_DR_compatible.mov", "/o/x_DR_compatible", ".mov"},
    };
    for (const auto& c : cases) {
        auto [root, ext] = paths::split_ext(c.name);
        EXPECT_EQ(root, c.root) << c.name;
        EXPECT_EQ(ext, c.ext) << c.name;
    }
}

// Normalizing works on the text, since none of these paths has to exist. A ".." cancels the
// component before it, vanishes at the root and stays when a relative path climbs out: in
// "a/../.." the first one removes "a", the second remains. Exactly two leading slashes are kept,
// three become one.
TEST(Paths, NormalizeAndDirName) {
    struct Case {
        const char* in;
        const char* out;
    } norm[] = {
        {"/a/./b//c/", "/a/b/c"},
        {"/a/b/../c", "/a/c"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"//a/b", "//a/b"},
        {"///a//b", "/a/b"},
        {"a/../..", ".."},
        {"", "."},
        {"/", "/"},
        {"//", "//"},
    };
    for (const auto& c : norm)
        EXPECT_EQ(paths::normalize(c.in), c.out) << c.in;
    // dir_name does not normalize: "v/sub/" gives "v/sub", as the part after the last slash is
    // empty. Slashes that end the result are dropped, unless it consists of slashes alone, as with
    // "//x".
    Case dirs[] = {{"/v/clip.mp4", "/v"}, {"clip.mp4", ""}, {"/clip.mp4", "/"},
                   {"a//b", "a"},         {"//x", "//"},    {"v/sub/", "v/sub"}};
    for (const auto& c : dirs)
        EXPECT_EQ(paths::dir_name(c.in), c.out) << c.in;
}

TEST(GenerateOutputPath, NamesAndPrefix) {
    test::TempDir tmp;
    // Relative inputs resolve against this directory, so "clip.mp4" and the absolute path in here
    // count as the same place.
    test::ScopedCwd cwd(tmp.path());
    std::string here = tmp.path();
    // The prefix appears where input and output directories are equal once normalized, yet the
    // result keeps the directory as it was spelled: "/v/." matches "/v" and yields
    // "/v/./recoded_clip_DR_compatible.mov".
    struct Case {
        std::string input, output_dir, expected;
    } cases[] = {
        {"/v/clip.mp4", "/o", "/o/clip_DR_compatible.mov"},
        {"/v/clip.mp4", "/v", "/v/recoded_clip_DR_compatible.mov"},
        {"/v/clip.mp4", "/v/", "/v/recoded_clip_DR_compatible.mov"},
        {"/v/clip.mp4", "/v/.", "/v/./recoded_clip_DR_compatible.mov"},
        {"/v/clip.mp4", "/o/../v", "/o/../v/recoded_clip_DR_compatible.mov"},
        {"/v/clip.mov", "/o", "/o/clip_DR_compatible.mov"},
        {"/v/.hidden", "/o", "/o/.hidden_DR_compatible.mov"},
        {"/v/..mp4", "/o", "/o/..mp4_DR_compatible.mov"},
        {"clip.mp4", ".", "./recoded_clip_DR_compatible.mov"},
        {"clip.mp4", here, here + "/recoded_clip_DR_compatible.mov"},
        {"clip.mp4", "", "recoded_clip_DR_compatible.mov"},
        {"sub/clip.mp4", "out", "out/clip_DR_compatible.mov"},
        {"sub/clip.mp4", "sub/", "sub/recoded_clip_DR_compatible.mov"},
        {"/clip.mp4", "/", "/recoded_clip_DR_compatible.mov"},
        {"//srv/clip.mp4", "/srv", "/srv/clip_DR_compatible.mov"}, // "//" is kept apart
        {"/V/clip.mp4", "/v", "/v/clip_DR_compatible.mov"},        // case counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(generate_output_path(c.input, c.output_dir), c.expected)
            << c.input << " -> " << c.output_dir;
    // The directories differ, so the given prefix "p_" stays unused while suffix and extension
    // apply.
    EXPECT_EQ(generate_output_path("/v/a.mkv", "/o", "_x", "p_", ".avi"), "/o/a_x.avi");
}

TEST(GenerateOutputPath, SymbolicLinksAreNotFollowed) {
    test::TempDir tmp;
    ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((tmp / "out").c_str(), (tmp / "link").c_str()), 0);
    // Both names lead to one directory, but their texts differ, so no prefix is added.
    EXPECT_EQ(generate_output_path(tmp / "link/clip.mp4", tmp / "out"),
              tmp / "out/clip_DR_compatible.mov");
}

// Replacement comes before trimming: "/" turns into "-", which is then stripped from the front,
// leaving nothing. A caller must therefore expect an empty stem.
TEST(SafeFileStem, AVideoTitleAsAFileName) {
    // One literal below is split after its hex escapes because a following "b" or "c" would be
    // read as another hex digit.
    struct Case {
        std::string title;
        std::string stem;
    } cases[] = {
        {"My holiday talk", "My holiday talk"},
        {"AC/DC: live at \"home\" 'n' *more*?", "AC-DC: live at \"home\" 'n' *more*?"},
        {"--help", "help"},
        {" -. .hidden", "hidden"},
        {"line\nbreak\r\n\ttab \x7f del", "line break tab del"},
        {"a\xc2\x85"
         "b\xe2\x80\xa8"
         "c",
         "a b c"}, // NEL, LS
        {"Über Café 東京 🎬", "Über Café 東京 🎬"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"  trailing  ", "trailing"},
        {"/", ""},
        {"...", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vc::paths::safe_file_stem(c.title), c.stem) << c.title;

    // Cut at a character, never inside one, and without a space at the end.
    std::string accents; // 99 characters, 198 bytes
    for (int i = 0; i < 99; ++i)
        accents += "é";
    // The kept text is 199 bytes; one more "é" would make 201, so it is dropped whole.
    EXPECT_EQ(vc::paths::safe_file_stem("a" + accents + "éé"), "a" + accents);
    EXPECT_EQ(vc::paths::safe_file_stem(std::string(199, 'a') + "é"), std::string(199, 'a'));
    // The space is trimmed after the cut, which could otherwise leave it last.
    EXPECT_EQ(vc::paths::safe_file_stem(std::string(199, 'a') + " b"), std::string(199, 'a'));
    EXPECT_EQ(vc::paths::safe_file_stem("ab cd", 4), "ab c");
}
