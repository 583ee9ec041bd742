// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files we write: a file under a finished name is whole. Work in progress
// lives in a hidden, locked temporary beside it and reaches its name in one
// step that never replaces anything.

#include <atomic>
#include <ctime>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vc {

// Candidate n of a first name: the name itself for 0, else root_n.ext (the
// extension rule of paths::split_ext).
std::string numbered_path(const std::string& first, unsigned long long n);

// The first candidate from start on where nothing exists, with its number.
struct FreeName {
    std::string path;
    unsigned long long number = 0;
};
FreeName first_free_name(const std::string& first, unsigned long long start = 0);

// Moves from to the first free one of numbered_path(first, start), start + 1,
// ... and gives where it went. Never replaces a file: RENAME_NOREPLACE, else a
// link and an unlink, else (no links either: exFAT, some shares) a look and a
// rename. Throws std::system_error naming the target.
std::string move_to_free_name(const std::string& from, const std::string& first,
                              unsigned long long start = 0);

// A hidden temporary in a directory (".video-converter-part-XXXXXX"), locked
// with an OFD lock for as long as this object lives, so that no other run
// (here or on another machine sharing the directory) takes it for a leftover.
// Removed at the end unless it was moved to a name. While it grows, a thread
// of its own writes it to disk every half second, so that the flush before
// its name waits only for the last moments.
class PartialOutput {
public:
    // Throws std::system_error when the directory takes no file.
    explicit PartialOutput(const std::string& dir);
    ~PartialOutput();
    PartialOutput(const PartialOutput&) = delete;
    PartialOutput& operator=(const PartialOutput&) = delete;

    const std::string& path() const { return path_; }
    // Writes the file to disk, moves it as move_to_free_name does and gives
    // its new name. Throws std::system_error when the disk did not take it.
    std::string place(const std::string& first, unsigned long long start = 0);
    // Removes the file now; a failure is told on standard error.
    void discard();

private:
    void flush_behind(std::stop_token stop);
    void stop_flushing();

    std::string path_;
    int fd_ = -1;
    bool settled_ = false;
    // The first error of a flush behind: the kernel tells it only once.
    std::atomic<int> flush_error_{0};
    std::jthread flusher_;
};

// A hold on an output's name, which two runs (a watcher's, here or on another
// machine sharing the directory) never have at once: a hidden file beside
// the output, named after it and locked as a temporary is. One that a killed
// run left goes as its temporaries do.
class OutputClaim {
public:
    // Nothing while another run holds it. Throws std::system_error when the
    // directory takes no file.
    static std::unique_ptr<OutputClaim> try_take(const std::string& output);
    ~OutputClaim();
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;

private:
    OutputClaim(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
};

// Whether a name is one of PartialOutput's.
bool is_partial_output_name(const std::string& name);

// Removes the temporaries in dir that no live run holds (left by a run that
// was killed), yt-dlp's working directories among them, and gives their
// paths. Never touches a locked one.
std::vector<std::string> remove_stale_partials(const std::string& dir);

// What tells a file apart from one that replaced it under the same name.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at path (symbolic links not followed), or
// nothing. born_after gives nothing for a file whose birth time (where the
// file system keeps one) is before that moment: an older file moved here.
std::optional<FileIdentity> regular_file_identity(const std::string& path,
                                                  std::optional<timespec> born_after = {});

// Removes path when it is still the file of that identity; true when removed.
bool remove_if_same(const std::string& path, const FileIdentity& identity);

// Gives target the access and modification times of source (links followed),
// as touch -r does, so that file managers sort an output by when its source
// was shot. A failure is a warning on standard error, and false.
bool copy_file_times(const std::string& source, const std::string& target);

// Copies the log at log_path into dir (made when missing) as
// "<source's base name>-YYYYmmdd-HHMMSS.log", numbered when taken, and gives
// the copy's path. Throws std::system_error.
std::string keep_log(const std::string& log_path, const std::string& dir,
                     const std::string& source_path);

// The directory where failed conversions' logs are kept by default:
// $XDG_STATE_HOME/video-converter/logs, else ~/.local/state/video-converter/logs.
std::string default_log_dir();

// A directory made as parent/prefixXXXXXX, locked while this object lives
// and removed with its content at the end, so that a later run can tell one
// that a killed run left (remove_stale_dirs). Throws std::system_error.
class LockedDir {
public:
    LockedDir(const std::string& parent, const std::string& prefix);
    ~LockedDir();
    LockedDir(const LockedDir&) = delete;
    LockedDir& operator=(const LockedDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int lock_fd_ = -1;
};

// Removes the directories parent/prefixXXXXXX of LockedDir that no live run
// holds, and gives their paths.
std::vector<std::string> remove_stale_dirs(const std::string& parent, const std::string& prefix);

// The prefix of the directory in which yt-dlp fetches into an output directory.
inline constexpr const char* DOWNLOAD_DIR_PREFIX = ".video-converter-download-";

// A directory of this run's own for the logs of its tools, under
// $XDG_RUNTIME_DIR (else $TMPDIR, else /tmp), removed with its content at the
// end; the directories of runs that were killed are removed by the next one.
// Throws std::system_error.
class RunDir {
public:
    RunDir();
    const std::string& path() const { return dir_->path(); }

private:
    std::unique_ptr<LockedDir> dir_;
};

} // namespace vc
