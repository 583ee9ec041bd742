// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of a conversion for the documentation, taken with ImageMagick's
// `import` from the X server the test runs on. Runs only when
// VC_SCREENSHOT_DIR names the directory for them (tests/gui/screenshots.sh).

#include "gui_fixture.h"
#include "queue.h"
#include "toolkit/dialogs.h"
#include "toolkit/progress_bar.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"

#include <QApplication>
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
    void shoot(const std::string& name) {
        QCoreApplication::processEvents();
        master->repaint();
        QApplication::sync();
        run_capture(
            {"import", "-window", "root", "-crop", "450x700+0+0", "+repage", shots + "/" + name});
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

} // namespace
} // namespace vc::test
