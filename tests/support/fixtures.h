// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Test fixtures: real directories, real tools, the real console.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vc::test {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "vc-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Changes the working directory for the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();

private:
    std::string previous_;
};

// Sets (or with nullopt unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, std::optional<std::string> value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Puts a directory first on PATH for the scope.
class PathPrepend {
public:
    explicit PathPrepend(const std::string& dir);

private:
    ScopedEnv env_;
};

// Sends file descriptors 1 and 2 into files until stop() or the end of scope.
class CaptureOutput {
public:
    CaptureOutput();
    ~CaptureOutput();
    void stop();
    const std::string& out();
    const std::string& err();

private:
    TempDir dir_;
    int saved_out_ = -1;
    int saved_err_ = -1;
    bool stopped_ = false;
    std::string out_, err_;
};

struct ClipSpec {
    int width = 320;
    int height = 240;
    double seconds = 1.0;
    bool audio = true;
    std::string extension = "mp4";
    std::vector<std::string> extra = {}; // more output options for ffmpeg
    // An mp4 whose index is whole and whose media are zeros: ffprobe reads
    // it, ffmpeg decodes nothing and fails, its log saying "Cannot determine
    // format of input"; audio is left out.
    bool undecodable = false;
};

// A clip made with ffmpeg's lavfi sources (testsrc2 and sine), cached in the
// build tree and copied to dest. Returns dest.
// Whether text holds part.
bool contains(const std::string& text, const std::string& part);
// The lines of text that end with a newline, without it.
std::vector<std::string> lines_of(const std::string& text);

std::string make_clip(const std::string& dest, const ClipSpec& spec = {});

// ffmpeg 7 takes an encoder's primaries and transfer from the frames, which
// lavfi leaves unspecified, and drops those options. Where an ffmpeg command
// (without its output) tags colours by option, this puts the same tags on the
// frames too (setparams, at the end of its -vf or as one).
void tag_colours(std::vector<std::string>& cmd);

// An mp4 with its index in front (as cameras and web servers write them), with
// sound, cut after half of its bytes: ffprobe reads the whole duration from the
// index, while ffmpeg converts about half of it and ends with status 0. With
// cut false the same file whole. Returns dest.
std::string make_cut_clip(const std::string& dest, double seconds = 8, bool cut = true);

// Writes an executable shell script.
void write_script(const std::string& path, const std::string& body);
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool path_exists(const std::string& path);

// A file's access and modification times in nanoseconds since 1970 (links
// followed); set_file_times throws when they cannot be set.
struct FileTimes {
    std::int64_t atime_ns = 0, mtime_ns = 0;
    bool operator==(const FileTimes&) const = default;
};
void PrintTo(const FileTimes& times, std::ostream* os);
FileTimes file_times(const std::string& path);
void set_file_times(const std::string& path, const FileTimes& times);
// A moment of a given day (UTC, "YYYY-MM-DDTHH:MM:SS") with nanoseconds, so
// that a time copied without them shows.
std::int64_t utc_ns(const std::string& when, long nanoseconds = 123456789);

// The names in a directory, hidden ones included, sorted.
std::vector<std::string> entries_of(const std::string& dir);
// The hidden temporaries of conversions in a directory, sorted.
std::vector<std::string> partials_in(const std::string& dir);

// An HTML page titled title that names its video in an Open Graph tag, as
// video sites do.
std::string video_page(const std::string& title, const std::string& video_url);

// Runs a command and gives its standard output (fails the test on an error).
std::string run_capture(const std::vector<std::string>& command);

// "codec_name,profile,pix_fmt" of the first video stream and the codec_name of
// the first audio stream ("" when none), read back with ffprobe.
struct ReadBack {
    std::string video_codec, profile, pix_fmt, audio_codec;
    double duration = 0;
};
ReadBack probe_back(const std::string& path);

// python3's http.server on 127.0.0.1 and a free port, serving dir; with a
// rate, every file is sent at about that many bytes per second.
class HttpServer {
public:
    explicit HttpServer(const std::string& dir, int bytes_per_second = 0);
    ~HttpServer();
    std::string url(const std::string& name) const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Result of a child program run with its own environment.
struct ProcessResult {
    int status = -1; // exit status, or -signal
    std::string out, err;
};
ProcessResult run_process(const std::vector<std::string>& command,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          const std::string& cwd = "");

// A program started in the background, for a test that signals it while it
// runs: standard output and standard error into files, extra environment
// entries, a working directory. Killed and reaped at the end of the scope if
// it still runs. With own_group it gets a process group of its own in our
// session, as a shell gives each job.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& command,
                      const std::map<std::string, std::optional<std::string>>& env,
                      const std::string& cwd, const std::string& out_file,
                      const std::string& err_file, bool own_group = false);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    pid_t pid() const { return pid_; }
    // The exit status (or -signal) once it has ended within the deadline.
    std::optional<int> wait_exit(std::chrono::milliseconds deadline);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A tmpfs of a given size at path, unmounted at the end; mounted() is false
// where mounting is not allowed (mounting needs root).
class Tmpfs {
public:
    Tmpfs(const std::string& path, const std::string& size);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// Two private dbus-daemons, one standing in for the system bus, with the
// stand-ins for logind, the inhibit portal and a notification server on them
// (support/desktop_services.py, flags such as "--no-logind" leave one out).
// While it lives, this process's environment names the two buses.
class DesktopBuses {
public:
    DesktopBuses(const std::string& dir, const std::vector<std::string>& flags = {});
    ~DesktopBuses();
    DesktopBuses(const DesktopBuses&) = delete;
    DesktopBuses& operator=(const DesktopBuses&) = delete;
    // The environment entries that lead a child to these buses.
    std::map<std::string, std::optional<std::string>> env() const;
    // What the services saw, in order: {"event": "inhibit" | "released" |
    // "portal-inhibit" | "notify" | "icon", ...}; only those of one kind
    // when kind is given.
    std::vector<nlohmann::json> events(const std::string& kind = "") const;
    // Clicks an action of a notification, as a notification server does.
    void invoke(unsigned id, const std::string& key) const;

private:
    std::string dir_, system_, session_, log_;
    std::vector<std::unique_ptr<BackgroundProcess>> processes_;
    std::unique_ptr<ScopedEnv> system_env_, session_env_;
};

// The children of a process (of all its threads), from /proc.
std::vector<pid_t> children_of(pid_t pid);
// A process's arguments joined by spaces; empty once it has ended.
std::string command_line_of(pid_t pid);
// Whether a process has a handler for the signal (SigCgt in /proc).
bool catches_signal(pid_t pid, int sig);

// Polls until pred() holds or the deadline passes; true when it held.
bool wait_until(const std::function<bool()>& pred,
                std::chrono::milliseconds deadline = std::chrono::seconds(30));

// Whether a process has ended (a zombie waiting for its reaper counts as ended).
bool process_gone(pid_t pid);

// A process's state letter from /proc ('R', 'S', 'T' when stopped, ...); 0
// once it is gone.
char process_state(pid_t pid);

// Processes whose command line contains text (from /proc), this one excluded.
std::vector<pid_t> find_processes(const std::string& text);

// The system calls of `strace -f -y -e trace=fdatasync,fsync,renameat2` that
// placed output (a finished file in a directory without quotes, spaces or
// other characters strace escapes): empty when the temporary moved there was
// flushed before the move and the directory after it, else what went wrong.
std::string placement_flush_problem(const std::string& trace, const std::string& output);

} // namespace vc::test
