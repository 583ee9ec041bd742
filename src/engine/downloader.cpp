// SPDX-License-Identifier: GPL-3.0-or-later
#include "downloader.h"

#include "console.h"
#include "i18n.h"
#include "output_file.h"
#include "paths.h"
#include "text.h"
#include "tool_runner.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vc {

namespace {

// Downloads a video by running yt-dlp, in two variants that share the format choice and the
// message helpers. Both check the output directory, let yt-dlp write into a locked scratch
// directory inside it, and move the finished file to a free name while the scratch directory still
// exists. download_video prints its errors and hands the reason to the caller through a ToolCause.
// fetch_video prints nothing: it reads tagged lines from yt-dlp's output as they arrive, passes
// progress to a callback, and returns file or messages in a FetchResult. In both, Cancelled goes
// on to the caller, while other failures become messages.
constexpr const char* kDownloadFilename = "yt_dlp_downloaded_video.mp4";
// Prefers separate video and audio streams, neither in webm, which yt-dlp merges; the part after
// the slash is the fallback, a single file that is not webm.
constexpr const char* kFormat = "bestvideo[ext!=webm]+bestaudio[ext!=webm]/best[ext!=webm]";
constexpr int kMaxRetries = 5;
constexpr auto kRetryDelay = std::chrono::seconds(1);

// Pauses, returning early with Cancelled when a stop is requested.
void pause_or_stop(std::chrono::milliseconds delay, std::stop_token stop) {
    // Nobody notifies this local condition variable and its predicate is constantly false, so
    // wait_for returns false both after the delay and on a stop. The stop_requested check is what
    // tells the two apart.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (cv.wait_for(lock, stop, delay, [] { return false; }) || stop.stop_requested())
        throw Cancelled();
}

// What fetch_video asks yt-dlp to write on its standard output, one line each.
// The path and the title come JSON-quoted: no title can break a line.
constexpr std::string_view kProgressTag = "vc-progress";
// The trailing space belongs to the tag, so that cutting the tag's length off a line leaves
// exactly the JSON string.
constexpr std::string_view kFileTag = "vc-file ";
constexpr std::string_view kTitleTag = "vc-title ";
// The leading space parts the first field from the tag. With the tag these make seven words, and
// parse_download_progress reads them by position: a field added or moved here must be changed
// there too.
constexpr std::string_view kProgressFields =
    " %(progress.status)s %(progress.downloaded_bytes)s %(progress.total_bytes)s "
    "%(progress.total_bytes_estimate)s %(progress.speed)s %(progress.eta)s";
// The limit itself still counts as recent: 90 days give no note, 91 do.
constexpr int kOldAfterDays = 90;

// N_ only marks the text for translation. Each user translates it when it is needed, and
// fetch_video also needs the English for its reason.
constexpr const char* kNotFound =
    N_("Error: yt-dlp not found. Please ensure yt-dlp is installed and in your PATH.");

std::string running_failed(const ToolExitError& e) {
    return i18n::format(_("Error running yt-dlp: {error}"), {{"error", e.what()}});
}

std::string yt_dlp_said(const ToolExitError& e) {
    return i18n::format(_("yt-dlp Stderr: {text}"), {{"text", e.stderr_text().value_or("")}});
}

// Splits at spaces, a run of them counting as one, so no word is empty: " a  b " gives "a" and
// "b". The words are views into line and must not outlive its text.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        line.remove_prefix(start);
        size_t end = line.find(' ');
        out.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return out;
}

// A JSON string as yt-dlp's "j" conversion writes it; nothing for "NA" or null.
std::optional<std::string> json_string(std::string_view text) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not a
    // string either. One test thus covers bad text, null and other JSON types.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

// Runs yt-dlp a second time, just for its version. A failure here gives no note instead of an
// error, so it can't hide the download failure being reported; a stop still gets through.
std::optional<std::string> installed_yt_dlp_note(const std::optional<std::chrono::sys_days>& today,
                                                 std::stop_token stop) {
    try {
        std::string version = run_tool({"yt-dlp", "--version"}, stop).stdout_text;
        return old_yt_dlp_note(version, today.value_or(std::chrono::floor<std::chrono::days>(
                                            std::chrono::system_clock::now())));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt; // no version to tell
    }
}

} // namespace

std::optional<DownloadProgress> parse_download_progress(std::string_view line) {
    auto fields = words(text::trim(line));
    // The exact word count and the tag together keep other output from being taken for a report,
    // and make the fixed indices below valid.
    if (fields.size() != 7 || fields[0] != kProgressTag)
        return std::nullopt;
    // A word that is no number, or a negative one, means unknown; it doesn't spoil the rest of the
    // report.
    auto number = [](std::string_view word) -> std::optional<double> {
        auto value = text::parse_decimal(word);
        return value && *value >= 0 ? value : std::nullopt;
    };
    DownloadProgress progress;
    progress.finished = fields[1] == "finished";
    progress.downloaded = number(fields[2]);
    progress.total = number(fields[3]);
    // The exact size is preferred; the estimate is read only when there is none, and the flag is
    // set only if that estimate was a number.
    if (!progress.total) {
        progress.total = number(fields[4]);
        progress.total_estimated = progress.total.has_value();
    }
    // A total of zero is dropped as unknown, so a total that is present is above zero and can be
    // divided by.
    if (progress.total && *progress.total <= 0)
        progress.total.reset();
    progress.speed = number(fields[5]);
    progress.seconds_left = number(fields[6]);
    return progress;
}

std::optional<std::string> old_yt_dlp_note(std::string_view version_text,
                                           std::chrono::sys_days today) {
    // "2023.03.04", "2023.03.04.1" or a nightly's "2024.01.02.232701".
    std::string_view version = text::trim(version_text);
    std::vector<std::string_view> parts;
    // Stops after three parts, so whatever follows the day is ignored: "2024.01.02.232701" gives
    // "2024", "01" and "02". A text with fewer dots leaves the loop early and is turned down
    // below.
    for (size_t start = 0; parts.size() < 3;) {
        size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts.size() < 3)
        return std::nullopt;
    auto y = text::parse_integer(parts[0]), m = text::parse_integer(parts[1]),
         d = text::parse_integer(parts[2]);
    // The ranges are checked before the casts below, so that no large or negative number is
    // narrowed into a date that looks valid. Four characters are required for the year.
    if (!y || !m || !d || parts[0].size() != 4 || *m < 1 || *m > 12 || *d < 1 || *d > 31)
        return std::nullopt;
    std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*y)),
                                     std::chrono::month(static_cast<unsigned>(*m)),
                                     std::chrono::day(static_cast<unsigned>(*d))};
    // Catches days that pass the range check but are not in the month, such as 31 February.
    if (!date.ok())
        return std::nullopt;
    // A version dated after today gives a negative count, which also ends here; past this test
    // days is positive and can become unsigned for the plural form.
    long days = (today - std::chrono::sys_days(date)).count();
    if (days <= kOldAfterDays)
        return std::nullopt;
    const auto n = static_cast<unsigned long>(days);
    std::string age = i18n::format(P_("{n} day", "{n} days", n), {{"n", std::to_string(days)}});
    // From 365 days on, the age in days is wrapped in a longer phrase: 400 / 365.25 is 1.095,
    // shown as "400 days (about 1.1 years)".
    if (days >= 365) {
        char years[32];
        std::snprintf(years, sizeof years, "%.1f", static_cast<double>(days) / 365.25);
        // TRANSLATORS: {age} is a number of days; {years} is like "1.5".
        age = i18n::format(_("{age} (about {years} years)"), {{"age", age}, {"years", years}});
    }
    return i18n::format(
        // TRANSLATORS: {age} is like "400 days (about 1.1 years)".
        _("Note: this yt-dlp, version {version}, is {age} old. Video sites change often and an "
          "old yt-dlp fails on many of them: get a current one from your distribution's "
          "backports, with \"pipx install yt-dlp\", or with \"yt-dlp -U\" for yt-dlp's own "
          "standalone build."),
        {{"version", version}, {"age", age}});
}

FetchResult fetch_video(const FetchRequest& request, std::stop_token stop) {
    FetchResult result;
    auto& messages = result.messages;
    // An error message, whose English is its reason.
    auto fail = [&](const i18n::Said& message) {
        // The user sees the translated text, while reason stays in English and loses the 7
        // characters of "Error: ".
        messages.push_back(message.shown);
        const std::string& english = message.english;
        result.reason = english.starts_with("Error: ") ? english.substr(7) : english;
    };
    if (!paths::is_directory(request.output_dir)) {
        fail(i18n::say(N_("Error: Output directory '{dir}' for download does not exist or is not a "
                          "directory."),
                       {{"dir", request.output_dir}}));
        return result;
    }
    // The scratch directory lives inside this block, so it is gone before a handler at the end
    // runs, and whatever is to be kept must be moved out before the block is left.
    try {
        // yt-dlp works in a directory of its own: its part files never mix
        // with the user's files and go with it (after a kill, with the next
        // run's look for leftovers).
        LockedDir scratch(request.output_dir, DOWNLOAD_DIR_PREFIX);
        // The title as the site gives it is "fulltitle": yt-dlp adds the date
        // and time to a live stream's "title".
        Command command = {"yt-dlp",
                           "--format",
                           kFormat,
                           "--output",
                           paths::join(scratch.path(), "download.%(ext)s"),
                           "--no-playlist",
                           "--quiet",
                           "--no-warnings",
                           "--progress",
                           "--newline",
                           "--progress-template",
                           "download:" + std::string(kProgressTag) + std::string(kProgressFields),
                           "--print",
                           "after_move:" + std::string(kFileTag) + "%(filepath)j",
                           "--print",
                           "after_move:" + std::string(kTitleTag) + "%(fulltitle,title)j"};
        if (!request.cookies_from_browser.empty() && request.cookies_from_browser != "none")
            command.insert(command.end(), {"--cookies-from-browser", request.cookies_from_browser});
        // After "--" yt-dlp reads no more options, so an address that begins with a dash is still
        // taken as an address. Options must therefore be added before this line.
        command.insert(command.end(), {"--", request.url});

        // Holds the start of a line whose end has not arrived yet, since output comes in pieces
        // that may break anywhere.
        std::string pending;
        std::optional<std::string> file, title;
        // Sorts one whole line by its tag; lines of no known kind are ignored. If a tag comes more
        // than once, the last one counts.
        auto take_line = [&](std::string_view line) {
            if (auto progress = parse_download_progress(line)) {
                if (request.on_progress)
                    request.on_progress(*progress);
            } else if (line.starts_with(kFileTag)) {
                file = json_string(line.substr(kFileTag.size()));
            } else if (line.starts_with(kTitleTag)) {
                title = json_string(line.substr(kTitleTag.size()));
            }
        };
        auto on_output = [&](std::string_view piece) {
            pending.append(piece);
            size_t start = 0;
            // Hands on each complete line and keeps the rest: "ab\ncd" passes "ab", moves start to
            // 3 and leaves "cd" pending for the next piece.
            for (size_t end; (end = pending.find('\n', start)) != std::string::npos;
                 start = end + 1)
                take_line(std::string_view(pending).substr(start, end - start));
            pending.erase(0, start);
        };
        try {
            run_tool(command, on_output, stop);
        } catch (const ToolExitError& e) {
            messages.push_back(running_failed(e));
            messages.push_back(yt_dlp_said(e));
            // "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found"
            std::string said = text::last_said(e.stderr_text().value_or(""));
            if (said.starts_with("ERROR: "))
                said.erase(0, 7);
            // The reason is the last thing yt-dlp said, without its "ERROR: ", or the exit status
            // when it said nothing.
            result.reason = "Download failed: " + (said.empty() ? "yt-dlp exited with status " +
                                                                      std::to_string(e.returncode())
                                                                : said);
            // Asked only when yt-dlp itself failed, as its age may be the cause. A stop during
            // this check throws Cancelled out of the handler, and the outer block passes it on.
            if (auto note = installed_yt_dlp_note(request.today, stop))
                messages.push_back(*note);
            return result;
        }
        // The last line may have come without a line break. This must run before file and title
        // are looked at; an empty rest matches no tag.
        take_line(pending);
        // A successful exit is not enough: the path must have been printed and the file must be
        // there.
        if (!file || !paths::exists(*file)) {
            fail(i18n::say(N_("Error: yt-dlp reported success, but no downloaded file was found "
                              "in '{dir}'."),
                           {{"dir", scratch.path()}}));
            return result;
        }
        FetchedVideo video;
        if (title) {
            // A title that leaves nothing usable keeps stem absent, which selects the fallback
            // name below and tells the caller there was no title to use.
            std::string stem = paths::safe_file_stem(*title);
            if (!stem.empty())
                video.stem = stem;
        }
        // The extension comes from the file yt-dlp really wrote, as the format choice doesn't fix
        // it; only the name before it comes from the title or kDownloadFilename.
        std::string ext = paths::split_ext(paths::base_name(*file)).second;
        std::string fallback = paths::split_ext(kDownloadFilename).first;
        // The path handed back is the one the move settled on, which may differ from the name
        // asked for when that was taken.
        video.path = move_to_free_name(
            *file, paths::join(request.output_dir, video.stem.value_or(fallback) + ext));
        result.video = std::move(video);
        return result;
    } catch (const ToolNotFoundError&) {
        fail(i18n::say(kNotFound, {}));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        // The same pattern is filled twice: in English for reason, and translated for the message
        // shown.
        const char* pattern = N_("An unexpected error occurred during download: {error}");
        fail({i18n::format(pattern, {{"error", i18n::english_what(e)}}),
              i18n::format(_(pattern), {{"error", e.what()}})});
    }
    return result;
}

std::optional<std::string> download_video(const std::string& url,
                                          std::optional<std::string> output_dir,
                                          std::optional<std::string> cookies_from_browser,
                                          std::stop_token stop, ToolCause* cause) {
    ToolCause told;
    // Prints every message but remembers just the first, which becomes the cause.
    auto tell = [&](const std::string& message) {
        print_err(message);
        if (told.message.empty())
            told.message = message;
    };
    // On every way out, the caller learns why.
    struct Hand {
        // The destructor runs on returns and exceptions alike, so cause is overwritten after a
        // success or a stop too. told is declared before hand and so outlives it. When yt-dlp's
        // own words were not recorded, the message stands in for them.
        ToolCause& told;
        ToolCause* cause;
        ~Hand() {
            if (cause) {
                if (told.said.empty())
                    told.said = without_error_prefix(told.message);
                *cause = std::move(told);
            }
        }
    } hand{told, cause};

    std::string dir = output_dir ? *output_dir : paths::current_dir();
    if (!paths::is_directory(dir)) {
        tell(i18n::format(_("Error: Output directory '{dir}' for download does not exist or "
                            "is not a directory."),
                          {{"dir", dir}}));
        return std::nullopt;
    }
    const std::string first = paths::join(dir, kDownloadFilename);

    try {
        // yt-dlp writes in a hidden directory of its own, so that the file
        // reaches a name in the output directory only whole, and never one
        // that is taken: a second download, or a file of the user's.
        LockedDir scratch(dir, DOWNLOAD_DIR_PREFIX);
        const std::string target = paths::join(scratch.path(), kDownloadFilename);
        Command yt_dlp_command = {"yt-dlp", "--format",      kFormat,   "--output",
                                  target,   "--no-playlist", "--quiet", "--no-warnings"};
        if (cookies_from_browser && !cookies_from_browser->empty() &&
            *cookies_from_browser != "none")
            yt_dlp_command.insert(yt_dlp_command.end(),
                                  {"--cookies-from-browser", *cookies_from_browser});
        yt_dlp_command.insert(yt_dlp_command.end(), {"--", url});

        run_tool(yt_dlp_command, stop);
        // Looks up to five times, pausing a second after each miss, the last included, so it gives
        // up after about five seconds. A stop during a pause ends the wait with Cancelled.
        for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
            if (paths::exists(target))
                return move_to_free_name(target, first);
            pause_or_stop(kRetryDelay, stop);
        }
        // The path named is the free name the file would have taken in the output directory, since
        // the scratch directory is about to go.
        tell(i18n::format(
            P_("Error: Downloaded file not found at expected path after {n} "
               "retry: {file}",
               "Error: Downloaded file not found at expected path after {n} "
               "retries: {file}",
               kMaxRetries),
            {{"n", std::to_string(kMaxRetries)}, {"file", first_free_name(first).path}}));
    } catch (const ToolExitError& e) {
        tell(running_failed(e));
        print_err(yt_dlp_said(e));
        // The whole error output is kept for the caller, and its last statement in said. If that
        // is empty, Hand falls back to the message told above.
        told.output = e.stderr_text().value_or("");
        // "ERROR: [generic] Unable to download webpage: <urlopen error ...>"
        told.said = text::last_said(told.output);
        if (told.said.starts_with("ERROR: "))
            told.said.erase(0, 7);
    } catch (const ToolNotFoundError&) {
        tell(_(kNotFound));
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception& e) {
        tell(i18n::format(_("An unexpected error occurred during download: {error}"),
                          {{"error", e.what()}}));
    }
    // Reached after each failure reported above; the success path has already returned from inside
    // the loop.
    return std::nullopt;
}

} // namespace vc
