// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's options in the window: each gives the command line's ffmpeg
// command, every sound track reaches the output, the hint on a chosen file
// follows the options, and the choices are kept between starts.

#include "choices.h"
#include "gui_fixture.h"
#include "options_panel.h"
#include "queue.h"
#include "toolkit/appearance.h"
#include "toolkit/option_menu.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

// ffmpeg's conversion commands, one argument a line, from the wrapper below;
// the progress file and the temporary that ffmpeg writes are this run's own.
std::vector<std::vector<std::string>> conversions(const std::string& runs) {
    std::vector<std::vector<std::string>> out(1);
    for (const std::string& line : lines_of(read_file(runs))) {
        if (line != "--end--") {
            out.back().push_back(line);
            continue;
        }
        std::vector<std::string>& cmd = out.back();
        auto progress = std::find(cmd.begin(), cmd.end(), "-progress");
        if (progress == cmd.end()) {
            cmd.clear();
            continue;
        }
        *(progress + 1) = "<progress>";
        cmd.back() = "<output>";
        out.emplace_back();
    }
    out.pop_back();
    return out;
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args)
        s += a + " ";
    return s;
}

class OptionsTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        for (const char* dir : {"bin", "out", "cli"})
            fs::create_directories(*work / dir);
    }

    // ffmpeg first on PATH appends its arguments to the file returned.
    std::string log_ffmpeg() {
        const std::string runs = *work / "runs.log";
        write_script(*work / "bin/ffmpeg", "for a; do printf '%s\\n' \"$a\"; done >> \"" + runs +
                                               "\"\necho --end-- >> \"" + runs +
                                               "\"\nexec /usr/bin/ffmpeg \"$@\"");
        path_ = std::make_unique<PathPrepend>(*work / "bin");
        return runs;
    }

    // Converts one file from the window with its options as they stand.
    void convert_in_window(const std::string& input) {
        gui->add_files({QString::fromStdString(input)});
        gui->output_dir_path_label->setText(QString::fromStdString(*work / "out"));
        QTest::mouseClick(gui->convert_button, Qt::LeftButton);
        auto job = gui->conversion_thread.load();
        ASSERT_TRUE(job);
        ASSERT_TRUE(wait_for([&] { return !job->is_alive(); }, std::chrono::seconds(60)));
        QCoreApplication::processEvents();
    }

    OptionsDialog& dialog() { return *gui->options_panel->dialog; }
    QString hint() const {
        return gui->options_panel->hint->isVisible() ? gui->options_panel->hint->text() : "";
    }

    std::unique_ptr<PathPrepend> path_;
};

// Each value of each option, and all at their defaults: the window's ffmpeg
// command is the command line's for the same source and flags. The command
// line keeps the source's tags unless told not to, the window leaves them to
// ffmpeg as it always has: that pair of arguments is the one difference.
TEST_F(OptionsTest, EachOptionGivesTheCommandLinesCommand) {
    const std::string source = make_source(*work / "shot.mov", kDeepInterlaced);
    const std::string runs = log_ffmpeg();
    open_window();
    struct Row {
        const char* name;
        std::function<void(OptionsDialog&)> choose;
        std::vector<std::string> flags;
    };
    const std::vector<Row> rows = {
        {"defaults", [](OptionsDialog&) {}, {}},
        {"every sound track", [](OptionsDialog& d) { d.all_audio->click(); }, {"--all-audio"}},
        {"24-bit sound", [](OptionsDialog& d) { d.audio_24->click(); }, {"--audio-depth", "24"}},
        {"keep 10 bits", [](OptionsDialog& d) { d.keep_10bit->click(); }, {"--keep-10bit"}},
        {"a frame per frame",
         [](OptionsDialog& d) { d.deinterlace->setCurrentIndex(1); },
         {"--deinterlace"}},
        {"a frame per field",
         [](OptionsDialog& d) { d.deinterlace->setCurrentIndex(2); },
         {"--deinterlace=field"}},
        {"no tags", [](OptionsDialog& d) { d.strip_metadata->click(); }, {"--strip-metadata"}},
        {"skip what is converted",
         [](OptionsDialog& d) { d.skip_existing->click(); },
         {"--skip-existing"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialog().set_options({});
        row.choose(dialog());
        EXPECT_EQ(command_line_flags(gui->options_panel->options()), row.flags);
        fs::remove(runs);
        for (const std::string& dir : {*work / "out", *work / "cli"}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        convert_in_window(source);
        ASSERT_EQ(gui->status_var->get(), "Conversion successful!");
        // One at a time, as the window converts one file: ffmpeg's own threads.
        std::vector<std::string> cli = {VC_CLI, "--quiet", "--jobs", "1", "-o", *work / "cli"};
        cli.insert(cli.end(), row.flags.begin(), row.flags.end());
        cli.push_back(source);
        const ProcessResult r = run_process(cli);
        ASSERT_EQ(r.status, 0) << r.err;

        const auto commands = conversions(runs);
        ASSERT_EQ(commands.size(), 2u) << read_file(runs);
        std::vector<std::string> window = commands[0], line = commands[1];
        if (!gui->options_panel->options().strip_metadata) {
            for (auto at = line.begin(); at + 1 < line.end(); ++at)
                if ((*at == "-map_metadata" && at[1] == "0") ||
                    (*at == "-movflags" && at[1] == "use_metadata_tags"))
                    at = line.erase(at, at + 2) - 1;
        }
        EXPECT_EQ(window, line) << "window: " << joined(window) << "\ncli:    " << joined(line);
    }
}

TEST_F(OptionsTest, EverySoundTrackGivesThreePcmTracks) {
    const std::string source = make_source(*work / "three.mov", {"-c:v", "mpeg4"});
    open_window();
    gui->options_panel->button->click();
    ASSERT_TRUE(dialog().isVisible());
    dialog().all_audio->click();
    convert_in_window(source);
    ASSERT_EQ(gui->status_var->get(), "Conversion successful!");
    const std::string codecs =
        run_capture({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                     "stream=codec_name", "-of", "csv=p=0", *work / "out/three_DR_compatible.mov"});
    EXPECT_EQ(codecs, "pcm_s16le\npcm_s16le\npcm_s16le\n");
}

// Sound alone with every sound track: a WAV for each, named by its place, as
// the command line makes them, from the one-file job and from the queue.
TEST_F(OptionsTest, SoundAloneWithEverySoundTrackGivesTheCommandLinesFiles) {
    const std::string source = *work / "two.mka";
    run_capture({"ffmpeg",
                 "-v",
                 "error",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=r=48000:d=0.5",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=f=880:r=44100:d=0.5",
                 "-map",
                 "0",
                 "-map",
                 "1",
                 "-ac:a:0",
                 "2",
                 "-c:a",
                 "pcm_s16le",
                 source});
    const std::string video = make_clip(*work / "a.mp4");
    open_window();
    dialog().all_audio->click();
    ASSERT_TRUE(gui->options_panel->options().all_audio);
    const ProcessResult r =
        run_process({VC_CLI, "--quiet", "--all-audio", "-o", *work / "cli", source, video});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "a_DR_compatible.mov", "two_track1_DR_compatible.wav", "two_track2_DR_compatible.wav"};
    ASSERT_EQ(entries_of(*work / "cli"), expected);
    // What the command line gave each: channels and rate.
    auto shape = [](const std::string& path) {
        return run_capture({"ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_name,channels,sample_rate", "-of", "csv=p=0", path});
    };

    convert_in_window(source);
    EXPECT_EQ(gui->status_var->get(), "Conversion successful!");
    EXPECT_EQ(entries_of(*work / "out"),
              (std::vector<std::string>(expected.begin() + 1, expected.end())));
    for (const std::string& name : {expected[1], expected[2]})
        EXPECT_EQ(shape(*work / "out/" + name), shape(*work / "cli/" + name)) << name;

    fs::remove_all(*work / "out");
    fs::create_directories(*work / "out");
    gui->file_queue->clear();
    gui->add_files({QString::fromStdString(source), QString::fromStdString(video)});
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    auto job = gui->conversion_thread.load();
    ASSERT_TRUE(job);
    ASSERT_TRUE(wait_for([&] { return !job->is_alive(); }, std::chrono::seconds(60)));
    QCoreApplication::processEvents();
    EXPECT_EQ(gui->status_var->get(), "All 2 files converted successfully!");
    EXPECT_EQ(entries_of(*work / "out"), expected);
    for (const std::string& name : {expected[1], expected[2]})
        EXPECT_EQ(shape(*work / "out/" + name), shape(*work / "cli/" + name)) << name;
}

// Skipping what is converted: a whole output already there is kept, and the
// window says so; ffmpeg does not run.
TEST_F(OptionsTest, SkipExistingKeepsAWholeOutput) {
    const std::string source = make_clip(*work / "clip.mp4");
    open_window();
    convert_in_window(source);
    ASSERT_EQ(gui->status_var->get(), "Conversion successful!");
    const std::string runs = log_ffmpeg();
    dialog().skip_existing->click();
    boxes.clear();
    convert_in_window(source);
    const std::string output = *work / "out/clip_DR_compatible.mov";
    EXPECT_EQ(gui->status_var->get().toStdString(),
              "Skipped: '" + output + "' is converted already.");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, gui->status_var->get());
    EXPECT_FALSE(path_exists(runs));
    EXPECT_EQ(entries_of(*work / "out"), std::vector<std::string>{"clip_DR_compatible.mov"});
}

// The hint names what matters in a chosen file and what the options make of
// it, and follows every change of them.
TEST_F(OptionsTest, HintTellsWhatTheChosenFileHolds) {
    const std::string three = make_source(*work / "three.mov", {"-c:v", "mpeg4"});
    const std::string deep = make_source(*work / "deep.mov", {"-c:v", "prores_ks"}, 1);
    const std::string woven =
        make_source(*work / "woven.mkv",
                    {"-c:v", "mpeg2video", "-flags", "+ildct+ilme", "-field_order", "bb"}, 1);
    const std::string song = *work / "song.flac";
    run_capture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.5", song});
    open_window();
    EXPECT_TRUE(gui->options_panel->hint->isHidden());
    struct Step {
        std::string file;
        std::function<void(OptionsDialog&)> choose;
        QString hint;
    };
    const std::vector<Step> steps = {
        {three, nullptr, "3 sound tracks; only the one with the most channels is kept"},
        {three, [](OptionsDialog& d) { d.all_audio->click(); }, ""},
        {deep, nullptr, "10-bit picture; it will be made 8-bit"},
        {deep, [](OptionsDialog& d) { d.keep_10bit->click(); },
         "10-bit picture; it keeps its depth"},
        {song, nullptr, "Sound only; it becomes a WAV file"},
        {woven, nullptr, "Interlaced (bottom field first); its fields stay woven in each frame"},
        {woven, [](OptionsDialog& d) { d.deinterlace->setCurrentIndex(1); },
         "Interlaced (bottom field first); made progressive, one frame per frame"},
        {woven, [](OptionsDialog& d) { d.deinterlace->setCurrentIndex(2); },
         "Interlaced (bottom field first); made progressive, one frame per field"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.file + " -> " + step.hint.toStdString());
        if (step.choose) {
            step.choose(dialog());
        } else {
            dialog().set_options({});
            gui->add_files({QString::fromStdString(step.file)});
        }
        EXPECT_TRUE(wait_for([&] { return hint() == step.hint; })) << hint().toStdString();
    }
    // The web target makes any interlaced picture progressive.
    dialog().set_options({});
    gui->target_var->set("web");
    EXPECT_EQ(hint(), "Interlaced (bottom field first); made progressive, one frame per frame");
    // Two files are no file alone: no hint.
    gui->add_files({QString::fromStdString(three), QString::fromStdString(deep)});
    EXPECT_TRUE(gui->options_panel->hint->isHidden());
}

// Each control is named for a screen reader and reached by Tab in the
// dialog's order, and the dialog fits the window's default size.
TEST_F(OptionsTest, DialogControlsAreNamedAndInOrder) {
    open_window();
    gui->options_panel->button->click();
    OptionsDialog& d = dialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    const std::vector<std::pair<QWidget*, QString>> order = {
        {d.all_audio, "Every sound track"},
        {d.audio_24, "24-bit sound"},
        {d.keep_10bit, "Keep 10 bits"},
        {d.deinterlace, "Deinterlacing"},
        {d.strip_metadata, "Leave the tags out"},
        {d.skip_existing, "Skip what is converted already"},
    };
    d.activateWindow();
    d.all_audio->setFocus();
    ASSERT_TRUE(wait_for([&] { return QApplication::focusWidget() == d.all_audio; }));
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i].first->accessibleName(), order[i].second);
        EXPECT_EQ(QApplication::focusWidget(), order[i].first) << "step " << i;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_LE(d.sizeHint().width(), 450);
    EXPECT_LE(d.sizeHint().height(), 700);
}

// Every choice comes back at the next start, from a file a person can read;
// a directory that is gone since is not chosen.
TEST_F(OptionsTest, ChoicesAreKeptBetweenStarts) {
    const std::string edit = *work / "edit";
    fs::create_directories(edit);
    open_window();
    next_dirs.push_back(QString::fromStdString(edit));
    gui->output_dir_button->click();
    gui->quality_menu->setCurrentIndex(2);
    gui->cookies_menu->setCurrentIndex(5);
    gui->target_menu->setCurrentIndex(1);
    gui->mode_switch->click();
    dialog().all_audio->click();
    dialog().audio_24->click();
    dialog().keep_10bit->click();
    dialog().deinterlace->setCurrentIndex(2);
    dialog().strip_metadata->click();
    dialog().skip_existing->click();
    close_window();

    const std::string file = config->path() + "/video-converter/window.conf";
    const std::string text = read_file(file);
    for (const std::string& line :
         {"output_dir=" + edit, std::string("quality=high"), std::string("cookies=firefox"),
          std::string("target=web"), std::string("appearance=light"),
          std::string("deinterlace=field"), std::string("skip_existing=yes")})
        EXPECT_TRUE(contains(text, line + "\n")) << line << " in\n" << text;

    {
        CaptureOutput capture;
        open_window();
        capture.stop();
        EXPECT_EQ(capture.err(), "");
    }
    EXPECT_EQ(gui->output_dir_path_label->text().toStdString(), edit);
    EXPECT_EQ(gui->quality_var->get(), "high");
    EXPECT_EQ(gui->cookies_var->get(), "firefox");
    EXPECT_EQ(gui->target_menu->currentText(), "Web (.mp4)");
    EXPECT_FALSE(gui->mode_switch->isChecked());
    EXPECT_EQ(toolkit::Appearance::appearance_mode(), "Light");
    EXPECT_EQ(gui->options_panel->options(), (EditorOptions{.all_audio = true,
                                                            .audio_depth = 24,
                                                            .keep_10bit = true,
                                                            .deinterlace = Deinterlace::Field,
                                                            .strip_metadata = true,
                                                            .skip_existing = true}));
    close_window();

    fs::remove(edit);
    open_window();
    EXPECT_EQ(gui->output_dir_path_label->text(), "No directory selected");
    EXPECT_EQ(gui->quality_var->get(), "high");
}

// What cannot be read or written: the window starts as with no file, with
// one warning on standard error, and keeps working.
TEST_F(OptionsTest, UnreadableOrUnwritableChoicesGiveDefaultsAndOneWarning) {
    const std::string dir = config->path() + "/video-converter";
    const std::string file = dir + "/window.conf";
    struct Row {
        const char* name;
        std::function<void()> make;
        const char* warning; // a part of the one line expected
        bool needs_modes = false;
    };
    // Not even root makes a folder in /proc.
    std::optional<ScopedEnv> config_home;
    const std::vector<Row> rows = {
        {"garbled",
         [&] {
             fs::create_directories(dir);
             write_file(file, "quality=ultra\nnonsense\n\xff\xfe=\x01\nappearance=\n");
         },
         "has lines that could not be read (1, 2, 3, 4)"},
        {"a directory in its place", [&] { fs::create_directories(file); },
         "Cannot read the remembered choices"},
        {"a read-only folder",
         [&] {
             fs::create_directories(dir);
             ::chmod(dir.c_str(), 0555);
         },
         "The window's choices are not remembered", true},
        {"a folder that cannot be made",
         [&] { config_home.emplace("XDG_CONFIG_HOME", "/proc/vc-no-such-config"); },
         "The window's choices are not remembered"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_modes && ::geteuid() == 0) {
            // Root writes through a mode of 0555: there is nothing to show here.
            std::cout << "[ SKIPPED  ] " << row.name << ": runs as root\n";
            continue;
        }
        if (fs::exists(dir))
            ::chmod(dir.c_str(), 0755);
        fs::remove_all(dir);
        row.make();
        CaptureOutput capture;
        open_window();
        EXPECT_EQ(gui->quality_var->get(), "medium");
        EXPECT_EQ(gui->cookies_var->get(), "none");
        EXPECT_EQ(gui->target_var->get(), "editor");
        EXPECT_TRUE(gui->mode_switch->isChecked());
        EXPECT_EQ(gui->output_dir_path_label->text(), "No directory selected");
        EXPECT_EQ(gui->options_panel->options(), EditorOptions{});
        // Changes go on, and a second failure to keep them says nothing more.
        gui->quality_menu->setCurrentIndex(0);
        dialog().all_audio->click();
        gui->mode_switch->click();
        EXPECT_EQ(toolkit::Appearance::appearance_mode(), "Light");
        close_window();
        capture.stop();
        const std::vector<std::string> lines = lines_of(capture.err());
        ASSERT_EQ(lines.size(), 1u) << capture.err();
        EXPECT_TRUE(contains(lines[0], row.warning)) << lines[0];
        EXPECT_TRUE(lines[0].starts_with("Warning: ")) << lines[0];
        config_home.reset();
    }
}

} // namespace
} // namespace vc::test
