// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloader.h"
#include "fixtures.h"
#include "text.h"
#include "tool_runner.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>

using namespace vc;

namespace {
const std::string kName = "yt_dlp_downloaded_video.mp4";
// The single quotes belong to the command as error messages print it, quoted for a shell. yt-dlp
// itself receives the value without them, as the argument test below expects.
const std::string kFormat = "'bestvideo[ext!=webm]+bestaudio[ext!=webm]/best[ext!=webm]'";

// yt-dlp's hidden working directory, whose name is random, as "<work>".
std::string scrubbed(const std::string& text) {
    // Only the six random characters vary, so the pattern fixes the rest of the directory name. A
    // path that does not match passes through unchanged and then fails the comparison.
    static const std::regex work("/\\.video-converter-download-[A-Za-z0-9]{6}/");
    return std::regex_replace(text, work, "/<work>/");
}
} // namespace

// Gives each test an output directory, a separate directory to serve files from, and a working
// directory inside tmp, where a download without a directory lands. The order of the members
// matters: cwd and out_dir are built from tmp, so tmp must be declared before them.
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
    // Puts a shell script named yt-dlp ahead of the installed one. The caller must keep the
    // returned guard while the script is needed. In the scripts "$4" is the output path, because
    // the arguments begin with --format, its value, --output and then the path.
    std::unique_ptr<test::PathPrepend> fake_yt_dlp(const std::string& body) {
        test::write_script(tmp / "bin/yt-dlp", body);
        return std::make_unique<test::PathPrepend>(tmp / "bin");
    }
    // yt-dlp writes in its working directory in out_dir.
    std::string expected_command(const std::string& url, const std::string& cookies = "") {
        // The cookies text goes directly in front of "-- ", so a value that is not empty must end
        // with a space, as in "--cookies-from-browser firefox ". The result holds "<work>" and
        // matches only text that has been through scrubbed().
        return "yt-dlp --format " + kFormat + " --output " + out_dir + "/<work>/" + kName +
               " --no-playlist --quiet --no-warnings " + cookies + "-- " + url;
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
    // The file is deleted after each pass. Left in place, it would make the second case, which
    // uses the same directory, come back with the name ending in _1.
    for (const auto& c : cases) {
        test::CaptureOutput console;
        auto path = download_video(server.url("one.mp4"), c.dir, "none");
        // Capturing ends before the checks, so that what gtest prints about a failure does not go
        // into the captured text.
        console.stop();
        ASSERT_EQ(path, c.expected) << console.err();
        EXPECT_EQ(console.err(), "");
        EXPECT_EQ(console.out(), "");
        EXPECT_EQ(test::probe_back(*path).video_codec, "h264");
        ::unlink(path->c_str());
    }
    EXPECT_EQ(test::entries_of(out_dir), std::vector<std::string>{}); // no working directory
}

// A second address, or a file of the user's of that name, is never replaced,
// nor answered with the file that is there: each download takes the next
// free name, even when the name yt-dlp started for was taken meanwhile.
TEST_F(Download, NeverReplacesAFile) {
    test::make_clip(site / "short.mp4", {.seconds = 1.0});
    test::make_clip(site / "long.mp4", {.seconds = 3.0});
    test::HttpServer server(site.path());
    test::write_file(out_dir + "/" + kName, "mine");
    // The plain name is taken by the user's file, so the first download gets _1 and the next one
    // _2.
    EXPECT_EQ(download_video(server.url("short.mp4"), out_dir),
              out_dir + "/yt_dlp_downloaded_video_1.mp4");
    EXPECT_EQ(download_video(server.url("long.mp4"), out_dir),
              out_dir + "/yt_dlp_downloaded_video_2.mp4");
    EXPECT_EQ(test::read_file(out_dir + "/" + kName), "mine");
    // The clips last 1 and 3 seconds, so the durations prove which address ended up in which file.
    EXPECT_NEAR(test::probe_back(out_dir + "/yt_dlp_downloaded_video_1.mp4").duration, 1.0, 0.2);
    EXPECT_NEAR(test::probe_back(out_dir + "/yt_dlp_downloaded_video_2.mp4").duration, 3.0, 0.2);

    // Another program takes the next name while yt-dlp runs.
    const std::string third = out_dir + "/yt_dlp_downloaded_video_3.mp4";
    // When this run starts, _3 is the next free name. The script writes its video to the working
    // directory and meanwhile creates _3 in the output directory, so the finished file has to move
    // on to _4 and leave "theirs" alone.
    auto path = fake_yt_dlp("printf video > \"$4\"; printf theirs > \"" + third + "\"");
    EXPECT_EQ(download_video("http://x", out_dir), out_dir + "/yt_dlp_downloaded_video_4.mp4");
    EXPECT_EQ(test::read_file(third), "theirs");
    EXPECT_EQ(test::read_file(out_dir + "/yt_dlp_downloaded_video_4.mp4"), "video");
    // An exact listing also shows that no working directory was left beside the five files.
    EXPECT_EQ(test::entries_of(out_dir),
              (std::vector<std::string>{
                  kName, "yt_dlp_downloaded_video_1.mp4", "yt_dlp_downloaded_video_2.mp4",
                  "yt_dlp_downloaded_video_3.mp4", "yt_dlp_downloaded_video_4.mp4"}));
}

// Each failure hands its cause to the caller as well: what yt-dlp said, else
// the message that names it.
TEST_F(Download, RealYtDlpFailures) {
    // The served directory is empty, so a request for missing.mp4 is answered with 404.
    test::HttpServer server(site.path());
    struct Case {
        std::string url;
        std::optional<std::string> browser;
        // As in the printed command, with the trailing space that expected_command() needs.
        std::string cookie_args;
        std::string stderr_part; // from yt-dlp itself, in its last line
    } cases[] = {
        {server.url("missing.mp4"), "none", "", "HTTP Error 404"},
        {"-x", std::nullopt, "", "'-x' is not a valid URL"}, // an address, not an option
        {server.url("missing.mp4"), "firefox", "--cookies-from-browser firefox ",
         "could not find firefox cookies database"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv home("HOME", tmp / "home"); // no browser profile there
        test::CaptureOutput console;
        ToolCause cause;
        EXPECT_FALSE(download_video(c.url, out_dir, c.browser, {}, &cause));
        console.stop();
        const std::string err = scrubbed(console.err());
        std::string first = "Error running yt-dlp: Command '" +
                            expected_command(c.url, c.cookie_args) +
                            "' returned non-zero exit status 1.";
        // The 16 extra characters are the length of the line break and "yt-dlp Stderr: " after it.
        // Only this fixed beginning is compared exactly; yt-dlp's own words follow and are
        // searched for a part.
        EXPECT_EQ(err.substr(0, first.size() + 16), first + "\nyt-dlp Stderr: ") << err;
        EXPECT_NE(err.find(c.stderr_part), std::string::npos) << err;
        // The message is the first printed line alone. What yt-dlp wrote is kept apart in
        // cause.output.
        EXPECT_EQ(scrubbed(cause.message), first);
        EXPECT_NE(cause.output.find(c.stderr_part), std::string::npos) << cause.output;
        EXPECT_FALSE(cause.in_log);
        // The short form, said, is taken from yt-dlp's output without its "ERROR:" prefix. It must
        // name the cause and still occur word for word in the output.
        EXPECT_FALSE(cause.said.starts_with("ERROR:")) << cause.said;
        EXPECT_NE(cause.said.find(c.stderr_part), std::string::npos) << cause.said;
        EXPECT_NE(cause.output.find(cause.said), std::string::npos) << cause.said;
    }
    EXPECT_EQ(test::entries_of(out_dir), std::vector<std::string>{});
}

TEST_F(Download, CookiesRuleAndEndOfOptions) {
    // The script records its arguments one to a line and then creates an empty output file, so
    // that the download counts as a success. An argument with a space in it stays on one line,
    // which shows that it was not split.
    auto path = fake_yt_dlp("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + tmp / "args" +
                            "\"; : > \"$4\"");
    std::string target = out_dir + "/" + kName;
    std::string head = "--format\nbestvideo[ext!=webm]+bestaudio[ext!=webm]/best[ext!=webm]\n"
                       "--output\n" +
                       out_dir + "/<work>/" + kName + "\n--no-playlist\n--quiet\n--no-warnings\n";
    // An absent browser and "none" add no cookie arguments. The comparison is case sensitive:
    // "None" is passed on as if it were the name of a browser.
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
        // The address starts with a dash and holds a space. It must arrive as one argument after
        // "--", where yt-dlp no longer looks for options.
        EXPECT_EQ(download_video("-addr with space", out_dir, c.browser), target);
        EXPECT_EQ(scrubbed(test::read_file(tmp / "args")),
                  head + c.cookie_args + "--\n-addr with space\n")
            << c.browser.value_or("(absent)");
        ::unlink(target.c_str());
    }
}

TEST_F(Download, NoDirectoryNoRun) {
    // The script leaves a mark if it is ever started, which the last check of this test looks for.
    auto path = fake_yt_dlp(": > \"" + tmp / "ran" + "\"");
    test::write_file(tmp / "plain", "x");
    // A plain file is refused just like a missing path: existing is not enough, it has to be a
    // directory.
    for (std::string dir : {tmp / "missing", std::string(""), tmp / "plain"}) {
        test::CaptureOutput console;
        ToolCause cause;
        EXPECT_FALSE(download_video("http://127.0.0.1:9/x", dir, {}, {}, &cause));
        console.stop();
        EXPECT_EQ(console.err(), "Error: Output directory '" + dir +
                                     "' for download does not exist or is not a directory.\n");
        // The caller gets the same text that is printed, without the line break. As no tool ran,
        // there is no output to go with it.
        EXPECT_EQ(cause.message + "\n", console.err());
        EXPECT_EQ(cause.output, "");
    }
    EXPECT_FALSE(test::path_exists(tmp / "ran"));
}

TEST_F(Download, WaitingForTheFile) {
    std::string target = out_dir + "/" + kName;
    {
        // Appears 1.5 s after yt-dlp ended: found by the third test.
        auto path = fake_yt_dlp("(sleep 1.5; : > \"$4\") >/dev/null 2>&1 &");
        // The script ends at once and leaves a background process that creates the file later. Its
        // output is sent to /dev/null so that it does not hold yt-dlp's pipes open, which would
        // keep a reader waiting for their end.
        auto start = std::chrono::steady_clock::now();
        test::CaptureOutput console;
        EXPECT_EQ(download_video("http://x", out_dir), target);
        console.stop();
        EXPECT_EQ(console.err(), "");
        // The tests come at about 0, 1 and 2 seconds. A file made at 1.5 is therefore seen at 2,
        // and the bound leaves 0.1 seconds of slack.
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
        // The message names the final path in the output directory, although yt-dlp was told to
        // write in its working directory.
        EXPECT_EQ(console.err(),
                  "Error: Downloaded file not found at expected path after 5 retries: " + target +
                      "\n");
        // Five tests with a one-second pause after each, the last included, take 5 seconds; the
        // bound allows slightly less.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    }
}

TEST_F(Download, FakeToolFailures) {
    {
        // Octal 377 is the byte 0xFF, which cannot occur in UTF-8. The script exits with 0 and
        // creates its file, yet the download must fail because its output cannot be read as text.
        auto path = fake_yt_dlp("printf 'ok\\377'; : > \"$4\"");
        test::CaptureOutput console;
        EXPECT_FALSE(download_video("http://x", out_dir));
        console.stop();
        // rfind() from position 0 that returns 0 means "starts with"; the rest of the message is
        // left open.
        EXPECT_EQ(
            console.err().rfind("An unexpected error occurred during download: 'yt-dlp' wrote "
                                "text that is not valid UTF-8",
                                0),
            0u)
            << console.err();
    }
    {
        // Nothing said: the first message tells the cause, for a row as well.
        auto path = fake_yt_dlp("exit 2");
        test::CaptureOutput console;
        ToolCause cause;
        EXPECT_FALSE(download_video("http://x", out_dir, {}, {}, &cause));
        console.stop();
        const std::string first = "Error running yt-dlp: Command '" + expected_command("http://x") +
                                  "' returned non-zero exit status 2.";
        // The "yt-dlp Stderr: " label is printed even when nothing follows it.
        EXPECT_EQ(scrubbed(console.err()), first + "\nyt-dlp Stderr: \n");
        EXPECT_EQ(cause.output, "");
        EXPECT_EQ(scrubbed(cause.message), first);
        // With no output to quote, said falls back to the whole first message.
        EXPECT_EQ(scrubbed(cause.said), first);
    }
    {
        // PATH is reduced to one directory that does not exist, so neither a fake nor an installed
        // yt-dlp can be found.
        test::ScopedEnv path("PATH", tmp / "bin/none");
        test::CaptureOutput console;
        ToolCause cause;
        EXPECT_FALSE(download_video("http://x", out_dir, {}, {}, &cause));
        console.stop();
        EXPECT_EQ(console.err(), "Error: yt-dlp not found. Please ensure yt-dlp is installed and "
                                 "in your PATH.\n");
        EXPECT_EQ(cause.message + "\n", console.err());
        // Here said is the message without its leading "Error: ". The message for a failed run
        // starts with "Error running" instead and is kept whole, as checked above.
        EXPECT_EQ(cause.said, "yt-dlp not found. Please ensure yt-dlp is installed and in your "
                              "PATH.");
    }
    EXPECT_EQ(test::entries_of(out_dir), std::vector<std::string>{});
}

TEST_F(Download, StopEndsTheToolOrTheWait) {
    // Both scripts write their process id first. In the hanging one, exec replaces the shell with
    // sleep under the same id, so the recorded id is that of the process that has to be ended.
    struct Case {
        const char* body;
    } cases[] = {
        {"echo $$ > \"$0.pid\"; exec sleep 300"}, // a hanging download
        {"echo $$ > \"$0.pid\""},                 // no file: the wait
    };
    for (const auto& c : cases) {
        auto path = fake_yt_dlp(c.body);
        // The scripts write to "$0.pid", which is this path. The file is removed before each case,
        // or the stopper would find the id of the previous case and ask for the stop too early.
        std::string pid_file = tmp / "bin/yt-dlp.pid";
        ::unlink(pid_file.c_str());
        std::stop_source stop;
        std::thread stopper([&] {
            // Made by the shell before it writes the pid.
            test::wait_until([&] {
                return test::path_exists(pid_file) && test::read_file(pid_file).ends_with('\n');
            });
            // Gives the script that ends at once time to exit, so that the stop falls into the
            // wait for the file and not into the run.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop.request_stop();
        });
        test::CaptureOutput console;
        auto start = std::chrono::steady_clock::now();
        // A stop is reported by an exception, not by an empty result, so that a caller can tell it
        // from a failed download.
        EXPECT_THROW(download_video("http://x", out_dir, "none", stop.get_token()), Cancelled);
        auto took = std::chrono::steady_clock::now() - start;
        // The thread uses stop and pid_file by reference, so it must be joined before they go out
        // of scope at the end of the pass. EXPECT_THROW catches the exception, so this line is
        // still reached.
        stopper.join();
        console.stop();
        EXPECT_EQ(console.err(), "") << c.body;
        EXPECT_LT(took, std::chrono::seconds(4)) << c.body; // not the whole five-second wait
        // The process must be gone, not merely abandoned. std::stoi stops at the line break after
        // the number.
        EXPECT_TRUE(test::process_gone(std::stoi(test::read_file(pid_file))));
        EXPECT_EQ(test::entries_of(out_dir), std::vector<std::string>{}) << c.body;
    }
}

// The command line's download, with the real yt-dlp: named after the video,
// its progress told, its working directory gone afterwards.
class Fetch : public Download {
protected:
    // A page that names its video in an Open Graph tag, as video sites do.
    void write_page(const std::string& name, const std::string& title, const std::string& video,
                    const test::HttpServer& server) {
        // The page holds the full address of the video, so the server must be running before the
        // page is written.
        test::write_file(site / name, test::video_page(title, server.url(video)));
    }
    // What is left in the output directory, hidden entries included.
    std::vector<std::string> entries() const { return test::entries_of(out_dir); }
};

TEST_F(Fetch, NamesTheFileAfterTheVideoAndNeverReplacesOne) {
    test::make_clip(site / "clip.mp4", {.seconds = 1.0});
    test::HttpServer server(site.path());
    write_page("talk.html", "My holiday talk", "clip.mp4", server);
    // This title covers what a file name cannot keep as it is: the leading dash is dropped, the
    // slash becomes a dash, the tab a space, and the HTML entities become plain quotes.
    write_page("odd.html", "-AC/DC: live\tat &quot;home&quot;", "clip.mp4", server);
    write_page("dots.html", "...", "clip.mp4", server);
    // Repackages the clip as an HLS playlist without encoding it again. The playlist is fetched
    // directly, with no page around it that could supply a title.
    test::run_capture({"ffmpeg", "-v", "error", "-i", site / "clip.mp4", "-c", "copy", "-f", "hls",
                       "-hls_time", "0.5", "-hls_playlist_type", "vod", site / "stream.m3u8"});
    // The user's own file of that name stays as it is.
    test::write_file(out_dir + "/My holiday talk.mp4", "mine");
    // The order matters because the files stay in place. "My holiday talk.mp4" is already the
    // user's, so the first case gets _1 and the same address then gets _2. The stem remains the
    // title without the number, and is absent when the fixed fallback name is used.
    struct Case {
        std::string address;
        std::string path;
        std::optional<std::string> stem;
    } cases[] = {
        {"talk.html", "My holiday talk_1.mp4", "My holiday talk"},
        {"talk.html", "My holiday talk_2.mp4", "My holiday talk"},
        {"odd.html", "AC-DC: live at \"home\".mp4", "AC-DC: live at \"home\""},
        {"stream.m3u8", "stream.mp4", "stream"}, // yt-dlp names a bare stream after its file
        {"dots.html", "yt_dlp_downloaded_video.mp4", std::nullopt}, // no usable title
    };
    for (const auto& c : cases) {
        std::vector<DownloadProgress> reports;
        FetchRequest request;
        request.url = server.url(c.address);
        request.output_dir = out_dir;
        request.on_progress = [&](const DownloadProgress& p) { reports.push_back(p); };
        test::CaptureOutput console;
        FetchResult result = fetch_video(request);
        console.stop();
        // Stops the test here on failure, since the lines below read result.video, and shows the
        // messages that explain it.
        ASSERT_TRUE(result.video) << text::join(result.messages, "\n");
        EXPECT_EQ(result.video->path, out_dir + "/" + c.path);
        EXPECT_EQ(result.video->stem, c.stem);
        EXPECT_NEAR(test::probe_back(result.video->path).duration, 1.0, 0.2);
        EXPECT_EQ(console.out() + console.err(), "");
        ASSERT_FALSE(reports.empty()) << c.address;
        // The last report must be the finishing one, and the first must already know a total, for
        // the fragmented stream too, where that may be an estimate.
        EXPECT_TRUE(reports.back().finished) << c.address;
        EXPECT_TRUE(reports.front().total) << c.address;
    }
    EXPECT_EQ(test::read_file(out_dir + "/My holiday talk.mp4"), "mine");
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"AC-DC: live at \"home\".mp4", "My holiday talk.mp4",
                                        "My holiday talk_1.mp4", "My holiday talk_2.mp4",
                                        "stream.mp4", "yt_dlp_downloaded_video.mp4"}));
}

TEST_F(Fetch, FailureOrStopLeavesNothingBehind) {
    test::make_clip(site / "clip.mp4", {.seconds = 2.0});
    {
        test::HttpServer server(site.path());
        FetchRequest request;
        request.url = server.url("missing.html");
        request.output_dir = out_dir;
        FetchResult result = fetch_video(request);
        EXPECT_FALSE(result.video);
        // The failed command comes first and yt-dlp's own words after it, so two entries must
        // exist before they are read by index.
        ASSERT_GE(result.messages.size(), 2u);
        EXPECT_EQ(result.messages[0].rfind("Error running yt-dlp: Command 'yt-dlp ", 0), 0u);
        EXPECT_NE(result.messages[1].find("HTTP Error 404"), std::string::npos);
    }
    {
        // Stopped halfway through a slow download.
        test::HttpServer slow(site.path(), 20000);
        std::stop_source stop;
        FetchRequest request;
        request.url = slow.url("clip.mp4");
        request.output_dir = out_dir;
        request.on_progress = [&](const DownloadProgress& p) {
            // The stop is requested from inside the progress callback, so it is certain to fall in
            // a running download. A report may carry no byte count, which is taken as 0 here.
            // Further reports may ask again; repeated requests have no effect.
            if (p.downloaded.value_or(0) > 20000)
                stop.request_stop();
        };
        EXPECT_THROW(fetch_video(request, stop.get_token()), Cancelled);
    }
    // Checked after both blocks, so neither the failed nor the stopped download may leave a
    // partial file or a working directory.
    EXPECT_EQ(entries(), std::vector<std::string>{});
    FetchRequest nowhere;
    nowhere.url = "http://127.0.0.1:9/x";
    nowhere.output_dir = tmp / "missing";
    // The whole list is compared: the message about the directory must stand alone, with no yt-dlp
    // failure beside it.
    EXPECT_EQ(fetch_video(nowhere).messages,
              std::vector<std::string>{"Error: Output directory '" + tmp / "missing" +
                                       "' for download does not exist or is not a directory."});
}

TEST(DownloadProgress, ReadsTheLinesAskedOfYtDlp) {
    // After the tag, a line has six fields: state, bytes so far, total, estimated total, speed and
    // seconds left, with NA for unknown. The estimate is used when the total is NA, and then
    // total_estimated is set. A total of 0 or a speed of -5 counts as unknown. A trailing carriage
    // return is ignored, while a line with too few fields gives no result at all.
    struct Case {
        std::string line;
        std::optional<DownloadProgress> expected;
    } cases[] = {
        {"vc-progress downloading 1024 132504 NA NA NA",
         DownloadProgress{false, 1024, 132504, false, std::nullopt, std::nullopt}},
        {"vc-progress downloading 7168 132504 NA 6792763.459 3\r",
         DownloadProgress{false, 7168, 132504, false, 6792763.459, 3}},
        // A stream in fragments: only an estimate of the size.
        {"vc-progress downloading 5000 NA 90000.5 1000 12",
         DownloadProgress{false, 5000, 90000.5, true, 1000, 12}},
        {"vc-progress finished 132504 132504 NA 18943420.0 NA",
         DownloadProgress{true, 132504, 132504, false, 18943420.0, std::nullopt}},
        {"vc-progress downloading NA NA NA NA NA", DownloadProgress{}},
        {"vc-progress downloading 10 0 NA -5 NA", DownloadProgress{false, 10, {}, false, {}, {}}},
        {"vc-progress downloading 1 2 3 4", std::nullopt},
        {"[download]  42.0% of 1.00MiB", std::nullopt},
        {"vc-file \"/tmp/x.mp4\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_download_progress(c.line);
        // Must hold before the fields are read, as both optionals are dereferenced below. Where
        // both are empty, the case is done.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
        if (!got)
            continue;
        EXPECT_EQ(got->finished, c.expected->finished) << c.line;
        // These compare optional with optional, so an unknown value equals only another unknown
        // one, never 0.
        EXPECT_EQ(got->downloaded, c.expected->downloaded) << c.line;
        EXPECT_EQ(got->total, c.expected->total) << c.line;
        EXPECT_EQ(got->total_estimated, c.expected->total_estimated) << c.line;
        EXPECT_EQ(got->speed, c.expected->speed) << c.line;
        EXPECT_EQ(got->seconds_left, c.expected->seconds_left) << c.line;
    }
}

TEST(OldYtDlp, ANoteAfterNinetyDaysOnly) {
    using namespace std::chrono;
    // A fixed day keeps the expected ages from changing with the calendar.
    const sys_days today = 2026y / December / 16;
    // From 2026.09.16 to this day are 14 + 31 + 30 + 16 = 91 days, which brings a note; one day
    // less gives 90 and none. The year part appears for the longer ages: 534 / 365 is about 1.5.
    // Anything after the third number is ignored when the age is counted. Dates in the future,
    // impossible dates such as 30 February, two-digit years and other text bring no note.
    struct Case {
        std::string version;
        std::optional<std::string> age; // what the note says of it, or no note
    } cases[] = {
        {"2023.03.04\n", "1383 days (about 3.8 years)"}, // Debian 12's
        {"2026.09.16", "91 days"},
        {"2026.09.17", std::nullopt},                   // 90 days: not yet
        {"2026.12.01.232701\n", std::nullopt},          // a nightly
        {"2025.06.30.1", "534 days (about 1.5 years)"}, // a fix release
        {"2027.01.01", std::nullopt},                   // a clock behind
        {"2023.02.30", std::nullopt},
        {"23.03.04", std::nullopt},
        {"unknown", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto note = old_yt_dlp_note(c.version, today);
        ASSERT_EQ(note.has_value(), c.age.has_value()) << c.version;
        if (!note)
            continue;
        // The version may end in a line break, which must not appear in the middle of the note. A
        // suffix such as the ".1" of 2025.06.30.1 is still shown, though it plays no part in the
        // age.
        std::string version(text::trim(c.version));
        EXPECT_EQ(*note, "Note: this yt-dlp, version " + version + ", is " + *c.age +
                             " old. Video sites change often and an old yt-dlp fails on many of "
                             "them: get a current one from your distribution's backports, with "
                             "\"pipx install yt-dlp\", or with \"yt-dlp -U\" for yt-dlp's own "
                             "standalone build.");
    }
}
