// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixtures.h"
#include "tool_runner.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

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
