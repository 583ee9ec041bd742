// SPDX-License-Identifier: GPL-3.0-or-later
// Folders watched from the window: the real command-line watcher as its
// child, real inotify, the real ffmpeg (at the clip's own pace where a test
// must see a conversion run), and what the rows show of it.

#include "gui_fixture.h"
#include "options_panel.h"
#include "toolkit/elided_label.h"
#include "toolkit/progress_bar.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"
#include "user_service.h"
#include "watch_list.h"
#include "watch_view.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>

namespace vc::test {
namespace {

using namespace std::chrono_literals;

const std::string kCli = VC_CLI;
const std::string kWindowChild = VC_WINDOW_CHILD;

// Whether dir holds a temporary that ffmpeg has begun to write.
bool writing(const std::string& dir) {
    for (const std::string& name : entries_of(dir))
        if (name.starts_with(".video-converter-part-") &&
            std::filesystem::file_size(dir + "/" + name) > 0)
            return true;
    return false;
}

bool has_temporary(const std::string& dir) {
    for (const std::string& name : entries_of(dir))
        if (name.starts_with(".video-converter-part-"))
            return true;
    return false;
}

// The watcher's ffmpeg, found among the children of the watcher itself.
pid_t ffmpeg_of(pid_t watcher) {
    for (pid_t child : children_of(watcher))
        if (contains(command_line_of(child), " -progress "))
            return child;
    return -1;
}

// The next control that Tab reaches from w.
QWidget* next_tab_stop(QWidget* w) {
    for (QWidget* next = w->nextInFocusChain(); next != w; next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled())
            return next;
    return nullptr;
}

class WatchTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        in = *work / "in";
        out = *work / "out";
        stage = *work / "stage";
        for (const std::string& dir : {in, out, stage})
            std::filesystem::create_directories(dir);
        write_script(*work / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
        open_window();
        gui->output_dir_path_label->setText(QString::fromStdString(out));
    }

    // Watches a folder as a person does: the button, then the directory dialog.
    void watch(const std::string& folder) {
        const int before = gui->watch_list->size();
        next_dirs.push_back(QString::fromStdString(folder));
        QTest::mouseClick(gui->watch_view->watch_button, Qt::LeftButton);
        ASSERT_EQ(gui->watch_list->size(), before + 1);
        // The layout shows the new row once events are handled, and its
        // switch once the user service has said whether it is on.
        ASSERT_TRUE(wait_for(
            [&] { return row(before)->isVisible() && row(before)->login_switch->isEnabled(); }));
    }

    // Clicks the row's switch and waits for the user service's answer.
    void click_switch(int index = 0) {
        QTest::mouseClick(row(index)->login_switch, Qt::LeftButton);
        ASSERT_TRUE(wait_for([&] { return gui->watch_list->service_calls() == 0; }));
        QApplication::processEvents();
    }

    // A clip made aside and moved into the folder in one step.
    void arrive(const std::string& name, const ClipSpec& spec = {}) {
        make_clip(stage + "/" + name, spec);
        ASSERT_EQ(::rename((stage + "/" + name).c_str(), (in + "/" + name).c_str()), 0);
    }

    WatchRow* row(int index = 0) const { return gui->watch_view->row(index); }
    std::string state(int index = 0) const { return row(index)->state_label->text().toStdString(); }
    std::string counts(int index = 0) const {
        return row(index)->counts_label->isVisibleTo(row(index))
                   ? row(index)->counts_label->text().toStdString()
                   : "";
    }

    std::string in, out, stage;
    // The window's watcher: the build's command line and a settle time of
    // half a second.
    ScopedEnv cli_env{"VC_CLI", kCli};
    ScopedEnv settle_env{"VC_WATCH_SETTLE", "0.5"};
};

// A file copied into the watched folder is converted with the window's
// directory and quality; the row shows it converting, with its progress,
// and then counts it.
TEST_F(WatchTest, AnArrivingFileIsConvertedAndTheRowFollowsIt) {
    ScopedEnv paced("FFMPEG_PATH", *work / "paced-ffmpeg");
    gui->quality_var->set("low");
    watch(in);
    EXPECT_TRUE(row()->toolTip().startsWith(QString::fromStdString(in + "\n")));
    ASSERT_TRUE(wait_for([&] { return gui->watch_list->pid(0) > 0; }));
    EXPECT_EQ(state(), "in \u2014 waiting for videos");

    std::vector<std::string> shown;
    std::vector<bool> bar_shown;
    QObject::connect(gui->watch_list, &WatchList::changed, gui->watch_view, [&] {
        if (shown.empty() || shown.back() != state()) {
            shown.push_back(state());
            bar_shown.push_back(row()->progress->isVisibleTo(row()));
        }
    });
    arrive("clip.mp4", {.seconds = 2});
    ASSERT_TRUE(wait_for([&] { return counts() == "1 converted"; }, 60s)) << state();
    EXPECT_EQ(state(), "in \u2014 waiting for videos");

    const auto converting = std::find(shown.begin(), shown.end(), "in \u2014 converting clip.mp4");
    ASSERT_NE(converting, shown.end()) << testing::PrintToString(shown);
    // At least one percentage between the start and the end, with the bar shown.
    bool progress_seen = false;
    for (size_t i = 0; i < shown.size(); ++i)
        if (shown[i].starts_with("in \u2014 converting clip.mp4: ") && shown[i].ends_with("%")) {
            progress_seen = true;
            EXPECT_TRUE(bar_shown[i]) << shown[i];
        }
    EXPECT_TRUE(progress_seen) << testing::PrintToString(shown);
    EXPECT_FALSE(row()->progress->isVisibleTo(row()));
    EXPECT_FALSE(row()->detail_label->isVisibleTo(row()));

    const ReadBack back = probe_back(out + "/clip_DR_compatible.mov");
    EXPECT_EQ(back.video_codec, "dnxhd");
    EXPECT_EQ(back.profile, "DNXHR LB");
    EXPECT_EQ(entries_of(in), std::vector<std::string>{"clip.mp4"});
}

// A file that ffmpeg refuses is told on the row with its reason; a folder
// that goes away ends its watcher, and the row says why.
TEST_F(WatchTest, FailuresShowOnTheRowWithTheirReasons) {
    watch(in);
    arrive("tiny.mp4", {.seconds = 0.2, .undecodable = true});
    ASSERT_TRUE(wait_for([&] { return counts() == "1 failed"; }, 60s)) << state();
    EXPECT_EQ(state(), "in \u2014 waiting for videos");
    ASSERT_TRUE(row()->detail_label->isVisibleTo(row()));
    const std::string failure = row()->detail_label->text().toStdString();
    EXPECT_TRUE(failure.starts_with("tiny.mp4: FFmpeg exited with status ")) << failure;

    std::filesystem::remove_all(in);
    ASSERT_TRUE(wait_for([&] { return gui->watch_list->pid(0) == 0; }, 30s));
    EXPECT_EQ(state(), "in \u2014 failed: The folder '" + in + "' is gone.");
    EXPECT_EQ(counts(), "1 failed");
    // What it did stays on the row until the row is let go.
    EXPECT_TRUE(row()->detail_label->isVisibleTo(row()));
    EXPECT_TRUE(contains(row()->toolTip().toStdString(), "\ntiny.mp4: FFmpeg exited"));
    QTest::mouseClick(row()->stop_button, Qt::LeftButton);
    EXPECT_EQ(gui->watch_list->size(), 0);
}

// Closing the window ends its watchers mid-file: no watcher, no ffmpeg and
// no temporary stay behind.
TEST_F(WatchTest, ClosingTheWindowLeavesNoWatcherBehind) {
    ScopedEnv paced("FFMPEG_PATH", *work / "paced-ffmpeg");
    watch(in);
    arrive("long.mp4", {.seconds = 10});
    ASSERT_TRUE(wait_for([&] { return writing(out); }, 60s));
    const pid_t watcher = pid_t(gui->watch_list->pid(0));
    const pid_t ffmpeg = ffmpeg_of(watcher);
    ASSERT_GT(ffmpeg, 0);

    close_window();
    EXPECT_TRUE(process_gone(watcher));
    EXPECT_TRUE(wait_until([&] { return process_gone(ffmpeg); }, 5s));
    const std::vector<pid_t> children = children_of(::getpid());
    EXPECT_EQ(std::find(children.begin(), children.end(), watcher), children.end());
    EXPECT_FALSE(has_temporary(out)) << testing::PrintToString(entries_of(out));
    EXPECT_EQ(entries_of(out), std::vector<std::string>{});
}

// A window killed outright takes its watcher along: the watcher gets SIGTERM
// from the kernel and cleans up as on any stop.
TEST(WatchKilledWindow, LeavesNoWatcherNorTemporary) {
    TempDir tmp("vc-watch-kill");
    const std::string in = tmp / "in", out = tmp / "out";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);
    write_script(tmp / "paced-ffmpeg", "exec ffmpeg -re \"$@\"");
    BackgroundProcess window({kWindowChild, "--watch", in, out},
                             {{"FFMPEG_PATH", tmp / "paced-ffmpeg"},
                              {"QT_QPA_PLATFORM", "offscreen"},
                              {"VC_CLI", kCli},
                              {"VC_WATCH_SETTLE", "0.5"}},
                             tmp.path(), tmp / "window.out", tmp / "window.err");
    make_clip(tmp / "long.mp4", {.seconds = 10});
    ASSERT_EQ(::rename((tmp / "long.mp4").c_str(), (in + "/long.mp4").c_str()), 0);
    pid_t watcher = -1, ffmpeg = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            for (pid_t child : children_of(window.pid()))
                if (contains(command_line_of(child), "--watch"))
                    watcher = child;
            ffmpeg = watcher > 0 ? ffmpeg_of(watcher) : -1;
            return ffmpeg > 0 && writing(out);
        },
        60s))
        << read_file(tmp / "window.err");

    ASSERT_EQ(::kill(window.pid(), SIGKILL), 0);
    EXPECT_EQ(window.wait_exit(10s), -SIGKILL);
    EXPECT_TRUE(wait_until([&] { return process_gone(watcher) && process_gone(ffmpeg); }, 10s));
    EXPECT_TRUE(wait_until([&] { return !has_temporary(out); }, 10s))
        << testing::PrintToString(entries_of(out));
}

// Stop Watching, by button or by Delete on the row, ends that folder's
// watcher alone. The controls follow each other in the order they are laid
// out and carry names for screen readers.
TEST_F(WatchTest, StoppingOneFolderAndTheKeyboard) {
    const std::string other = *work / "other";
    std::filesystem::create_directories(other);
    watch(in);
    watch(other);
    ASSERT_TRUE(
        wait_for([&] { return gui->watch_list->pid(0) > 0 && gui->watch_list->pid(1) > 0; }));
    const pid_t first = pid_t(gui->watch_list->pid(0)), second = pid_t(gui->watch_list->pid(1));

    // Watch a Folder comes after Browse, beside which it lies; the rows
    // after Convert (Cancel and Pause are off, the list of files hidden),
    // each line by line: Stop Watching beside the state, then the switch.
    EXPECT_EQ(next_tab_stop(gui->browse_button),
              static_cast<QWidget*>(gui->watch_view->watch_button));
    EXPECT_EQ(next_tab_stop(gui->watch_view->watch_button), static_cast<QWidget*>(gui->url_entry));
    const std::vector<QWidget*> order = {gui->convert_button, row(0)->stop_button,
                                         row(0)->login_switch, row(1)->stop_button,
                                         row(1)->login_switch};
    for (size_t i = 0; i + 1 < order.size(); ++i)
        EXPECT_EQ(next_tab_stop(order[i]), order[i + 1]) << i;
    for (QWidget* control : order) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(accessible);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
            << control->objectName().toStdString();
    }
    EXPECT_EQ(row(1)->stop_button->accessibleName().toStdString(), "Stop watching other");

    // Delete on the second row's switch stops that folder alone.
    row(1)->login_switch->setFocus();
    QTest::keyClick(row(1)->login_switch, Qt::Key_Delete);
    ASSERT_EQ(gui->watch_list->size(), 1);
    EXPECT_TRUE(wait_until([&] { return process_gone(second); }, 10s));
    EXPECT_FALSE(process_gone(first));
    EXPECT_TRUE(row(0)->state_label->text().startsWith("in "));

    // The button, from the keyboard.
    row(0)->stop_button->setFocus();
    QTest::keyClick(row(0)->stop_button, Qt::Key_Space);
    EXPECT_EQ(gui->watch_list->size(), 0);
    EXPECT_TRUE(wait_until([&] { return process_gone(first); }, 10s));
    EXPECT_TRUE(gui->watch_view->watch_button->hasFocus());
}

// "Keep watching from login on" asks the user service, with the watcher's
// own options; without a user manager the row says that the window watches.
TEST_F(WatchTest, KeepWatchingFromLoginOnAsksTheService) {
    gui->quality_var->set("high");
    watch(in);
    click_switch();
    EXPECT_FALSE(row()->login_switch->isChecked());
    EXPECT_EQ(row()->detail_label->text().toStdString(),
              "Without a systemd user manager, the folder is watched while the window is open.");

    struct Call {
        std::string folder;
        bool on;
        std::vector<std::string> options;
    };
    std::vector<Call> calls;
    bool enabled = false;
    gui->watch_list->set_login_service(
        {[&](const std::string&) {
             return LoginService::State{true, enabled, enabled};
         },
         [&](const std::string& folder, bool on, const std::vector<std::string>& options,
             std::string& error) {
             calls.push_back({folder, on, options});
             if (calls.size() == 3) {
                 error = "Unit not found.";
                 return false;
             }
             enabled = on;
             return true;
         }});
    click_switch();
    EXPECT_TRUE(row()->login_switch->isChecked());
    EXPECT_EQ(row()->detail_label->text().toStdString(), "The service runs.");
    click_switch();
    EXPECT_FALSE(row()->login_switch->isChecked());
    EXPECT_FALSE(row()->detail_label->isVisibleTo(row()));
    click_switch();
    EXPECT_FALSE(row()->login_switch->isChecked());
    EXPECT_EQ(row()->detail_label->text().toStdString(),
              "Could not change the service: Unit not found.");

    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].folder, in);
    EXPECT_TRUE(calls[0].on);
    EXPECT_FALSE(calls[1].on);
    EXPECT_EQ(calls[0].options,
              (std::vector<std::string>{"-o", out, "-q", "high", "--target", "editor"}));

    // A folder whose service is on already shows so when it is added.
    enabled = true;
    const std::string other = *work / "other";
    std::filesystem::create_directories(other);
    watch(other);
    EXPECT_TRUE(row(1)->login_switch->isChecked());
    EXPECT_EQ(row(1)->detail_label->text().toStdString(), "The service runs.");
}

// Two folders watched, each with the window's choices of the moment, are
// watched again by the next window with those same choices, whatever the
// window's have become since: what arrives in each is converted so.
TEST_F(WatchTest, WatchedFoldersAreWatchedAgainAtTheNextStart) {
    const std::string other = *work / "other", elsewhere = *work / "elsewhere";
    for (const std::string& dir : {other, elsewhere})
        std::filesystem::create_directories(dir);
    gui->quality_var->set("low");
    watch(in);
    gui->quality_var->set("high");
    gui->options_panel->dialog->audio_24->click();
    watch(other);
    gui->output_dir_path_label->setText(QString::fromStdString(elsewhere));
    gui->quality_var->set("medium");
    close_window();

    open_window();
    ASSERT_EQ(gui->watch_list->size(), 2);
    EXPECT_EQ(gui->watch_list->at(0).folder.toStdString(), in);
    EXPECT_EQ(gui->watch_list->at(1).folder.toStdString(), other);
    ASSERT_TRUE(
        wait_for([&] { return gui->watch_list->pid(0) > 0 && gui->watch_list->pid(1) > 0; }));
    EXPECT_EQ(state(0), "in \u2014 waiting for videos");
    arrive("clip.mp4");
    make_clip(stage + "/take.mp4");
    ASSERT_EQ(::rename((stage + "/take.mp4").c_str(), (other + "/take.mp4").c_str()), 0);
    ASSERT_TRUE(
        wait_for([&] { return counts(0) == "1 converted" && counts(1) == "1 converted"; }, 60s))
        << state(0) << " / " << state(1);
    EXPECT_EQ(probe_back(out + "/clip_DR_compatible.mov").profile, "DNXHR LB");
    const ReadBack take = probe_back(out + "/take_DR_compatible.mov");
    EXPECT_EQ(take.profile, "DNXHR HQ");
    EXPECT_EQ(take.audio_codec, "pcm_s24le");
    EXPECT_EQ(entries_of(elsewhere), std::vector<std::string>{});
}

// "Files at once" is remembered with the other choices and reaches a folder's
// watcher as the command line's --jobs; Automatic gives no flag, the command
// line's own default.
TEST_F(WatchTest, FilesAtOnceIsRememberedAndGivesTheWatcherItsJobs) {
    auto watcher_args = [&](int index) {
        std::vector<std::string> args;
        const std::string cmdline =
            read_file("/proc/" + std::to_string(gui->watch_list->pid(index)) + "/cmdline");
        for (size_t at = 0; at < cmdline.size();) {
            const size_t end = cmdline.find('\0', at);
            args.push_back(cmdline.substr(at, end - at));
            at = end == std::string::npos ? cmdline.size() : end + 1;
        }
        return args;
    };
    auto has_jobs = [](const std::vector<std::string>& args, const std::string& n) {
        for (size_t k = 0; k + 1 < args.size(); ++k)
            if (args[k] == "--jobs" && args[k + 1] == n)
                return true;
        return false;
    };
    const std::string other = *work / "other";
    std::filesystem::create_directories(other);
    watch(in);
    set_files_at_once(2);
    watch(other);
    ASSERT_TRUE(
        wait_for([&] { return gui->watch_list->pid(0) > 0 && gui->watch_list->pid(1) > 0; }));
    const std::vector<std::string> automatic = watcher_args(0);
    EXPECT_EQ(std::count(automatic.begin(), automatic.end(), "--jobs"), 0);
    EXPECT_TRUE(has_jobs(watcher_args(1), "2"));
    close_window();

    open_window();
    EXPECT_EQ(gui->options_panel->options().files_at_once, 2);
    ASSERT_TRUE(wait_for([&] { return gui->watch_list->pid(1) > 0; }));
    EXPECT_TRUE(has_jobs(watcher_args(1), "2"));
}

// A folder gone since the last start has a row that says so and starts no
// watcher; it is remembered until the user lets it go.
TEST_F(WatchTest, AFolderGoneSinceTheLastStartIsShownAsGone) {
    const std::string other = *work / "other";
    std::filesystem::create_directories(other);
    watch(in);
    watch(other);
    close_window();
    std::filesystem::remove_all(in);

    for (int start = 0; start < 2; ++start) {
        open_window();
        ASSERT_EQ(gui->watch_list->size(), 2);
        ASSERT_TRUE(wait_for([&] { return gui->watch_list->service_calls() == 0; }));
        QApplication::processEvents();
        EXPECT_EQ(state(0), "in \u2014 the folder is gone");
        EXPECT_EQ(gui->watch_list->pid(0), 0);
        EXPECT_FALSE(row(0)->progress->isVisibleTo(row(0)));
        EXPECT_TRUE(wait_for([&] { return gui->watch_list->pid(1) > 0; }));
        if (start == 0)
            close_window();
    }
    QTest::mouseClick(row(0)->stop_button, Qt::LeftButton);
    ASSERT_EQ(gui->watch_list->size(), 1);
    close_window();
    open_window();
    ASSERT_EQ(gui->watch_list->size(), 1);
    EXPECT_EQ(gui->watch_list->at(0).folder.toStdString(), other);
}

// A remembered folder whose user service runs is watched by the service
// alone: the window starts no watcher of its own for it until the service
// is turned off.
TEST_F(WatchTest, AFolderThatTheServiceWatchesIsNotWatchedTwice) {
    watch(in);
    close_window();
    struct Service {
        std::mutex mutex;
        bool enabled = true;
    };
    auto service = std::make_shared<Service>();
    set_window_login_service(LoginService{
        [service](const std::string&) {
            std::lock_guard lock(service->mutex);
            return LoginService::State{true, service->enabled, service->enabled};
        },
        [service](const std::string&, bool on, const std::vector<std::string>&, std::string&) {
            std::lock_guard lock(service->mutex);
            service->enabled = on;
            return true;
        }});
    struct Reset {
        ~Reset() { set_window_login_service(std::nullopt); }
    } reset;

    open_window();
    ASSERT_EQ(gui->watch_list->size(), 1);
    ASSERT_TRUE(wait_for([&] { return gui->watch_list->service_calls() == 0; }));
    QApplication::processEvents();
    EXPECT_TRUE(row()->login_switch->isChecked());
    EXPECT_EQ(state(), "in \u2014 watched by the service");
    EXPECT_EQ(row()->detail_label->text().toStdString(), "The service runs.");
    EXPECT_EQ(gui->watch_list->pid(0), 0);

    click_switch();
    EXPECT_FALSE(row()->login_switch->isChecked());
    ASSERT_TRUE(wait_for([&] { return gui->watch_list->pid(0) > 0; }));
    EXPECT_EQ(state(), "in \u2014 waiting for videos");
}

// A user service that answers only when the test lets it, as systemd does
// when it takes its time: the window goes on meanwhile.
struct SlowService {
    std::mutex mutex;
    std::condition_variable cv;
    bool let_go = false;
    int entered = 0;
    bool enabled = false;

    LoginService service() {
        return {[this](const std::string&) {
                    std::lock_guard lock(mutex);
                    return LoginService::State{true, enabled, enabled};
                },
                [this](const std::string&, bool on, const std::vector<std::string>&, std::string&) {
                    std::unique_lock lock(mutex);
                    ++entered;
                    cv.wait(lock, [&] { return let_go; });
                    enabled = on;
                    return true;
                }};
    }
    bool was_entered() {
        std::lock_guard lock(mutex);
        return entered > 0;
    }
    void release() {
        std::lock_guard lock(mutex);
        let_go = true;
        cv.notify_all();
    }
};

// While systemd is asked (the stand-in holds its answer until let go, so that
// a call on the window's thread would hang here) the row's switch is off and
// says what is under way; the answer then shows. A row let go, or a window
// closed, before the answer comes takes no harm from it.
TEST_F(WatchTest, TheServiceIsAskedOffTheWindowsThread) {
    auto slow = std::make_shared<SlowService>();
    watch(in);
    gui->watch_list->set_login_service(slow->service());
    row()->login_switch->setFocus();
    QTest::keyClick(row()->login_switch, Qt::Key_Space);
    ASSERT_TRUE(wait_for([&] { return slow->was_entered(); }));
    EXPECT_FALSE(row()->login_switch->isEnabled());
    EXPECT_TRUE(row()->login_switch->isChecked());
    EXPECT_EQ(row()->detail_label->text().toStdString(), "Turning the service on...");
    slow->release();
    ASSERT_TRUE(wait_for([&] { return row()->login_switch->isEnabled(); }));
    EXPECT_EQ(row()->detail_label->text().toStdString(), "The service runs.");
    EXPECT_TRUE(row()->login_switch->isChecked());
    EXPECT_TRUE(row()->login_switch->hasFocus());

    // Let go while asked: the answer finds no row, not the next one.
    slow = std::make_shared<SlowService>();
    gui->watch_list->set_login_service(slow->service());
    QTest::mouseClick(row()->login_switch, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return slow->was_entered(); }));
    EXPECT_EQ(row()->detail_label->text().toStdString(), "Turning the service off...");
    QTest::mouseClick(row()->stop_button, Qt::LeftButton);
    ASSERT_EQ(gui->watch_list->size(), 0);
    auto quick = std::make_shared<SlowService>();
    quick->release();
    gui->watch_list->set_login_service(quick->service());
    watch(in);
    slow->release();
    ASSERT_TRUE(wait_for([&] { return gui->watch_list->service_calls() == 0; }));
    QApplication::processEvents();
    EXPECT_FALSE(row()->login_switch->isChecked());
    EXPECT_FALSE(row()->detail_label->isVisibleTo(row()));

    // Closed while asked: the call ends, its answer is dropped with the window.
    slow = std::make_shared<SlowService>();
    gui->watch_list->set_login_service(slow->service());
    QTest::mouseClick(row()->login_switch, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return slow->was_entered(); }));
    slow->release();
    close_window();
}

// At the window's first size the spare room holds the list of files and a
// watched folder's row together; a row with a failure and a word of the
// service shows whole too, above the bar.
TEST_F(WatchTest, EverythingShowsAtTheDefaultSize) {
    ASSERT_EQ(master->size(), QSize(450, 700));
    auto rect_of = [&](const QWidget* w) {
        return QRect(w->mapTo(master.get(), QPoint()), w->size());
    };
    // Each control of the row at least at its natural height, inside the
    // row, and the row between Cancel and the bar.
    auto expect_whole_row = [&] {
        const QRect folder = rect_of(row());
        EXPECT_LT(rect_of(gui->cancel_button).bottom(), folder.top());
        EXPECT_LT(folder.bottom(), rect_of(gui->progress).top());
        for (QWidget* w : row()->findChildren<QWidget*>()) {
            if (!w->isVisible())
                continue;
            EXPECT_TRUE(folder.contains(rect_of(w))) << w->metaObject()->className();
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << w->metaObject()->className();
        }
        // The folder and its state on one line, shortened in the middle.
        const auto* state = static_cast<const toolkit::ElidedLabel*>(row()->state_label);
        EXPECT_LT(state->height(), 2 * state->fontMetrics().height());
        EXPECT_TRUE(state->elided());
        EXPECT_TRUE(state->shown_text().startsWith("24-06-15 "))
            << state->shown_text().toStdString();
        EXPECT_TRUE(state->shown_text().endsWith(" waiting for videos"))
            << state->shown_text().toStdString();
        // The switch with its words, the notes on as many lines as they take.
        EXPECT_EQ(row()->login_switch->text(), "Keep watching from login on");
        EXPECT_GE(row()->login_switch->width(), row()->login_switch->sizeHint().width());
        EXPECT_GE(row()->detail_label->height(),
                  row()->detail_label->heightForWidth(row()->detail_label->width()));
        EXPECT_GE(row()->height(), row()->heightForWidth(row()->width()));
    };
    in = *work / "24-06-15 Wedding ceremony - camera A - full unedited takes";
    std::filesystem::create_directories(in);
    next_file_lists.push_back({QString::fromStdString(make_clip(*work / "a.mp4")),
                               QString::fromStdString(make_clip(*work / "b.mp4")),
                               QString::fromStdString(make_clip(*work / "c.mp4"))});
    QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    watch(in);
    ASSERT_TRUE(wait_for([&] { return row()->isVisible() && gui->queue_view->isVisible(); }));
    QApplication::processEvents();
    const QRect list = rect_of(gui->queue_view);
    EXPECT_GE(list.height(), gui->queue_view->sizeHintForRow(0)) << "no room for a file's row";
    EXPECT_LT(list.bottom(), rect_of(row()).top());
    expect_whole_row();

    gui->file_queue->clear();
    arrive("tiny.mp4", {.seconds = 0.2, .undecodable = true});
    ASSERT_TRUE(wait_for([&] { return row()->detail_label->isVisible(); }, 60s));
    click_switch();
    ASSERT_TRUE(row()->detail_label->text().startsWith("tiny.mp4: "));
    ASSERT_TRUE(row()->detail_label->text().endsWith("while the window is open."));
    QApplication::processEvents();
    expect_whole_row();
}

// The window and a real systemd user manager: run by scripts/test-service
// in its booted root as the user whose manager it is (VC_REAL_USER_MANAGER
// names a clip to copy in), skipped elsewhere. The choice turns the user
// service on; with the window closed, the service converts what arrives; the
// next window has the folder again, which the service alone watches, and
// turning it off stops and disables it.
TEST_F(WatchTest, RealUserManagerKeepsWatchingAfterTheWindow) {
    const char* clip = std::getenv("VC_REAL_USER_MANAGER");
    if (!clip || !*clip)
        GTEST_SKIP() << "needs a systemd user manager: scripts/test-service";
    // Where the user's manager reads the drop-in, not the test's own.
    const std::string home = std::getenv("HOME");
    ScopedEnv config_home("XDG_CONFIG_HOME", home + "/.config");
    // Both windows keep their choices there, from none.
    std::filesystem::remove(home + "/.config/video-converter/window.conf");
    close_window();
    open_window();
    gui->output_dir_path_label->setText(QString::fromStdString(out));
    const std::string unit = user_service::watch_unit_name(in);
    auto systemctl = [&](const std::string& verb) {
        return run_process({"systemctl", "--user", verb, unit}).out;
    };

    watch(in);
    ASSERT_FALSE(row()->login_switch->isChecked());
    click_switch();
    ASSERT_TRUE(row()->login_switch->isChecked()) << row()->detail_label->text().toStdString();
    EXPECT_EQ(row()->detail_label->text().toStdString(), "The service runs.");
    EXPECT_EQ(systemctl("is-enabled"), "enabled\n");
    close_window();
    // The window's own watcher is gone with it: what converts now is the service.
    EXPECT_EQ(children_of(::getpid()), std::vector<pid_t>{});
    std::filesystem::copy_file(clip, stage + "/clip.mp4");
    set_file_times(stage + "/clip.mp4", file_times(clip)); // old: taken at once
    ASSERT_EQ(::rename((stage + "/clip.mp4").c_str(), (in + "/clip.mp4").c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return path_exists(out + "/clip_DR_compatible.mov"); }, 90s))
        << run_process({"journalctl", "--user", "--no-pager", "-n", "20"}).out;
    EXPECT_EQ(probe_back(out + "/clip_DR_compatible.mov").video_codec, "dnxhd");

    // The next window has the folder again, which the service watches, not it.
    open_window();
    ASSERT_EQ(gui->watch_list->size(), 1);
    ASSERT_TRUE(wait_for([&] { return row()->login_switch->isEnabled(); }));
    EXPECT_TRUE(row()->login_switch->isChecked());
    EXPECT_EQ(row()->detail_label->text().toStdString(), "The service runs.");
    EXPECT_EQ(gui->watch_list->pid(0), 0);
    click_switch();
    EXPECT_FALSE(row()->login_switch->isChecked()) << row()->detail_label->text().toStdString();
    EXPECT_FALSE(row()->detail_label->isVisibleTo(row()));
    EXPECT_EQ(systemctl("is-enabled"), "disabled\n");
    EXPECT_EQ(systemctl("is-active"), "inactive\n");
}

} // namespace
} // namespace vc::test
