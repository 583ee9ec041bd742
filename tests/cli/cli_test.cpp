// SPDX-License-Identifier: GPL-3.0-or-later
// The command-line program, run as a child with the real engine and tools.

#include "fixtures.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace std::chrono_literals;
using vc::test::contains;
using vc::test::lines_of;
using vc::test::path_exists;

namespace {

const std::string kCli = VC_CLI;

// A child that the test can signal while it runs: standard output into a
// file, standard error into a file or onto a given descriptor. With a terminal
// path the child starts a session on that terminal, its standard input and
// error, as in an interactive shell.
class Child {
public:
    Child(std::vector<std::string> args, const std::string& cwd, const std::string& out_file,
          int err_fd, const std::vector<std::string>& extra_env = {},
          const std::string& terminal = "") {
        args.insert(args.begin(), kCli);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text(extra_env);
        for (char** e = environ; *e; ++e)
            env_text.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (terminal.empty()) {
            posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
        } else {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
            // Opened by a session leader, it becomes the controlling terminal.
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal.c_str(), O_RDWR, 0);
            posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
        }
        int rc = posix_spawn(&pid_, kCli.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("cannot start " + kCli);
    }
    ~Child() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status (or -signal) once the child has ended within the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline) {
        vc::test::wait_until(
            [&] {
                int st = 0;
                if (::waitpid(pid_, &st, WNOHANG) == pid_)
                    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
                return status_.has_value();
            },
            deadline);
        return status_;
    }

private:
    void wait() {
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace

class Cli : public ::testing::Test {
protected:
    vc::test::TempDir tmp{"vc-cli"};
    // Kept logs and the run's own directory, away from the working directory
    // and from the home of whoever runs the tests.
    vc::test::TempDir home{"vc-cli-home"};
    vc::test::ScopedEnv state_env{"XDG_STATE_HOME", home / "state"};
    vc::test::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", home.path()};

    vc::test::ProcessResult cli(std::vector<std::string> args,
                                std::map<std::string, std::optional<std::string>> env = {}) {
        args.insert(args.begin(), kCli);
        return vc::test::run_process(args, env, tmp.path());
    }
    void mkdir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
    static void expect_dnxhr(const std::string& path) {
        ASSERT_TRUE(path_exists(path)) << path;
        auto back = vc::test::probe_back(path);
        EXPECT_EQ(back.video_codec, "dnxhd") << path;
        EXPECT_EQ(back.profile, "DNXHR SQ") << path;
    }
};

TEST_F(Cli, DirectoryTakesItsVideosAndLeavesTheRest) {
    std::string shoot = tmp / "shoot";
    mkdir(shoot);
    mkdir(shoot + "/day2");
    vc::test::make_clip(shoot + "/a.mp4", {.seconds = 0.4});
    vc::test::make_clip(shoot + "/B clip.MTS", {.seconds = 0.4}); // camera names are upper case
    vc::test::make_clip(shoot + "/c 'ü'.mkv", {.seconds = 0.4, .audio = false});
    vc::test::make_clip(shoot + "/day2/d.mp4", {.seconds = 0.4});
    vc::test::write_file(shoot + "/notes.txt", "not a video\n");
    vc::test::write_file(shoot + "/._a.mp4", "resource fork from another system\n");
    vc::test::write_file(shoot + "/old_DR_compatible.mov", "an earlier output\n");
    vc::test::write_file(shoot + "/old_DR_compatible_12.mov", "an earlier output\n");

    auto r = cli({"shoot"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"recoded_a_DR_compatible.mov", "recoded_B clip_DR_compatible.mov",
                             "recoded_c 'ü'_DR_compatible.mov"})
        expect_dnxhr(shoot + "/" + name);
    // The engine's own notes, in name order, with the path as the engine got it.
    EXPECT_TRUE(contains(r.out, "Analyzing input file: shoot/B clip.MTS\n"
                                "Converting 'shoot/B clip.MTS' to "
                                "'shoot/recoded_B clip_DR_compatible.mov'\n"
                                "Analyzing input file: shoot/a.mp4\n"))
        << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out; // nothing else taken
    EXPECT_FALSE(path_exists(shoot + "/day2/recoded_d_DR_compatible.mov"));
    // Not a terminal: plain progress lines, the last one full.
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n\[3/3\] c 'ü'\.mkv: 100% at [0-9.]+x, )"
                                                    R"(0:00 left\n)")))
        << r.err;
    std::regex full_line(R"(: 100% at )");
    EXPECT_EQ(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), full_line),
                            std::sregex_iterator()),
              3)
        << r.err; // one full line per file
    EXPECT_TRUE(contains(r.err, "Summary: 3 converted, 0 skipped, 0 failed.\n")) << r.err;

    // A second run, recursive: the three are skipped, the one further down converted.
    r = cli({"--recursive", "--skip-existing", "shoot"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_dnxhr(shoot + "/day2/recoded_d_DR_compatible.mov");
    EXPECT_TRUE(contains(r.out, "Skipping 'shoot/a.mp4': 'shoot/recoded_a_DR_compatible.mov' "
                                "already exists.\n"))
        << r.out;
    EXPECT_FALSE(path_exists(shoot + "/recoded_a_DR_compatible_1.mov"));
    EXPECT_TRUE(contains(r.err, "Summary: 1 converted, 3 skipped, 0 failed.\n")) << r.err;
}

TEST_F(Cli, OutputDirectoryWithOddAndRepeatedNames) {
    std::string out = tmp / "out";
    mkdir(out);
    const std::string name = "-odd \"name\" ü.mp4";
    vc::test::make_clip(tmp / name, {.seconds = 0.4});
    auto r = cli({"-q", "low", "-o", "out", "--", name});
    ASSERT_EQ(r.status, 0) << r.err;
    // A leading "-" cannot be read as an option by a tool; the engine is given "./-...".
    EXPECT_TRUE(contains(r.out, "Converting './" + name +
                                    "' to 'out/-odd \"name\" "
                                    "ü_DR_compatible.mov'\n"))
        << r.out;
    auto back = vc::test::probe_back(out + "/-odd \"name\" ü_DR_compatible.mov");
    EXPECT_EQ(back.profile, "DNXHR LB");
    EXPECT_EQ(back.audio_codec, "pcm_s16le");

    // Two cards, the same clip name: the second is numbered, not skipped.
    mkdir(tmp / "card1");
    mkdir(tmp / "card2");
    vc::test::make_clip(tmp / "card1/A001.MTS", {.seconds = 0.2});
    vc::test::make_clip(tmp / "card2/A001.MTS", {.seconds = 0.2});
    r = cli({"--skip-existing", "-o", "out", "card1", "card2"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_dnxhr(out + "/A001_DR_compatible.mov");
    expect_dnxhr(out + "/A001_DR_compatible_1.mov");

    // Named on the command line, an earlier output is still not converted again.
    r = cli({"-o", "out", "out/-odd \"name\" ü_DR_compatible.mov"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Summary: 0 converted, 1 skipped, 0 failed.")) << r.err;
}

// A site made at test time: a clip, a page that names it in an Open Graph tag
// as video sites do, and the clip as an HLS stream.
class Site {
public:
    explicit Site(int bytes_per_second = 0, vc::test::ClipSpec clip = {.seconds = 0.4})
        : server_(dir_.path(), bytes_per_second) {
        vc::test::make_clip(dir_ / "clip.mp4", clip);
    }
    std::string url(const std::string& name) const { return server_.url(name); }
    std::string file(const std::string& name) const { return dir_ / name; }
    std::string page(const std::string& name, const std::string& title) {
        vc::test::write_file(dir_ / name, vc::test::video_page(title, url("clip.mp4")));
        return url(name);
    }
    std::string stream(const std::string& name) {
        vc::test::run_capture({"ffmpeg", "-v", "error", "-i", dir_ / "clip.mp4", "-c", "copy", "-f",
                               "hls", "-hls_time", "0.2", "-hls_playlist_type", "vod",
                               dir_ / name});
        return url(name);
    }

private:
    vc::test::TempDir dir_{"vc-site"};
    vc::test::HttpServer server_;
};

TEST_F(Cli, WebAddressesAreNamedAfterTheirVideos) {
    Site site;
    std::string talk = site.page("talk.html", "My holiday talk");
    std::string again = site.page("again.html", "My holiday talk");
    std::string stream = site.stream("stream.m3u8");
    std::string out = tmp / "out";
    mkdir(out);
    auto r = cli({"--json", "-o", out, talk, again, stream});
    ASSERT_EQ(r.status, 0) << r.err;
    struct Expected {
        std::string source, output;
    } expected[] = {
        {talk, "My holiday talk_DR_compatible.mov"},
        {again, "My holiday talk_DR_compatible_1.mov"},
        {stream, "stream_DR_compatible.mov"}, // a bare stream is named after its file
    };
    auto lines = lines_of(r.out);
    std::erase_if(lines, [](const std::string& l) { return l.empty() || l[0] != '{'; });
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (size_t i = 0; i < 3; ++i) {
        auto line = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(line["source"], expected[i].source);
        EXPECT_EQ(line["status"], "converted");
        EXPECT_EQ(line["output"], out + "/" + expected[i].output);
        EXPECT_TRUE(line["download"].is_null());
        expect_dnxhr(out + "/" + expected[i].output);
    }
    // The fetched files have served: only the outputs are left.
    EXPECT_EQ(vc::test::entries_of(out),
              (std::vector<std::string>{"My holiday talk_DR_compatible.mov",
                                        "My holiday talk_DR_compatible_1.mov",
                                        "stream_DR_compatible.mov"}));
    // A line for each download, then the conversion under the video's name.
    EXPECT_TRUE(std::regex_search(
        r.err,
        std::regex(R"(\[1/3\] http://127\.0\.0\.1:[0-9]+/talk\.html: downloaded [0-9.]+ [kMG]B\n)"
                   R"((.*\n)*\[1/3\] My holiday talk: 100% at )")))
        << r.err;
    EXPECT_FALSE(contains(r.err, "Note:")) << r.err; // only after a failure
}

// A download told as it goes, and kept when its conversion fails.
TEST_F(Cli, DownloadProgressAndADownloadThatStays) {
    // The download succeeds, the conversion fails.
    Site site(8000, {.seconds = 2, .undecodable = true});
    std::string page = site.page("tiny.html", "Tiny");
    std::string out = tmp / "out";
    mkdir(out);
    auto r = cli({"--json", "-o", out, page});
    EXPECT_EQ(r.status, 1) << r.err;
    std::regex downloading(
        R"(\[1/1\] http://[^ ]+/tiny\.html: downloading [0-9]+% of [0-9.]+ [kMG]B)");
    EXPECT_GE(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), downloading),
                            std::sregex_iterator()),
              2)
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(tiny\.html: downloaded [0-9.]+ [kMG]B\n)")))
        << r.err;
    std::string kept = out + "/Tiny.mp4";
    EXPECT_TRUE(path_exists(kept));
    auto line = nlohmann::json::parse(lines_of(r.out).back());
    EXPECT_EQ(line["status"], "failed");
    EXPECT_EQ(line["download"], kept);
    EXPECT_TRUE(contains(r.err, "  failed: " + page +
                                    ": Conversion failed; see the messages "
                                    "above.\n    the download stays: " +
                                    kept + "\n"))
        << r.err;

    // Quiet: not a word of progress.
    Site fast(0, {.seconds = 0.4, .undecodable = true});
    r = cli({"--quiet", "-o", out, fast.page("tiny.html", "Tiny")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(std::regex_search(r.err, std::regex(": download(ing|ed) "))) << r.err;
    EXPECT_TRUE(path_exists(out + "/Tiny_1.mp4")) << r.err;
}

// Video sites change often; a yt-dlp months old fails on many of them.
TEST_F(Cli, AnOldYtDlpIsToldWhenADownloadFails) {
    std::string real = vc::test::run_capture({"sh", "-c", "command -v yt-dlp"});
    real.erase(real.find_last_not_of('\n') + 1);
    mkdir(tmp / "bin");
    vc::test::write_script(tmp / "bin/yt-dlp",
                           "if [ \"$1\" = --version ]; then echo \"$FAKE_VERSION\"; exit 0; fi\n"
                           "exec '" +
                               real + "' \"$@\"");
    std::time_t ten_days_ago = std::time(nullptr) - 10 * 24 * 3600;
    char recent[16];
    std::strftime(recent, sizeof recent, "%Y.%m.%d", std::gmtime(&ten_days_ago));
    Site site;
    std::string out = tmp / "out";
    mkdir(out);
    struct Case {
        std::string version;
        bool note;
    } cases[] = {{"2023.03.04", true}, {recent, false}};
    for (const auto& c : cases) {
        auto r = cli({"-o", out, site.url("missing.html")},
                     {{"PATH", tmp / "bin:" + std::string(std::getenv("PATH"))},
                      {"FAKE_VERSION", c.version}});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "HTTP Error 404")) << r.err;
        std::string note = "\nNote: this yt-dlp, version " + c.version + ", is ";
        EXPECT_EQ(contains(r.err, note), c.note) << r.err;
        if (c.note) {
            EXPECT_LT(r.err.find("yt-dlp Stderr: "), r.err.find(note)) << r.err;
        }
        EXPECT_TRUE(
            contains(r.err, "  failed: " + site.url("missing.html") + ": Download failed.\n"))
            << r.err;
    }
    EXPECT_EQ(vc::test::entries_of(out),
              std::vector<std::string>{}); // nothing left of the attempts
}

// Every source gets its line on standard output and nothing else goes there.
TEST_F(Cli, FailuresAmongGoodSourcesAreSummedUp) {
    vc::test::make_clip(tmp / "good.mp4", {.seconds = 0.4});
    vc::test::write_file(tmp / "bad.mp4", "this is no video\n");
    // One at a time: the lines come in the order of the sources.
    auto r = cli({"--jobs", "1", "--json", "good.mp4", "bad.mp4", "gone.mp4", "good.mp4"});
    EXPECT_EQ(r.status, 1) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out; // the file named twice is taken once
    struct Expected {
        std::string source, status;
        nlohmann::json output, error;
    } expected[] = {
        {"good.mp4", "converted", "./recoded_good_DR_compatible.mov", nullptr},
        {"bad.mp4", "failed", nullptr,
         "Could not retrieve video stream information: bad.mp4: Invalid data found when "
         "processing input"},
        {"gone.mp4", "failed", nullptr, "'gone.mp4' does not exist."},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        auto object = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(object["source"], expected[i].source) << lines[i];
        EXPECT_EQ(object["status"], expected[i].status) << lines[i];
        EXPECT_EQ(object["output"], expected[i].output) << lines[i];
        EXPECT_EQ(object["error"], expected[i].error) << lines[i];
        EXPECT_GE(object["seconds"].get<double>(), 0) << lines[i];
    }
    expect_dnxhr(tmp / "recoded_good_DR_compatible.mov");
    // The engine's notes went to standard error, its error for the bad file too.
    EXPECT_TRUE(contains(r.err, "Analyzing input file: bad.mp4\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "Error: Could not retrieve video stream information.")) << r.err;
    EXPECT_TRUE(contains(r.err, "Summary: 1 converted, 0 skipped, 2 failed.\n"
                                "  failed: bad.mp4: Conversion failed; see the messages above.\n"
                                "  failed: gone.mp4: 'gone.mp4' does not exist.\n"))
        << r.err;

    // Quiet: no notes, no progress, but the failures are still told.
    r = cli({"--quiet", "bad.mp4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "  failed: bad.mp4: ")) << r.err;
    EXPECT_FALSE(contains(r.err, "% at")) << r.err;
}

// A reader of the JSON lines sees no standard error: each failure says why.
TEST_F(Cli, EveryFailureNamesItsReasonInJson) {
    // Neither picture nor sound: sound alone would become a WAV.
    vc::test::write_file(tmp / "captions.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
    vc::test::write_file(tmp / "notes.mp4", "this is no video\n");
    vc::test::make_clip(tmp / "blank.mp4", {.undecodable = true}); // ffmpeg fails on it
    Site site;
    mkdir(tmp / "out");
    const std::string missing = site.url("missing.html");
    // One at a time: the lines in the order of the sources.
    auto r = cli(
        {"--jobs", "1", "--json", "-o", "out", "captions.srt", "notes.mp4", "blank.mp4", missing});
    EXPECT_EQ(r.status, 1) << r.err;
    struct Expected {
        std::string source, reason;
    } expected[] = {
        {"captions.srt", "Could not retrieve video stream information: 'captions.srt' has no "
                         "video stream."},
        {"notes.mp4", "Could not retrieve video stream information: notes.mp4: Invalid data "
                      "found when processing input"},
        // ffmpeg's cause, not its last word ("Conversion failed!"); ffmpeg 5
        // exits with 1, ffmpeg 7 with 69.
        {"blank.mp4", "FFmpeg exited with status "},
        {missing, "Download failed: [generic] "},
    };
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), std::size(expected)) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto line = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(line["source"], expected[i].source);
        EXPECT_EQ(line["status"], "failed");
        const std::string reason = line["error"];
        EXPECT_TRUE(reason.starts_with(expected[i].reason)) << reason;
        EXPECT_FALSE(contains(reason, "see the messages")) << reason;
    }
    EXPECT_TRUE(std::regex_search(lines[2], std::regex("status [0-9]+: [^\"]+\""))) << lines[2];
    EXPECT_FALSE(contains(lines[2], "Conversion failed!")) << lines[2];
    EXPECT_TRUE(contains(lines[3], "HTTP Error 404")) << lines[3];
    // The summary still points a person at the messages above it.
    EXPECT_TRUE(
        contains(r.err, "  failed: captions.srt: Conversion failed; see the messages above.\n"))
        << r.err;
}

// --json-progress tells a reader when each source starts and how far ffmpeg
// has come; the line that ends a source is the one that --json alone gives,
// and without the flag no other line appears.
TEST_F(Cli, JsonProgressFollowsEachSourceAndLeavesItsLastLineAlone) {
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 2});
    vc::test::make_clip(tmp / "tiny.mp4", {.seconds = 0.2, .undecodable = true});
    // At the clip's own pace, so that ffmpeg reports its progress a few times.
    vc::test::write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    mkdir(tmp / "plain");
    mkdir(tmp / "followed");
    const std::map<std::string, std::optional<std::string>> env = {
        {"FFMPEG_PATH", tmp / "paced-ffmpeg"}};
    // One at a time: a source's lines end before the next one's start.
    auto plain = cli({"--jobs", "1", "--json", "-o", "plain", "clip.mp4", "tiny.mp4"});
    auto followed =
        cli({"--jobs", "1", "--json", "--json-progress", "-o", "followed", "clip.mp4", "tiny.mp4"},
            env);
    EXPECT_EQ(plain.status, 1) << plain.err;
    EXPECT_EQ(followed.status, 1) << followed.err;

    // What may differ between two runs: the time taken, the output directory,
    // the kept log's name, and the cause that ffmpeg 7 gives for an
    // undecodable clip, which changes from run to run with its threads.
    auto comparable = [](nlohmann::json line) {
        line.erase("seconds");
        line.erase("log");
        if (line["error"].is_string())
            line["error"] =
                std::regex_replace(line["error"].get<std::string>(),
                                   std::regex("^(FFmpeg exited with status \\d+): .*"), "$1");
        if (line["output"].is_string())
            line["output"] = std::regex_replace(line["output"].get<std::string>(),
                                                std::regex("^(plain|followed)/"), "");
        return line;
    };
    std::vector<nlohmann::json> plain_ends, followed_ends;
    for (const std::string& text : lines_of(plain.out)) {
        const auto line = nlohmann::json::parse(text);
        EXPECT_FALSE(line.contains("event")) << text;
        plain_ends.push_back(comparable(line));
    }
    ASSERT_EQ(plain_ends.size(), 2u) << plain.out;

    // Per source: one start, then progress that only moves forward, then its end.
    std::map<std::string, std::vector<nlohmann::json>> progress;
    std::string current;
    for (const std::string& text : lines_of(followed.out)) {
        const auto line = nlohmann::json::parse(text);
        const std::string source = line["source"];
        if (!line.contains("event")) {
            EXPECT_EQ(source, current) << "an end without its start: " << text;
            followed_ends.push_back(comparable(line));
            current.clear();
        } else if (line["event"] == "started") {
            EXPECT_EQ(line, (nlohmann::json{{"event", "started"}, {"source", source}}));
            EXPECT_EQ(current, "") << "a start inside another source: " << text;
            current = source;
        } else {
            ASSERT_EQ(line["event"], "progress") << text;
            EXPECT_EQ(source, current) << text;
            EXPECT_EQ(line.size(), 4u) << text;
            ASSERT_TRUE(line["seconds"].is_number()) << text;
            ASSERT_TRUE(line["fraction"].is_number()) << text;
            const double fraction = line["fraction"];
            EXPECT_GE(fraction, 0.0);
            EXPECT_LE(fraction, 1.0);
            EXPECT_NEAR(fraction, line["seconds"].get<double>() / 2, 0.05) << text;
            if (!progress[source].empty()) {
                EXPECT_GT(line["seconds"].get<double>(),
                          progress[source].back()["seconds"].get<double>())
                    << "the same time told twice: " << text;
            }
            progress[source].push_back(line);
        }
    }
    EXPECT_EQ(followed_ends, plain_ends);
    // ffmpeg tells its time every half second; a 2 s clip at its pace gives
    // a few lines, never a flood.
    EXPECT_GE(progress["clip.mp4"].size(), 2u) << followed.out;
    EXPECT_LE(progress["clip.mp4"].size(), 10u) << followed.out;
    // The flag adds to standard output alone.
    EXPECT_FALSE(contains(followed.err, "\"event\"")) << followed.err;
}

TEST_F(Cli, UsageErrorsStartNothing) {
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 0.2});
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "SOURCE is required"},
        {{"-q", "best", "clip.mp4"}, "--quality: best not in {low,medium,high,archive}"},
        {{"--cookies-from-browser", "netscape", "clip.mp4"}, "--cookies-from-browser"},
        {{"-o", "no/such/dir", "clip.mp4"}, "no/such/dir"},
        {{"--frobnicate", "clip.mp4"}, "--frobnicate"},
        {{"https://example.com/v"}, "--output-dir is required for a web address"},
        {{"--json-progress", "clip.mp4"}, "--json-progress goes with --json."},
    };
    for (const auto& c : cases) {
        auto r = cli(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(contains(r.err, "--help")) << r.err;
    }
    EXPECT_FALSE(path_exists(tmp / "ffmpeg_output.log"));

    auto help = cli({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--quality", "--output-dir", "--cookies-from-browser", "--recursive",
                               "--skip-existing", "--json", "--json-progress", "--quiet"})
        EXPECT_TRUE(contains(help.out, option)) << option;
    auto version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("video-converter-cli ")) << version.out;
}

// ffmpeg is made to work at the clip's own pace, so the run lasts long enough
// to be interrupted. What ffmpeg wrote never takes the output's name; with
// --keep-partial it stays under a name that says what it is.
TEST_F(Cli, CtrlCStopsTheRunningConversionAndStartsNoOther) {
    vc::test::make_clip(tmp / "long.mp4", {.seconds = 10});
    vc::test::make_clip(tmp / "next.mp4", {.seconds = 0.2});
    vc::test::write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "--keep-partial" : "plain");
        int err_fd = ::open((tmp / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(err_fd, 0);
        // One at a time, so that the next one has not started.
        std::vector<std::string> args = {"--jobs", "1", "--json", "long.mp4", "next.mp4"};
        if (keep)
            args.insert(args.begin(), "--keep-partial");
        Child child(args, tmp.path(), tmp / "out", err_fd, {"FFMPEG_PATH=" + tmp / "paced-ffmpeg"});
        ::close(err_fd);
        // A tenth done: ffmpeg is well at work.
        const std::regex under_way(R"(\[1/2\] long\.mp4: [1-9][0-9]?% )");
        ASSERT_TRUE(vc::test::wait_until(
            [&] { return std::regex_search(vc::test::read_file(tmp / "err"), under_way); }, 60s))
            << vc::test::read_file(tmp / "err");
        ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
        EXPECT_EQ(child.wait_exit(30s), 130);
        // Its ffmpeg wrote its progress into this test's own runtime directory.
        EXPECT_TRUE(vc::test::find_processes(home.path()).empty());

        const std::string partial = "./recoded_long_DR_compatible.partial.mov";
        std::string err = vc::test::read_file(tmp / "err");
        EXPECT_TRUE(contains(
            err, "Summary: 0 converted, 0 skipped, 0 failed, 1 interrupted, 1 "
                 "not started.\n  interrupted: long.mp4: Stopped by the user" +
                     (keep ? "; the partial file '" + partial + "' stays\n" : std::string("\n"))))
            << err;
        EXPECT_FALSE(contains(err, "Analyzing input file: next.mp4")) << err;
        EXPECT_FALSE(path_exists(tmp / "recoded_long_DR_compatible.mov"));
        auto lines = lines_of(vc::test::read_file(tmp / "out"));
        ASSERT_EQ(lines.size(), 2u);
        auto first = nlohmann::json::parse(lines[0]);
        EXPECT_EQ(first["status"], "interrupted");
        EXPECT_EQ(first["output"], nullptr);
        EXPECT_EQ(nlohmann::json::parse(lines[1])["status"], "not started");
        if (keep) {
            EXPECT_EQ(first["partial"], partial);
            // ffmpeg was asked to stop, so what it wrote is a whole, shorter file.
            EXPECT_LT(vc::test::probe_back(tmp / partial).duration, 9);
            std::filesystem::remove(tmp / partial);
        } else {
            EXPECT_EQ(first["partial"], nullptr);
        }
        // Nothing else: no temporary, no log in the working directory.
        EXPECT_EQ(vc::test::entries_of(tmp.path()),
                  (std::vector<std::string>{"err", "long.mp4", "next.mp4", "out", "paced-ffmpeg"}));
    }
}

// On a terminal the line of each file is redrawn in place with its bar. The
// terminal is also standard input, which ffmpeg, in a process group of its
// own, must not touch: that would stop it.
// What the program writes on a terminal of the given width, run to its end,
// and its exit status.
struct Screen {
    std::optional<int> status;
    std::string text;
};
Screen on_terminal(const std::vector<std::string>& args, const std::string& cwd,
                   unsigned short columns) {
    int master = -1, slave = -1;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::string screen;
    std::optional<int> status;
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
            screen.append(buf, static_cast<size_t>(n));
        reading = false;
    });
    {
        Child child(args, cwd, cwd + "/out", -1, {}, ::ptsname(master));
        ::close(slave);
        status = child.wait_exit(60s);
    }
    // With the child gone and our copy of the slave closed, the reader sees the end.
    EXPECT_TRUE(vc::test::wait_until([&] { return !reading.load(); }, 10s));
    reader.join();
    ::close(master);
    return {status, screen};
}

TEST_F(Cli, TerminalGetsABar) {
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 1});
    auto [status, screen] = on_terminal({"clip.mp4"}, tmp.path(), 100);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::regex_search(
        screen,
        std::regex(R"(\r\[1/1\] clip\.mp4 \[#{24}\] 100%  [0-9.]+x  0:00 left\x1b\[K\r?\n)")))
        << screen;
    EXPECT_TRUE(contains(screen, "Summary: 1 converted, 0 skipped, 0 failed.")) << screen;
}

// Several at once: a line for each running file and one for the batch below
// them, drawn again below each message, which never runs into them.
TEST_F(Cli, TerminalGetsALineForEachRunningFileAndOneForTheBatch) {
    // Two seconds each at the clip's pace: ffmpeg 7 reads its first half
    // second at once, and a second file must start while the first runs.
    for (const char* name : {"a", "b", "c"})
        vc::test::make_clip(tmp / (std::string(name) + ".mp4"), {.seconds = 2});
    vc::test::write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    vc::test::ScopedEnv paced("FFMPEG_PATH", tmp / "paced-ffmpeg");
    auto [status, screen] = on_terminal({"-j", "2", "a.mp4", "b.mp4", "c.mp4"}, tmp.path(), 100);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(
        std::regex_search(screen, std::regex(R"(\[1/3\] a\.mp4 \[[#-]{24}\] +[0-9]+%[^\n]*\r?\n)"
                                             R"(\[2/3\] b\.mp4 \[[#-]{24}\] +[0-9]+%[^\n]*\r?\n)"
                                             R"(0 of 3 files done)")))
        << screen;
    EXPECT_TRUE(contains(screen, "3 of 3 files done")) << screen;
    // Each file's whole line stays above.
    for (const char* line : {R"(\[1/3\] a\.mp4 \[#{24}\] 100%)", R"(\[2/3\] b\.mp4 \[#{24}\] 100%)",
                             R"(\[3/3\] c\.mp4 \[#{24}\] 100%)"})
        EXPECT_TRUE(std::regex_search(screen, std::regex(line))) << line << screen;
    EXPECT_FALSE(std::regex_search(screen, std::regex(R"(files done[^\r\n\x1b]*[0-9]+ of 3)")))
        << screen;
    EXPECT_TRUE(contains(screen, "Summary: 3 converted, 0 skipped, 0 failed.")) << screen;
}

TEST_F(Cli, TerminalGetsADownloadBar) {
    Site site(40000, {.seconds = 1});
    std::string page = site.page("talk.html", "My holiday talk");
    mkdir(tmp / "videos");
    auto [status, screen] = on_terminal({"-o", "videos", page}, tmp.path(), 160);
    EXPECT_EQ(status, 0);
    std::string label = R"(\r\[1/1\] http://127\.0\.0\.1:[0-9]+/talk\.html )";
    // Drawn over itself while it runs, then complete on a line of its own.
    EXPECT_TRUE(std::regex_search(
        screen,
        std::regex(label +
                   R"(\[#*-+\] +[0-9]+%  [0-9.]+ [kMG]B of [0-9.]+ [kMG]B  [0-9.]+ [kMG]B/s)"
                   R"(  [0-9:]+ left\x1b\[K)" +
                   label)))
        << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex(label + R"(\[#{24}\] 100%  [0-9.]+ [kMG]B)"
                                                             R"(\x1b\[K\r?\n)")))
        << screen;
    EXPECT_TRUE(contains(screen, "Summary: 1 converted, 0 skipped, 0 failed.")) << screen;
}

// ffmpeg takes keyboard commands from any standard input: "q" ends it with
// status 0. Whatever waits on ours, the tools never see it, and it is all
// still there for the next program.
TEST_F(Cli, StandardInputNeverReachesTheTools) {
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 3});
    struct Case {
        const char* name;
        std::string input;
    } cases[] = {
        {"q", "q"},
        {"names", "queue.mp4\nclip.mp4\nnext.mp4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = tmp / c.name;
        mkdir(dir);
        auto r = vc::test::run_process(
            {"bash", "-c",
             R"(printf '%s' "$1" | { "$0" --json -o "$2" clip.mp4; s=$?; printf 'left:'; cat; exit $s; })",
             kCli, c.input, dir},
            {}, tmp.path());
        EXPECT_EQ(r.status, 0) << r.err;
        auto lines = lines_of(r.out);
        ASSERT_GE(lines.size(), 1u) << r.out;
        EXPECT_EQ(nlohmann::json::parse(lines[0])["status"], "converted") << r.out;
        EXPECT_TRUE(r.out.ends_with("\nleft:" + c.input)) << r.out;
        EXPECT_GT(vc::test::probe_back(dir + "/clip_DR_compatible.mov").duration, 2.9);
        EXPECT_FALSE(contains(r.err, "Warning: the output holds")) << r.err;
    }
}

// The everyday loop of a script: each run of the program leaves the rest of
// the list to the loop. ffmpeg works at the clip's pace, long enough that it
// would have swallowed the list.
TEST_F(Cli, WhileReadLoopConvertsEveryName) {
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        vc::test::make_clip(tmp / name, {.seconds = 2});
    vc::test::write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    auto r = vc::test::run_process(
        {"bash", "-c",
         R"(printf 'a.mp4\nb.mp4\nc.mp4\n' | while read -r f; do "$0" --quiet "$f" || exit 1; done)",
         kCli},
        {{"FFMPEG_PATH", tmp / "paced-ffmpeg"}}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* stem : {"a", "b", "c"}) {
        std::string output = tmp / ("recoded_" + std::string(stem) + "_DR_compatible.mov");
        ASSERT_TRUE(path_exists(output)) << output << "\n" << r.err;
        EXPECT_GT(vc::test::probe_back(output).duration, 1.9) << output;
    }
}

// The id of the first child of a program whose command line holds text.
pid_t child_running(pid_t parent, const std::string& text) {
    for (pid_t pid : vc::test::children_of(parent))
        if (contains(vc::test::command_line_of(pid), text))
            return pid;
    return -1;
}

using vc::test::partials_in;

// kill -9 of the program mid-conversion (a crash, an OOM kill, a power cut):
// its ffmpeg goes with it, and nothing stands under the output's name. The
// next run removes the dead run's temporary and converts the file whole.
TEST_F(Cli, KillMinus9LeavesNothingUnderTheNameAndTheNextRunConvertsWhole) {
    vc::test::make_clip(tmp / "long.mp4", {.seconds = 10});
    vc::test::write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    mkdir(tmp / "out");
    pid_t ffmpeg = -1;
    {
        Child child({"--quiet", "-o", "out", "long.mp4"}, tmp.path(), tmp / "first-out", -1,
                    {"FFMPEG_PATH=" + tmp / "paced-ffmpeg"});
        ASSERT_TRUE(vc::test::wait_until(
            [&] {
                ffmpeg = child_running(child.pid(), "-progress");
                return ffmpeg > 0 && partials_in(tmp / "out").size() == 1 &&
                       std::filesystem::file_size(tmp / ("out/" + partials_in(tmp / "out")[0])) > 0;
            },
            60s));
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        EXPECT_EQ(child.wait_exit(10s), -SIGKILL);
    }
    EXPECT_TRUE(vc::test::wait_until([&] { return vc::test::process_gone(ffmpeg); }, 2s))
        << "ffmpeg " << ffmpeg << " outlived the program";
    EXPECT_FALSE(path_exists(tmp / "out/long_DR_compatible.mov"));
    const std::vector<std::string> left = partials_in(tmp / "out");
    ASSERT_EQ(left.size(), 1u);
    // The run kept its logs to itself.
    EXPECT_FALSE(path_exists(tmp / "ffmpeg_output.log"));
    EXPECT_FALSE(path_exists(tmp / "ffmpeg_progress.log"));

    auto r = cli({"--skip-existing", "-o", "out", "long.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Removed 'out/" + left[0] +
                                    "', left by a conversion that did not "
                                    "end.\n"))
        << r.out;
    EXPECT_EQ(vc::test::entries_of(tmp / "out"),
              std::vector<std::string>{"long_DR_compatible.mov"});
    expect_dnxhr(tmp / "out/long_DR_compatible.mov");
    EXPECT_GT(vc::test::probe_back(tmp / "out/long_DR_compatible.mov").duration, 9.9);
    // Its own directory for the logs is gone with it.
    EXPECT_EQ(vc::test::entries_of(home.path()), std::vector<std::string>{});
}

// A run never takes another live run's temporary for a leftover, even in one
// directory: the lock tells them apart.
TEST_F(Cli, ALiveRunsTemporaryIsLeftAlone) {
    vc::test::make_clip(tmp / "long.mp4", {.seconds = 10});
    vc::test::make_clip(tmp / "short.mp4", {.seconds = 0.4});
    vc::test::write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    mkdir(tmp / "out");
    Child slow({"--quiet", "-o", "out", "long.mp4"}, tmp.path(), tmp / "slow-out", -1,
               {"FFMPEG_PATH=" + tmp / "paced-ffmpeg"});
    ASSERT_TRUE(vc::test::wait_until(
        [&] {
            return child_running(slow.pid(), "-progress") > 0 &&
                   partials_in(tmp / "out").size() == 1;
        },
        60s));
    const std::string live = partials_in(tmp / "out")[0];

    auto r = cli({"-o", "out", "short.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "Removed")) << r.out;
    EXPECT_EQ(vc::test::entries_of(tmp / "out"),
              (std::vector<std::string>{live, "short_DR_compatible.mov"}));
    EXPECT_EQ(slow.wait_exit(0ms), std::nullopt) << "the slow run ended early";

    ASSERT_EQ(::kill(slow.pid(), SIGTERM), 0);
    EXPECT_EQ(slow.wait_exit(30s), 128 + SIGTERM);
    EXPECT_EQ(vc::test::entries_of(tmp / "out"),
              std::vector<std::string>{"short_DR_compatible.mov"});
}

// A file under a finished name survives a power cut: the temporary's data
// reaches the disk before the move, and the directory that names it after.
TEST_F(Cli, AFinishedFileIsOnDiskBeforeItsNameIs) {
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 0.4});
    mkdir(tmp / "out");
    auto r = vc::test::run_process({"strace", "-f", "-y", "-qq", "-o", tmp / "trace", "-e",
                                    "trace=fdatasync,fsync,renameat2", kCli, "--quiet", "-o", "out",
                                    "clip.mp4"},
                                   // LeakSanitizer cannot work under ptrace.
                                   {{"ASAN_OPTIONS", "detect_leaks=0"}}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(vc::test::placement_flush_problem(vc::test::read_file(tmp / "trace"),
                                                tmp / "out/clip_DR_compatible.mov"),
              "");
}

// The temporary reaches the disk while ffmpeg still writes it, not all at the
// end, where the bar would stand at its end for as long as that takes.
TEST_F(Cli, AGrowingOutputIsWrittenToDiskAsItGrows) {
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 2});
    vc::test::write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    mkdir(tmp / "out");
    auto r = vc::test::run_process(
        {"strace", "-f", "-y", "-qq", "-o", tmp / "trace", "-e", "trace=fdatasync,fsync,renameat2",
         kCli, "--quiet", "-o", "out", "clip.mp4"},
        {{"ASAN_OPTIONS", "detect_leaks=0"}, {"FFMPEG_PATH", tmp / "paced-ffmpeg"}}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = vc::test::read_file(tmp / "trace");
    EXPECT_EQ(vc::test::placement_flush_problem(trace, tmp / "out/clip_DR_compatible.mov"), "");
    // One flush at the end, and more while it grew for two seconds.
    const std::vector<std::string> lines = vc::test::lines_of(trace);
    EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return contains(line, "fdatasync(") &&
                                       contains(line, "/.video-converter-part-") &&
                                       contains(line, " = 0");
                            }),
              3)
        << trace;
}

// A file that ffmpeg refuses leaves nothing in the output directory; its whole
// log is kept apart, named with the error, and given in the JSON line.
TEST_F(Cli, AFailureLeavesNoFileAndKeepsItsLog) {
    vc::test::make_clip(tmp / "tiny.mp4", {.undecodable = true}); // ffmpeg fails on it
    mkdir(tmp / "out");
    for (bool chosen : {false, true}) {
        SCOPED_TRACE(chosen ? "--log-dir" : "default");
        std::vector<std::string> args = {"--json", "--keep-partial", "-o", "out", "tiny.mp4"};
        if (chosen)
            args.insert(args.begin(), {"--log-dir", "my logs"});
        auto r = cli(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(vc::test::entries_of(tmp / "out"), std::vector<std::string>{});
        auto line = nlohmann::json::parse(r.out);
        EXPECT_EQ(line["status"], "failed");
        EXPECT_EQ(line["partial"], nullptr); // ffmpeg wrote nothing worth keeping
        ASSERT_TRUE(line["log"].is_string()) << r.out;
        const std::string log = line["log"];
        const std::string dir = chosen ? "my logs/" : home / "state/video-converter/logs/";
        EXPECT_TRUE(std::regex_match(
            log,
            std::regex(std::regex_replace(dir, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                       R"(tiny\.mp4-\d{8}-\d{6}\.log)")))
            << log;
        EXPECT_TRUE(contains(r.err, "Check " + log + " for details.\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "    ffmpeg's log: " + log + "\n")) << r.err;
        const std::string kept = log.starts_with("/") ? log : tmp / log;
        EXPECT_TRUE(contains(vc::test::read_file(kept), "Cannot determine format of input"));
    }
    EXPECT_FALSE(path_exists(tmp / "ffmpeg_output.log"));
}

// --skip-existing trusts only an output that reads back whole: not one cut
// short, not one without its index.
TEST_F(Cli, SkipExistingConvertsAgainWhatIsNotWhole) {
    vc::test::make_clip(tmp / "clip.mp4", {.seconds = 4});
    mkdir(tmp / "out");
    auto r = cli({"-o", "out", "clip.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string whole = vc::test::read_file(tmp / "out/clip_DR_compatible.mov");
    vc::test::run_capture({"ffmpeg", "-v", "error", "-i", tmp / "out/clip_DR_compatible.mov", "-t",
                           "2", "-c", "copy", "-y", tmp / "half.mov"});
    const std::string half = vc::test::read_file(tmp / "half.mov");
    struct Case {
        std::string name, content, reason;
    } cases[] = {
        {"cut in half", half, "holds 0:02 of the source's 0:04"},
        {"no index", whole.substr(0, whole.size() / 2), "does not read back (moov atom not found)"},
        {"no picture", "not a video\n", "does not read back ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vc::test::write_file(tmp / "out/clip_DR_compatible.mov", c.content);
        std::filesystem::remove(tmp / "out/clip_DR_compatible_1.mov");
        r = cli({"--json", "--skip-existing", "-o", "out", "clip.mp4"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string said = "'out/clip_DR_compatible.mov' " + c.reason;
        EXPECT_TRUE(contains(r.err, said)) << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex("; converting again as "
                                                        "'out/clip_DR_compatible_1\\.mov'\n")))
            << r.err;
        auto line = nlohmann::json::parse(r.out);
        EXPECT_EQ(line["status"], "converted");
        EXPECT_EQ(line["output"], "out/clip_DR_compatible_1.mov");
        EXPECT_TRUE(line["reconverted"].get<std::string>().starts_with(said)) << r.out;
        expect_dnxhr(tmp / "out/clip_DR_compatible_1.mov");
    }
    // The whole one is trusted.
    vc::test::write_file(tmp / "out/clip_DR_compatible.mov", whole);
    r = cli({"--json", "--skip-existing", "-o", "out", "clip.mp4"});
    EXPECT_EQ(nlohmann::json::parse(r.out)["status"], "skipped") << r.out;
    EXPECT_EQ(nlohmann::json::parse(r.out)["reconverted"], nullptr) << r.out;
}

// Two runs at once under GNU parallel, in one working directory and into one
// output directory, two sources of the same name among them and one that
// fails: every output is whole under a name of its own, and the failure's
// kept log is its own.
TEST_F(Cli, ParallelRunsKeepTheirOutputsAndLogsApart) {
    mkdir(tmp / "a");
    mkdir(tmp / "b");
    mkdir(tmp / "out");
    const std::vector<std::string> sources = {"a/clip.mp4", "b/clip.mp4", "c.mp4",
                                              "tiny.mp4",   "d.mp4",      "e.mp4"};
    for (const std::string& source : sources)
        vc::test::make_clip(tmp / source, source == "tiny.mp4"
                                              ? vc::test::ClipSpec{.undecodable = true}
                                              : vc::test::ClipSpec{.seconds = 2});
    std::vector<std::string> command = {"parallel", "--will-cite", "-j2", kCli, "--json",
                                        "--quiet",  "-o",          "out", ":::"};
    command.insert(command.end(), sources.begin(), sources.end());
    auto r = vc::test::run_process(command, {{"HOME", home.path()}}, tmp.path());
    EXPECT_EQ(r.status, 1) << r.err; // parallel's count of failed runs

    EXPECT_EQ(vc::test::entries_of(tmp / "out"),
              (std::vector<std::string>{"c_DR_compatible.mov", "clip_DR_compatible.mov",
                                        "clip_DR_compatible_1.mov", "d_DR_compatible.mov",
                                        "e_DR_compatible.mov"}));
    for (const std::string& name : vc::test::entries_of(tmp / "out")) {
        expect_dnxhr(tmp / ("out/" + name));
        EXPECT_GT(vc::test::probe_back(tmp / ("out/" + name)).duration, 1.9) << name;
    }
    std::map<std::string, nlohmann::json> by_source;
    for (const std::string& line : lines_of(r.out)) {
        auto json = nlohmann::json::parse(line);
        by_source[json["source"]] = json;
    }
    ASSERT_EQ(by_source.size(), sources.size()) << r.out;
    EXPECT_NE(by_source["a/clip.mp4"]["output"], by_source["b/clip.mp4"]["output"]);
    const nlohmann::json& failed = by_source["tiny.mp4"];
    EXPECT_EQ(failed["status"], "failed");
    const std::string log = vc::test::read_file(failed["log"].get<std::string>());
    EXPECT_TRUE(contains(log, "from 'tiny.mp4'")) << log;
    EXPECT_TRUE(contains(log, "Cannot determine format of input")) << log;
    for (const char* other : {"clip.mp4", "c.mp4", "d.mp4", "e.mp4"})
        EXPECT_FALSE(contains(log, other)) << other << " in\n" << log;
    EXPECT_FALSE(path_exists(tmp / "ffmpeg_output.log"));
}

// A source cut in the middle converts with status 0 but holds half: converted
// with a warning. An untouched source next to it gets none.
TEST_F(Cli, ShortOutputIsConvertedWithAWarning) {
    vc::test::make_cut_clip(tmp / "cut.mp4");
    vc::test::make_cut_clip(tmp / "whole.mp4", 8, false);
    // One at a time: the lines in the order of the sources.
    auto r = cli({"--jobs", "1", "--json", "cut.mp4", "whole.mp4"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    auto cut = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(cut["status"], "incomplete") << lines[0];
    EXPECT_EQ(cut["output"], "./recoded_cut_DR_compatible.mov") << lines[0];
    EXPECT_EQ(cut["error"], nullptr) << lines[0];
    EXPECT_EQ(cut["source_duration"], 8.0) << lines[0];
    EXPECT_GT(cut["output_duration"].get<double>(), 2.5) << lines[0];
    EXPECT_LT(cut["output_duration"].get<double>(), 5.5) << lines[0];
    auto whole = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(whole["status"], "converted") << lines[1];
    EXPECT_EQ(whole["source_duration"], 8.0) << lines[1];
    EXPECT_GT(whole["output_duration"].get<double>(), 7.9) << lines[1];

    const std::regex told(R"(\[1/2\] cut\.mp4: incomplete, 0:0[345] of 0:08\n)"
                          R"(Warning: the output holds 0:0[345] of the source's 0:08: )"
                          R"('\./recoded_cut_DR_compatible\.mov' is incomplete \([^)]*\)\.\n)");
    EXPECT_TRUE(std::regex_search(r.err, told)) << r.err;
    EXPECT_EQ(r.err.find("Warning: the output holds"), r.err.rfind("Warning: the output holds"))
        << r.err;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(R"(Summary: 2 converted \(1 incomplete\), 0 skipped, 0 failed\.\n)"
                          R"(  incomplete: cut\.mp4: the output holds 0:0[345] of the )"
                          R"(source's 0:08\.\n$)")))
        << r.err;
    expect_dnxhr(tmp / "recoded_cut_DR_compatible.mov");

    // Quiet: the warning and the summary still come.
    r = cli({"--quiet", "cut.mp4"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Warning: the output holds 0:0")) << r.err;
    EXPECT_TRUE(contains(r.err, "Summary: 1 converted (1 incomplete), 0 skipped, 0 failed.\n"))
        << r.err;
}

// A batch runs one ffprobe per file, and probes the next file while the
// current one converts: the real tools behind wrappers that log each probe's
// end and each ffmpeg run's end, ffmpeg paced to the clip's length. A file
// replaced after its probe ahead is probed again and converted as it now is.
TEST_F(Cli, OneProbePerFileMadeWhileThePreviousFileConverts) {
    const std::string log = home / "tools.log";
    vc::test::write_script(home / "probe", "ffprobe \"$@\"; rc=$?\nfor last; do :; done\n"
                                           "echo \"probed $last\" >> '" +
                                               log + "'; exit $rc\n");
    // Before its end, the first run may swap b.mp4 for a shorter clip, once
    // b's probe ahead has ended.
    vc::test::write_script(home / "encode",
                           "ffmpeg -re \"$@\"; rc=$?\nif [ -f '" + home / "short.mp4" +
                               "' ]; then\n  until grep -q 'probed.*b\\.mp4' '" + log +
                               "'; do sleep 0.05; done\n  mv '" + home / "short.mp4" + "' '" +
                               tmp / "b.mp4" + "'\nfi\necho ffmpeg-ended >> '" + log +
                               "'; exit $rc\n");
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "b.mp4 replaced after its probe" : "unchanged files");
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
            vc::test::make_clip(tmp / name, {.seconds = std::string(name) == "b.mp4" ? 3.0 : 1.0});
        if (replace)
            vc::test::make_clip(home / "short.mp4", {.seconds = 1});
        std::filesystem::remove(log);
        const std::string out = replace ? "out2" : "out1";
        mkdir(tmp / out);
        // One at a time: each next file is probed while the previous one converts.
        auto r = cli({"--jobs", "1", "--json", "-o", out, "a.mp4", "b.mp4", "c.mp4"},
                     {{"FFPROBE_PATH", home / "probe"}, {"FFMPEG_PATH", home / "encode"}});
        ASSERT_EQ(r.status, 0) << r.err;

        const std::vector<std::string> events = lines_of(vc::test::read_file(log));
        auto probes_of = [&](const std::string& name) {
            return std::count_if(events.begin(), events.end(), [&](const std::string& e) {
                return e.starts_with("probed") && e.ends_with(name);
            });
        };
        EXPECT_EQ(probes_of("a.mp4"), 1);
        EXPECT_EQ(probes_of("b.mp4"), replace ? 2 : 1);
        EXPECT_EQ(probes_of("c.mp4"), 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), "ffmpeg-ended"), 3);
        auto first_end = std::find(events.begin(), events.end(), "ffmpeg-ended");
        EXPECT_TRUE(std::any_of(events.begin(), first_end, [](const std::string& e) {
            return e.starts_with("probed") && e.ends_with("b.mp4");
        })) << r.err;

        // Had the probe ahead been taken, b would be "incomplete": 1 s of 3.
        auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 3u);
        auto b = nlohmann::json::parse(lines[1]);
        EXPECT_EQ(b["status"], "converted") << lines[1];
        EXPECT_NEAR(b["source_duration"].get<double>(), replace ? 1.0 : 3.0, 0.1);
        EXPECT_NEAR(vc::test::probe_back(tmp / (out + "/b_DR_compatible.mov")).duration,
                    replace ? 1.0 : 3.0, 0.1);
    }
}

// Ctrl-C while the next file's probe runs ahead leaves no ffprobe behind.
TEST_F(Cli, CtrlCDuringAProbeAheadLeavesNoProbe) {
    vc::test::make_clip(tmp / "a.mp4", {.seconds = 10});
    vc::test::make_clip(tmp / "b.mp4");
    vc::test::write_script(home / "probe", "case \"$*\" in *b.mp4*) echo $$ > '" +
                                               home / "probe.tmp" + "'; mv '" + home / "probe.tmp" +
                                               "' '" + home / "probe.pid" +
                                               "'; exec sleep 300;; esac\nexec ffprobe \"$@\"\n");
    vc::test::write_script(home / "encode", "exec ffmpeg -re \"$@\"");
    int err_fd = ::open((tmp / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(err_fd, 0);
    Child child({"--jobs", "1", "--json", "a.mp4", "b.mp4"}, tmp.path(), tmp / "out", err_fd,
                {"FFPROBE_PATH=" + home / "probe", "FFMPEG_PATH=" + home / "encode"});
    ::close(err_fd);
    ASSERT_TRUE(vc::test::wait_until([&] { return path_exists(home / "probe.pid"); }, 60s))
        << vc::test::read_file(tmp / "err");
    const pid_t probe = std::stoi(vc::test::read_file(home / "probe.pid"));
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    EXPECT_EQ(child.wait_exit(30s), 130);
    EXPECT_TRUE(vc::test::process_gone(probe));
    EXPECT_TRUE(vc::test::find_processes(home.path()).empty());
    auto lines = lines_of(vc::test::read_file(tmp / "out"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["status"], "interrupted");
    EXPECT_EQ(nlohmann::json::parse(lines[1])["status"], "not started");
}

// An output keeps its source's tags and times: a phone's creation time, make,
// model and place (QuickTime keys), the title and comment; with
// --strip-metadata none of them, but still the timecode and each track's
// language and name. A web address's output keeps the time of its fetching,
// not the one that the server gave the video.
TEST_F(Cli, OutputsKeepTheirSourcesTagsAndTimes) {
    const std::vector<std::string> phone = {
        "-metadata", "creation_time=2025-06-01T10:20:30Z",
        "-metadata", "com.apple.quicktime.make=Apple",
        "-metadata", "com.apple.quicktime.model=iPhone 15",
        "-metadata", "com.apple.quicktime.location.ISO6709=+48.8577+002.2950+035.000/",
        "-metadata", "title=Eiffel",
        "-metadata", "comment=From the tower",
        "-movflags", "use_metadata_tags"};
    vc::test::make_clip(tmp / "phone.mov", {.seconds = 0.2, .extension = "mov", .extra = phone});
    vc::test::make_clip(
        tmp / "timecode.mov",
        {.seconds = 0.2, .extension = "mov", .extra = {"-timecode", "01:00:00:00"}});
    vc::test::make_clip(tmp / "deep.mov",
                        {.seconds = 0.2,
                         .extension = "mov",
                         .extra = {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt",
                                   "yuv422p10le", "-timecode", "10:00:00:00"}});
    vc::test::run_capture({"ffmpeg",
                           "-nostdin",
                           "-v",
                           "error",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc2=size=320x240:rate=25:duration=0.2",
                           "-f",
                           "lavfi",
                           "-i",
                           "sine=d=0.2",
                           "-f",
                           "lavfi",
                           "-i",
                           "sine=f=880:d=0.2",
                           "-map",
                           "0",
                           "-map",
                           "1",
                           "-map",
                           "2",
                           "-c:a",
                           "flac",
                           "-metadata:s:a:0",
                           "language=deu",
                           "-metadata:s:a:0",
                           "title=Microphone",
                           "-metadata:s:a:1",
                           "language=eng",
                           "-metadata:s:a:1",
                           "title=Game",
                           "-metadata",
                           "title=Stream",
                           tmp / "tracks.mkv"});
    const std::vector<std::string> sources = {"phone.mov", "timecode.mov", "deep.mov",
                                              "tracks.mkv"};
    for (size_t i = 0; i < sources.size(); ++i)
        vc::test::set_file_times(
            tmp / sources[i],
            {vc::test::utc_ns("2025-07-0" + std::to_string(i + 1) + "T12:00:00"),
             vc::test::utc_ns("2025-06-0" + std::to_string(i + 1) + "T10:20:30")});
    Site site;
    const vc::test::FileTimes served = {vc::test::utc_ns("2001-02-03T04:05:06", 0),
                                        vc::test::utc_ns("2001-02-03T04:05:06", 0)};
    vc::test::set_file_times(site.file("clip.mp4"), served);
    const std::string talk = site.page("talk.html", "Talk");

    // Each source's times as the run left them, with its output's.
    std::map<std::string, std::pair<vc::test::FileTimes, vc::test::FileTimes>> times;
    for (const bool strip : {false, true}) {
        const std::string dir = strip ? "stripped" : "kept";
        mkdir(tmp / dir);
        std::vector<std::string> args = {"--keep-10bit", "-o", dir};
        if (strip)
            args.insert(args.end(), {"--strip-metadata", "--all-audio"});
        args.insert(args.end(), sources.begin(), sources.end());
        if (!strip)
            args.push_back(talk);
        auto r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(contains(r.err, "Warning")) << r.err;
        // Before anything reads the outputs.
        for (const std::string& source : sources) {
            const std::string output =
                dir + "/" + source.substr(0, source.find('.')) + "_DR_compatible.mov";
            times[output] = {vc::test::file_times(tmp / source),
                             vc::test::file_times(tmp / output)};
        }
    }
    EXPECT_NE(vc::test::file_times(tmp / "kept/Talk_DR_compatible.mov").mtime_ns, served.mtime_ns);

    struct Case {
        std::string output;
        bool tags;            // the phone's and the title
        std::string timecode; // of the timecode track; "" for none
        std::string profile;
        std::vector<std::pair<std::string, std::string>> tracks; // language and name
    } cases[] = {
        {"kept/phone_DR_compatible.mov", true, "", "DNXHR SQ", {}},
        {"kept/timecode_DR_compatible.mov", false, "01:00:00:00", "DNXHR SQ", {}},
        {"kept/deep_DR_compatible.mov", false, "10:00:00:00", "DNXHR HQX", {}},
        {"stripped/phone_DR_compatible.mov", false, "", "DNXHR SQ", {}},
        {"stripped/timecode_DR_compatible.mov", false, "01:00:00:00", "DNXHR SQ", {}},
        {"stripped/deep_DR_compatible.mov", false, "10:00:00:00", "DNXHR HQX", {}},
        {"stripped/tracks_DR_compatible.mov",
         false,
         "",
         "DNXHR SQ",
         {{"ger", "Microphone"}, {"eng", "Game"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const auto& [source_times, output_times] = times.at(c.output);
        EXPECT_EQ(output_times, source_times);
        auto info = nlohmann::json::parse(vc::test::run_capture(
            {"ffprobe", "-v", "error", "-show_entries",
             "stream=codec_type,codec_name,codec_tag_string,profile:stream_tags=timecode,"
             "language,handler_name:format_tags",
             "-of", "json", tmp / c.output}));
        const std::string where = info.dump();
        const nlohmann::json& streams = info["streams"];
        ASSERT_GE(streams.size(), 2u) << where;
        EXPECT_EQ(streams[0]["codec_name"], "dnxhd") << where;
        EXPECT_EQ(streams[0]["profile"], c.profile) << where;
        EXPECT_EQ(streams[1]["codec_name"], "pcm_s16le") << where;
        std::string timecode;
        std::vector<std::pair<std::string, std::string>> tracks;
        for (const auto& s : streams) {
            if (s["codec_tag_string"] == "tmcd")
                timecode = s.value("/tags/timecode"_json_pointer, "");
            if (s["codec_type"] == "audio")
                tracks.emplace_back(s.value("/tags/language"_json_pointer, ""),
                                    s.value("/tags/handler_name"_json_pointer, ""));
        }
        EXPECT_EQ(timecode, c.timecode) << where;
        if (!c.tracks.empty()) {
            EXPECT_EQ(tracks, c.tracks) << where;
        }
        const nlohmann::json tags = info["format"].value("tags", nlohmann::json::object());
        for (const char* key :
             {"creation_time", "com.apple.quicktime.make", "com.apple.quicktime.model",
              "com.apple.quicktime.location.ISO6709", "title", "comment"})
            EXPECT_EQ(tags.contains(key), c.tags) << key << " in " << where;
        if (c.tags) {
            EXPECT_EQ(tags.value("creation_time", ""), "2025-06-01T10:20:30Z") << where;
            EXPECT_EQ(tags.value("com.apple.quicktime.model", ""), "iPhone 15") << where;
            EXPECT_EQ(tags.value("com.apple.quicktime.location.ISO6709", ""),
                      "+48.8577+002.2950+035.000/")
                << where;
        }
    }
}

// While a batch runs, logind keeps the computer awake, whatever ends the
// batch; --allow-sleep asks for nothing, --notify tells the end. logind, the
// portal and the notification server are stand-ins on private buses.
TEST_F(Cli, TheComputerStaysAwakeWhileABatchRunsAndItsEndIsNotified) {
    vc::test::make_clip(tmp / "good.mp4");
    vc::test::make_clip(tmp / "tiny.mp4", {.undecodable = true}); // ffmpeg fails on it
    mkdir(tmp / "out");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> services; // flags of the stand-ins
        std::vector<std::string> events;
        std::string summary; // of the notification, if one is sent
    };
    const Case cases[] = {
        {"default", {"good.mp4"}, {}, {"inhibit", "released"}, ""},
        {"--allow-sleep", {"--allow-sleep", "good.mp4"}, {}, {}, ""},
        {"--notify",
         {"--notify", "-o", "out", "good.mp4", "tiny.mp4"},
         {"--no-logind"},
         {"portal-inhibit", "released", "notify"},
         "1 of 2 videos converted, 1 failed"},
        {"nothing answers", {"good.mp4"}, {"--no-logind", "--no-portal"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vc::test::TempDir bus_dir{"vc-bus"};
        vc::test::DesktopBuses buses(bus_dir.path(), c.services);
        auto r = cli(c.args);
        EXPECT_EQ(r.status, c.args.back() == "tiny.mp4" ? 1 : 0) << r.err;
        std::vector<std::string> events;
        ASSERT_TRUE(vc::test::wait_until([&] {
            events.clear();
            for (const auto& e : buses.events())
                events.push_back(e["event"]);
            return events == c.events;
        })) << testing::PrintToString(events);
        const bool told = contains(r.err, "Could not keep the computer awake: ");
        EXPECT_EQ(told, c.services.size() == 2) << r.err;
        if (!c.summary.empty()) {
            const auto notice = buses.events("notify").at(0);
            EXPECT_EQ(notice["summary"], c.summary);
            EXPECT_EQ(notice["body"], tmp / "out");
            EXPECT_EQ(notice["actions"], nlohmann::json::array());
        }
        std::filesystem::remove(tmp / "recoded_good_DR_compatible.mov");
        std::filesystem::remove(tmp / "out/good_DR_compatible.mov");
    }
}

// Ctrl-C ends the batch and releases the inhibitor; no notification follows.
TEST_F(Cli, CtrlCReleasesTheInhibitorAndNotifiesNothing) {
    vc::test::TempDir bus_dir{"vc-bus"};
    vc::test::DesktopBuses buses(bus_dir.path());
    vc::test::make_clip(tmp / "long.mp4", {.seconds = 10});
    vc::test::write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    Child child({"--notify", "long.mp4"}, tmp.path(), tmp / "out", STDERR_FILENO,
                {"FFMPEG_PATH=" + tmp / "paced-ffmpeg"});
    // ffmpeg is at work, the computer kept awake.
    ASSERT_TRUE(
        vc::test::wait_until([&] { return !vc::test::find_processes("dnxhd").empty(); }, 60s));
    ASSERT_TRUE(vc::test::wait_until([&] { return buses.events("inhibit").size() == 1; }));
    EXPECT_TRUE(buses.events("released").empty());
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    EXPECT_EQ(child.wait_exit(30s), 130);
    EXPECT_TRUE(vc::test::wait_until([&] { return buses.events("released").size() == 1; }));
    EXPECT_TRUE(buses.events("notify").empty());
}
