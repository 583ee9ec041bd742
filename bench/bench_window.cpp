// SPDX-License-Identifier: GPL-3.0-or-later
// Window benchmarks.
//   bench_window start app|minimal   build the window, print µs from exec to the
//                                    first paint and the resident memory, quit
//   bench_window job INPUT OUT_DIR   convert from the window; print the event
//                                    loop's lateness, the bar's lag behind ffmpeg
//                                    and the time from Convert to ffmpeg's start
//   bench_window one INPUT OUT_DIR LEVEL PROFILE PAIRS THINK_MS
//                                    ffmpeg alone against the window's one-file
//                                    job from Convert to its end, in pairs; the
//                                    file is browsed THINK_MS before Convert
//   bench_window queue OUT_DIR FILE...  convert the files as the window's queue,
//                                    from Convert to the end; print the seconds
//                                    and the resident memory before, at the
//                                    middle file and at the end
// VC_BENCH_T0 (CLOCK_MONOTONIC ns, set by the launcher just before exec) marks
// the start for "start".
#include "gui.h"
#include "job_support.h"
#include "paths.h"
#include "progress.h"
#include "toolkit/dialogs.h"
#include "toolkit/progress_bar.h"
#include "toolkit/text_variable.h"
#include "utils.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

long long now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long rss_kib() {
    std::ifstream f("/proc/self/status");
    std::string key;
    while (f >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            f >> kib;
            return kib;
        }
        f.ignore(1 << 20, '\n');
    }
    return -1;
}

// Quits at the first paint of the window and reports when that was.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !done_) {
            done_ = true;
            const char* t0 = std::getenv("VC_BENCH_T0");
            long long start = t0 ? std::atoll(t0) : 0;
            QTimer::singleShot(0, [start] {
                std::printf("first_paint_us %lld rss_kib %ld\n", (now_ns() - start) / 1000,
                            rss_kib());
                QApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool done_ = false;
};

// The same seventeen controls, in plain Qt.
void build_minimal(QWidget* w) {
    w->setWindowTitle("Minimal");
    w->resize(450, 700);
    auto* layout = new QVBoxLayout(w);
    auto* sw = new QPushButton("Dark Mode");
    sw->setCheckable(true);
    layout->addWidget(sw);
    for (const char* t : {"Select video file or enter URL:", "No file selected"})
        layout->addWidget(new QLabel(t));
    layout->addWidget(new QPushButton("Browse"));
    layout->addWidget(new QLabel("URL:"));
    auto* url = new QLineEdit;
    url->setPlaceholderText("https://...");
    layout->addWidget(url);
    layout->addWidget(new QLabel("Quality:"));
    auto* q = new QComboBox;
    q->addItems({"low", "medium", "high", "archive"});
    layout->addWidget(q);
    layout->addWidget(new QLabel("Cookies from Browser:"));
    auto* c = new QComboBox;
    c->addItems({"none", "brave", "chrome", "chromium", "edge", "firefox", "opera", "safari",
                 "vivaldi", "whale"});
    layout->addWidget(c);
    layout->addWidget(new QLabel("Output Directory:"));
    layout->addWidget(new QPushButton("Select Directory"));
    layout->addWidget(new QLabel("No directory selected"));
    layout->addWidget(new QPushButton("Convert"));
    layout->addWidget(new QPushButton("Cancel"));
    layout->addStretch();
    layout->addWidget(new QProgressBar);
    layout->addWidget(new QLabel("Ready"));
}

int run_start(int argc, char** argv, bool app_window) {
    QApplication app(argc, argv);
    QWidget master;
    FirstPaint first_paint;
    master.installEventFilter(&first_paint);
    if (app_window) {
        vc::VideoConverterGUI gui(&master);
        master.show();
        return QApplication::exec();
    }
    build_minimal(&master);
    master.show();
    return QApplication::exec();
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The window as the job and queue runs drive it: shown, its output directory
// chosen, and every box closed as soon as it opens.
struct DrivenWindow {
    explicit DrivenWindow(const std::string& out_dir) {
        master.show();
        vc::toolkit::Dialogs::set_hooks({{}, {}, [](const vc::toolkit::MessageBox&, auto close) {
                                             QTimer::singleShot(0, close);
                                         }});
        gui.output_dir_path_label->setText(QString::fromStdString(out_dir));
    }

    // Presses Convert and runs the event loop until Convert is back; on_look
    // runs at each look, every interval.
    void convert_and_wait(std::chrono::milliseconds interval,
                          const std::function<void()>& on_look = {}) {
        gui.convert_button->click();
        QTimer done;
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (on_look)
                on_look();
            if (gui.convert_button->isEnabled())
                QApplication::quit();
        });
        done.start(interval);
        QApplication::exec();
    }

    // Presses Convert and runs the event loop until Convert is back, with no
    // timer of its own to take time from ffmpeg.
    void convert_and_wait() {
        struct BackOn : QObject {
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::EnabledChange &&
                    static_cast<QWidget*>(watched)->isEnabled())
                    QApplication::quit();
                return false;
            }
        } back_on;
        gui.convert_button->installEventFilter(&back_on);
        gui.convert_button->click();
        QApplication::exec();
        gui.convert_button->removeEventFilter(&back_on);
    }

    QWidget master;
    vc::VideoConverterGUI gui{&master};
};

// CPU seconds this process has used, its children not counted.
double own_cpu_s() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

int run_job(int argc, char** argv, const std::string& input, const std::string& out_dir) {
    QApplication app(argc, argv);
    DrivenWindow window(out_dir);
    vc::VideoConverterGUI& gui = window.gui;
    const double duration = vc::get_video_duration(input).value_or(0);
    gui.filepath_label->setText(QString::fromStdString(input));
    const std::string progress_file = vc::run_progress_file(gui.run_dir());

    // ffmpeg's reports: when each out_time was first seen in the progress file.
    std::mutex m;
    std::vector<std::pair<long long, double>> reports; // (ns, seconds)
    std::atomic<bool> sampling{true};
    std::atomic<long long> ffmpeg_started{0};
    std::thread sampler([&] {
        double last = -1;
        while (sampling) {
            // ffmpeg opens its progress file as it starts.
            if (ffmpeg_started == 0 && vc::paths::exists(progress_file))
                ffmpeg_started = now_ns();
            try {
                auto us = vc::progress_out_time_us(vc::paths::read_file(progress_file));
                if (us && static_cast<double>(*us) / 1e6 > last) {
                    last = static_cast<double>(*us) / 1e6;
                    std::lock_guard lock(m);
                    reports.emplace_back(now_ns(), last);
                }
            } catch (...) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::vector<double> lateness_ms;
    std::vector<std::pair<long long, double>> shown; // (ns, seconds shown by the bar)
    long long last_tick = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        long long t = now_ns();
        if (last_tick)
            lateness_ms.push_back(std::max(0.0, static_cast<double>(t - last_tick) / 1e6 - 10.0));
        last_tick = t;
        shown.emplace_back(t, gui.progress->get() * duration);
    });
    tick.start(10);

    std::remove(progress_file.c_str());
    long long clicked = now_ns();
    window.convert_and_wait(std::chrono::milliseconds(50));
    long long finished = now_ns();
    sampling = false;
    sampler.join();

    // Lag: from ffmpeg reporting a time to the bar first showing it.
    std::vector<double> lag_s;
    for (const auto& [t_report, seconds] : reports) {
        if (seconds >= duration * 0.99)
            continue; // the end is set by the job itself
        for (const auto& [t_shown, value] : shown) {
            if (t_shown >= t_report && value + duration / 1000 >= seconds) {
                lag_s.push_back(static_cast<double>(t_shown - t_report) / 1e9);
                break;
            }
        }
    }
    std::printf("lateness_ms p50 %.2f p99 %.2f max %.2f ticks %zu\n", percentile(lateness_ms, 0.5),
                percentile(lateness_ms, 0.99), percentile(lateness_ms, 1.0), lateness_ms.size());
    std::printf("bar_lag_s p50 %.3f max %.3f reports %zu\n", percentile(lag_s, 0.5),
                percentile(lag_s, 1.0), lag_s.size());
    double start_s = ffmpeg_started ? static_cast<double>(ffmpeg_started - clicked) / 1e9 : -1;
    double total_s = static_cast<double>(finished - clicked) / 1e9;
    std::printf("convert_to_ffmpeg_s %.3f total_s %.3f share %.2f%%\n", start_s, total_s,
                100 * start_s / total_s);
    return 0;
}

extern "C" char** environ;

// Runs a command to its end, its standard error into log; the seconds it took.
double timed_run(const std::vector<std::string>& command, const std::string& log) {
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const long long start = now_ns();
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    const long long end = now_ns();
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        std::fprintf(stderr, "%s failed, see %s\n", argv[0], log.c_str());
        std::exit(1);
    }
    return static_cast<double>(end - start) / 1e9;
}

int run_one(int argc, char** argv, const std::string& input, const std::string& out_dir,
            const std::string& level, const std::string& profile, int pairs, int think_ms) {
    QApplication app(argc, argv);
    DrivenWindow window(out_dir);
    vc::VideoConverterGUI& gui = window.gui;
    gui.quality_var->set(QString::fromStdString(level));
    const std::string direct_dir = out_dir + "/../direct";
    std::filesystem::create_directories(direct_dir);
    const std::vector<std::string> direct = {"ffmpeg",
                                             "-nostdin",
                                             "-y",
                                             "-hide_banner",
                                             "-loglevel",
                                             "info",
                                             "-progress",
                                             direct_dir + "/progress.log",
                                             "-i",
                                             input,
                                             "-c:v",
                                             "dnxhd",
                                             "-profile:v",
                                             profile,
                                             "-pix_fmt",
                                             "yuv422p",
                                             "-c:a",
                                             "pcm_s16le",
                                             direct_dir + "/direct.mov"};

    auto run_direct = [&] {
        std::filesystem::remove(direct_dir + "/direct.mov");
        return timed_run(direct, direct_dir + "/ffmpeg.log");
    };
    double window_cpu = 0; // of the last run_window
    auto run_window = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(out_dir))
            std::filesystem::remove_all(entry.path());
        // Browsed, as a person picks the file, then Convert a moment later.
        gui.add_files({QString::fromStdString(input)});
        QEventLoop think;
        QTimer::singleShot(think_ms, &think, &QEventLoop::quit);
        think.exec();
        const double cpu_before = own_cpu_s();
        const long long clicked = now_ns();
        window.convert_and_wait();
        const double seconds = static_cast<double>(now_ns() - clicked) / 1e9;
        window_cpu = own_cpu_s() - cpu_before;
        if (gui.status_var->get() != "Conversion successful!") {
            std::fprintf(stderr, "the window ended with: %s\n",
                         gui.status_var->get().toStdString().c_str());
            std::exit(1);
        }
        return seconds;
    };

    std::vector<double> ratios, directs, windows;
    for (int i = -1; i < pairs; ++i) { // the first pair warms up
        double d = 0, w = 0;
        if (i % 2 == 0) {
            d = run_direct();
            w = run_window();
        } else {
            w = run_window();
            d = run_direct();
        }
        if (i < 0)
            continue;
        std::printf("pair %d ffmpeg_s %.3f window_s %.3f ratio %.3f window_own_cpu_s %.3f\n", i + 1,
                    d, w, w / d, window_cpu);
        ratios.push_back(w / d);
        directs.push_back(d);
        windows.push_back(w);
    }
    std::printf("one think_ms %d pairs %d ffmpeg_median_s %.3f window_median_s %.3f "
                "ratio_median %.3f ratio_min %.3f ratio_max %.3f\n",
                think_ms, pairs, percentile(directs, 0.5), percentile(windows, 0.5),
                percentile(ratios, 0.5), percentile(ratios, 0.0), percentile(ratios, 1.0));
    return 0;
}

int run_queue(int argc, char** argv, const std::string& out_dir, const QStringList& files) {
    QApplication app(argc, argv);
    DrivenWindow window(out_dir);
    vc::VideoConverterGUI& gui = window.gui;
    gui.add_files(files);
    QApplication::processEvents();
    const long rss_start = rss_kib();
    long rss_middle = -1;
    const long long clicked = now_ns();
    window.convert_and_wait(std::chrono::milliseconds(5), [&] {
        if (rss_middle < 0 && gui.status_var->get().startsWith(
                                  QString("Converting video %1 ").arg(files.size() / 2 + 1)))
            rss_middle = rss_kib();
    });
    const double total_s = static_cast<double>(now_ns() - clicked) / 1e9;
    std::printf("queue_s %.3f files %lld rss_kib %ld %ld %ld status %s\n", total_s,
                static_cast<long long>(files.size()), rss_start, rss_middle, rss_kib(),
                gui.status_var->get().toStdString().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "start" && argc > 2)
        return run_start(argc, argv, std::string(argv[2]) == "app");
    if (mode == "job" && argc > 3)
        return run_job(argc, argv, argv[2], argv[3]);
    if (mode == "one" && argc > 7) {
        int qt_argc = 1;
        return run_one(qt_argc, argv, argv[2], argv[3], argv[4], argv[5], std::atoi(argv[6]),
                       std::atoi(argv[7]));
    }
    if (mode == "queue" && argc > 3) {
        QStringList files;
        for (int i = 3; i < argc; ++i)
            files << QString::fromLocal8Bit(argv[i]);
        // Qt takes its own options out of argv: only the program's name is passed.
        int qt_argc = 1;
        return run_queue(qt_argc, argv, argv[2], files);
    }
    std::fprintf(stderr, "usage: bench_window start app|minimal | job INPUT OUT_DIR | one INPUT "
                         "OUT_DIR LEVEL PROFILE PAIRS THINK_MS | queue OUT_DIR FILE...\n");
    return 2;
}
