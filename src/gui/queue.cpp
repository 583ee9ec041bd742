// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue.h"

#include "text.h"
#include "toolkit/dialogs.h"
#include "toolkit/translate.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cmath>

namespace vc {

namespace {

// Holds the files to convert as a Qt list model and shows them in a list view with keys and a
// context menu. take_next() claims a waiting file by turning it to converting, set_percent()
// reports on it and finish() gives it its final state; a failed file can be set back to waiting.
// Rows shift when files are removed, so reports name a file by its id, which stays the same, and
// one for a file no longer listed is ignored. Each change must be announced to the view through
// the model's signals. Nothing here locks, so the model belongs to the GUI thread.
QString name_of(const QString& path) {
    return QFileInfo(path).fileName();
}

// Two names for one file count as the same file.
QString key_of(const QString& path) {
    // A relative name is resolved against the working directory, so it equals its absolute form.
    // Links are not followed: a link and its target have different keys.
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

// The list is flat: a valid parent asks for the children of a row, and rows have none.
int FileQueue::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : size();
}

QString FileQueue::state_text(const QueueItem& item) {
    switch (item.state) {
    case QueueItem::State::Waiting:
        // TRANSLATORS: the state of a file in the list, as are the next ones
        return Q_("waiting");
    case QueueItem::State::Converting:
        // The time left is shown only beside a percentage; without one the row just says that it
        // is converting.
        if (item.percent && item.seconds_left)
            return QString::fromStdString(i18n::format(
                // TRANSLATORS: a file's row while several convert at once, "converting 42%, 1:05
                // left"
                _("converting {percent}%, {time} left"),
                {{"percent", std::to_string(*item.percent)},
                 {"time", text::clock_text(*item.seconds_left)}}));
        return item.percent
                   ? QString::fromStdString(i18n::format(
                         _("converting {percent}%"), {{"percent", std::to_string(*item.percent)}}))
                   : Q_("converting");
    case QueueItem::State::Done:
        return item.output_name.isEmpty()
                   ? Q_("done")
                   : QString::fromStdString(i18n::format(
                         _("done: {file}"), {{"file", item.output_name.toStdString()}}));
    case QueueItem::State::Skipped:
        return QString::fromStdString(i18n::format(_("skipped, converted already: {file}"),
                                                   {{"file", item.output_name.toStdString()}}));
    case QueueItem::State::Failed:
        return QString::fromStdString(
            i18n::format(_("failed: {reason}"), {{"reason", item.reason.toStdString()}}));
    }
    // A state without a case above gives an empty text.
    return {};
}

QVariant FileQueue::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= size())
        return {};
    const QueueItem& item = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return name_of(item.path) + QString::fromUtf8(" \u2014 ") + state_text(item);
    case Qt::ToolTipRole:
        // A failed file's tooltip adds the reason and, if there is one, the end of the log, as the
        // row itself may be too narrow for them.
        if (item.state == QueueItem::State::Failed)
            return item.path + "\n" + item.reason +
                   (item.log_tail.isEmpty() ? QString() : "\n\n" + item.log_tail);
        return item.path;
    case PercentRole:
        // In other states the value is invalid, which tells RowDelegate to draw no bar.
        if (item.state == QueueItem::State::Converting && item.percent)
            return *item.percent;
        return {};
    default:
        return {};
    }
}

// Searches from the top at each call, as a row number kept from earlier may by now belong to
// another file.
std::optional<int> FileQueue::row_of(std::uint64_t id) const {
    for (int row = 0; row < size(); ++row)
        if (items_[size_t(row)].id == id)
            return row;
    return std::nullopt;
}

int FileQueue::count(QueueItem::State state) const {
    return int(std::count_if(items_.begin(), items_.end(),
                             [state](const QueueItem& item) { return item.state == state; }));
}

// Drops every file, converting ones included, and keeps the first of any duplicates in paths.
// next_id_ runs on, so a late report about a dropped file cannot hit a new one.
void FileQueue::replace(const QStringList& paths) {
    // One reset, so that the window never shows the empty queue in between.
    beginResetModel();
    items_.clear();
    for (const QString& path : paths) {
        const QString key = key_of(path);
        if (std::none_of(items_.begin(), items_.end(),
                         [&](const QueueItem& item) { return key_of(item.path) == key; })) {
            QueueItem item;
            item.id = next_id_++;
            item.path = path;
            items_.push_back(item);
        }
    }
    endResetModel();
}

// Returns how many files were newly set to wait, not how many were given. With a.mp4 done and
// b.mp4 failed in the list, adding a, b and c gives 2: a is left alone, b waits again and c is
// appended.
int FileQueue::add(const QStringList& paths) {
    int added = 0;
    for (const QString& path : paths) {
        const QString key = key_of(path);
        auto same = std::find_if(items_.begin(), items_.end(),
                                 [&](const QueueItem& item) { return key_of(item.path) == key; });
        if (same != items_.end()) {
            if (wait_again(int(same - items_.begin())))
                ++added;
            continue;
        }
        // The view must hear of the new row before it exists. It goes to the end, so its number is
        // the size before the insertion: 3 when rows 0 to 2 are there.
        beginInsertRows({}, size(), size());
        QueueItem item;
        item.id = next_id_++;
        item.path = path;
        items_.push_back(item);
        endInsertRows();
        ++added;
    }
    return added;
}

// Only a failed file can wait again. It keeps its id, path and place in the list, so it comes
// before waiting files further down; the reason and log of the failed try are gone.
bool FileQueue::wait_again(int row) {
    if (row < 0 || row >= size() || at(row).state != QueueItem::State::Failed)
        return false;
    QueueItem& item = items_[size_t(row)];
    QueueItem fresh;
    fresh.id = item.id;
    fresh.path = item.path;
    item = fresh;
    changed(row);
    return true;
}

// A converting row is refused, since its job still reports to it.
bool FileQueue::remove(int row) {
    if (row < 0 || row >= size() || at(row).state == QueueItem::State::Converting)
        return false;
    beginRemoveRows({}, row, row);
    items_.erase(items_.begin() + row);
    endRemoveRows();
    return true;
}

void FileQueue::clear() {
    // From the last row up, so that a removal does not shift the rows still to be visited. With
    // rows done, converting and waiting, rows 2 and 0 go and the converting one stays.
    for (int row = size() - 1; row >= 0; --row)
        remove(row);
}

// The state changes before the item is handed out, so that the next call finds another file when
// several convert at once. The caller gets a copy, which later changes to the list do not touch.
std::optional<QueueItem> FileQueue::take_next() {
    for (int row = 0; row < size(); ++row) {
        QueueItem& item = items_[size_t(row)];
        if (item.state == QueueItem::State::Waiting) {
            item.state = QueueItem::State::Converting;
            changed(row);
            return item;
        }
    }
    return std::nullopt;
}

// Only looks: the file stays waiting, and take_next() is still needed to claim it.
std::optional<QString> FileQueue::next_waiting() const {
    for (const QueueItem& item : items_)
        if (item.state == QueueItem::State::Waiting)
            return item.path;
    return std::nullopt;
}

void FileQueue::set_percent(std::uint64_t id, int percent, std::optional<double> seconds_left) {
    const std::optional<int> row = row_of(id);
    // The time left in seconds, so that its text changes no more often.
    if (seconds_left)
        seconds_left = std::round(*seconds_left);
    // A report that comes after finish() is ignored, as is one that would change nothing: 64.6 and
    // 65.3 seconds both round to 65, so at the same percentage the second causes no redraw.
    if (!row || at(*row).state != QueueItem::State::Converting ||
        (at(*row).percent == percent && at(*row).seconds_left == seconds_left))
        return;
    items_[size_t(*row)].percent = percent;
    items_[size_t(*row)].seconds_left = seconds_left;
    changed(*row);
}

// The percentage and time left are cleared, as they describe only a running job. The state is
// taken as given, without a look at the one before.
void FileQueue::finish(std::uint64_t id, QueueItem::State state, const QString& output_name,
                       const QString& reason, const QString& log_tail) {
    const std::optional<int> row = row_of(id);
    if (!row)
        return;
    QueueItem& item = items_[size_t(*row)];
    item.state = state;
    item.percent.reset();
    item.seconds_left.reset();
    item.output_name = output_name;
    item.reason = reason;
    item.log_tail = log_tail;
    changed(*row);
}

void FileQueue::changed(int row) {
    // Without a list of roles the signal covers them all: text, tooltip and percentage are read
    // again together.
    const QModelIndex i = index(row);
    emit dataChanged(i, i);
}

namespace {

// A converting row's bar fills its background up to the percentage, under
// its text, which carries the percentage for those who do not see the bar.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant percent = index.data(FileQueue::PercentRole);
        if (percent.isValid()) {
            QRect done = option.rect;
            // Multiplied before the division, since whole numbers would otherwise round down to 0
            // below 100: a row 300 pixels wide at 42 percent is filled for 126.
            done.setWidth(option.rect.width() * std::clamp(percent.toInt(), 0, 100) / 100);
            QColor fill = option.palette.color(QPalette::Highlight);
            fill.setAlpha(90);
            painter->fillRect(done, fill);
        }
        // Drawn after the fill, so that the text lies on top of it.
        QStyledItemDelegate::paint(painter, option, index);
    }
};

} // namespace

QueueView::QueueView(FileQueue* queue, QWidget* parent) : QListView(parent), queue_(queue) {
    setModel(queue);
    // The view does not take ownership of a delegate; being its parent is what deletes it.
    setItemDelegate(new RowDelegate(this));
    setAccessibleName(Q_("Files"));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setSpacing(2);
    // The middle is cut so that the start of the file name and the end of the state both stay
    // readable in a narrow window.
    setTextElideMode(Qt::ElideMiddle);
    setFocusPolicy(Qt::StrongFocus);
}

void QueueView::remove_current() {
    if (currentIndex().isValid())
        queue_->remove(currentIndex().row());
}

void QueueView::show_details(int row) {
    if (row < 0 || row >= queue_->size())
        return;
    const QueueItem& item = queue_->at(row);
    // The reason of a failure is not added apart, as state_text() already holds it.
    QString text = item.path + "\n\n" + FileQueue::state_text(item);
    if (!item.log_tail.isEmpty())
        text += "\n\n" + item.log_tail;
    toolkit::Dialogs::show_message(window(), {item.state == QueueItem::State::Failed
                                                  ? toolkit::MessageBox::Kind::Error
                                                  : toolkit::MessageBox::Kind::Information,
                                              Q_("Details"), text});
}

void QueueView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        remove_current();
        return;
    }
    // Without a current row, Enter goes on to QListView like the keys not handled here.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        currentIndex().isValid()) {
        show_details(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void QueueView::contextMenuEvent(QContextMenuEvent* event) {
    // A click beside the rows, or the menu key, falls back to the current row, which may be none.
    const QModelIndex index =
        indexAt(event->pos()).isValid() ? indexAt(event->pos()) : currentIndex();
    QMenu menu(this);
    QAction* remove = menu.addAction(Q_("Remove"));
    QAction* details = menu.addAction(Q_("Details..."));
    QAction* again = menu.addAction(Q_("Convert Again"));
    menu.addSeparator();
    QAction* clear = menu.addAction(Q_("Clear List"));
    const bool on_row = index.isValid();
    // These conditions mirror the checks in remove() and wait_again(), so that an entry which
    // would do nothing is greyed out.
    remove->setEnabled(on_row && queue_->at(index.row()).state != QueueItem::State::Converting);
    details->setEnabled(on_row);
    again->setEnabled(on_row && queue_->at(index.row()).state == QueueItem::State::Failed);
    clear->setEnabled(queue_->size() > 0);
    QAction* chosen = menu.exec(event->globalPos());
    // A menu closed without a choice gives null, which matches no branch. convert_again is emitted
    // only if wait_again() really reset the row.
    if (chosen == remove)
        queue_->remove(index.row());
    else if (chosen == details)
        show_details(index.row());
    else if (chosen == again && queue_->wait_again(index.row()))
        emit convert_again();
    else if (chosen == clear)
        queue_->clear();
}

} // namespace vc
