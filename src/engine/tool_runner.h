// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs an outside tool from an argument vector (no shell) and waits for it.
// The tool gets the program's environment and working directory, /dev/null as
// standard input whatever the program's own is (ffmpeg takes keyboard
// commands from any standard input), a process group of its own, and the
// parent-death signal: it is killed when the thread that started it ends, for
// whatever reason, SIGKILL of the program included.

#include "i18n.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

using Command = std::vector<std::string>;

// The captured output of a run that ended with status 0.
struct ToolResult {
    std::string stdout_text;
    std::string stderr_text;
};

// The tool ended with a non-zero status or by a signal.
class ToolExitError : public std::runtime_error, public i18n::EnglishText {
public:
    ToolExitError(Command command, int returncode, std::optional<std::string> stderr_text);
    const Command& command() const { return command_; }
    // The exit status, or minus the signal number for a run ended by a signal.
    int returncode() const { return returncode_; }
    // The captured standard error; nothing in file mode.
    const std::optional<std::string>& stderr_text() const { return stderr_; }

private:
    ToolExitError(const i18n::Said& what, const Command& command, int returncode,
                  std::optional<std::string> stderr_text);
    Command command_;
    int returncode_;
    std::optional<std::string> stderr_;
};

// The program named first in the command cannot be found or run.
class ToolNotFoundError : public std::runtime_error, public i18n::EnglishText {
public:
    explicit ToolNotFoundError(const std::string& program);
    const std::string& program() const { return program_; }

private:
    ToolNotFoundError(const i18n::Said& what, const std::string& program);
    std::string program_;
};

// Captured output that is not valid UTF-8 text.
class InvalidTextError : public i18n::Error {
public:
    using i18n::Error::Error;
};

// A stop was requested: the tool was ended and reaped. Not a failure of the
// operation that ran it, so operations let it pass without a message.
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("Cancelled") {}
};

// Why a tool's run failed, kept for a window that shows it (the console has
// it already).
struct ToolCause {
    // What the tool wrote on standard error; empty when it wrote nothing, or
    // did not run. A tool that writes into a log of its own (ffmpeg) leaves
    // it here empty and sets in_log.
    std::string output;
    bool in_log = false;
    // The operation's first message about the failure, in the user's language.
    std::string message;
    // The failure in one line: the tool's last line that says something,
    // else message without its "Error: ".
    std::string said;
};

// message without the "Error: " in front (in the user's language, as
// "Error: {message}" reads there), when it has one.
std::string without_error_prefix(const std::string& message);

// The command as one readable text, arguments quoted where needed.
std::string describe_command(const Command& command);

// Captured mode: both streams read as they come and returned as UTF-8 text.
// Output that is not valid UTF-8 fails with InvalidTextError, whatever the
// exit status. On a stop the tool gets SIGTERM, then SIGKILL after a short
// grace, and Cancelled is thrown.
ToolResult run_tool(const Command& command, std::stop_token stop = {});

// Captured mode that also hands each piece of standard output, as it is read,
// to on_output on the calling thread, for a tool that reports as it goes. The
// pieces follow the pipe, not the lines. An exception from on_output ends the
// tool and passes through.
ToolResult run_tool(const Command& command, const std::function<void(std::string_view)>& on_output,
                    std::stop_token stop = {});

// File mode: both streams go into output_fd, which the caller opened.
void run_tool(const Command& command, int output_fd, std::stop_token stop = {});

// A handler for SIGTSTP, SIGTTIN and SIGTTOU (async-signal-safe): the tools
// that run, each in a process group of its own, are out of reach of the
// terminal's Ctrl-Z, so it stops them with SIGSTOP, stops the program with
// the very signal (as the shell expects), and once the program is continued
// continues them. In an orphaned process group the kernel discards the
// signal: the program does not stop and the tools go on at once.
void pause_with_tools(int sig) noexcept;

// How long the tools have been stopped, all told: by pause_with_tools, and by
// pause_tools up to now, a pause still going on included.
std::chrono::nanoseconds paused_time() noexcept;

// The window's Pause: stops every tool that runs (SIGSTOP to its process
// group) and holds back any tool about to start until resume_tools, or until
// the stop of the run that starts it (Cancelled). A stop of a run ends its
// stopped tool as ever (SIGTERM, then SIGCONT so that it can act on it).
void pause_tools();
// Continues the stopped tools and lets the held ones start.
void resume_tools();
bool tools_paused() noexcept;

} // namespace vc
