// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui.h"

#include "config.h"
#include "console.h"
#include "converter.h"
#include "downloader.h"
#include "output_file.h"
#include "paths.h"
#include "probe_ahead.h"
#include "progress.h"
#include "queue.h"
#include "text.h"
#include "tool_runner.h"
#include "toolkit/appearance.h"
#include "toolkit/dialogs.h"
#include "toolkit/drop_target.h"
#include "toolkit/option_menu.h"
#include "toolkit/packer.h"
#include "toolkit/progress_bar.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"
#include "toolkit/translate.h"
#include "utils.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <utility>

namespace vc {

using toolkit::Appearance;
using toolkit::Dialogs;
using toolkit::Packer;
using Side = toolkit::Packer::Side;
using Width = toolkit::Packer::Width;

namespace {

QLabel* make_label(const QString& text, QWidget* parent, bool fills) {
    auto* l = new QLabel(text, parent);
    if (fills) {
        // A long path must not widen the window: the strip decides the width.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        l->setAlignment(Qt::AlignCenter);
    }
    return l;
}

QPushButton* make_button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

constexpr auto kProgressPause = std::chrono::milliseconds(100);
// How often a waiting job looks whether the window is shutting down.
constexpr auto kShutdownPoll = std::chrono::milliseconds(20);

// Pauses; false when a stop was requested first.
bool pause(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return !cv.wait_for(lock, stop, delay, [] { return false; }) && !stop.stop_requested();
}

std::stop_token current_stop_token() {
    toolkit::Worker* self = toolkit::Worker::current();
    return self ? self->stop_token() : std::stop_token();
}

// The spare space between Cancel and the bar, where the list of files shows.
// It asks for no room of its own, so the window keeps its size and its other
// controls keep their places.
class SpareArea : public QWidget {
public:
    explicit SpareArea(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 5, 20, 10);
        layout->setSpacing(0);
    }
    QSize sizeHint() const override { return {0, 0}; }
    QSize minimumSizeHint() const override { return {0, 0}; }
};

// What the job's error box says about the log: its last 10 lines, or why there are none.
std::string log_section() {
    try {
        const std::string log = paths::read_file(config::FFMPEG_LOG_FILE_PATH);
        if (text::find_invalid_utf8(log))
            throw std::runtime_error(i18n::format(_("'{file}' is not valid UTF-8 text"),
                                                  {{"file", config::FFMPEG_LOG_FILE_PATH}}));
        return std::string(_("Last 10 lines of log:")) + "\n" + text::last_lines(log, 10);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            return _("Could not find log file.");
        return i18n::format(_("Could not read log file: {error}"), {{"error", e.what()}});
    } catch (const std::exception& e) {
        return i18n::format(_("Could not read log file: {error}"), {{"error", e.what()}});
    }
}

std::optional<std::filesystem::file_time_type> log_time() {
    std::error_code ec;
    const auto t = std::filesystem::last_write_time(config::FFMPEG_LOG_FILE_PATH, ec);
    return ec ? std::nullopt : std::optional(t);
}

// The window's fixed conversion; a duration probed already is not probed again
// for the check of a short output. What a failed or cancelled run wrote goes.
ConversionRequest request(const std::string& quality, std::optional<double> duration,
                          std::stop_token stop) {
    ConversionRequest r;
    r.quality_level = quality;
    if (duration && *duration > 0)
        r.source_seconds = duration;
    r.remove_partial_output = true;
    r.stop = std::move(stop);
    return r;
}

// A pattern's placeholders replaced, as a QString.
QString fill(const char* pattern,
             std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    return QString::fromStdString(i18n::format(pattern, values));
}

QString error_status(const std::string& error) {
    return fill(_("Error: {error}"), {{"error", error}});
}

} // namespace

// One of the job's own failures.
class VideoConverterGUI::JobFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct VideoConverterGUI::QueueOutcome {
    bool converted = false;
    QString output_name;
    QString reason;
    QString log_tail;
};

template <typename F> void VideoConverterGUI::post(F&& f) const {
    if (shutting_down_.load())
        return;
    requests_->post(std::forward<F>(f));
}

template <typename F> void VideoConverterGUI::post_and_wait(F&& f) const {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([f = std::forward<F>(f), done]() mutable { f([done] { done->set_value(); }); });
    while (!shutting_down_.load() &&
           finished.wait_for(kShutdownPoll) != std::future_status::ready) {
    }
}

VideoConverterGUI::VideoConverterGUI(QWidget* master_window)
    : master(master_window), requests_(std::make_unique<toolkit::GuiQueue>()),
      lifetime_(std::make_unique<QObject>()),
      desktop_(std::make_unique<desktop::Session>(desktop::Session::Settings{
          true, [](const std::string& warning) { print_err(warning); }})) {
    master->setWindowTitle(Q_("Video Converter"));
    master->resize(450, 700);

    Appearance::set_appearance_mode("Dark");
    Appearance::set_default_color_theme("custom_theme_dark.json");

    status_var = new toolkit::TextVariable(Q_("Ready"), master);

    Packer packer(master);

    status_label = make_label(QString(), master, true);
    status_var->show_in(status_label);
    packer.pack(status_label, Side::Bottom, Width::Fill, {10, 5, 0});

    progress = new toolkit::ProgressBar(master);
    progress->setAccessibleName(Q_("Progress"));
    packer.pack(progress, Side::Bottom, Width::Fill, {10, 0, 10});
    progress->set(0);

    mode_switch = new toolkit::Switch(Q_("Dark Mode"), master);
    packer.pack(mode_switch, Side::Top, Width::AnchorLeft, {20, 10, 10});
    mode_switch->select();
    toggle_mode();
    QObject::connect(mode_switch, &QAbstractButton::clicked, master, [this] { toggle_mode(); });

    label = make_label(Q_("Select video file or enter URL:"), master, false);
    packer.pack(label, Side::Top, Width::Natural, {0, 10, 5});

    filepath_label = make_label(Q_("No file selected"), master, true);
    packer.pack(filepath_label, Side::Top, Width::Fill, {20, 5, 5});

    browse_button = make_button(Q_("Browse"), master);
    packer.pack(browse_button, Side::Top, Width::Natural, {0, 5, 5});
    QObject::connect(browse_button, &QPushButton::clicked, master, [this] { browse_file(); });

    url_label = make_label(Q_("URL:"), master, false);
    packer.pack(url_label, Side::Top, Width::Natural, {0, 15, 5});

    url_entry = new QLineEdit(master);
    url_entry->setPlaceholderText("https://...");
    url_entry->setAccessibleName(Q_("URL"));
    url_label->setBuddy(url_entry);
    packer.pack(url_entry, Side::Top, Width::Fill, {20, 5, 5});

    quality_label = make_label(Q_("Quality:"), master, false);
    packer.pack(quality_label, Side::Top, Width::Natural, {0, 15, 5});

    quality_var = new toolkit::TextVariable("medium", master);
    // The engine's keys, shown in the user's language.
    quality_menu = new toolkit::OptionMenu({"low", "medium", "high", "archive"},
                                           {
                                               // TRANSLATORS: a quality of the output
                                               Q_("low"),
                                               // TRANSLATORS: a quality of the output
                                               Q_("medium"),
                                               // TRANSLATORS: a quality of the output
                                               Q_("high"),
                                               // TRANSLATORS: a quality of the output
                                               Q_("archive"),
                                           },
                                           quality_var, master);
    quality_menu->setAccessibleName(Q_("Quality"));
    quality_label->setBuddy(quality_menu);
    packer.pack(quality_menu, Side::Top, Width::Natural, {0, 5, 5});

    cookies_label = make_label(Q_("Cookies from Browser:"), master, false);
    packer.pack(cookies_label, Side::Top, Width::Natural, {0, 15, 5});

    cookies_var = new toolkit::TextVariable("none", master);
    // Browser names go to yt-dlp as they are; only "none" is shown translated.
    const QStringList browsers = {"none",    "brave", "chrome", "chromium", "edge",
                                  "firefox", "opera", "safari", "vivaldi",  "whale"};
    QStringList browser_labels = browsers;
    // TRANSLATORS: no browser's cookies are used
    browser_labels[0] = Q_("none");
    cookies_menu = new toolkit::OptionMenu(browsers, browser_labels, cookies_var, master);
    cookies_menu->setAccessibleName(Q_("Cookies from Browser"));
    cookies_label->setBuddy(cookies_menu);
    packer.pack(cookies_menu, Side::Top, Width::Natural, {0, 5, 5});

    output_dir_label = make_label(Q_("Output Directory:"), master, false);
    packer.pack(output_dir_label, Side::Top, Width::Natural, {0, 15, 5});

    output_dir_button = make_button(Q_("Select Directory"), master);
    packer.pack(output_dir_button, Side::Top, Width::Natural, {0, 5, 5});
    QObject::connect(output_dir_button, &QPushButton::clicked, master,
                     [this] { select_output_dir(); });

    output_dir_path_label = make_label(Q_("No directory selected"), master, true);
    packer.pack(output_dir_path_label, Side::Top, Width::Fill, {20, 5, 5});

    convert_button = make_button(Q_("Convert"), master);
    packer.pack(convert_button, Side::Top, Width::Natural, {0, 20, 5});
    QObject::connect(convert_button, &QPushButton::clicked, master, [this] { convert(); });

    cancel_button = make_button(Q_("Cancel"), master);
    cancel_button->setEnabled(false);
    packer.pack(cancel_button, Side::Top, Width::Natural, {0, 5, 5});
    QObject::connect(cancel_button, &QPushButton::clicked, master, [this] { cancel_conversion(); });

    file_queue = new FileQueue(master);
    auto* spare = new SpareArea(master);
    queue_view = new QueueView(file_queue, spare);
    spare->layout()->addWidget(queue_view);
    queue_view->hide();
    packer.fill_spare(spare);
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        QObject::connect(file_queue, signal, master, [this] { sync_file_label(); });
    QObject::connect(file_queue, &QAbstractItemModel::modelReset, master,
                     [this] { sync_file_label(); });

    // A drop anywhere on the window follows one rule, on the URL field too.
    url_entry->setAcceptDrops(false);
    drop_target_ = std::make_unique<toolkit::DropTarget>(master, [this](const toolkit::Drop& drop) {
        switch (drop.kind) {
        case toolkit::Drop::Kind::VideoFile:
            add_files(drop.files);
            break;
        case toolkit::Drop::Kind::Directory:
            output_dir_path_label->setText(drop.text);
            break;
        case toolkit::Drop::Kind::WebAddress:
            url_entry->setText(drop.text);
            break;
        case toolkit::Drop::Kind::None:
            break;
        }
    });

    set_minimum_size();
}

void VideoConverterGUI::set_minimum_size() {
    master->ensurePolished();
    // Texts that the labels which fill the width show, whatever the job does.
    const QStringList status_texts = {
        Q_("Ready"),
        Q_("Starting..."),
        Q_("Downloading video..."),
        Q_("Converting video..."),
        Q_("Conversion successful!"),
        Q_("Cancellation requested..."),
        Q_("Conversion cancelled."),
        error_status(_("Download failed.")),
        error_status(_("Conversion failed. Check logs for details.")),
    };
    auto text_width = [](const QWidget* w, const QStringList& texts) {
        int width = 0;
        for (const QString& t : texts)
            width = std::max(width, w->fontMetrics().horizontalAdvance(t));
        return width;
    };
    int width = std::max({
        text_width(status_label, status_texts) + 2 * 10,
        text_width(filepath_label, {Q_("No file selected"), Q_("Using URL")}) + 2 * 20,
        text_width(output_dir_path_label, {Q_("No directory selected")}) + 2 * 20,
        url_entry->minimumSizeHint().width() + 2 * 20,
        progress->minimumSizeHint().width() + 2 * 10,
        mode_switch->sizeHint().width() + 2 * 20,
    });
    for (const QWidget* w : std::initializer_list<const QWidget*>{
             label, browse_button, url_label, quality_label, quality_menu, cookies_label,
             cookies_menu, output_dir_label, output_dir_button, convert_button, cancel_button})
        width = std::max(width, w->sizeHint().width());
    // Every control at its natural height; no spare space between Cancel and the bar.
    master->setMinimumSize(width, master->layout()->sizeHint().height());
}

VideoConverterGUI::~VideoConverterGUI() {
    // No thread may post, nor wait for a box, from here on; every child is ended.
    shutting_down_.store(true);
    for (const ThreadHandle& job : jobs_)
        job->request_stop();
    // A job's monitor is joined after it and sees the shutdown within one pause.
    for (const ThreadHandle& job : jobs_)
        job->join();
    conversion_thread.store(nullptr);
    progress_thread.store(nullptr);
    jobs_.clear();
    requests_->close(); // drops requests that were posted and not yet run
}

void VideoConverterGUI::toggle_mode() {
    if (mode_switch->get() == 1) {
        Appearance::set_appearance_mode("Dark");
        Appearance::set_default_color_theme("custom_theme_dark.json");
    } else {
        Appearance::set_appearance_mode("Light");
        Appearance::set_default_color_theme("custom_theme_light.json");
    }
}

void VideoConverterGUI::browse_file() {
    add_files(Dialogs::get_open_file_names(master));
}

void VideoConverterGUI::add_files(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    using State = QueueItem::State;
    const int n = file_queue->size();
    const bool queue_open =
        n >= 2 && file_queue->count(State::Waiting) + file_queue->count(State::Converting) > 0;
    const bool one_waiting =
        n == 1 && file_queue->at(0).state == State::Waiting && paths.size() >= 2;
    if (queue_open || one_waiting)
        file_queue->add(paths);
    else
        file_queue->replace(paths);
}

void VideoConverterGUI::open_files(const QStringList& paths) {
    QStringList found, missing;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.isFile())
            found << info.absoluteFilePath();
        else
            missing << path;
    }
    add_files(found);
    if (!missing.isEmpty())
        Dialogs::show_message(
            master, {toolkit::MessageBox::Kind::Error, Q_("Error"),
                     QP_("This file could not be found and was left out:\n\n",
                         "These files could not be found and were left out:\n\n", missing.size()) +
                         missing.join("\n")});
}

void VideoConverterGUI::sync_file_label() {
    const int n = file_queue->size();
    if (n >= 2) {
        filepath_label->setText(
            fill(P_("{n} file selected", "{n} files selected", n), {{"n", std::to_string(n)}}));
        queue_view->show();
        return;
    }
    queue_view->hide();
    filepath_label->setText(n == 1 ? file_queue->at(0).path : Q_("No file selected"));
}

void VideoConverterGUI::select_output_dir() {
    const QString path = Dialogs::get_existing_directory(master);
    if (!path.isEmpty())
        output_dir_path_label->setText(path);
}

void VideoConverterGUI::convert() {
    QString input_path = filepath_label->text();
    const QString url = url_entry->text();
    const QString output_dir = output_dir_path_label->text();
    const QString quality = quality_var->get();

    if (!url.isEmpty()) {
        input_path.clear();
        if (file_queue->size() <= 1)
            file_queue->replace({}); // the address takes the file's place
        filepath_label->setText(Q_("Using URL"));
    } else if (file_queue->size() >= 2) {
        if (output_dir == Q_("No directory selected")) {
            Dialogs::show_message(master, {toolkit::MessageBox::Kind::Error, Q_("Error"),
                                           Q_("Please select an output directory.")});
            return;
        }
        if (file_queue->count(QueueItem::State::Waiting) == 0) {
            Dialogs::show_message(master, {toolkit::MessageBox::Kind::Error, Q_("Error"),
                                           Q_("Every file in the list has been converted or "
                                              "is being converted. Add files to convert more.")});
            return;
        }
        sync_file_label();
        convert_button->setEnabled(false);
        cancel_button->setEnabled(true);
        show_status(Q_("Starting..."), false);
        std::erase_if(jobs_, [](const ThreadHandle& job) {
            return !job->is_alive() && !(job->helper() && job->helper()->is_alive());
        });
        auto job = std::make_shared<toolkit::Worker>(N_("conversion job"));
        jobs_.push_back(job);
        conversion_thread.store(job);
        job->start([this, dir = output_dir.toStdString(), quality = quality.toStdString()] {
            _run_queue(dir, quality);
        });
        return;
    } else if (input_path == Q_("No file selected") || input_path == Q_("Using URL")) {
        input_path.clear();
    }
    if (input_path.isEmpty() && url.isEmpty()) {
        Dialogs::show_message(master, {toolkit::MessageBox::Kind::Error, Q_("Error"),
                                       Q_("Please select a file or enter a URL.")});
        return;
    }
    if (output_dir == Q_("No directory selected")) {
        Dialogs::show_message(master, {toolkit::MessageBox::Kind::Error, Q_("Error"),
                                       Q_("Please select an output directory.")});
        return;
    }

    convert_button->setEnabled(false);
    cancel_button->setEnabled(true);
    show_status(Q_("Starting..."), false);

    const QString cookies = cookies_var->get();
    // Jobs that are over, their monitor included, are let go here.
    std::erase_if(jobs_, [](const ThreadHandle& job) {
        return !job->is_alive() && !(job->helper() && job->helper()->is_alive());
    });
    auto job = std::make_shared<toolkit::Worker>(N_("conversion job"));
    jobs_.push_back(job);
    conversion_thread.store(job);
    // The one file's row follows the job, so that a queue made later knows it.
    if (!input_path.isEmpty() && file_queue->size() == 1 && file_queue->at(0).path == input_path) {
        job_rows_[job.get()] = file_queue->at(0).id;
        file_queue->finish(file_queue->at(0).id, QueueItem::State::Converting);
    }
    job->start(
        [this, input = input_path.toStdString(), url = url.toStdString(),
         dir = output_dir.toStdString(), quality = quality.toStdString(),
         cookies = cookies.toStdString()] { _run_conversion(input, url, dir, quality, cookies); });
}

void VideoConverterGUI::set_status(const QString& text, bool error) const {
    post([this, text, error] { show_status(text, error); });
}

void VideoConverterGUI::show_status(const QString& text, bool error) const {
    status_var->set(text);
    status_error_ = error;
}

void VideoConverterGUI::show_and_wait(const toolkit::MessageBox& box) const {
    post_and_wait([this, box](std::function<void()> closed) {
        Dialogs::show_message(master, box, std::move(closed));
    });
}

void VideoConverterGUI::_run_conversion(std::string input_path, std::string url,
                                        std::string output_dir, std::string quality,
                                        std::string cookies_from_browser) {
    toolkit::Worker* self = toolkit::Worker::current();
    const std::stop_token stop = current_stop_token();
    using Mode = toolkit::ProgressBar::Mode;
    bool cancelled = false;
    std::optional<std::string> failure_path_error;
    // The desktop hears of the work; a failure to keep the computer awake is
    // not told on the console here.
    icon_done_ = 0;
    icon_total_ = 1;
    icon_failed_ = false;
    desktop_->work_started(
        url.empty() ? _("Converting a video") : _("Downloading and converting a video"), false);
    bool ended = false;
    auto end = [&](std::optional<desktop::EndNotice> notice) {
        if (!std::exchange(ended, true))
            end_work(std::move(notice));
    };
    const std::string folder = paths::absolute_normalized(output_dir);
    try {
        if (!url.empty()) {
            set_status(Q_("Downloading video..."));
            post([this] {
                progress->configure_mode(Mode::Indeterminate);
                progress->start();
            });
            auto back_to_determinate = [this] {
                post([this] {
                    progress->stop();
                    progress->configure_mode(Mode::Determinate);
                });
            };
            std::optional<std::string> downloaded;
            try {
                downloaded = download_video(url, output_dir, cookies_from_browser, stop);
            } catch (...) {
                back_to_determinate();
                throw;
            }
            back_to_determinate();
            if (!downloaded)
                throw JobFailure(_("Download failed."));
            input_path = *downloaded;
        }

        set_status(Q_("Converting video..."));
        const std::optional<double> duration = get_video_duration(input_path, stop);
        // The percentage shows while the conversion runs; a bar without a
        // duration shows no number.
        if (!duration || *duration == 0) {
            post([this] {
                progress->configure_mode(Mode::Indeterminate);
                progress->start();
                progress->setTextVisible(true);
            });
        } else {
            post([this] {
                progress->configure_mode(Mode::Determinate);
                progress->set(0);
                progress->setTextVisible(true);
            });
        }

        auto monitor = std::make_shared<toolkit::Worker>(N_("progress monitor"));
        if (self)
            self->set_helper(monitor);
        progress_thread.store(monitor);
        monitor->start([this, duration] { _update_progress(duration); });

        const ConversionReport report =
            convert_video(input_path, output_dir, request(quality, duration, stop));
        if (!report.converted)
            throw JobFailure(_("Conversion failed. Check logs for details."));
        // A download's output keeps the time of its fetching.
        if (url.empty() && report.output_file_path)
            copy_file_times(input_path, *report.output_file_path);
        set_status(Q_("Conversion successful!"));
        post([this] {
            progress->set_time_left(std::nullopt);
            progress->set(1);
        });
        end(desktop::EndNotice{desktop::end_summary(1, 0), folder, folder});
        show_and_wait({toolkit::MessageBox::Kind::Information, Q_("Success"),
                       Q_("Conversion completed successfully!")});
    } catch (const Cancelled&) {
        cancelled = true;
        set_status(Q_("Conversion cancelled."));
    } catch (const std::exception& e) {
        failure_path_error = e.what();
    } catch (...) {
        failure_path_error = _("Unknown error.");
    }

    std::optional<std::string> unreported;
    if (failure_path_error) {
        end(desktop::EndNotice{desktop::end_summary(0, 1), folder, folder});
        try {
            run_failure_path(*failure_path_error);
        } catch (const std::exception& e) {
            unreported = e.what();
        } catch (...) {
            unreported = _("unknown failure");
        }
    }
    end(std::nullopt);
    run_closing_steps(cancelled);
    if (unreported)
        print_err(
            i18n::format(_("Error: could not report the failure of the conversion job: {error}"),
                         {{"error", *unreported}}));
}

void VideoConverterGUI::_run_queue(std::string output_dir, std::string quality) {
    toolkit::Worker* self = toolkit::Worker::current();
    const std::stop_token stop = current_stop_token();
    bool cancelled = false;
    int handled = 0;
    std::vector<std::pair<QString, QString>> failures; // file name, reason
    std::optional<std::string> unreported;
    // Ended and joined with the queue, Cancel and close included.
    ProbeAhead ahead(stop);
    bool working = false; // the desktop has heard of the work and not of its end
    try {
        for (;;) {
            if (stop.stop_requested()) {
                cancelled = true;
                break;
            }
            // The next waiting file, taken on the GUI thread: rows may have been
            // removed or added since Convert.
            struct Claim {
                std::uint64_t id;
                std::string path;
                int total;
                std::optional<std::string> next; // probed while this one converts
            };
            auto claim = std::make_shared<std::optional<Claim>>();
            post_and_wait([this, claim, self, handled](std::function<void()> done) {
                if (std::optional<QueueItem> item = file_queue->take_next()) {
                    job_rows_[self] = item->id;
                    *claim = Claim{item->id, item->path.toStdString(),
                                   handled + 1 + file_queue->count(QueueItem::State::Waiting),
                                   std::nullopt};
                    if (std::optional<QString> next = file_queue->next_waiting())
                        (*claim)->next = next->toStdString();
                }
                done();
            });
            if (!*claim)
                break;
            const Claim c = **claim;
            if (handled == 0) {
                icon_failed_ = false;
                working = true;
                desktop_->work_started(
                    i18n::format(P_("Converting {n} video", "Converting {n} videos", c.total),
                                 {{"n", std::to_string(c.total)}}),
                    true);
            }
            icon_done_ = handled;
            icon_total_ = c.total;
            desktop_->progress(double(handled) / c.total, c.total - handled, !failures.empty());
            ++handled;
            set_status(fill(_("Converting video {n} of {total}..."),
                            {{"n", std::to_string(handled)}, {"total", std::to_string(c.total)}}));
            QueueOutcome outcome;
            try {
                outcome = convert_queued(c.path, c.next, output_dir, quality, ahead, stop);
            } catch (const Cancelled&) {
                post([this, id = c.id] { file_queue->finish(id, QueueItem::State::Cancelled); });
                cancelled = true;
                break;
            } catch (const std::exception& e) {
                outcome.reason = QString::fromStdString(e.what());
            } catch (...) {
                outcome.reason = Q_("Unknown error.");
            }
            if (!outcome.converted) {
                failures.emplace_back(QFileInfo(QString::fromStdString(c.path)).fileName(),
                                      outcome.reason);
                icon_failed_ = true;
            }
            post([this, id = c.id, outcome] {
                file_queue->finish(
                    id, outcome.converted ? QueueItem::State::Done : QueueItem::State::Failed,
                    outcome.output_name, outcome.reason, outcome.log_tail);
            });
        }

        if (std::exchange(working, false)) {
            const std::string folder = paths::absolute_normalized(output_dir);
            const int failed = int(failures.size());
            end_work(cancelled
                         ? std::nullopt
                         : std::optional(desktop::EndNotice{
                               desktop::end_summary(handled - failed, failed), folder, folder}));
        }
        if (cancelled) {
            set_status(Q_("Conversion cancelled."));
        } else if (handled > 0 && failures.empty()) {
            const std::string n = std::to_string(handled);
            set_status(fill(P_("{n} video converted successfully!",
                               "All {n} videos converted successfully!", handled),
                            {{"n", n}}));
            post([this] {
                progress->set_time_left(std::nullopt);
                progress->set(1);
            });
            show_and_wait({toolkit::MessageBox::Kind::Information, Q_("Success"),
                           fill(P_("{n} video was converted successfully!",
                                   "All {n} videos were converted successfully!", handled),
                                {{"n", n}})});
        } else if (handled > 0) {
            const std::string failed = std::to_string(failures.size());
            const std::string n = std::to_string(handled);
            set_status(fill(P_("Error: {failed} of {n} video failed.",
                               "Error: {failed} of {n} videos failed.", handled),
                            {{"failed", failed}, {"n", n}}),
                       true);
            QString text = fill(P_("{failed} of {n} video could not be converted:\n",
                                   "{failed} of {n} videos could not be converted:\n", handled),
                                {{"failed", failed}, {"n", n}});
            for (const auto& [name, reason] : failures)
                text += "\n" + name + ": " + reason;
            text += "\n\n" + Q_("The list holds the details of each, ffmpeg's log among them.");
            show_and_wait({toolkit::MessageBox::Kind::Error, Q_("Error"), text});
        }
    } catch (const std::exception& e) {
        unreported = e.what();
    } catch (...) {
        unreported = _("unknown failure");
    }
    if (working)
        desktop_->work_ended(std::nullopt);
    run_closing_steps(cancelled);
    if (unreported)
        print_err(
            i18n::format(_("Error: could not report the outcome of the conversion queue: {error}"),
                         {{"error", *unreported}}));
}

VideoConverterGUI::QueueOutcome
VideoConverterGUI::convert_queued(const std::string& path, const std::optional<std::string>& next,
                                  const std::string& output_dir, const std::string& quality,
                                  ProbeAhead& ahead, std::stop_token stop) {
    using Mode = toolkit::ProgressBar::Mode;
    toolkit::Worker* self = toolkit::Worker::current();
    // One probe serves the bar, the profile and the check of the output.
    SourceProbe probe = ahead.take(path, stop);
    const std::optional<double> duration = probe.duration();
    if (!duration || *duration == 0) {
        post([this] {
            progress->set_time_left(std::nullopt);
            progress->configure_mode(Mode::Indeterminate);
            progress->start();
            progress->setTextVisible(true);
        });
    } else {
        post([this] {
            progress->stop();
            progress->set_time_left(std::nullopt);
            progress->configure_mode(Mode::Determinate);
            progress->set(0);
            progress->setTextVisible(true);
        });
    }

    const auto log_before = log_time();

    // A monitor for this file alone: its duration is this file's.
    auto monitor = std::make_shared<toolkit::Worker>(N_("progress monitor"));
    if (self)
        self->set_helper(monitor);
    progress_thread.store(monitor);
    monitor->start([this, duration] { _update_progress(duration); });
    auto stop_monitor = [&monitor] {
        monitor->request_stop();
        monitor->join();
    };
    ConversionReport report;
    ConversionRequest conversion = request(quality, duration, stop);
    conversion.source_probe = std::move(probe);
    if (next)
        ahead.start(*next);
    try {
        report = convert_video(path, output_dir, conversion);
    } catch (...) {
        stop_monitor();
        throw;
    }
    stop_monitor();

    QueueOutcome outcome;
    outcome.converted = report.converted;
    if (report.converted) {
        if (report.output_file_path)
            copy_file_times(path, *report.output_file_path);
        outcome.output_name =
            QString::fromStdString(paths::base_name(report.output_file_path.value_or("")));
        return outcome;
    }
    outcome.reason = Q_("Conversion failed.");
    // Taken now: the next file's conversion starts a new log.
    const auto log_after = log_time();
    if (log_after && log_after != log_before)
        outcome.log_tail = QString::fromStdString(log_section());
    return outcome;
}

void VideoConverterGUI::end_work(std::optional<desktop::EndNotice> notice) const {
    if (notice) {
        // Unanswered once the window is closing: then nothing is sent.
        auto active = std::make_shared<std::atomic<bool>>(true);
        post_and_wait([active](std::function<void()> done) {
            active->store(QApplication::activeWindow() != nullptr);
            done();
        });
        if (active->load())
            notice.reset();
    }
    desktop_->work_ended(notice);
}

void VideoConverterGUI::run_failure_path(const std::string& error) const {
    set_status(error_status(error), true);
    const std::string text =
        i18n::format(_("An error occurred: {error}"), {{"error", error}}) + "\n\n" + log_section();
    show_and_wait({toolkit::MessageBox::Kind::Error, Q_("Error"), QString::fromStdString(text)});
}

void VideoConverterGUI::run_closing_steps(bool cancelled) const {
    toolkit::Worker* self = toolkit::Worker::current();
    post_and_wait([this, cancelled, self](std::function<void()> done) {
        convert_button->setEnabled(true);
        cancel_button->setEnabled(false);
        progress->stop();
        if (cancelled) {
            // A stopped job leaves an empty bar, whatever mode it was in.
            progress->configure_mode(toolkit::ProgressBar::Mode::Determinate);
            progress->set(0);
        } else {
            progress->set(status_error_ ? 0 : 1);
        }
        progress->set_time_left(std::nullopt);
        if (auto row = job_rows_.find(self); row != job_rows_.end()) {
            const std::optional<int> r = file_queue->row_of(row->second);
            if (r && file_queue->at(*r).state == QueueItem::State::Converting)
                file_queue->finish(row->second, cancelled       ? QueueItem::State::Cancelled
                                                : status_error_ ? QueueItem::State::Failed
                                                                : QueueItem::State::Done);
            job_rows_.erase(row);
        }
        if (status_var->get() == Q_("Starting..."))
            show_status(Q_("Ready"), false);
        // The number goes with the last job still reporting.
        if (std::none_of(jobs_.begin(), jobs_.end(), [self](const ThreadHandle& job) {
                return job.get() != self && job->is_alive() && !job->settled();
            }))
            progress->setTextVisible(false);
        if (self)
            self->settle(); // later monitor updates must not move the final bar
        done();
    });
}

void VideoConverterGUI::_update_progress(std::optional<double> duration) {
    const std::stop_token stop = current_stop_token();
    for (;;) {
        const ThreadHandle job = conversion_thread.load();
        if (!job || !job->is_alive() || shutting_down_.load())
            return;
        std::string content;
        bool readable = true;
        try {
            content = paths::read_file(PROGRESS_FILE);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::no_such_file_or_directory) {
                print_err(i18n::format(_("Error: progress monitor stopped: {error}"),
                                       {{"error", e.what()}}));
                return;
            }
            readable = false;
        }
        if (readable && !text::find_invalid_utf8(content)) {
            const std::optional<std::int64_t> out_time_us = progress_out_time_us(content);
            if (out_time_us && duration && *duration > 0) {
                const double fraction =
                    std::clamp(double(*out_time_us) / 1e6 / *duration, 0.0, 1.0);
                // Time left only while ffmpeg still works and has told its speed.
                std::optional<double> left;
                const ProgressReading reading = read_progress(content);
                if (reading.speed && !reading.ended)
                    left = std::max(0.0, *duration - double(*out_time_us) / 1e6) / *reading.speed;
                post([this, fraction, left, followed = std::weak_ptr<toolkit::Worker>(job)] {
                    const ThreadHandle j = followed.lock();
                    if (!j || j->settled())
                        return;
                    progress->set(fraction);
                    progress->set_time_left(left);
                    const int total = std::max(1, icon_total_.load());
                    const int done = icon_done_.load();
                    desktop_->progress((done + fraction) / total, total - done,
                                       icon_failed_.load());
                    if (auto row = job_rows_.find(j.get()); row != job_rows_.end())
                        file_queue->set_percent(row->second, int(fraction * 100));
                });
            }
        }
        if (!pause(kProgressPause, stop))
            return;
    }
}

void VideoConverterGUI::cancel_conversion() {
    show_status(Q_("Cancellation requested..."), false);
    // Every job still running is asked to stop; its running tool is ended.
    for (const ThreadHandle& job : jobs_) {
        if (job->is_alive())
            job->request_stop();
    }
    Dialogs::show_message(master,
                          {toolkit::MessageBox::Kind::Information, Q_("Cancel"),
                           Q_("Cancellation requested. The current operation will try to stop.")},
                          [this, alive = QPointer<QObject>(lifetime_.get())] {
                              if (!alive)
                                  return;
                              convert_button->setEnabled(true);
                              cancel_button->setEnabled(false);
                          });
}

} // namespace vc
