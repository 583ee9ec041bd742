// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The queue run: converts the queue's waiting files, up to "Files at once"
// at a time through the engine's scheduler (one after another on a small
// machine or when asked), probing each file ahead of its turn, and tells the
// outcome of them all at the end. It reaches the window only through JobHost.

#include "choices.h"
#include "job_host.h"
#include "target.h"

#include <QString>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>

namespace vc {

class ProbeAhead;
class Slot;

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
                        Slot& slot, std::stop_token stop);
    // The status while several convert; with one, that file's own.
    void show_running_locked();

    JobHost& host_;
    const std::string output_dir_;
    const std::string quality_;
    const Target* const target_;
    const EditorOptions options_;
    // Guards what the conversions running at once share below.
    std::mutex mutex_;
    // A file of sound alone was among them: the summary counts files, not videos.
    bool sound_seen_ = false;
    // The outputs made here: a later source of the same name is not skipped for one.
    std::set<std::string> made_;
    // Several at once: the bar and the status are the whole queue's.
    bool several_ = false;
    std::set<int> running_; // the running files' numbers in the run
    int ended_ = 0;         // conversions ended, for the status
    int total_ = 0;
};

} // namespace vc
