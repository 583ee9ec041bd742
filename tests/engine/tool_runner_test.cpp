// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtures.h"
#include "tool_runner.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace vc;
using namespace std::chrono_literals;

class ToolRunner : public ::testing::Test {
protected:
    test::TempDir tmp;
    std::string script(const std::string& name, const std::string& body) {
        test::write_script(tmp / name, body);
        return tmp / name;
    }
};

TEST_F(ToolRunner, ArgumentsArriveUnchangedAndBothStreamsAreCaptured) {
    std::string tool =
        script("echoargs", R"(for a in "$@"; do printf '[%s]\n' "$a"; done; echo oops >&2)");
    ToolResult r = run_tool({tool, "a b", "it's", "\"q\"", "-x", "caf\xc3\xa9", "", "$HOME;ls"});
    EXPECT_EQ(r.stdout_text, "[a b]\n[it's]\n[\"q\"]\n[-x]\n[caf\xc3\xa9]\n[]\n[$HOME;ls]\n");
    EXPECT_EQ(r.stderr_text, "oops\n");
}

TEST_F(ToolRunner, LargeOutputOnBothStreamsDoesNotStall) {
    // Far more than a pipe holds, on both streams at once.
    std::string tool = script("flood", "head -c 3000000 /dev/zero | tr '\\0' a; "
                                       "head -c 3000000 /dev/zero | tr '\\0' b >&2");
    ToolResult r = run_tool({tool});
    EXPECT_EQ(r.stdout_text.size(), 3000000u);
    EXPECT_EQ(r.stderr_text.size(), 3000000u);
}

TEST_F(ToolRunner, NonZeroStatusAndSignalsAreExitErrors) {
    std::string fails = script("fails", "echo 'bad input' >&2; exit 3");
    try {
        run_tool({fails, "x y"});
        FAIL() << "no error";
    } catch (const ToolExitError& e) {
        EXPECT_EQ(e.returncode(), 3);
        EXPECT_EQ(e.stderr_text(), "bad input\n");
        EXPECT_EQ(std::string(e.what()),
                  "Command '" + fails + " 'x y'' returned non-zero exit status 3.");
    }
    std::string killed = script("killed", "kill -KILL $$");
    try {
        run_tool({killed});
        FAIL() << "no error";
    } catch (const ToolExitError& e) {
        EXPECT_EQ(e.returncode(), -9);
        EXPECT_EQ(std::string(e.what()), "Command '" + killed + "' died with signal 9 (Killed).");
    }
}

TEST_F(ToolRunner, MissingOrUnrunnableProgramsAreNotFound) {
    test::write_file(tmp / "plain.txt", "not a program");
    for (std::string program : {std::string("vc-no-such-tool"), std::string(""), tmp / "missing",
                                tmp.path(), tmp / "plain.txt"}) {
        try {
            run_tool({program});
            FAIL() << "ran '" << program << "'";
        } catch (const ToolNotFoundError& e) {
            EXPECT_EQ(e.program(), program);
            EXPECT_NE(std::string(e.what()).find("'" + program + "'"), std::string::npos);
        }
    }
}

TEST_F(ToolRunner, OutputThatIsNotUtf8FailsWhateverTheStatus) {
    for (const char* body : {"printf 'ok\\377'", "printf '\\377' >&2", "printf '\\377'; exit 1"}) {
        std::string tool = script("bad", body);
        EXPECT_THROW(run_tool({tool}), InvalidTextError) << body;
    }
}

// The tool goes on only once the test has seen its first line: output must be
// handed over as it comes, not when the tool ends.
TEST_F(ToolRunner, OutputIsHandedOverAsItComes) {
    std::string tool = script("asks", "echo ready; i=0; while [ ! -e \"$1\" ]; do "
                                      "i=$((i+1)); [ $i -gt 200 ] && exit 3; sleep 0.05; done; "
                                      "echo done; echo err >&2");
    std::string seen;
    auto on_output = [&](std::string_view piece) {
        seen += piece;
        if (seen == "ready\n")
            test::write_file(tmp / "go", "");
    };
    ToolResult r = run_tool({tool, tmp / "go"}, on_output);
    EXPECT_EQ(seen, "ready\ndone\n");
    EXPECT_EQ(r.stdout_text, seen);
    EXPECT_EQ(r.stderr_text, "err\n");

    // A reader that gives up ends the tool.
    std::string hangs = script("hangs", "echo $$ > \"$1\"; echo line; exec sleep 300");
    EXPECT_THROW(run_tool({hangs, tmp / "pid"},
                          [](std::string_view) { throw std::runtime_error("enough"); }),
                 std::runtime_error);
    EXPECT_TRUE(test::process_gone(std::stoi(test::read_file(tmp / "pid"))));
}

TEST_F(ToolRunner, FileModeSendsBothStreamsIntoTheFile) {
    std::string tool = script("both", "echo out; echo err >&2; echo out2");
    int fd = ::open((tmp / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    run_tool({tool}, fd);
    ::close(fd);
    EXPECT_EQ(test::read_file(tmp / "log"), "out\nerr\nout2\n");

    fd = ::open((tmp / "log2").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string fails = script("fails", "echo why; exit 2");
    try {
        run_tool({fails}, fd);
        FAIL() << "no error";
    } catch (const ToolExitError& e) {
        EXPECT_EQ(e.returncode(), 2);
        EXPECT_FALSE(e.stderr_text().has_value());
    }
    ::close(fd);
    EXPECT_EQ(test::read_file(tmp / "log2"), "why\n");
}

TEST_F(ToolRunner, StopEndsTheToolAndWhatItStarted) {
    struct Case {
        const char* name;
        const char* body; // each writes its pid, then a child's pid, and hangs
    } cases[] = {
        {"polite", "echo $$ > \"$1\"; sleep 300 & echo $! >> \"$1\"; wait"},
        {"stubborn", "trap '' TERM; echo $$ > \"$1\"; sleep 300 & echo $! >> \"$1\"; "
                     "while :; do wait; done"},
    };
    for (const auto& c : cases) {
        std::string tool = script(c.name, c.body);
        std::string pids = tmp / (std::string(c.name) + ".pids");
        std::stop_source stop;
        std::thread stopper([&] {
            test::wait_until([&] {
                return test::path_exists(pids) &&
                       test::read_file(pids).find('\n') != test::read_file(pids).rfind('\n');
            });
            stop.request_stop();
        });
        EXPECT_THROW(run_tool({tool, pids}, stop.get_token()), Cancelled) << c.name;
        stopper.join();
        // The tool was reaped and its child went with it.
        std::string listed = test::read_file(pids);
        for (pid_t pid : {std::stoi(listed), std::stoi(listed.substr(listed.find('\n') + 1))})
            EXPECT_TRUE(test::wait_until([&] { return test::process_gone(pid); }, 5s))
                << c.name << " left " << pid;
    }
}

TEST_F(ToolRunner, StopRequestedBeforeTheStartRunsNothing) {
    std::stop_source stop;
    stop.request_stop();
    std::string tool = script("marker", "touch \"$1\"");
    EXPECT_THROW(run_tool({tool, tmp / "ran"}, stop.get_token()), Cancelled);
    EXPECT_FALSE(test::path_exists(tmp / "ran"));
}

// Pause stops a running tool and its children and holds back one about to
// start; Resume lets both go on. A stop while paused ends the stopped tool,
// and ends a held one before it starts; the time paused is counted.
TEST_F(ToolRunner, PauseStopsRunningToolsAndHoldsBackNewOnes) {
    // No child of its own: a process stopped while it forks may show as 'D'.
    const std::string running = script("running", "echo $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; "
                                                  "while [ ! -e \"$2\" ]; do :; done");
    const std::string marker = script("marker", "touch \"$1\"");
    for (bool stop_while_paused : {false, true}) {
        SCOPED_TRACE(stop_while_paused ? "stopped while paused" : "resumed");
        const std::string pid_file = tmp / "running.pid";
        const std::string go = tmp / "go";
        const std::string ran = tmp / "ran";
        std::filesystem::remove(pid_file);
        std::filesystem::remove(go);
        std::filesystem::remove(ran);
        std::stop_source stop;
        std::atomic<int> outcomes{0}, cancels{0};
        auto run = [&](const Command& command) {
            try {
                run_tool(command, stop.get_token());
            } catch (const Cancelled&) {
                ++cancels;
            }
            ++outcomes;
        };
        std::thread first(run, Command{running, pid_file, go});
        ASSERT_TRUE(test::wait_until([&] { return test::path_exists(pid_file); }));
        const pid_t pid = std::stoi(test::read_file(pid_file));
        const auto paused_before = paused_time();
        pause_tools();
        EXPECT_TRUE(tools_paused());
        EXPECT_TRUE(test::wait_until([&] { return test::process_state(pid) == 'T'; }));
        std::thread second(run, Command{marker, ran});
        // Released, the first would end at once; the second is held before its start.
        test::write_file(go, "");
        EXPECT_FALSE(test::wait_until([&] { return outcomes.load() > 0; }, 500ms));
        EXPECT_FALSE(test::path_exists(ran));
        EXPECT_EQ(test::process_state(pid), 'T');
        if (stop_while_paused)
            stop.request_stop();
        else
            resume_tools();
        first.join();
        second.join();
        resume_tools();
        EXPECT_FALSE(tools_paused());
        EXPECT_TRUE(test::process_gone(pid));
        EXPECT_EQ(cancels.load(), stop_while_paused ? 2 : 0);
        EXPECT_EQ(test::path_exists(ran), !stop_while_paused);
        EXPECT_GT(paused_time(), paused_before);
    }
}

// Our standard input replaced by a pipe that holds text, for the scope; what
// is left in it can be read back.
class ScopedStdin {
public:
    explicit ScopedStdin(const std::string& text) {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fds[1]);
        saved_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
    }
    ~ScopedStdin() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    std::string rest() {
        std::string out;
        char buf[256];
        for (ssize_t n; (n = ::read(STDIN_FILENO, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    int saved_ = -1;
};

// ffmpeg takes "q" from any standard input: the tools get /dev/null, whatever
// ours is, and what waits in ours stays there.
TEST_F(ToolRunner, StandardInputIsAlwaysEmpty) {
    ScopedStdin input("q\nclip.mp4\nnext.mp4\n");
    std::string tool = script("reads", "readlink /proc/self/fd/0; cat; echo end");
    EXPECT_EQ(run_tool({tool}).stdout_text, "/dev/null\nend\n");
    int fd = ::open((tmp / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    run_tool({tool}, fd);
    ::close(fd);
    EXPECT_EQ(test::read_file(tmp / "log"), "/dev/null\nend\n");
    EXPECT_EQ(input.rest(), "q\nclip.mp4\nnext.mp4\n");
}

// A process group of its own; no signal blocked or ignored because we block
// or ignore it (the command line blocks SIGINT for its watcher and ignores
// SIGPIPE).
TEST_F(ToolRunner, OwnProcessGroupAndDefaultSignals) {
    sigset_t block, previous_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous_mask);
    auto previous_pipe = std::signal(SIGPIPE, SIG_IGN);
    // The group from /proc/self/stat (fields after the name), and the masks.
    // Builtins alone: dash blocks every signal while it waits for a child, so
    // a child's look at the shell's mask could catch that.
    std::string tool = script("groups", "echo $$; read -r stat < /proc/$$/stat; "
                                        "set -- ${stat##*) }; echo $3; "
                                        "while read -r key value; do case $key in "
                                        "SigBlk:|SigIgn:) echo \"$key $value\";; esac; "
                                        "done < /proc/$$/status");
    ToolResult r = run_tool({tool});
    std::signal(SIGPIPE, previous_pipe);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    std::istringstream out(r.stdout_text);
    std::string pid, group, blocked_key, blocked, ignored_key, ignored;
    out >> pid >> group >> blocked_key >> blocked >> ignored_key >> ignored;
    EXPECT_EQ(group, pid) << r.stdout_text;
    EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u) << r.stdout_text;
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ULL << (SIGPIPE - 1)), 0u) << r.stdout_text;
}

// The search on PATH is execvp's: a directory where the program may not be run
// is passed over for a later one; where none can be run, it is not found.
TEST_F(ToolRunner, SearchOnPathLikeExecvp) {
    for (const char* dir : {"a", "b", "c"})
        ::mkdir((tmp / dir).c_str(), 0755);
    test::write_file(tmp / "a/vc-tool", "#!/bin/sh\necho from a\n"); // not executable
    test::write_script(tmp / "b/vc-tool", "echo from b");
    {
        test::ScopedEnv path("PATH", tmp / "c:" + tmp / "a:" + tmp / "b");
        EXPECT_EQ(run_tool({"vc-tool"}).stdout_text, "from b\n");
    }
    {
        test::ScopedEnv path("PATH", tmp / "c:" + tmp / "a");
        EXPECT_THROW(run_tool({"vc-tool"}), ToolNotFoundError);
    }
    {
        // An empty entry is the working directory.
        test::ScopedCwd cwd(tmp / "b");
        test::ScopedEnv path("PATH", tmp / "c::" + tmp / "a");
        EXPECT_EQ(run_tool({"vc-tool"}).stdout_text, "from b\n");
    }
}

// A program started with its standard descriptors closed: our pipes and the
// log then sit on 0 to 2, and the tool must still get each in its place.
TEST_F(ToolRunner, ProgramWithClosedStandardDescriptors) {
    std::string tool = script("streams", "echo out; echo err >&2; readlink /proc/self/fd/0 >&2");
    std::vector<std::string> args = {VC_ENGINE_DRIVER, "run-into", tmp / "log", tool};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addclose(&fa, fd);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(test::read_file(tmp / "log"), "out\nerr\n/dev/null\n");
}

// The parent-death signal: SIGKILL of the program leaves no tool behind.
TEST_F(ToolRunner, ToolEndsWithTheProgramEvenAfterSigkill) {
    std::string tool = script("hangs", "echo $$ > \"$1\"; exec sleep 300");
    std::string pid_file = tmp / "pid";
    test::BackgroundProcess driver({VC_ENGINE_DRIVER, "run-into", tmp / "log", tool, pid_file}, {},
                                   "", tmp / "out", tmp / "err");
    ASSERT_TRUE(test::wait_until(
        [&] { return test::path_exists(pid_file) && !test::read_file(pid_file).empty(); }, 10s));
    pid_t pid = std::stoi(test::read_file(pid_file));
    EXPECT_FALSE(test::process_gone(pid));
    ASSERT_EQ(::kill(driver.pid(), SIGKILL), 0);
    EXPECT_EQ(driver.wait_exit(10s), -SIGKILL);
    EXPECT_TRUE(test::wait_until([&] { return test::process_gone(pid); }, 2s))
        << "the tool outlived the program";
}
