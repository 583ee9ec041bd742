// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the desktop is told while the program works, over D-Bus: keep the
// computer awake, show the progress on the program's icon, say when it ends.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vc::desktop {

// The program's application id, as its desktop entry and icon are named.
inline constexpr const char* APP_ID = "io.github.videoconverter.VideoConverter";

// The end of a piece of work, as a notification says it.
struct EndNotice {
    std::string summary;
    std::string body;
    // Offered as "Open Folder", opened with the desktop's file manager when
    // chosen; none when empty.
    std::string folder;
    // Takes the place of the last notice shown, where one piece of work
    // follows another and only the latest matters.
    bool replace_last = false;
};

// "All 5 videos converted", "4 of 5 videos converted, 1 failed",
// "Conversion failed"...; files in place of videos when a file of sound alone
// was among them.
std::string end_summary(int converted, int failed, bool files = false);

// One per program. Every D-Bus exchange runs on a thread of its own, so that
// no caller waits for a bus; the calls may come from any thread.
class Session {
public:
    struct Settings {
        bool keep_awake = true;
        // Told once, when neither logind nor the desktop portal answers.
        std::function<void(const std::string&)> warn;
        // What opens a folder for "Open Folder".
        std::string opener = "xdg-open";
    };

    explicit Session(Settings settings);
    // Releases the inhibitor and clears the icon.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Work begins: the computer is kept awake until the matching work_ended,
    // overlapping pieces of work counted. why: "Converting 3 videos". With
    // warn false a failure to keep it awake is not told.
    void work_started(const std::string& why, bool warn = true);
    // The icon shows fraction (0 to 1) and the files left; urgent once a
    // file has failed. Updates closer than a quarter second apart are
    // dropped, unless the count or urgency changes.
    void progress(double fraction, int left, bool urgent);
    // Work ends: the icon is cleared, the computer may sleep once no work is
    // left, and the notice, if any, is sent.
    void work_ended(const std::optional<EndNotice>& notice);
    // Sends a notice without any work (the command line's --notify).
    void notify(const EndNotice& notice);

    // Waits until every request made so far has been sent.
    void flush();

private:
    struct Bus;
    void post(std::function<void(Bus&)> task);
    void run();

    Settings settings_;
    std::unique_ptr<Bus> bus_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void(Bus&)>> tasks_;
    bool busy_ = false;
    bool stopping_ = false;
    int wake_fd_ = -1;
    std::thread thread_;
};

} // namespace vc::desktop
