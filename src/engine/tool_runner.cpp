// SPDX-License-Identifier: GPL-3.0-or-later
#include "tool_runner.h"

#include "i18n.h"
#include "text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace vc {

namespace {

constexpr auto kStopGrace = std::chrono::milliseconds(1000);

// The process groups of the tools that run, for pause_with_tools: a signal
// handler may use lock-free atomics and nothing that locks. A pid leaves
// before its process is reaped, so a pid that the system has given to
// another process is never signalled. More tools at once than slots: the
// others do not pause with the program.
constexpr size_t kToolSlots = 64;
std::atomic<pid_t> running_tools[kToolSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);
// Handlers now signalling the tools: a pid that leaves waits for them, as one
// of them may have read it just before.
std::atomic<int> signalling{0};
std::atomic<std::int64_t> paused_ns{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// The window's pause. A start holds the mutex from before its fork until its
// tool runs, so a pause either holds it back or finds it among the running
// tools, and never meets a child between fork and exec.
std::mutex pause_mutex;
std::condition_variable_any pause_ended;
bool held = false; // under pause_mutex
std::atomic<bool> held_flag{false};
std::atomic<std::int64_t> held_since_ns{0}; // 0 while not paused

void remember_tool(pid_t pid) noexcept {
    for (auto& slot : running_tools) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid))
            return;
    }
}

void forget_tool(pid_t pid) noexcept {
    for (auto& slot : running_tools) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0))
            break;
    }
    while (signalling.load() != 0)
        ::sched_yield();
}

void signal_tools(int sig) noexcept {
    signalling.fetch_add(1);
    for (auto& slot : running_tools) {
        if (pid_t pid = slot.load(); pid > 0)
            ::kill(-pid, sig);
    }
    signalling.fetch_sub(1);
}

std::int64_t monotonic_ns() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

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

i18n::Said exit_description(const Command& command, int returncode) {
    const std::string described = describe_command(command);
    if (returncode >= 0)
        return i18n::say(N_("Command '{command}' returned non-zero exit status {status}."),
                         {{"command", described}, {"status", std::to_string(returncode)}});
    const int sig = -returncode;
    const char* pattern = N_("Command '{command}' died with signal {signal} ({name}).");
    const char* unknown = N_("unknown");
    const char* name = strsignal(sig);
    const char* english_name = sigdescr_np(sig);
    const std::string number = std::to_string(sig);
    return {i18n::format(pattern, {{"command", described},
                                   {"signal", number},
                                   {"name", english_name ? english_name : unknown}}),
            i18n::format(
                _(pattern),
                {{"command", described}, {"signal", number}, {"name", name ? name : _(unknown)}})};
}

[[noreturn]] void throw_errno(const i18n::Said& what, int err) {
    throw i18n::SystemError(err, what);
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
        throw_errno(i18n::say(N_("Cannot create a pipe"), {}), errno);
    Pipe p;
    p.read_end.reset(fds[0]);
    p.write_end.reset(fds[1]);
    return p;
}

// What the child needs between fork and exec, all made ready in the parent:
// the child of a threaded program may only make async-signal-safe calls, so it
// allocates nothing and looks nothing up.
struct Launch {
    std::vector<std::string> candidates; // where the program may be, in search order
    std::vector<char*> argv;
    pid_t parent = 0;
    int null_fd = -1;   // /dev/null, for standard input
    int out_fd = -1;    // for standard output
    int err_fd = -1;    // for standard error
    int report_fd = -1; // the write end of the report pipe (close-on-exec)
};

// The places execvp would try for a program name, in its order: the name
// itself when it holds a "/", else each directory of PATH (an empty entry is
// the working directory; no PATH means glibc's default "/bin:/usr/bin").
std::vector<std::string> search_candidates(const std::string& program) {
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return {program};
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (size_t start = 0;;) {
        size_t end = dirs.find(':', start);
        std::string_view dir =
            dirs.substr(start, end == std::string_view::npos ? end : end - start);
        candidates.push_back(dir.empty() ? program : std::string(dir) + "/" + program);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return candidates;
}

// Where the child stopped when it could not become the tool.
enum class Stage : int { Streams, ProcessGroup, ParentDeath, Exec };

struct Report {
    Stage stage;
    int error;
};

[[noreturn]] void child_fails(int report_fd, Stage stage, int error) {
    Report report{stage, error};
    [[maybe_unused]] ssize_t n = ::write(report_fd, &report, sizeof report);
    ::_exit(127);
}

// The child, between fork and exec: async-signal-safe calls only. Every
// signal is blocked on entry (the parent blocked them around fork).
[[noreturn]] void become_tool(const Launch& launch) {
    // Handlers of ours (the window's close on SIGTERM) must not run in the
    // child once signals are let through, and the signals that a tool must
    // feel (SIGPIPE, which the command line ignores) get their default.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP)
            continue;
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0)
            continue; // one that the C library keeps for itself
        bool caught = (current.sa_flags & SA_SIGINFO) != 0 ||
                      (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        bool always = sig == SIGPIPE || sig == SIGINT || sig == SIGTERM || sig == SIGHUP ||
                      sig == SIGQUIT || sig == SIGCHLD;
        if (caught || (always && current.sa_handler != SIG_DFL))
            ::sigaction(sig, &default_action, nullptr);
    }

    int report_fd = launch.report_fd;
    // Own process group, so a stop also reaches what the tool starts itself.
    if (::setpgid(0, 0) != 0)
        child_fails(report_fd, Stage::ProcessGroup, errno);
    // The tool ends with the thread that started it, even after SIGKILL of
    // the program. If that thread is gone already, the signal will never come.
    if (::prctl(PR_SET_PDEATHSIG, static_cast<unsigned long>(SIGKILL)) != 0)
        child_fails(report_fd, Stage::ParentDeath, errno);
    if (::getppid() != launch.parent)
        ::_exit(127);

    // Descriptors 0 to 2 are about to be replaced: first move any of ours
    // that sits there (a program started with them closed) out of the way.
    int fds[4] = {launch.null_fd, launch.out_fd, launch.err_fd, report_fd};
    for (int& fd : fds) {
        if (fd <= STDERR_FILENO) {
            int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (moved < 0)
                child_fails(report_fd, Stage::Streams, errno);
            fd = moved;
        }
    }
    report_fd = fds[3];
    // ffmpeg reads keyboard commands ("q" ends it) from any standard input,
    // and in a process group of its own a tool must not touch a terminal:
    // /dev/null, whatever ours is. dup2 leaves the copies open across exec.
    for (int target = 0; target < 3; ++target) {
        if (::dup2(fds[target], target) < 0)
            child_fails(report_fd, Stage::Streams, errno);
    }

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // execvp's search, with the places worked out in the parent: go on past
    // a place without the program, remember one that may not be run.
    int error = ENOENT;
    bool denied = false;
    for (const std::string& candidate : launch.candidates) {
        ::execve(candidate.c_str(), launch.argv.data(), environ);
        error = errno;
        switch (error) {
        case EACCES:
            denied = true;
            continue;
        case ENOENT:
        case ENOTDIR:
        case ESTALE:
        case ENODEV:
        case ETIMEDOUT:
            continue;
        default:
            break;
        }
        break;
    }
    child_fails(report_fd, Stage::Exec, denied ? EACCES : error);
}

// In English; the caller translates.
const char* stage_text(Stage stage) {
    switch (stage) {
    case Stage::Streams:
        return N_("cannot set up its standard streams");
    case Stage::ProcessGroup:
        return N_("cannot give it a process group of its own");
    case Stage::ParentDeath:
        return N_("cannot tie it to this program's life");
    case Stage::Exec:
        break;
    }
    return N_("cannot run it");
}

// Starts the tool: its own process group, /dev/null as standard input,
// killed when the calling thread ends. A program that cannot be found or run
// is ToolNotFoundError; any other failure of the start, std::system_error.
// Held back while the tools are paused; a stop meanwhile is Cancelled.
pid_t spawn(const Command& command, int out_fd, int err_fd, std::stop_token stop) {
    if (command.empty())
        throw std::invalid_argument("Empty command");
    Launch launch;
    launch.candidates = search_candidates(command[0]);
    if (launch.candidates.empty())
        throw ToolNotFoundError(command[0]);
    launch.argv.reserve(command.size() + 1);
    for (const auto& arg : command)
        launch.argv.push_back(const_cast<char*>(arg.c_str()));
    launch.argv.push_back(nullptr);
    launch.parent = ::getpid();
    launch.out_fd = out_fd;
    launch.err_fd = err_fd;
    UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null_fd.get() < 0)
        throw_errno(i18n::say(N_("Cannot open {file}"), {{"file", "/dev/null"}}), errno);
    launch.null_fd = null_fd.get();
    // Closed by a successful exec: the parent reads nothing then.
    Pipe report = make_pipe();
    launch.report_fd = report.write_end.get();

    std::unique_lock gate(pause_mutex);
    if (!pause_ended.wait(gate, stop, [] { return !held; }))
        throw Cancelled();

    // No handler may run in the child before it has reset them all.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = ::fork();
    if (pid == 0)
        become_tool(launch);
    int fork_error = errno;
    if (pid > 0) {
        // The child makes its group too; made here as well, the group is
        // there to be stopped from the moment the pid is known. (Refused once
        // the child has run exec, by which time the child made it.)
        ::setpgid(pid, pid);
        remember_tool(pid);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0)
        throw_errno(i18n::say(N_("Cannot start '{program}'"), {{"program", command[0]}}),
                    fork_error);

    report.write_end.reset();
    Report got{};
    size_t have = 0;
    while (have < sizeof got) {
        ssize_t n =
            ::read(report.read_end.get(), reinterpret_cast<char*>(&got) + have, sizeof got - have);
        if (n > 0)
            have += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    if (have == 0)
        return pid; // the tool runs
    forget_tool(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (have < sizeof got)
        throw i18n::Error(i18n::say(N_("Cannot start '{program}': it ended before it ran"),
                                    {{"program", command[0]}}));
    if (got.stage == Stage::Exec &&
        (got.error == ENOENT || got.error == ENOTDIR || got.error == EACCES))
        throw ToolNotFoundError(command[0]);
    const char* pattern = N_("Cannot start '{program}': {stage}");
    const char* stage = stage_text(got.stage);
    throw_errno({i18n::format(pattern, {{"program", command[0]}, {"stage", stage}}),
                 i18n::format(_(pattern), {{"program", command[0]}, {"stage", _(stage)}})},
                got.error);
}

struct Streams {
    std::string out;
    std::string err;
    const std::function<void(std::string_view)>* on_out = nullptr;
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
        // Looked at without reaping first: the pid must leave the running
        // tools while it is still the tool's.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
            if (errno != EINTR)
                throw_errno(
                    i18n::say(N_("Cannot wait for '{pid}'"), {{"pid", std::to_string(pid)}}),
                    errno);
            return;
        }
        if (info.si_pid != pid)
            return; // still running
        forget_tool(pid);
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0) {
            if (errno != EINTR)
                throw_errno(
                    i18n::say(N_("Cannot wait for '{pid}'"), {{"pid", std::to_string(pid)}}),
                    errno);
        }
        status = st;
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
            throw_errno(i18n::say(N_("Cannot wait for the tool"), {}), errno);
        }

        if (stop_index >= 0 && (pfds[stop_index].revents & POLLIN)) {
            stopping = true;
            ::kill(-pid, SIGTERM);
            // A paused tool acts on SIGTERM only once it is continued.
            ::kill(-pid, SIGCONT);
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
                if (s == 0 && streams && streams->on_out && *streams->on_out)
                    (*streams->on_out)(std::string_view(buffer, static_cast<size_t>(got)));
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
        forget_tool(pid);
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
        const char* pattern = N_("'{program}' wrote text that is not valid UTF-8 on its {stream} "
                                 "(byte {byte} at position {position})");
        const std::string position = std::to_string(*pos);
        throw InvalidTextError({i18n::format(pattern, {{"program", command[0]},
                                                       {"stream", stream},
                                                       {"byte", byte},
                                                       {"position", position}}),
                                i18n::format(_(pattern), {{"program", command[0]},
                                                          {"stream", _(stream)},
                                                          {"byte", byte},
                                                          {"position", position}})});
    }
}

} // namespace

ToolExitError::ToolExitError(Command command, int returncode,
                             std::optional<std::string> stderr_text)
    : ToolExitError(exit_description(command, returncode), command, returncode,
                    std::move(stderr_text)) {}

ToolExitError::ToolExitError(const i18n::Said& what, const Command& command, int returncode,
                             std::optional<std::string> stderr_text)
    : std::runtime_error(what.shown), i18n::EnglishText(what.english), command_(command),
      returncode_(returncode), stderr_(std::move(stderr_text)) {}

ToolNotFoundError::ToolNotFoundError(const std::string& program)
    : ToolNotFoundError(
          i18n::say(N_("No such program or not executable: '{program}'"), {{"program", program}}),
          program) {}

ToolNotFoundError::ToolNotFoundError(const i18n::Said& what, const std::string& program)
    : std::runtime_error(what.shown), i18n::EnglishText(what.english), program_(program) {}

std::string without_error_prefix(const std::string& message) {
    const std::string pattern = _("Error: {message}");
    const std::string prefix = pattern.substr(0, pattern.find("{message}"));
    for (const std::string& p : {prefix, std::string("Error: ")})
        if (!p.empty() && message.starts_with(p))
            return message.substr(p.size());
    return message;
}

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
    return run_tool(command, std::function<void(std::string_view)>{}, std::move(stop));
}

ToolResult run_tool(const Command& command, const std::function<void(std::string_view)>& on_output,
                    std::stop_token stop) {
    if (stop.stop_requested())
        throw Cancelled();
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    pid_t pid = spawn(command, out.write_end.get(), err.write_end.get(), stop);
    out.write_end.reset();
    err.write_end.reset();
    Streams streams;
    streams.on_out = &on_output;
    int status = supervise_reaping(pid, out.read_end.get(), err.read_end.get(), &streams, stop);
    check_utf8(command, streams.out, N_("standard output"));
    check_utf8(command, streams.err, N_("standard error"));
    int code = returncode_of(status);
    if (code != 0)
        throw ToolExitError(command, code, std::move(streams.err));
    return ToolResult{std::move(streams.out), std::move(streams.err)};
}

void pause_with_tools(int sig) noexcept {
    int saved_errno = errno;
    signal_tools(SIGSTOP);
    std::int64_t stopped_at = monotonic_ns();
    // Raised again with its default action, the signal stops the whole
    // program right here until SIGCONT. raise, not kill: sent to the process,
    // another thread could take it while this one ran on to continue the tools.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    struct sigaction ours {};
    ::sigaction(sig, &default_action, &ours);
    sigset_t just_this, mask;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, &mask);
    ::raise(sig);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(sig, &ours, nullptr);
    paused_ns.fetch_add(monotonic_ns() - stopped_at);
    signal_tools(SIGCONT);
    errno = saved_errno;
}

std::chrono::nanoseconds paused_time() noexcept {
    std::int64_t total = paused_ns.load();
    if (std::int64_t since = held_since_ns.load(); since != 0)
        total += monotonic_ns() - since;
    return std::chrono::nanoseconds(total);
}

void pause_tools() {
    std::lock_guard lock(pause_mutex);
    if (held)
        return;
    held = true;
    held_flag.store(true);
    held_since_ns.store(monotonic_ns());
    signal_tools(SIGSTOP);
}

void resume_tools() {
    {
        std::lock_guard lock(pause_mutex);
        if (!held)
            return;
        held = false;
        held_flag.store(false);
        paused_ns.fetch_add(monotonic_ns() - held_since_ns.exchange(0));
        signal_tools(SIGCONT);
    }
    pause_ended.notify_all();
}

bool tools_paused() noexcept {
    return held_flag.load();
}

void run_tool(const Command& command, int output_fd, std::stop_token stop) {
    if (stop.stop_requested())
        throw Cancelled();
    pid_t pid = spawn(command, output_fd, output_fd, stop);
    int status = supervise_reaping(pid, -1, -1, nullptr, stop);
    int code = returncode_of(status);
    if (code != 0)
        throw ToolExitError(command, code, std::nullopt);
}

} // namespace vc
