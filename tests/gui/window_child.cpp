// SPDX-License-Identifier: GPL-3.0-or-later
// The real window as the program runs it (main.cpp: the application, the
// top-level window, its close on SIGTERM, SIGINT and SIGHUP), with one
// conversion started as a press of Convert starts it, for tests that end the
// program from outside while the job runs; or watching a folder, as "Watch a
// Folder..." starts it. Run with QT_QPA_PLATFORM=offscreen.
//   window_child INPUT OUTPUT_DIR
//   window_child --watch FOLDER OUTPUT_DIR
#include "gui.h"
#include "toolkit/close_on_signals.h"
#include "watch_list.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

// Its watched folder's watcher is forked by QProcess while the window's
// threads run; the thread sanitizer would end that child before its exec.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}

int main(int argc, char* argv[]) {
    const bool watch = argc == 4 && QByteArray(argv[1]) == "--watch";
    if (argc != 3 && !watch)
        return 2;
    QApplication app(argc, argv);
    QWidget master;
    vc::toolkit::CloseOnSignals close_on_signals(&master);
    {
        vc::VideoConverterGUI gui(&master);
        master.show();
        if (watch) {
            gui.watch_list->add(QString::fromLocal8Bit(argv[2]),
                                {QString::fromLocal8Bit(argv[3]), "medium", "editor", {}});
        } else {
            gui.filepath_label->setText(QString::fromLocal8Bit(argv[1]));
            gui.output_dir_path_label->setText(QString::fromLocal8Bit(argv[2]));
            QTimer::singleShot(0, gui.convert_button, &QPushButton::click);
        }
        QApplication::exec();
    }
    return 0;
}
