// SPDX-License-Identifier: GPL-3.0-or-later
// Video Converter: one window that turns a video file or a web address into an
// editor-ready QuickTime file.

#include "gui.h"
#include "i18n.h"
#include "toolkit/close_on_signals.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <QWidget>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

// --help and --version answer before QApplication exists, so that they work
// where no window can open. Every other argument is left to Qt (-platform...).
std::optional<int> answer_command_line(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h") {
            std::fputs(_("Usage: video-converter [--help] [--version] [--] [FILE...]\n"
                         "Turns a video or sound file or a web address into a QuickTime file\n"
                         "with DNxHR picture and PCM sound (a WAV for sound alone), in a\n"
                         "window. See video-converter(1).\n\n"
                         "  FILE...        Video or sound files to open the window with; two or\n"
                         "                 more make a list that is converted one after another\n"
                         "  -h, --help     Print this help and exit\n"
                         "  --version      Print the version and exit\n"),
                       stdout);
            return 0;
        }
        if (argument == "--version") {
            std::fputs("video-converter " VC_VERSION "\n", stdout);
            return 0;
        }
    }
    return std::nullopt;
}

// The desktop theme's icon; else the PNGs that the build puts beside the
// program, or that an install put under its prefix.
QIcon window_icon() {
    const QString dir = QCoreApplication::applicationDirPath();
    QIcon fallback;
    for (const QString& root : {dir + "/icons/hicolor", dir + "/../share/icons/hicolor"}) {
        for (int size : {16, 32, 48, 64, 128, 256}) {
            const QString file =
                QString("%1/%2x%2/apps/" VC_APP_ID ".png").arg(root, QString::number(size));
            if (QFileInfo::exists(file))
                fallback.addFile(file, QSize(size, size));
        }
        if (!fallback.isNull())
            break;
    }
    return QIcon::fromTheme(VC_APP_ID, fallback);
}

// The files named after Qt has taken its own options; "--" ends the options,
// so that a file whose name begins with "-" can be given.
QStringList file_arguments() {
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    QStringList files;
    bool options = true;
    for (const QString& argument : arguments) {
        if (options && argument == "--")
            options = false;
        else
            files << argument;
    }
    return files;
}

} // namespace

int main(int argc, char* argv[]) {
    vc::i18n::init();
    if (std::optional<int> status = answer_command_line(argc, argv))
        return *status;
    QApplication app(argc, argv);
    // Qt has taken the whole locale again: numbers go back to the C locale.
    vc::i18n::init();
    // Qt's own texts (the file dialog's buttons, OK, Cancel) from Qt's catalogs.
    QTranslator qt_texts;
    if (qt_texts.load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qt_texts);
    // Lets the desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(VC_APP_ID);
    QApplication::setWindowIcon(window_icon());
    QWidget master;
    // SIGTERM, SIGINT and SIGHUP close the window, until the jobs are stopped.
    vc::toolkit::CloseOnSignals close_on_signals(&master);
    {
        vc::VideoConverterGUI gui(&master);
        master.show();
        if (const QStringList files = file_arguments(); !files.isEmpty())
            gui.open_files(files);
        QApplication::exec();
    } // the window stops its jobs before the top-level window goes
    return 0;
}
