// SPDX-License-Identifier: GPL-3.0-or-later
// Video Converter: one window that turns a video file or a web address into an
// editor-ready QuickTime file.

#include "gui.h"

#include <QApplication>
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
            std::fputs("Usage: video-converter [--help] [--version]\n"
                       "Turns a video file or a web address into a QuickTime file with DNxHR\n"
                       "picture and PCM sound, in a window. See video-converter(1).\n\n"
                       "  -h, --help     Print this help and exit\n"
                       "  --version      Print the version and exit\n",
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

} // namespace

int main(int argc, char* argv[]) {
    if (std::optional<int> status = answer_command_line(argc, argv))
        return *status;
    QApplication app(argc, argv);
    // Lets the desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(VC_APP_ID);
    QWidget master;
    {
        vc::VideoConverterGUI gui(&master);
        master.show();
        QApplication::exec();
    } // the window stops its jobs before the top-level window goes
    return 0;
}
