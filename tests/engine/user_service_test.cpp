// SPDX-License-Identifier: GPL-3.0-or-later
// The watcher's user service as far as it goes without systemd: the unit's
// name against systemd-escape, and what is said when no user manager
// answers, over a real dbus-daemon. scripts/test-service runs the rest
// against a real systemd in a booted Debian root.
#include "fixtures.h"
#include "user_service.h"

#include <gtest/gtest.h>

using namespace vc;

// Expected unit names are worked out by the tool at run time, so no escaped text is stored here.
// The second test points the bus address, config and runtime variables into a temporary directory
// and makes the same three calls against each bus address, expecting the same opening words from
// all of them. Both tests declare the temporary directory first, so it is destroyed after
// everything that relies on it.
TEST(UserService, NamesTheInstanceAsSystemdEscapeDoes) {
    test::TempDir tmp;
    test::ScopedCwd cwd(tmp.path());
    const std::string folders[] = {
        "/",
        "/home/me/Videos/Incoming",
        "/home/me/Videos/In coming/",
        "//home//me///double",
        "/.hidden/in",
        "/home/me/.hidden",
        "/home/me/dash-name--x-",
        "/home/me/it's \"quoted\"",
        "/home/me/Vidéos/日本",
        "/home/me/100% $HOME\\back",
        "/home/me/tab\tand\nline",
        "/home/me/a:b_c.d+e~f@g",
        "relative dir/sub", // taken against the working directory
    };
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        // The tool gets the relative folder already joined to the temporary directory, while
        // watch_unit_name gets it bare and has to reach the same path through the working
        // directory.
        const std::string absolute = folder.starts_with("/") ? folder : tmp / folder;
        std::string expected = test::run_capture(
            {"systemd-escape", "--path", "--template=video-converter-watch@.service", absolute});
        // Stops the test before pop_back, which is undefined on an empty string.
        ASSERT_TRUE(expected.ends_with("\n"));
        expected.pop_back();
        EXPECT_EQ(user_service::watch_unit_name(folder), expected);
    }
}

TEST(UserService, SaysThatNoUserManagerAnswersAndTouchesNothing) {
    test::TempDir tmp;
    const std::string socket = tmp / "session_bus";
    test::BackgroundProcess bus(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket},
        {}, tmp.path(), "/dev/null", tmp / "bus.err");
    // The daemon makes its socket some time after it starts; without the wait the first case could
    // find no bus at all and get the second case's message.
    ASSERT_TRUE(test::wait_until([&] { return test::path_exists(socket); }))
        << test::read_file(tmp / "bus.err");
    test::ScopedEnv config("XDG_CONFIG_HOME", tmp / "config");
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path());

    struct Case {
        const char* what;
        std::string address;
        const char* said;
    };
    const Case cases[] = {
        {"a bus without systemd", "unix:path=" + socket, "No systemd user manager answers: "},
        {"no bus", "unix:path=" + tmp / "nothing",
         "No session bus to reach the systemd user manager: "},
    };
    const std::string folder = tmp / "In coming";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        const user_service::Status s = user_service::status(folder);
        EXPECT_FALSE(s.available);
        EXPECT_FALSE(s.enabled);
        EXPECT_FALSE(s.active());
        EXPECT_TRUE(s.error.starts_with(c.said)) << s.error;

        std::string error;
        EXPECT_FALSE(user_service::enable_and_start(folder, {"-o", tmp / "Con verted"}, error));
        EXPECT_TRUE(error.starts_with(c.said)) << error;
        // Cleared so that a message left by enable_and_start cannot satisfy the check on
        // stop_and_disable.
        error.clear();
        EXPECT_FALSE(user_service::stop_and_disable(folder, error));
        EXPECT_TRUE(error.starts_with(c.said)) << error;
        EXPECT_FALSE(test::path_exists(tmp / "config")) << "an option was written";
    }
}
