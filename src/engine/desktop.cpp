// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop.h"

#include "bus.h"
#include "i18n.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Talks to the desktop over D-Bus: keeps the computer awake while work runs, shows progress on the
// launcher icon and sends notices whose button opens a folder. Public calls do not touch the bus
// themselves; they queue a task with post(), and one worker thread takes the queue in order, so
// the Bus state needs no lock. An eventfd wakes that thread out of poll(), which also waits for
// bus traffic such as a click on a notice. A work_started() is to be paired with a work_ended(),
// since the count between them decides when the inhibition and the icon are let go.
extern char** environ;

namespace vc::desktop {

namespace {

// logind and the portal answer at once when they are there.
constexpr std::uint64_t kAnswerUsec = 500'000;
// Shortest time between two icon updates that differ in the fraction alone.
constexpr auto kProgressGap = std::chrono::milliseconds(250);
constexpr const char* kIconPath = "/io/github/videoconverter/VideoConverter/LauncherEntry";

using bus::BusError;
using bus::BusPtr;
using bus::MessagePtr;
using bus::SlotPtr;

// Prefers what the bus told in words. Otherwise r is taken as a negative errno, as sd-bus returns
// it, so -ENOENT reads as "No such file or directory".
std::string describe(int r, const sd_bus_error& error) {
    if (sd_bus_error_is_set(&error))
        return error.message ? error.message : error.name;
    return std::strerror(-r);
}

// Appends {key: variant} entries to an open "a{sv}".
template <typename T>
int append_entry(sd_bus_message* m, const char* key, const char* type, T value) {
    // A step runs only while r is not negative, so the first error is what the caller gets. The
    // type is the variant's signature and must fit T, because sd-bus reads the value as a variadic
    // argument: "d" takes a double, "b" an int, "x" a 64-bit integer.
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", key);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'v', type);
    if (r >= 0)
        r = sd_bus_message_append(m, type, value);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

} // namespace

// What the worker thread knows and holds. It keeps a reference to the Session's own settings, so
// it must not outlive them.
struct Session::Bus {
    explicit Bus(const Settings& s) : settings(s) {}
    const Settings& settings;
    BusPtr session; // opened at first use; the portal's inhibition lives with it
    // Stops a failed open from being tried again on each use; run() clears it when a connection is
    // lost.
    bool session_tried = false;
    int work = 0;        // pieces of work under way
    int inhibit_fd = -1; // logind's
    // Object path of the portal's request, empty when none is held; calling Close on it ends that
    // inhibition.
    std::string portal_request;
    // The warning about staying awake is given once per Session.
    bool warned = false;
    std::chrono::steady_clock::time_point last_progress{};
    // No count of zero or more equals -1, so the first such update is not held back by the time
    // gap.
    int last_left = -1;
    bool last_urgent = false;
    bool icon_shown = false;                      // the icon shows progress that must be cleared
    std::map<std::uint32_t, std::string> notices; // id -> folder
    std::uint32_t last_notice = 0;
    SlotPtr actions;
    // Started folder openers that have not been reaped yet.
    std::vector<pid_t> openers;

    // Null when no session bus could be opened; callers then go without it.
    sd_bus* session_bus() {
        if (!session_tried) {
            session_tried = true;
            sd_bus* bus = nullptr;
            if (sd_bus_open_user(&bus) >= 0)
                session.reset(bus);
        }
        return session.get();
    }

    // logind first: it answers even where no desktop runs.
    std::optional<std::string> inhibit(const std::string& why) {
        // Returns nothing on success, with either inhibit_fd or portal_request set for release()
        // to undo. When both ways fail, the text holds both errors.
        std::string logind_error;
        sd_bus* raw = nullptr;
        int r = sd_bus_open_system(&raw);
        // This connection closes on return. The inhibition stays, because it hangs on the
        // descriptor logind hands out and not on the connection.
        BusPtr system(raw);
        if (r >= 0) {
            MessagePtr m, reply;
            sd_bus_message* mm = nullptr;
            r = sd_bus_message_new_method_call(system.get(), &mm, "org.freedesktop.login1",
                                               "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "Inhibit");
            m.reset(mm);
            if (r >= 0)
                r = sd_bus_message_append(m.get(), "ssss", "sleep:idle", "Video Converter",
                                          why.c_str(), "block");
            BusError error;
            sd_bus_message* rr = nullptr;
            if (r >= 0)
                r = sd_bus_call(system.get(), m.get(), kAnswerUsec, &error.error, &rr);
            reply.reset(rr);
            int fd = -1;
            if (r >= 0)
                r = sd_bus_message_read(reply.get(), "h", &fd);
            // The copy outlives the reply. It is numbered 3 or above to keep clear of the standard
            // streams, and close-on-exec keeps it out of the openers: logind holds the inhibition
            // until the last copy is closed.
            if (r >= 0) {
                // The reply owns its descriptor.
                inhibit_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
                if (inhibit_fd >= 0)
                    return std::nullopt;
                // Turned negative so that describe() can read it like an sd-bus result. The portal
                // is tried next.
                r = -errno;
            }
            logind_error = "logind: " + describe(r, error.error);
        } else {
            logind_error = "logind: " + describe(r, BusError().error);
        }

        // TRANSLATORS: why neither logind nor the desktop portal kept the
        // computer awake; {logind} and {portal} are their errors.
        const char* both = _("{logind}; the desktop portal: {portal}");
        sd_bus* bus = session_bus();
        if (!bus)
            return i18n::format(both, {{"logind", logind_error}, {"portal", _("no session bus")}});
        MessagePtr m, reply;
        sd_bus_message* mm = nullptr;
        r = sd_bus_message_new_method_call(bus, &mm, "org.freedesktop.portal.Desktop",
                                           "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.Inhibit", "Inhibit");
        m.reset(mm);
        // The portal's flags for suspend (4) and idle (8), 12 together, matching the "sleep:idle"
        // asked of logind.
        constexpr std::uint32_t kSuspendAndIdle = 4 | 8;
        if (r >= 0)
            r = sd_bus_message_append(m.get(), "su", "", kSuspendAndIdle);
        if (r >= 0)
            r = sd_bus_message_open_container(m.get(), 'a', "{sv}");
        if (r >= 0)
            r = append_entry(m.get(), "reason", "s", why.c_str());
        if (r >= 0)
            r = sd_bus_message_close_container(m.get());
        BusError error;
        sd_bus_message* rr = nullptr;
        if (r >= 0)
            r = sd_bus_call(bus, m.get(), kAnswerUsec, &error.error, &rr);
        reply.reset(rr);
        const char* handle = nullptr;
        if (r >= 0)
            r = sd_bus_message_read(reply.get(), "o", &handle);
        if (r >= 0) {
            // handle points into the reply, which is freed on return, so the path is copied.
            portal_request = handle;
            return std::nullopt;
        }
        return i18n::format(both, {{"logind", logind_error}, {"portal", describe(r, error.error)}});
    }

    // Undoes whichever inhibition inhibit() obtained, and does nothing when none is held.
    void release() {
        if (inhibit_fd >= 0) {
            ::close(inhibit_fd);
            inhibit_fd = -1;
        }
        // Without a connection there is nothing to close, as the portal's inhibition ended with
        // it; the path is just forgotten.
        if (!portal_request.empty() && session) {
            BusError error;
            sd_bus_call_method(session.get(), "org.freedesktop.portal.Desktop",
                               portal_request.c_str(), "org.freedesktop.portal.Request", "Close",
                               &error.error, nullptr, "");
        }
        portal_request.clear();
    }

    void icon(double fraction, int left, bool urgent, bool visible) {
        // A request to hide is sent only if progress was shown: of two hides in a row, the first
        // clears the icon and the second returns here.
        if (!visible && !std::exchange(icon_shown, false))
            return;
        icon_shown = icon_shown || visible;
        sd_bus* bus = session_bus();
        if (!bus)
            return;
        sd_bus_message* mm = nullptr;
        int r = sd_bus_message_new_signal(bus, &mm, kIconPath, "com.canonical.Unity.LauncherEntry",
                                          "Update");
        MessagePtr m(mm);
        const std::string app = std::string("application://") + APP_ID + ".desktop";
        if (r >= 0)
            r = sd_bus_message_append(m.get(), "s", app.c_str());
        if (r >= 0)
            r = sd_bus_message_open_container(m.get(), 'a', "{sv}");
        if (r >= 0)
            r = append_entry(m.get(), "progress", "d", std::clamp(fraction, 0.0, 1.0));
        if (r >= 0)
            r = append_entry(m.get(), "progress-visible", "b", int(visible));
        // "x" makes sd-bus read 64 bits, hence the cast. A negative count is sent as 0, and the
        // next entry hides it.
        if (r >= 0)
            r = append_entry(m.get(), "count", "x", std::int64_t(std::max(left, 0)));
        if (r >= 0)
            r = append_entry(m.get(), "count-visible", "b", int(visible && left > 0));
        if (r >= 0)
            r = append_entry(m.get(), "urgent", "b", int(visible && urgent));
        if (r >= 0)
            r = sd_bus_message_close_container(m.get());
        // A signal has no answer, so nothing is waited for.
        if (r >= 0)
            sd_bus_send(bus, m.get(), nullptr);
    }

    void notify(const EndNotice& notice) {
        sd_bus* bus = session_bus();
        if (!bus)
            return;
        // Subscribed before the notice is sent, so that a quick click is not missed. One
        // subscription serves later notices too; a failed one is tried again at the next notice
        // with a folder.
        if (!notice.folder.empty() && !actions)
            listen_for_actions(bus);
        sd_bus_message* mm = nullptr;
        int r = sd_bus_message_new_method_call(bus, &mm, "org.freedesktop.Notifications",
                                               "/org/freedesktop/Notifications",
                                               "org.freedesktop.Notifications", "Notify");
        MessagePtr m(mm);
        // The id 0 asks for a new notice. last_notice starts at 0, so replacing before anything
        // was sent simply makes one.
        if (r >= 0)
            r = sd_bus_message_append(m.get(), "susss", "Video Converter",
                                      notice.replace_last ? last_notice : 0u, APP_ID,
                                      notice.summary.c_str(), notice.body.c_str());
        // The number is the count of strings that follow, and an action takes two, its key and its
        // label. The key must equal the one on_action() compares with.
        if (r >= 0)
            r = notice.folder.empty()
                    ? sd_bus_message_append(m.get(), "as", 0)
                    : sd_bus_message_append(m.get(), "as", 2, "open-folder", _("Open Folder"));
        if (r >= 0)
            r = sd_bus_message_open_container(m.get(), 'a', "{sv}");
        if (r >= 0)
            r = append_entry(m.get(), "desktop-entry", "s", APP_ID);
        if (r >= 0)
            r = sd_bus_message_close_container(m.get());
        // Leaves the time the notice stays up to the notification server.
        if (r >= 0)
            r = sd_bus_message_append(m.get(), "i", -1);
        BusError error;
        sd_bus_message* rr = nullptr;
        if (r >= 0)
            r = sd_bus_call(bus, m.get(), kAnswerUsec, &error.error, &rr);
        MessagePtr reply(rr);
        std::uint32_t id = 0;
        // Without a readable id the notice can be neither replaced nor matched to a click, so
        // nothing is remembered.
        if (r >= 0 && sd_bus_message_read(reply.get(), "u", &id) >= 0) {
            last_notice = id;
            if (!notice.folder.empty())
                notices[id] = notice.folder;
        }
    }

    void listen_for_actions(sd_bus* bus) {
        sd_bus_slot* slot = nullptr;
        // Any sender: sd-bus matches a well-known sender name against the
        // unique name a signal carries, and never finds it.
        if (sd_bus_match_signal(bus, &slot, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked", &Bus::on_action,
                                this) >= 0)
            actions.reset(slot);
    }

    // Called from within sd_bus_process() or so on the worker thread, hence free to use the Bus
    // state. Returning 0 lets other handlers see the message as well.
    static int on_action(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* bus = static_cast<Bus*>(self);
        std::uint32_t id = 0;
        const char* key = nullptr;
        if (sd_bus_message_read(m, "us", &id, &key) < 0)
            return 0;
        auto notice = bus->notices.find(id);
        // The signal also tells of other programs' notices, whose ids are not in the map.
        if (notice == bus->notices.end() || std::strcmp(key, "open-folder") != 0)
            return 0;
        bus->open(notice->second);
        return 0;
    }

    // The opener runs on its own, in a session of its own, and is reaped
    // later: a file manager may take its time.
    void open(const std::string& folder) {
        posix_spawn_file_actions_t actions_;
        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        std::string program = settings.opener;
        // argv needs writable strings, so program and folder are copied into locals that last
        // until the spawn returns.
        std::string arg = folder;
        char* argv[] = {program.data(), arg.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, program.c_str(), &actions_, &attr, argv, environ) == 0)
            openers.push_back(pid);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions_);
    }

    void reap() {
        // waitpid() gives 0 while the child runs. Its pid (ended) and -1 (no such child) both drop
        // the entry.
        std::erase_if(openers, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    }
};

// The counts must not be negative. With files set, 3 and 0 give "All 3 files converted"; without
// it, 2 and 1 give "2 of 3 videos converted, 1 failed", where the plural follows the total of 3.
std::string end_summary(int converted, int failed, bool files) {
    const auto count = [](int n) { return static_cast<unsigned long>(n); };
    if (failed == 0 && converted == 0)
        return files ? _("No file converted") : _("No video converted");
    if (failed == 0) {
        if (converted == 1)
            return files ? _("File converted") : _("Video converted");
        return i18n::format(
            files ? P_("All {n} file converted", "All {n} files converted", count(converted))
                  : P_("All {n} video converted", "All {n} videos converted", count(converted)),
            {{"n", std::to_string(converted)}});
    }
    if (converted == 0)
        return failed == 1 ? _("Conversion failed")
                           : i18n::format(P_("All {n} conversion failed",
                                             "All {n} conversions failed", count(failed)),
                                          {{"n", std::to_string(failed)}});
    return i18n::format(
        files
            ? P_("{converted} of {n} file converted, {failed} failed",
                 "{converted} of {n} files converted, {failed} failed", count(converted + failed))
            : P_("{converted} of {n} video converted, {failed} failed",
                 "{converted} of {n} videos converted, {failed} failed", count(converted + failed)),
        {{"converted", std::to_string(converted)},
         {"n", std::to_string(converted + failed)},
         {"failed", std::to_string(failed)}});
}

// The thread starts last because run() uses bus_ and wake_fd_ at once. Bus is given the member
// settings_, not the parameter, which has been moved from.
Session::Session(Settings settings) : settings_(std::move(settings)) {
    bus_ = std::make_unique<Bus>(settings_);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

// The clean-up is queued before stopping_ is set, and run() leaves only with an empty queue, so
// earlier tasks and the clean-up still run. bus_ and the descriptor go after the join, as the
// thread uses both.
Session::~Session() {
    post([](Bus& bus) {
        bus.icon(0, 0, false, false);
        bus.work = 0;
        bus.release();
    });
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
    bus_.reset();
    ::close(wake_fd_);
}

void Session::post(std::function<void(Bus&)> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // The eventfd adds up its writes: two posts before a read leave a count of 2 and one wake-up,
    // which is enough because run() takes the whole queue.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

// Waits for queued tasks and for the batch already taken out, which busy_ stands for. It must not
// be called from a task: busy_ stays set until that task returns, so the wait would not end.
void Session::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return tasks_.empty() && !busy_; });
}

// A round runs the queued tasks, reaps openers, serves the bus and then sleeps in poll().
void Session::run() {
    Bus& bus = *bus_;
    for (;;) {
        std::deque<std::function<void(Bus&)>> tasks;
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            // Taken in one swap so that tasks run without the lock; a bus call may last up to half
            // a second, and callers of post() do not wait for it.
            tasks.swap(tasks_);
            busy_ = !tasks.empty();
            stop = stopping_;
        }
        for (auto& task : tasks)
            task(bus);
        {
            std::lock_guard lock(mutex_);
            // A task posted while the batch ran keeps busy_ set for the next round. If stopping_
            // was set after the swap, the write that follows it ends the poll, and the next round
            // sees it.
            if (tasks_.empty()) {
                busy_ = false;
                idle_.notify_all();
            }
            if (stop && tasks_.empty())
                break;
        }
        bus.reap();
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (bus.session) {
            // Emptied before polling: a message that came in during an earlier sd_bus_call() may
            // already be queued inside the connection, where poll() cannot see it.
            while (sd_bus_process(bus.session.get(), nullptr) > 0) {
            }
            fds[1] = {sd_bus_get_fd(bus.session.get()),
                      static_cast<short>(sd_bus_get_events(bus.session.get())), 0};
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus.session.get(), &until) > 0 && until != UINT64_MAX) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const std::uint64_t now_us =
                    std::uint64_t(now.tv_sec) * 1'000'000 + std::uint64_t(now.tv_nsec) / 1000;
                // until is an absolute time in microseconds. Rounded up, 1500 left become 2 ms;
                // rounding down would wake too early and go round again. A time already past gives
                // 0.
                timeout = until > now_us ? int((until - now_us + 999) / 1000) : 0;
            }
        }
        // Openers are looked for now and then.
        if (!bus.openers.empty() && (timeout < 0 || timeout > 1000))
            timeout = 1000;
        if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout) > 0 && (fds[0].revents & POLLIN)) {
            // Reading sets the counter back to 0; otherwise poll() would return at once from then
            // on.
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
        }
        if (bus.session) {
            while (sd_bus_process(bus.session.get(), nullptr) > 0) {
            }
            // A bus that went away is dropped, and opened again when needed.
            if (sd_bus_is_open(bus.session.get()) <= 0) {
                // The subscription goes before the connection it belongs to. The portal's
                // inhibition ended with the connection, so its path is dropped, while logind's
                // descriptor is independent and stays.
                bus.actions.reset();
                bus.session.reset();
                bus.session_tried = false;
                bus.portal_request.clear();
            }
        }
    }
}

void Session::work_started(const std::string& why, bool warn) {
    post([why, warn, keep_awake = settings_.keep_awake](Bus& bus) {
        // Counted even when keep_awake is off, because progress() and work_ended() rely on the
        // count. Only the first of overlapping pieces of work asks for the inhibition.
        if (++bus.work > 1 || !keep_awake)
            return;
        if (bus.inhibit_fd >= 0 || !bus.portal_request.empty())
            return;
        if (std::optional<std::string> failed = bus.inhibit(why); failed && warn && !bus.warned) {
            bus.warned = true;
            if (bus.settings.warn)
                bus.settings.warn(i18n::format(_("Could not keep the computer awake: {why}."),
                                               {{"why", *failed}}));
        }
    });
}

// Updates inside the gap are dropped, not kept for later. 100 ms after the last one, a new
// fraction alone is ignored, but left going from 3 to 2 is sent at once.
void Session::progress(double fraction, int left, bool urgent) {
    post([fraction, left, urgent](Bus& bus) {
        // An update that runs after the last work_ended() would otherwise bring the cleared icon
        // back.
        if (bus.work <= 0)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (left == bus.last_left && urgent == bus.last_urgent &&
            now - bus.last_progress < kProgressGap)
            return;
        bus.last_progress = now;
        bus.last_left = left;
        bus.last_urgent = urgent;
        bus.icon(fraction, left, urgent, true);
    });
}

void Session::work_ended(const std::optional<EndNotice>& notice) {
    post([notice](Bus& bus) {
        // With two pieces under way, the first end leaves icon and inhibition alone and the second
        // lets them go. An end without a start does not take the count below 0.
        if (bus.work > 0 && --bus.work == 0) {
            bus.icon(0, 0, false, false);
            bus.last_left = -1;
            bus.last_urgent = false;
            bus.release();
        }
        // Sent even while other work goes on.
        if (notice)
            bus.notify(*notice);
    });
}

void Session::notify(const EndNotice& notice) {
    // The notice is copied into the task, since the caller's may be gone when it runs.
    post([notice](Bus& bus) { bus.notify(notice); });
}

} // namespace vc::desktop
