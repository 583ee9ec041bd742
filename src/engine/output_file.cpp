// SPDX-License-Identifier: GPL-3.0-or-later
#include "output_file.h"

#include "console.h"
#include "i18n.h"
#include "paths.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace vc {

namespace {

constexpr std::string_view kPartialPrefix = ".video-converter-part-";
constexpr const char* kRunDirPrefix = "video-converter-";
constexpr const char* kDirLock = ".lock";

[[noreturn]] void throw_errno(int error, const i18n::Said& what) {
    throw i18n::SystemError(error, what);
}

// An exclusive lock that a run holds on a file while it writes it. OFD locks
// belong to the open file, not to the process, so two files of one process
// exclude each other too; they reach NFS servers as POSIX locks.
bool try_lock(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    if (errno == EINVAL) // a kernel or file system without OFD locks
        return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    return false;
}

// The names in dir made as prefix + six random characters (mkstemp's tags).
std::vector<std::string> tagged_names(const std::string& dir, std::string_view prefix) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string_view name = entry->d_name;
        if (name.starts_with(prefix) && name.size() == prefix.size() + 6)
            names.emplace_back(name);
    }
    return names;
}

// Whether path still names the file open at fd.
bool names_open_file(const std::string& path, int fd) {
    struct stat by_name {};
    struct stat by_fd {};
    return ::lstat(path.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
           by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

// Six letters or digits, as mkstemp would choose them.
std::string random_tag() {
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw_errno(errno, i18n::say(N_("Cannot choose a file name"), {}));
    std::string tag;
    for (unsigned char b : bytes)
        tag.push_back(kChars[b % (sizeof kChars - 1)]);
    return tag;
}

std::string local_time_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

// A failure here is a warning: the file is whole under its name, only the
// name's survival of a power cut is in doubt.
void flush_dir_of(const std::string& path) {
    std::string dir = paths::dir_name(path);
    if (dir.empty())
        dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && ::fsync(fd) == 0) {
        ::close(fd);
        return;
    }
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (error != EINVAL && error != ENOTSUP)
        print_err(i18n::format(_("Warning: Cannot write the folder '{dir}' to disk: {error}"),
                               {{"dir", dir}, {"error", std::strerror(error)}}));
}

std::optional<std::string> env_dir(const char* name) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/')
        return std::string(value);
    return std::nullopt;
}

} // namespace

std::string numbered_path(const std::string& first, unsigned long long n) {
    if (n == 0)
        return first;
    auto [root, ext] = paths::split_ext(first);
    return root + "_" + std::to_string(n) + ext;
}

FreeName first_free_name(const std::string& first, unsigned long long start) {
    for (unsigned long long n = start;; ++n) {
        std::string candidate = numbered_path(first, n);
        if (!paths::exists(candidate))
            return {candidate, n};
    }
}

std::string move_to_free_name(const std::string& from, const std::string& first,
                              unsigned long long start) {
    for (unsigned long long n = start;; ++n) {
        const std::string to = numbered_path(first, n);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return to;
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without RENAME_NOREPLACE: link() never replaces either.
            if (::link(from.c_str(), to.c_str()) == 0) {
                ::unlink(from.c_str());
                return to;
            }
            error = errno;
            // Nor links (exFAT, some network shares): look, then move.
            if ((error == EPERM || error == EOPNOTSUPP) && !paths::exists(to)) {
                if (::rename(from.c_str(), to.c_str()) == 0)
                    return to;
                error = errno;
            }
        }
        if (error == EEXIST || (error != ENOENT && paths::exists(to)))
            continue;
        throw_errno(error,
                    i18n::say(N_("Cannot move '{from}' to '{to}'"), {{"from", from}, {"to", to}}));
    }
}

PartialOutput::PartialOutput(const std::string& dir) {
    const std::string where = dir.empty() ? "." : dir;
    // A cleaner of another run may take the new file between its creation
    // and the lock: then it is gone or locked, and another name is made.
    for (int attempt = 0;; ++attempt) {
        const std::string path = paths::join(where, std::string(kPartialPrefix) + random_tag());
        // Not mkostemp: its 0600 would reach the output, where ffmpeg's own
        // file gets the umask's mode (and a directory's default ACL).
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            throw_errno(errno, i18n::say(N_("Cannot make a file in '{dir}'"), {{"dir", where}}));
        const bool locked = try_lock(fd);
        const int lock_error = errno;
        // Where nothing can be locked, nothing is taken for a leftover either.
        const bool lockable = locked || (lock_error != EAGAIN && lock_error != EACCES);
        if (lockable && names_open_file(path, fd)) {
            path_ = path;
            fd_ = fd;
            flusher_ = std::jthread([this](std::stop_token stop) { flush_behind(stop); });
            return;
        }
        ::close(fd);
        if (attempt == 9)
            throw_errno(EAGAIN,
                        i18n::say(N_("Cannot lock a new file in '{dir}'"), {{"dir", where}}));
    }
}

PartialOutput::~PartialOutput() {
    stop_flushing();
    if (!settled_)
        discard();
    if (fd_ >= 0)
        ::close(fd_);
}

void PartialOutput::flush_behind(std::stop_token stop) {
    // Left to the kernel, a big output reaches the disk only after ffmpeg
    // ends, and the bar stands at its end for as long as that takes.
    std::mutex m;
    std::condition_variable_any wake;
    std::unique_lock lock(m);
    off_t flushed = 0;
    for (;;) {
        wake.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; });
        if (stop.stop_requested())
            return;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || st.st_size == flushed)
            continue;
        if (::fdatasync(fd_) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EINVAL && errno != ENOTSUP)
                flush_error_ = errno;
            return;
        }
        flushed = st.st_size;
    }
}

void PartialOutput::stop_flushing() {
    if (flusher_.joinable()) {
        flusher_.request_stop();
        flusher_.join();
    }
}

std::string PartialOutput::place(const std::string& first, unsigned long long start) {
    stop_flushing();
    // ffmpeg has closed the file, but its data may still be only in memory:
    // after a power cut the finished name would hold an empty or short file.
    int error = flush_error_;
    if (error == 0 && ::fdatasync(fd_) != 0 && errno != EINVAL && errno != ENOTSUP)
        error = errno;
    if (error != 0)
        throw_errno(error, i18n::say(N_("Cannot write '{file}' to disk"), {{"file", path_}}));
    std::string placed = move_to_free_name(path_, first, start);
    settled_ = true;
    // The new name itself lives in the directory, which is flushed the same way.
    flush_dir_of(placed);
    return placed;
}

void PartialOutput::discard() {
    stop_flushing();
    settled_ = true;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        print_err(i18n::format(_("Warning: Cannot remove '{file}': {error}"),
                               {{"file", path_}, {"error", std::strerror(errno)}}));
}

std::unique_ptr<OutputClaim> OutputClaim::try_take(const std::string& output) {
    // A tag from the output's name alone, so that machines that mount the
    // directory in different places agree (FNV-1a, in the temporaries' letters).
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : paths::base_name(output)) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    static constexpr char kChars[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(kPartialPrefix);
    for (int i = 0; i < 6; ++i, hash /= sizeof kChars - 1)
        name.push_back(kChars[hash % (sizeof kChars - 1)]);
    std::string dir = paths::dir_name(output);
    const std::string path = paths::join(dir.empty() ? "." : dir, name);
    // The file a holder has may be unlinked under us by its holder or by a
    // cleaner; only a lock on the file that the name still names counts.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0)
            throw_errno(errno, i18n::say(N_("Cannot make a file in '{dir}'"), {{"dir", dir}}));
        if (!try_lock(fd)) {
            const int error = errno;
            ::close(fd);
            if (error == EAGAIN || error == EACCES || error == EWOULDBLOCK)
                return nullptr;
            throw_errno(error, i18n::say(N_("Cannot lock '{file}'"), {{"file", path}}));
        }
        if (names_open_file(path, fd))
            return std::unique_ptr<OutputClaim>(new OutputClaim(path, fd));
        ::close(fd);
    }
    return nullptr;
}

OutputClaim::~OutputClaim() {
    // Unlinked while still locked: a run that opens the name later makes a
    // new file, and one that opened this one finds it gone.
    ::unlink(path_.c_str());
    ::close(fd_);
}

bool is_partial_output_name(const std::string& name) {
    return name.starts_with(kPartialPrefix) && name.size() == kPartialPrefix.size() + 6;
}

std::vector<std::string> remove_stale_partials(const std::string& dir) {
    std::vector<std::string> removed;
    const std::string where = dir.empty() ? "." : dir;
    for (const std::string& name : tagged_names(where, kPartialPrefix)) {
        const std::string path = paths::join(where, name);
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        // A live run holds its lock for as long as its ffmpeg writes.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && try_lock(fd) &&
            names_open_file(path, fd) && ::unlink(path.c_str()) == 0)
            removed.push_back(path);
        ::close(fd);
    }
    for (std::string& path : remove_stale_dirs(where, DOWNLOAD_DIR_PREFIX))
        removed.push_back(std::move(path));
    return removed;
}

std::optional<FileIdentity> regular_file_identity(const std::string& path,
                                                  std::optional<timespec> born_after) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &st) != 0 ||
        !S_ISREG(st.stx_mode))
        return std::nullopt;
    if (born_after && (st.stx_mask & STATX_BTIME)) {
        const auto& b = st.stx_btime;
        if (b.tv_sec < born_after->tv_sec ||
            (b.tv_sec == born_after->tv_sec && b.tv_nsec < born_after->tv_nsec))
            return std::nullopt;
    }
    return FileIdentity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
}

bool remove_if_same(const std::string& path, const FileIdentity& identity) {
    std::optional<FileIdentity> now = regular_file_identity(path);
    return now && *now == identity && ::unlink(path.c_str()) == 0;
}

bool copy_file_times(const std::string& source, const std::string& target) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) {
        print_err(i18n::format(_("Warning: Cannot read the time of '{file}': {error}"),
                               {{"file", source}, {"error", std::strerror(errno)}}));
        return false;
    }
    // The access time too, as cp -p does: the conversion has just read the
    // source, so it is recent, and cleaners that go by it spare the output.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(AT_FDCWD, target.c_str(), times, 0) != 0) {
        print_err(i18n::format(
            _("Warning: Cannot give '{target}' the time of '{source}': {error}"),
            {{"target", target}, {"source", source}, {"error", std::strerror(errno)}}));
        return false;
    }
    return true;
}

std::string keep_log(const std::string& log_path, const std::string& dir,
                     const std::string& source_path) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw i18n::SystemError(ec,
                                i18n::say(N_("Cannot make the directory '{dir}'"), {{"dir", dir}}));
    const std::string content = paths::read_file(log_path);
    std::string base = paths::base_name(source_path);
    if (base.empty() || base == "." || base == "..")
        base = "video";
    const std::string first = paths::join(dir, base + "-" + local_time_stamp() + ".log");
    for (unsigned long long n = 0;; ++n) {
        const std::string kept = numbered_path(first, n);
        int fd = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw_errno(errno, i18n::say(N_("Cannot write '{file}'"), {{"file", kept}}));
        }
        // A full disk must not leave a log cut short that looks whole.
        size_t done = 0;
        while (done < content.size()) {
            ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                int error = n < 0 ? errno : EIO;
                ::close(fd);
                ::unlink(kept.c_str());
                throw_errno(error, i18n::say(N_("Cannot write '{file}'"), {{"file", kept}}));
            }
            done += static_cast<size_t>(n);
        }
        if (::close(fd) != 0) {
            int error = errno;
            ::unlink(kept.c_str());
            throw_errno(error, i18n::say(N_("Cannot write '{file}'"), {{"file", kept}}));
        }
        return kept;
    }
}

std::string default_log_dir() {
    std::string state =
        env_dir("XDG_STATE_HOME")
            .value_or(paths::join(env_dir("HOME").value_or("/tmp"), ".local/state"));
    return paths::join(state, "video-converter/logs");
}

LockedDir::LockedDir(const std::string& parent, const std::string& prefix) {
    const std::string where = parent.empty() ? "." : parent;
    std::string pattern = paths::join(where, prefix + "XXXXXX");
    if (!::mkdtemp(pattern.data()))
        throw_errno(errno, i18n::say(N_("Cannot make a directory in '{dir}'"), {{"dir", where}}));
    path_ = pattern;
    lock_fd_ =
        ::open(paths::join(path_, kDirLock).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock_fd_ >= 0)
        try_lock(lock_fd_);
}

LockedDir::~LockedDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (ec)
        print_err(i18n::format(_("Warning: Cannot remove '{file}': {error}"),
                               {{"file", path_}, {"error", ec.message()}}));
    if (lock_fd_ >= 0)
        ::close(lock_fd_);
}

std::vector<std::string> remove_stale_dirs(const std::string& parent, const std::string& prefix) {
    std::vector<std::string> removed;
    const std::string where = parent.empty() ? "." : parent;
    for (const std::string& name : tagged_names(where, prefix)) {
        const std::string dir = paths::join(where, name);
        // One killed before it made its lock is too rare to hunt for.
        int fd = ::open(paths::join(dir, kDirLock).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (try_lock(fd)) {
            std::error_code ec;
            if (std::filesystem::remove_all(dir, ec) > 0 && !ec)
                removed.push_back(dir);
        }
        ::close(fd);
    }
    return removed;
}

RunDir::RunDir() {
    std::string base = "/tmp";
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        std::optional<std::string> dir = env_dir(name);
        if (dir && paths::is_directory(*dir) && ::access(dir->c_str(), W_OK | X_OK) == 0) {
            base = *dir;
            break;
        }
    }
    remove_stale_dirs(base, kRunDirPrefix);
    dir_ = std::make_unique<LockedDir>(base, kRunDirPrefix);
}

} // namespace vc
