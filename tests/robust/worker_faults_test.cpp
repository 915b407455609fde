// SPDX-License-Identifier: MIT
// Calls that fail in the threads that hash files ahead of their turn: a
// failed open, a buffer that cannot be had or a read that would wait leaves
// the file to its turn, where it is hashed as one job hashes it; a read or
// close that fails is reported as one job reports it. Run with a preloaded library that makes
// the calls fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/processors.h"
#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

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

class worker_faults_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        if (processors_allowed() < 2)
            GTEST_SKIP() << "one processor: no run here hashes a file ahead of its turn";
        // Large files, so that workers start at once, with those that are
        // to fail among them.
        for (int i = 0; i < 24; i++) {
            names.push_back((i % 3 == 1 ? "bad" : "f") + std::to_string(i));
            write_file(names.back(), vector_message(300000 + i));
        }
    }

    program_result run(const std::vector<std::string> &args, const fault &f, const char *name,
                       const std::string &size = "") const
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
        return run_program(run);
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
// and the report of a file that could not be read.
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
    program_result clean = run(with_jobs("1", {"-l", "256"}), {"none", "0"}, "");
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
                expect_result(run(with_jobs(jobs, mode), c.injected, "bad"), expected);
                if (jobs != "1" && c.ahead_call != nullptr) {
                    EXPECT_NE(read_file("log").find(std::string(c.ahead_call) + " bad"),
                              std::string::npos)
                        << "no file failed ahead of its turn: " << read_file("log");
                }
            }
        }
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
