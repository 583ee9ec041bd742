// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtures.h"

#include "tool_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vc::test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& tag) {
    // mkdtemp overwrites the six X's in this buffer, so the string must be writable and holds the
    // real directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors go into codes instead of exceptions, as a throw from a destructor would end the test
    // run. An error in the walk merely stops it; the removal is still tried.
    std::error_code ec;
    // Tests may leave unreadable or unwritable entries behind: open them up first.
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, which is the loop's condition: one entry that refuses the change
        // must not end the walk. The permissions are added before the iterator advances, since
        // advancing is what opens a directory to descend into it.
        std::error_code ignore;
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignore);
    }
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ec);
}

// The old directory is recorded in the initializer, before chdir changes it. The working directory
// belongs to the whole process, so other threads see the change too.
ScopedCwd::ScopedCwd(const std::string& dir) : previous_(fs::current_path().string()) {
    if (::chdir(dir.c_str()) != 0)
        throw std::runtime_error("chdir " + dir + ": " + std::strerror(errno));
}

ScopedCwd::~ScopedCwd() {
    // A destructor cannot report this by throwing, and going on would resolve the relative paths
    // of later tests against the wrong directory.
    if (::chdir(previous_.c_str()) != 0)
        std::abort();
}

// An empty optional removes the variable for the lifetime of the object, which differs from
// setting it to an empty string. The old value is copied into previous_ before the change, because
// the pointer from getenv may not survive setenv or unsetenv.
ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name.c_str()))
        previous_ = old;
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

// An empty previous_ means the variable did not exist, so it is removed again instead of being
// left behind as an empty one.
ScopedEnv::~ScopedEnv() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

namespace {
// Puts dir first, so its programs win over others of the same name: "/t/bin" with PATH "/usr/bin"
// gives "/t/bin:/usr/bin". The fallback keeps the ordinary tools reachable when PATH is unset.
std::string path_with(const std::string& dir) {
    const char* old = std::getenv("PATH");
    return dir + ":" + (old ? old : "/usr/bin:/bin");
}
} // namespace

PathPrepend::PathPrepend(const std::string& dir) : env_("PATH", path_with(dir)) {}

// Redirects descriptors 1 and 2 themselves, not the C++ streams, so direct writes and child
// processes that inherit them are captured as well.
CaptureOutput::CaptureOutput() : dir_("vc-capture") {
    // Text already buffered belongs to the time before the capture; unflushed, it would end up in
    // the capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    // These duplicates are the way back to the original outputs, and stop() restores from them.
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    int out = ::open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::close(out);
    ::close(err);
}

// Ends the capture once and loads the text. The accessors and the destructor all come through
// here, so repeated calls must do nothing: the saved descriptors are closed after the first.
void CaptureOutput::stop() {
    if (stopped_)
        return;
    // Flushed while 1 and 2 still lead to the files; after the restore, buffered text would go to
    // the real outputs and be missing from the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    // Set before the files are read, so that if a read throws, a later call does not restore from
    // descriptors that are already closed.
    stopped_ = true;
    out_ = read_file(dir_ / "out");
    err_ = read_file(dir_ / "err");
    // A sanitizer's report fails the run at its end; it must not be hidden.
    for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer",
                             "ERROR: LeakSanitizer", "runtime error:"})
        if (err_.find(mark) != std::string::npos) {
            // The whole captured text is passed on, to the real stderr by now, and once even if
            // several marks occur in it.
            std::fputs(err_.c_str(), stderr);
            break;
        }
}

CaptureOutput::~CaptureOutput() {
    stop();
}

// Asking for the text ends the capture: anything printed later goes to the real stdout. The
// reference is valid as long as this object lives.
const std::string& CaptureOutput::out() {
    stop();
    return out_;
}

const std::string& CaptureOutput::err() {
    stop();
    return err_;
}

// Replaces what the file held and writes the bytes unchanged. The stream closes on return, so a
// reader that follows sees the complete content.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        throw std::runtime_error("cannot write " + path);
    f << content;
}

// The body needs no interpreter line or final newline: "exit 3" becomes "#!/bin/sh\nexit 3\n". The
// chmod sets the execute bits whatever the umask is.
void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

// Returns the exact bytes, embedded NULs included. An empty file gives an empty string, while one
// that cannot be opened throws.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// lstat does not follow links, so a symbolic link whose target is missing still counts as
// existing.
bool path_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void PrintTo(const FileTimes& times, std::ostream* os) {
    *os << "{atime " << times.atime_ns << " ns, mtime " << times.mtime_ns << " ns}";
}

// Follows a symbolic link to its target, unlike path_exists. Times are folded into nanoseconds
// since the epoch: 5 s and 20 ns become 5'000'000'020.
FileTimes file_times(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path + ": " + std::strerror(errno));
    auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return {ns(st.st_atim), ns(st.st_mtim)};
}

// The reverse of file_times: 1'500'000'000 splits into 1 s and 500'000'000 ns. Both times are
// written together, so to change one, pass the other as read before.
void set_file_times(const std::string& path, const FileTimes& times) {
    auto spec = [](std::int64_t ns) {
        return timespec{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    };
    const timespec both[2] = {spec(times.atime_ns), spec(times.mtime_ns)};
    if (::utimensat(AT_FDCWD, path.c_str(), both, 0) != 0)
        throw std::runtime_error("cannot set the times of " + path + ": " + std::strerror(errno));
}

// Reads the text as UTC: timegm, unlike mktime, ignores the local time zone, so results do not
// depend on the machine. "1970-01-01T00:01:00" with 5 gives 60'000'000'005.
std::int64_t utc_ns(const std::string& when, long nanoseconds) {
    std::tm parts{};
    if (!::strptime(when.c_str(), "%Y-%m-%dT%H:%M:%S", &parts))
        throw std::invalid_argument("not a time: " + when);
    return std::int64_t(::timegm(&parts)) * 1'000'000'000 + nanoseconds;
}

std::string run_capture(const std::vector<std::string>& command) {
    return vc::run_tool(command).stdout_text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A line counts when its newline is found: "a\n\nb\n" gives "a", "" and "b", but "a\nb" gives just
// "a", as the unterminated tail is not returned.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Repeats the colour options of an ffmpeg command as a setparams filter, so the frames carry the
// same tags as the stream: "-color_trc bt709" adds "-vf setparams=color_trc=bt709". New arguments
// go at the end, so this must run before the output path is appended. Without colour options the
// command stays as it is.
void tag_colours(std::vector<std::string>& cmd) {
    static const std::pair<const char*, const char*> kTags[] = {
        {"-color_primaries", "color_primaries"},
        {"-color_trc", "color_trc"},
        {"-colorspace", "colorspace"}};
    std::string params;
    // The bound is written as i + 1 so that cmd[i + 1] exists for each option looked at, and so
    // that an empty command does not wrap below zero.
    for (size_t i = 0; i + 1 < cmd.size(); ++i)
        for (const auto& [option, param] : kTags)
            if (cmd[i] == option)
                params += (params.empty() ? "" : ":") + std::string(param) + "=" + cmd[i + 1];
    if (params.empty())
        return;
    const std::string filter = "setparams=" + params;
    // An existing filter chain is extended, not given a rival -vf: "scale=64:64" becomes
    // "scale=64:64,setparams=...". setparams comes last and so has the final say on the tags.
    auto vf = std::find(cmd.begin(), cmd.end(), "-vf");
    if (vf != cmd.end() && vf + 1 != cmd.end())
        *(vf + 1) += "," + filter;
    else
        cmd.insert(cmd.end(), {"-vf", filter});
}

// Makes the clip described by spec at dest and returns dest. The expensive encoding happens when
// the cache has no clip of that description; otherwise the call is a file copy.
std::string make_clip(const std::string& dest, const ClipSpec& spec) {
    if (spec.undecodable) {
        // The broken clip is derived from a sound one. Clearing undecodable ends the recursion
        // after one level, and faststart puts the index ahead of the media data, so the zeroing
        // below spares it: the file still opens and lists its stream, but the frames are gone.
        ClipSpec whole = spec;
        whole.undecodable = false;
        whole.audio = false;
        whole.extra.insert(whole.extra.end(), {"-movflags", "+faststart"});
        std::string bytes = read_file(make_clip(dest, whole));
        // The four letters of the box type are kept and everything after them is zeroed: with
        // "mdat" found at 900, zeros start at 904. The file size stays the same, so the offsets in
        // the index remain within it.
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.find("mdat") + 4), bytes.end(),
                  '\0');
        write_file(dest, bytes);
        return dest;
    }
    // The key names what shapes the content: 320x240, 2 seconds with audio gives "2-320x240-2-1",
    // followed by the extra options. A new field of ClipSpec that alters the clip must be added
    // here, or clips that differ would share a cache entry.
    std::ostringstream key;
    // The maker's version: a clip cached by an earlier maker is not taken.
    key << "2-" << spec.width << "x" << spec.height << "-" << spec.seconds << "-" << spec.audio;
    for (const auto& e : spec.extra)
        key << "-" << e;
    // Keeps letters, digits, dots and dashes and turns the rest into "_", so that slashes, colons
    // and the like in options cannot act as path separators: "scale=2:2" becomes "scale_2_2".
    std::string name;
    for (char c : key.str())
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c
                                                                                           : '_');
    // A long list of options (tags) would make a name longer than a file
    // system takes; a hash of it stands for the rest.
    if (name.size() > 160) {
        // The hash is taken from the full key, not the shortened name, so long lists that agree in
        // their first 100 characters still get separate entries.
        std::ostringstream shorter;
        shorter << name.substr(0, 100) << "-" << std::hex << std::hash<std::string>{}(key.str());
        name = shorter.str();
    }
    fs::create_directories(VC_TEST_CLIP_DIR);
    std::string cached = std::string(VC_TEST_CLIP_DIR) + "/" + name + "." + spec.extension;
    if (!fs::exists(cached)) {
        // Made under a private name and renamed, as tests run in parallel.
        std::string part = cached + ".part-" + std::to_string(::getpid()) + "." + spec.extension;
        // Streams print a whole number of seconds without a fraction, so 2.0 appears as "2" in the
        // filter arguments.
        std::ostringstream size, dur;
        size << spec.width << "x" << spec.height;
        dur << spec.seconds;
        Command cmd = {
            "ffmpeg",       "-nostdin",
            "-hide_banner", "-loglevel",
            "error",        "-y",
            "-f",           "lavfi",
            "-i",           "testsrc2=size=" + size.str() + ":rate=25:duration=" + dur.str()};
        if (spec.audio)
            cmd.insert(cmd.end(),
                       {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + dur.str()});
        if (spec.extension == "mp4" || spec.extension == "mov")
            cmd.insert(cmd.end(), {"-pix_fmt", "yuv420p"});
        // The extra options come after the defaults, so an option given there, such as another
        // -pix_fmt, takes precedence in ffmpeg.
        cmd.insert(cmd.end(), spec.extra.begin(), spec.extra.end());
        tag_colours(cmd);
        // ffmpeg takes the output path last and chooses the container by its suffix, which is why
        // the temporary name ends in the extension too.
        cmd.push_back(part);
        vc::run_tool(cmd);
        // The rename stays within one directory and is atomic: other test processes see no clip or
        // a complete one. If two make the same clip, the later rename replaces an equal file.
        fs::rename(part, cached);
    }
    // The caller gets its own copy and may change or cut it without touching the cache.
    fs::copy_file(cached, dest, fs::copy_options::overwrite_existing);
    return dest;
}

// With the index at the front, the first half of the file still announces the full duration while
// the later media data is missing, like a download that broke off. A file of 1001 bytes is cut to
// 500. With cut false the same clip is written whole, for comparison.
std::string make_cut_clip(const std::string& dest, double seconds, bool cut) {
    std::string whole =
        read_file(make_clip(dest, {.seconds = seconds, .extra = {"-movflags", "+faststart"}}));
    write_file(dest, cut ? whole.substr(0, whole.size() / 2) : whole);
    return dest;
}

// Asks ffprobe separately about the first video stream, the first audio stream and the container.
// A clip without audio leaves audio_codec empty.
ReadBack probe_back(const std::string& path) {
    ReadBack r;
    // An index past the last field gives an empty string, so a missing stream does not read
    // outside the vector.
    auto field = [](const std::string& out, size_t index) {
        std::vector<std::string> parts;
        std::stringstream ss(out);
        std::string item;
        while (std::getline(ss, item, ','))
            parts.push_back(item);
        return index < parts.size() ? parts[index] : std::string();
    };
    std::string v =
        run_capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=codec_name,profile,pix_fmt", "-of", "csv=p=0", path});
    // Keeps the first line alone, so that no newline sticks to the last field, pix_fmt.
    v = v.substr(0, v.find('\n'));
    r.video_codec = field(v, 0);
    r.profile = field(v, 1);
    r.pix_fmt = field(v, 2);
    std::string a = run_capture({"ffprobe", "-v", "error", "-select_streams", "a:0",
                                 "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
    r.audio_codec = a.substr(0, a.find('\n'));
    std::string d = run_capture(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    // atof stops at the newline and yields 0 when the output does not begin with a number.
    r.duration = std::atof(d.c_str());
    return r;
}

namespace {

// A child's argument vector and environment (ours, with env's changes; a name
// mapped to nothing is removed), kept alive for posix_spawn.
struct ChildArgs {
    // argv points into command, which must therefore outlive this object; envp points into
    // entries.
    ChildArgs(const std::vector<std::string>& command,
              const std::map<std::string, std::optional<std::string>>& env) {
        // Inherited entries that env mentions are left out whether they are replaced or removed.
        // Otherwise a name could occur twice, and which one the child sees would be uncertain.
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            if (!env.count(entry.substr(0, entry.find('='))))
                entries.push_back(entry);
        }
        for (const auto& [k, v] : env)
            if (v)
                entries.push_back(k + "=" + *v);
        // Pointers are taken after entries is complete: a later push_back could move the strings
        // and leave envp dangling.
        for (auto& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn wants char* for historical reasons but does not modify the strings.
        for (const auto& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
    }
    // A copy's pointers would still lead into the strings of the original.
    ChildArgs(const ChildArgs&) = delete;
    ChildArgs& operator=(const ChildArgs&) = delete;

    std::vector<std::string> entries;
    std::vector<char*> envp, argv;
};

// A started child and the read ends of its pipes. Whoever receives it must close both descriptors
// and reap the pid.
struct Spawned {
    pid_t pid;
    int out_fd;
    int err_fd;
};

// Starts a child with extra environment entries and pipes on stdout/stderr.
Spawned spawn_with(const std::vector<std::string>& command,
                   const std::map<std::string, std::optional<std::string>>& env,
                   const std::string& cwd, bool capture_err) {
    // Must live until posix_spawnp returns, as the child's arguments and environment are read from
    // it.
    ChildArgs args(command, env);
    std::vector<char*>& envp = args.envp;
    std::vector<char*>& argv = args.argv;

    int out[2], err[2];
    // Close-on-exec keeps the pipe ends out of other children started meanwhile; one holding a
    // write end would delay end of file for the reader. The copies made by dup2 on 1 and 2 do not
    // have the flag, so this child keeps them.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Without capture the error pipe has no writer left once this function returns, but its read
    // end is still handed out and must be closed by the caller.
    if (capture_err)
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    else
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    // Our write ends are closed next, whether or not the start succeeded: while one stays open
    // here, drain would never see end of file.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawnp returns the error number and does not promise to set errno, so the message is
    // built from rc.
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(rc));
    }
    return {pid, out[0], err[0]};
}

// Reads until end of file, which comes when the last holder of the write end closes it, then
// closes fd, so the caller must not. A read interrupted by a signal is tried again.
std::string drain(int fd) {
    std::string s;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            s.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return s;
}

} // namespace

// Runs the command to its end and collects both outputs. An empty cwd keeps the current directory.
ProcessResult run_process(const std::vector<std::string>& command,
                          const std::map<std::string, std::optional<std::string>>& env,
                          const std::string& cwd) {
    Spawned s = spawn_with(command, env, cwd, true);
    ProcessResult r;
    // Both pipes are read at once: if stdout were read to its end first, a child filling the
    // stderr pipe would block and neither side would move. Each thread writes its own field of r,
    // and the join comes before r is used further.
    std::thread err_reader([&] { r.err = drain(s.err_fd); });
    r.out = drain(s.out_fd);
    err_reader.join();
    int st = 0;
    while (::waitpid(s.pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A normal exit gives its code, 0 or more; death by a signal gives the negated number, so
    // SIGKILL shows as -9.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return r;
}

// http.server's own handler, sending a tenth of the rate every 0.1 s.
constexpr const char* kSlowServer = R"(
import functools, http.server, sys, time
rate = int(sys.argv[2])
class Slow(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, target):
        while data := source.read(max(rate // 10, 1)):
            target.write(data)
            target.flush()
            time.sleep(0.1)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", 0), functools.partial(Slow, directory=sys.argv[1]))
print("Serving HTTP on 127.0.0.1 port %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

// Sorted, because the order of a directory listing is unspecified and tests compare the result.
std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> partials_in(const std::string& dir) {
    std::vector<std::string> found;
    for (const std::string& name : entries_of(dir))
        if (name.starts_with(".video-converter-part-"))
            found.push_back(name);
    return found;
}

std::string video_page(const std::string& title, const std::string& video_url) {
    return "<!DOCTYPE html><html><head><title>" + title +
           "</title><meta property=\"og:video\" content=\"" + video_url +
           "\"></head><body></body></html>\n";
}

// Port 0 lets the system choose a free port, so parallel tests do not collide; the number is then
// read from the first line the server prints. A rate above zero selects the throttled server,
// whose line has the same form. Both flush that line at once, by -u or flush=True, as it would
// otherwise sit in Python's buffer.
HttpServer::HttpServer(const std::string& dir, int bytes_per_second) {
    std::vector<std::string> command =
        bytes_per_second > 0 ? std::vector<std::string>{"python3", "-c", kSlowServer, dir,
                                                        std::to_string(bytes_per_second)}
                             : std::vector<std::string>{"python3",     "-u",          "-m",
                                                        "http.server", "0",           "--bind",
                                                        "127.0.0.1",   "--directory", dir};
    // Requests are logged on stderr, which goes to /dev/null here, so a long test cannot fill a
    // pipe that nobody reads.
    Spawned s = spawn_with(command, {}, "", false);
    ::close(s.err_fd);
    pid_ = s.pid;
    // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
    std::string line;
    // The read blocks until the server has announced itself, which it does after binding its port,
    // so url() can be used as soon as the constructor returns. End of file also ends the loop,
    // leaving a line without a port.
    char c;
    while (::read(s.out_fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    ::close(s.out_fd);
    auto at = line.find(" port ");
    if (at == std::string::npos)
        throw std::runtime_error("http.server did not start: " + line);
    // Skips the six characters of " port "; atoi stops at the first non-digit, so "40123 (http..."
    // gives 40123.
    port_ = std::atoi(line.c_str() + at + 6);
}

HttpServer::~HttpServer() {
    // The wait after the signal reaps the child and ensures that the server has ended before the
    // test goes on, for instance to remove its directory.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st;
        ::waitpid(pid_, &st, 0);
    }
}

std::string HttpServer::url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
}

// Polls about every 20 ms on the steady clock, which changes of the system time do not affect. The
// check after the loop means pred runs at least once, even with a zero deadline, and catches a
// change during the last sleep.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// Signal 0 sends nothing and just tests for the pid. A zombie still answers to it, so the state is
// looked at too; state 0 covers a process that vanished between the two checks.
bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0)
        return true;
    char state = process_state(pid);
    return state == 0 || state == 'Z';
}

namespace {

// A /proc file of a process read plainly: one that ends while it is read
// fails the read (ESRCH), which std::ifstream turns into an exception.
std::string read_proc(const std::string& pid, const char* name) {
    // Stays empty when the process is already gone, which callers treat as "no such process". The
    // loop reads until nothing more comes, as /proc files do not announce their size.
    std::string text;
    int fd = ::open(("/proc/" + pid + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

} // namespace

// Returns the state letter, or 0 when the process cannot be read. In "12 (a) b) S 1" the last
// parenthesis is followed by a space, so the letter two places on is 'S'.
char process_state(pid_t pid) {
    const std::string stat = read_proc(std::to_string(pid), "stat");
    // The name in parentheses may hold anything, ")" too: the state follows the last one.
    auto paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? 0 : stat[paren + 2];
}

// Finds processes whose command line contains text. The arguments are separated by NUL bytes
// there, so text can match within one argument, but a phrase with spaces does not match across
// several.
std::vector<pid_t> find_processes(const std::string& text) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    pid_t self = ::getpid();
    // Entries that are not processes, such as "self" or "meminfo", turn into 0 and are skipped.
    // The caller is left out because its own arguments may contain the text.
    while (dirent* e = ::readdir(proc)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == self)
            continue;
        const std::string cmdline = read_proc(e->d_name, "cmdline");
        // Zombies have an empty command line; they are gone for our purpose.
        if (!cmdline.empty() && cmdline.find(text) != std::string::npos)
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

// Checks in a system call trace that an output was put in place durably: the temporary's data
// flushed, then the move, then the folder flushed. Returns an empty string if that order holds,
// otherwise a message for the test. The first matching move decides.
std::string placement_flush_problem(const std::string& trace, const std::string& output) {
    const std::filesystem::path out(output);
    const std::string name = out.filename().string();
    // The descriptors in the trace are shown with resolved paths, so links in the folder's path
    // are resolved here as well. The weak form accepts an output that does not exist.
    const std::string dir = std::filesystem::weakly_canonical(out).parent_path().string();
    const std::vector<std::string> lines = lines_of(trace);
    static const std::regex part_name(R"(\.video-converter-part-[A-Za-z0-9]{6})");
    for (size_t move = 0; move < lines.size(); ++move) {
        const std::string& line = lines[move];
        std::smatch part;
        // A move counts when it names both a temporary and the output; the closing quote and comma
        // after the name keep "a.mp4" from matching "a.mp4.bak".
        if (!contains(line, "renameat2(") || !contains(line, name + "\", ") ||
            !std::regex_search(line, part, part_name))
            continue;
        if (!contains(line, ") = 0"))
            return "the move failed: " + line;
        // The ">" closes the path that the trace prints after a descriptor, as in
        // "fdatasync(5</d/.video-converter-part-Ab12Cd>)".
        const std::string temporary = dir + "/" + part.str() + ">";
        const bool data = std::any_of(lines.begin(), lines.begin() + move, [&](const auto& l) {
            return contains(l, "fdatasync(") && contains(l, temporary);
        });
        if (!data)
            return "no fdatasync of " + temporary + " before: " + line;
        // Both brackets are part of the search, so a flush of a file inside the folder does not
        // pass for a flush of the folder.
        const bool folder = std::any_of(lines.begin() + move + 1, lines.end(), [&](const auto& l) {
            return contains(l, "fsync(") && contains(l, "<" + dir + ">");
        });
        return folder ? "" : "no fsync of " + dir + " after: " + line;
    }
    return "no move of a temporary to " + name + " in:\n" + trace;
}

// Starts a child that runs on while the test continues. Its output goes to files, so it cannot
// stall on a full pipe, and the test can read them while it runs.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& command,
                                     const std::map<std::string, std::optional<std::string>>& env,
                                     const std::string& cwd, const std::string& out_file,
                                     const std::string& err_file, bool own_group) {
    ChildArgs args(command, env);
    std::vector<char*>& envp = args.envp;
    std::vector<char*>& argv = args.argv;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they are added, so relative output paths are resolved before
    // the child changes to cwd.
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 means a new group numbered like the child's pid, so a signal can reach the child and
    // its descendants without hitting the test itself.
    if (own_group) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    int rc = posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(rc));
}

BackgroundProcess::~BackgroundProcess() {
    // A set status_ means the child was already reaped and its pid may belong to another process
    // by now, so it must not be signalled.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

// Returns the exit status, coded as in run_process, or nothing if the child is still running at
// the deadline. The status is remembered, so later calls return it at once.
std::optional<int> BackgroundProcess::wait_exit(std::chrono::milliseconds deadline) {
    wait_until(
        [&] {
            int st = 0;
            // waitpid can collect a child once, so it is not asked again after that. With WNOHANG
            // it returns 0 while the child runs, which leaves status_ empty for the next poll.
            if (!status_ && ::waitpid(pid_, &st, WNOHANG) == pid_)
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
            return status_.has_value();
        },
        deadline);
    return status_;
}

// The kernel lists children under the thread that created them, so the lists of all threads are
// joined. For a process that is gone, ec is set and the result is empty.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream f(task.path() / "children");
        for (pid_t child; f >> child;)
            found.push_back(child);
    }
    return found;
}

std::string command_line_of(pid_t pid) {
    std::string cmdline = read_proc(std::to_string(pid), "cmdline");
    // Each argument ends in NUL, the last one too. Dropping that one first avoids a trailing
    // space: "sleep\09\0" becomes "sleep 9".
    if (!cmdline.empty() && cmdline.back() == '\0')
        cmdline.pop_back();
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    return cmdline;
}

// SigCgt is a hexadecimal mask of the signals with a handler, with signal n at bit n - 1: SIGTERM,
// 15, is bit 14, so a mask of 4000 means it is caught. A process that cannot be read gives false.
bool catches_signal(pid_t pid, int sig) {
    std::istringstream f(read_proc(std::to_string(pid), "status"));
    std::string key;
    while (f >> key) {
        if (key == "SigCgt:") {
            std::string mask;
            f >> mask;
            unsigned long long bits = std::stoull(mask, nullptr, 16);
            return (bits >> (sig - 1)) & 1ULL;
        }
        // Skips the rest of the line, so that the next word read is again a key and not a value.
        f.ignore(1 << 20, '\n');
    }
    return false;
}

} // namespace vc::test

namespace vc::test {

Tmpfs::Tmpfs(const std::string& path, const std::string& size) : path_(path) {
    ::mkdir(path.c_str(), 0755);
    // Mounting needs privileges that a test run may lack. Failure is recorded, not thrown, and the
    // destructor then leaves the path alone.
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

// A detached unmount succeeds even while files there are still open; the kernel finishes it when
// the last one is closed.
Tmpfs::~Tmpfs() {
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
}

DesktopBuses::DesktopBuses(const std::string& dir, const std::vector<std::string>& flags)
    : dir_(dir), system_(dir + "/system_bus"), session_(dir + "/session_bus"),
      log_(dir + "/desktop.log") {
    for (const std::string& socket : {system_, session_}) {
        processes_.push_back(std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--address=unix:path=" + socket},
            std::map<std::string, std::optional<std::string>>{}, dir, "/dev/null",
            socket + ".err"));
        // The daemon creates its socket when it begins to listen, so the socket's appearance shows
        // that clients can connect.
        if (!wait_until([&] { return path_exists(socket); }, std::chrono::seconds(10)))
            throw std::runtime_error("dbus-daemon did not start: " + read_file(socket + ".err"));
    }
    // Debian's own Python, which python3-dbus serves.
    std::vector<std::string> command = {"/usr/bin/python3", VC_DESKTOP_SERVICES,
                                        "unix:path=" + system_, "unix:path=" + session_, log_};
    command.insert(command.end(), flags.begin(), flags.end());
    // Created empty before the services start, because events() reads it through read_file, which
    // throws on a missing file.
    write_file(log_, "");
    processes_.push_back(std::make_unique<BackgroundProcess>(
        command, std::map<std::string, std::optional<std::string>>{}, dir, dir + "/services.out",
        dir + "/services.err"));
    if (!wait_until([&] { return read_file(dir + "/services.out").starts_with("ready"); },
                    std::chrono::seconds(20)))
        throw std::runtime_error("the desktop services did not start: " +
                                 read_file(dir + "/services.err"));
    system_env_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + system_);
    session_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + session_);
}

// Each pop_back destroys the last process started, which kills and reaps it.
DesktopBuses::~DesktopBuses() {
    // The services go before their buses.
    while (!processes_.empty())
        processes_.pop_back();
}

std::map<std::string, std::optional<std::string>> DesktopBuses::env() const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + system_},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + session_}};
}

// Reads the log anew on each call. Lines that are not a JSON object, such as one still being
// written, are skipped without an exception. An empty kind returns all events.
std::vector<nlohmann::json> DesktopBuses::events(const std::string& kind) const {
    std::vector<nlohmann::json> found;
    std::istringstream lines(read_file(log_));
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && (kind.empty() || event.value("event", "") == kind))
            found.push_back(std::move(event));
    }
    return found;
}

// --print-reply makes dbus-send wait for the answer, so the service has handled the call by the
// time it exits.
void DesktopBuses::invoke(unsigned id, const std::string& key) const {
    run_capture({"dbus-send", "--bus=unix:path=" + session_, "--print-reply",
                 "--dest=org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 "io.github.videoconverter.Test.Invoke", "uint32:" + std::to_string(id),
                 "string:" + key});
}

} // namespace vc::test
