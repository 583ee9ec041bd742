// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch_list.h"

#include "toolkit/gui_queue.h"
#include "toolkit/translate.h"
#include "user_service.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vc {

namespace {

using toolkit::qformat;

// How long a watcher has to stop its ffmpeg and remove its temporary.
constexpr int kGraceMs = 3000;
// Enough of standard error for its last lines.
constexpr qsizetype kErrKeep = 4096;

// A missing key and a value that is not a text both give an empty string, so a malformed line from
// the watcher raises no exception.
QString text_of(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

// The last line the watcher wrote to standard error, without the "Error: "
// that the row's own text replaces.
QString last_message(const QByteArray& err) {
    // Skipping empty parts matters because output normally ends in a newline, which would
    // otherwise leave an empty last line.
    const QStringList lines = QString::fromUtf8(err).split('\n', Qt::SkipEmptyParts);
    QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
    // Filling the translated pattern with an empty message yields the prefix in the current
    // language. In English, "Error: disk full" becomes "disk full"; a line without the prefix is
    // kept whole.
    const QString prefix = qformat(_("Error: {message}"), {{"message", ""}});
    if (!prefix.isEmpty() && last.startsWith(prefix))
        last = last.mid(prefix.size());
    return last;
}

} // namespace

// Asks nothing of the system: the state is a default-made one and each change fails with the same
// error text.
LoginService no_user_manager() {
    return {[](const std::string&) { return LoginService::State{}; },
            [](const std::string&, bool, const std::vector<std::string>&, std::string& error) {
                error = "no systemd user manager";
                return false;
            }};
}

// Fits the user_service functions into the two calls of a LoginService. The options matter only
// when turning the service on, since turning it off needs just the folder.
LoginService systemd_user_manager() {
    return {[](const std::string& folder) {
                const user_service::Status s = user_service::status(folder);
                return LoginService::State{s.available, s.enabled, s.active()};
            },
            [](const std::string& folder, bool on, const std::vector<std::string>& options,
               std::string& error) {
                return on ? user_service::enable_and_start(folder, options, error)
                          : user_service::stop_and_disable(folder, error);
            }};
}

namespace {
// Holds the service set in place of systemd's, or nothing. As a static inside a function it is
// created at first use, whatever order the program's globals start in.
std::optional<LoginService>& window_service() {
    static std::optional<LoginService> service;
    return service;
}
} // namespace

LoginService window_login_service() {
    return window_service() ? *window_service() : systemd_user_manager();
}

// Passing no service brings back the systemd one.
void set_window_login_service(std::optional<LoginService> service) {
    window_service() = std::move(service);
}

// Looks beside the window's own program, then in the build tree, and last takes VC_CLI from the
// environment. That variable is returned unchecked, so a wrong path shows up only as a failed
// start. An empty result means nothing was found, which start() reports in the row.
QString cli_program() {
    const QString dir = QCoreApplication::applicationDirPath();
    QStringList candidates = {dir + "/video-converter-cli"};
    // The build tree: src/gui/video-converter beside src/cli/video-converter-cli.
    if (QFileInfo(dir).fileName() == "gui")
        candidates << dir + "/../cli/video-converter-cli";
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // A directory can carry the executable bit too, hence both tests.
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return qEnvironmentVariable("VC_CLI");
}

WatchList::WatchList(QObject* parent)
    : QObject(parent), answers_(std::make_unique<toolkit::GuiQueue>()) {}

// The service threads are joined first, because they use this object and post into answers_. Only
// then can the queue be closed and the watchers be ended. A slow service call therefore holds up
// the destruction.
WatchList::~WatchList() {
    // Their answers are dropped with the list.
    for (auto& [number, call] : calls_)
        call.join();
    answers_->close();
    // Every watcher is asked at once, then each is waited for.
    QList<QProcess*> processes = findChildren<QProcess*>(Qt::FindDirectChildrenOnly);
    // As children of this object, the processes include those end_process() has let go but which
    // have not ended yet. Disconnecting first keeps their last signals from reaching a list that
    // is being destroyed.
    for (QProcess* process : processes) {
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning)
            process->terminate();
    }
    for (QProcess* process : processes) {
        if (process->state() == QProcess::NotRunning)
            continue;
        // Since all were asked beforehand, their stopping times overlap: three watchers that need
        // one second each take about one second together. One that outlasts its wait is killed,
        // and the second wait lets the process be collected.
        if (!process->waitForFinished(kGraceMs)) {
            process->kill();
            process->waitForFinished(kGraceMs);
        }
    }
}

// Both sides are made absolute, so a relative path finds the row added under its absolute one.
// Symbolic links are not resolved, so a link and its target count as two folders.
std::optional<int> WatchList::row_of(const QString& folder) const {
    const QString key = QFileInfo(folder).absoluteFilePath();
    for (int row = 0; row < size(); ++row)
        if (QFileInfo(at(row).folder).absoluteFilePath() == key)
            return row;
    return std::nullopt;
}

// Signals and service answers arrive later and carry an id, because indexes shift when a row is
// removed. No result means the row is gone, and callers then drop what they brought.
std::optional<int> WatchList::row_of(std::uint64_t id) const {
    for (int row = 0; row < size(); ++row)
        if (at(row).id == id)
            return row;
    return std::nullopt;
}

// The row must exist, as at() throws otherwise. 0 stands for no running watcher.
qint64 WatchList::pid(int row) const {
    const QProcess* process = rows_.at(size_t(row)).process;
    return process && process->state() != QProcess::NotRunning ? process->processId() : 0;
}

// Serves both the window's own watcher and the login service, so a folder is converted with the
// same settings whichever of them watches it.
std::vector<std::string> WatchList::watcher_options(const WatchSettings& settings) {
    std::vector<std::string> options;
    if (!settings.output_dir.isEmpty())
        options.insert(options.end(), {"-o", settings.output_dir.toStdString()});
    options.insert(options.end(), {"-q", settings.quality.toStdString(), "--target",
                                   settings.target.toStdString()});
    const std::vector<std::string> flags = command_line_flags(settings.options);
    options.insert(options.end(), flags.begin(), flags.end());
    return options;
}

// A folder already in the list gives its present row, and the new settings are ignored. Otherwise
// the row is added at the end and its index returned, before any watcher runs.
int WatchList::add(const QString& folder, const WatchSettings& settings) {
    if (std::optional<int> row = row_of(folder))
        return *row;
    Row row;
    row.folder.id = next_id_++;
    row.folder.folder = folder;
    row.settings = settings;
    // Busy from the start, so set_keep_on_login() is refused until the first answer is in.
    row.folder.service_busy = true;
    // A missing folder still gets a row and a service query, but take_service_answer() starts a
    // watcher only for a waiting row.
    if (!QFileInfo(folder).isDir())
        row.folder.state = WatchedFolder::State::Gone;
    const std::uint64_t id = row.folder.id;
    rows_.push_back(std::move(row));
    const int index = size() - 1;
    // The view has its row before the process can tell anything; the
    // watcher starts when the service has answered.
    emit added(index);
    // The call runs on another thread, so it takes copies of the status function and the path and
    // never touches the row.
    ask_service(id, [status = service_.status, folder = folder.toStdString()] {
        return ServiceAnswer{.state = status(folder)};
    });
    return index;
}

// Called with no process attached to the row. The handlers below capture the id instead of the
// row, since rows_ may move or lose its elements before they run. Failure is written into the row,
// and the caller emits changed().
void WatchList::start(Row& row) {
    const QString program = cli_program();
    const std::uint64_t id = row.folder.id;
    if (program.isEmpty()) {
        row.folder.state = WatchedFolder::State::Ended;
        row.folder.reason = Q_("The command-line program video-converter-cli was not found "
                               "beside the window.");
        return;
    }
    QStringList arguments = {"--watch", "--json", "--json-progress", "--quiet"};
    for (const std::string& option : watcher_options(row.settings))
        arguments << QString::fromStdString(option);
    // A short settle time, for tests that cannot wait the watcher's own.
    if (const QString settle = qEnvironmentVariable("VC_WATCH_SETTLE"); !settle.isEmpty())
        arguments << "--settle" << settle;
    // The "--" ends the options, so a folder whose name begins with a dash is still read as a
    // path.
    arguments << "--" << row.folder.folder;

    // Being a child of the list is what lets the destructor find the process.
    auto* process = new QProcess(this);
    row.process = process;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    // Ended with us, even when we are killed: SIGTERM lets it clean up. A
    // group of its own keeps the terminal's Ctrl-C ours to pass on.
    const pid_t parent = ::getpid();
    // This runs in the child between fork and exec, where only plain system calls are fit to use.
    process->setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the window died before prctl() took effect, no signal would ever come. The child then
        // has another parent than the pid noted before the fork, and leaves.
        if (::getppid() != parent)
            ::_exit(1);
    });
    connect(process, &QProcess::readyReadStandardOutput, this, [this, id] { read_output(id); });
    connect(process, &QProcess::readyReadStandardError, this, [this, id, process] {
        const std::optional<int> at = row_of(id);
        if (!at)
            return;
        QByteArray& err = rows_[size_t(*at)].err;
        err += process->readAllStandardError();
        // Keeps the end of the text, where the last message is: 4200 bytes lose their first 104.
        if (err.size() > kErrKeep)
            err = err.right(kErrKeep);
    });
    connect(process, &QProcess::finished, this,
            [this, id, process](int status, QProcess::ExitStatus how) {
                // Output still waiting must be read before ended() detaches the process, or the
                // result of the last file could be lost.
                read_output(id);
                const std::optional<int> at = row_of(id);
                QString reason = at ? last_message(rows_[size_t(*at)].err) : QString();
                // The watcher's own last message is preferred. A crash or the exit status is named
                // only when it left none.
                if (reason.isEmpty())
                    reason = how == QProcess::CrashExit
                                 ? Q_("The watcher ended unexpectedly.")
                                 : qformat(_("The watcher ended with status {status}."),
                                           {{"status", std::to_string(status)}});
                ended(id, reason);
                process->deleteLater();
            });
    connect(process, &QProcess::errorOccurred, this,
            [this, id, process, program](QProcess::ProcessError error) {
                // After a failed start finished() is not emitted, so the row is ended here. A
                // crash is followed by finished(), and acting on it here too would end the row
                // twice.
                if (error != QProcess::FailedToStart)
                    return;
                ended(id, qformat(_("Could not start {program}: {error}"),
                                  {{"program", program.toStdString()},
                                   {"error", process->errorString().toStdString()}}));
                process->deleteLater();
            });
    // Started only after everything is connected, so no early signal is missed.
    process->start();
}

void WatchList::read_output(std::uint64_t id) {
    const std::optional<int> at = row_of(id);
    if (!at)
        return;
    Row& row = rows_[size_t(*at)];
    if (!row.process)
        return;
    // Data arrives in pieces that need not end at a line. A piece holding one line and a half
    // yields one line now, and the half stays in row.out until its newline comes.
    row.out += row.process->readAllStandardOutput();
    for (qsizetype end; (end = row.out.indexOf('\n')) >= 0;) {
        const QByteArray line = row.out.left(end);
        row.out.remove(0, end + 1);
        take_line(row, line);
    }
    // Emitted once per read, however many lines it held.
    emit changed(*at);
}

void WatchList::take_line(Row& row, const QByteArray& line) {
    // With exceptions turned off, a line that is not JSON gives a discarded value, which is no
    // object and so is ignored.
    const nlohmann::json object = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (!object.is_object())
        return;
    WatchedFolder& folder = row.folder;
    const QString file = QFileInfo(text_of(object, "source")).fileName();
    const QString event = text_of(object, "event");
    if (event == "started") {
        folder.state = WatchedFolder::State::Converting;
        folder.file = file;
        // Clears the previous file's progress, so the new one shows no percentage until its first
        // report.
        folder.fraction.reset();
        return;
    }
    if (event == "progress") {
        if (const auto fraction = object.find("fraction");
            fraction != object.end() && fraction->is_number())
            folder.fraction = fraction->get<double>();
        return;
    }
    if (!event.isEmpty())
        return; // a kind this window does not know yet
    // The line that ends a file.
    const QString status = text_of(object, "status");
    // An "incomplete" file counts as converted. A status that is none of these three is not
    // counted, but still ends the file below.
    if (status == "converted" || status == "incomplete")
        ++folder.converted;
    else if (status == "failed")
        folder.failures.push_back({file, text_of(object, "error")});
    // Only a row that is converting goes back to waiting; a result arriving in another state
    // changes the counts alone.
    if (folder.state == WatchedFolder::State::Converting) {
        folder.state = WatchedFolder::State::Waiting;
        folder.file.clear();
        folder.fraction.reset();
    }
}

// The row stays in the list with its counts and failures, and no new watcher is started. Deleting
// the process is left to the signal handlers that call this.
void WatchList::ended(std::uint64_t id, const QString& reason) {
    const std::optional<int> at = row_of(id);
    if (!at)
        return;
    Row& row = rows_[size_t(*at)];
    row.process = nullptr;
    row.folder.state = WatchedFolder::State::Ended;
    row.folder.file.clear();
    row.folder.fraction.reset();
    row.folder.reason = reason;
    emit changed(*at);
}

// Ends a watcher without blocking the window. Disconnecting first means nothing it still says
// reaches the list.
void WatchList::end_process(QProcess* process) {
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Connected after the disconnect above, with the process as its own receiver, so it deletes
    // itself once it has ended.
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->terminate();
    // The process is also the timer's context: if it is deleted within the three seconds, the kill
    // is never called.
    QTimer::singleShot(kGraceMs, process, [process] { process->kill(); });
}

// Removes the row and ends the window's watcher, but leaves the login service as it is. A service
// answer still on its way finds no row and is dropped. The row is erased before removed() is
// emitted, so listeners see the shortened list.
void WatchList::stop(int row) {
    if (row < 0 || row >= size())
        return;
    if (QProcess* process = rows_[size_t(row)].process)
        end_process(process);
    rows_.erase(rows_.begin() + row);
    emit removed(row);
}

void WatchList::set_keep_on_login(int row, bool on) {
    // One service call per row at a time, so a second switch cannot overtake the first.
    if (row < 0 || row >= size() || rows_[size_t(row)].folder.service_busy)
        return;
    Row& entry = rows_[size_t(row)];
    entry.folder.service_busy = true;
    // Shows the wish at once; take_service_answer() corrects it if the change fails.
    entry.folder.keep_on_login = on;
    entry.folder.service_text =
        on ? Q_("Turning the service on...") : Q_("Turning the service off...");
    // The thread gets copies of all it needs, because rows_ may change while it runs.
    ask_service(entry.folder.id, [service = service_, folder = entry.folder.folder.toStdString(),
                                  options = watcher_options(entry.settings), on] {
        ServiceAnswer answer{.set = true, .on = on};
        answer.done = service.set(folder, on, options, answer.error);
        // Asked after the attempt, even a failed one, so the row shows what the service really is
        // now.
        answer.state = service.status(folder);
        return answer;
    });
    emit changed(row);
}

// Runs call on a thread of its own, since a service manager may be slow to answer. The number
// identifies the thread in calls_, the id the row, which may be gone by the time of the answer.
void WatchList::ask_service(std::uint64_t id, std::function<ServiceAnswer()> call) {
    const std::uint64_t number = next_call_++;
    ++service_calls_;
    // The answer comes back through our own queue, which the thread
    // sanitizer sees; the thread is joined once it has handed it over.
    calls_.emplace(number, std::thread([this, number, id, call = std::move(call)] {
                       // call() is evaluated in the capture, so on the new thread. The body runs
                       // later from the queue and hands the finished answer to the row.
                       answers_->post([this, number, id, answer = call()] {
                           if (const auto it = calls_.find(number); it != calls_.end()) {
                               // Handing over the answer is the thread's last step, so this join
                               // is short. It must come before the erase, because destroying a
                               // joinable std::thread ends the program.
                               it->second.join();
                               calls_.erase(it);
                           }
                           --service_calls_;
                           take_service_answer(id, answer);
                       });
                   }));
}

void WatchList::take_service_answer(std::uint64_t id, const ServiceAnswer& answer) {
    const std::optional<int> at = row_of(id);
    if (!at)
        return; // the row was let go meanwhile
    Row& row = rows_[size_t(*at)];
    WatchedFolder& folder = row.folder;
    const LoginService::State& state = answer.state;
    folder.service_busy = false;
    // The window watches unless the service does: first when it is asked
    // whether it runs, then when it is turned off.
    const bool service_runs = state.available && state.enabled && state.active;
    // True for the first answer of a row only, as exchange() marks the row as asked in the same
    // step.
    const bool first = !std::exchange(row.asked, true);
    if (first && folder.state == WatchedFolder::State::Waiting) {
        if (service_runs)
            folder.state = WatchedFolder::State::Service;
        else
            start(row);
    } else if (folder.state == WatchedFolder::State::Service && !service_runs) {
        // Set before start(), which replaces it with Ended when the program is not found.
        folder.state = WatchedFolder::State::Waiting;
        start(row);
    }
    // After a successful change the wish counts, otherwise what the system reports. If turning off
    // fails while the service is enabled, the switch goes back to on.
    folder.keep_on_login =
        state.available && (answer.set && answer.done ? answer.on : state.enabled);
    // The order decides which text wins. A first query that finds nothing kept stays silent even
    // without a user manager; after an attempted change, the missing manager is explained in place
    // of the error text.
    if (!answer.set && !folder.keep_on_login)
        folder.service_text.clear();
    else if (!state.available)
        folder.service_text = Q_("Without a systemd user manager, the folder is watched "
                                 "while the window is open.");
    else if (answer.set && !answer.done)
        folder.service_text =
            qformat(_("Could not change the service: {error}"), {{"error", answer.error}});
    else if (state.enabled)
        folder.service_text =
            state.active ? Q_("The service runs.") : Q_("The service is enabled but does not run.");
    else
        folder.service_text.clear();
    emit changed(*at);
}

QString WatchList::state_text(const WatchedFolder& folder) {
    switch (folder.state) {
    case WatchedFolder::State::Waiting:
        // TRANSLATORS: what a watched folder's watcher does
        return Q_("waiting for videos");
    case WatchedFolder::State::Converting:
        // Percentages are cut, not rounded: 0.999 shows 99, and 100 appears only at a full 1.
        // Without a fraction the file is named alone.
        return folder.fraction
                   ? qformat(_("converting {file}: {percent}%"),
                             {{"file", folder.file.toStdString()},
                              {"percent", std::to_string(int(*folder.fraction * 100))}})
                   : qformat(_("converting {file}"), {{"file", folder.file.toStdString()}});
    case WatchedFolder::State::Ended:
        return qformat(_("failed: {reason}"), {{"reason", folder.reason.toStdString()}});
    case WatchedFolder::State::Gone:
        // TRANSLATORS: a watched folder that is no longer there
        return Q_("the folder is gone");
    case WatchedFolder::State::Service:
        // TRANSLATORS: a watched folder that the user service watches, not the window
        return Q_("watched by the service");
    }
    return {};
}

// Counts of zero are left out: three converted and one failed give "3 converted, 1 failed", and a
// row with neither gives an empty text.
QString WatchList::counts_text(const WatchedFolder& folder) {
    QStringList parts;
    if (folder.converted > 0)
        parts << qformat(P_("{n} converted", "{n} converted", folder.converted),
                         {{"n", std::to_string(folder.converted)}});
    if (!folder.failures.empty()) {
        const auto n = folder.failures.size();
        parts << qformat(P_("{n} failed", "{n} failed", n), {{"n", std::to_string(n)}});
    }
    return parts.join(", ");
}

} // namespace vc
