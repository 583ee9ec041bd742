// SPDX-License-Identifier: GPL-3.0-or-later
// Soak: many conversions back to back, through the engine and through the
// window's job; open descriptors, threads, resident memory and child
// processes before and after.
//   bench_soak engine N INPUT OUT_DIR
//   bench_soak window N INPUT OUT_DIR   (QT_QPA_PLATFORM=offscreen)
#include "converter.h"
#include "gui.h"
#include "toolkit/dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// One reading of this process's resources; the report sets one taken after the warm-up beside one
// taken at the end.
struct Sample {
    int fds = 0;
    int threads = 0;
    long rss_kib = 0;
    int children = 0; // alive or zombie
};

// Counts entries whose name does not start with a dot, and gives 0 when the directory cannot be
// opened. On /proc/self/fd the descriptor opendir holds is counted too, equally in both samples,
// so the difference is unaffected.
int count_dir(const char* path) {
    int n = 0;
    if (DIR* d = opendir(path)) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// Finds children by scanning /proc for processes whose parent is this one. A zombie keeps its
// entry until it is waited for, so unreaped children count as well.
int count_children() {
    int n = 0;
    pid_t self = getpid();
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
            std::string stat((std::istreambuf_iterator<char>(f)), {});
            // The command name sits in parentheses and may itself hold spaces or parentheses, so
            // parsing starts after the last one. From "42 (a) b) S 7", skipping two characters
            // past it leaves "S 7": state S, parent 7.
            auto paren = stat.rfind(')');
            // A process that ended since readdir yields an empty text and is passed over.
            if (paren == std::string::npos)
                continue;
            int ppid = 0;
            char state = 0;
            if (std::sscanf(stat.c_str() + paren + 2, "%c %d", &state, &ppid) == 2 && ppid == self)
                ++n;
        }
        closedir(d);
    }
    return n;
}

Sample sample() {
    Sample s;
    // Descriptors are counted before the status file is opened below, which would add one.
    s.fds = count_dir("/proc/self/fd");
    s.threads = count_dir("/proc/self/task");
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "VmRSS:")
            f >> s.rss_kib;
        // Drops the rest of the line, so that the next word read is again a key.
        f.ignore(1 << 20, '\n');
    }
    s.children = count_children();
    return s;
}

// Names of the live threads, to tell ours from the toolkit's.
std::string thread_names() {
    std::string names;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(f, name);
            names += (names.empty() ? "" : ",") + name;
        }
        closedir(d);
    }
    return names;
}

// Columns: mode, runs, failures, then descriptors, threads and resident KiB as before/after pairs,
// children after, seconds, and the threads alive at this call.
void report(const char* mode, int n, int failures, const Sample& a, const Sample& b, double secs) {
    std::printf("%s %d %d %d %d %d %d %ld %ld %d %.1f %s\n", mode, n, failures, a.fds, b.fds,
                a.threads, b.threads, a.rss_kib, b.rss_kib, b.children, secs,
                thread_names().c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5)
        return 2;
    std::string mode = argv[1];
    int n = std::atoi(argv[2]);
    std::string input = argv[3], out_dir = argv[4];
    // Every conversion prints a few lines; keep the console for the figures.
    FILE* quiet = std::fopen("/dev/null", "w");
    // Kept so that restore can bring standard output back for the report; standard error stays on
    // /dev/null. Both extra descriptors are open before the first sample, so they cancel out.
    int saved_out = dup(1);
    dup2(fileno(quiet), 1);
    dup2(fileno(quiet), 2);
    auto restore = [&] { dup2(saved_out, 1); };

    QElapsedTimer clock;
    if (mode == "engine") {
        vc::convert_video(input, out_dir); // warm-up: first-use allocations
        Sample before = sample();
        clock.start();
        int failures = 0;
        for (int i = 0; i < n; ++i)
            failures += vc::convert_video(input, out_dir) ? 0 : 1;
        Sample after = sample();
        restore();
        report("engine", n, failures, before, after, clock.elapsed() / 1000.0);
        return 0;
    }
    // Any mode other than "engine" runs the window.
    QApplication app(argc, argv);
    QWidget master;
    int failures = 0;
    {
        vc::VideoConverterGUI gui(&master);
        vc::toolkit::Dialogs::set_hooks(
            {{}, {}, [&](const vc::toolkit::MessageBox& box, std::function<void()> close) {
                 if (box.title != "Success")
                     ++failures;
                 // Closing goes through the event loop, after this hook has returned.
                 QTimer::singleShot(0, close);
             }});
        gui.filepath_label->setText(QString::fromStdString(input));
        gui.output_dir_path_label->setText(QString::fromStdString(out_dir));
        Sample before;
        // Jobs started, not counting the warm-up. With n = 2, idle ticks take it from -1 to 0
        // (warm-up), 1 and 2 (measured jobs); the next idle tick quits.
        int started = -1; // the first job is the warm-up
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            // A job is over only when Convert is enabled again and Cancel is disabled; until then
            // ticks do nothing.
            if (!gui.convert_button->isEnabled() || gui.cancel_button->isEnabled())
                return;
            if (started == 0) {
                usleep(300000); // let the warm-up job's threads end
                before = sample();
                clock.start();
            }
            if (started == n) {
                driver.stop();
                QApplication::quit();
                return;
            }
            ++started;
            gui.convert_button->click();
        });
        driver.start(5);
        QApplication::exec();
        // The last job's threads end a moment after its closing steps.
        usleep(300000);
        Sample after = sample();
        restore();
        // The clock is read here, so the seconds include the 0.3 s wait above.
        report("window", n, failures, before, after, clock.elapsed() / 1000.0);
    }
    return 0;
}
