// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of a conversion for the documentation, taken with ImageMagick's
// `import` from the X server the test runs on. Runs only when
// VC_SCREENSHOT_DIR names the directory for them (tests/gui/screenshots.sh).

#include "gui_fixture.h"
#include "options_panel.h"
#include "queue.h"
#include "toolkit/dialogs.h"
#include "toolkit/progress_bar.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"
#include "watch_list.h"
#include "watch_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <filesystem>

namespace vc::test {
namespace {

class Screenshots : public GuiTest {
protected:
    void SetUp() override {
        const char* dir = std::getenv("VC_SCREENSHOT_DIR");
        if (!dir || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "set VC_SCREENSHOT_DIR and run on an X server";
        shots = dir;
        GuiTest::SetUp();
        std::filesystem::create_directories(*work / "out");
        std::filesystem::create_directories(*work / "bin");
    }

    // The whole screen: the window and any box above it.
    void shoot(const std::string& name) { save_screen(QRect(0, 0, 450, 700), shots + "/" + name); }

    // Another part of the screen: a window of its own.
    void shoot(const std::string& name, const QRect& where) {
        save_screen(where, shots + "/" + name);
    }

    std::string shots;
};

// Not part of the suite: tests/gui/screenshots.sh runs it on an X server.
TEST_F(Screenshots, DISABLED_MidConversionAndSuccess) {
    const std::string input = make_clip(*work / "holiday-clip.mp4");
    // An ffmpeg that reports 62 % written and waits, so that the bar can be seen moving.
    write_script(*work / "bin/ffmpeg",
                 "p=; for a; do [ \"$p\" = -progress ] && progress=$a; p=$a; done\n"
                 "printf 'out_time_ms=630000\\nprogress=continue\\n' > \"${progress}\"\n"
                 "exec sleep 300\n");
    auto path = std::make_unique<PathPrepend>(*work / "bin");
    open_window();
    master->move(0, 0);
    gui->filepath_label->setText(QString::fromStdString(input));
    gui->output_dir_path_label->setText(QString::fromStdString(*work / "out"));
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return gui->progress->get() > 0.55; }));
    EXPECT_EQ(gui->status_var->get(), "Converting video...");
    shoot("window-converting.png");

    gui->conversion_thread.load()->request_stop(); // end the fake ffmpeg
    ASSERT_TRUE(wait_for([&] { return !gui->conversion_thread.load()->is_alive(); }));
    path.reset();

    // The real ffmpeg, and the real box this time.
    toolkit::Dialogs::clear_hooks();
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([] { return QApplication::activeModalWidget() != nullptr; },
                         std::chrono::seconds(60)));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Conversion completed successfully!");
    EXPECT_EQ(gui->status_var->get(), "Conversion successful!");
    box->move(master->geometry().center() - box->rect().center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    shoot("window-success.png");
    box->accept();
    ASSERT_TRUE(wait_for([&] { return !gui->conversion_thread.load()->is_alive(); }));
    EXPECT_EQ(gui->progress->get(), 1.0);
}

// Not part of the suite: tests/gui/screenshots.sh runs it on an X server.
TEST_F(Screenshots, DISABLED_QueueMidRun) {
    const QStringList files = {
        QString::fromStdString(make_clip(*work / "beach.mp4")),
        QString::fromStdString(make_clip(*work / "thumbnail.mp4", {.undecodable = true})),
        QString::fromStdString(make_clip(*work / "interview.mp4", {.seconds = 67})),
        QString::fromStdString(make_clip(*work / "sunset.mp4")),
    };
    // The real ffmpeg, but the interview stays at 63 % at 0.6x.
    write_script(*work / "bin/ffmpeg",
                 "p=; for a; do [ \"$p\" = -progress ] && progress=$a; p=$a; done\n"
                 "case \"$*\" in *interview*) printf 'out_time_ms=42210000\\nspeed=0.6x\\n"
                 "progress=continue\\n' > \"${progress}\"; exec sleep 300;; esac\n"
                 "exec /usr/bin/ffmpeg \"$@\"\n");
    auto path = std::make_unique<PathPrepend>(*work / "bin");
    open_window();
    set_files_at_once(1); // the screenshot of one at a time
    master->move(0, 0);
    next_file_lists.push_back(files);
    QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    gui->output_dir_path_label->setText(QString::fromStdString(*work / "out"));
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for(
        [&] {
            return gui->status_var->get() == "Converting video 3 of 4..." &&
                   gui->progress->text().contains("left");
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(gui->status_var->get(), "Converting video 3 of 4...");
    shoot("window-queue.png");
    if (std::getenv("VC_SCREENSHOT_LIGHT")) {
        gui->mode_switch->click();
        shoot("window-queue-light.png");
    }
    gui->conversion_thread.load()->request_stop();
    ASSERT_TRUE(wait_for([&] { return !gui->conversion_thread.load()->is_alive(); }));
}

// Not part of the suite: tests/gui/screenshots.sh runs it on an X server.
// A chosen file with two sounds, its hint, and a watched folder converting,
// dark and light; then the options' dialog.
TEST_F(Screenshots, DISABLED_OptionsAndWatchedFolder) {
    const std::string in = *work / "Incoming";
    std::filesystem::create_directories(in);
    const QString interview = QString::fromStdString(
        make_clip(*work / "interview.mkv", {.extension = "mkv",
                                            .extra = {"-map", "0:v", "-map", "1:a", "-map", "1:a",
                                                      "-c:v", "libx264", "-preset", "ultrafast"}}));
    // The real ffmpeg at the clip's own pace, so that the watched file is seen converting.
    write_script(*work / "bin/ffmpeg", "exec /usr/bin/ffmpeg -re \"$@\"\n");
    auto path = std::make_unique<PathPrepend>(*work / "bin");
    ScopedEnv cli("VC_CLI", VC_CLI);
    ScopedEnv settle("VC_WATCH_SETTLE", "0");
    open_window();
    master->move(0, 0);
    gui->output_dir_path_label->setText(QString::fromStdString(*work / "out"));
    gui->add_files({interview});
    ASSERT_TRUE(wait_for([&] { return !gui->options_panel->hint->text().isEmpty(); }));
    next_dirs.push_back(QString::fromStdString(in));
    QTest::mouseClick(gui->watch_view->watch_button, Qt::LeftButton);
    make_clip(*work / "beach.mp4", {.seconds = 30});
    std::filesystem::rename(*work / "beach.mp4", in + "/beach.mp4");
    ASSERT_TRUE(wait_for([&] { return gui->watch_view->row(0)->state_label->text().contains("%"); },
                         std::chrono::seconds(60)));
    shoot("window-options-dark.png");
    gui->mode_switch->click();
    shoot("window-options-light.png");

    gui->options_panel->button->click();
    OptionsDialog& dialog = *gui->options_panel->dialog;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.all_audio->click();
    dialog.deinterlace->setCurrentIndex(2);
    shoot("options-dialog.png", dialog.frameGeometry());
}

// Not part of the suite: tests/gui/screenshots.sh runs it on an X server.
// A list with a long name and a failed row, a long output directory and a
// watched folder, dark and light.
TEST_F(Screenshots, DISABLED_LongNameFailedRowAndWatchedFolder) {
    const std::string in = *work / "Incoming";
    const std::string out = *work / "Exports for the editor - the wedding of Anna and Ben - June";
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(out);
    const QStringList files = {
        QString::fromStdString(make_clip(
            *work /
            "24-06-15 Wedding ceremony - camera A - full unedited take from the drone.mp4")),
        QString::fromStdString(make_clip(*work / "thumbnail.mp4", {.undecodable = true})),
        QString::fromStdString(make_clip(*work / "speeches.mp4")),
    };
    ScopedEnv cli("VC_CLI", VC_CLI);
    open_window();
    master->move(0, 0);
    next_file_lists.push_back(files);
    QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    gui->output_dir_path_label->setText(QString::fromStdString(out));
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for(
        [&] {
            return gui->file_queue->count(QueueItem::State::Waiting) == 0 &&
                   gui->file_queue->count(QueueItem::State::Converting) == 0 &&
                   gui->convert_button->isEnabled();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(gui->file_queue->count(QueueItem::State::Failed), 1);
    next_dirs.push_back(QString::fromStdString(in));
    QTest::mouseClick(gui->watch_view->watch_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] {
        return gui->watch_view->row(0)->login_switch->isEnabled() &&
               gui->watch_view->row(0)->state_label->text().contains("waiting");
    }));
    gui->queue_view->setCurrentIndex(gui->file_queue->index(1));
    shoot("window-list-dark.png");
    gui->mode_switch->click();
    shoot("window-list-light.png");
    gui->watch_list->stop(0);
}

} // namespace
} // namespace vc::test
