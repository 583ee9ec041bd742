// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl-C in the terminal that
// started the program, a desktop's "force quit") reach the window as a close,
// never as a sudden death: the handler only writes the signal's number into a
// pipe, the event loop wakes on it, and on the GUI thread the window is closed
// and the event loop ends, nested ones (a dialog's) included. What the window
// does on its way out (stopping its jobs and their tools) then runs as after
// any close.

#include <QObject>
#include <memory>

class QSocketNotifier;
class QWidget;

namespace vc::toolkit {

class CloseOnSignals : public QObject {
    Q_OBJECT
public:
    // Takes over the three signals until destroyed; one at a time in a
    // program. Needs the application object.
    explicit CloseOnSignals(QWidget* window);
    // Gives the signals back their earlier handling.
    ~CloseOnSignals() override;
    CloseOnSignals(const CloseOnSignals&) = delete;
    CloseOnSignals& operator=(const CloseOnSignals&) = delete;

private:
    void on_readable();

    QWidget* window_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    bool closing_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct Previous;
    std::unique_ptr<Previous> previous_;
};

} // namespace vc::toolkit
