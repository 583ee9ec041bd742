// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloader.h"
#include "fixtures.h"
#include "tool_runner.h"

#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace vc;

namespace {
const std::string kName = "yt_dlp_downloaded_video.mp4";
const std::string kFormat = "'bestvideo[ext!=webm]+bestaudio[ext!=webm]/best[ext!=webm]'";
} // namespace

class Download : public ::testing::Test {
protected:
    test::TempDir tmp;
    test::TempDir site{"vc-site"};
    test::ScopedCwd cwd{tmp.path()};
    std::string out_dir = tmp / "out";

    void SetUp() override {
        ::mkdir(out_dir.c_str(), 0755);
        ::mkdir((tmp / "bin").c_str(), 0755);
    }
    std::unique_ptr<test::PathPrepend> fake_yt_dlp(const std::string& body) {
        test::write_script(tmp / "bin/yt-dlp", body);
        return std::make_unique<test::PathPrepend>(tmp / "bin");
    }
    std::string expected_command(const std::string& target, const std::string& url,
                                 const std::string& cookies = "") {
        return "yt-dlp --format " + kFormat + " --output " + target +
               " --no-playlist --force-overwrites --quiet --no-warnings " + cookies + "-- " + url;
    }
};

TEST_F(Download, RealYtDlpFetchesFromALocalServer) {
    test::make_clip(site / "one.mp4", {.seconds = 1.0});
    test::HttpServer server(site.path());
    struct Case {
        std::optional<std::string> dir;
        std::string expected;
    } cases[] = {
        {out_dir, out_dir + "/" + kName},
        {out_dir + "/", out_dir + "/" + kName}, // no doubled "/"
        {std::nullopt, tmp / kName},            // the working directory
    };
    for (const auto& c : cases) {
        test::CaptureOutput console;
        auto path = download_video(server.url("one.mp4"), c.dir, "none");
        console.stop();
        ASSERT_EQ(path, c.expected) << console.err();
        EXPECT_EQ(console.err(), "");
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(test::probe_back(*path).video_codec, "h264");
    }
}

// The file name never changes, so a second address must not be answered with
// the first address's file.
TEST_F(Download, ASecondDownloadReplacesTheFirst) {
    test::make_clip(site / "short.mp4", {.seconds = 1.0});
    test::make_clip(site / "long.mp4", {.seconds = 3.0});
    test::HttpServer server(site.path());
    ASSERT_TRUE(download_video(server.url("short.mp4"), out_dir));
    EXPECT_NEAR(test::probe_back(out_dir + "/" + kName).duration, 1.0, 0.2);
    ASSERT_TRUE(download_video(server.url("long.mp4"), out_dir));
    EXPECT_NEAR(test::probe_back(out_dir + "/" + kName).duration, 3.0, 0.2);
}

TEST_F(Download, RealYtDlpFailures) {
    test::HttpServer server(site.path());
    std::string target = out_dir + "/" + kName;
    struct Case {
        std::string url;
        std::optional<std::string> browser;
        std::string cookie_args;
        std::string stderr_part; // from yt-dlp itself
    } cases[] = {
        {server.url("missing.mp4"), "none", "", "HTTP Error 404"},
        {"-x", std::nullopt, "", "'-x' is not a valid URL"}, // an address, not an option
        {server.url("missing.mp4"), "firefox", "--cookies-from-browser firefox ",
         "could not find firefox cookies database"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv home("HOME", tmp / "home"); // no browser profile there
        test::CaptureOutput console;
        EXPECT_FALSE(download_video(c.url, out_dir, c.browser));
        console.stop();
        const std::string& err = console.err();
        std::string first = "Error running yt-dlp: Command '" +
                            expected_command(target, c.url, c.cookie_args) +
                            "' returned non-zero exit status 1.\nyt-dlp Stderr: ";
        EXPECT_EQ(err.substr(0, first.size()), first) << err;
        EXPECT_NE(err.find(c.stderr_part), std::string::npos) << err;
    }
}

TEST_F(Download, CookiesRuleAndEndOfOptions) {
    auto path = fake_yt_dlp("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + tmp / "args" +
                            "\"; : > \"$4\"");
    std::string target = out_dir + "/" + kName;
    std::string head = "--format\nbestvideo[ext!=webm]+bestaudio[ext!=webm]/best[ext!=webm]\n"
                       "--output\n" +
                       target + "\n--no-playlist\n--force-overwrites\n--quiet\n--no-warnings\n";
    struct Case {
        std::optional<std::string> browser;
        std::string cookie_args;
    } cases[] = {
        {std::nullopt, ""},
        {"none", ""},
        {"", ""},
        {"firefox", "--cookies-from-browser\nfirefox\n"},
        {"None", "--cookies-from-browser\nNone\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(download_video("-addr with space", out_dir, c.browser), target);
        EXPECT_EQ(test::read_file(tmp / "args"), head + c.cookie_args + "--\n-addr with space\n")
            << c.browser.value_or("(absent)");
    }
}

TEST_F(Download, NoDirectoryNoRun) {
    auto path = fake_yt_dlp(": > \"" + tmp / "ran" + "\"");
    test::write_file(tmp / "plain", "x");
    for (std::string dir : {tmp / "missing", std::string(""), tmp / "plain"}) {
        test::CaptureOutput console;
        EXPECT_FALSE(download_video("http://127.0.0.1:9/x", dir));
        console.stop();
        EXPECT_EQ(console.err(), "Error: Output directory '" + dir +
                                     "' for download does not exist or is not a directory.\n");
    }
    EXPECT_FALSE(test::path_exists(tmp / "ran"));
}

TEST_F(Download, WaitingForTheFile) {
    std::string target = out_dir + "/" + kName;
    {
        // Appears 1.5 s after yt-dlp ended: found by the third test.
        auto path = fake_yt_dlp("(sleep 1.5; : > \"$4\") >/dev/null 2>&1 &");
        auto start = std::chrono::steady_clock::now();
        test::CaptureOutput console;
        EXPECT_EQ(download_video("http://x", out_dir), target);
        console.stop();
        EXPECT_EQ(console.err(), "");
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    }
    ::unlink(target.c_str());
    {
        // Never appears: five tests a second apart, then the message.
        auto path = fake_yt_dlp("exit 0");
        auto start = std::chrono::steady_clock::now();
        test::CaptureOutput console;
        EXPECT_FALSE(download_video("http://x", out_dir));
        console.stop();
        EXPECT_EQ(console.err(),
                  "Error: Downloaded file not found at expected path after 5 retries: " + target +
                      "\n");
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    }
}

TEST_F(Download, FakeToolFailures) {
    {
        auto path = fake_yt_dlp("printf 'ok\\377'; : > \"$4\"");
        test::CaptureOutput console;
        EXPECT_FALSE(download_video("http://x", out_dir));
        console.stop();
        EXPECT_EQ(
            console.err().rfind("An unexpected error occurred during download: 'yt-dlp' wrote "
                                "text that is not valid UTF-8",
                                0),
            0u)
            << console.err();
    }
    {
        auto path = fake_yt_dlp("exit 2");
        test::CaptureOutput console;
        EXPECT_FALSE(download_video("http://x", out_dir));
        console.stop();
        EXPECT_EQ(console.err(), "Error running yt-dlp: Command '" +
                                     expected_command(out_dir + "/" + kName, "http://x") +
                                     "' returned non-zero exit status 2.\nyt-dlp Stderr: \n");
    }
    {
        test::ScopedEnv path("PATH", tmp / "bin/none");
        test::CaptureOutput console;
        EXPECT_FALSE(download_video("http://x", out_dir));
        console.stop();
        EXPECT_EQ(console.err(), "Error: yt-dlp not found. Please ensure yt-dlp is installed and "
                                 "in your PATH.\n");
    }
}

TEST_F(Download, StopEndsTheToolOrTheWait) {
    struct Case {
        const char* body;
    } cases[] = {
        {"echo $$ > \"$4.pid\"; exec sleep 300"}, // a hanging download
        {"echo $$ > \"$4.pid\""},                 // no file: the wait
    };
    for (const auto& c : cases) {
        auto path = fake_yt_dlp(c.body);
        std::string pid_file = out_dir + "/" + kName + ".pid";
        ::unlink(pid_file.c_str());
        std::stop_source stop;
        std::thread stopper([&] {
            test::wait_until([&] { return test::path_exists(pid_file); });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop.request_stop();
        });
        test::CaptureOutput console;
        auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(download_video("http://x", out_dir, "none", stop.get_token()), Cancelled);
        auto took = std::chrono::steady_clock::now() - start;
        stopper.join();
        console.stop();
        EXPECT_EQ(console.err(), "") << c.body;
        EXPECT_LT(took, std::chrono::seconds(4)) << c.body; // not the whole five-second wait
        EXPECT_TRUE(test::process_gone(std::stoi(test::read_file(pid_file))));
    }
}
