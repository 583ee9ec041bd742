// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the GUI tests inside one QApplication, on the offscreen platform unless
// the environment names another.

#include <QApplication>
#include <gtest/gtest.h>
#ifdef VC_TEST_TRANSLATIONS
#include "i18n.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#endif

// A watched folder's watcher is forked by QProcess while the window's threads
// run; the thread sanitizer would end that child before its exec.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}

// Qt's raster engine fills a large area on a pool of threads of Qt's own,
// handing the work over through Qt's atomics, which the thread sanitizer
// cannot see in Debian's uninstrumented Qt. What Qt's own libraries call is
// not ours to judge; our code is instrumented and is checked in full.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\n";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says this for every shown window; tests that check
    // standard error exactly must not see it.
    static const QtMessageHandler default_handler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!message.contains("does not support propagateSizeHints"))
                default_handler(type, context, message);
        });
    QApplication app(argc, argv);
#ifdef VC_TEST_TRANSLATIONS
    // As the program does: our catalogs and Qt's own, in the environment's language.
    vc::i18n::init();
    QTranslator qt_texts;
    if (qt_texts.load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_texts);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
