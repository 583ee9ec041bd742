// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui.h"

#include "choices.h"
#include "console.h"
#include "conversion_job.h"
#include "job_support.h"
#include "options_panel.h"
#include "probe_ahead.h"
#include "progress_monitor.h"
#include "queue.h"
#include "queue_run.h"
#include "source_files.h"
#include "tool_runner.h"
#include "toolkit/appearance.h"
#include "toolkit/beside.h"
#include "toolkit/dialogs.h"
#include "toolkit/drop_target.h"
#include "toolkit/elided_label.h"
#include "toolkit/option_menu.h"
#include "toolkit/packer.h"
#include "toolkit/progress_bar.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"
#include "toolkit/translate.h"
#include "watch_list.h"
#include "watch_view.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace vc {

using toolkit::Appearance;
using toolkit::Beside;
using toolkit::Dialogs;
using toolkit::Packer;
using toolkit::qformat;
using Side = toolkit::Packer::Side;
using Width = toolkit::Packer::Width;

namespace {

// A label that fills the width ignores its own text width, so the layout asks no room for it.
// set_minimum_size therefore measures the fixed texts of such labels itself; a label made with
// fills false is measured by its sizeHint there. The parent owns the label.
QLabel* make_label(const QString& text, QWidget* parent, bool fills) {
    auto* l = new QLabel(text, parent);
    if (fills) {
        // A long path must not widen the window: the strip decides the width.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        l->setAlignment(Qt::AlignCenter);
    }
    return l;
}

QStringList qt_list(const std::vector<std::string>& values) {
    QStringList list;
    for (const std::string& value : values)
        list << QString::fromStdString(value);
    return list;
}

// A chosen path: shortened in its middle where the strip is too narrow.
QLabel* make_path_label(const QString& text, QWidget* parent) {
    auto* l = new toolkit::ElidedLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QPushButton* make_button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The job and monitor bodies run on a Worker's thread and take their stop token from here. On a
// thread that is no Worker the token is a default one, whose stop is never requested, so a body
// called directly there runs to its own end.
std::stop_token current_stop_token() {
    toolkit::Worker* self = toolkit::Worker::current();
    return self ? self->stop_token() : std::stop_token();
}

// The spare space between Cancel and the bar, where the list of files shows.
// It asks for no room of its own while empty, so the window keeps its size and
// its other controls keep their places; a watched folder's row asks for its
// lines, and the list of files for a few rows: the window grows for them.
class SpareArea : public QWidget {
public:
    explicit SpareArea(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 5, 20, 10);
        layout->setSpacing(0);
    }
    static constexpr int kLeastRows = 3;
    static constexpr int kGap = 8; // between the list and the watched folders
    QListView* list = nullptr;
    QWidget* keep_shown = nullptr;
    QSize sizeHint() const override { return minimumSizeHint(); }
    QSize minimumSizeHint() const override {
        const int rows = keep_shown && keep_shown->isVisibleTo(this)
                             ? keep_shown->minimumSizeHint().height()
                             : 0;
        const int files = list && list->isVisibleTo(this) && list->model()->rowCount() > 0
                              ? kLeastRows * (list->sizeHintForRow(0) + 2 * list->spacing()) +
                                    2 * list->frameWidth()
                              : 0;
        const int least = rows + files + (rows > 0 && files > 0 ? kGap : 0);
        return {0, least > 0 ? least + 5 + 10 : 0};
    }

protected:
    bool event(QEvent* event) override {
        // A row or the list shown or hidden: the window measures again.
        if (event->type() == QEvent::LayoutRequest) {
            const bool both = list && list->isVisibleTo(this) && keep_shown &&
                              keep_shown->minimumSizeHint().height() > 0;
            if (layout()->spacing() != (both ? kGap : 0))
                layout()->setSpacing(both ? kGap : 0);
            updateGeometry();
        }
        return QWidget::event(event);
    }
};

// Enter on a focused button of the window presses it, as Space does: Qt
// leaves Enter to a dialog's default button. The key comes here once the
// focused control has not taken it.
class EnterPresses : public QObject {
public:
    explicit EnterPresses(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !button ||
            button->window() != window_ || !button->isEnabled())
            return QObject::eventFilter(watched, event);
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }

private:
    QWidget* window_;
};

// A shortcut of the window; Qt lets none reach past a modal box.
void add_shortcut(QWidget* window, QKeyCombination keys, std::function<void()> action) {
    auto* shortcut = new QShortcut(QKeySequence(keys), window);
    QObject::connect(shortcut, &QShortcut::activated, window, std::move(action));
}

// The file dialog's filters: the files that a folder's scan takes, then every file.
QStringList source_filters() {
    QStringList patterns;
    for (const auto* names : {&video_extensions(), &sound_extensions(), &pcm_sound_extensions()})
        for (const std::string& name : *names)
            patterns << "*." + QString::fromStdString(name);
    return {Q_("Video and sound files") + " (" + patterns.join(' ') + ")",
            Q_("All files") + " (*)"};
}

// The menu's target; the editor's for a name it does not offer.
const Target* chosen_target(const std::string& name) {
    // An unknown name gives null here, which is replaced below, so callers can pass the result on
    // without checking it.
    const Target* target = target_named(name);
    return target ? target : &editing_target();
}

} // namespace

VideoConverterGUI::VideoConverterGUI(QWidget* master_window)
    : master(master_window), requests_(std::make_unique<toolkit::GuiQueue>()),
      lifetime_(std::make_unique<QObject>()),
      desktop_(std::make_unique<desktop::Session>(desktop::Session::Settings{
          true, [](const std::string& warning) { print_err(warning); }})) {
    master->setWindowTitle(Q_("Video Converter"));
    master->resize(450, 700);
    // ffmpeg's files go there, not into the working directory; a failure to
    // make it is told by the first job.
    try {
        run_dir_ = std::make_unique<RunDir>();
    } catch (const std::exception& e) {
        run_dir_error_ = e.what();
    }

    Appearance::set_appearance_mode("Dark");
    Appearance::set_default_color_theme("custom_theme_dark.json");

    status_var = new toolkit::TextVariable(Q_("Ready"), master);

    Packer packer(master);

    status_label = make_label(QString(), master, true);
    status_var->show_in(status_label);
    packer.pack(status_label, Side::Bottom, Width::Fill, {10, 5, 10});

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

    filepath_label = make_path_label(Q_("No file selected"), master);
    packer.pack(filepath_label, Side::Top, Width::Fill, {20, 5, 5});
    options_panel = std::make_unique<OptionsPanel>(*this);
    packer.pack(options_panel->hint, Side::Top, Width::Fill, {20, 0, 0});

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

    // Quality and browser side by side, each label above its menu: the list
    // of files needs the height.
    quality_label = make_label(Q_("Quality:"), master, false);

    quality_var = new toolkit::TextVariable("medium", master);
    // The engine's keys, shown in the user's language, in the engine's order.
    quality_menu = new toolkit::OptionMenu(qt_list(quality_levels()),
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

    cookies_label = make_label(Q_("Cookies from Browser:"), master, false);

    cookies_var = new toolkit::TextVariable("none", master);
    // Browser names go to yt-dlp as they are; only "none" is shown translated.
    const QStringList browsers = qt_list(cookie_browsers());
    QStringList browser_labels = browsers;
    // TRANSLATORS: no browser's cookies are used
    browser_labels[0] = Q_("none");
    cookies_menu = new toolkit::OptionMenu(browsers, browser_labels, cookies_var, master);
    cookies_menu->setAccessibleName(Q_("Cookies from Browser"));
    cookies_label->setBuddy(cookies_menu);
    packer.pack_columns({{quality_label, quality_menu}, {cookies_label, cookies_menu}}, 10,
                        {20, 15, 5});

    // Its label beside it, not above: the list of files needs the height.
    target_label = make_label(Q_("Target:"), master, false);
    target_var = new toolkit::TextVariable("editor", master);
    // TRANSLATORS: what the output is for: the editor's .mov or a web .mp4
    target_menu = new toolkit::OptionMenu(
        {"editor", "web"}, {Q_("Editing (.mov)"), Q_("Web (.mp4)")}, target_var, master);
    target_menu->setAccessibleName(Q_("Target"));
    target_label->setBuddy(target_menu);
    packer.pack(target_menu, Side::Top, Width::Natural, {0, 10, 0});
    new Beside(target_menu, target_label, true);
    new Beside(target_menu, options_panel->make_button());

    output_dir_label = make_label(Q_("Output Directory:"), master, false);
    packer.pack(output_dir_label, Side::Top, Width::Natural, {0, 15, 5});

    output_dir_button = make_button(Q_("Select Directory"), master);
    packer.pack(output_dir_button, Side::Top, Width::Natural, {0, 5, 5});
    QObject::connect(output_dir_button, &QPushButton::clicked, master,
                     [this] { select_output_dir(); });

    output_dir_path_label = make_path_label(Q_("No directory selected"), master);
    packer.pack(output_dir_path_label, Side::Top, Width::Fill, {20, 5, 5});

    convert_button = make_button(Q_("Convert"), master);
    packer.pack(convert_button, Side::Top, Width::Natural, {0, 20, 5});
    QObject::connect(convert_button, &QPushButton::clicked, master, [this] { convert(); });

    cancel_button = make_button(Q_("Cancel"), master);
    cancel_button->setEnabled(false);
    packer.pack(cancel_button, Side::Top, Width::Natural, {0, 5, 5});
    QObject::connect(cancel_button, &QPushButton::clicked, master, [this] { cancel_conversion(); });

    // Made right after Cancel, so that Tab reaches it next.
    pause_button = make_button(Q_("Pause"), master);
    pause_button->setEnabled(false);
    packer.pair(cancel_button, pause_button, Beside::kGap);
    QObject::connect(pause_button, &QPushButton::clicked, master, [this] { toggle_pause(); });

    file_queue = new FileQueue(master);
    auto* spare = new SpareArea(master);
    queue_view = new QueueView(file_queue, spare);
    spare->list = queue_view;
    spare->layout()->addWidget(queue_view);
    queue_view->hide();
    // Chosen while idle, it converts at once; a running queue takes it in turn.
    QObject::connect(queue_view, &QueueView::convert_again, master, [this] {
        if (convert_button->isEnabled())
            convert_queue();
    });
    watch_list = new WatchList(master);
    watch_view = new WatchView(watch_list, spare, [this] {
        const QString dir = output_dir_path_label->text();
        const bool none = dir == Q_("No directory selected");
        return WatchSettings{none ? QString() : dir, quality_var->get(), target_var->get(),
                             options_panel->options()};
    });
    watch_list->set_login_service(window_login_service());
    static_cast<QBoxLayout*>(spare->layout())->addWidget(watch_view, 0, Qt::AlignTop);
    spare->keep_shown = watch_view;
    packer.pair(browse_button, watch_view->watch_button, Beside::kGap);
    QWidget::setTabOrder(browse_button, watch_view->watch_button);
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
            options_panel->save();
            break;
        case toolkit::Drop::Kind::WebAddress:
            url_entry->setText(drop.text);
            break;
        case toolkit::Drop::Kind::None:
            break;
        }
    });

    new EnterPresses(master);
    add_shortcut(master, Qt::CTRL | Qt::Key_O, [this] { browse_button->click(); });
    add_shortcut(master, Qt::CTRL | Qt::Key_Q, [this] { master->close(); });

    options_panel->restore();
    set_minimum_size();
    packer.grow_to_contents(master->minimumHeight());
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
             label, url_label, output_dir_label, output_dir_button, convert_button})
        width = std::max(width, w->sizeHint().width());
    // Two columns of equal width, each as wide as the wider of the two.
    int column = 0;
    for (const QWidget* w : std::initializer_list<const QWidget*>{quality_label, quality_menu,
                                                                  cookies_label, cookies_menu})
        column = std::max(column, w->sizeHint().width());
    width = std::max(width, 2 * column + 2 * 20);
    // Cancel with Pause at its right, in either of Pause's texts.
    const int pause_width = pause_button->sizeHint().width() +
                            text_width(pause_button, {Q_("Pause"), Q_("Resume")}) -
                            text_width(pause_button, {pause_button->text()});
    width = std::max(width, cancel_button->sizeHint().width() + Beside::kGap + pause_width);
    width = std::max(width,
                     target_menu->sizeHint().width() +
                         2 * (Beside::kGap + std::max(target_label->sizeHint().width(),
                                                      options_panel->button->sizeHint().width())));
    width = std::max(width, browse_button->sizeHint().width() + Beside::kGap +
                                watch_view->watch_button->sizeHint().width());
    // Every control at its natural height; no spare space between Cancel and the bar.
    master->setMinimumSize(width, master->layout()->sizeHint().height());
}

// The order matters. This thread is about to block in join() and can no longer run requests, so a
// job waiting in post_and_wait would never return unless the shutdown flag were raised first.
VideoConverterGUI::~VideoConverterGUI() {
    // No thread may post, nor wait for a box, from here on; every child is ended.
    shutting_down_.store(true);
    // All jobs are asked to stop before the first one is joined, so they wind down side by side
    // and not one after another.
    for (const ThreadHandle& job : jobs_)
        job->request_stop();
    // Nothing stays stopped, nor held back, once the window is gone.
    resume_tools();
    // A job's monitor is joined after it and sees the shutdown within one pause.
    for (const ThreadHandle& job : jobs_)
        job->join();
    // Both atomics share ownership of a worker; without these resets the latest one would outlive
    // the clearing of jobs_.
    conversion_thread.store(nullptr);
    progress_thread.store(nullptr);
    jobs_.clear();
    requests_->close(); // drops requests that were posted and not yet run
}

// Follows the switch's present state and keeps none of its own, so it can be called at any time,
// as the constructor does.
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
    const QStringList files = Dialogs::get_open_file_names(
        master, {QFileInfo(browse_dir).isDir() ? browse_dir : QString(), source_filters()});
    if (!files.isEmpty()) {
        browse_dir = QFileInfo(files.first()).absolutePath();
        options_panel->save();
    }
    add_files(files);
}

// Decides between adding to the list and starting it anew. A list counts as open while it has at
// least two rows and one of them is waiting or converting; once every row is over, new files
// replace it. Whatever the choice, the label, the list and the probe follow through the model's
// signals.
void VideoConverterGUI::add_files(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    using State = QueueItem::State;
    const int n = file_queue->size();
    const bool queue_open =
        n >= 2 && file_queue->count(State::Waiting) + file_queue->count(State::Converting) > 0;
    // One waiting file grows into a queue only when several files come at once: 1 waiting and 2
    // new give 3 rows, while 1 waiting and 1 new leave just the new one. A single file already
    // converting is not waiting, so new files replace its row.
    const bool one_waiting =
        n == 1 && file_queue->at(0).state == State::Waiting && paths.size() >= 2;
    if (queue_open || one_waiting)
        file_queue->add(paths);
    else
        file_queue->replace(paths);
}

// A directory counts as missing here, because isFile is false for it. Found paths are made
// absolute so that they no longer depend on the working directory; the missing ones are named as
// they were given. The found files are added before the box appears, so one wrong path does not
// hold up the rest.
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

// With two or more rows the label shows a count and the list is visible; with one it shows the
// path, which convert() reads back as its input. It also overwrites "Using URL", so a caller that
// wants that text has to set it afterwards.
void VideoConverterGUI::sync_file_label() {
    const int n = file_queue->size();
    if (n >= 2) {
        filepath_label->setText(
            qformat(P_("{n} file selected", "{n} files selected", n), {{"n", std::to_string(n)}}));
        queue_view->show();
    } else {
        queue_view->hide();
        filepath_label->setText(n == 1 ? file_queue->at(0).path : Q_("No file selected"));
    }
    probe_chosen_file();
}

// Only a single row that is still waiting is probed. In every other case the window gives up its
// share of the probe and the panel forgets the file, so the hint does not describe a file that is
// no longer the choice.
void VideoConverterGUI::probe_chosen_file() {
    if (file_queue->size() != 1 || file_queue->at(0).state != QueueItem::State::Waiting) {
        chosen_probe_.reset();
        options_panel->forget_file();
        return;
    }
    // The window's own probe: only a new choice or the window's end stops it.
    if (!chosen_probe_)
        chosen_probe_ = std::make_shared<ProbeAhead>(std::stop_token{});
    // A probe object that is still here is started again with the new path. After convert() has
    // handed it to a job the member is null, and a fresh object is made, so a new choice does not
    // disturb the probe that the job holds.
    chosen_probe_->start(file_queue->at(0).path.toStdString(),
                         options_panel->probe_watcher(file_queue->at(0).path));
}

void VideoConverterGUI::select_output_dir() {
    const QString current = output_dir_path_label->text();
    const QString path = Dialogs::get_existing_directory(
        master,
        current != Q_("No directory selected") && QFileInfo(current).isDir() ? current : QString());
    if (!path.isEmpty())
        output_dir_path_label->setText(path);
    options_panel->save();
}

void VideoConverterGUI::convert() {
    QString input_path = filepath_label->text();
    const QString url = url_entry->text();
    const QString output_dir = output_dir_path_label->text();
    const QString quality = quality_var->get();
    const std::string target = target_var->get().toStdString();
    const EditorOptions options = options_panel->options();

    if (!url.isEmpty()) {
        input_path.clear();
        if (file_queue->size() <= 1)
            file_queue->replace({}); // the address takes the file's place
        filepath_label->setText(Q_("Using URL"));
    } else if (file_queue->size() >= 2) {
        convert_queue();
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
    pause_button->setEnabled(true);
    show_status(Q_("Starting..."), false);

    const QString cookies = cookies_var->get();
    const ThreadHandle job = new_job();
    std::shared_ptr<ProbeAhead> probe;
    // The one file's row follows the job, so that a queue made later knows it.
    if (!input_path.isEmpty() && file_queue->size() == 1 && file_queue->at(0).path == input_path) {
        job_rows_[job.get()] = file_queue->at(0).id;
        probe = std::exchange(chosen_probe_, nullptr);
        file_queue->finish(file_queue->at(0).id, QueueItem::State::Converting);
    }
    job->start([this, input = input_path.toStdString(), url = url.toStdString(),
                dir = output_dir.toStdString(), quality = quality.toStdString(),
                cookies = cookies.toStdString(), target, probe = std::move(probe),
                options]() mutable {
        _run_conversion(input, url, dir, quality, cookies, target, std::move(probe), options);
    });
}

void VideoConverterGUI::convert_queue() {
    const QString output_dir = output_dir_path_label->text();
    if (output_dir == Q_("No directory selected")) {
        Dialogs::show_message(master, {toolkit::MessageBox::Kind::Error, Q_("Error"),
                                       Q_("Please select an output directory.")});
        return;
    }
    using State = QueueItem::State;
    if (file_queue->count(State::Waiting) == 0) {
        const int failed = file_queue->count(State::Failed);
        const int n = file_queue->size();
        const QString done =
            QString::number(file_queue->count(State::Done) + file_queue->count(State::Skipped));
        Dialogs::show_message(
            master,
            {toolkit::MessageBox::Kind::Error, Q_("Error"),
             failed == 0 ? Q_("Every file in the list has been converted or "
                              "is being converted. Add files to convert more.")
                         : qformat(P_("No file in the list is waiting: {done} of {n} file "
                                      "converted, {failed} failed. To try a failed file again, "
                                      "choose Convert Again in its row's menu.",
                                      "No file in the list is waiting: {done} of {n} files "
                                      "converted, {failed} failed. To try a failed file again, "
                                      "choose Convert Again in its row's menu.",
                                      n),
                                   {{"done", done.toStdString()},
                                    {"n", std::to_string(n)},
                                    {"failed", std::to_string(failed)}})});
        return;
    }
    sync_file_label();
    convert_button->setEnabled(false);
    cancel_button->setEnabled(true);
    pause_button->setEnabled(true);
    show_status(Q_("Starting..."), false);
    new_job()->start(
        [this, dir = output_dir.toStdString(), quality = quality_var->get().toStdString(),
         target = target_var->get().toStdString(),
         options = options_panel->options()] { _run_queue(dir, quality, target, options); });
}

// Makes a job and registers it without starting it; the caller does that. Being in jobs_ from the
// start, it can be reached by cancel_conversion and the destructor.
VideoConverterGUI::ThreadHandle VideoConverterGUI::new_job() {
    // Jobs that are over, their monitor included, are let go here.
    std::erase_if(jobs_, [](const ThreadHandle& job) {
        // The helper is the job's monitor thread. A job that has ended while its monitor still
        // runs stays in the list, so the destructor can still wait for it.
        return !job->is_alive() && !(job->helper() && job->helper()->is_alive());
    });
    auto job = std::make_shared<toolkit::Worker>(N_("conversion job"));
    jobs_.push_back(job);
    // Stored before the job starts, so a monitor that the job launches finds its own job here and
    // not the previous one.
    conversion_thread.store(job);
    return job;
}

void VideoConverterGUI::show_status(const QString& text, bool error) {
    status_error_ = error;
    if (paused_status_)
        paused_status_ = text; // shown again on Resume
    else
        status_var->set(text);
}

void VideoConverterGUI::_run_conversion(std::string input_path, std::string url,
                                        std::string output_dir, std::string quality,
                                        std::string cookies_from_browser, std::string target,
                                        std::shared_ptr<ProbeAhead> probe_ahead,
                                        EditorOptions options) {
    // The braces fill Choices by position, so the order here has to match the order of its fields;
    // several are plain strings, and a swap among them would still compile. The temporary job
    // lives until run() returns.
    ConversionJob(*this, {std::move(input_path), std::move(url), std::move(output_dir),
                          std::move(quality), std::move(cookies_from_browser),
                          chosen_target(target), std::move(probe_ahead), options})
        .run(current_stop_token());
}

void VideoConverterGUI::_run_queue(std::string output_dir, std::string quality, std::string target,
                                   EditorOptions options) {
    // Runs on the job's thread, so the token is that job's own, and a stop requested through its
    // handle in jobs_ reaches this run.
    QueueRun(*this, std::move(output_dir), std::move(quality), chosen_target(target), options)
        .run(current_stop_token());
}

void VideoConverterGUI::_update_progress(std::optional<double> duration,
                                         const std::string& progress_file,
                                         std::optional<std::uint64_t> row) {
    run_progress_monitor(*this, duration, progress_file, current_stop_token(), row);
}

void VideoConverterGUI::toggle_pause() {
    if (tools_paused()) {
        end_pause();
        return;
    }
    pause_tools();
    pause_button->setText(Q_("Resume"));
    pause_button->resize(pause_button->sizeHint());
    progress->set_paused(true);
    paused_status_ = status_var->get();
    // TRANSLATORS: the status while the conversion is paused
    status_var->set(Q_("Paused"));
}

void VideoConverterGUI::end_pause() {
    if (paused_status_)
        status_var->set(*std::exchange(paused_status_, std::nullopt));
    resume_tools();
    pause_button->setText(Q_("Pause"));
    pause_button->resize(pause_button->sizeHint());
    progress->set_paused(false);
}

void VideoConverterGUI::cancel_conversion() {
    // Cancel's status replaces the pause's; the tools stay stopped until the job ends.
    paused_status_.reset();
    show_status(Q_("Cancellation requested..."), false);
    // Every job still running is asked to stop; its running tool is ended,
    // paused or not. The pause itself ends with the job.
    for (const ThreadHandle& job : jobs_) {
        if (job->is_alive())
            job->request_stop();
    }
    pause_button->setEnabled(false);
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
