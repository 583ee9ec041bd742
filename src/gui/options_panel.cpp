// SPDX-License-Identifier: GPL-3.0-or-later
#include "options_panel.h"

#include "capacity.h"
#include "console.h"
#include "gui.h"
#include "paths.h"
#include "queue.h"
#include "source_hints.h"
#include "toolkit/gui_queue.h"
#include "toolkit/option_menu.h"
#include "toolkit/switch.h"
#include "toolkit/text_variable.h"
#include "toolkit/translate.h"
#include "watch_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

namespace vc {

// Builds the options dialog and ties it, with the window's other controls, to the remembered
// choices and to the hint under the chosen file. restore() first fills the controls from the
// choices file and then connects their signals. Until it has finished, save() does nothing;
// afterwards a change gathers the state of all the controls again and writes it whole. The hint is
// worked out from the last probe's facts together with the current target, quality and options, so
// it can change without a new probe. Probe facts arrive from another thread through arrivals_ and
// count only while their path is still hint_path_.
OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(Q_("Options"));
    auto* layout = new QVBoxLayout(this);
    // Calls to check() set the order of the boxes on the screen. on_change is looked up at each
    // toggle, so it can be set after construction and cleared again later.
    auto check = [&](const QString& text) {
        auto* box = new QCheckBox(text, this);
        box->setAccessibleName(text);
        layout->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this] {
            if (on_change)
                on_change();
        });
        return box;
    };
    all_audio = check(Q_("Every sound track"));
    audio_24 = check(Q_("24-bit sound"));
    keep_10bit = check(Q_("Keep 10 bits"));
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    // options() and set_options() go by position here: 0 is Off, 1 is Frame and 2 is Field. A new
    // entry or another order must be carried into both.
    deinterlace = new toolkit::MenuBox(this);
    // TRANSLATORS: what becomes of an interlaced picture
    deinterlace->addItems({Q_("As it is"), Q_("One frame per frame"), Q_("One frame per field")});
    deinterlace->setAccessibleName(Q_("Deinterlacing"));
    form->addRow(Q_("Deinterlacing:"), deinterlace);
    layout->addLayout(form);
    connect(deinterlace, &QComboBox::currentIndexChanged, this, [this] {
        if (on_change)
            on_change();
    });
    strip_metadata = check(Q_("Leave the tags out"));
    skip_existing = check(Q_("Skip what is converted already"));
    auto* queue_form = new QFormLayout;
    queue_form->setContentsMargins(0, 0, 0, 0);
    files_at_once = new toolkit::MenuBox(this);
    // TRANSLATORS: how many files of the queue convert at once, chosen by
    // the program from the computer's cores, its memory and the files
    files_at_once->addItem(Q_("Automatic"));
    // Up to the cores this process may use, and at least 8.
    const int most = std::max(8, int(capacity::this_machine().cores));
    // With "Automatic" at index 0, each number stands at its own index, so the index is the value.
    // On 4 cores the menu ends at 8, on 12 cores at 12.
    for (int n = 1; n <= most; ++n)
        files_at_once->addItem(QString::number(n));
    files_at_once->setAccessibleName(Q_("Files at once"));
    queue_form->addRow(Q_("Files at once:"), files_at_once);
    layout->addLayout(queue_form);
    connect(files_at_once, &QComboBox::currentIndexChanged, this, [this] {
        if (on_change)
            on_change();
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so its click arrives as rejected. Hiding keeps the
    // controls and their state, which options() reads whether the dialog is open or not.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
    layout->addWidget(buttons);
}

EditorOptions OptionsDialog::options() const {
    EditorOptions o;
    o.all_audio = all_audio->isChecked();
    // The box knows two depths only: a remembered depth other than 24 leaves it unchecked in
    // set_options() and is read back here as 16.
    o.audio_depth = audio_24->isChecked() ? 24 : 16;
    o.keep_10bit = keep_10bit->isChecked();
    o.deinterlace = deinterlace->currentIndex() == 2   ? Deinterlace::Field
                    : deinterlace->currentIndex() == 1 ? Deinterlace::Frame
                                                       : Deinterlace::Off;
    o.strip_metadata = strip_metadata->isChecked();
    o.skip_existing = skip_existing->isChecked();
    // A combo box with nothing selected has index -1, which becomes 0, the automatic choice.
    o.files_at_once = std::max(0, files_at_once->currentIndex());
    return o;
}

// Each control that really changes emits its signal, so on_change can run while the options are
// only half set. During restore() nothing is written then, as restored_ is still false.
void OptionsDialog::set_options(const EditorOptions& o) {
    all_audio->setChecked(o.all_audio);
    audio_24->setChecked(o.audio_depth == 24);
    keep_10bit->setChecked(o.keep_10bit);
    deinterlace->setCurrentIndex(o.deinterlace == Deinterlace::Field   ? 2
                                 : o.deinterlace == Deinterlace::Frame ? 1
                                                                       : 0);
    strip_metadata->setChecked(o.strip_metadata);
    skip_existing->setChecked(o.skip_existing);
    // A number beyond the menu's, from another machine's file, is its last.
    files_at_once->setCurrentIndex(std::clamp(o.files_at_once, 0, files_at_once->count() - 1));
}

OptionsPanel::OptionsPanel(VideoConverterGUI& gui)
    : hint(new QLabel(gui.master)), dialog(new OptionsDialog(gui.master)), gui_(gui),
      file_(choices_file()), context_(std::make_unique<QObject>()),
      arrivals_(std::make_unique<toolkit::GuiQueue>()) {
    // A long hint must not widen the window: it wraps, and takes the height
    // that its lines need at the window's width.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    hint->setSizePolicy(policy);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    // Its room below is its own, so that hidden it takes none.
    hint->setContentsMargins(0, 0, 0, 5);
    hint->setAccessibleName(Q_("About the chosen file"));
    hint->hide();
    // A change of an option can alter the advice about the chosen file as well as the choices to
    // remember, so both are brought up to date.
    dialog->on_change = [this] {
        update_hint();
        save();
    };
}

// The dialog is a child of the window's widget, not of the panel, and can outlive it. Its
// on_change holds a pointer to this panel and so has to be dropped here.
OptionsPanel::~OptionsPanel() {
    arrivals_->close();
    dialog->on_change = nullptr;
}

QPushButton* OptionsPanel::make_button() {
    button = new QPushButton(Q_("Options..."), gui_.master);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(Q_("Options"));
    // The button also belongs to the window's widget; with context_ as receiver the connection
    // ends with the panel. show() does not block the window, and the two calls after it bring
    // forward a dialog that is already open behind others.
    QObject::connect(button, &QPushButton::clicked, context_.get(), [this] {
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
    return button;
}

void OptionsPanel::restore() {
    // One warning about the file is enough: a file that cannot be read will
    // hardly be written.
    const WindowChoices c = load_choices(file_, &save_warned_);
    // With an error code the test does not throw: a remembered folder that is gone or cannot be
    // examined leaves the label as it was.
    std::error_code ec;
    if (!c.output_dir.empty() && std::filesystem::is_directory(c.output_dir, ec))
        gui_.output_dir_path_label->setText(QString::fromStdString(c.output_dir));
    gui_.quality_var->set(QString::fromStdString(c.quality));
    gui_.cookies_var->set(QString::fromStdString(c.cookies));
    gui_.target_var->set(QString::fromStdString(c.target));
    if (!c.dark) {
        gui_.mode_switch->deselect();
        gui_.toggle_mode();
    }
    dialog->set_options(c.options);
    gui_.browse_dir = QString::fromStdString(c.browse_dir);
    // Each watched again with its own choices; a folder gone since says so.
    for (const WatchedChoice& w : c.watched)
        gui_.watch_list->add(QString::fromStdString(w.folder),
                             {QString::fromStdString(w.output_dir),
                              QString::fromStdString(w.quality), QString::fromStdString(w.target),
                              w.options});
    // Connected only after the remembered folders have been added, so that putting them back is
    // not taken for a change by the user.
    for (auto signal : {&WatchList::added, &WatchList::removed})
        QObject::connect(gui_.watch_list, signal, context_.get(), [this] { save(); });
    for (toolkit::TextVariable* v : {gui_.quality_var, gui_.cookies_var, gui_.target_var})
        QObject::connect(v, &toolkit::TextVariable::changed, context_.get(), [this] {
            update_hint();
            save();
        });
    QObject::connect(gui_.mode_switch, &QAbstractButton::clicked, context_.get(),
                     [this] { save(); });
    // Last on purpose: a save() before this point would write half-restored choices over the
    // remembered ones.
    restored_ = true;
}

void OptionsPanel::save() {
    if (!restored_)
        return;
    WindowChoices c;
    // The label is itself the store of the output folder. Its placeholder text means none is
    // chosen; output_dir then stays empty, which restore() skips.
    const QString dir = gui_.output_dir_path_label->text();
    try {
        if (dir != Q_("No directory selected"))
            c.output_dir = paths::absolute_normalized(dir.toStdString());
    } catch (const std::exception&) {
        // A working directory that cannot be read: the directory is not kept.
    }
    c.quality = gui_.quality_var->get().toStdString();
    c.target = gui_.target_var->get().toStdString();
    c.cookies = gui_.cookies_var->get().toStdString();
    c.dark = gui_.mode_switch->get() == 1;
    c.options = options();
    c.browse_dir = gui_.browse_dir.toStdString();
    // Each watched folder is stored with the settings it was added with, not with those the window
    // shows now.
    for (int row = 0; row < gui_.watch_list->size(); ++row) {
        const WatchSettings& s = gui_.watch_list->settings(row);
        c.watched.push_back({gui_.watch_list->at(row).folder.toStdString(),
                             s.output_dir.toStdString(), s.quality.toStdString(),
                             s.target.toStdString(), s.options});
    }
    const std::optional<std::string> error = save_choices(file_, c);
    // exchange() sets the flag at the first failure, so later ones stay silent, although each
    // change still tries to write.
    if (error && !std::exchange(save_warned_, true))
        print_err(i18n::format(_("Warning: The window's choices are not remembered: {error}"),
                               {{"error", *error}}));
}

// Called when a file is chosen; the function it returns is for the probe. A new path drops the old
// facts and hides the hint at once, while the same path keeps its hint until fresh facts come.
std::function<void(const SourceProbe&)> OptionsPanel::probe_watcher(const QString& chosen) {
    const std::string path = chosen.toStdString();
    if (path != hint_path_) {
        hint_path_ = path;
        hint_info_.reset();
        update_hint();
    }
    // On the probe's thread: plain values only, no Qt's, cross over.
    return [this, path](const SourceProbe& probe) {
        // The path is compared when the facts arrive, not when they are sent. If a.mp4 is chosen
        // and then b.mp4 before the first probe ends, the facts of a.mp4 find b.mp4 in hint_path_
        // and are dropped.
        arrivals_->post([this, path, info = probe.info] {
            if (path != hint_path_)
                return;
            hint_info_ = info;
            update_hint();
        });
    };
}

// Clearing the path matters as much as clearing the facts: a probe still under way for the old
// file no longer matches and cannot bring the hint back.
void OptionsPanel::forget_file() {
    hint_path_.clear();
    hint_info_.reset();
    update_hint();
}

// Without facts, or with a target name that target_named() does not know, the text is empty and
// the line is hidden.
void OptionsPanel::update_hint() {
    const Target* target = target_named(gui_.target_var->get().toStdString());
    const QString text =
        hint_info_ && target
            ? source_hint(hint_info_, *target, gui_.quality_var->get().toStdString(), options())
            : QString();
    hint->setText(text);
    hint->setVisible(!text.isEmpty());
}

} // namespace vc
