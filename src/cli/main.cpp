// SPDX-License-Identifier: GPL-3.0-or-later
// video-converter-cli: the conversion engine for batches and scripts.

#include "batch.h"
#include "choices.h"
#include "console.h"
#include "i18n.h"
#include "paths.h"
#include "sources.h"
#include "text.h"
#include "tool_runner.h"
#include "usage_error.h"
#include "watch.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <stop_token>
#include <thread>
#include <unistd.h>

namespace {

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

// CLI11's closing line under a usage error.
std::string run_with_help() {
    return vc::i18n::format(_("Run with {option} for more information."), {{"option", "--help"}});
}

// The headings and names that CLI11 puts into the help, and the help flag,
// in the user's language; in English they are CLI11's own. Before any option
// is added: the default group is given to each as it comes.
void translate_help(CLI::App& app) {
    app.option_defaults()->group(_("Options"));
    app.set_help_flag("-h,--help", _("Print this help message and exit"));
    auto formatter = app.get_formatter();
    // TRANSLATORS: the help's first line, "Usage: video-converter-cli [OPTIONS] SOURCE...".
    formatter->label("Usage", _("Usage"));
    // TRANSLATORS: in "Usage: video-converter-cli [OPTIONS] SOURCE...".
    formatter->label("OPTIONS", _("OPTIONS"));
    // TRANSLATORS: the heading of the arguments that are no options (SOURCE).
    formatter->label("Positionals", _("Positionals"));
    // TRANSLATORS: after an argument that must be given.
    formatter->label("REQUIRED", _("REQUIRED"));
    // An error is the error's line and where to find help.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return vc::cli::translate_usage_error(e.what()) + "\n" + run_with_help() + "\n";
    });
}

// The kinds of value that the help names before an option's values or
// default ("TEXT:{low,medium,high,archive}", "INT:{16,24}", "TEXT:DIR",
// "DIR"); the values themselves stay. After every option is added.
void translate_value_names(CLI::App& app) {
    // The help's names for an option's value, upper case as in "--log-dir DIR".
    const std::map<std::string, std::string> kinds = {
        // TRANSLATORS: the help's name for an option's value that is any text.
        {"TEXT", _("TEXT")},
        // TRANSLATORS: the help's name for an option's value that is a whole number.
        {"INT", _("INT")},
        // TRANSLATORS: the help's name for an option's value that is a directory.
        {"DIR", _("DIR")},
        // TRANSLATORS: the help's name for an option's value that is a time in seconds.
        {"SECONDS", _("SECONDS")}};
    auto formatter = app.get_formatter();
    for (const CLI::Option* option : app.get_options()) {
        const std::string name = option->get_type_name();
        std::string local;
        size_t start = 0;
        for (;;) {
            size_t end = std::min(name.find(':', start), name.size());
            const std::string part = name.substr(start, end - start);
            auto kind = kinds.find(part);
            local += kind == kinds.end() ? part : kind->second;
            if (end == name.size())
                break;
            local += ':';
            start = end + 1;
        }
        if (local != name)
            formatter->label(name, local);
    }
}

} // namespace

int main(int argc, char** argv) {
    vc::i18n::init();
    vc::cli::Options options;
    std::string output_dir;

    CLI::App app{_("Converts videos to DNxHR with 16-bit PCM sound in QuickTime .mov files that "
                   "DaVinci Resolve imports directly."),
                 "video-converter-cli"};
    // CLI11's own headings, help flag and usage errors in the user's language.
    translate_help(app);
    app.add_option("SOURCE", options.sources,
                   _("A video or sound file, a directory of them, or a web address (http:// or "
                     "https://). Put -- before a file name that begins with \"-\"."))
        ->required();
    app.add_option("-q,--quality", options.quality, _("Quality level"))
        ->check(CLI::IsMember(vc::quality_levels()))
        ->capture_default_str();
    auto* dir_option = app.add_option("-o,--output-dir", output_dir,
                                      _("Directory for the converted files (default: each "
                                        "source's own directory; required for web addresses)"))
                           ->check(CLI::ExistingDirectory);
    app.add_option("--cookies-from-browser", options.cookies_from_browser,
                   _("Browser whose cookies yt-dlp may use for web addresses"))
        ->check(CLI::IsMember(vc::cookie_browsers()))
        ->capture_default_str();
    app.add_flag("-r,--recursive", options.recursive, _("Take videos in subdirectories too"));
    app.add_flag("--skip-existing", options.skip_existing,
                 _("Skip a file whose converted file already exists and reads back whole; one "
                   "that does not is converted again under the next free name"));
    app.add_flag("--keep-partial", options.keep_partial,
                 _("Keep what a failed or stopped conversion wrote, as NAME.partial.mov "
                   "(NAME.partial.mp4 for the web)"));
    app.add_flag("--strip-metadata", options.strip_metadata,
                 _("Write none of the source's tags (creation time, location, camera make and "
                   "model, title, comment), for files that leave the house; the timecode stays"));
    std::string log_dir;
    auto* log_dir_option = app.add_option("--log-dir", log_dir,
                                          _("Where ffmpeg's log of a failed file is kept (default: "
                                            "$XDG_STATE_HOME/video-converter/logs, or "
                                            "~/.local/state/video-converter/logs)"))
                               ->type_name("DIR");
    app.add_flag("--allow-sleep", options.allow_sleep,
                 _("Let the computer sleep while converting (by default logind, or the desktop "
                   "portal, is asked to keep it awake)"));
    app.add_flag("--notify", options.notify,
                 _("Send a desktop notification when the batch ends (not after Ctrl-C)"));
    app.add_flag(
        "--json", options.json,
        _("One JSON object per source on standard output (source, output, status, "
          "target, seconds, error, source_duration, output_duration, download, log, partial, "
          "reconverted, interlaced, scaled); the program's notes go to standard error"));
    app.add_flag("--json-progress", options.json_progress,
                 _("With --json, also a line when a source starts ({\"event\": \"started\"}) and "
                   "lines of its progress while it converts ({\"event\": \"progress\"}, with "
                   "seconds and fraction), a few a second at most"));
    std::string jobs = "auto";
    app.add_option("-j,--jobs", jobs,
                   _("How many files are converted at once, each ffmpeg with its share of the "
                     "cores; auto chooses from the cores and memory that this process may use "
                     "and from the files; 1 converts one after the other with ffmpeg's own "
                     "threads"))
        ->check(CLI::Validator(
            [](std::string& value) {
                const std::optional<std::int64_t> n = vc::text::parse_integer(value);
                return value == "auto" || (n && *n >= 1 && *n <= 256)
                           ? std::string()
                           // TRANSLATORS: after "--jobs: "; "auto" is the
                           // option's value, not to be translated.
                           : vc::i18n::format(_("takes a number from 1 to 256 or \"auto\", not "
                                                "\"{value}\""),
                                              {{"value", value}});
            },
            "", "N"))
        ->type_name("N|auto")
        ->capture_default_str();
    app.add_flag("--quiet", options.quiet,
                 _("No progress, notes or summary; warnings and errors still appear"));
    // TRANSLATORS: the heading of the help's options for watched folders.
    const std::string watching = _("Watching folders");
    bool watch = false;
    vc::cli::WatchOptions watch_options;
    app.add_flag("--watch", watch,
                 _("Take each SOURCE as a folder: convert its videos, then keep watching it "
                   "and convert each video that arrives, once it is whole, until Ctrl-C or "
                   "SIGTERM; each version of a file is converted once, also across restarts "
                   "and by several watchers of one folder"))
        ->group(watching);
    // A number of seconds, for --settle (0 too) and --rescan.
    auto seconds = [](bool zero_too) {
        return CLI::Validator(
            [zero_too](std::string& value) {
                const std::optional<double> s = vc::text::parse_decimal(value);
                if (s && std::isfinite(*s) && (*s > 0 || (zero_too && *s == 0)))
                    return std::string();
                // TRANSLATORS: after "--settle: ".
                return vc::i18n::format(zero_too ? _("takes a number of seconds, 0 or more, "
                                                     "not \"{value}\"")
                                                 // TRANSLATORS: after "--rescan: ".
                                                 : _("takes a number of seconds above 0, not "
                                                     "\"{value}\""),
                                        {{"value", value}});
            },
            "", "SECONDS");
    };
    auto* settle_option =
        app.add_option("--settle", watch_options.settle,
                       _("Seconds that an arriving file must stay unchanged, and closed by every "
                         "program that wrote it, before it is converted"))
            ->check(seconds(true))
            ->capture_default_str()
            ->type_name("SECONDS")
            ->group(watching);
    auto* rescan_option =
        app.add_option("--rescan", watch_options.rescan,
                       _("Seconds between looks through the folders, for files that no notice "
                         "announces (network shares written from elsewhere)"))
            ->check(seconds(false))
            ->capture_default_str()
            ->type_name("SECONDS")
            ->group(watching);
    // TRANSLATORS: the heading of the help's options for video editors.
    const std::string editing = _("For editors");
    app.add_flag("--all-audio", options.all_audio,
                 _("Every audio stream of the source becomes its own PCM track, in source order, "
                   "with its language and title; sound alone gives a WAV file for each"))
        ->group(editing);
    app.add_option("--audio-depth", options.audio_depth,
                   _("Bits per PCM sample; 24 gives pcm_s24le"))
        ->check(CLI::IsMember({16, 24}))
        ->capture_default_str()
        ->group(editing);
    app.add_flag("--keep-10bit", options.keep_10bit,
                 _("A picture of more than 8 bits per sample keeps them: an 8-bit profile (LB, SQ, "
                   "HQ) is raised to HQX, or 444 for a 4:4:4 source"))
        ->group(editing);
    // A flag with an optional value: "--deinterlace field" would name a source.
    std::string deinterlace;
    app.add_flag("--deinterlace", deinterlace,
                 _("An interlaced source (camcorder, DV or TV capture) becomes progressive with "
                   "ffmpeg's bwdif: one frame per frame at the source's frame rate, or one frame "
                   "per field with --deinterlace=field (50i gives 50p), for smooth motion. "
                   "Progressive sources are untouched"))
        ->type_name("[=field]")
        ->check(CLI::Validator(
            [](std::string& value) {
                return value == "true" || value == "frame" || value == "field"
                           ? std::string()
                           // TRANSLATORS: after "--deinterlace: "; "frame" and
                           // "field" are the option's values, not to be translated.
                           : vc::i18n::format(_("takes \"frame\" or \"field\", not \"{value}\""),
                                              {{"value", value}});
            },
            "", "DEINTERLACE"))
        ->group(editing);
    bool no_space_check = false;
    app.add_flag("--no-space-check", no_space_check,
                 _("Start a file even when its estimated size exceeds the free space"))
        ->group(editing);
    // TRANSLATORS: the heading of the help's options for files that leave the editor.
    const std::string web = _("For the web");
    std::string target = "editor";
    app.add_option("--target", target,
                   _("editor: a QuickTime .mov with DNxHR picture and PCM sound that the editor "
                     "imports (NAME_DR_compatible.mov). web: an MP4 that browsers and video "
                     "sites play, H.264 High (HEVC Main 10 for an HDR source, which stays HDR) "
                     "with AAC sound, fast start, progressive, tagged colours "
                     "(NAME_web.mp4); the quality sets its constant quality and encoder speed"))
        ->check(CLI::IsMember({"editor", "web"}))
        ->capture_default_str()
        ->group(web);
    app.set_version_flag("--version", std::string("video-converter-cli ") + VC_VERSION,
                         _("Display program version information and exit"));
    // One paragraph a line.
    const char* footer[] = {
        _("A file reaches its name only once whole: ffmpeg writes a hidden "
          "\".video-converter-part-\" file beside it, which a failure, Ctrl-C or a signal "
          "removes; one left by a killed run is removed by the next run in that "
          "directory. ffmpeg's log and progress stay out of the working directory."),
        _("Ctrl-Z pauses the conversion, ffmpeg included; fg resumes it."),
        _("A web address's output is named after its video's title; the fetched file is "
          "removed once converted and kept, and named, after a failure."),
        _("A file's output keeps the source's tags (creation time, location, camera make "
          "and model...) unless --strip-metadata, and always the source's modification and "
          "access times, so that file managers sort outputs by when they were shot; a web "
          "address's output has the time it was fetched and converted."),
        _("An interlaced source converted without --deinterlace is told with a note: its "
          "output keeps both fields in each frame, which shows combing on motion."),
        // TRANSLATORS: "incomplete" is the --json status, not to be translated.
        _("A converted file that holds less than its source (a source cut short, say) is "
          "told with a warning and the status \"incomplete\", and counts as converted."),
        _("Exit status: 0 when every source was converted or skipped, 1 when any failed, "
          "2 for a usage error, 130 after Ctrl-C."),
        _("With --watch: 0 after SIGTERM, 130 after Ctrl-C, 1 when a watched folder is gone. "
          "A file is converted again only once it changes; its new output is numbered and the "
          "old one stays."),
    };
    std::string footer_text;
    for (const char* paragraph : footer)
        footer_text += (footer_text.empty() ? "" : "\n") + std::string(paragraph);
    app.footer(footer_text);
    translate_value_names(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? 0 : kUsageError;
    }
    if (!watch && settle_option->count() + rescan_option->count() > 0) {
        vc::print_err(_("--settle and --rescan go with --watch."));
        vc::print_err(run_with_help());
        return kUsageError;
    }
    if (options.json_progress && !options.json) {
        vc::print_err(_("--json-progress goes with --json."));
        vc::print_err(run_with_help());
        return kUsageError;
    }
    options.space_check = !no_space_check;
    if (jobs != "auto")
        options.jobs = static_cast<unsigned>(vc::text::parse_integer(jobs).value_or(0));
    options.target = vc::target_named(target);
    if (!deinterlace.empty())
        options.deinterlace =
            deinterlace == "field" ? vc::Deinterlace::Field : vc::Deinterlace::Frame;
    if (dir_option->count() > 0)
        options.output_dir = output_dir;
    if (log_dir_option->count() > 0)
        options.log_dir = log_dir;
    for (const std::string& source : options.sources) {
        if (watch && !vc::paths::is_directory(source)) {
            vc::print_err(
                vc::i18n::format(_("--watch takes folders: {source}"), {{"source", source}}));
            vc::print_err(run_with_help());
            return kUsageError;
        }
        if (!options.output_dir && vc::cli::is_web_address(source)) {
            vc::print_err(vc::i18n::format(_("--output-dir is required for a web address: {url}"),
                                           {{"url", source}}));
            vc::print_err(run_with_help());
            return kUsageError;
        }
    }

    std::signal(SIGPIPE, SIG_IGN); // a closed reader must not leave ffmpeg running alone
    int json_fd = route_standard_output(options);
    pause_tools_with_us(); // before any thread starts
    SignalWatcher signals;
    if (watch) {
        int status = vc::cli::run_watch(options, watch_options, signals.token(), json_fd);
        // SIGTERM is how a service is stopped: no failure of ours.
        if (int sig = signals.caught(); sig != 0 && sig != SIGTERM)
            return 128 + sig;
        return status;
    }
    int status = vc::cli::run_batch(options, signals.token(), json_fd);
    if (int sig = signals.caught(); sig != 0)
        return 128 + sig;
    return status;
}
