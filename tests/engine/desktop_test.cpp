// SPDX-License-Identifier: GPL-3.0-or-later
// What the desktop is told, over real D-Bus daemons with stand-ins for logind,
// the inhibit portal and a notification server.
#include "desktop.h"
#include "fixtures.h"

#include <gtest/gtest.h>

using namespace vc;
using vc::test::DesktopBuses;

namespace {

// Icon updates are left out, so a caller can compare the order in which inhibitors are taken and
// released without icon traffic in between.
std::vector<std::string> kinds(const std::vector<nlohmann::json>& events) {
    std::vector<std::string> found;
    for (const auto& e : events)
        if (e["event"] != "icon")
            found.push_back(e["event"]);
    return found;
}

} // namespace

TEST(DesktopSession, KeepsTheComputerAwakeThroughLogindOrThePortalOrSaysItCannot) {
    struct Case {
        const char* what;
        std::vector<std::string> flags;
        bool keep_awake;
        std::vector<std::string> events; // what the services see, in order
        int warnings;
    };
    const Case cases[] = {
        {"logind", {}, true, {"inhibit", "released"}, 0},
        {"the portal where logind is missing",
         {"--no-logind"},
         true,
         {"portal-inhibit", "released"},
         0},
        {"neither", {"--no-logind", "--no-portal"}, true, {}, 1},
        {"not asked to", {}, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        DesktopBuses buses(tmp.path(), c.flags);
        // Declared outside the inner block because the session's callback writes to it by
        // reference, possibly until the session is destroyed.
        std::vector<std::string> warnings;
        {
            desktop::Session session(
                {c.keep_awake, [&](const std::string& w) { warnings.push_back(w); }});
            // Two pieces of work that overlap take one inhibitor, held until
            // the last ends.
            session.work_started("Converting 3 videos");
            session.work_started("Converting a video");
            // One of two pieces of work ends here, so the count falls from 2 to 1 and the
            // inhibitor must stay.
            session.work_ended(std::nullopt);
            session.flush();
            const auto held = kinds(buses.events());
            // At this point only the first expected event may have happened: "inhibit" without
            // "released" in the logind case. The test for an empty list keeps begin() + 1 from
            // running past the end in the cases that expect no event.
            EXPECT_EQ(held, std::vector<std::string>(
                                c.events.begin(), c.events.begin() + (c.events.empty() ? 0 : 1)));
            session.work_ended(std::nullopt);
            session.flush();
            // Polled, since the release may be recorded after flush() has returned. The whole list
            // must match, so a second inhibitor taken for the overlapping work would fail here as
            // well.
            EXPECT_TRUE(test::wait_until([&] { return kinds(buses.events()) == c.events; },
                                         std::chrono::seconds(5)))
                << buses.events().size();
        }
        EXPECT_EQ(int(warnings.size()), c.warnings);
        if (c.warnings) {
            EXPECT_TRUE(warnings[0].starts_with("Could not keep the computer awake: logind: "))
                << warnings[0];
        }
        // The stated reason is that of the first piece of work. The second, "Converting a video",
        // began while the inhibitor was already held and must not change it. In cases without such
        // an event the loop has nothing to check.
        for (const auto& e : buses.events("inhibit")) {
            EXPECT_EQ(e["what"], "sleep:idle");
            EXPECT_EQ(e["who"], "Video Converter");
            EXPECT_EQ(e["why"], "Converting 3 videos");
            EXPECT_EQ(e["mode"], "block");
        }
        for (const auto& e : buses.events("portal-inhibit")) {
            // The portal takes a bit mask: 4 for suspend plus 8 for idle gives 12.
            EXPECT_EQ(e["flags"], 12); // suspend and idle
            EXPECT_EQ(e["reason"], "Converting 3 videos");
        }
    }
}

TEST(DesktopSession, ADroppedSessionReleasesItsInhibitorAndClearsTheIcon) {
    test::TempDir tmp;
    DesktopBuses buses(tmp.path());
    {
        // Default options still take an inhibitor, as the wait for "released" below shows. The
        // block ends without work_ended(), so the release and the clearing of the icon must come
        // from the session's destruction.
        desktop::Session session({});
        session.work_started("Converting a video");
        session.progress(0.5, 1, false);
        session.flush();
    }
    // Two icon updates are expected: one from progress() and one that hides the bar when the
    // session goes.
    ASSERT_TRUE(test::wait_until(
        [&] { return !buses.events("released").empty() && buses.events("icon").size() == 2; }));
    const auto icons = buses.events("icon");
    ASSERT_EQ(icons.size(), 2u);
    EXPECT_EQ(icons[1]["properties"]["progress-visible"], false);
}

TEST(DesktopSession, TheIconFollowsTheWorkAndTheNoticeOpensItsFolder) {
    test::TempDir tmp;
    DesktopBuses buses(tmp.path());
    // Written whole and then named, so that the test never reads half of it.
    test::write_script(tmp / "opener", "echo \"$1\" > '" + tmp / "opened.tmp" + "' && mv '" +
                                           tmp / "opened.tmp" + "' '" + tmp / "opened" + "'");
    // The third option is the program that opens folders; the script takes its place and records
    // the path it is given.
    desktop::Session session({true, {}, tmp / "opener"});
    session.work_started("Converting 3 videos");
    session.progress(0.1, 3, false);
    session.progress(0.2, 3, false); // too soon after the last: dropped
    session.progress(0.4, 2, true);  // the count changed: sent
    // Ending the last piece of work with a notice does two things: it sends the notification and
    // clears the icon.
    session.work_ended(
        desktop::EndNotice{"2 of 3 videos converted, 1 failed", "In /videos/out", "/videos/out"});
    session.flush();
    // Only the notice is waited for. The icons are then read once, so the test relies on the last
    // icon update being recorded by the time the notice is.
    ASSERT_TRUE(test::wait_until([&] { return buses.events("notify").size() == 1; }));

    const auto icons = buses.events("icon");
    // Four calls were made and three updates arrive: 0.1 with count 3, 0.4 with count 2, and the
    // clearing one. The 0.2 report is missing.
    ASSERT_EQ(icons.size(), 3u);
    for (const auto& icon : icons)
        EXPECT_EQ(icon["app"], "application://io.github.videoconverter.VideoConverter.desktop");
    const nlohmann::json first = icons[0]["properties"], second = icons[1]["properties"],
                         last = icons[2]["properties"];
    EXPECT_DOUBLE_EQ(first["progress"].get<double>(), 0.1);
    EXPECT_EQ(first["count"], 3);
    EXPECT_EQ(first["progress-visible"], true);
    EXPECT_EQ(first["count-visible"], true);
    EXPECT_EQ(first["urgent"], false);
    EXPECT_DOUBLE_EQ(second["progress"].get<double>(), 0.4);
    EXPECT_EQ(second["count"], 2);
    EXPECT_EQ(second["urgent"], true);
    // The update before had urgent set, so the final one has to switch it off explicitly along
    // with the bar and the count.
    for (const char* key : {"progress-visible", "count-visible", "urgent"})
        EXPECT_EQ(last[key], false) << key;

    const nlohmann::json notice = buses.events("notify")[0];
    EXPECT_EQ(notice["app"], "Video Converter");
    EXPECT_EQ(notice["icon"], "io.github.videoconverter.VideoConverter");
    EXPECT_EQ(notice["summary"], "2 of 3 videos converted, 1 failed");
    EXPECT_EQ(notice["body"], "In /videos/out");
    // Notification actions are a flat list of key and label pairs. The key "open-folder" is what
    // comes back when the button is pressed, as invoke() imitates below.
    EXPECT_EQ(notice["actions"], nlohmann::json::array({"open-folder", "Open Folder"}));
    EXPECT_EQ(notice["hints"]["desktop-entry"], "io.github.videoconverter.VideoConverter");

    // The session must still be alive here, since it is what receives the action and starts the
    // opener.
    buses.invoke(notice["id"], "open-folder");
    EXPECT_TRUE(test::wait_until([&] { return test::path_exists(tmp / "opened"); }));
    // The newline comes from the script's echo; the path itself is passed unchanged.
    EXPECT_EQ(test::read_file(tmp / "opened"), "/videos/out\n");
}
