// SPDX-License-Identifier: MIT
// Calls that fail in the threads that hash files ahead of their turn: a
// failed open, a buffer that cannot be had or a read that would wait leaves
// the file to its turn, where it is hashed as one job hashes it; a read or
// close that fails is reported as one job reports it; a worker held in the
// middle of a file, as another program on its processor would hold it,
// holds back no line. Run with a preloaded library that makes the calls
// fail, or wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/cli_case.h"
#include "support/fifo.h"
#include "support/process_view.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"
#include "support/workers_possible.h"

namespace {

struct fault {
    const char *call;
    const char *error;  // its number
};

// A fault of the files named "bad...", and what the reports of those
// files say.
struct fault_case {
    fault injected;
    const char *message;     // their error; null: they are hashed as without the fault
    const char *ahead_call;  // what the log shows for one failed ahead of its turn
};

bool is_bad(const std::string &name)
{
    return name.compare(0, 3, "bad") == 0;
}

// The FIFO after the first file holds the printing thread at its turn
// until the test writes to it: meanwhile only the workers, started at the
// first file's turn, can come to the files after it.
const std::string fifo_bytes = "held\n";

class worker_faults_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        // Large files, so that workers start at once, with those that are
        // to fail among them.
        for (int i = 0; i < 24; i++) {
            names.push_back((i % 3 == 1 ? "bad" : "f") + std::to_string(i));
            write_file(names.back(), vector_message(300000 + i));
        }
    }

    program_run with_faults(const std::vector<std::string> &args, const fault &f,
                            const char *name, const std::string &size = "") const
    {
        program_run run;
        run.argv = {"gravik"};
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        run.cwd = dir;
        // Ahead of a sanitizer's runtime, whose calls it then makes.
        run.env = {"LC_ALL=C", std::string("LD_PRELOAD=") + GRAVIK_FAULT_SHIM,
                   "ASAN_OPTIONS=verify_asan_link_order=0",
                   std::string("GRAVIK_FAULT_CALL=") + f.call,
                   std::string("GRAVIK_FAULT_ERRNO=") + f.error,
                   std::string("GRAVIK_FAULT_NAME=") + name, "GRAVIK_FAULT_SIZE=" + size,
                   "GRAVIK_FAULT_LOG=" + path("log")};
        write_file("log", "");
        return run;
    }

    program_result run(const std::vector<std::string> &args, const fault &f, const char *name,
                       const std::string &size = "") const
    {
        return run_program(with_faults(args, f, name, size));
    }

    // Whether the fault library's log shows `text` within `seconds`; 20 is
    // far longer than a worker takes to come to a file on a loaded machine.
    bool log_shows(const std::string &text, int seconds = 20) const
    {
        bool shown = false;
        for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             !shown && std::chrono::steady_clock::now() < give_up;
             std::this_thread::sleep_for(std::chrono::milliseconds(2)))
            shown = read_file("log").find(text) != std::string::npos;
        return shown;
    }

    // A run whose operands or list name the FIFO after the first file. With
    // `ahead_call`, the FIFO is written only once the log shows that call
    // failing for a file to fail, which only a thread hashing ahead can
    // have come to by then; false when it did not (log_shows).
    bool run_held(const std::vector<std::string> &args, const fault &f, const char *ahead_call,
                  program_result *result) const
    {
        running_program running = start_program(with_faults(args, f, "bad"));
        bool failed_ahead = ahead_call == nullptr || log_shows(std::string(ahead_call) + " bad");
        EXPECT_TRUE(write_fifo(path("fifo"), fifo_bytes, 60)) << "the run never opened the FIFO";
        *result = finish_program(&running, "");
        return failed_ahead;
    }

    // The files follow, unless a list names them.
    std::vector<std::string> with_jobs(const std::string &jobs,
                                       const std::vector<std::string> &args) const
    {
        std::vector<std::string> all = {"-j", jobs};
        all.insert(all.end(), args.begin(), args.end());
        if (args.empty() || args[0] != "-c")
            all.insert(all.end(), names.begin(), names.end());
        return all;
    }

    // The same names with the FIFO after the first.
    std::vector<std::string> with_fifo() const
    {
        std::vector<std::string> held = names;
        held.insert(held.begin() + 1, "fifo");
        return held;
    }

    // Check mode's warning for the bad files that could not be read.
    std::string unread_warning() const
    {
        auto count = std::count_if(names.begin(), names.end(), is_bad);
        return "gravik: WARNING: " + std::to_string(count) + " listed files could not be read\n";
    }

    std::vector<std::string> names;
};

// What each run must give is built from the run without faults: its lines
// for the files that do not fail, and for those that do, the diagnostic
// and the report of a file that could not be read. On one processor no
// worker starts, and only that is checked.
TEST_F(worker_faults_test, failures_ahead_are_retried_at_the_turn_or_reported_as_one_job_does)
{
    const fault_case cases[] = {
        {{"open", "24"}, nullptr, "open"},   // EMFILE
        {{"open", "23"}, nullptr, "open"},   // ENFILE
        {{"mmap", "12"}, nullptr, nullptr},  // ENOMEM: no worker has a buffer
        {{"read", "12"}, "Cannot allocate memory", "read"},
        {{"plain-read", "11"}, nullptr, "read"},  // EAGAIN: read again at the turn
        {{"read", "5"}, "Input/output error", "read"},
        {{"close", "5"}, "Input/output error", "close"},
    };
    const bool workers = workers_possible();
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    names = with_fifo();
    program_result clean;
    run_held(with_jobs("1", {"-l", "256"}), {"none", "0"}, nullptr, &clean);
    ASSERT_EQ(clean.status, 0) << clean.err;
    write_file("list", clean.out);
    for (const std::vector<std::string> &mode :
         {std::vector<std::string>{"-l", "256"}, std::vector<std::string>{"-c", "list"}}) {
        bool check = mode[0] == "-c";
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(check ? "check, " : "") + c.injected.call + " failing with " +
                         c.injected.error);
            cli_case expected = {{}, "", "", c.message != nullptr ? 1 : 0};
            size_t line = 0;
            for (const auto &name : names) {
                size_t end = clean.out.find('\n', line) + 1;
                bool fails = c.message != nullptr && is_bad(name);
                if (fails)
                    expected.err += "gravik: " + name + ": " + c.message + "\n";
                if (check)
                    expected.out += name + (fails ? ": FAILED open or read\n" : ": OK\n");
                else if (!fails)
                    expected.out += clean.out.substr(line, end - line);
                line = end;
            }
            if (check && c.message != nullptr)
                expected.err += unread_warning();
            for (const std::string jobs : {"1", "4", "0"}) {
                SCOPED_TRACE("-j " + jobs);
                const char *ahead = workers && jobs != "1" ? c.ahead_call : nullptr;
                program_result r;
                bool failed_ahead = run_held(with_jobs(jobs, mode), c.injected, ahead, &r);
                EXPECT_TRUE(failed_ahead)
                    << "no file failed ahead of its turn: " << read_file("log");
                expect_result(r, expected);
                // One run that read nothing ahead shows it; every other would
                // wait as long.
                if (!failed_ahead)
                    return;
            }
        }
    }
    if (!workers)
        GTEST_SKIP() << no_workers_here << ": the results were checked, not the failures ahead";
}

// Every worker is held in the open of the first file it takes up until
// the test lets it go, as if another program held its processor. While
// the FIFO holds the printing thread, the first worker comes to a file
// after it, and the log shows it held; then the FIFO is written, and every
// line comes out, those of the held files hashed by the printing thread,
// before the workers are let go. Without the printing thread taking back
// what a held worker has not finished, the run would wait for it.
TEST_F(worker_faults_test, a_worker_held_in_an_open_holds_back_no_line)
{
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(path("hold").c_str(), 0644), 0);
    names = with_fifo();
    program_result clean;
    run_held(with_jobs("1", {}), {"none", "0"}, nullptr, &clean);
    ASSERT_EQ(clean.status, 0) << clean.err;
    write_file("list", clean.out);
    std::string checked;
    for (const auto &name : names)
        checked += name + ": OK\n";
    const cli_case modes[] = {{{}, clean.out, "", 0}, {{"-c", "list"}, checked, "", 0}};
    for (const cli_case &mode : modes)
        for (const std::string jobs : {"2", "0"}) {
            SCOPED_TRACE((mode.args.empty() ? "-j " : "check, -j ") + jobs);
            program_run held = with_faults(with_jobs(jobs, mode.args), {"hold", "0"}, "");
            held.env.push_back("GRAVIK_FAULT_HOLD=" + path("hold"));
            running_program running = start_program(held);
            EXPECT_TRUE(log_shows("hold ")) << "no worker came to a file";
            EXPECT_TRUE(write_fifo(path("fifo"), fifo_bytes, 60)) << "the run never opened the FIFO";
            bool out = await_output(&running, mode.out, 20);
            EXPECT_TRUE(out) << "lines held back behind a held worker: " << running.result.out;
            int release = open_fifo_once_read(path("hold"), 20);
            program_result r = finish_program(&running, "");
            if (release >= 0)
                close(release);
            expect_result(r, mode);
            // One run that held its lines back shows it; every other would
            // wait as long.
            if (!out)
                return;
        }
}

// Whether the run's printing thread sleeps, at two looks 50 ms apart.
bool printing_thread_asleep(pid_t pid)
{
    for (int look = 0; look < 2; look++) {
        if (look > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t state = stat.rfind(')');
        if (state == std::string::npos || stat.compare(state, 3, ") S") != 0)
            return false;
    }
    return true;
}

// A worker's close that fails is the file's report, however long the
// worker is then kept from finishing: each worker whose close of a bad
// file failed is held at its next read, and the printing thread comes to
// that file meanwhile. Taken back and read again at its turn, where the
// close succeeds, the file would get a digest in place of its error.
TEST_F(worker_faults_test, a_failed_close_ahead_is_reported_while_its_worker_is_held)
{
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    names = with_fifo();
    program_result clean;
    run_held(with_jobs("1", {}), {"none", "0"}, nullptr, &clean);
    ASSERT_EQ(clean.status, 0) << clean.err;
    cli_case expected = {{}, "", "", 1};
    std::string fifo_line;
    size_t line = 0;
    for (const auto &name : names) {
        size_t end = clean.out.find('\n', line) + 1;
        if (is_bad(name))
            expected.err += "gravik: " + name + ": Input/output error\n";
        else
            expected.out += clean.out.substr(line, end - line);
        if (name == "fifo")
            fifo_line = clean.out.substr(line, end - line);
        line = end;
    }
    for (const std::string jobs : {"2", "0"}) {
        SCOPED_TRACE("-j " + jobs);
        program_run held = with_faults(with_jobs(jobs, {}), {"close-then-held", "5"}, "bad");
        held.env.push_back("GRAVIK_FAULT_HOLD=" + path("go"));
        unlink(path("go").c_str());
        running_program running = start_program(held);
        EXPECT_TRUE(log_shows("close bad")) << "no close failed: " << read_file("log");
        // In lanes a worker reads on at once after its close; one hashing a
        // file at a time reads again only if another file is left to it,
        // and it holds no file loose after a close: then only the results
        // are checked.
        const bool worker_held = log_shows("held after a failed close", 5);
        EXPECT_TRUE(write_fifo(path("fifo"), fifo_bytes, 60)) << "the run never opened the FIFO";
        // Past the FIFO, the printing thread sleeps only once it waits for
        // a file that a held worker has.
        EXPECT_TRUE(await_result(
            &running,
            [&](const program_result &so_far) {
                return so_far.out.find(fifo_line) != std::string::npos;
            },
            20))
            << "the printing thread never came past the FIFO";
        bool waits = !worker_held;
        for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !waits && std::chrono::steady_clock::now() < give_up;)
            waits = printing_thread_asleep(running.pid);
        EXPECT_TRUE(waits) << "the printing thread never waited for a held worker:\n"
                           << describe_threads(running.pid, "  ");
        write_file("go", "");
        expect_result(finish_program(&running, ""), expected);
    }
}

// A read that fails is no missing file, even when it fails with ENOENT.
TEST_F(worker_faults_test, a_read_failing_with_enoent_is_no_missing_file)
{
    program_result clean = run(with_jobs("1", {}), {"none", "0"}, "");
    ASSERT_EQ(clean.status, 0) << clean.err;
    write_file("list", clean.out);
    cli_case expected = {{}, "", "", 1};
    for (const auto &name : names) {
        bool fails = is_bad(name);
        if (fails)
            expected.err += "gravik: " + name + ": No such file or directory\n";
        expected.out += name + (fails ? ": FAILED open or read\n" : ": OK\n");
    }
    expected.err += unread_warning();
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("-j " + jobs);
        expect_result(run({"-j", jobs, "-c", "--ignore-missing", "list"}, {"read", "2"}, "bad"),
                      expected);
    }
}

// The line that cannot be held comes after lines whose reports wait for
// their files: those reports are written before the run ends.
TEST_F(worker_faults_test, reports_before_a_line_beyond_memory_are_written)
{
    std::string list = run({"f0", "f2"}, {"none", "0"}, "").out;
    list += std::string(200000, 'x') + "\n" + run({"f3"}, {"none", "0"}, "").out;
    write_file("list", list);
    for (const std::string jobs : {"1", "3"}) {
        SCOPED_TRACE("-j " + jobs);
        expect_result(run({"-j", jobs, "-c", "list"}, {"realloc", "12"}, "", "65536"),
                      {{}, "f0: OK\nf2: OK\n", "gravik: memory exhausted\n", 1});
    }
}

}  // namespace
