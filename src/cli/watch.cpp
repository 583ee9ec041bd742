// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch.h"

#include "console.h"
#include "converter.h"
#include "desktop.h"
#include "i18n.h"
#include "output_file.h"
#include "paths.h"
#include "runner.h"
#include "scheduler.h"
#include "sources.h"
#include "tool_runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vc::cli {

namespace {

using Clock = std::chrono::steady_clock;
using i18n::format;

// What tells one version of a file from the next. The change time is set by
// every write and rename and by no program at will.
struct Version {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool operator==(const Version& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<Version> version_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Version{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// An output carries its source's modification time; a file system that keeps
// whole seconds only has dropped the rest.
bool same_time(const timespec& output, const timespec& source) {
    return output.tv_sec == source.tv_sec &&
           (output.tv_nsec == source.tv_nsec || output.tv_nsec == 0);
}

// Past some months a wait is as good as forever, and stays inside the clock's range.
std::chrono::duration<double> seconds(double s) {
    return std::chrono::duration<double>(std::min(s, 1e7));
}

// How long ago, by the wall clock, the file last changed.
double seconds_since_change(const Version& v) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec - v.ctime.tv_sec) + double(now.tv_nsec - v.ctime.tv_nsec) / 1e9;
}

bool numeric(const char* name) {
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// Whether a process on this machine has the file open for writing: a copy
// that stalls on a network keeps it open past any settle time. What /proc
// lets us read is seen: every process for root, our own for others.
bool open_for_writing(const Version& v) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return false;
    while (const dirent* process = ::readdir(proc.get())) {
        if (!numeric(process->d_name))
            continue;
        const std::string base = std::string("/proc/") + process->d_name;
        std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir((base + "/fd").c_str()), ::closedir);
        if (!fds)
            continue;
        const int dir_fd = ::dirfd(fds.get());
        while (const dirent* fd = ::readdir(fds.get())) {
            struct stat st {};
            if (!numeric(fd->d_name) || ::fstatat(dir_fd, fd->d_name, &st, 0) != 0 ||
                st.st_dev != v.dev || st.st_ino != v.ino)
                continue;
            // "flags:\t0100002": the mode in octal.
            std::string info;
            try {
                info = paths::read_file(base + "/fdinfo/" + fd->d_name);
            } catch (const std::system_error&) {
                continue; // closed meanwhile
            }
            const size_t at = info.find("flags:");
            if (at == std::string::npos)
                continue;
            const long flags = std::strtol(info.c_str() + at + 6, nullptr, 8);
            if ((flags & O_ACCMODE) != O_RDONLY)
                return true;
        }
    }
    return false;
}

class Watcher {
public:
    Watcher(const Options& options, const WatchOptions& watch, std::stop_token stop, int json_fd,
            const std::string& run_dir)
        : options_(options), watch_(watch), stop_(stop), json_fd_(json_fd),
          filter_(*options.target), runner_(options_, stop, 0, run_dir, json_fd),
          terminal_(!options.quiet && ::isatty(STDERR_FILENO) == 1) {
        options_.skip_existing = false; // the watcher judges outputs itself
        if (!options.allow_sleep || options.notify)
            desktop_.emplace(desktop::Session::Settings{
                !options.allow_sleep, [](const std::string& warning) { print_err(warning); }});
    }
    ~Watcher() {
        // Its works tell the loop through wake_: they end before it closes.
        scheduler_.reset();
        if (inotify_ >= 0)
            ::close(inotify_);
        if (wake_ >= 0)
            ::close(wake_);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    int run() {
        for (const std::string& folder : options_.sources)
            roots_.push_back(paths::as_argument(folder));
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // A folder's files are not known ahead: the plan takes as many as
        // could run.
        scheduler_.emplace(scheduler_settings(options_, 256));
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0)
            print_err(
                format(_("Warning: Cannot watch for new files ({error}); the folders are "
                         "looked through every {seconds} s."),
                       {{"error", std::strerror(errno)}, {"seconds", text_of(watch_.rescan)}}));
        std::stop_callback wake_on_stop(stop_, [this] {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
        });
        // Temporaries and claims of runs that were killed go before anything starts.
        for (const std::string& dir : output_dirs())
            runner_.clear_leftovers(dir);
        if (!terminal_ && !options_.quiet)
            print_err(format(_("Watching {folders} for videos; Ctrl-C or SIGTERM ends."),
                             {{"folders", folder_list()}}));
        next_rescan_ = Clock::now();
        while (!stop_.stop_requested()) {
            if (Clock::now() >= next_rescan_) {
                if (!rescan())
                    return 1;
                next_rescan_ = Clock::now() +
                               std::chrono::duration_cast<Clock::duration>(seconds(watch_.rescan));
            }
            take_finished();
            take_settled();
            if (stop_.stop_requested())
                break;
            show_status();
            if (!wait_for_news())
                return 1;
        }
        // Those running are stopped with the loop; their ends are told.
        scheduler_.reset();
        take_finished();
        clear_status();
        return 0;
    }

private:
    static std::string text_of(double s) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", s);
        return text;
    }

    std::string folder_list() const {
        std::string list;
        for (const std::string& root : roots_)
            list += (list.empty() ? "'" : ", '") + root + "'";
        return list;
    }

    std::vector<std::string> output_dirs() const {
        if (options_.output_dir)
            return {*options_.output_dir};
        return roots_;
    }

    // Watches dir (and, with -r, the folders in it) and looks at its files.
    void look_through(const std::string& dir, std::set<std::string>& seen) {
        add_watch(dir);
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string path = paths::join(dir, it->path().filename().string());
            std::error_code type_ec;
            if (it->is_directory(type_ec)) {
                // Links to folders are not followed: they could lead in circles.
                if (options_.recursive && !hidden_name(path) && !it->is_symlink(type_ec))
                    look_through(path, seen);
            } else if (filter_.takes(path)) {
                seen.insert(path);
                consider(path);
            }
        }
    }

    void add_watch(const std::string& dir) {
        if (inotify_ < 0 || watched_.contains(dir))
            return;
        const int wd = ::inotify_add_watch(inotify_, dir.c_str(),
                                           IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ONLYDIR |
                                               IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK);
        if (wd < 0) {
            if (!warned_watch_) // told once: the limit of watches is the system's
                print_err(format(_("Warning: Cannot watch '{dir}' for new files ({error}); it is "
                                   "looked through every {seconds} s."),
                                 {{"dir", dir},
                                  {"error", std::strerror(errno)},
                                  {"seconds", text_of(watch_.rescan)}}));
            warned_watch_ = true;
            return;
        }
        dirs_[wd] = dir;
        watched_.insert(dir);
    }

    // False when a watched folder is gone: a service then ends and is
    // started again, which waits for a share to come back.
    bool rescan() {
        std::set<std::string> seen;
        for (const std::string& root : roots_) {
            if (!paths::is_directory(root)) {
                clear_status();
                print_err(format(_("Error: The folder '{dir}' is gone."), {{"dir", root}}));
                return false;
            }
            look_through(root, seen);
        }
        // Files gone since are forgotten; one that comes back is a new file.
        std::erase_if(judged_, [&](const auto& entry) { return !seen.contains(entry.first); });
        return true;
    }

    // A file that may be a new arrival, or a new version of one.
    void consider(const std::string& path) {
        if (converting_.contains(path))
            return; // looked at again once its conversion ends
        const std::optional<Version> version = version_of(path);
        if (!version) {
            waiting_.erase(path);
            return;
        }
        if (auto judged = judged_.find(path); judged != judged_.end() && judged->second == *version)
            return;
        if (auto waiting = waiting_.find(path);
            waiting != waiting_.end() && waiting->second.version == *version)
            return; // its clock runs already
        // A file that last changed longer ago than the settle time, such as
        // one there before we started, needs no further wait.
        const auto now = Clock::now();
        const bool settled = seconds_since_change(*version) >= watch_.settle;
        waiting_[path] = {*version, settled ? now : now + settle_time()};
    }

    Clock::duration settle_time() const {
        return std::chrono::duration_cast<Clock::duration>(seconds(watch_.settle));
    }

    // How long a file that cannot be taken yet waits before the next look.
    Clock::duration look_again_time() const {
        return std::max(settle_time(), Clock::duration(std::chrono::seconds(1)));
    }

    void take_settled() {
        for (;;) {
            if (stop_.stop_requested())
                return;
            const auto now = Clock::now();
            auto due = std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const auto& entry) { return entry.second.due <= now; });
            if (due == waiting_.end())
                return;
            const std::string path = due->first;
            const std::optional<Version> version = version_of(path);
            if (!version) {
                waiting_.erase(due);
                continue;
            }
            if (!(*version == due->second.version)) {
                due->second = {*version, now + settle_time()};
                continue;
            }
            if (open_for_writing(*version)) {
                due->second.due = now + look_again_time();
                continue;
            }
            waiting_.erase(due);
            take(path, *version);
        }
    }

    // The output that a conversion of this version of the source made, if
    // one is whole: outputs carry their source's modification time. A short
    // output that was told as incomplete counts too, so its length is not
    // held against it.
    std::optional<std::string> converted_before(const std::string& first, const Target& target,
                                                const Version& v) {
        for (unsigned long long n = 0, missing = 0; missing < 3; ++n) {
            const std::string candidate = numbered_path(first, n);
            struct stat st {};
            if (::stat(candidate.c_str(), &st) != 0) {
                ++missing;
                continue;
            }
            missing = 0;
            if (S_ISREG(st.st_mode) && same_time(st.st_mtim, v.mtime) &&
                !whole_output_problem(candidate, std::nullopt, stop_, target))
                return candidate;
        }
        return std::nullopt;
    }

    // The same for each kind of output the source may have had: a video's,
    // or a sound's, alone or as its first of several.
    std::optional<std::string> converted_before(const Source& source, const std::string& output_dir,
                                                const Version& v) {
        std::vector<Target> kinds = {*options_.target};
        if (options_.target->sound_file)
            kinds.insert(kinds.end(), {options_.target->sound_file(),
                                       options_.target->sound_file().sound_track(1)});
        for (const Target& kind : kinds)
            if (auto output =
                    converted_before(kind.first_output_path(source.text, output_dir), kind, v))
                return output;
        return std::nullopt;
    }

    void take(const std::string& path, const Version& version) {
        const Source source{Source::Kind::File, paths::as_argument(path)};
        const std::string own_dir = paths::dir_name(source.text);
        const std::string output_dir =
            options_.output_dir.value_or(own_dir.empty() ? "." : own_dir);
        ConvertOptions naming;
        naming.target = options_.target;
        const std::string first = first_output_path(source.text, output_dir, naming);
        clear_status();
        Outcome outcome{source.text};
        std::unique_ptr<OutputClaim> claim;
        try {
            claim = OutputClaim::try_take(first);
            if (!claim) {
                // Another watcher converts it; its output will be seen then.
                waiting_[path] = {version, Clock::now() + look_again_time()};
                return;
            }
            if (std::optional<std::string> output = converted_before(source, output_dir, version)) {
                judged_[path] = version;
                if (!options_.quiet)
                    print_out(format(_("Skipping '{file}': '{output}' already exists."),
                                     {{"file", source.text}, {"output", *output}}));
                outcome.status = Status::Skipped;
                outcome.output = output;
                if (options_.json)
                    write_json(json_fd_, outcome, options_.target->name);
                return;
            }
        } catch (const Cancelled&) {
            return;
        } catch (const std::exception& e) {
            outcome.status = Status::Failed;
            outcome.error = i18n::Said{i18n::english_what(e), e.what()};
            print_err(format(_("Error: {message}"), {{"message", e.what()}}));
            if (std::optional<desktop::EndNotice> notice = finish(path, version, outcome);
                notice && desktop_)
                desktop_->notify(*notice);
            return;
        }
        RunHooks hooks;
        hooks.source_unchanged = [path, version] {
            const std::optional<Version> now = version_of(path);
            return now && *now == version;
        };
        hooks.times_before_name = true;
        // The next settled file is probed while this one converts, as in a batch.
        std::optional<Source> next;
        for (const auto& [other, waiting] : waiting_)
            if (waiting.due <= Clock::now()) {
                next = Source{Source::Kind::File, paths::as_argument(other)};
                break;
            }
        // Held by the conversion until it ends.
        std::shared_ptr<OutputClaim> held(std::move(claim));
        const bool handed = scheduler_->submit(
            [this, source, next, hooks, path, version, held](Slot& slot) {
                Outcome ended = runner_.run(source, 0, next ? &*next : nullptr, hooks, &slot);
                {
                    std::lock_guard lock(finished_mutex_);
                    finished_.push_back({path, version, std::move(ended)});
                }
                const uint64_t one = 1;
                [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
            },
            stop_);
        if (!handed)
            return;
        converting_.insert(path);
        if (running_++ == 0 && desktop_)
            // TRANSLATORS: why the computer is kept awake, as the desktop shows it.
            desktop_->work_started(_("Converting a video"));
    }

    // Tells the conversions that ended, on the loop's thread, which alone
    // keeps the files' books.
    void take_finished() {
        std::vector<Finished> ended;
        {
            std::lock_guard lock(finished_mutex_);
            ended.swap(finished_);
        }
        for (Finished& f : ended) {
            converting_.erase(f.path);
            std::optional<desktop::EndNotice> notice;
            if (f.outcome.status != Status::NotStarted)
                notice = finish(f.path, f.version, f.outcome);
            else if (!stop_.stop_requested())
                consider(f.path);
            const bool last = --running_ == 0;
            if (!desktop_)
                continue;
            if (last)
                desktop_->work_ended(stop_.stop_requested() ? std::nullopt : notice);
            else if (notice && !stop_.stop_requested())
                desktop_->notify(*notice);
        }
    }

    // Counts the outcome and tells it; gives the notice to show, if any.
    std::optional<desktop::EndNotice> finish(const std::string& path, const Version& version,
                                             const Outcome& outcome) {
        if (options_.json)
            write_json(json_fd_, outcome, options_.target->name);
        std::optional<desktop::EndNotice> notice;
        if (converted(outcome)) {
            ++converted_;
            judged_[path] = version;
            if (options_.notify)
                notice = desktop::EndNotice{
                    desktop::end_summary(1, 0), paths::base_name(outcome.output.value_or("")),
                    paths::dir_name(paths::absolute_normalized(outcome.output.value_or(""))), true};
        } else if (outcome.status == Status::Failed) {
            // Tried again only once it changes, or after a restart.
            ++failed_;
            judged_[path] = version;
            if (options_.notify)
                notice = desktop::EndNotice{desktop::end_summary(0, 1), paths::base_name(path),
                                            std::string(), true};
        } else if (outcome.status == Status::Changed) {
            consider(path);
        }
        return notice;
    }

    // Sleeps until inotify tells something, a file is due or the rescan is;
    // false when a watched folder is gone.
    bool wait_for_news() {
        auto until = next_rescan_;
        for (const auto& [path, waiting] : waiting_)
            until = std::min(until, waiting.due);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        const int timeout = int(std::clamp<long long>(left.count(), 0, INT_MAX));
        pollfd fds[2] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
        const int n = ::poll(fds, inotify_ >= 0 ? 2 : 1, timeout);
        if (n > 0 && (fds[0].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t got = ::read(wake_, &count, sizeof count);
        }
        if (n <= 0 || !(fds[1].revents & POLLIN) || inotify_ < 0)
            return true;
        return read_events();
    }

    bool read_events() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
            if (got <= 0)
                return true;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) {
                    next_rescan_ = Clock::now(); // some news were lost
                    continue;
                }
                auto dir = dirs_.find(event->wd);
                if (dir == dirs_.end())
                    continue;
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    const bool root =
                        std::find(roots_.begin(), roots_.end(), dir->second) != roots_.end();
                    if (root && !paths::is_directory(dir->second)) {
                        clear_status();
                        print_err(format(_("Error: The folder '{dir}' is gone."),
                                         {{"dir", dir->second}}));
                        return false;
                    }
                    if (event->mask & IN_IGNORED) {
                        watched_.erase(dir->second);
                        dirs_.erase(dir);
                    }
                    continue;
                }
                if (event->len == 0)
                    continue;
                const std::string path = paths::join(dir->second, event->name);
                if (event->mask & IN_ISDIR) {
                    // A folder made or moved in, perhaps with its files.
                    if (options_.recursive && !hidden_name(path)) {
                        std::set<std::string> seen;
                        look_through(path, seen);
                    }
                } else if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && filter_.takes(path)) {
                    consider(path);
                }
            }
        }
    }

    std::string status_text() const {
        // TRANSLATORS: the line a watcher keeps on a terminal, "Watching
        // 'Incoming': 3 converted, 0 failed. Ctrl-C ends."; the counts are
        // those of the batch summary.
        return format(
            _("Watching {folders}: {converted}, {failed}. Ctrl-C ends."),
            {{"folders", folder_list()},
             {"converted", counted(P_("{n} converted", "{n} converted", converted_), converted_)},
             {"failed", counted(P_("{n} failed", "{n} failed", failed_), failed_)}});
    }

    void show_status() {
        // The running conversions' lines have the terminal.
        if (!terminal_ || running_ > 0)
            return;
        const std::string text = status_text();
        if (text == shown_status_)
            return;
        write_err("\r\033[K" + text);
        shown_status_ = text;
    }

    void clear_status() {
        if (!terminal_ || shown_status_.empty())
            return;
        write_err("\r\033[K");
        shown_status_.clear();
    }

    static void write_err(const std::string& text) {
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    }

    struct Waiting {
        Version version;
        Clock::time_point due;
    };
    struct Finished {
        std::string path;
        Version version;
        Outcome outcome;
    };

    Options options_;
    WatchOptions watch_;
    std::stop_token stop_;
    int json_fd_;
    DirectoryFilter filter_;
    Runner runner_;
    bool terminal_;
    std::optional<desktop::Session> desktop_;
    int inotify_ = -1;
    int wake_ = -1;
    bool warned_watch_ = false;
    std::vector<std::string> roots_;
    std::map<int, std::string> dirs_; // watch descriptor -> folder
    std::set<std::string> watched_;
    std::map<std::string, Waiting> waiting_; // files not yet settled
    // The version of each file that was converted, found converted, or failed.
    std::map<std::string, Version> judged_;
    Clock::time_point next_rescan_;
    size_t converted_ = 0;
    size_t failed_ = 0;
    std::string shown_status_;
    std::set<std::string> converting_; // handed to the scheduler, not yet told
    size_t running_ = 0;
    // Filled by the conversions, emptied by the loop.
    std::mutex finished_mutex_;
    std::vector<Finished> finished_;
    // Last: its works use everything above, and end before it goes.
    std::optional<Scheduler> scheduler_;
};

} // namespace

int run_watch(const Options& options, const WatchOptions& watch, std::stop_token stop,
              int json_fd) {
    std::optional<RunDir> run_dir = make_run_dir();
    if (!run_dir)
        return 1;
    Watcher watcher(options, watch, stop, json_fd, run_dir->path());
    return watcher.run();
}

} // namespace vc::cli
