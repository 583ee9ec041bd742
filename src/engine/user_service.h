// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The watcher's systemd user service, one instance per folder, asked of the
// user's systemd manager over the session bus. Every call opens its own
// connection and blocks until systemd has answered: call it off the thread
// that draws a window.

#include <string>
#include <vector>

namespace vc::user_service {

// The template that the instances are made from.
inline constexpr const char* TEMPLATE = "video-converter-watch@.service";

// video-converter-watch@<folder escaped as `systemd-escape --path`>.service,
// for the folder made absolute.
std::string watch_unit_name(const std::string& folder);

// The folder's path escaped as `systemd-escape --path` does it.
std::string escape_path(const std::string& absolute_path);

struct Status {
    // A user manager answered; when not, error says why.
    bool available = false;
    // The instance starts from login on.
    bool enabled = false;
    // systemd's ActiveState: "active", "inactive", "failed", "activating", ...
    std::string active_state;
    // What went wrong, translated; empty when all was answered.
    std::string error;

    bool active() const { return active_state == "active"; }
};

Status status(const std::string& folder);

// Has the folder watched from login on with these options of
// video-converter-cli (such as {"-o", "/home/me/My edit", "-q", "high"}),
// and now: they go whole into a drop-in of the instance (its ExecStart, under
// $XDG_CONFIG_HOME/systemd/user), the instance is enabled and started, or
// restarted when it ran with other options. Returns false with error set
// (translated) when systemd does not answer, the unit is not installed where
// systemd looks, or the watcher does not start or ends within a second (a bad
// option, a folder that is missing); it may then be left enabled, for
// stop_and_disable to undo.
bool enable_and_start(const std::string& folder, const std::vector<std::string>& flags,
                      std::string& error);

// Stops the instance, disables it and removes its drop-in. An instance that
// was never set up is no error.
bool stop_and_disable(const std::string& folder, std::string& error);

// The drop-in file that enable_and_start writes for a unit.
std::string drop_in_path(const std::string& unit);

// An ExecStart= line's words, each quoted so that systemd gives it back whole
// (spaces, quotes, "%", "$", backslashes and control characters included).
std::string exec_line(const std::vector<std::string>& words);

} // namespace vc::user_service
