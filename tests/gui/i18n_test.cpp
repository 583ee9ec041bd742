// SPDX-License-Identifier: GPL-3.0-or-later
// The window in its user's language. ctest runs this program once per
// language, with LANG and VC_LOCALEDIR (the build's catalogs) in its
// environment; a language without a catalog shows the English texts. The
// conversions are real ones, with the real ffmpeg.

#include "gui_fixture.h"
#include "queue.h"
#include "toolkit/option_menu.h"
#include "toolkit/progress_bar.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace vc::test {
namespace {

using Kind = toolkit::MessageBox::Kind;

// What the window says in one language.
struct Language {
    const char* lang; // how LANG begins
    QString ready, no_file, no_dir, convert, medium, none;
    QString error, select_file;
    QString missing_one; // the box of a file given at start and not found
    QString starting, converting, successful, success, success_text;
    QString failed_status, failed_text;                // a failed conversion, up to the log's lines
    QString three_selected, waiting, done, failed_row; // failed_row: up to its reason
    // The whole sequence of status texts for a queue of three whose second file fails, in order
    // and including the last one.
    QStringList queue_statuses;
    QString queue_box; // the box of a queue with one failure, up to its reason
};

const Language kEnglish{
    "sv",
    "Ready",
    "No file selected",
    "No directory selected",
    "Convert",
    "medium",
    "none",
    "Error",
    "Please select a file or enter a URL.",
    "This file could not be found and was left out:\n\n",
    "Starting...",
    "Converting video...",
    "Conversion successful!",
    "Success",
    "Conversion completed successfully!",
    "Error: Conversion failed. Check logs for details.",
    "An error occurred: Conversion failed. Check logs for details.\n\nLast 10 lines of log:\n",
    "3 files selected",
    "waiting",
    "done: ",
    "failed: ",
    {"Starting...", "Converting video 1 of 3...", "Converting video 2 of 3...",
     "Converting video 3 of 3...", "Error: 1 of 3 videos failed."},
    "1 of 3 videos could not be converted:\n\ntiny.mp4: ",
};

const Language kLanguages[] = {
    {
        "de",
        "Bereit",
        "Keine Datei ausgewählt",
        "Kein Ordner ausgewählt",
        "Konvertieren",
        "mittel",
        "keine",
        "Fehler",
        "Bitte wählen Sie eine Datei aus oder geben Sie eine URL ein.",
        "Diese Datei wurde nicht gefunden und ausgelassen:\n\n",
        "Wird gestartet...",
        "Video wird konvertiert...",
        "Konvertierung erfolgreich!",
        "Erfolg",
        "Die Konvertierung wurde erfolgreich abgeschlossen!",
        "Fehler: Konvertierung fehlgeschlagen. Details stehen im Protokoll.",
        "Ein Fehler ist aufgetreten: Konvertierung fehlgeschlagen. Details stehen im "
        "Protokoll.\n\nLetzte 10 Zeilen des Protokolls:\n",
        "3 Dateien ausgewählt",
        "wartend",
        "fertig: ",
        "fehlgeschlagen: ",
        {"Wird gestartet...", "Video 1 von 3 wird konvertiert...",
         "Video 2 von 3 wird konvertiert...", "Video 3 von 3 wird konvertiert...",
         "Fehler: 1 von 3 Videos fehlgeschlagen."},
        "Bei 1 von 3 Videos ist die Konvertierung fehlgeschlagen:\n\ntiny.mp4: ",
    },
    {
        "es",
        "Listo",
        "Ningún archivo seleccionado",
        "Ninguna carpeta seleccionada",
        "Convertir",
        "media",
        "ninguno",
        "Error",
        "Es necesario seleccionar un archivo o introducir una URL.",
        "Este archivo no se encontró y se ha omitido:\n\n",
        "Iniciando...",
        "Convirtiendo el vídeo...",
        "¡Conversión correcta!",
        "Éxito",
        "¡La conversión se completó correctamente!",
        "Error: Falló la conversión. Los detalles están en el registro.",
        "Se produjo un error: Falló la conversión. Los detalles están en el registro.\n\n"
        "Últimas 10 líneas del registro:\n",
        "3 archivos seleccionados",
        "en espera",
        "completado: ",
        "fallido: ",
        {"Iniciando...", "Convirtiendo el vídeo 1 de 3...", "Convirtiendo el vídeo 2 de 3...",
         "Convirtiendo el vídeo 3 de 3...", "Error: fallo en 1 de 3 vídeos."},
        "Falló la conversión de 1 de 3 vídeos:\n\ntiny.mp4: ",
    },
    kEnglish, // no catalog: English
};

// The language that LANG names; the test fails on one missing from the table.
const Language* language() {
    // getenv returns null when LANG is not set; the check in the loop keeps a string_view from
    // being made of it, and no entry matches.
    const char* lang = std::getenv("LANG");
    for (const Language& l : kLanguages)
        if (lang && std::string_view(lang).starts_with(l.lang))
            return &l;
    return nullptr;
}

// ffmpeg itself fails on it.
const ClipSpec kUndecodable{.undecodable = true};

// Opens a window for each test and records the status texts it goes through, for comparison with
// the table's row for LANG.
class I18nTest : public GuiTest {
protected:
    void SetUp() override {
        // The base class comes first: it creates the work directory used below and sets the
        // environment that the window is built in.
        GuiTest::SetUp();
        l = language();
        // Ends the set-up before a window is opened, as the tests read their expectations through
        // this pointer.
        ASSERT_TRUE(l) << "LANG names no language of the table: " << std::getenv("LANG");
        std::filesystem::create_directories(*work / "out");
        out_dir = QString::fromStdString(*work / "out");
        open_window();
        // The variable exists once the window is open, so the recording starts after the "ready"
        // text, and the lists in the tests begin with the "starting" one.
        QObject::connect(gui->status_var, &toolkit::TextVariable::changed, gui->status_var,
                         [this](const QString& s) { statuses << s; });
    }

    // Makes a real clip in the test's directory and returns its path in the form the labels and
    // dialogs use. The default spec gives one that converts.
    QString clip(const std::string& name, ClipSpec spec = {}) {
        return QString::fromStdString(make_clip(*work / name, spec));
    }

    void wait_for_job_end() {
        auto job = gui->conversion_thread.load();
        ASSERT_TRUE(job);
        ASSERT_TRUE(wait_for([&] { return !job->is_alive(); }, std::chrono::seconds(90)))
            << "status: " << gui->status_var->get().toStdString();
        // wait_for tests its condition before it processes events, so it can return with the job's
        // last updates still queued; this round delivers them to the window.
        QCoreApplication::processEvents();
    }

    // The row's text as a view would display it, read through the model.
    QString row(int r) const {
        return gui->file_queue->data(gui->file_queue->index(r), Qt::DisplayRole).toString();
    }

    const Language* l = nullptr;
    QString out_dir;
    QStringList statuses;
};

TEST_F(I18nTest, StartTextsBoxesAndTheEnglishKeysBehindTheMenus) {
    EXPECT_EQ(gui->status_var->get(), l->ready);
    EXPECT_EQ(gui->filepath_label->text(), l->no_file);
    EXPECT_EQ(gui->output_dir_path_label->text(), l->no_dir);
    EXPECT_EQ(gui->convert_button->text(), l->convert);
    // The menus show the language; the engine and yt-dlp get the English keys.
    EXPECT_EQ(gui->quality_menu->currentText(), l->medium);
    EXPECT_EQ(gui->quality_var->get(), "medium");
    EXPECT_EQ(gui->cookies_menu->currentText(), l->none);
    EXPECT_EQ(gui->cookies_var->get(), "none");
    // A choice in the menu must reach the variable as the English key, whatever text the entry
    // shows; the line after next tests the way back, from variable to menu.
    gui->quality_menu->setCurrentIndex(2);
    EXPECT_EQ(gui->quality_var->get(), "high");
    gui->cookies_var->set("firefox");
    EXPECT_EQ(gui->cookies_menu->currentText(), "firefox");

    // Nothing chosen: the window's own placeholder is no file name.
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    // The click has been handled when mouseClick returns, so the box is already recorded and no
    // wait is needed.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Kind::Error);
    EXPECT_EQ(boxes[0].title, l->error);
    EXPECT_EQ(boxes[0].text, l->select_file);
    EXPECT_EQ(gui->status_var->get(), l->ready);

    // The box names the missing file after a translated introduction. Boxes add up over the test,
    // so this is the second one.
    gui->open_files({QString::fromStdString(*work / "gone.mp4")});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, l->missing_one + QString::fromStdString(*work / "gone.mp4"));

    // At its smallest the window still shows every control's whole text.
    master->resize(master->minimumSize());
    // Lets the layout's pending events run, so that the widths below belong to the new size.
    QTest::qWait(0);
    for (QWidget* w : master->findChildren<QWidget*>()) {
        const bool text_widget = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w);
        // Hidden widgets have no settled width, and one with the Ignored policy has declared that
        // its natural width does not bind the layout, so neither is measured.
        if (!text_widget || !w->isVisible() ||
            w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            continue;
        EXPECT_GE(w->width(), w->sizeHint().width()) << w->metaObject()->className();
    }
    // The failure text is measured in the label's font without a failed job; the label has to be
    // wide enough for it at the minimum size too.
    for (const QString& s : {l->ready, l->failed_status})
        EXPECT_LE(gui->status_label->fontMetrics().horizontalAdvance(s), gui->status_label->width())
            << s.toStdString();
}

// A success and then a failure, in one window: statuses, boxes and the bar,
// which a failure leaves empty whatever the language calls an error.
TEST_F(I18nTest, OneFileSucceedsThenOneFails) {
    gui->output_dir_path_label->setText(out_dir);
    gui->filepath_label->setText(clip("in.mp4"));
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    // Read before any wait, so this is the text that the click itself set.
    EXPECT_EQ(gui->status_var->get(), l->starting);
    wait_for_job_end();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, Kind::Information);
    EXPECT_EQ(boxes[0].title, l->success);
    EXPECT_EQ(boxes[0].text, l->success_text);
    // Comparing whole lists also catches a status that is repeated, missing or out of order.
    EXPECT_EQ(statuses, QStringList({l->starting, l->converting, l->successful}));
    EXPECT_EQ(gui->progress->get(), 1.0);
    EXPECT_TRUE(std::filesystem::exists(out_dir.toStdString() + "/in_DR_compatible.mov"));

    // The statuses start afresh for the second job, while the boxes keep the first one's, which is
    // why the failure is looked up at index 1.
    statuses.clear();
    gui->filepath_label->setText(clip("tiny.mp4", kUndecodable));
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    wait_for_job_end();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, Kind::Error);
    EXPECT_EQ(boxes[1].title, l->error);
    EXPECT_TRUE(boxes[1].text.startsWith(l->failed_text)) << boxes[1].text.toStdString();
    EXPECT_TRUE(boxes[1].text.contains("Cannot determine format of input")); // ffmpeg's own log
    EXPECT_EQ(statuses, QStringList({l->starting, l->converting, l->failed_status}));
    // The first job left the bar at 1.0, so 0.0 shows that the failure really emptied it.
    EXPECT_EQ(gui->progress->get(), 0.0);
}

TEST_F(I18nTest, QueueRowsStatusesAndItsBox) {
    set_files_at_once(1); // the statuses of one at a time
    next_file_lists.push_back({clip("a.mp4"), clip("tiny.mp4", kUndecodable), clip("c.mp4")});
    QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    EXPECT_EQ(gui->filepath_label->text(), l->three_selected);
    EXPECT_EQ(row(0), QString::fromUtf8("a.mp4 \u2014 ") + l->waiting);

    gui->output_dir_path_label->setText(out_dir);
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    wait_for_job_end();
    EXPECT_EQ(statuses, l->queue_statuses);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, l->error);
    EXPECT_TRUE(boxes[0].text.startsWith(l->queue_box)) << boxes[0].text.toStdString();
    EXPECT_EQ(row(0), QString::fromUtf8("a.mp4 \u2014 ") + l->done + "a_DR_compatible.mov");
    // The reason is ffmpeg's own line, in its English.
    const QueueItem& failed = gui->file_queue->at(1);
    EXPECT_EQ(row(1), QString::fromUtf8("tiny.mp4 \u2014 ") + l->failed_row + failed.reason);
    EXPECT_TRUE(boxes[0].text.startsWith(l->queue_box + failed.reason + "\n"));
    EXPECT_TRUE(failed.log_tail.contains(failed.reason)) << failed.reason.toStdString();
    EXPECT_EQ(failed.state, QueueItem::State::Failed);
    EXPECT_EQ(gui->progress->get(), 0.0);
}

// Not part of the suite: VC_SCREENSHOT_TESTS=gui_i18n_tests tests/gui/screenshots.sh runs
// it on an X server, in the language of LANG, and saves docs/window-<language>.png.
TEST_F(I18nTest, DISABLED_ScreenshotOfAQueueMidRun) {
    const char* dir = std::getenv("VC_SCREENSHOT_DIR");
    if (!dir || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "set VC_SCREENSHOT_DIR and run on an X server";
    const QStringList files = {clip("beach.mp4"), clip("thumbnail.mp4", kUndecodable),
                               clip("interview.mp4", {.seconds = 67}), clip("sunset.mp4")};
    // The real ffmpeg, but the interview stays at 63 % at 0.6x.
    std::filesystem::create_directories(*work / "bin");
    write_script(*work / "bin/ffmpeg",
                 "p=; for a; do [ \"$p\" = -progress ] && progress=$a; p=$a; done\n"
                 "case \"$*\" in *interview*) printf 'out_time_ms=42210000\\nspeed=0.6x\\n"
                 "progress=continue\\n' > \"${progress}\"; exec sleep 300;; esac\n"
                 "exec /usr/bin/ffmpeg \"$@\"\n");
    PathPrepend path(*work / "bin");
    set_files_at_once(1); // the screenshot of one at a time
    master->move(0, 0);
    next_file_lists.push_back(files);
    QTest::mouseClick(gui->browse_button, Qt::LeftButton);
    gui->output_dir_path_label->setText(out_dir);
    QTest::mouseClick(gui->convert_button, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return gui->file_queue->at(2).percent.has_value(); },
                         std::chrono::seconds(60)));
    QTest::qWait(300); // the time left follows the percentage
    // The whole window, at the size the language's texts gave it.
    save_screen(QRect(0, 0, master->width(), master->height()),
                std::string(dir) + "/window-" + l->lang + ".png");
    gui->conversion_thread.load()->request_stop();
    ASSERT_TRUE(wait_for([&] { return !gui->conversion_thread.load()->is_alive(); }));
}

} // namespace
} // namespace vc::test
