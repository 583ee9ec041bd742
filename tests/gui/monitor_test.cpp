// SPDX-License-Identifier: GPL-3.0-or-later
// The progress monitor on prepared progress files, with stand-in job threads.

#include "gui_fixture.h"
#include "toolkit/progress_bar.h"
#include "toolkit/worker.h"

#include <QCoreApplication>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace vc::test {
namespace {

using toolkit::Worker;

// A stand-in for a job thread: runs until it is asked to stop.
std::shared_ptr<Worker> idle_job() {
    auto job = std::make_shared<Worker>("stand-in job");
    job->start([] {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate never turns true and nothing notifies this local condition variable, so
        // the wait ends on a stop request alone. The token must come from Worker::current() inside
        // the lambda, which runs on the job's own thread.
        cv.wait(lock, Worker::current()->stop_token(), [] { return false; });
    });
    return job;
}

// The request has to come before the join: an idle job returns on a stop request and not
// otherwise, so joining first would block forever.
void end(const std::shared_ptr<Worker>& job) {
    job->request_stop();
    job->join();
}

// No case expects this value from the monitor, so finding it on the bar afterwards shows that
// nothing was set.
constexpr double kUntouched = 0.123;

class MonitorTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        open_window();
        gui->progress->set(kUntouched);
    }

    // Runs the monitor on its own thread.
    std::shared_ptr<Worker> start_monitor(std::optional<double> duration, bool one_pass) {
        auto monitor = std::make_shared<Worker>("test monitor");
        // A stop asked for up front ends it at its first pause: exactly one pass.
        if (one_pass)
            monitor->request_stop();
        // The duration is captured by value because this method returns while the thread may still
        // be running. The fixture is captured by pointer, so a monitor has to end before its test
        // does.
        monitor->start([this, duration] { gui->_update_progress(duration); });
        return monitor;
    }
};

struct PassCase {
    const char* name;
    // An empty string is a different case: the file exists but holds nothing.
    std::optional<std::string> content; // nothing: no progress file
    std::optional<double> duration;
    std::optional<double> bar; // nothing: the bar is not set
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PassCase. Failures then show the case's name instead of a dump of its bytes.
void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

class MonitorPass : public MonitorTest, public ::testing::WithParamInterface<PassCase> {};

TEST_P(MonitorPass, SetsTheBarFromTheLastOutTimeLine) {
    const PassCase& c = GetParam();
    if (c.content)
        write_file("ffmpeg_progress.log", *c.content);
    // The job has to be alive during the pass, since a monitor that finds no running job ends
    // without reading the file.
    auto job = idle_job();
    gui->conversion_thread.store(job);
    CaptureOutput console;
    auto monitor = start_monitor(c.duration, true);
    monitor->join();
    console.stop();
    // Whatever the monitor's thread has posted to this one is delivered here, after the join and
    // before the bar is read.
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(gui->progress->get(), c.bar.value_or(kUntouched));
    EXPECT_EQ(console.err(), "");
    EXPECT_EQ(gui->progress->mode(), toolkit::ProgressBar::Mode::Determinate);
    end(job);
}

// Despite its name, out_time_ms counts microseconds, as the out_time line beside it shows: 2500000
// is 2.5 s, which is 0.25 of a 10 s duration.
const std::string kBlock = "frame=30\nfps=0.0\nout_time_ms=2500000\nout_time=00:00:02.500000\n"
                           "progress=continue\n";

// The last out_time_ms line decides alone: N/A after 100 leaves the bar untouched rather than
// falling back to the 100. Out-of-range times are clamped, so 10000001 over 10 s, or 1.0000001,
// gives 1.0. Invalid UTF-8 rejects the whole file, even with a good line before it. A missing,
// zero or negative duration sets nothing, as there is no fraction to take.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorPass,
    ::testing::Values(
        PassCase{"NoFile", std::nullopt, 10.0, std::nullopt},
        PassCase{"EmptyFile", "", 10.0, std::nullopt},
        PassCase{"BlockEndingAfterTheLine", kBlock, 10.0, 0.25},
        PassCase{"LastBlockWins", "out_time_ms=1000000\nprogress=continue\n" + kBlock, 10.0, 0.25},
        PassCase{"NoLineBreakAtTheEnd", "out_time_ms=2500000", 10.0, 0.25},
        PassCase{"CrLfEndings", "out_time_ms=2500000\r\nprogress=end\r\n", 10.0, 0.25},
        PassCase{"LoneCrEndsALine", "out_time_ms=2500000\rprogress=end\r", 10.0, 0.25},
        PassCase{"SpacesAroundTheValue", "  out_time_ms =  2500000 \n", 10.0, 0.25},
        PassCase{"SecondEqualsEndsTheValue", "out_time_ms=2500000=7\n", 10.0, 0.25},
        PassCase{"NegativeClampsToZero", "out_time_ms=-4000\n", 10.0, 0.0},
        PassCase{"PastTheEndClampsToOne", "out_time_ms=10000001\n", 10.0, 1.0},
        PassCase{"NoOutTimeLine", "frame=3\nprogress=continue\n", 10.0, std::nullopt},
        PassCase{"NoEquals", "out_time_ms 2500000\n", 10.0, std::nullopt},
        PassCase{"LettersAfterAnEarlierNumber", "out_time_ms=100\nout_time_ms=N/A\n", 10.0,
                 std::nullopt},
        PassCase{"DecimalFraction", "out_time_ms=2500000.5\n", 10.0, std::nullopt},
        PassCase{"EmptyValue", "out_time_ms=\n", 10.0, std::nullopt},
        PassCase{"TooLargeForAWholeNumber", "out_time_ms=99999999999999999999999\n", 10.0,
                 std::nullopt},
        PassCase{"InvalidUtf8", "out_time_ms=2500000\n\xff\xfe\n", 10.0, std::nullopt},
        PassCase{"NoDuration", kBlock, std::nullopt, std::nullopt},
        PassCase{"ZeroDuration", kBlock, 0.0, std::nullopt},
        PassCase{"NegativeDuration", kBlock, -3.0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, EndsAtOnceWhenTheJobHasEndedOrNoneWasStarted) {
    // A directory in place of the file would be reported if the monitor read it.
    std::filesystem::create_directory("ffmpeg_progress.log");
    CaptureOutput console;
    auto monitor = start_monitor(10.0, false); // no job in conversion_thread
    ASSERT_TRUE(wait_for([&] { return !monitor->is_alive(); }));
    auto job = idle_job();
    // The job is ended before it is stored, so the second monitor never sees it running.
    end(job);
    gui->conversion_thread.store(job);
    monitor = start_monitor(10.0, false);
    ASSERT_TRUE(wait_for([&] { return !monitor->is_alive(); }));
    console.stop();
    EXPECT_EQ(console.err(), "");
}

TEST_F(MonitorTest, AnUnreadableFileEndsTheMonitorAloneWithAReport) {
    std::filesystem::create_directory("ffmpeg_progress.log");
    auto job = idle_job();
    gui->conversion_thread.store(job);
    CaptureOutput console;
    auto monitor = start_monitor(10.0, false);
    ASSERT_TRUE(wait_for([&] { return !monitor->is_alive(); }));
    console.stop();
    EXPECT_TRUE(job->is_alive());
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // prefix test.
    EXPECT_EQ(console.err().rfind("Error: progress monitor stopped: ", 0), 0u) << console.err();
    EXPECT_NE(console.err().find("ffmpeg_progress.log"), std::string::npos) << console.err();
    EXPECT_EQ(std::count(console.err().begin(), console.err().end(), '\n'), 1);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(gui->progress->get(), kUntouched);
    end(job);
}

TEST_F(MonitorTest, FollowsWhicheverJobConversionThreadNames) {
    auto first = idle_job();
    gui->conversion_thread.store(first);
    auto monitor = start_monitor(10.0, false);

    // No file yet: it keeps polling, and picks the file up when it appears.
    write_file("ffmpeg_progress.log", "out_time_ms=2000000\n");
    ASSERT_TRUE(wait_for([&] { return gui->progress->get() == 0.2; }));

    // A later job replaces the first; the first ending does not end the monitor.
    auto later = idle_job();
    // The new job is stored before the first one ends; in the other order the monitor could find
    // an ended job in between and finish.
    gui->conversion_thread.store(later);
    end(first);
    write_file("ffmpeg_progress.log", "out_time_ms=7000000\n");
    // This text is written after the first job has ended, so reaching 7 s of 10 s, or 0.7, proves
    // the monitor was still polling.
    ASSERT_TRUE(wait_for([&] { return gui->progress->get() == 0.7; }));
    EXPECT_TRUE(monitor->is_alive());

    // The job now named ending does.
    end(later);
    ASSERT_TRUE(wait_for([&] { return !monitor->is_alive(); }));
}

TEST_F(MonitorTest, AFailureThatEscapesAThreadEndsThatThreadAloneWithAReport) {
    Worker worker("sample");
    CaptureOutput console;
    // An exception leaving a plain std::thread would terminate the whole process, so the Worker
    // itself has to catch this one and report it.
    worker.start([] { throw std::runtime_error("boom"); });
    ASSERT_TRUE(wait_for([&] { return !worker.is_alive(); }));
    worker.join();
    console.stop();
    EXPECT_EQ(console.err(), "Error: the sample thread stopped: boom\n");
}

} // namespace
} // namespace vc::test
