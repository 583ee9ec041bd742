// SPDX-License-Identifier: GPL-3.0-or-later
// Several files in the window: the queue, its list, its job and Cancel, with the
// real engine, ffmpeg and ffprobe. A fake ffmpeg only stands in for a run slow
// enough to cancel.

#include "gui_fixture.h"
#include "queue.h"
#include "toolkit/option_menu.h"
#include "toolkit/progress_bar.h"
#include "toolkit/text_variable.h"
#include "toolkit/worker.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vc::test {
namespace {

using Kind = toolkit::MessageBox::Kind;
using State = QueueItem::State;

class QueueTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        std::filesystem::create_directories(*work / "out");
        out_dir = *work / "out";
        open_window();
        // This has to come after open_window(), since it hangs on that window's status_var.
        // Statuses set before this point are not recorded, so the lists that tests compare begin
        // with "Starting...".
        QObject::connect(gui->status_var, &toolkit::TextVariable::changed, gui->status_var,
                         [this](const QString& s) { statuses << s; });
    }

    QString clip(const std::string& name, ClipSpec spec = {}) {
        return QString::fromStdString(make_clip(*work / name, spec));
    }

    // The answer to the file dialog must be in place before the click, because mouseClick()
    // delivers the press and release at once and the files are taken while it runs. Callers can
    // therefore check the label and the rows right after browse() returns.
    void browse(const QStringList& files) {
        next_file_lists.push_back(files);
        QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    }

    // Returns as soon as the click is handled, while the conversion goes on in the worker. What
    // the window refuses on the spot can be checked at once; anything else needs a wait.
    void press_convert() {
        gui->output_dir_path_label->setText(QString::fromStdString(out_dir));
        QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    }

    // Keeps its own shared pointer to the job, so the worker object stays valid while it is
    // polled. It may be called after the job has ended, as long as conversion_thread still holds
    // it. A failed ASSERT leaves only this helper, not the calling test.
    void wait_for_job_end() {
        auto job = gui->conversion_thread.load();
        ASSERT_TRUE(job);
        ASSERT_TRUE(wait_for([&] { return !job->is_alive(); }, std::chrono::seconds(60)))
            << "status: " << gui->status_var->get().toStdString();
        // What the worker posted to the GUI thread may still be queued when it ends; running the
        // events now lets the final status, bar and buttons arrive before the test reads them.
        QCoreApplication::processEvents();
    }

    // One state per row in list order. Comparing the whole vector checks the number of rows as
    // well as their states.
    std::vector<State> states() const {
        std::vector<State> s;
        for (int row = 0; row < gui->file_queue->size(); ++row)
            s.push_back(gui->file_queue->at(row).state);
        return s;
    }

    bool out(const std::string& name) const { return path_exists(out_dir + "/" + name); }

    // Opens a row's menu as the keyboard's menu key does and picks the entry
    // named choose, if any and enabled; gives the entries that are enabled.
    QStringList menu_entries(int row, const QString& choose = {}) {
        QStringList enabled;
        gui->queue_view->setCurrentIndex(gui->file_queue->index(row));
        const QPoint at = gui->queue_view->visualRect(gui->file_queue->index(row)).center();
        QTimer::singleShot(0, gui->queue_view, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator() || !action->isEnabled())
                    continue;
                enabled << action->text();
                if (action->text() == choose)
                    chosen = action;
            }
            if (chosen) {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at,
                                gui->queue_view->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(gui->queue_view->viewport(), &event);
        return enabled;
    }

    std::string out_dir;
    // Each text that status_var changed to, in order. A test that converts twice clears it in
    // between when it compares the second run's full list.
    QStringList statuses;
};

// ffmpeg itself fails on it, with its own log.
const ClipSpec kUndecodable{.undecodable = true};

TEST_F(QueueTest, ThreeFilesOneBrokenGiveTwoOutputsAndOneBoxNamingTheFailure) {
    set_files_at_once(1); // the statuses of one at a time
    const QStringList files = {clip("a.mp4"), clip("tiny.mp4", kUndecodable), clip("c.mp4")};
    browse(files);
    EXPECT_EQ(gui->filepath_label->text(), "3 files selected");
    EXPECT_TRUE(gui->queue_view->isVisible());
    EXPECT_EQ(states(), std::vector<State>(3, State::Waiting));

    hold_boxes = true;
    press_convert();
    ASSERT_TRUE(wait_for([&] { return open_boxes() == 1; }, std::chrono::seconds(90)));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Kind::Error);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_TRUE(boxes[0].text.startsWith("1 of 3 videos could not be converted:\n\ntiny.mp4: "))
        << boxes[0].text.toStdString();
    close_oldest_box();
    wait_for_job_end();

    EXPECT_EQ(statuses, QStringList({"Starting...", "Converting video 1 of 3...",
                                     "Converting video 2 of 3...", "Converting video 3 of 3...",
                                     "Error: 1 of 3 videos failed."}));
    EXPECT_TRUE(out("a_DR_compatible.mov"));
    EXPECT_TRUE(out("c_DR_compatible.mov"));
    EXPECT_FALSE(out("tiny_DR_compatible.mov")); // what ffmpeg began went with the failure
    EXPECT_EQ(states(), (std::vector<State>{State::Done, State::Failed, State::Done}));
    EXPECT_EQ(gui->file_queue->at(0).output_name, "a_DR_compatible.mov");

    // The failed row keeps its own log, though c's conversion wrote a new one since.
    const QueueItem& failed = gui->file_queue->at(1);
    EXPECT_TRUE(failed.log_tail.contains("Cannot determine format of input"))
        << failed.log_tail.toStdString();
    EXPECT_FALSE(
        read_file(gui->run_dir() + "/ffmpeg_output.log").find("Cannot determine format of input") !=
        std::string::npos);
    const QString tip =
        gui->file_queue->data(gui->file_queue->index(1), Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains("Cannot determine format of input"));
    // Its details box shows the same lines.
    gui->queue_view->show_details(1);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].text.contains("Cannot determine format of input"));

    EXPECT_TRUE(gui->convert_button->isEnabled());
    EXPECT_FALSE(gui->cancel_button->isEnabled());
    EXPECT_EQ(gui->progress->get(), 0.0);
    EXPECT_EQ(gui->progress->text(), "");
}

// Files that ffprobe cannot read: each row keeps ffprobe's own cause, in its
// line, its tooltip and its details, and the closing box names it.
TEST_F(QueueTest, AFailedRowNamesItsCause) {
    const std::string whole = make_clip(*work / "whole.mp4");
    const std::string truncated = *work / "truncated.mp4";
    write_file(truncated, read_file(whole).substr(0, 5000)); // its index is at the end
    const std::string notes = *work / "notes.txt";
    write_file(notes, "not a video\n");
    browse({QString::fromStdString(truncated), QString::fromStdString(notes)});
    press_convert();
    wait_for_job_end();
    ASSERT_EQ(states(), std::vector<State>(2, State::Failed));

    const std::string said = "Invalid data found when processing input";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "2 of 2 videos could not be converted:\n\n"
                                           "truncated.mp4: " +
                                               said + "\nnotes.txt: " + said +
                                               "\n\nThe list holds the details of each, "
                                               "ffmpeg's log among them.");
    struct Row {
        std::string path, name;
        std::string first_line; // of ffprobe's, before the cause
    } rows[] = {{truncated, "truncated.mp4", "moov atom not found"}, {notes, "notes.txt", ""}};
    for (int row = 0; row < 2; ++row) {
        const Row& r = rows[row];
        SCOPED_TRACE(r.name);
        const QModelIndex index = gui->file_queue->index(row);
        EXPECT_EQ(gui->file_queue->data(index, Qt::DisplayRole).toString().toStdString(),
                  r.name + " \u2014 failed: " + said);
        const std::string tip =
            gui->file_queue->data(index, Qt::ToolTipRole).toString().toStdString();
        EXPECT_EQ(tip.substr(0, r.path.size() + said.size() + 3), r.path + "\n" + said + "\n\n");
        EXPECT_TRUE(contains(tip, r.path + ": " + said)) << tip;
        EXPECT_TRUE(contains(tip, r.first_line)) << tip;
        gui->queue_view->show_details(row);
        const std::string details = boxes.back().text.toStdString();
        EXPECT_EQ(details.substr(0, r.path.size() + 2), r.path + "\n\n");
        EXPECT_TRUE(contains(details, "failed: " + said + "\n\nLast 10 lines of log:\n"))
            << details;
        EXPECT_TRUE(contains(details, r.first_line)) << details;
        EXPECT_FALSE(contains(details, "log:\nLast 10 lines")) << details; // one heading
        EXPECT_TRUE(details.ends_with(r.path + ": " + said)) << details;
    }
}

// The target menu makes web files from one file and from a queue; the editing
// target stays the first choice.
TEST_F(QueueTest, TheWebTargetMakesMp4sFromOneFileAndFromAQueue) {
    EXPECT_EQ(gui->target_var->get(), "editor");
    EXPECT_EQ(gui->target_menu->currentText().toStdString(), "Editing (.mov)");
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(gui->target_menu);
    EXPECT_EQ(menu->role(), QAccessible::ComboBox);
    // Linux screen readers name a combo box by the label that it is labelled by.
    const auto labels = menu->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0].first->text(QAccessible::Name).toStdString(), "Target:");
    // The choice goes in through the menu, so the next check shows that it reaches target_var. It
    // stays on the web target for both the single file and the queue below.
    gui->target_menu->setCurrentIndex(1);
    EXPECT_EQ(gui->target_var->get(), "web");
    EXPECT_EQ(gui->target_menu->currentText().toStdString(), "Web (.mp4)");

    // Selecting v:0 leaves only the first video stream in the JSON, so streams[0] is the picture
    // wherever the sound stream stands in the file.
    auto picture_of = [this](const std::string& name) {
        return nlohmann::json::parse(
            run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=codec_name", "-of", "json",
                         out_dir + "/" + name}))["streams"][0]["codec_name"];
    };
    browse({clip("one.mp4")});
    press_convert();
    wait_for_job_end();
    EXPECT_EQ(gui->status_var->get(), "Conversion successful!");
    EXPECT_EQ(picture_of("one_web.mp4"), "h264");

    browse({clip("a.mp4"), clip("b.mp4")});
    press_convert();
    wait_for_job_end();
    // Two states and not three: one.mp4 has already been converted and does not stay in the list
    // when the next files are added.
    EXPECT_EQ(states(), (std::vector<State>{State::Done, State::Done}));
    EXPECT_EQ(picture_of("a_web.mp4"), "h264");
    EXPECT_EQ(picture_of("b_web.mp4"), "h264");
    EXPECT_FALSE(out("a_DR_compatible.mov") || out("one_DR_compatible.mov"));
}

TEST_F(QueueTest, AllConvertedEndsWithAFullBarAndOneInformationBox) {
    browse({clip("a.mp4"), clip("b.mp4")});
    press_convert();
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }, std::chrono::seconds(60)));
    wait_for_job_end();
    EXPECT_EQ(boxes[0].kind, Kind::Information);
    EXPECT_EQ(boxes[0].text, "All 2 videos were converted successfully!");
    EXPECT_EQ(statuses.last(), "All 2 videos converted successfully!");
    EXPECT_EQ(gui->progress->get(), 1.0);
    EXPECT_EQ(states(), (std::vector<State>{State::Done, State::Done}));

    // Nothing is converted twice: a second Convert finds nothing waiting.
    press_convert();
    // No wait is needed, because the refusal box opens within the click itself; no new job has to
    // run for it.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, Kind::Error);
    // A second conversion would not overwrite the first output but take the name with _1, as the
    // song does in the next test. That name being absent shows that a.mp4 was not converted again.
    EXPECT_FALSE(out("a_DR_compatible_1.mov"));
}

// Sound alone, chosen on its own or in a queue with a video, becomes a WAV.
TEST_F(QueueTest, SoundAloneBecomesAWavAloneAndInAQueue) {
    TempDir bus_dir("vc-bus");
    DesktopBuses buses(bus_dir.path());
    const std::string song = *work / "song.m4a";
    run_capture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", song});
    browse({QString::fromStdString(song)});
    press_convert();
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }, std::chrono::seconds(60)));
    wait_for_job_end();
    EXPECT_EQ(boxes[0].text, "Conversion completed successfully!");
    EXPECT_EQ(statuses.last(), "Conversion successful!");
    EXPECT_EQ(probe_back(out_dir + "/song_DR_compatible.wav").audio_codec, "pcm_s16le");

    // A sound among them: the status, the summary and the desktop's
    // notification count files.
    set_files_at_once(1); // the statuses of one at a time
    browse({QString::fromStdString(song), clip("a.mp4")});
    statuses.clear();
    deactivate_windows();
    press_convert();
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 2; }, std::chrono::seconds(60)));
    wait_for_job_end();
    ASSERT_TRUE(wait_for([&] { return !buses.events("notify").empty(); }));
    EXPECT_EQ(buses.events("notify").back()["summary"], "All 2 files converted");
    EXPECT_TRUE(statuses.contains("Converting file 1 of 2...")) << statuses.join("|").toStdString();
    EXPECT_TRUE(statuses.contains("Converting file 2 of 2..."));
    EXPECT_FALSE(statuses.join("|").contains("video"));
    EXPECT_EQ(boxes[1].text, "All 2 files were converted successfully!");
    EXPECT_EQ(statuses.last(), "All 2 files converted successfully!");
    EXPECT_EQ(probe_back(out_dir + "/song_DR_compatible_1.wav").audio_codec, "pcm_s16le");
    EXPECT_EQ(probe_back(out_dir + "/a_DR_compatible.mov").video_codec, "dnxhd");

    // A web file needs a picture: refused before ffmpeg starts, and a queue
    // goes on with its video.
    const std::string refusal =
        "Not started: '" + song + "' has sound and no picture; a web file needs a picture.";
    gui->target_menu->setCurrentIndex(1);
    browse({QString::fromStdString(song)});
    press_convert();
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 3; }, std::chrono::seconds(60)));
    wait_for_job_end();
    EXPECT_EQ(boxes[2].kind, Kind::Error);
    EXPECT_TRUE(boxes[2].text.contains(QString::fromStdString(refusal)))
        << boxes[2].text.toStdString();
    EXPECT_EQ(gui->progress->get(), 0.0);

    browse({QString::fromStdString(song), clip("b.mp4")});
    press_convert();
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 4; }, std::chrono::seconds(60)));
    wait_for_job_end();
    EXPECT_EQ(states(), (std::vector<State>{State::Failed, State::Done}));
    EXPECT_EQ(gui->file_queue->at(0).reason.toStdString(), refusal);
    EXPECT_EQ(statuses.last(), "Error: 1 of 2 files failed.");
    EXPECT_TRUE(boxes[3].text.startsWith("1 of 2 files could not be converted:\n"));
    EXPECT_EQ(probe_back(out_dir + "/b_web.mp4").video_codec, "h264");
    EXPECT_FALSE(out("song_web.mp4"));
}

// Each converted file of the queue takes its own source's times.
TEST_F(QueueTest, EachOutputTakesItsOwnSourcesTimes) {
    const QStringList files = {clip("a.mp4"), clip("b.mp4")};
    // The two sources' times lie a year apart, and the two times within each pair differ too. An
    // output that took the other file's times, mixed up the pair or kept the time of its
    // conversion could not match.
    set_file_times(*work / "a.mp4", {utc_ns("2025-07-01T12:00:00"), utc_ns("2025-06-01T10:20:30")});
    set_file_times(*work / "b.mp4", {utc_ns("2024-07-01T12:00:00"), utc_ns("2024-06-01T10:20:30")});
    browse(files);
    press_convert();
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }, std::chrono::seconds(60)));
    wait_for_job_end();
    ASSERT_EQ(states(), (std::vector<State>{State::Done, State::Done}));
    EXPECT_EQ(file_times(out_dir + "/a_DR_compatible.mov"), file_times(*work / "a.mp4"));
    EXPECT_EQ(file_times(out_dir + "/b_DR_compatible.mov"), file_times(*work / "b.mp4"));
}

// A cancelled file waits again and the next Convert converts it, with what
// was left after it; the status counts what the cancelled run did.
TEST_F(QueueTest, CancelledFileWaitsAgainAndTheNextConvertConvertsIt) {
    set_files_at_once(1); // the statuses of one at a time
    std::filesystem::create_directories(*work / "bin");
    const std::string pid = *work / "ffmpeg.pid";
    // ffmpeg as usual, but slow for a file named "slow" until it has been stopped once.
    write_script(*work / "bin/ffmpeg",
                 "case \"$*\" in *slow*) [ -e '" + pid + "' ] || { echo $$ > '" +
                     *work / "ffmpeg.tmp" + "'; mv '" + *work / "ffmpeg.tmp" + "' '" + pid +
                     "'; exec sleep 300; };; esac\nexec /usr/bin/ffmpeg \"$@\"\n");
    PathPrepend path(*work / "bin");
    const struct Case {
        std::vector<std::pair<std::string, ClipSpec>> files;
        const char* cancelled;
        std::vector<State> after_cancel;
        QStringList again;
    } cases[] = {
        {{{"a.mp4", {}}, {"slow.mp4", {}}, {"c.mp4", {}}},
         "Conversion cancelled: 1 of 3 videos converted.",
         {State::Done, State::Waiting, State::Waiting},
         {"Starting...", "Converting video 1 of 2...", "Converting video 2 of 2...",
          "All 2 videos converted successfully!"}},
        {{{"tiny.mp4", kUndecodable}, {"slow2.mp4", {}}},
         "Conversion cancelled: 0 of 2 videos converted, 1 failed.",
         {State::Failed, State::Waiting},
         {"Starting...", "Converting video 1 of 1...", "1 video converted successfully!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancelled);
        std::filesystem::remove(pid);
        boxes.clear();
        QStringList files;
        for (const auto& [name, spec] : c.files)
            files << clip(name, spec);
        browse(files);
        press_convert();
        ASSERT_TRUE(wait_for([&] { return path_exists(pid); }, std::chrono::seconds(60)));
        QTest::mouseClick(gui->cancel_button, Qt::LeftButton);
        wait_for_job_end();
        EXPECT_TRUE(process_gone(std::stoi(read_file(pid))));
        EXPECT_EQ(statuses.last(), c.cancelled);
        EXPECT_EQ(states(), c.after_cancel);
        EXPECT_EQ(gui->file_queue->data(gui->file_queue->index(1), Qt::DisplayRole).toString(),
                  QFileInfo(files[1]).fileName() + QString::fromUtf8(" \u2014 waiting"));
        EXPECT_EQ(gui->progress->get(), 0.0);
        ASSERT_EQ(boxes.size(), 1u); // Cancel's own box, no error box

        statuses.clear();
        press_convert();
        ASSERT_TRUE(wait_for([&] { return boxes.size() == 2; }, std::chrono::seconds(60)));
        wait_for_job_end();
        EXPECT_EQ(statuses, c.again);
        for (int row = 1; row < int(c.files.size()); ++row)
            EXPECT_EQ(gui->file_queue->at(row).state, State::Done) << row;
    }
    EXPECT_TRUE(out("slow_DR_compatible.mov") && out("c_DR_compatible.mov") &&
                out("slow2_DR_compatible.mov"));
    EXPECT_FALSE(out("a_DR_compatible_1.mov")); // converted once
}

// "Convert Again" in a failed row's menu: while the queue runs, the run takes
// the file in turn and counts it once; while idle, it converts at once. Each
// time the user has mended the file meanwhile.
TEST_F(QueueTest, AFailedFileIsConvertedAgainFromItsRowsMenu) {
    set_files_at_once(1); // the statuses of one at a time
    std::filesystem::create_directories(*work / "bin");
    const std::string go = *work / "go";
    // ffmpeg as usual, but a file named "gate" waits for the test's word.
    write_script(*work / "bin/ffmpeg", "case \"$*\" in *gate*) while [ ! -e '" + go +
                                           "' ]; do sleep 0.05; done;; esac\n"
                                           "exec /usr/bin/ffmpeg \"$@\"\n");
    PathPrepend path(*work / "bin");
    const std::string bad = *work / "bad.mp4";
    write_file(bad, "not a video\n");
    browse({QString::fromStdString(bad), clip("gate.mp4")});
    press_convert();
    ASSERT_TRUE(wait_for(
        [&] {
            return states() == std::vector{State::Failed, State::Converting};
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(menu_entries(1), QStringList({"Details...", "Clear List"}));
    clip("bad.mp4");
    EXPECT_EQ(menu_entries(0, "Convert Again"),
              QStringList({"Remove", "Details...", "Convert Again", "Clear List"}));
    EXPECT_EQ(states()[0], State::Waiting);
    write_file(go, "");
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }, std::chrono::seconds(60)));
    wait_for_job_end();
    EXPECT_EQ(boxes[0].text, "All 2 videos were converted successfully!");
    EXPECT_EQ(statuses, QStringList({"Starting...", "Converting video 1 of 2...",
                                     "Converting video 2 of 2...", "Converting video 3 of 3...",
                                     "All 2 videos converted successfully!"}));
    EXPECT_EQ(states(), (std::vector<State>{State::Done, State::Done}));
    EXPECT_TRUE(out("bad_DR_compatible.mov") && out("gate_DR_compatible.mov"));

    // Idle: Convert finds nothing waiting and says what became of the files.
    const std::string bad2 = *work / "bad2.mp4";
    write_file(bad2, "not a video\n");
    browse({clip("a.mp4"), QString::fromStdString(bad2)});
    press_convert();
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 2; }, std::chrono::seconds(60)));
    wait_for_job_end();
    EXPECT_EQ(states(), (std::vector<State>{State::Done, State::Failed}));
    press_convert();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].kind, Kind::Error);
    EXPECT_EQ(boxes[2].text, "No file in the list is waiting: 1 of 2 files converted, 1 failed. "
                             "To try a failed file again, choose Convert Again in its row's menu.");
    clip("bad2.mp4");
    statuses.clear();
    menu_entries(1, "Convert Again");
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 4; }, std::chrono::seconds(60)));
    wait_for_job_end();
    EXPECT_EQ(statuses, QStringList({"Starting...", "Converting video 1 of 1...",
                                     "1 video converted successfully!"}));
    EXPECT_EQ(states(), (std::vector<State>{State::Done, State::Done}));
    EXPECT_TRUE(out("bad2_DR_compatible.mov"));
    EXPECT_FALSE(out("a_DR_compatible_1.mov"));
}

// The queue probes each file once, the next one while the current one
// converts: the real tools behind wrappers that log each probe and the end of
// each ffmpeg run, ffmpeg paced to the clip's length.
TEST_F(QueueTest, OneProbePerFileMadeWhileThePreviousFileConverts) {
    std::filesystem::create_directories(*work / "bin");
    const std::string log = *work / "tools.log";
    // The empty loop leaves the last argument in $last, so this relies on ffprobe being given its
    // input file last. The line is logged before the probe starts.
    write_script(*work / "bin/ffprobe", "for last; do :; done; echo \"probe $last\" >> '" + log +
                                            "'\nexec /usr/bin/ffprobe \"$@\"\n");
    // No exec here, since the shell has to outlive ffmpeg to log its end. The exit code is saved
    // before echo can replace it and then passed on, so a failed run still looks failed to the
    // engine. With -re a one-second clip takes about a second, which leaves time for the next
    // probe.
    write_script(*work / "bin/ffmpeg", "/usr/bin/ffmpeg -re \"$@\"; rc=$?\necho ffmpeg-ended >> '" +
                                           log + "'; exit $rc\n");
    PathPrepend path(*work / "bin");
    browse({clip("a.mp4"), clip("b.mp4"), clip("c.mp4")});
    press_convert();
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }, std::chrono::seconds(60)));
    wait_for_job_end();
    EXPECT_EQ(boxes[0].text, "All 3 videos were converted successfully!");

    std::vector<std::string> events;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);)
        events.push_back(line);
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [&](const std::string& e) {
                                    return e.starts_with("probe") && e.ends_with(name);
                                }),
                  1)
            << name;
    EXPECT_EQ(std::count(events.begin(), events.end(), "ffmpeg-ended"), 3);
    // If b.mp4 were probed only after a.mp4 was done, the log would read probe a, ffmpeg-ended,
    // probe b, and the range before the first end would not hold b's probe. Probing ahead puts it
    // inside that range.
    auto first_end = std::find(events.begin(), events.end(), "ffmpeg-ended");
    EXPECT_TRUE(std::any_of(events.begin(), first_end,
                            [](const std::string& e) { return e.ends_with("b.mp4"); }));
    for (const char* name : {"a", "b", "c"})
        EXPECT_NEAR(probe_back(out_dir + "/" + name + "_DR_compatible.mov").duration, 1.0, 0.1);
}

// Cancel, or closing the window, while the next file's probe runs ahead ends
// that probe too.
TEST_F(QueueTest, CancelOrCloseDuringAProbeAheadLeavesNoProbe) {
    std::filesystem::create_directories(*work / "bin");
    write_script(*work / "bin/ffprobe",
                 "case \"$*\" in *b.mp4*) echo $$ > '" + *work / "probe.tmp" + "'; mv '" +
                     *work / "probe.tmp" + "' '" + *work / "probe.pid" +
                     "'; exec sleep 300;; esac\nexec /usr/bin/ffprobe \"$@\"\n");
    write_script(*work / "bin/ffmpeg", "exec /usr/bin/ffmpeg -re \"$@\"\n");
    PathPrepend path(*work / "bin");
    const QStringList files = {clip("a.mp4", {.seconds = 10}), clip("b.mp4")};
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close" : "Cancel");
        std::filesystem::remove(*work / "probe.pid");
        if (close) {
            close_window();
            open_window();
        }
        browse(files);
        press_convert();
        ASSERT_TRUE(
            wait_for([&] { return path_exists(*work / "probe.pid"); }, std::chrono::seconds(60)));
        const pid_t probe = std::stoi(read_file(*work / "probe.pid"));
        if (close) {
            close_window();
        } else {
            QTest::mouseClick(gui->cancel_button, Qt::LeftButton);
            wait_for_job_end();
            EXPECT_EQ(states(), (std::vector<State>{State::Waiting, State::Waiting}));
        }
        EXPECT_TRUE(wait_for([&] { return process_gone(probe); }, std::chrono::seconds(10)));
        EXPECT_TRUE(find_processes(*work / "bin").empty());
    }
}

// Over a queue the program's icon shows the whole queue's progress rising and
// the files left falling, urgent once a file has failed, all cleared at the
// end; the notification's "Open Folder" opens the output directory with the
// desktop's opener (a stand-in that records its argument).
TEST_F(QueueTest, TheIconFollowsTheQueueAndTheNotificationOpensTheFolder) {
    set_files_at_once(1); // the statuses of one at a time
    TempDir bus_dir("vc-bus");
    DesktopBuses buses(bus_dir.path());
    std::filesystem::create_directories(*work / "bin");
    // Written whole and then named, so that the test never reads half of it.
    write_script(*work / "bin/xdg-open", "echo \"$1\" > '" + *work / "opened.tmp" + "' && mv '" +
                                             *work / "opened.tmp" + "' '" + *work / "opened" + "'");
    PathPrepend path(*work / "bin");
    browse({clip("a.mp4", {.seconds = 2}), clip("tiny.mp4", kUndecodable),
            clip("c.mp4", {.seconds = 2})});
    deactivate_windows();
    press_convert();
    ASSERT_TRUE(wait_for([&] { return boxes.size() == 1; }, std::chrono::seconds(90)));
    wait_for_job_end();
    // Sent after the icon's last update, on the same connection.
    ASSERT_TRUE(wait_for([&] { return buses.events("notify").size() == 1; }));

    const auto icons = buses.events("icon");
    ASSERT_GE(icons.size(), 4u);
    double last_progress = -1;
    std::vector<int> counts;
    for (size_t i = 0; i + 1 < icons.size(); ++i) {
        const nlohmann::json& p = icons[i]["properties"];
        EXPECT_EQ(p["progress-visible"], true);
        EXPECT_GE(p["progress"].get<double>(), last_progress);
        last_progress = p["progress"].get<double>();
        if (counts.empty() || counts.back() != p["count"])
            counts.push_back(p["count"]);
        // Urgent from the moment tiny.mp4 has failed: c.mp4's own updates.
        EXPECT_EQ(p["urgent"], p["count"] == 1) << p.dump();
    }
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 1}));
    const nlohmann::json& cleared = icons.back()["properties"];
    for (const char* key : {"progress-visible", "count-visible", "urgent"})
        EXPECT_EQ(cleared[key], false) << key;

    const auto notice = buses.events("notify")[0];
    EXPECT_EQ(notice["summary"], "2 of 3 videos converted, 1 failed");
    buses.invoke(notice["id"], "open-folder");
    ASSERT_TRUE(wait_for([&] { return path_exists(*work / "opened"); }));
    EXPECT_EQ(read_file(*work / "opened"), out_dir + "\n");
}

TEST_F(QueueTest, RowsAreRemovedAddedOnceAndReachedByKeyboardAndAssistiveTools) {
    const QString a = clip("a.mp4"), b = clip("b.mp4"), c = clip("c.mp4");
    browse({a, b, c});
    browse({b}); // already in: not twice
    EXPECT_EQ(gui->file_queue->size(), 3);

    // The list comes after Convert in the keyboard's order (Cancel is off while idle).
    gui->convert_button->setFocus();
    QTest::keyClick(gui->convert_button, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), gui->queue_view);

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(gui->queue_view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), "Files");
    ASSERT_EQ(list->childCount(), 3);
    // The row's state is part of its accessible name, so a screen reader hears it without the
    // list's visual marks.
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), QString::fromUtf8("b.mp4 \u2014 waiting"));

    gui->queue_view->setCurrentIndex(gui->file_queue->index(1));
    // Delete acts on the current row. With b.mp4 gone, c.mp4 moves up to row 1.
    QTest::keyClick(gui->queue_view, Qt::Key_Delete);
    EXPECT_EQ(gui->filepath_label->text(), "2 files selected");
    EXPECT_EQ(gui->file_queue->at(1).path, c);

    // Down to one file: the window is the one-file window again.
    gui->queue_view->setCurrentIndex(gui->file_queue->index(0));
    QTest::keyClick(gui->queue_view, Qt::Key_Delete);
    EXPECT_EQ(gui->filepath_label->text(), c);
    EXPECT_FALSE(gui->queue_view->isVisible());

    // Several files added to that one are appended; one file picked replaces it.
    browse({a, b});
    EXPECT_EQ(gui->filepath_label->text(), "3 files selected");
    EXPECT_EQ(gui->file_queue->at(0).path, c);
    gui->file_queue->clear();
    EXPECT_EQ(gui->filepath_label->text(), "No file selected");
    browse({a});
    EXPECT_EQ(gui->filepath_label->text(), a);
}

TEST_F(QueueTest, FilesGivenAtStartAreAddedAndTheMissingNamedInOneBox) {
    const QString a = clip("a.mp4");
    gui->open_files({a});
    EXPECT_EQ(gui->filepath_label->text(), a); // exactly as if browsed
    EXPECT_TRUE(boxes.empty());

    const QString b = clip("b.mp4");
    gui->file_queue->clear();
    // One relative name, one absolute name and two missing ones. The last begins with a dash and
    // must still be taken as a file name.
    gui->open_files({"a.mp4", "gone.mp4", b, "-not-there.mov"});
    EXPECT_EQ(gui->filepath_label->text(), "2 files selected");
    EXPECT_EQ(gui->file_queue->at(0).path, a); // a relative name is made absolute
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Kind::Error);
    // The missing files appear as they were given, in the given order, and not as absolute paths.
    EXPECT_EQ(boxes[0].text, "These files could not be found and were left out:\n\n"
                             "gone.mp4\n-not-there.mov");
}

// Uses a bar on its own, without the window or a job, to check how the text is put together.
TEST(BarTimeLeft, FollowsThePercentageOnlyWhileKnownAndShown) {
    toolkit::ProgressBar bar;
    bar.setTextVisible(true);
    bar.set(0.63);
    EXPECT_EQ(bar.text(), "63%");
    bar.set_time_left(42);
    EXPECT_EQ(bar.text(), QString::fromUtf8("63% \u00b7 0:42 left"));
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The hours appear only when there are some,
    // and the minutes then take two digits.
    bar.set_time_left(3725);
    EXPECT_EQ(bar.text(), QString::fromUtf8("63% \u00b7 1:02:05 left"));
    // Infinity stands for an unknown time and takes the earlier time off the bar.
    bar.set_time_left(std::numeric_limits<double>::infinity());
    EXPECT_EQ(bar.text(), "63%");
    // A known time is set again, so the empty texts below come from hiding the text and from the
    // mode, not from a missing time.
    bar.set_time_left(5);
    bar.setTextVisible(false);
    EXPECT_EQ(bar.text(), "");
    bar.setTextVisible(true);
    bar.configure_mode(toolkit::ProgressBar::Mode::Indeterminate);
    EXPECT_EQ(bar.text(), "");
}

TEST_F(QueueTest, MonitorGivesTheTimeLeftFromFfmpegsSpeed) {
    struct Case {
        const char* content;
        const char* text;
    } cases[] = {
        {"out_time_ms=2500000\nspeed=2x\nprogress=continue\n", "25% \u00b7 0:04 left"},
        {"out_time_ms=2500000\nspeed=N/A\nprogress=continue\n", "25%"},
        {"out_time_ms=10000000\nspeed=2x\nprogress=end\n", "100%"},
    };
    gui->progress->setTextVisible(true);
    for (const Case& c : cases) {
        write_file("ffmpeg_progress.log", c.content);
        auto job = std::make_shared<toolkit::Worker>("idle job");
        // An idle worker takes the conversion's place and stays alive while the monitor reads the
        // file. The lambda holds only the stop token, not the job, so the worker does not keep
        // itself alive.
        job->start([stop = job->stop_token()] {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        gui->conversion_thread.store(job);
        auto monitor = std::make_shared<toolkit::Worker>("monitor");
        // The stop is requested before the start, so _update_progress() has to read the file once
        // even then, and it returns instead of looping. Without this, join() would wait on a
        // monitor whose job is still running.
        monitor->request_stop(); // one pass
        monitor->start([this] { gui->_update_progress(10.0); });
        monitor->join();
        QCoreApplication::processEvents();
        EXPECT_EQ(gui->progress->text(), QString::fromUtf8(c.text)) << c.content;
        // The idle job is stopped and joined before the pointer is cleared, so the next case and
        // the teardown do not meet a job left over from this one.
        job->request_stop();
        job->join();
        gui->conversion_thread.store(nullptr);
    }
}

} // namespace
} // namespace vc::test
