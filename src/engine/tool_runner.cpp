// SPDX-License-Identifier: GPL-3.0-or-later
#include "tool_runner.h"

#include "text.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace vc {

namespace {

constexpr auto kStopGrace = std::chrono::milliseconds(1000);

std::string quote_arg(const std::string& arg) {
    if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_@%+=:,./-") == std::string::npos)
        return arg;
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string exit_description(const Command& command, int returncode) {
    std::string desc = "Command '" + describe_command(command) + "' ";
    if (returncode >= 0)
        return desc + "returned non-zero exit status " + std::to_string(returncode) + ".";
    int sig = -returncode;
    const char* name = strsignal(sig);
    return desc + "died with signal " + std::to_string(sig) + " (" + (name ? name : "unknown") +
           ").";
}

[[noreturn]] void throw_errno(const std::string& what, int err) {
    throw std::system_error(err, std::generic_category(), what);
}

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw_errno("Cannot create a pipe", errno);
    Pipe p;
    p.read_end.reset(fds[0]);
    p.write_end.reset(fds[1]);
    return p;
}

// posix_spawn's attribute and action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

pid_t spawn(const Command& command, int out_fd, int err_fd) {
    if (command.empty())
        throw std::invalid_argument("Empty command");
    SpawnSetup setup;
    // In a process group of its own the tool may not touch a terminal: ffmpeg
    // setting one up would be stopped for good (SIGTTOU). None of our tools
    // needs input, so a terminal is replaced by an empty standard input.
    if (::isatty(STDIN_FILENO) == 1)
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err_fd, STDERR_FILENO);
    // Own process group, so a stop also reaches what the tool starts itself.
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&setup.attr, flags);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&setup.attr, &defaults);

    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const auto& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int err = posix_spawnp(&pid, argv[0], &setup.actions, &setup.attr, argv.data(), environ);
    if (err == ENOENT || err == ENOTDIR || err == EACCES)
        throw ToolNotFoundError(command[0]);
    if (err != 0)
        throw_errno("Cannot start '" + command[0] + "'", err);
    return pid;
}

struct Streams {
    std::string out;
    std::string err;
};

// Waits for the child, reading the given pipes as they fill. Returns the wait
// status; throws Cancelled after a stop, once the child has been reaped.
int supervise(pid_t pid, int out_read, int err_read, Streams* streams, std::stop_token stop) {
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    UniqueFd stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::stop_callback on_stop(stop, [fd = stop_fd.get()] {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    });

    using clock = std::chrono::steady_clock;
    bool stopping = false;
    bool killed = false;
    clock::time_point kill_at{};
    std::optional<int> status;
    int fds_open[2] = {out_read, err_read};
    std::string* sinks[2] = {streams ? &streams->out : nullptr, streams ? &streams->err : nullptr};
    char buffer[65536];

    auto reap = [&]() {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid)
            status = st;
        else if (r < 0 && errno != EINTR)
            throw_errno("Cannot wait for '" + std::to_string(pid) + "'", errno);
    };

    while (true) {
        if (stopping && status)
            throw Cancelled();
        if (status && fds_open[0] < 0 && fds_open[1] < 0)
            return *status;

        pollfd pfds[4];
        int n = 0;
        int index_of_stream[2] = {-1, -1};
        for (int s = 0; s < 2; ++s) {
            if (fds_open[s] >= 0) {
                index_of_stream[s] = n;
                pfds[n++] = {fds_open[s], POLLIN, 0};
            }
        }
        int pid_index = -1;
        if (!status && pidfd.get() >= 0) {
            pid_index = n;
            pfds[n++] = {pidfd.get(), POLLIN, 0};
        }
        int stop_index = -1;
        if (!stopping && stop_fd.get() >= 0) {
            stop_index = n;
            pfds[n++] = {stop_fd.get(), POLLIN, 0};
        }

        int timeout = -1;
        if (!status && pidfd.get() < 0)
            timeout = 20; // no pidfd on this kernel: look for the end now and then
        if (stopping && !killed) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - clock::now());
            int ms = static_cast<int>(std::max<long>(0, left.count()));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }

        int ready = ::poll(pfds, static_cast<nfds_t>(n), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw_errno("Cannot wait for the tool", errno);
        }

        if (stop_index >= 0 && (pfds[stop_index].revents & POLLIN)) {
            stopping = true;
            ::kill(-pid, SIGTERM);
            kill_at = clock::now() + kStopGrace;
        }
        if (stopping && !killed && !status && clock::now() >= kill_at) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        for (int s = 0; s < 2; ++s) {
            int i = index_of_stream[s];
            if (i < 0 || pfds[i].revents == 0)
                continue;
            ssize_t got = ::read(fds_open[s], buffer, sizeof buffer);
            if (got > 0) {
                if (sinks[s])
                    sinks[s]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds_open[s] = -1; // end of stream; the pipe is closed by its owner
            }
        }
        if (!status && (pid_index < 0 || (pfds[pid_index].revents & POLLIN)))
            reap();
        // A stopped tool may leave a grandchild holding the pipes: do not wait for them.
        if (stopping && status)
            fds_open[0] = fds_open[1] = -1;
    }
}

// Reaps the child on every path that leaves the supervision by an exception.
int supervise_reaping(pid_t pid, int out_read, int err_read, Streams* streams,
                      std::stop_token stop) {
    try {
        return supervise(pid, out_read, err_read, streams, stop);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        ::kill(-pid, SIGKILL);
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        throw;
    }
}

int returncode_of(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return -WTERMSIG(status);
    return -1;
}

void check_utf8(const Command& command, const std::string& text, const char* stream) {
    if (auto pos = text::find_invalid_utf8(text)) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(text[*pos]));
        throw InvalidTextError("'" + command[0] + "' wrote text that is not valid UTF-8 on its " +
                               stream + " (byte " + byte + " at position " + std::to_string(*pos) +
                               ")");
    }
}

} // namespace

ToolExitError::ToolExitError(Command command, int returncode,
                             std::optional<std::string> stderr_text)
    : std::runtime_error(exit_description(command, returncode)), command_(std::move(command)),
      returncode_(returncode), stderr_(std::move(stderr_text)) {}

ToolNotFoundError::ToolNotFoundError(const std::string& program)
    : std::runtime_error("No such program or not executable: '" + program + "'"),
      program_(program) {}

std::string describe_command(const Command& command) {
    std::string out;
    for (size_t i = 0; i < command.size(); ++i) {
        if (i > 0)
            out.push_back(' ');
        out += quote_arg(command[i]);
    }
    return out;
}

ToolResult run_tool(const Command& command, std::stop_token stop) {
    if (stop.stop_requested())
        throw Cancelled();
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    pid_t pid = spawn(command, out.write_end.get(), err.write_end.get());
    out.write_end.reset();
    err.write_end.reset();
    Streams streams;
    int status = supervise_reaping(pid, out.read_end.get(), err.read_end.get(), &streams, stop);
    check_utf8(command, streams.out, "standard output");
    check_utf8(command, streams.err, "standard error");
    int code = returncode_of(status);
    if (code != 0)
        throw ToolExitError(command, code, std::move(streams.err));
    return ToolResult{std::move(streams.out), std::move(streams.err)};
}

void run_tool(const Command& command, int output_fd, std::stop_token stop) {
    if (stop.stop_requested())
        throw Cancelled();
    pid_t pid = spawn(command, output_fd, output_fd);
    int status = supervise_reaping(pid, -1, -1, nullptr, stop);
    int code = returncode_of(status);
    if (code != 0)
        throw ToolExitError(command, code, std::nullopt);
}

} // namespace vc
