// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one-file job: converts the chosen file, or downloads the address and
// converts what came, on the job's own thread. It reaches the window only
// through JobHost.

#include "choices.h"
#include "desktop.h"
#include "job_host.h"
#include "target.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace vc {

class ProbeAhead;

class ConversionJob {
public:
    // What the window held when Convert was pressed.
    struct Choices {
        std::string input_path; // empty when url is given
        std::string url;
        std::string output_dir;
        std::string quality;
        std::string cookies_from_browser;
        const Target* target = &editing_target(); // what the file becomes
        // The file's probe, started when it was chosen; null when none was.
        std::shared_ptr<ProbeAhead> probe_ahead;
        EditorOptions options = {};
    };

    ConversionJob(JobHost& host, Choices choices);

    // Runs the job to its end and shows its outcome; a stop (Cancel, the
    // window closing) ends the running tool and the job winds down.
    void run(std::stop_token stop);

private:
    // The downloaded file's path.
    std::string download(std::stop_token stop);
    void convert(const std::string& input_path, std::stop_token stop);
    // section: what tells the cause beyond error; nothing when none does.
    void show_failure(const std::string& error, const std::string& section);
    // Tells the desktop once that the work has ended.
    void end_work(std::optional<desktop::EndNotice> notice);

    JobHost& host_;
    const Choices choices_;
    std::string folder_; // the output directory, as the notice names it
    bool ended_ = false;
};

} // namespace vc
