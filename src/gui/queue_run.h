// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The queue run: converts the queue's waiting files one after another on the
// job's own thread, probing the next file while the current one converts,
// and tells the outcome of them all at the end. It reaches the window only
// through JobHost.

#include "choices.h"
#include "job_host.h"
#include "target.h"

#include <QString>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

namespace vc {

class ProbeAhead;

class QueueRun {
public:
    QueueRun(JobHost& host, std::string output_dir, std::string quality,
             const Target* target = &editing_target(), EditorOptions options = {});

    // Runs until no file waits, or a stop (Cancel, the window closing) ends
    // the running tool and the run.
    void run(std::stop_token stop);

private:
    struct Outcome {
        bool converted = false;
        bool skipped = false;
        QString output_name;
        QString reason;
        QString log_tail;
    };
    // place: the file's number in the run, and the run's count.
    Outcome convert_one(const QueueClaim& claim, std::pair<int, int> place, ProbeAhead& ahead,
                        std::stop_token stop);

    JobHost& host_;
    const std::string output_dir_;
    const std::string quality_;
    const Target* const target_;
    const EditorOptions options_;
    // A file of sound alone was among them: the summary counts files, not videos.
    bool sound_seen_ = false;
    // The outputs made here: a later source of the same name is not skipped for one.
    std::set<std::string> made_;
};

} // namespace vc
