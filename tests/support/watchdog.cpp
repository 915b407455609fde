// SPDX-License-Identifier: MIT
#include "support/watchdog.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "support/process_view.h"

namespace {

using std::chrono::steady_clock;

constexpr auto stall_limit = std::chrono::seconds(20);
constexpr auto test_limit = std::chrono::minutes(10);
constexpr auto look_every = std::chrono::milliseconds(100);
// Processor time below this, in clock ticks, is no step: a sanitizer's
// runtime wakes a thread of its own now and then, for a few microseconds.
constexpr uint64_t step_ticks = 5;

// GoogleTest's callbacks publish the current test's name and start time under the lock, and one
// watcher thread looks at them at each interval. It starts before the first test and is joined
// after the last, so it serves them all.
class test_watchdog : public testing::EmptyTestEventListener {
public:
    void OnTestProgramStart(const testing::UnitTest &) override
    {
        watcher = std::thread([this] { watch(); });
    }

    void OnTestProgramEnd(const testing::UnitTest &) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            ending = true;
        }
        changed.notify_one();
        // Destroying a std::thread that is still joinable would call std::terminate.
        watcher.join();
    }

    void OnTestStart(const testing::TestInfo &test) override
    {
        std::lock_guard<std::mutex> hold(lock);
        name = std::string(test.test_suite_name()) + "." + test.name();
        armed = true;
        started = steady_clock::now();
    }

    void OnTestEnd(const testing::TestInfo &) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Time between tests is not judged, since the watcher skips its checks while disarmed.
        armed = false;
    }

private:
    void watch()
    {
        const pid_t self = getpid();
        const auto own = static_cast<pid_t>(syscall(SYS_gettid));
        std::unique_lock<std::mutex> hold(lock);
        std::string watched;
        uint64_t ticks = 0;
        auto last_step = steady_clock::now();
        while (!ending) {
            // The wait gives up the lock, so the callbacks can get in between looks; a spurious
            // wake-up only makes a look come early.
            changed.wait_for(hold, look_every);
            if (!armed || ending)
                continue;
            auto now = steady_clock::now();
            uint64_t taken = processor_ticks_below(self, own);
            // ticks is the mark set at the last step, not at the last look, so small gains add up:
            // from a mark of 100, 103 changes nothing and a later 105 is a step. A total below the
            // mark also resets it, or it would first have to climb back past the old one.
            if (watched != name || taken >= ticks + step_ticks || taken < ticks) {
                watched = name;
                ticks = taken;
                last_step = now;
            }
            if (now - last_step >= stall_limit)
                fail(self, own, "took no step for " + std::to_string(stall_limit.count()) +
                               " seconds: neither it nor a program it runs took processor time");
            // A step does not move started, so this bound also ends a test that stays busy.
            if (now - started >= test_limit)
                fail(self, own, "ran for " + std::to_string(test_limit.count()) + " minutes");
        }
    }

    // Says what hangs, kills what the test started, and ends the test
    // program as a failed test.
    [[noreturn]] void fail(pid_t self, pid_t own, const std::string &why)
    {
        std::string report = "\n" + name + " hangs: it " + why + ". Its threads:\n" +
                             describe_threads(self, "    ", own);
        // The programs are listed once and described while still alive; killed first, they would
        // have no waiting threads to show.
        std::vector<pid_t> started_programs = descendants_of(self);
        for (pid_t program : started_programs)
            report += "  and those of " + command_line_of(program) + " (process " +
                      std::to_string(program) + "), which it started:\n" +
                      describe_threads(program, "    ");
        for (pid_t program : started_programs)
            kill(program, SIGKILL);
        fprintf(stderr, "%s[  FAILED  ] %s (hung)\n", report.c_str(), name.c_str());
        fflush(stderr);
        // _Exit runs no static destructors or atexit handlers, which might wait for the hung
        // threads or destroy the joinable watcher.
        std::_Exit(EXIT_FAILURE);
    }

    std::thread watcher;
    std::mutex lock;
    std::condition_variable changed;
    // Under the lock:
    bool ending = false;
    bool armed = false;
    std::string name;
    steady_clock::time_point started;
};

}  // namespace

testing::TestEventListener *new_test_watchdog()
{
    // The listener list it is appended to takes ownership and deletes it.
    return new test_watchdog;
}
