// SPDX-License-Identifier: GPL-3.0-or-later
#include "user_service.h"

#include "bus.h"
#include "i18n.h"
#include "paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace vc::user_service {

namespace {

// Runs one watcher service per folder through the systemd user manager over D-Bus: reads its
// state, sets it up and starts it, or stops and disables it. The folder's path becomes the
// instance part of a template unit's name, so one path leads every operation to the same unit and
// the same drop-in file. That drop-in holds the folder's options; systemd sees a change to it only
// after a reload, so the order of file changes, reloads and jobs matters. Starts and stops are
// jobs that the manager carries out on its own, and run_job waits for the signal that tells how
// one ended.
constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";
constexpr const char* kDropIn = "options.conf";
// Stopping may wait for the watcher's TimeoutStopSec and its SIGKILL.
constexpr auto kJobWait = std::chrono::seconds(60);
// How long a started watcher is watched for an end at once (a bad option).
constexpr auto kEndsAtOnce = std::chrono::milliseconds(1000);

using bus::BusError;
using bus::BusPtr;
using bus::MessagePtr;
using bus::SlotPtr;

// Prefers the text that came with the D-Bus error, then the error's name, and last the errno text
// of r. That last step negates r, so r must be a negative errno; callers that have no code of
// their own pass -EIO.
std::string describe(int r, const sd_bus_error& error) {
    if (sd_bus_error_is_set(&error))
        return error.message ? error.message : error.name;
    return std::strerror(-r);
}

std::string config_home() {
    // A relative or empty XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and
    // HOME decides instead.
    if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && dir[0] == '/')
        return dir;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

// One connection to the user's manager for one request.
class Manager {
public:
    // False with error set when no manager answers.
    bool open(std::string& error) {
        sd_bus* raw = nullptr;
        int r = sd_bus_open_user(&raw);
        // The pointer is handed to bus_ before r is checked, so that every way out of this method
        // leaves ownership in one place.
        bus_.reset(raw);
        if (r < 0) {
            bus_.reset();
            error = i18n::format(_("No session bus to reach the systemd user manager: {why}"),
                                 {{"why", std::strerror(-r)}});
            return false;
        }
        BusError e;
        char* version = nullptr;
        // An open bus does not prove that a manager is on it, so one cheap property is read as a
        // probe. The version itself is thrown away; only whether the read succeeded counts.
        r = sd_bus_get_property_string(bus_.get(), kSystemd, kPath, kManager, "Version", &e.error,
                                       &version);
        std::free(version);
        if (r < 0) {
            error = i18n::format(_("No systemd user manager answers: {why}"),
                                 {{"why", describe(r, e.error)}});
            return false;
        }
        return true;
    }

    sd_bus* bus() const { return bus_.get(); }

    // The unit's object path, loading the unit when systemd has not yet.
    std::string load(const std::string& unit, BusError& e) {
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call_method(bus(), kSystemd, kPath, kManager, "LoadUnit", &e.error, &reply,
                                   "s", unit.c_str());
        // The reply is owned from here on. The path read below points into the message, and the
        // returned string copies it before the message is released.
        MessagePtr owned(reply);
        const char* path = nullptr;
        if (r < 0 || sd_bus_message_read(reply, "o", &path) < 0)
            return {};
        return path;
    }

    // Gives an empty string when the property cannot be read, so a comparison with an expected
    // state such as "active" simply fails. The value is allocated by sd-bus and freed here; on
    // failure it is still null, which free accepts.
    std::string unit_property(const std::string& object, const char* name) {
        BusError e;
        char* value = nullptr;
        std::string result;
        if (sd_bus_get_property_string(bus(), kSystemd, object.c_str(), kUnit, name, &e.error,
                                       &value) >= 0)
            result = value;
        std::free(value);
        return result;
    }

    // Empty when the unit is loaded, else why not ("Unit … not found.").
    std::string load_problem(const std::string& unit, const std::string& object) {
        // LoadUnit can hand out an object even for a unit that has no file, so a path from load()
        // is not enough: LoadState has to be looked at as well.
        const std::string state = unit_property(object, "LoadState");
        if (state == "loaded")
            return {};
        BusError e;
        sd_bus_message* reply = nullptr;
        // LoadError is a pair of error name and message. The message is the better text for a
        // user; when it is empty or unreadable, the unit's name and its state serve instead, as in
        // "x.service: masked".
        int r = sd_bus_get_property(bus(), kSystemd, object.c_str(), kUnit, "LoadError", &e.error,
                                    &reply, "(ss)");
        MessagePtr owned(reply);
        const char* name = nullptr;
        const char* message = nullptr;
        if (r >= 0 && sd_bus_message_read(reply, "(ss)", &name, &message) >= 0 && message &&
            *message)
            return message;
        return unit + ": " + state;
    }

    std::vector<std::string> drop_ins(const std::string& object) {
        BusError e;
        char** paths = nullptr;
        std::vector<std::string> found;
        if (sd_bus_get_property_strv(bus(), kSystemd, object.c_str(), kUnit, "DropInPaths",
                                     &e.error, &paths) >= 0 &&
            paths) {
            // Both the null-terminated array and each string in it belong to the caller, hence one
            // free per entry here and one for the array after the loop.
            for (char** p = paths; *p; ++p) {
                found.emplace_back(*p);
                std::free(*p);
            }
        }
        std::free(paths);
        return found;
    }

    // The program that the unit's own ExecStart= runs, as systemd found it.
    std::string program(const std::string& object) {
        BusError e;
        sd_bus_message* reply = nullptr;
        // ExecStart is an array of structs, one per command, with the program's path as first
        // field. The code enters the array, then its first struct, and reads just that string.
        int r =
            sd_bus_get_property(bus(), kSystemd, object.c_str(), "org.freedesktop.systemd1.Service",
                                "ExecStart", &e.error, &reply, "a(sasbttttuii)");
        MessagePtr owned(reply);
        const char* path = nullptr;
        if (r >= 0)
            r = sd_bus_message_enter_container(reply, 'a', "(sasbttttuii)");
        if (r > 0)
            r = sd_bus_message_enter_container(reply, 'r', "sasbttttuii");
        if (r > 0)
            r = sd_bus_message_read(reply, "s", &path);
        // Entering a container gives 0 when there is nothing in it, so a unit without any command
        // ends here with r at 0 and an empty result, the same as a failed call.
        return r > 0 && path ? path : "";
    }

    // Makes the manager read its unit files again. Until then it goes on with the drop-ins it read
    // earlier, whatever is on disk now.
    bool reload(std::string& error) {
        BusError e;
        int r =
            sd_bus_call_method(bus(), kSystemd, kPath, kManager, "Reload", &e.error, nullptr, "");
        if (r < 0)
            error = i18n::format(_("systemd could not reload its units: {why}"),
                                 {{"why", describe(r, e.error)}});
        return r >= 0;
    }

    // Runs StartUnit, RestartUnit or StopUnit and waits for its job's end:
    // the job's result ("done", "failed", ...), or empty with e set when
    // systemd refused the request.
    std::string run_job(const char* method, const std::string& unit, BusError& e) {
        std::map<std::string, std::string> ended; // job -> result
        sd_bus_slot* slot = nullptr;
        // The match is set up before the job is requested. A short job could otherwise be over,
        // and its signal gone, before anyone listened. The job's id is not known yet, so the
        // handler notes every job that ends, those of other units included.
        int r = sd_bus_match_signal(bus(), &slot, kSystemd, kPath, kManager, "JobRemoved",
                                    &Manager::on_job_removed, &ended);
        // Declared after the map, so it is destroyed before it: the handler cannot be called with
        // a pointer to a map that is gone.
        SlotPtr match(slot);
        if (r < 0) {
            sd_bus_error_set_errno(&e.error, r);
            return {};
        }
        // Without a subscriber systemd may keep its job signals to itself.
        sd_bus_call_method(bus(), kSystemd, kPath, kManager, "Subscribe", nullptr, nullptr, "");
        sd_bus_message* reply = nullptr;
        // The mode "replace" lets this job take the place of a conflicting one that is already
        // queued for the unit, such as a stop still waiting when a start is asked for.
        r = sd_bus_call_method(bus(), kSystemd, kPath, kManager, method, &e.error, &reply, "ss",
                               unit.c_str(), "replace");
        MessagePtr owned(reply);
        const char* job = nullptr;
        if (r < 0 || sd_bus_message_read(reply, "o", &job) < 0) {
            // An empty result promises the caller that e is set. Here the call itself succeeded
            // and only its reply was unusable, so the error has to be filled in by hand.
            if (r >= 0)
                sd_bus_error_set_const(&e.error, SD_BUS_ERROR_INVALID_ARGS, "no job");
            return {};
        }
        const std::string id = job;
        const auto deadline = std::chrono::steady_clock::now() + kJobWait;
        // The signal may have come in while the method call waited for its reply; sd-bus then
        // keeps it queued, and sd_bus_process delivers it to the handler. A positive return means
        // that something was handled and more may be queued, so the map is checked again before
        // any waiting.
        while (!ended.contains(id)) {
            r = sd_bus_process(bus(), nullptr);
            if (r < 0)
                break;
            if (r > 0)
                continue;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::seconds(0))
                return "timeout";
            const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left);
            // Sleeps until the bus has something or the rest of the time is used up. Waking up
            // proves nothing by itself; the loop looks at the map and the deadline again.
            if (sd_bus_wait(bus(), std::uint64_t(usec.count())) < 0)
                break;
        }
        auto found = ended.find(id);
        // A break out of the loop means that the bus failed. The job may still be going on in
        // systemd, but its end can no longer be heard, which "disconnected" reports as a result of
        // its own beside "timeout".
        return found == ended.end() ? "disconnected" : found->second;
    }

private:
    // Called by sd_bus_process inside run_job, on the same thread, so the map needs no lock.
    // Returning 0 leaves the message to other handlers too.
    static int on_job_removed(sd_bus_message* m, void* data, sd_bus_error*) {
        std::uint32_t id = 0;
        const char* job = nullptr;
        const char* unit = nullptr;
        const char* result = nullptr;
        if (sd_bus_message_read(m, "uoss", &id, &job, &unit, &result) >= 0)
            (*static_cast<std::map<std::string, std::string>*>(data))[job] = result;
        return 0;
    }

    BusPtr bus_;
};

// A missing or unreadable file gives the same empty text as an empty one. For enable_and_start
// that means "no earlier drop-in".
std::string read_text(const std::string& path) {
    try {
        return paths::read_file(path);
    } catch (const std::exception&) {
        return {};
    }
}

// Written whole to a temporary beside it and renamed, so that systemd never
// reads half of it.
bool write_text(const std::string& path, const std::string& text, std::string& error) {
    const std::string dir = paths::dir_name(path);
    std::error_code made;
    // A failure here is not reported on its own: without the folder the open below fails, and its
    // errno becomes the message.
    std::filesystem::create_directories(dir, made);
    // The temporary lies in the same folder because rename replaces a file in one step only within
    // one file system. Its name does not end in ".conf", so systemd does not take a leftover for a
    // drop-in.
    const std::string temporary = dir + "/." + paths::base_name(path) + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    // One write may take only part of the text, so done counts the bytes that are through and the
    // next call goes on from there. An interrupted call wrote nothing and is repeated.
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    // Kept before close, which may set errno anew and so hide why the open or the write failed.
    const int saved = errno;
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    // With ok still true it was the rename that failed, and errno is its own. It is read before
    // unlink can change it.
    const int why = ok ? errno : saved;
    ::unlink(temporary.c_str());
    error = i18n::format(_("Could not write {file}: {why}"),
                         {{"file", path}, {"why", std::strerror(why)}});
    return false;
}

bool remove_drop_in(const std::string& unit, std::string& error) {
    const std::string file = drop_in_path(unit);
    // A file that is not there counts as removed, so the call can be repeated and also works for a
    // folder that never had options.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        error = i18n::format(_("Could not remove {file}: {why}"),
                             {{"file", file}, {"why", std::strerror(errno)}});
        return false;
    }
    // The folder goes with it unless someone put more there.
    ::rmdir(paths::dir_name(file).c_str());
    return true;
}

// The pattern comes in already translated. It may use {unit} more than once or in another order,
// since values are filled in by name.
std::string job_failure(const char* pattern, const std::string& unit, const std::string& result) {
    return i18n::format(pattern, {{"unit", unit}, {"result", result}});
}

} // namespace

// Follows systemd's path escaping, the form of systemd-escape --path: "/home/me/My Videos/"
// becomes "home-me-My\x20Videos". Any deviation would give a unit whose instance name systemd
// turns back into another folder.
std::string escape_path(const std::string& absolute_path) {
    std::string simple;
    // Drops leading slashes and all but the first of a run, so "//a//b/" becomes "a/b/" here, and
    // the loop below takes off the last slash. The root folder has nothing left and is written as
    // "-".
    for (char c : absolute_path)
        if (c != '/' || (!simple.empty() && simple.back() != '/'))
            simple += c;
    while (!simple.empty() && simple.back() == '/')
        simple.pop_back();
    if (simple.empty())
        return "-";
    std::string escaped;
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < simple.size(); ++i) {
        // The unsigned type matters for the hex digits: a UTF-8 byte such as 0xc3 would be
        // negative as a signed char and index outside kHex.
        const unsigned char c = static_cast<unsigned char>(simple[i]);
        // A dash is not plain, because "-" stands for a slash: "a-b" becomes "a\x2db", which keeps
        // it apart from "a/b". A dot is escaped only as the very first character, so "/.cache"
        // gives "\x2ecache".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == ':' || c == '_' || (c == '.' && i > 0);
        if (c == '/')
            escaped += '-';
        else if (plain)
            escaped += char(c);
        else {
            escaped += "\\x";
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xf];
        }
    }
    return escaped;
}

std::string watch_unit_name(const std::string& folder) {
    // The folder "/home/me/in" gives "video-converter-watch@home-me-in.service". The path is made
    // absolute first, so that a relative spelling leads to the same unit as the full one.
    return "video-converter-watch@" + escape_path(paths::absolute_normalized(folder)) + ".service";
}

std::string drop_in_path(const std::string& unit) {
    // The directory carries the full instance name, so the options apply to this one folder's
    // watcher and not to the template's other instances.
    return config_home() + "/systemd/user/" + unit + ".d/" + kDropIn;
}

std::string exec_line(const std::vector<std::string>& words) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty())
            line += ' ';
        // Every word is quoted, needed or not. That keeps spaces inside one argument and lets an
        // empty word survive as "".
        line += '"';
        for (char ch : word) {
            // Without the unsigned type, bytes of UTF-8 text could compare as less than 0x20 and
            // be escaped as control characters. As it is they pass through unchanged, while a tab
            // becomes \x09.
            const auto c = static_cast<unsigned char>(ch);
            if (c == '"' || c == '\\') {
                line += '\\';
                line += ch;
            } else if (c == '%' || c == '$') {
                // Specifiers and variables: doubled, they stand for themselves.
                line += ch;
                line += ch;
            } else if (c < 0x20 || c == 0x7f) {
                line += "\\x";
                line += kHex[c >> 4];
                line += kHex[c & 0xf];
            } else {
                line += ch;
            }
        }
        line += '"';
    }
    return line;
}

Status status(const std::string& folder) {
    Status s;
    const std::string unit = watch_unit_name(folder);
    Manager m;
    if (!m.open(s.error))
        return s;
    // From here on the manager is known to answer. An error set later is about the unit, and
    // available stays true beside it.
    s.available = true;
    BusError e;
    const std::string object = m.load(unit, e);
    if (object.empty()) {
        s.error = i18n::format(_("systemd cannot load {unit}: {why}"),
                               {{"unit", unit}, {"why", describe(-EIO, e.error)}});
        return s;
    }
    // Read before the load problem is checked, so the state is filled in even for a unit that
    // cannot be loaded, such as one still running after its file was removed.
    s.active_state = m.unit_property(object, "ActiveState");
    if (std::string problem = m.load_problem(unit, object); !problem.empty()) {
        s.error = i18n::format(_("systemd cannot load {unit}: {why}"),
                               {{"unit", unit}, {"why", problem}});
        return s;
    }
    sd_bus_message* reply = nullptr;
    BusError fe;
    // Asks about the unit file and not the loaded unit: being enabled is a matter of links on disk
    // and independent of whether the watcher runs now.
    int r = sd_bus_call_method(m.bus(), kSystemd, kPath, kManager, "GetUnitFileState", &fe.error,
                               &reply, "s", unit.c_str());
    MessagePtr owned(reply);
    const char* state = nullptr;
    if (r >= 0 && sd_bus_message_read(reply, "s", &state) >= 0)
        s.enabled = std::strcmp(state, "enabled") == 0;
    else
        s.error = i18n::format(_("systemd cannot load {unit}: {why}"),
                               {{"unit", unit}, {"why", describe(r, fe.error)}});
    return s;
}

bool enable_and_start(const std::string& folder, const std::vector<std::string>& flags,
                      std::string& error) {
    const std::string unit = watch_unit_name(folder);
    Manager m;
    if (!m.open(error))
        return false;
    // The program comes from the unit as installed, not from a drop-in of
    // ours that an earlier install left.
    const std::string file = drop_in_path(unit);
    // Kept for two uses: a non-empty text means that an old drop-in must go first, and near the
    // end it is compared with the new text to decide on a restart.
    const std::string before = read_text(file);
    // Removing the file is not enough, since the manager still holds the old ExecStart= until it
    // reloads; program() would then return the path from the drop-in.
    if (!before.empty() && (!remove_drop_in(unit, error) || !m.reload(error)))
        return false;
    BusError e;
    std::string object = m.load(unit, e);
    std::string problem = object.empty() ? describe(-EIO, e.error) : m.load_problem(unit, object);
    const std::string program = problem.empty() ? m.program(object) : "";
    if (problem.empty() && program.empty())
        problem = "ExecStart=";
    if (!problem.empty()) {
        error = i18n::format(_("systemd cannot load {unit}: {why}"),
                             {{"unit", unit}, {"why", problem}});
        return false;
    }
    // Has to be read before the start job below, after which a watcher that ran all along and one
    // just started look alike.
    const bool was_active = m.unit_property(object, "ActiveState") == "active";

    std::vector<std::string> words = {program, "--watch", "--notify"};
    words.insert(words.end(), flags.begin(), flags.end());
    words.push_back("--");
    words.push_back(paths::absolute_normalized(folder));
    // The empty ExecStart= clears the command list inherited from the unit. Without it the new
    // line would be added as a second command instead of replacing the installed one.
    const std::string text = "# This folder's watcher, with the options that Video Converter was "
                             "given for it.\n[Service]\nExecStart=\nExecStart=" +
                             exec_line(words) + "\n";
    if (!write_text(file, text, error))
        return false;

    sd_bus_message* reply = nullptr;
    BusError ee;
    // The arguments are an array of one unit name and two flags. The first flag at 0 makes the
    // enabling last beyond this boot, the second at 0 leaves conflicting links alone instead of
    // replacing them.
    int r = sd_bus_call_method(m.bus(), kSystemd, kPath, kManager, "EnableUnitFiles", &ee.error,
                               &reply, "asbb", 1, unit.c_str(), 0, 0);
    MessagePtr owned(reply);
    if (r < 0) {
        error = i18n::format(_("Could not enable {unit}: {why}"),
                             {{"unit", unit}, {"why", describe(r, ee.error)}});
        return false;
    }
    if (!m.reload(error))
        return false;
    object = m.load(unit, e);
    // Checks that the manager really took up the file, for example when it looks in another
    // configuration folder than this program's environment names. Starting anyway would run the
    // watcher without the chosen options. The paths are compared as plain text.
    const auto read = m.drop_ins(object);
    if (std::find(read.begin(), read.end(), file) == read.end()) {
        error = i18n::format(_("systemd does not read the watcher's options from {file}."),
                             {{"file", file}});
        return false;
    }

    // A watcher that runs with other options starts again with these.
    const char* method = was_active && before != text ? "RestartUnit" : "StartUnit";
    BusError je;
    const std::string result = m.run_job(method, unit, je);
    if (result.empty()) {
        error = i18n::format(_("Could not start {unit}: {why}"),
                             {{"unit", unit}, {"why", describe(-EIO, je.error)}});
        return false;
    }
    // The job ends once the watcher runs; one given a bad option ends at once.
    bool running = result == "done";
    // Ten checks, 100 ms apart, make up the one second of kEndsAtOnce. The first check that does
    // not find the unit active ends the loop, so only a good start costs the full second.
    for (int i = 0; running && i < 10; ++i) {
        std::this_thread::sleep_for(kEndsAtOnce / 10);
        running = m.unit_property(object, "ActiveState") == "active";
    }
    if (!running) {
        std::string why = result;
        // A "done" here means that the job succeeded and the watcher ended afterwards, so the
        // service's own Result tells more, such as "exit-code". Other job results are shown as
        // they are.
        if (why == "done") {
            char* value = nullptr;
            BusError pe;
            if (sd_bus_get_property_string(m.bus(), kSystemd, object.c_str(),
                                           "org.freedesktop.systemd1.Service", "Result", &pe.error,
                                           &value) >= 0)
                why = value;
            std::free(value);
        }
        // TRANSLATORS: {result} is systemd's word for how the start ended,
        // such as "failed" or "exit-code"; the command shows the watcher's
        // own messages.
        error = job_failure(_("{unit} did not start ({result}); journalctl --user -u '{unit}' "
                              "tells why."),
                            unit, why);
        return false;
    }
    return true;
}

bool stop_and_disable(const std::string& folder, std::string& error) {
    const std::string unit = watch_unit_name(folder);
    Manager m;
    if (!m.open(error))
        return false;
    // Every step below is tried even when an earlier one failed, so that as much as possible is
    // cleared away. ok turns false at the first failure, and from then on error is not
    // overwritten.
    bool ok = true;
    BusError se;
    const std::string result = m.run_job("StopUnit", unit, se);
    // A unit that systemd does not know is not running either, so NoSuchUnit counts as stopped.
    if (result.empty() && !se.is("org.freedesktop.systemd1.NoSuchUnit")) {
        error = i18n::format(_("Could not stop {unit}: {why}"),
                             {{"unit", unit}, {"why", describe(-EIO, se.error)}});
        ok = false;
    } else if (!result.empty() && result != "done") {
        error = job_failure(_("{unit} did not stop ({result})."), unit, result);
        ok = false;
    }
    sd_bus_message* reply = nullptr;
    BusError de;
    int r = sd_bus_call_method(m.bus(), kSystemd, kPath, kManager, "DisableUnitFiles", &de.error,
                               &reply, "asb", 1, unit.c_str(), 0);
    MessagePtr owned(reply);
    // The template may be gone with its package; then nothing is enabled.
    if (r < 0 && ok && !de.is(SD_BUS_ERROR_FILE_NOT_FOUND) &&
        !de.is("org.freedesktop.systemd1.NoSuchUnit")) {
        error = i18n::format(_("Could not disable {unit}: {why}"),
                             {{"unit", unit}, {"why", describe(r, de.error)}});
        ok = false;
    }
    std::string more;
    // The removal stands on the left of && so that it runs in any case; ok only decides whether
    // its message is passed on.
    if (!remove_drop_in(unit, more) && ok) {
        error = more;
        ok = false;
    }
    // Last, because only a reload after the removal makes the manager drop the options and notice
    // the removed links.
    if (!m.reload(more) && ok) {
        error = more;
        ok = false;
    }
    return ok;
}

} // namespace vc::user_service
