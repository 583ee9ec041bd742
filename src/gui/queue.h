// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The files the window converts, one after another or several at once: a
// model that the window and its job read (on the GUI thread only), and the
// list that shows it, with a bar in each converting row.

#include <QAbstractListModel>
#include <QListView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace vc {

struct QueueItem {
    // Skipped: a whole output of it was there already. A file whose
    // conversion was cancelled waits again.
    enum class State { Waiting, Converting, Done, Skipped, Failed };
    std::uint64_t id = 0; // stays with the file while rows come and go
    QString path;
    State state = State::Waiting;
    std::optional<int> percent; // while converting, once known
    // While converting with others at once, once known.
    std::optional<double> seconds_left;
    QString output_name; // when done or skipped
    QString reason;      // when failed
    QString log_tail;    // its tool's last lines when it failed, under their heading
};

class FileQueue : public QAbstractListModel {
    Q_OBJECT
public:
    // A converting row's percentage, for its bar; none for the others.
    static constexpr int PercentRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int size() const { return int(items_.size()); }
    const QueueItem& at(int row) const { return items_.at(size_t(row)); }
    std::optional<int> row_of(std::uint64_t id) const;
    int count(QueueItem::State state) const;

    // Makes the queue exactly these files, all waiting; a row being converted
    // goes too (its job then finds no row to report to).
    void replace(const QStringList& paths);
    // Appends the files that are not in yet; one that failed waits again.
    // Gives how many rows were added or set waiting.
    int add(const QStringList& paths);
    // A failed row waits again, its failure forgotten.
    bool wait_again(int row);
    // Removes a row unless its file is being converted.
    bool remove(int row);
    // Removes every row but one being converted.
    void clear();

    // The first waiting row: it becomes the one converting.
    std::optional<QueueItem> take_next();
    // The path of the first waiting row, which stays waiting.
    std::optional<QString> next_waiting() const;
    void set_percent(std::uint64_t id, int percent,
                     std::optional<double> seconds_left = std::nullopt);
    void finish(std::uint64_t id, QueueItem::State state, const QString& output_name = {},
                const QString& reason = {}, const QString& log_tail = {});

    static QString state_text(const QueueItem& item);

private:
    void changed(int row);

    std::vector<QueueItem> items_;
    std::uint64_t next_id_ = 1;
};

// The list: one row per file with its state. Delete, or the context menu,
// removes a row that is not converting; the menu also clears the list, shows
// a file's details and converts a failed file again.
class QueueView : public QListView {
    Q_OBJECT
public:
    QueueView(FileQueue* queue, QWidget* parent);

    // The details box of a row: the reason and its tool's last lines.
    void show_details(int row);

signals:
    // A failed file waits again, chosen from the menu: the window converts it.
    void convert_again();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void remove_current();
    FileQueue* queue_;
};

} // namespace vc
