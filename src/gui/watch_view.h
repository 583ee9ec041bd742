// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Watch a Folder..." and a row for each watched folder: what its watcher
// does, what it converted and what failed, why, a switch for the user service
// and Stop Watching (Delete on the row's controls does the same). A row's
// folder and state keep one line beside the button, its progress a thin bar
// under it; the switch with its words and the counts below, then its latest
// failure or a word of the service, wrapped, when there is one.

#include <QFrame>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vc {

class WatchList;
struct WatchSettings;

namespace toolkit {
class ProgressBar;
class Switch;
} // namespace toolkit

// One folder's row.
class WatchRow : public QFrame {
    Q_OBJECT
public:
    explicit WatchRow(QWidget* parent);
    // Shows the list's row.
    void show_row(const WatchList& list, int row);

    toolkit::Switch* login_switch; // keep watching from login on
    QLabel* state_label;           // "Incoming — converting a.mp4: 42%"
    QLabel* counts_label;          // "1 converted"
    toolkit::ProgressBar* progress;
    QLabel* detail_label; // the latest failure and why; what the service does
    QPushButton* stop_button;

signals:
    void stop_requested();
    void keep_on_login(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kBarRoom = 4; // between the lines, where the bar lies
    bool refocus_switch_ = false;
};

// The rows, one under the other: as tall as they are while the window has
// the room, scrolled where it has not, never drawn over each other.
class WatchView : public QScrollArea {
    Q_OBJECT
public:
    // settings gives the window's choices when a folder is added. The rows
    // go into the view; watch_button is the window's, for it to place.
    WatchView(WatchList* list, QWidget* parent, std::function<WatchSettings()> settings);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Asks for a folder through the directory dialog and watches it.
    void watch_folder();
    WatchRow* row(int index) const { return rows_.at(size_t(index)); }

    QPushButton* watch_button;

private:
    WatchList* list_;
    std::function<WatchSettings()> settings_;
    QWidget* rows_widget_;
    QVBoxLayout* rows_layout_;
    std::vector<WatchRow*> rows_;
};

} // namespace vc
