// SPDX-License-Identifier: GPL-3.0-or-later
// Video Converter: one window that turns a video file or a web address into an
// editor-ready QuickTime file.

#include "gui.h"
#include "toolkit/close_on_signals.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Lets the desktop match the window with its menu entry and icon.
    QGuiApplication::setDesktopFileName(VC_APP_ID);
    QWidget master;
    // SIGTERM, SIGINT and SIGHUP close the window, until the jobs are stopped.
    vc::toolkit::CloseOnSignals close_on_signals(&master);
    {
        vc::VideoConverterGUI gui(&master);
        master.show();
        QApplication::exec();
    } // the window stops its jobs before the top-level window goes
    return 0;
}
