// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folders the window watches. Each is watched by the command-line
// program's own watcher (video-converter-cli --watch), run as a child whose
// JSON lines tell the row what it does; the window adds no watcher of its own.
// Everything here runs on the GUI thread but the user service's calls, which
// block on systemd and so run on a thread of their own each.

#include "choices.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QProcess;

namespace vc {

namespace toolkit {
class GuiQueue;
}

// What a watcher converts with: the window's choices when the folder was added.
struct WatchSettings {
    QString output_dir; // empty: each file's output goes beside it
    QString quality = "medium";
    QString target = "editor";
    EditorOptions options;
};

// The user service that watches a folder from login on, window or not. Its
// calls run off the GUI thread, on a copy of it.
struct LoginService {
    struct State {
        bool available = false; // a systemd user manager answers
        bool enabled = false;
        bool active = false;
    };
    std::function<State(const std::string& folder)> status;
    // Turns it on, with the watcher's options, or off; false, with why, when
    // it could not.
    std::function<bool(const std::string& folder, bool on, const std::vector<std::string>& options,
                       std::string& error)>
        set;
};

// Stands in while no user manager can be reached: never available.
LoginService no_user_manager();

// The user's systemd manager on the session bus (user_service).
LoginService systemd_user_manager();

// What a window's list asks: systemd_user_manager(), unless a test has put a
// stand-in here before making the window (none puts it back).
LoginService window_login_service();
void set_window_login_service(std::optional<LoginService> service);

// The command-line program that a watcher runs: the one beside this program
// (an install's bin/), else the build tree's src/cli/, else $VC_CLI; never
// another copy on PATH. Empty when there is none.
QString cli_program();

struct WatchedFolder {
    // Gone: the folder was not there when the window started. Service: the
    // user service watches it, the window does not watch it a second time.
    enum class State { Waiting, Converting, Ended, Gone, Service };
    struct Failure {
        QString file;
        QString reason;
    };
    std::uint64_t id = 0;
    QString folder;
    State state = State::Waiting;
    QString file;                   // the one converting
    std::optional<double> fraction; // of it, once known
    int converted = 0;
    std::vector<Failure> failures;
    QString reason; // why the watcher ended on its own
    bool keep_on_login = false;
    bool service_busy = false; // the user service is being asked
    QString service_text;      // what the user service does, once asked
};

class WatchList : public QObject {
    Q_OBJECT
public:
    explicit WatchList(QObject* parent = nullptr);
    // Ends every watcher: SIGTERM, so that it stops its ffmpeg and removes its
    // temporary, then SIGKILL after a short wait. A change of the user
    // service under way is let finish, so that a choice made just before
    // closing holds.
    ~WatchList() override;
    WatchList(const WatchList&) = delete;
    WatchList& operator=(const WatchList&) = delete;

    int size() const { return int(rows_.size()); }
    const WatchedFolder& at(int row) const { return rows_.at(size_t(row)).folder; }
    std::optional<int> row_of(const QString& folder) const;
    // The watcher's process id, 0 once it has ended.
    qint64 pid(int row) const;

    // Watches folder, once the user service has said that it does not
    // already; one watched already stays as it is. A folder that is not
    // there gets a row that says so. Gives its row.
    int add(const QString& folder, const WatchSettings& settings);
    const WatchSettings& settings(int row) const { return rows_.at(size_t(row)).settings; }
    // Ends the watcher and removes the row.
    void stop(int row);
    // Asks the user service to keep watching the folder from login on, or no
    // more; the row is busy until systemd has answered.
    void set_keep_on_login(int row, bool on);
    void set_login_service(LoginService service) { service_ = std::move(service); }
    // Calls to the user service not yet answered.
    int service_calls() const { return service_calls_; }

    // The watcher's options that a user service would take too.
    static std::vector<std::string> watcher_options(const WatchSettings& settings);
    // "waiting for videos", "converting clip.mp4: 42%", "stopped: ...".
    static QString state_text(const WatchedFolder& folder);
    // "1 converted, 1 failed"; empty before anything was.
    static QString counts_text(const WatchedFolder& folder);

signals:
    void added(int row);
    void removed(int row);
    void changed(int row);

private:
    struct Row {
        WatchedFolder folder;
        WatchSettings settings;
        QProcess* process = nullptr;
        QByteArray out;        // a line not yet whole
        QByteArray err;        // the last of standard error
        bool stopping = false; // ended by us
        bool asked = false;    // the service has answered once
    };
    std::optional<int> row_of(std::uint64_t id) const;
    void start(Row& row);
    void read_output(std::uint64_t id);
    void take_line(Row& row, const QByteArray& line);
    void ended(std::uint64_t id, const QString& reason);
    // Terminates the process now and kills it if it has not ended after the grace.
    void end_process(QProcess* process);
    struct ServiceAnswer {
        bool set = false; // a change was asked, not only the state
        bool on = false;
        bool done = false;
        std::string error = {};
        LoginService::State state = {};
    };
    // Runs call on a thread and gives its answer to the row, if it is still there.
    void ask_service(std::uint64_t id, std::function<ServiceAnswer()> call);
    void take_service_answer(std::uint64_t id, const ServiceAnswer& answer);

    std::vector<Row> rows_;
    std::uint64_t next_id_ = 1;
    LoginService service_ = no_user_manager();
    int service_calls_ = 0;
    // The calls under way, each on a thread of its own, by their number.
    std::map<std::uint64_t, std::thread> calls_;
    std::uint64_t next_call_ = 1;
    std::unique_ptr<toolkit::GuiQueue> answers_;
};

} // namespace vc
