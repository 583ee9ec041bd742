// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/close_on_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace vc::toolkit {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe, for the handler; -1 while none is installed.
std::atomic<int> g_write_fd{-1};

extern "C" void write_signal(int sig) {
    const int saved = errno;
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(sig);
        // Non-blocking: with the pipe full, the window is closing anyway.
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

struct CloseOnSignals::Previous {
    struct sigaction actions[std::size(kSignals)];
};

CloseOnSignals::CloseOnSignals(QWidget* window)
    : window_(window), previous_(std::make_unique<Previous>()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Cannot create the pipe for signals");
    read_fd_ = fds[0];
    write_fd_ = fds[1];
    int none = -1;
    if (!g_write_fd.compare_exchange_strong(none, write_fd_)) {
        ::close(read_fd_);
        ::close(write_fd_);
        throw std::logic_error("Signals already taken over");
    }
    notifier_ = std::make_unique<QSocketNotifier>(read_fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { on_readable(); });

    struct sigaction action {};
    action.sa_handler = write_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], &action, &previous_->actions[i]);
        // A signal blocked by whoever started us would never come through.
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, kSignals[i]);
        ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    }
}

CloseOnSignals::~CloseOnSignals() {
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &previous_->actions[i], nullptr);
    g_write_fd.store(-1);
    notifier_.reset();
    ::close(read_fd_);
    ::close(write_fd_);
}

void CloseOnSignals::on_readable() {
    unsigned char bytes[64];
    bool signalled = false;
    while (::read(read_fd_, bytes, sizeof bytes) > 0)
        signalled = true;
    if (!signalled || closing_)
        return;
    closing_ = true;
    if (window_)
        window_->close();
    // Ends the main loop and any nested one (a dialog's), whatever is still shown.
    QCoreApplication::exit(0);
}

} // namespace vc::toolkit
