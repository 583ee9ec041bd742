// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch_view.h"

#include "toolkit/dialogs.h"
#include "toolkit/elided_label.h"
#include "toolkit/progress_bar.h"
#include "toolkit/switch.h"
#include "toolkit/translate.h"
#include "watch_list.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vc {

namespace {

using toolkit::qformat;

// A label whose text wraps at the row's width; long texts never widen the window.
QLabel* wrapping_label(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

WatchRow::WatchRow(QWidget* parent) : QFrame(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kBarRoom);

    // The folder and its state on one line, shortened in the middle when
    // the row is narrow; the tooltip has it whole.
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    state_label = new toolkit::ElidedLabel(QString(), this);
    first->addWidget(state_label, 1);
    stop_button = new QPushButton(Q_("Stop Watching"), this);
    stop_button->setCursor(Qt::PointingHandCursor);
    // Lower than the window's buttons, for the little room there is; the
    // theme gives it its colours.
    stop_button->setStyleSheet("QPushButton { padding: 1px 8px; min-height: 14px; }");
    first->addWidget(stop_button);
    layout->addLayout(first);

    // The window's own switch, in the theme's colours as Dark Mode is, with
    // its words; what the watcher did at its right.
    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    login_switch = new toolkit::Switch(Q_("Keep watching from login on"), this);
    login_switch->set_compact(true);
    second->addWidget(login_switch);
    second->addStretch(1);
    counts_label = new QLabel(this);
    second->addWidget(counts_label);
    layout->addLayout(second);

    // A thin bar under the state, out of the layout: the row no taller.
    progress = new toolkit::ProgressBar(this);
    progress->setAccessibleName(Q_("Progress"));
    progress->setTextVisible(false);
    progress->hide();
    detail_label = wrapping_label(this);
    detail_label->hide();
    layout->addWidget(detail_label);

    connect(stop_button, &QPushButton::clicked, this, &WatchRow::stop_requested);
    connect(login_switch, &QAbstractButton::clicked, this, &WatchRow::keep_on_login);
    // Delete on a control of the row stops its watching, as the button does.
    stop_button->installEventFilter(this);
    login_switch->installEventFilter(this);
}

void WatchRow::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    progress->setGeometry(state_label->x(),
                          state_label->geometry().bottom() + 1 + (kBarRoom - 3) / 2,
                          state_label->width(), 3);
    progress->raise();
}

bool WatchRow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        emit stop_requested();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void WatchRow::show_row(const WatchList& list, int row) {
    const WatchedFolder& folder = list.at(row);
    const QString name = QFileInfo(folder.folder).fileName().isEmpty()
                             ? folder.folder
                             : QFileInfo(folder.folder).fileName();
    const std::string named = name.toStdString();
    setAccessibleName(qformat(_("Watched folder {folder}"), {{"folder", named}}));
    stop_button->setAccessibleName(qformat(_("Stop watching {folder}"), {{"folder", named}}));
    login_switch->setAccessibleName(
        qformat(_("Keep watching {folder} from login on"), {{"folder", named}}));

    const QString dash = QString::fromUtf8(" \u2014 ");
    const QString state = name + dash + WatchList::state_text(folder);
    state_label->setText(state);
    const QString counts = WatchList::counts_text(folder);
    counts_label->setText(counts);
    counts_label->setVisible(!counts.isEmpty());

    progress->setVisible(folder.state == WatchedFolder::State::Converting);
    progress->set(folder.fraction.value_or(0));

    // The latest failure on the row, every one in the tooltip.
    QStringList failures;
    for (const WatchedFolder::Failure& failure : folder.failures)
        failures << failure.file + ": " + failure.reason;
    QStringList details;
    if (!failures.isEmpty())
        details << failures.last();
    if (!folder.service_text.isEmpty())
        details << folder.service_text;
    detail_label->setText(details.join(QString::fromUtf8(" \u00b7 ")));
    detail_label->setVisible(!details.isEmpty());
    QStringList tip = {QDir::toNativeSeparators(folder.folder),
                       counts.isEmpty() ? state : state + dash + counts};
    tip << failures;
    if (!folder.service_text.isEmpty())
        tip << folder.service_text;
    setToolTip(tip.join("\n"));
    state_label->setToolTip(toolTip());
    counts_label->setToolTip(toolTip());
    detail_label->setToolTip(toolTip());

    login_switch->setChecked(folder.keep_on_login);
    // Off while systemd is asked; the keyboard's focus comes back to it after.
    if (folder.service_busy && login_switch->hasFocus()) {
        refocus_switch_ = true;
        stop_button->setFocus(); // held in the row while the switch rests
    }
    login_switch->setEnabled(!folder.service_busy);
    if (!folder.service_busy && refocus_switch_) {
        refocus_switch_ = false;
        const QWidget* focus = QApplication::focusWidget();
        if (!focus || isAncestorOf(focus))
            login_switch->setFocus();
    }
}

WatchView::WatchView(WatchList* list, QWidget* parent, std::function<WatchSettings()> settings)
    : QScrollArea(parent), list_(list), settings_(std::move(settings)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setAccessibleName(Q_("Watched folders"));
    setFrameShape(QFrame::NoFrame);
    // Tab goes to the rows' controls, not to the area that holds them.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    rows_widget_ = new QWidget;
    rows_widget_->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    rows_layout_ = new QVBoxLayout(rows_widget_);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    rows_layout_->setSpacing(1);
    watch_button = new QPushButton(Q_("Watch a Folder..."), parent->window());
    watch_button->setCursor(Qt::PointingHandCursor);
    connect(watch_button, &QPushButton::clicked, this, [this] { watch_folder(); });
    setWidget(rows_widget_);

    connect(list_, &WatchList::added, this, [this](int index) {
        auto* row = new WatchRow(rows_widget_);
        // Tab reaches the row's controls after those above it, line by line.
        if (index > 0)
            QWidget::setTabOrder(rows_[size_t(index - 1)]->login_switch, row->stop_button);
        QWidget::setTabOrder(row->stop_button, row->login_switch);
        rows_.insert(rows_.begin() + index, row);
        rows_layout_->insertWidget(index, row);
        updateGeometry();
        connect(row, &WatchRow::stop_requested, this, [this, row] {
            const auto at = std::find(rows_.begin(), rows_.end(), row);
            if (at != rows_.end())
                list_->stop(int(at - rows_.begin()));
        });
        connect(row, &WatchRow::keep_on_login, this, [this, row](bool on) {
            const auto at = std::find(rows_.begin(), rows_.end(), row);
            if (at != rows_.end())
                list_->set_keep_on_login(int(at - rows_.begin()), on);
        });
        row->show_row(*list_, index);
    });
    connect(list_, &WatchList::changed, this, [this](int index) {
        rows_.at(size_t(index))->show_row(*list_, index);
        updateGeometry(); // a line of details may have come or gone
    });
    connect(list_, &WatchList::removed, this, [this](int index) {
        WatchRow* row = rows_.at(size_t(index));
        rows_.erase(rows_.begin() + index);
        // Focus stays in the list: on the next row's Stop, or on Watch a Folder.
        if (row->isAncestorOf(focusWidget()) || row->hasFocus()) {
            if (size_t(index) < rows_.size())
                rows_[size_t(index)]->stop_button->setFocus();
            else if (!rows_.empty())
                rows_.back()->stop_button->setFocus();
            else
                watch_button->setFocus();
        }
        row->hide();
        row->deleteLater();
        updateGeometry();
    });
}

QSize WatchView::sizeHint() const {
    // The rows' wrapped texts as tall as they are at the width there is.
    QSize size = rows_widget_->sizeHint();
    if (rows_widget_->hasHeightForWidth() && viewport()->width() > 0)
        size.setHeight(rows_widget_->heightForWidth(viewport()->width()));
    return size;
}

QSize WatchView::minimumSizeHint() const {
    // One whole row, or nothing when there is none: a scroll bar shows the rest.
    if (rows_.empty())
        return {0, 0};
    const WatchRow* row = rows_.front();
    const int width = viewport()->width();
    return {0, row->hasHeightForWidth() && width > 0
                   ? row->heightForWidth(width)
                   : std::max(row->minimumSizeHint().height(), row->sizeHint().height())};
}

void WatchView::watch_folder() {
    const QString folder = toolkit::Dialogs::get_existing_directory(window());
    if (folder.isEmpty())
        return;
    list_->add(folder, settings_());
}

} // namespace vc
