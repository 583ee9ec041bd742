// SPDX-License-Identifier: GPL-3.0-or-later
// Convert, the conversion job and Cancel, with the real engine, ffmpeg, ffprobe
// and yt-dlp. Fake tools only stand in for a failing converter, a probe that
// prints no JSON, and runs slow enough to cancel.

#include "converter.h"
#include "gui_fixture.h"
#include "paths.h"
#include "text.h"
#include "toolkit/option_menu.h"
#include "toolkit/progress_bar.h"
#include "toolkit/text_variable.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

namespace vc::test {
namespace {

using Bar = toolkit::ProgressBar;
using Kind = toolkit::MessageBox::Kind;

bool process_gone(const std::string& pid_file) {
    const pid_t pid = std::stoi(read_file(pid_file));
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// Shell lines that set $progress to the file given to ffmpeg's -progress.
const std::string kFindProgress =
    "p=; for a; do [ \"$p\" = -progress ] && progress=$a; p=$a; done\n";

// The window's log, for the cases that read it.
std::string g_run_log;

class JobTest : public GuiTest {
public:
    // Puts the test's own bin directory first on PATH.
    void prepend_bin() { path_ = std::make_unique<PathPrepend>(*work / "bin"); }
    // Leaves the test's own bin directory alone on PATH: a tool not linked there is missing.
    void only_bin(std::initializer_list<const char*> tools) {
        for (const char* tool : tools)
            std::filesystem::create_symlink(std::string("/usr/bin/") + tool,
                                            *work / ("bin/" + std::string(tool)));
        only_path_ = std::make_unique<ScopedEnv>("PATH", *work / "bin");
    }

    // Puts ffprobe and ffmpeg first on PATH, each writing its command line to
    // the file returned before it runs the real tool.
    std::string log_tool_runs() {
        const std::string runs = *work / "runs.log";
        for (const char* tool : {"ffprobe", "ffmpeg"})
            write_script(*work / ("bin/" + std::string(tool)),
                         "printf '%s\\n' \"" + std::string(tool) + " $*\" >> \"" + runs +
                             "\"\nexec /usr/bin/" + tool + " \"$@\"");
        prepend_bin();
        return runs;
    }

    // A tool on PATH that writes its pid and runs until it is ended.
    void slow_tool(const std::string& name, const std::string& before = "") {
        // Written whole and then named, so that a test never reads an empty pid.
        const std::string pid_file = *work / (name + ".pid");
        write_script(*work / ("bin/" + name), before + "echo $$ > \"" + pid_file +
                                                  ".new\" && mv \"" + pid_file + ".new\" \"" +
                                                  pid_file + "\"\nexec sleep 300\n");
        path_ = std::make_unique<PathPrepend>(*work / "bin");
    }

protected:
    void SetUp() override {
        GuiTest::SetUp();
        std::filesystem::create_directories(*work / "out");
        std::filesystem::create_directories(*work / "bin");
        out_dir = *work / "out";
    }

    void open() {
        open_window();
        QObject::connect(gui->status_var, &toolkit::TextVariable::changed, gui->status_var,
                         [this](const QString& s) { statuses << s; });
    }

    // Fills the three choices and presses Convert.
    void press_convert(const QString& file, const QString& url, const QString& dir) {
        gui->filepath_label->setText(file);
        gui->url_entry->setText(url);
        gui->output_dir_path_label->setText(dir);
        QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    }

    VideoConverterGUI::ThreadHandle job() const { return gui->conversion_thread.load(); }

    void wait_for_job_end() {
        auto j = job();
        ASSERT_TRUE(j);
        ASSERT_TRUE(wait_for([&] { return !j->is_alive(); }, std::chrono::seconds(60)))
            << "status: " << gui->status_var->get().toStdString();
        QCoreApplication::processEvents();
    }

    void expect_idle_after_job(double bar) {
        EXPECT_TRUE(gui->convert_button->isEnabled());
        EXPECT_FALSE(gui->cancel_button->isEnabled());
        EXPECT_FALSE(gui->progress->is_animating());
        EXPECT_EQ(gui->progress->get(), bar);
    }

    std::string out_dir;
    QStringList statuses;
    std::unique_ptr<PathPrepend> path_;
    std::unique_ptr<ScopedEnv> only_path_;
};

TEST_F(JobTest, LocalFileToSuccess) {
    const std::string input = make_clip(*work / "in.mp4");
    open();
    hold_boxes = true;
    press_convert(QString::fromStdString(input), "", QString::fromStdString(out_dir));
    EXPECT_FALSE(gui->convert_button->isEnabled());
    EXPECT_TRUE(gui->cancel_button->isEnabled());
    EXPECT_EQ(gui->status_var->get(), "Starting...");
    ASSERT_TRUE(job());

    ASSERT_TRUE(wait_for([&] { return open_boxes() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(boxes[0].kind, Kind::Information);
    EXPECT_EQ(boxes[0].title, "Success");
    EXPECT_EQ(boxes[0].text, "Conversion completed successfully!");
    // While the box is open the job still runs and the buttons wait for it.
    QCoreApplication::processEvents();
    EXPECT_EQ(gui->status_var->get(), "Conversion successful!");
    EXPECT_EQ(gui->progress->get(), 1.0);
    EXPECT_EQ(gui->progress->text(), "100%");
    EXPECT_FALSE(gui->convert_button->isEnabled());
    EXPECT_TRUE(gui->cancel_button->isEnabled());
    EXPECT_TRUE(job()->is_alive());

    close_oldest_box();
    wait_for_job_end();
    expect_idle_after_job(1.0);
    EXPECT_EQ(gui->progress->text(), ""); // the number goes with the job
    EXPECT_EQ(statuses,
              QStringList({"Starting...", "Converting video...", "Conversion successful!"}));
    EXPECT_TRUE(gui->progress_thread.load());
    EXPECT_EQ(boxes.size(), 1u);
    // The choices are as they were.
    EXPECT_EQ(gui->filepath_label->text().toStdString(), input);
    EXPECT_EQ(gui->output_dir_path_label->text().toStdString(), out_dir);
    EXPECT_EQ(gui->quality_var->get(), "medium");

    const ReadBack back = probe_back(out_dir + "/in_DR_compatible.mov");
    EXPECT_EQ(back.video_codec, "dnxhd");
    EXPECT_EQ(back.audio_codec, "pcm_s16le");
}

// The job asks ffprobe once about its source, before ffmpeg, and never again
// (it knows the duration the check of a short output needs). What it prints
// and the ffmpeg it runs are those of convert_video's own probes on the same
// source, with sound and without. Probes of other files are not counted.
TEST_F(JobTest, OneProbeOfTheSourcePrintsAndRunsWhatTheThreeProbesDid) {
    const std::string runs = log_tool_runs();
    open();
    struct Case {
        const char* source;
        ClipSpec spec;
    } cases[] = {{"sound", {}}, {"silent", {.audio = false}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string input = make_clip(*work / (std::string(c.source) + ".mp4"), c.spec);
        auto is_ffmpeg = [](const std::string& run) { return run.starts_with("ffmpeg "); };
        auto probes_source = [&](const std::string& run) {
            return run.starts_with("ffprobe ") && run.ends_with(" " + input);
        };

        std::filesystem::remove(runs);
        CaptureOutput engine_console;
        ASSERT_TRUE(convert_video(input, out_dir));
        engine_console.stop();
        const std::vector<std::string> engine_runs = lines_of(read_file(runs));
        const auto engine_ffmpeg = std::find_if(engine_runs.begin(), engine_runs.end(), is_ffmpeg);
        ASSERT_NE(engine_ffmpeg, engine_runs.end());
        ASSERT_EQ(std::count_if(engine_runs.begin(), engine_ffmpeg, probes_source), 2);
        std::filesystem::remove(out_dir + "/" + c.source + "_DR_compatible.mov");
        std::filesystem::remove(runs);

        CaptureOutput console;
        press_convert(QString::fromStdString(input), "", QString::fromStdString(out_dir));
        wait_for_job_end();
        console.stop();
        ASSERT_EQ(gui->status_var->get(), "Conversion successful!") << console.err();
        const std::vector<std::string> job_runs = lines_of(read_file(runs));
        const auto job_ffmpeg = std::find_if(job_runs.begin(), job_runs.end(), is_ffmpeg);
        ASSERT_NE(job_ffmpeg, job_runs.end());
        ASSERT_EQ(job_ffmpeg - job_runs.begin(), 1) << read_file(runs);
        EXPECT_TRUE(probes_source(job_runs.front())) << job_runs.front();
        EXPECT_EQ(std::count_if(job_runs.begin(), job_runs.end(), probes_source), 1)
            << read_file(runs);
        EXPECT_EQ(std::count_if(job_runs.begin(), job_runs.end(), is_ffmpeg), 1);
        // The window writes through a temporary and keeps its progress file
        // to itself; the rest of the command is the same.
        auto shape = [](const std::string& command) {
            static const std::regex progress(R"(-progress \S+)");
            static const std::regex output(R"(( -f mov -y)? \S+$)");
            return std::regex_replace(std::regex_replace(command, progress, "-progress PROGRESS"),
                                      output, " OUTPUT");
        };
        EXPECT_EQ(shape(*job_ffmpeg), shape(*engine_ffmpeg));
        EXPECT_TRUE(job_ffmpeg->ends_with(" -f mov -y " + out_dir + "/.video-converter-part-" +
                                          job_ffmpeg->substr(job_ffmpeg->size() - 6)))
            << *job_ffmpeg;
        EXPECT_EQ(console.out(), engine_console.out());
        EXPECT_EQ(console.err(), engine_console.err());
    }
}

// A file browsed alone is probed as it is chosen, and Convert uses that probe
// unless the file has changed since; then the job probes it again and
// converts what is there now.
TEST_F(JobTest, AChosenFileIsProbedBeforeConvertAndAgainWhenItChanged) {
    const std::string runs = log_tool_runs();
    open();
    struct Case {
        const char* name;
        bool replaced; // by a silent 2 s clip, after the choice and before Convert
        int probes;    // of the source, from the choice to the end
    } cases[] = {{"unchanged", false, 1}, {"replaced", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = make_clip(*work / (std::string(c.name) + ".mp4"));
        auto probes_source = [&](const std::string& run) {
            return run.starts_with("ffprobe ") && run.ends_with(" " + input);
        };
        std::filesystem::remove(runs);
        next_files.push_back(QString::fromStdString(input));
        QTest::mouseClick(gui->browse_button, Qt::LeftButton);
        // The wrapper makes the log before it writes its line.
        ASSERT_TRUE(wait_for([&] { return path_exists(runs) && read_file(runs).ends_with('\n'); }));
        EXPECT_TRUE(probes_source(lines_of(read_file(runs)).front())) << read_file(runs);
        if (c.replaced) {
            const std::string silent =
                make_clip(*work / "silent.mp4", {.seconds = 2.0, .audio = false});
            std::filesystem::rename(silent, input);
        }

        gui->output_dir_path_label->setText(QString::fromStdString(out_dir));
        QTest::mouseClick(gui->convert_button, Qt::LeftButton);
        wait_for_job_end();
        ASSERT_EQ(gui->status_var->get(), "Conversion successful!");
        const std::vector<std::string> job_runs = lines_of(read_file(runs));
        EXPECT_EQ(std::count_if(job_runs.begin(), job_runs.end(), probes_source), c.probes)
            << read_file(runs);
        EXPECT_TRUE(job_runs.back().starts_with("ffmpeg ")) << read_file(runs);
        const ReadBack back = probe_back(out_dir + "/" + c.name + "_DR_compatible.mov");
        EXPECT_EQ(back.video_codec, "dnxhd");
        EXPECT_EQ(back.audio_codec, c.replaced ? "" : "pcm_s16le");
        EXPECT_NEAR(back.duration, c.replaced ? 2.0 : 1.0, 0.1);
    }
}

// The probe made as a file is chosen never outlives its use: a new choice,
// Cancel while the job waits for it, and closing the window each end it.
TEST_F(JobTest, AProbeMadeAheadEndsWithANewChoiceCancelAndTheWindow) {
    slow_tool("ffprobe");
    const std::string pid_file = *work / "ffprobe.pid";
    open();
    gui->output_dir_path_label->setText(QString::fromStdString(out_dir));
    // Chooses a file and returns the pid of its probe.
    auto choose = [&](const char* name) {
        std::filesystem::remove(pid_file);
        next_files.push_back(QString::fromStdString(make_clip(*work / name)));
        QTest::mouseClick(gui->browse_button, Qt::LeftButton);
        EXPECT_TRUE(wait_for([&] { return path_exists(pid_file); }));
        return pid_file + "." + name;
    };
    auto keep_pid = [&](const std::string& to) { std::filesystem::copy_file(pid_file, to); };

    const std::string first = choose("a.mp4");
    keep_pid(first);
    const std::string second = choose("b.mp4");
    keep_pid(second);
    EXPECT_TRUE(wait_for([&] { return process_gone(first); }));
    EXPECT_FALSE(process_gone(second));

    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return gui->status_var->get() == "Converting video..."; }));
    QTest::mouseClick(gui->cancel_button, Qt::LeftButton);
    wait_for_job_end();
    EXPECT_EQ(gui->status_var->get(), "Conversion cancelled.");
    EXPECT_TRUE(process_gone(second));
    ASSERT_EQ(boxes.size(), 1u); // Cancel's own, and no error
    EXPECT_EQ(boxes[0].title, "Cancel");

    const std::string third = choose("c.mp4");
    keep_pid(third);
    close_window();
    EXPECT_TRUE(process_gone(third));
}

// A folder holding a "yt_dlp_downloaded_video.mp4" of the user's: each
// address is fetched to the next free name, converted after it, and stays.
TEST_F(JobTest, TwoWebAddressesNeverReplaceAFile) {
    TempDir site("vc-site");
    make_clip(site / "short.mp4", {.seconds = 1.0});
    make_clip(site / "long.mp4", {.seconds = 2.0});
    HttpServer server(site.path());
    const std::string mine = out_dir + "/yt_dlp_downloaded_video.mp4";
    write_file(mine, "the user's own\n");
    open();
    const QString first_url = QString::fromStdString(server.url("short.mp4"));
    const QString second_url = QString::fromStdString(server.url("long.mp4"));

    press_convert("/videos/chosen-before.mp4", first_url, QString::fromStdString(out_dir));
    EXPECT_EQ(gui->filepath_label->text(), "Using URL");
    wait_for_job_end();
    EXPECT_EQ(statuses, QStringList({"Starting...", "Downloading video...", "Converting video...",
                                     "Conversion successful!"}));
    expect_idle_after_job(1.0);

    press_convert("Using URL", second_url, QString::fromStdString(out_dir));
    wait_for_job_end();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].title, "Success");
    EXPECT_EQ(gui->url_entry->text(), second_url);
    EXPECT_EQ(gui->filepath_label->text(), "Using URL");

    EXPECT_EQ(read_file(mine), "the user's own\n");
    const double seconds[] = {1.0, 2.0};
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const std::string name = "yt_dlp_downloaded_video_" + std::to_string(n);
        EXPECT_NEAR(probe_back(out_dir + "/" + name + ".mp4").duration, seconds[n - 1], 0.2);
        const ReadBack output = probe_back(out_dir + "/recoded_" + name + "_DR_compatible.mov");
        EXPECT_EQ(output.video_codec, "dnxhd");
        EXPECT_NEAR(output.duration, seconds[n - 1], 0.2);
    }
    EXPECT_EQ(
        entries_of(out_dir),
        (std::vector<std::string>{"recoded_yt_dlp_downloaded_video_1_DR_compatible.mov",
                                  "recoded_yt_dlp_downloaded_video_2_DR_compatible.mov",
                                  "yt_dlp_downloaded_video.mp4", "yt_dlp_downloaded_video_1.mp4",
                                  "yt_dlp_downloaded_video_2.mp4"}));
}

// After a conversion that worked, a failure before ffmpeg runs quotes its
// own tool, never that conversion's log.
TEST_F(JobTest, AFailureBoxQuotesItsOwnToolNotAnEarlierLog) {
    TempDir site("vc-site");
    HttpServer server(site.path());
    const std::string input = make_clip(*work / "in.mp4");
    const std::string unreadable = *work / "notes.mp4";
    write_file(unreadable, "not a video\n");
    open();
    press_convert(QString::fromStdString(input), "", QString::fromStdString(out_dir));
    wait_for_job_end();
    ASSERT_EQ(gui->status_var->get(), "Conversion successful!");
    std::vector<std::string> earlier;
    for (const std::string& line :
         text::split_lines(read_file(gui->run_dir() + "/ffmpeg_output.log")))
        if (!text::trim(line).empty())
            earlier.push_back(std::string(text::trim(line)));
    ASSERT_TRUE(std::any_of(earlier.begin(), earlier.end(),
                            [](const std::string& l) { return contains(l, "dnxhd"); }));

    struct Case {
        const char* name;
        QString file, url;
        std::string error;
        std::string cause; // in the lines quoted
    } cases[] = {
        {"dead address", "", QString::fromStdString("http://127.0.0.1:9/gone.mp4"),
         "Download failed.", "Connection refused"},
        {"unreadable file", QString::fromStdString(unreadable), "",
         "Conversion failed. Check logs for details.",
         unreadable + ": Invalid data found when processing input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureOutput console;
        press_convert(c.file, c.url, QString::fromStdString(out_dir));
        wait_for_job_end();
        console.stop();
        ASSERT_EQ(gui->status_var->get().toStdString(), "Error: " + c.error);
        const std::string box = boxes.back().text.toStdString();
        const std::string head = "An error occurred: " + c.error + "\n\nLast 10 lines of log:\n";
        EXPECT_EQ(box.substr(0, head.size()), head) << box;
        EXPECT_TRUE(contains(box, c.cause)) << box;
        EXPECT_TRUE(contains(console.err(), c.cause)) << console.err(); // the console's own lines
        for (const std::string& line : earlier)
            EXPECT_FALSE(contains(box, line)) << line;
    }
}

// A converted file takes its source's times, so that file managers sort it by
// when it was shot; a file of the first name from before keeps its own, and a
// failed conversion gives no file a time. A web address's output keeps the
// time of its fetching, not the one that the server gave the video.
TEST_F(JobTest, OutputTakesItsSourcesTimesButNotADownloads) {
    const FileTimes old{utc_ns("2001-02-03T04:05:06", 0), utc_ns("2001-02-03T04:05:06", 0)};
    struct Case {
        const char* source;
        ClipSpec spec;
        bool converts;
        const char* note = ""; // on standard output
    } cases[] = {{"in", {}, true},
                 {"tiny", {.undecodable = true}, false},
                 // An old phone's picture, smaller than DNxHR takes.
                 {"phone",
                  {.width = 176, .height = 144},
                  true,
                  "Note: the picture is 176\u00d7144; it was scaled to 256\u00d7210, the smallest "
                  "the editor's format takes.\n"}};
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string input = make_clip(*work / (std::string(c.source) + ".mp4"), c.spec);
        set_file_times(input, {utc_ns("2025-06-02T08:00:00"), utc_ns("2025-06-01T10:20:30")});
        const std::string before = out_dir + "/" + c.source + "_DR_compatible.mov";
        const std::string output = out_dir + "/" + c.source + "_DR_compatible_1.mov";
        write_file(before, "made beforehand\n");
        set_file_times(before, old);
        CaptureOutput console;
        press_convert(QString::fromStdString(input), "", QString::fromStdString(out_dir));
        wait_for_job_end();
        console.stop();
        ASSERT_EQ(gui->status_var->get(), c.converts ? "Conversion successful!"
                                                     : "Error: Conversion failed. Check logs "
                                                       "for details.");
        EXPECT_EQ(file_times(before), old);
        EXPECT_EQ(console.err().find("Warning: Cannot"), std::string::npos) << console.err();
        EXPECT_TRUE(contains(console.out(), c.note)) << console.out();
        if (c.converts) {
            EXPECT_EQ(file_times(output), file_times(input));
        } else {
            EXPECT_FALSE(path_exists(output));
        }
    }

    TempDir site("vc-site");
    set_file_times(make_clip(site / "clip.mp4"), old);
    HttpServer server(site.path());
    press_convert("No file selected", QString::fromStdString(server.url("clip.mp4")),
                  QString::fromStdString(out_dir));
    wait_for_job_end();
    const std::string fetched = out_dir + "/recoded_yt_dlp_downloaded_video_DR_compatible.mov";
    ASSERT_TRUE(path_exists(fetched));
    EXPECT_NE(file_times(fetched).mtime_ns, old.mtime_ns);
}

struct FailureCase {
    const char* name;
    // Prepares the tools and files; gives {file label, url}.
    std::function<std::pair<QString, QString>(JobTest&, const TempDir& work, HttpServer&)> setup;
    std::string error; // the failure's description
    // What follows "\n\n" in the box.
    std::function<std::string(const TempDir&)> log_part;
    bool monitor_started;
    // The box quotes the tool's last lines, log_part among them.
    bool quotes_part = false;
};

class JobFailures : public JobTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(JobFailures, ShowStatusLogBoxAndEmptyBar) {
    const FailureCase& c = GetParam();
    TempDir site("vc-site");
    HttpServer server(site.path());
    auto [file, url] = c.setup(*this, *work, server);
    open();
    // The window's log is in its run directory: an earlier one goes there.
    g_run_log = gui->run_dir() + "/ffmpeg_output.log";
    if (std::filesystem::exists(std::filesystem::symlink_status(*work / "ffmpeg_output.log")))
        std::filesystem::rename(*work / "ffmpeg_output.log", g_run_log);
    CaptureOutput console; // the engine's own messages stay out of the test log
    press_convert(file, url, QString::fromStdString(out_dir));
    wait_for_job_end();
    console.stop();

    const std::string status = "Error: " + c.error;
    EXPECT_EQ(gui->status_var->get().toStdString(), status);
    ASSERT_EQ(boxes.size(), 1u) << console.err();
    EXPECT_EQ(boxes[0].kind, Kind::Error);
    EXPECT_EQ(boxes[0].title, "Error");
    const std::string part = c.log_part(*work);
    const std::string box = boxes[0].text.toStdString();
    if (c.quotes_part) {
        const std::string head = "An error occurred: " + c.error + "\n\nLast 10 lines of log:\n";
        EXPECT_EQ(box.substr(0, head.size()), head) << box;
        EXPECT_TRUE(contains(box, part)) << box;
    } else {
        EXPECT_EQ(box, "An error occurred: " + c.error + "\n\n" + part);
    }
    EXPECT_FALSE(contains(box, "earlier")) << box; // an earlier run's log
    expect_idle_after_job(0.0);
    EXPECT_EQ(statuses.back().toStdString(), status);
    EXPECT_EQ(bool(gui->progress_thread.load()), c.monitor_started);
}

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobFailures,
    ::testing::Values(
        FailureCase{"DownloadFailsQuotingYtDlp",
                    [](JobTest&, const TempDir& w, HttpServer& server) {
                        write_file(w / "ffmpeg_output.log", "earlier\r\nrun");
                        return std::pair{QString(), QString::fromStdString(server.url("gone.mp4"))};
                    },
                    "Download failed.",
                    [](const TempDir&) { return std::string("HTTP Error 404"); }, false, true},
        FailureCase{"BlankAddressIsDownloadedAndFails",
                    [](JobTest&, const TempDir&, HttpServer&) {
                        return std::pair{QString("No file selected"), QString("   ")};
                    },
                    "Download failed.",
                    [](const TempDir&) { return std::string("is not a valid URL"); }, false, true},
        FailureCase{"ConverterGivesFalseWithTheLast10LogLines",
                    [](JobTest& t, const TempDir& w, HttpServer&) {
                        make_clip(w / "in.mp4");
                        write_script(w / "bin/ffmpeg",
                                     "for i in $(seq 1 25); do echo \"line $i\"; done; exit 1");
                        t.prepend_bin();
                        return std::pair{QString::fromStdString(w / "in.mp4"), QString()};
                    },
                    "Conversion failed. Check logs for details.",
                    [](const TempDir&) {
                        std::string tail = "Last 10 lines of log:\n";
                        for (int i = 16; i <= 25; ++i)
                            tail += "line " + std::to_string(i) + "\n";
                        return tail;
                    },
                    true},
        FailureCase{"ProbePassesAFailure",
                    [](JobTest& t, const TempDir& w, HttpServer&) {
                        make_clip(w / "in.mp4");
                        write_file(w / "ffmpeg_output.log", "earlier\nrun");
                        write_script(w / "bin/ffprobe", "echo 'not json'");
                        t.prepend_bin();
                        return std::pair{QString::fromStdString(w / "in.mp4"), QString()};
                    },
                    [] {
                        try {
                            const auto doc = nlohmann::json::parse("not json\n");
                            return doc.dump();
                        } catch (const std::exception& e) {
                            return std::string(e.what());
                        }
                        return std::string();
                    }(),
                    [](const TempDir&) { return std::string("Last 10 lines of log:\n"); }, true},
        FailureCase{"YtDlpMissing",
                    [](JobTest& t, const TempDir&, HttpServer& server) {
                        t.only_bin({"ffmpeg", "ffprobe"});
                        return std::pair{QString(), QString::fromStdString(server.url("a.mp4"))};
                    },
                    "Download failed.",
                    [](const TempDir&) {
                        return std::string("Last 10 lines of log:\nError: yt-dlp not found. "
                                           "Please ensure yt-dlp is installed and in your PATH.");
                    },
                    false},
        FailureCase{"FfprobeMissing",
                    [](JobTest& t, const TempDir& w, HttpServer&) {
                        make_clip(w / "in.mp4");
                        t.only_bin({"ffmpeg"});
                        return std::pair{QString::fromStdString(w / "in.mp4"), QString()};
                    },
                    "Conversion failed. Check logs for details.",
                    [](const TempDir&) {
                        return std::string("Last 10 lines of log:\nError: ffprobe not found. "
                                           "Please ensure FFmpeg is installed and in your PATH.");
                    },
                    true},
        FailureCase{"FfmpegKilledMidRun", // the log stays, the partial output goes
                    [](JobTest& t, const TempDir& w, HttpServer&) {
                        make_clip(w / "in.mp4");
                        write_script(
                            w / "bin/ffmpeg",
                            "echo 'frame=  12'; : > \"$(eval echo \\${$#})\"; kill -KILL $$");
                        t.prepend_bin();
                        return std::pair{QString::fromStdString(w / "in.mp4"), QString()};
                    },
                    "Conversion failed. Check logs for details.",
                    [](const TempDir& w) {
                        EXPECT_FALSE(path_exists(w / "out/in_DR_compatible.mov"));
                        return std::string("Last 10 lines of log:\nframe=  12\n");
                    },
                    true},
        FailureCase{"LogThatIsNotText",
                    [](JobTest& t, const TempDir& w, HttpServer&) {
                        make_clip(w / "in.mp4");
                        write_script(w / "bin/ffmpeg", "printf 'bad \\377 byte\\n'; exit 1");
                        t.prepend_bin();
                        return std::pair{QString::fromStdString(w / "in.mp4"), QString()};
                    },
                    "Conversion failed. Check logs for details.",
                    [](const TempDir&) {
                        return std::string("Could not read log file: 'ffmpeg_output.log' is not "
                                           "valid UTF-8 text");
                    },
                    true},
        FailureCase{
            "LogPathIsADirectory", // ffmpeg cannot start: its log cannot be made
            [](JobTest&, const TempDir& w, HttpServer&) {
                make_clip(w / "in.mp4");
                std::filesystem::create_directory(w / "ffmpeg_output.log");
                return std::pair{QString::fromStdString(w / "in.mp4"), QString()};
            },
            "Conversion failed. Check logs for details.",
            [](const TempDir&) {
                return "Last 10 lines of log:\nAn unexpected error occurred: Cannot open '" +
                       g_run_log + "' for writing: Is a directory";
            },
            true}),
    [](const auto& info) { return std::string(info.param.name); });

struct MissingInputCase {
    const char* name;
    QString file_label, url, dir_label;
    QString box_text;
    QString file_label_after;
};

void PrintTo(const MissingInputCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingInput : public JobTest, public ::testing::WithParamInterface<MissingInputCase> {};

TEST_P(MissingInput, ShowsOneBoxAndStartsNothing) {
    const MissingInputCase& c = GetParam();
    open();
    press_convert(c.file_label, c.url, c.dir_label);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Kind::Error);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, c.box_text);
    EXPECT_EQ(gui->filepath_label->text(), c.file_label_after);
    EXPECT_FALSE(job());
    EXPECT_EQ(gui->status_var->get(), "Ready");
    EXPECT_TRUE(gui->convert_button->isEnabled());
    EXPECT_FALSE(gui->cancel_button->isEnabled());
}

const QString kNoFileBox = "Please select a file or enter a URL.";
const QString kNoDirBox = "Please select an output directory.";

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingInput,
    ::testing::Values(MissingInputCase{"NothingChosen", "No file selected", "",
                                       "No directory selected", kNoFileBox, "No file selected"},
                      MissingInputCase{"UsingUrlLabelWithEmptyField", "Using URL", "", "/tmp",
                                       kNoFileBox, "Using URL"},
                      MissingInputCase{"FileWithoutDirectory", "/v/a.mp4", "",
                                       "No directory selected", kNoDirBox, "/v/a.mp4"},
                      MissingInputCase{"UrlWithoutDirectory", "/v/a.mp4",
                                       "https://example.invalid/v", "No directory selected",
                                       kNoDirBox, "Using URL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobTest, CancelDuringALongFfmpegRunEndsItAndEmptiesTheBar) {
    const std::string input = make_clip(*work / "in.mp4");
    // ffmpeg reports half of the 1 s clip written, then hangs.
    slow_tool("ffmpeg", kFindProgress + "printf 'frame=12\\nout_time_ms=500000\\nprogress="
                                        "continue\\n' > \"$progress\"\n");
    open();
    hold_boxes = true;
    press_convert(QString::fromStdString(input), "", QString::fromStdString(out_dir));
    // The monitor moves the bar mid-conversion.
    // (The clip lasts about 1 s; its sound can make it a little longer.)
    ASSERT_TRUE(wait_for([&] { return std::abs(gui->progress->get() - 0.5) < 0.05; }));
    EXPECT_EQ(gui->progress->mode(), Bar::Mode::Determinate);
    EXPECT_EQ(gui->status_var->get(), "Converting video...");

    QTest::mouseClick(gui->cancel_button, Qt::LeftButton);
    EXPECT_EQ(gui->status_var->get(), "Cancellation requested...");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Kind::Information);
    EXPECT_EQ(boxes[0].title, "Cancel");
    EXPECT_EQ(boxes[0].text, "Cancellation requested. The current operation will try to stop.");

    wait_for_job_end();
    EXPECT_TRUE(process_gone(*work / "ffmpeg.pid"));
    EXPECT_EQ(gui->status_var->get(), "Conversion cancelled.");
    EXPECT_EQ(gui->progress->mode(), Bar::Mode::Determinate);
    expect_idle_after_job(0.0);
    close_oldest_box();
    expect_idle_after_job(0.0);
    EXPECT_EQ(boxes.size(), 1u); // no error box for a cancelled job
    EXPECT_EQ(statuses, QStringList({"Starting...", "Converting video...",
                                     "Cancellation requested...", "Conversion cancelled."}));
    // What ffmpeg had written stays, in the window's run directory.
    EXPECT_TRUE(path_exists(gui->run_dir() + "/ffmpeg_progress.log"));
    EXPECT_TRUE(path_exists(gui->run_dir() + "/ffmpeg_output.log"));
}

// After a failure or Cancel the temporary that this conversion's ffmpeg began
// goes, and nothing reaches a name; a file of the output's name from before
// stays as it was. Statuses and boxes are those of any failure or Cancel.
TEST_F(JobTest, FailureAndCancelLeaveNoPartialOutput) {
    make_clip(*work / "tiny.mp4", {.undecodable = true}); // ffmpeg fails on it
    make_clip(*work / "long.mp4", {.seconds = 10});
    // The real ffmpeg at the clip's own pace, so that there is time to cancel.
    write_script(*work / "bin/ffmpeg", "exec /usr/bin/ffmpeg -re \"$@\"\n");
    prepend_bin();
    open();
    auto temporary = [&]() -> std::optional<std::filesystem::path> {
        for (const auto& entry : std::filesystem::directory_iterator(out_dir))
            if (entry.path().filename().string().starts_with(".video-converter-part-"))
                return entry.path();
        return std::nullopt;
    };
    struct Case {
        const char* source;
        bool cancel;
    } cases[] = {{"tiny", false}, {"long", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string mine = out_dir + "/" + c.source + "_DR_compatible.mov";
        write_file(mine, "made beforehand\n");
        CaptureOutput console;
        press_convert(QString::fromStdString(*work / (std::string(c.source) + ".mp4")), "",
                      QString::fromStdString(out_dir));
        if (c.cancel) {
            ASSERT_TRUE(wait_for([&] {
                const auto t = temporary();
                return t && std::filesystem::file_size(*t) > 0;
            }));
            QTest::mouseClick(gui->cancel_button, Qt::LeftButton);
        }
        wait_for_job_end();
        console.stop();
        EXPECT_EQ(gui->status_var->get(), c.cancel ? "Conversion cancelled."
                                                   : "Error: Conversion failed. Check logs for "
                                                     "details.");
        EXPECT_FALSE(temporary()) << console.out();
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_dir),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_EQ(read_file(mine), "made beforehand\n");
        expect_idle_after_job(0.0);
        std::filesystem::remove(mine);
    }
}

// The bar's number while a job runs: a percentage during a conversion whose
// duration is known, none while the bar is indeterminate; gone after the job.
struct PercentageCase {
    const char* name;
    // Makes the source and a tool that stays in the phase; gives the file and the address.
    std::function<std::pair<QString, QString>(JobTest&, const TempDir&)> setup;
    const char* pid_file; // written by the tool once the job is in the phase
    Bar::Mode mode;
    const char* text;
};

void PrintTo(const PercentageCase& c, std::ostream* os) {
    *os << c.name;
}

class PercentageWhileRunning : public JobTest,
                               public ::testing::WithParamInterface<PercentageCase> {};

TEST_P(PercentageWhileRunning, ShowsTheNumberOnlyWhenDeterminate) {
    const PercentageCase& c = GetParam();
    const auto [file, url] = c.setup(*this, *work);
    open();
    press_convert(file, url, QString::fromStdString(out_dir));
    ASSERT_TRUE(wait_for([&] { return path_exists(*work / c.pid_file); }));
    ASSERT_TRUE(wait_for([&] {
        return gui->progress->mode() == c.mode && gui->progress->text() == c.text;
    })) << "text '"
        << gui->progress->text().toStdString() << "'";
    EXPECT_EQ(gui->progress->is_animating(), c.mode == Bar::Mode::Indeterminate);

    QTest::mouseClick(gui->cancel_button, Qt::LeftButton);
    wait_for_job_end();
    EXPECT_EQ(gui->progress->text(), "");
    EXPECT_FALSE(gui->progress->isTextVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PercentageWhileRunning,
    ::testing::Values(
        PercentageCase{"ConversionWithADuration",
                       [](JobTest& t, const TempDir& w) {
                           make_clip(w / "in.mp4");
                           // ffmpeg reports half of the 1 s clip written, then hangs.
                           t.slow_tool("ffmpeg", kFindProgress +
                                                     "printf 'out_time_ms=500000\\nprogress="
                                                     "continue\\n' > \"$progress\"\n");
                           return std::pair{QString::fromStdString(w / "in.mp4"), QString()};
                       },
                       "ffmpeg.pid", Bar::Mode::Determinate, "50%"},
        // A raw H.264 stream has no duration that ffprobe could tell.
        PercentageCase{"ConversionWithoutADuration",
                       [](JobTest& t, const TempDir& w) {
                           make_clip(w / "in.h264", {.audio = false, .extension = "h264"});
                           t.slow_tool("ffmpeg");
                           return std::pair{QString::fromStdString(w / "in.h264"), QString()};
                       },
                       "ffmpeg.pid", Bar::Mode::Indeterminate, ""},
        PercentageCase{"Download",
                       [](JobTest& t, const TempDir&) {
                           t.slow_tool("yt-dlp");
                           return std::pair{QString("No file selected"),
                                            QString("https://example.invalid/video")};
                       },
                       "yt-dlp.pid", Bar::Mode::Indeterminate, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobTest, CancelDuringADownloadEndsYtDlp) {
    slow_tool("yt-dlp");
    open();
    press_convert("No file selected", "https://example.invalid/video",
                  QString::fromStdString(out_dir));
    ASSERT_TRUE(wait_for([&] { return path_exists(*work / "yt-dlp.pid"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(gui->status_var->get(), "Downloading video...");
    EXPECT_EQ(gui->progress->mode(), Bar::Mode::Indeterminate);
    EXPECT_TRUE(gui->progress->is_animating());

    QTest::mouseClick(gui->cancel_button, Qt::LeftButton);
    wait_for_job_end();
    EXPECT_TRUE(process_gone(*work / "yt-dlp.pid"));
    EXPECT_EQ(gui->status_var->get(), "Conversion cancelled.");
    EXPECT_EQ(gui->progress->mode(), Bar::Mode::Determinate);
    expect_idle_after_job(0.0);
    EXPECT_FALSE(gui->progress_thread.load()); // the job never reached the conversion
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Cancel");
}

TEST_F(JobTest, CancelWhileTheClosingBoxIsOpenChangesNoOutcome) {
    const std::string input = make_clip(*work / "in.mp4");
    open();
    hold_boxes = true;
    press_convert(QString::fromStdString(input), "", QString::fromStdString(out_dir));
    ASSERT_TRUE(wait_for([&] { return open_boxes() == 1; }, std::chrono::seconds(60)));
    QTest::mouseClick(gui->cancel_button, Qt::LeftButton);
    ASSERT_EQ(open_boxes(), 2u);
    EXPECT_EQ(boxes[1].title, "Cancel");
    close_oldest_box(); // Success
    close_oldest_box(); // Cancel
    wait_for_job_end();
    expect_idle_after_job(1.0);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(probe_back(out_dir + "/in_DR_compatible.mov").video_codec, "dnxhd");
}

// Closing the window while ffmpeg runs: the program ends with status 0 and
// leaves no ffmpeg behind. Runs in a child process, as the program would.
// The computer stays awake while a job runs, whatever ends it; the end is
// notified only while no window of the program is active, and never after
// Cancel or a close. logind and the notification server are stand-ins on
// private buses.
TEST_F(JobTest, TheDesktopHearsOfTheWorkAndOfItsEnd) {
    TempDir bus_dir("vc-bus");
    DesktopBuses buses(bus_dir.path());
    const QString good = QString::fromStdString(make_clip(*work / "good.mp4"));
    const QString tiny =
        QString::fromStdString(make_clip(*work / "tiny.mp4", {.undecodable = true}));
    open();
    prepend_bin();
    struct Case {
        const char* what;
        QString file;
        bool active;
        const char* end;                 // "" to the end, "cancel" or "close"
        std::vector<std::string> events; // sorted
        std::string summary;
    };
    const Case cases[] = {
        {"success, window active", good, true, "", {"inhibit", "released"}, ""},
        {"success, window inactive",
         good,
         false,
         "",
         {"inhibit", "notify", "released"},
         "Video converted"},
        {"failure, window inactive",
         tiny,
         false,
         "",
         {"inhibit", "notify", "released"},
         "Conversion failed"},
        {"Cancel, window inactive", good, false, "cancel", {"inhibit", "released"}, ""},
        {"close", good, false, "close", {"inhibit", "released"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = buses.events().size();
        const size_t inhibits = buses.events("inhibit").size();
        auto new_events = [&] {
            std::vector<std::string> found;
            const auto all = buses.events();
            for (size_t i = before; i < all.size(); ++i)
                if (all[i]["event"] != "icon")
                    found.push_back(all[i]["event"]);
            std::sort(found.begin(), found.end());
            return found;
        };
        if (*c.end)
            write_script(*work / "bin/ffmpeg",
                         "echo $$ > \"" + *work / "ffmpeg.pid" + "\"\nexec sleep 300\n");
        if (c.active)
            master->activateWindow();
        else
            deactivate_windows();
        ASSERT_TRUE(
            wait_for([&] { return (QApplication::activeWindow() != nullptr) == c.active; }));
        press_convert(c.file, "", QString::fromStdString(out_dir));
        ASSERT_TRUE(wait_for([&] { return buses.events("inhibit").size() == inhibits + 1; }));
        if (*c.end) {
            ASSERT_TRUE(wait_for([&] { return path_exists(*work / "ffmpeg.pid"); }));
            std::filesystem::remove(*work / "ffmpeg.pid");
            EXPECT_TRUE(buses.events("released").size() < buses.events("inhibit").size());
            if (std::string(c.end) == "cancel") {
                QTest::mouseClick(gui->cancel_button, Qt::LeftButton);
                wait_for_job_end();
            } else {
                close_window();
            }
            std::filesystem::remove(*work / "bin/ffmpeg");
        } else {
            wait_for_job_end();
        }
        EXPECT_TRUE(wait_for([&] { return new_events() == c.events; }))
            << testing::PrintToString(new_events());
        if (!c.summary.empty()) {
            const auto notice = buses.events("notify").back();
            EXPECT_EQ(notice["summary"], c.summary);
            EXPECT_EQ(notice["body"], out_dir);
            EXPECT_EQ(notice["actions"], nlohmann::json::array({"open-folder", "Open Folder"}));
        }
        for (const char* name : {"recoded_good_DR_compatible.mov", "good_DR_compatible.mov"})
            std::filesystem::remove(out_dir + "/" + name);
    }
}

TEST_F(JobTest, ClosingTheWindowMidJobExitsZeroAndLeavesNoChild) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again from the start: it learns the path from the
    // environment that the parent set.
    if (!std::getenv("VC_CLOSE_TEST_PID_FILE"))
        ::setenv("VC_CLOSE_TEST_PID_FILE",
                 ("/tmp/vc-close-test-" + std::to_string(::getpid()) + ".pid").c_str(), 1);
    const std::string pid_file = std::getenv("VC_CLOSE_TEST_PID_FILE");
    std::filesystem::remove(pid_file);
    EXPECT_EXIT(
        {
            const std::string input = make_clip(*work / "in.mp4");
            write_script(*work / "bin/ffmpeg", "echo $$ > \"" + pid_file + ".tmp\"; mv \"" +
                                                   pid_file + ".tmp\" \"" + pid_file +
                                                   "\"\nexec sleep 300\n");
            PathPrepend path(*work / "bin");
            open();
            press_convert(QString::fromStdString(input), "", QString::fromStdString(out_dir));
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (path_exists(pid_file))
                    master->close();
            });
            poll.start(20);
            QApplication::exec();
            gui.reset(); // what main does after the loop
            const bool no_box = boxes.empty();
            TearDown();
            // Like a process that returns from main, minus the leak check of
            // libraries' one-time allocations.
            std::fflush(nullptr);
            std::_Exit(no_box ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_TRUE(path_exists(pid_file));
    EXPECT_TRUE(process_gone(pid_file));
    std::filesystem::remove(pid_file);
}

} // namespace
} // namespace vc::test
