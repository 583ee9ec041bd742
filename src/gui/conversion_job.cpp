// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion_job.h"

#include "console.h"
#include "converter.h"
#include "downloader.h"
#include "i18n.h"
#include "job_support.h"
#include "output_file.h"
#include "paths.h"
#include "probe_ahead.h"
#include "tool_runner.h"
#include "toolkit/translate.h"
#include "utils.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace vc {

namespace {

using Mode = toolkit::ProgressBar::Mode;

// One of the job's own failures, with what its box tells of the cause beyond
// the description (nothing when no tool failed).
class JobFailure : public std::runtime_error {
public:
    explicit JobFailure(const std::string& error, std::string section = {})
        : std::runtime_error(error), section_(std::move(section)) {}
    const std::string& section() const { return section_; }

private:
    std::string section_;
};

// One ffprobe run for the bar, the profile and the sound (made when the file
// was chosen, if ahead holds it), when it answers as the duration, video and
// audio probes would, with nothing of their own to print. Otherwise nothing:
// those three run and print what they print.
std::optional<SourceProbe> one_probe(const std::string& input_path, ProbeAhead* ahead,
                                     std::stop_token stop) {
    SourceProbe probe = ahead ? ahead->take(input_path, stop) : probe_source(input_path, stop);
    if (!probe.info || !probe.said.empty() || !probe.duration())
        return std::nullopt;
    return probe;
}

} // namespace

ConversionJob::ConversionJob(JobHost& host, Choices choices)
    : host_(host), choices_(std::move(choices)) {}

void ConversionJob::run(std::stop_token stop) {
    bool cancelled = false;
    std::optional<std::string> failure;
    std::string section; // the failure's cause, as its box tells it
    // The desktop hears of the work; a failure to keep the computer awake is
    // not told on the console here.
    host_.set_work_place({});
    host_.work_started(choices_.url.empty() ? _("Converting a video")
                                            : _("Downloading and converting a video"),
                       false);
    folder_ = paths::absolute_normalized(choices_.output_dir);
    try {
        std::string input_path = choices_.input_path;
        if (!choices_.url.empty())
            input_path = download(stop);
        convert(input_path, stop);
    } catch (const Cancelled&) {
        cancelled = true;
        host_.set_status(Q_("Conversion cancelled."));
    } catch (const JobFailure& e) {
        failure = e.what();
        section = e.section();
    } catch (const std::exception& e) {
        // A failure that passed through has no tool's lines of this job to
        // quote; an earlier job's log is never one.
        failure = e.what();
        section = std::string(_("Last 10 lines of log:")) + "\n";
    } catch (...) {
        failure = _("Unknown error.");
        section = std::string(_("Last 10 lines of log:")) + "\n";
    }

    std::optional<std::string> unreported;
    if (failure) {
        end_work(desktop::EndNotice{desktop::end_summary(0, 1), folder_, folder_});
        try {
            show_failure(*failure, section);
        } catch (const std::exception& e) {
            unreported = e.what();
        } catch (...) {
            unreported = _("unknown failure");
        }
    }
    end_work(std::nullopt);
    host_.job_ended(cancelled);
    if (unreported)
        print_err(
            i18n::format(_("Error: could not report the failure of the conversion job: {error}"),
                         {{"error", *unreported}}));
}

std::string ConversionJob::download(std::stop_token stop) {
    host_.set_status(Q_("Downloading video..."));
    host_.change_bar({.mode = Mode::Indeterminate, .moving = true});
    const BarChange back_to_determinate{.mode = Mode::Determinate, .moving = false};
    std::optional<std::string> downloaded;
    ToolCause cause;
    try {
        downloaded = download_video(choices_.url, choices_.output_dir,
                                    choices_.cookies_from_browser, stop, &cause);
    } catch (...) {
        host_.change_bar(back_to_determinate);
        throw;
    }
    host_.change_bar(back_to_determinate);
    if (!downloaded)
        throw JobFailure(_("Download failed."), cause_section(cause, {}));
    return *downloaded;
}

void ConversionJob::convert(const std::string& input_path, std::stop_token stop) {
    host_.set_status(Q_("Converting video..."));
    std::optional<SourceProbe> probe = one_probe(input_path, choices_.probe_ahead.get(), stop);
    const std::optional<double> duration =
        probe ? probe->duration() : get_video_duration(input_path, stop);
    // The percentage shows while the conversion runs; a bar without a
    // duration shows no number.
    if (!duration || *duration == 0)
        host_.change_bar({.mode = Mode::Indeterminate, .moving = true, .percent_shown = true});
    else
        host_.change_bar({.mode = Mode::Determinate, .value = 0, .percent_shown = true});
    // It follows the job and ends with it.
    const std::string run_dir = host_.run_dir();
    host_.start_monitor(duration, run_progress_file(run_dir));

    ConvertOptions options = conversion_options(duration, run_dir, choices_.options);
    options.target = choices_.target;
    options.source_probe = std::move(probe);
    // A web address is known by its title only once fetched: nothing to skip.
    const WholeReport report =
        convert_whole(input_path, choices_.output_dir, choices_.quality, std::move(options), stop,
                      choices_.options.skip_existing && choices_.url.empty());
    if (report.skipped) {
        const QString text = toolkit::qformat(_("Skipped: '{output}' is converted already."),
                                              {{"output", *report.output_file_path}});
        host_.set_status(text);
        host_.change_bar({.value = 1, .clear_time_left = true});
        end_work(desktop::EndNotice{desktop::end_summary(1, 0), folder_, folder_});
        host_.show_box({toolkit::MessageBox::Kind::Information, Q_("Success"), text});
        return;
    }
    if (!report.converted && !report.refusal.english.empty())
        throw JobFailure(refusal_text(report));
    // Only this conversion's own tool tells why: the log may be an earlier one's.
    if (!report.converted)
        throw JobFailure(_("Conversion failed. Check logs for details."),
                         report.cause ? cause_section(*report.cause, run_log_file(run_dir))
                                      : std::string());
    // A download's output keeps the time of its fetching.
    if (choices_.url.empty())
        for (const std::string& output : report.outputs)
            copy_file_times(input_path, output);
    host_.set_status(Q_("Conversion successful!"));
    host_.change_bar({.value = 1, .clear_time_left = true});
    end_work(desktop::EndNotice{desktop::end_summary(1, 0), folder_, folder_});
    host_.show_box({toolkit::MessageBox::Kind::Information, Q_("Success"),
                    Q_("Conversion completed successfully!")});
}

void ConversionJob::show_failure(const std::string& error, const std::string& section) {
    host_.set_status(error_status(error), true);
    std::string text = i18n::format(_("An error occurred: {error}"), {{"error", error}});
    if (!section.empty())
        text += "\n\n" + section;
    host_.show_box({toolkit::MessageBox::Kind::Error, Q_("Error"), QString::fromStdString(text)});
}

void ConversionJob::end_work(std::optional<desktop::EndNotice> notice) {
    if (!std::exchange(ended_, true))
        host_.work_ended(std::move(notice));
}

} // namespace vc
