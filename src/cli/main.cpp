// SPDX-License-Identifier: GPL-3.0-or-later
// video-converter-cli: the conversion engine for batches and scripts.

#include "batch.h"
#include "console.h"
#include "i18n.h"
#include "sources.h"
#include "tool_runner.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace {

const std::vector<std::string> kQualities = {"low", "medium", "high", "archive"};
const std::vector<std::string> kBrowsers = {"none",    "brave", "chrome", "chromium", "edge",
                                            "firefox", "opera", "safari", "vivaldi",  "whale"};

constexpr int kUsageError = 2;

// Ctrl-C (and SIGTERM, SIGHUP) are taken by one thread that asks the batch to
// stop; the children run in process groups of their own and are ended through
// the stop token, so none outlives us. SIGUSR2 ends the watcher.
class SignalWatcher {
public:
    SignalWatcher() {
        sigemptyset(&set_);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR2})
            sigaddset(&set_, sig);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr); // before any thread exists
        thread_ = std::thread([this] { watch(); });
    }
    ~SignalWatcher() {
        pthread_kill(thread_.native_handle(), SIGUSR2);
        thread_.join();
    }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    std::stop_token token() const { return stop_.get_token(); }
    // The first signal taken, 0 when none.
    int caught() const { return caught_.load(); }

private:
    void watch() {
        for (;;) {
            int sig = 0;
            if (sigwait(&set_, &sig) != 0 || sig == SIGUSR2)
                return;
            int none = 0;
            if (caught_.compare_exchange_strong(none, sig))
                stop_.request_stop();
        }
    }

    sigset_t set_;
    std::stop_source stop_;
    std::atomic<int> caught_{0};
    std::thread thread_;
};

// Ctrl-Z stops our process group alone: the tools, each in a group of its
// own, are stopped and continued with us. Signals that we were started with
// ignored stay ignored.
void pause_tools_with_us() {
    const int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
    struct sigaction action {};
    action.sa_handler = vc::pause_with_tools;
    sigemptyset(&action.sa_mask);
    for (int sig : stop_signals)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (int sig : stop_signals) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            ::sigaction(sig, &action, nullptr);
    }
}

// Standard output is for JSON lines alone with --json, and for nothing with
// --quiet: the engine's notes go to standard error or nowhere.
int route_standard_output(const vc::cli::Options& options) {
    int json_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (options.quiet) {
        int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDOUT_FILENO);
            ::close(null_fd);
        }
    } else if (options.json) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    return json_fd < 0 ? STDOUT_FILENO : json_fd;
}

} // namespace

int main(int argc, char** argv) {
    vc::i18n::init();
    vc::cli::Options options;
    std::string output_dir;

    CLI::App app{"Converts videos to DNxHR with 16-bit PCM sound in QuickTime .mov files that "
                 "DaVinci Resolve imports directly.",
                 "video-converter-cli"};
    app.add_option("SOURCE", options.sources,
                   "A video file, a directory of videos, or a web address (http:// or "
                   "https://). Put -- before a file name that begins with \"-\".")
        ->required();
    app.add_option("-q,--quality", options.quality, "Quality level")
        ->check(CLI::IsMember(kQualities))
        ->capture_default_str();
    auto* dir_option = app.add_option("-o,--output-dir", output_dir,
                                      "Directory for the converted files (default: each "
                                      "source's own directory; required for web addresses)")
                           ->check(CLI::ExistingDirectory);
    app.add_option("--cookies-from-browser", options.cookies_from_browser,
                   "Browser whose cookies yt-dlp may use for web addresses")
        ->check(CLI::IsMember(kBrowsers))
        ->capture_default_str();
    app.add_flag("-r,--recursive", options.recursive, "Take videos in subdirectories too");
    app.add_flag("--skip-existing", options.skip_existing,
                 "Skip a file whose converted file already exists and reads back whole; one "
                 "that does not is converted again under the next free name");
    app.add_flag("--keep-partial", options.keep_partial,
                 "Keep what a failed or stopped conversion wrote, as NAME.partial.mov");
    app.add_flag("--strip-metadata", options.strip_metadata,
                 "Write none of the source's tags (creation time, location, camera make and "
                 "model, title, comment), for files that leave the house; the timecode stays");
    std::string log_dir;
    auto* log_dir_option = app.add_option("--log-dir", log_dir,
                                          "Where ffmpeg's log of a failed file is kept (default: "
                                          "$XDG_STATE_HOME/video-converter/logs, or "
                                          "~/.local/state/video-converter/logs)")
                               ->type_name("DIR");
    app.add_flag("--allow-sleep", options.allow_sleep,
                 "Let the computer sleep while converting (by default logind, or the desktop "
                 "portal, is asked to keep it awake)");
    app.add_flag("--notify", options.notify,
                 "Send a desktop notification when the batch ends (not after Ctrl-C)");
    app.add_flag("--json", options.json,
                 "One JSON object per source on standard output (source, output, status, "
                 "seconds, error, source_duration, output_duration, download, log, partial, "
                 "reconverted, interlaced); the program's notes go to standard error");
    app.add_flag("--quiet", options.quiet,
                 "No progress, notes or summary; warnings and errors still appear");
    const std::string editing = "For editors";
    app.add_flag("--all-audio", options.all_audio,
                 "Every audio stream of the source becomes its own PCM track, in source order, "
                 "with its language and title")
        ->group(editing);
    app.add_option("--audio-depth", options.audio_depth, "Bits per PCM sample; 24 gives pcm_s24le")
        ->check(CLI::IsMember({16, 24}))
        ->capture_default_str()
        ->group(editing);
    app.add_flag("--keep-10bit", options.keep_10bit,
                 "A picture of more than 8 bits per sample keeps them: an 8-bit profile (LB, SQ, "
                 "HQ) is raised to HQX, or 444 for a 4:4:4 source")
        ->group(editing);
    // A flag with an optional value: "--deinterlace field" would name a source.
    std::string deinterlace;
    app.add_flag("--deinterlace", deinterlace,
                 "An interlaced source (camcorder, DV or TV capture) becomes progressive with "
                 "ffmpeg's bwdif: one frame per frame at the source's frame rate, or one frame "
                 "per field with --deinterlace=field (50i gives 50p), for smooth motion. "
                 "Progressive sources are untouched")
        ->type_name("[=field]")
        ->check(CLI::Validator(
            [](std::string& value) {
                return value == "true" || value == "frame" || value == "field"
                           ? std::string()
                           : "takes \"frame\" or \"field\", not \"" + value + "\"";
            },
            "", "DEINTERLACE"))
        ->group(editing);
    bool no_space_check = false;
    app.add_flag("--no-space-check", no_space_check,
                 "Start a file even when its estimated size exceeds the free space")
        ->group(editing);
    app.set_version_flag("--version", std::string("video-converter-cli ") + VC_VERSION);
    app.footer("A file reaches its name only once whole: ffmpeg writes a hidden "
               "\".video-converter-part-\" file beside it, which a failure, Ctrl-C or a signal "
               "removes; one left by a killed run is removed by the next run in that "
               "directory. ffmpeg's log and progress stay out of the working directory.\n"
               "Ctrl-Z pauses the conversion, ffmpeg included; fg resumes it.\n"
               "A web address's output is named after its video's title; the fetched file is "
               "removed once converted and kept, and named, after a failure.\n"
               "A file's output keeps the source's tags (creation time, location, camera make "
               "and model...) unless --strip-metadata, and always the source's modification and "
               "access times, so that file managers sort outputs by when they were shot; a web "
               "address's output has the time it was fetched and converted.\n"
               "An interlaced source converted without --deinterlace is told with a note: its "
               "output keeps both fields in each frame, which shows combing on motion.\n"
               "A converted file that holds less than its source (a source cut short, say) is "
               "told with a warning and the status \"incomplete\", and counts as converted.\n"
               "Exit status: 0 when every source was converted or skipped, 1 when any failed, "
               "2 for a usage error, 130 after Ctrl-C.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? 0 : kUsageError;
    }
    options.space_check = !no_space_check;
    if (!deinterlace.empty())
        options.deinterlace =
            deinterlace == "field" ? vc::Deinterlace::Field : vc::Deinterlace::Frame;
    if (dir_option->count() > 0)
        options.output_dir = output_dir;
    if (log_dir_option->count() > 0)
        options.log_dir = log_dir;
    for (const std::string& source : options.sources) {
        if (!options.output_dir && vc::cli::is_web_address(source)) {
            vc::print_err("--output-dir is required for a web address: " + source);
            vc::print_err("Run with --help for more information.");
            return kUsageError;
        }
    }

    std::signal(SIGPIPE, SIG_IGN); // a closed reader must not leave ffmpeg running alone
    int json_fd = route_standard_output(options);
    pause_tools_with_us(); // before any thread starts
    SignalWatcher signals;
    int status = vc::cli::run_batch(options, signals.token(), json_fd);
    if (int sig = signals.caught(); sig != 0)
        return 128 + sig;
    return status;
}
