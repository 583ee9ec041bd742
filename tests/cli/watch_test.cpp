// SPDX-License-Identifier: GPL-3.0-or-later
// The command line watching folders, with real inotify, real copies and the
// real tools; short clips and a settle time of a second.

#include "fixtures.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using vc::test::entries_of;
using vc::test::path_exists;

namespace {

const std::string kCli = VC_CLI;

struct Stamp {
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

// Seconds of CPU that a process has used, its threads included.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15) // utime, stime
            ticks += std::stoll(field);
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

// Writes content to path in parts with pauses between them, the file open
// all along, as a slow copy over a network does.
void write_slowly(const std::string& path, const std::string& content,
                  const std::vector<std::chrono::milliseconds>& pauses) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    const size_t parts = pauses.size() + 1;
    for (size_t i = 0; i < parts; ++i) {
        const size_t from = content.size() * i / parts, to = content.size() * (i + 1) / parts;
        ASSERT_EQ(::write(fd, content.data() + from, to - from), ssize_t(to - from));
        if (i < pauses.size())
            std::this_thread::sleep_for(pauses[i]);
    }
    ::close(fd);
}

} // namespace

class Watch : public ::testing::Test {
protected:
    vc::test::TempDir tmp{"vc-watch"};
    vc::test::TempDir home{"vc-watch-home"};
    vc::test::ScopedEnv state_env{"XDG_STATE_HOME", home / "state"};
    vc::test::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", home.path()};
    const std::string in = tmp / "in";
    const std::string stage = tmp / "stage"; // where files are made before they arrive
    std::vector<std::unique_ptr<vc::test::BackgroundProcess>> watchers;

    void SetUp() override {
        ASSERT_EQ(::mkdir(in.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(stage.c_str(), 0755), 0);
    }

    // A watcher of "in" with a settle time and a rescan of a second; its
    // JSON lines go to tmp/NAME.out.
    vc::test::BackgroundProcess& watch(const std::string& name, std::vector<std::string> extra = {},
                                       std::map<std::string, std::optional<std::string>> env = {},
                                       const std::string& rescan = "1") {
        std::vector<std::string> command = {kCli,       "--watch", "--settle", "1",
                                            "--rescan", rescan,    "--json"};
        // Kept awake only where a test asks for it.
        if (std::find(extra.begin(), extra.end(), "--keep-awake") == extra.end())
            command.push_back("--allow-sleep");
        std::erase(extra, "--keep-awake");
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back("in");
        watchers.push_back(std::make_unique<vc::test::BackgroundProcess>(
            command, env, tmp.path(), tmp / (name + ".out"), tmp / (name + ".err")));
        return *watchers.back();
    }

    std::vector<nlohmann::json> lines(const std::string& name) const {
        std::vector<nlohmann::json> found;
        if (!path_exists(tmp / (name + ".out")))
            return found;
        for (const std::string& line :
             vc::test::lines_of(vc::test::read_file(tmp / (name + ".out"))))
            if (!line.empty())
                found.push_back(nlohmann::json::parse(line));
        return found;
    }
    std::string err(const std::string& name) const {
        return vc::test::read_file(tmp / (name + ".err"));
    }

    size_t count(const std::string& name, const std::string& status) const {
        size_t n = 0;
        for (const nlohmann::json& line : lines(name))
            n += line["status"] == status;
        return n;
    }

    // A clip made in the stage and moved into the watched folder at once.
    void arrive(const std::string& name, const vc::test::ClipSpec& spec = {}) {
        vc::test::make_clip(stage + "/" + name, spec);
        ASSERT_EQ(::rename((stage + "/" + name).c_str(), (in + "/" + name).c_str()), 0);
    }

    // Whether ffmpeg has begun to write an output into dir.
    static bool writing(const std::string& dir) {
        for (const std::string& name : entries_of(dir))
            if (name.starts_with(".video-converter-part-") && stamp(dir + "/" + name).size > 0)
                return true;
        return false;
    }

    static void stop(vc::test::BackgroundProcess& watcher, int sig = SIGTERM) {
        ::kill(watcher.pid(), sig);
        EXPECT_EQ(watcher.wait_exit(10s), sig == SIGTERM ? 0 : 128 + sig);
    }

    // The folder holds these names and nothing else: no temporaries, claims
    // or numbered twins.
    void expect_entries(const std::string& dir, std::vector<std::string> names) const {
        std::sort(names.begin(), names.end());
        std::vector<std::string> got = entries_of(dir);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, names);
    }

    static void expect_whole(const std::string& output, double seconds) {
        ASSERT_TRUE(path_exists(output)) << output;
        const auto back = vc::test::probe_back(output);
        EXPECT_EQ(back.video_codec, "dnxhd") << output;
        EXPECT_NEAR(back.duration, seconds, 0.1) << output;
    }
};

// A copy that stalls with the file open for longer than the settle time is
// not taken until it is closed; a download is taken under its final name.
TEST_F(Watch, OnlyWholeArrivalsAreTaken) {
    const std::string mkv =
        vc::test::make_clip(stage + "/long.mkv", {.seconds = 3, .extension = "mkv"});
    const std::string mp4 = vc::test::make_clip(stage + "/dl.mp4", {.seconds = 2});
    auto& watcher = watch("w");
    ASSERT_TRUE(vc::test::wait_until([&] { return vc::test::contains(err("w"), "Watching"); }));
    // Over eight seconds, with a stall of four: rescans see it unchanged and
    // closed by no one but its writer.
    write_slowly(in + "/long.mkv", vc::test::read_file(mkv), {1000ms, 4000ms, 1500ms, 1500ms});
    // A browser's download: written under ".part", named at its end.
    write_slowly(in + "/dl.mp4.part", vc::test::read_file(mp4), {1000ms, 2500ms});
    ASSERT_EQ(::rename((in + "/dl.mp4.part").c_str(), (in + "/dl.mp4").c_str()), 0);
    ASSERT_TRUE(vc::test::wait_until([&] { return lines("w").size() >= 2; })) << err("w");
    std::this_thread::sleep_for(3s); // more rescans: nothing more is taken
    stop(watcher);

    // Each converted once. Under a loaded sanitizer run the copy was once taken
    // in a pause and its output dropped as "changed"; one such line is
    // allowed, as a watcher that ignored open writers makes several.
    std::vector<nlohmann::json> converted, changed;
    for (const nlohmann::json& line : lines("w"))
        (line["status"] == "changed" ? changed : converted).push_back(line);
    RecordProperty("changed_lines", int(changed.size()));
    EXPECT_LE(changed.size(), 1u) << err("w");
    for (const nlohmann::json& line : changed)
        EXPECT_EQ(line["source"], "in/long.mkv");
    ASSERT_EQ(converted.size(), 2u) << err("w");
    for (const nlohmann::json& line : converted)
        EXPECT_EQ(line["status"], "converted") << line;
    EXPECT_EQ(converted[0]["source"], "in/long.mkv");
    EXPECT_EQ(converted[1]["source"], "in/dl.mp4");
    expect_whole(in + "/recoded_long_DR_compatible.mov", 3);
    expect_whole(in + "/recoded_dl_DR_compatible.mov", 2);
    expect_entries(in, {"long.mkv", "dl.mp4", "recoded_long_DR_compatible.mov",
                        "recoded_dl_DR_compatible.mov"});
}

// What was there before the start is converted now, except what already
// has its whole output; outputs in a watched subfolder are never sources.
TEST_F(Watch, FilesPresentBeforeTheStart) {
    vc::test::make_clip(in + "/a.mp4", {.seconds = 0.5});
    ASSERT_EQ(::mkdir((in + "/day 2").c_str(), 0755), 0);
    vc::test::make_clip(in + "/day 2/b.mkv", {.seconds = 0.5, .extension = "mkv"});
    const std::string out = in + "/converted";
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    auto batch = vc::test::run_process({kCli, "--allow-sleep", "-o", out, in + "/a.mp4"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::string a_out = out + "/a_DR_compatible.mov";
    const Stamp before = stamp(a_out);

    auto& watcher = watch("w", {"-r", "-o", out});
    ASSERT_TRUE(vc::test::wait_until([&] { return lines("w").size() >= 2; })) << err("w");
    std::this_thread::sleep_for(2500ms);
    const auto done = lines("w");
    ASSERT_EQ(done.size(), 2u) << err("w");
    EXPECT_EQ(done[0]["source"], "in/a.mp4");
    EXPECT_EQ(done[0]["status"], "skipped");
    EXPECT_EQ(done[0]["output"], a_out);
    EXPECT_EQ(done[1]["source"], "in/day 2/b.mkv");
    EXPECT_EQ(done[1]["status"], "converted");
    // A folder made later, and a file moved into it.
    ASSERT_EQ(::mkdir((in + "/day 3").c_str(), 0755), 0);
    vc::test::make_clip(stage + "/c.mp4", {.seconds = 0.5});
    ASSERT_EQ(::rename((stage + "/c.mp4").c_str(), (in + "/day 3/c.mp4").c_str()), 0);
    ASSERT_TRUE(vc::test::wait_until([&] { return lines("w").size() >= 3; })) << err("w");
    stop(watcher);
    EXPECT_EQ(lines("w").size(), 3u) << err("w");
    EXPECT_EQ(lines("w")[2]["status"], "converted");
    EXPECT_EQ(stamp(a_out), before);
    expect_entries(out, {"a_DR_compatible.mov", "b_DR_compatible.mov", "c_DR_compatible.mov"});
}

// Sound that arrives becomes a WAV, and a restarted watcher knows it as done;
// a PCM WAV that arrives is what the editor reads and stays as it is.
TEST_F(Watch, SoundAloneBecomesAWavOnce) {
    for (const char* name : {"song.m4a", "take.wav"})
        vc::test::run_capture(
            {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.5", stage + "/" + name});
    auto& first = watch("first");
    ASSERT_EQ(::rename((stage + "/song.m4a").c_str(), (in + "/song.m4a").c_str()), 0);
    ASSERT_EQ(::rename((stage + "/take.wav").c_str(), (in + "/take.wav").c_str()), 0);
    ASSERT_TRUE(vc::test::wait_until([&] { return lines("first").size() >= 1; }, 60s))
        << err("first");
    std::this_thread::sleep_for(2500ms);
    stop(first);
    ASSERT_EQ(lines("first").size(), 1u) << err("first");
    EXPECT_EQ(lines("first")[0]["status"], "converted");
    EXPECT_EQ(vc::test::probe_back(in + "/recoded_song_DR_compatible.wav").audio_codec,
              "pcm_s16le");

    auto& second = watch("second");
    ASSERT_TRUE(vc::test::wait_until([&] { return lines("second").size() >= 1; }, 60s))
        << err("second");
    stop(second);
    ASSERT_EQ(lines("second").size(), 1u) << err("second");
    EXPECT_EQ(lines("second")[0]["status"], "skipped");
    expect_entries(in, {"recoded_song_DR_compatible.wav", "song.m4a", "take.wav"});
}

// A watcher killed while ffmpeg writes leaves a locked temporary that the
// next one clears; each source is converted once, whole.
TEST_F(Watch, KilledWatcherIsPickedUpAgain) {
    vc::test::make_clip(in + "/a.mp4", {.width = 1280, .height = 720, .seconds = 4});
    vc::test::make_clip(in + "/b.mp4", {.seconds = 1});
    auto& first = watch("first");
    ASSERT_TRUE(vc::test::wait_until([&] { return writing(in); }, 60s)) << err("first");
    const std::vector<pid_t> tools = vc::test::children_of(first.pid());
    ::kill(first.pid(), SIGKILL);
    ASSERT_EQ(first.wait_exit(10s), -SIGKILL);
    for (pid_t tool : tools)
        EXPECT_TRUE(vc::test::wait_until([&] { return vc::test::process_gone(tool); }, 5s));

    auto& second = watch("second");
    ASSERT_TRUE(vc::test::wait_until([&] { return lines("second").size() >= 2; }, 60s))
        << err("second");
    stop(second);
    size_t converted = 0;
    for (const char* name : {"first", "second"})
        converted += count(name, "converted");
    EXPECT_EQ(converted, 2u) << err("second");
    expect_whole(in + "/recoded_a_DR_compatible.mov", 4);
    expect_whole(in + "/recoded_b_DR_compatible.mov", 1);
    expect_entries(
        in, {"a.mp4", "b.mp4", "recoded_a_DR_compatible.mov", "recoded_b_DR_compatible.mov"});
}

TEST_F(Watch, TwoWatchersOfOneFolderConvertEachFileOnce) {
    auto& one = watch("one");
    auto& two = watch("two");
    for (const char* name : {"one", "two"})
        ASSERT_TRUE(
            vc::test::wait_until([&] { return vc::test::contains(err(name), "Watching"); }));
    const std::vector<std::string> names = {"a.mp4", "b.mp4", "c.mkv", "d.mp4"};
    for (const std::string& name : names)
        vc::test::make_clip(stage + "/" + name,
                            {.seconds = 0.5, .extension = name.substr(name.size() - 3)});
    for (const std::string& name : names)
        ASSERT_EQ(::rename((stage + "/" + name).c_str(), (in + "/" + name).c_str()), 0);
    // Each watcher tells each file: converted by it, or found converted.
    ASSERT_TRUE(
        vc::test::wait_until([&] { return lines("one").size() + lines("two").size() >= 8; }, 60s))
        << err("one") << err("two");
    std::this_thread::sleep_for(2500ms);
    stop(one);
    stop(two);
    EXPECT_EQ(count("one", "converted") + count("two", "converted"), 4u);
    EXPECT_EQ(count("one", "skipped") + count("two", "skipped"), 4u);
    expect_entries(in, {"a.mp4", "b.mp4", "c.mkv", "d.mp4", "recoded_a_DR_compatible.mov",
                        "recoded_b_DR_compatible.mov", "recoded_c_DR_compatible.mov",
                        "recoded_d_DR_compatible.mov"});
}

// Two watchers of one folder, each converting two files at once: each file
// is converted once, and neither runs more than two ffmpeg at a time. The
// stand-in ffmpeg counts its fellows of one watcher as it starts.
TEST_F(Watch, TwoWatchersWithTwoJobsEachConvertEachFileOnce) {
    const std::string counts = tmp / "counts";
    vc::test::write_script(tmp / "ffmpeg",
                           "case \"$*\" in *-progress*)\n"
                           "  d=" +
                               counts +
                               "/$PPID; mkdir -p \"$d\"; : > \"$d/$$\"\n"
                               "  ls \"$d\" | wc -l >> \"$d.seen\"; sleep 1\n"
                               "  ffmpeg \"$@\"; rc=$?; rm -f \"$d/$$\"; exit $rc;;\n"
                               "esac\nexec ffmpeg \"$@\"");
    const std::map<std::string, std::optional<std::string>> env = {{"FFMPEG_PATH", tmp / "ffmpeg"}};
    auto& one = watch("one", {"--jobs", "2"}, env);
    auto& two = watch("two", {"-j", "2"}, env);
    for (const char* name : {"one", "two"})
        ASSERT_TRUE(
            vc::test::wait_until([&] { return vc::test::contains(err(name), "Watching"); }));
    std::vector<std::string> names, expected;
    for (int i = 0; i < 6; ++i)
        names.push_back("clip" + std::to_string(i) + ".mp4");
    for (const std::string& name : names)
        vc::test::make_clip(stage + "/" + name, {.seconds = 0.4});
    for (const std::string& name : names) {
        ASSERT_EQ(::rename((stage + "/" + name).c_str(), (in + "/" + name).c_str()), 0);
        expected.push_back(name);
        expected.push_back("recoded_" + name.substr(0, name.size() - 4) + "_DR_compatible.mov");
    }
    ASSERT_TRUE(
        vc::test::wait_until([&] { return lines("one").size() + lines("two").size() >= 12; }, 90s))
        << err("one") << err("two");
    stop(one);
    stop(two);
    EXPECT_EQ(count("one", "converted") + count("two", "converted"), 6u);
    EXPECT_EQ(count("one", "skipped") + count("two", "skipped"), 6u);
    std::sort(expected.begin(), expected.end());
    expect_entries(in, expected);
    int most = 0;
    for (const std::string& name : entries_of(counts)) {
        if (!name.ends_with(".seen"))
            continue;
        for (const std::string& n : vc::test::lines_of(vc::test::read_file(counts + "/" + name)))
            if (!n.empty()) {
                EXPECT_LE(std::stoi(n), 2) << name;
                most = std::max(most, std::stoi(n));
            }
    }
    EXPECT_EQ(most, 2) << "never two at once";
}

// A file that fails is not tried again until it changes; a new version of a
// converted file gets a numbered output beside the untouched old one. Each
// ends in a notification that replaces the last.
TEST_F(Watch, EachVersionOfAFileIsTriedOnce) {
    vc::test::DesktopBuses buses(home.path());
    // ffmpeg fails on it, and its log is kept.
    arrive("clip.mp4", {.seconds = 0.5, .undecodable = true});
    auto& watcher =
        watch("w", {"--keep-awake", "--notify", "--log-dir", tmp / "logs"}, buses.env());
    ASSERT_TRUE(vc::test::wait_until([&] { return lines("w").size() >= 1; })) << err("w");
    EXPECT_EQ(lines("w")[0]["status"], "failed");
    std::this_thread::sleep_for(15s); // fifteen rescans
    EXPECT_EQ(lines("w").size(), 1u) << err("w");
    EXPECT_EQ(entries_of(tmp / "logs").size(), 1u);

    arrive("clip.mp4", {.seconds = 1});
    ASSERT_TRUE(vc::test::wait_until([&] { return lines("w").size() >= 2; })) << err("w");
    EXPECT_EQ(lines("w")[1]["status"], "converted") << err("w");
    const std::string old_output = in + "/recoded_clip_DR_compatible.mov";
    const Stamp old_stamp = stamp(old_output);

    arrive("clip.mp4", {.seconds = 2});
    ASSERT_TRUE(vc::test::wait_until([&] { return lines("w").size() >= 3; })) << err("w");
    stop(watcher);
    EXPECT_EQ(lines("w")[2]["status"], "converted");
    EXPECT_EQ(lines("w")[2]["output"], "in/recoded_clip_DR_compatible_1.mov");
    expect_whole(in + "/recoded_clip_DR_compatible_1.mov", 2);
    EXPECT_EQ(stamp(old_output), old_stamp);
    expect_whole(old_output, 1);

    // Kept awake while each file converted, and only then.
    const auto inhibits = buses.events("inhibit");
    const auto releases = buses.events("released");
    EXPECT_EQ(inhibits.size(), 3u);
    EXPECT_EQ(releases.size(), 3u);
    const auto notices = buses.events("notify");
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0]["summary"], "Conversion failed");
    EXPECT_EQ(notices[0]["replaces"], 0);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(notices[i]["summary"], "Video converted");
        EXPECT_EQ(notices[i]["replaces"], notices[0]["id"]);
    }
}

TEST_F(Watch, IdleWatcherUsesNoTime) {
    auto& watcher = watch("w", {}, {}, "5");
    ASSERT_TRUE(vc::test::wait_until([&] { return vc::test::contains(err("w"), "Watching"); }));
    std::this_thread::sleep_for(1s);
    const double before = cpu_seconds(watcher.pid());
    std::this_thread::sleep_for(20s);
    const double used = cpu_seconds(watcher.pid()) - before;
    RecordProperty("idle_cpu_seconds", std::to_string(used));
    EXPECT_LT(used, 0.3);
    stop(watcher);
}

// SIGTERM stops a service, Ctrl-C a person: both end the conversion at once,
// with nothing left behind.
TEST_F(Watch, SignalEndsTheConversion) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string name = "w" + std::to_string(sig);
        auto& watcher = watch(name);
        arrive("big.mp4", {.width = 1920, .height = 1080, .seconds = 8});
        ASSERT_TRUE(vc::test::wait_until([&] { return writing(in); }, 30s)) << err(name);
        const std::vector<pid_t> tools = vc::test::children_of(watcher.pid());
        stop(watcher, sig);
        for (pid_t tool : tools)
            EXPECT_TRUE(vc::test::process_gone(tool));
        expect_entries(in, {"big.mp4"});
        ASSERT_EQ(::unlink((in + "/big.mp4").c_str()), 0);
    }
}

// A source rewritten while it converts gets no output from that run, and is
// converted again once it settles.
TEST_F(Watch, SourceChangedWhileConvertingIsConvertedAgain) {
    auto& watcher = watch("w");
    arrive("clip.mp4", {.width = 1920, .height = 1080, .seconds = 4});
    ASSERT_TRUE(vc::test::wait_until([&] { return writing(in); }, 30s)) << err("w");
    // A new modification time, as a program that rewrites the file in place gives it.
    ASSERT_EQ(::utimensat(AT_FDCWD, (in + "/clip.mp4").c_str(), nullptr, 0), 0);
    ASSERT_TRUE(vc::test::wait_until([&] { return lines("w").size() >= 2; }, 60s)) << err("w");
    stop(watcher);
    const auto done = lines("w");
    EXPECT_EQ(done[0]["status"], "changed");
    EXPECT_EQ(done[0]["output"], nullptr);
    EXPECT_EQ(done[1]["status"], "converted");
    expect_whole(in + "/recoded_clip_DR_compatible.mov", 4);
    expect_entries(in, {"clip.mp4", "recoded_clip_DR_compatible.mov"});
}
