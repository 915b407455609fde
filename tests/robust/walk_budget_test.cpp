// SPDX-License-Identifier: MIT
// The directories a walk keeps open, seen in /proc/PID/fd while workers
// are held at the opens of files the walk found: those that files waiting
// for their turn hold, and those the thread beside the walk lists ahead.
// Under a limit on descriptors they stay within the share the run gives
// its walks; with none, the walk still reads ahead far into a tree.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "robust/observed_run.h"
#include "support/cli_case.h"
#include "support/fifo.h"
#include "support/process_view.h"
#include "support/vectors.h"
#include "support/workers_possible.h"

namespace {

// What a held run comes to within this, however loaded the machine.
constexpr double meanwhile = 30;

std::string line_of(size_t bytes, const std::string &name)
{
    return vector_digest(64, bytes) + "  " + name + "\n";
}

// The descriptors of `pid` open on directories of the tree `tree`.
int directories_open(pid_t pid, const std::string &tree)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    int count = 0;
    for (int fd = 0; fd < 1024; fd++) {
        char target[4096];
        ssize_t length = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target);
        if (length <= 0)
            continue;
        const std::string name(target, static_cast<size_t>(length));
        struct stat st;
        if (name.starts_with(tree) && stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            count++;
    }
    return count;
}

// Whether the main thread of `pid` waits in a futex within `seconds`: the
// printing thread waiting for the oldest file, which a held worker took.
bool main_thread_waits(pid_t pid, double seconds)
{
    const std::string file = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                             "/syscall";
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Seen waiting twice, 100 ms apart: not a lock taken in passing.
    int seen = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(file);
        long call = -1;
        seen = in >> call && call == SYS_futex ? seen + 1 : 0;
        if (seen == 2)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Whether `pid` holds at least `count` descriptors on directories of
// `tree` within `seconds`.
bool await_directories_open(pid_t pid, const std::string &tree, int count, double seconds)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (directories_open(pid, tree) < count) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class walk_budget_test : public observed_run_test {
protected:
    // Directories wide/N for N from `first` on, `count` of them, each
    // holding files named `file` and a digit, `files` of them (at most
    // 9); their lines are added to `lines`.
    void make_directories(int first, int count, const std::string &file, int files)
    {
        for (int i = first; i < first + count; i++) {
            const std::string sub = "wide/" + std::to_string(i);
            ASSERT_EQ(mkdir(path(sub).c_str(), 0755), 0);
            for (int k = 1; k <= files; k++) {
                const std::string name = sub + "/" + file + std::to_string(k);
                const size_t size = static_cast<size_t>((i + k) % 3 + 1);
                write_file(name, vector_message(size));
                lines += line_of(size, name);
            }
        }
    }

    // `gravik -j3 -r wide` after `setup` in the shell that starts it, the
    // fault library holding the workers' opens of files whose names hold
    // `held` until the test opens the FIFO hold to write.
    running_program start_held(const std::string &setup, const std::string &held)
    {
        unlink(path("hold").c_str());
        EXPECT_EQ(mkfifo(path("hold").c_str(), 0644), 0);
        write_file("fault-log", "");
        program_run run = gravik_run({}, {"GRAVIK_FAULT_CALL=hold", "GRAVIK_FAULT_NAME=" + held,
                                          "GRAVIK_FAULT_HOLD=" + path("hold")});
        // The library is preloaded into gravik alone, not the shell that
        // sets the limit; only the standard descriptors are left open.
        std::erase_if(run.env, [](const std::string &setting) {
            return setting.starts_with("LD_PRELOAD=");
        });
        run.program = "/bin/bash";
        run.argv = {"bash", "-c",
                    "for fd in $(ls /proc/$$/fd); do [ $fd -le 2 ] || eval \"exec $fd>&-\"; "
                    "done; " +
                        setup + " && LD_PRELOAD=" GRAVIK_FAULT_SHIM
                                " exec -a gravik \"$0\" \"$@\"",
                    GRAVIK_BINARY, "-j", "3", "-r", "wide"};
        return start_program(run);
    }

    // Whether a worker was held: within `meanwhile`, unless the run ends
    // first.
    bool await_hold(pid_t pid) const
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(meanwhile);
        while (fault_log().find("hold") == std::string::npos && !ends_within(pid, 0.1) &&
               std::chrono::steady_clock::now() < until)
            ;
        return fault_log().find("hold") != std::string::npos;
    }

    // Lets the held workers go on, and every later hold at once, with a
    // writer kept open to the run's end; the run prints every line.
    void finish_held(running_program *running, bool held)
    {
        int writer = held ? open_fifo_once_read(path("hold"), meanwhile) : -1;
        EXPECT_EQ(writer >= 0, held) << "the held worker never opened the FIFO";
        expect_result(finish_program(running, ""), {{}, lines, "", 0});
        if (writer >= 0)
            close(writer);
    }

    std::string lines;  // of every file in wide, in walk order
};

// `gravik -j3 -r wide` under `ulimit -n L`, wide holding directories of a
// file each, every worker held at its open of a file. The run keeps 16
// descriptors to itself beyond the 3 open when it starts, and gives walks
// at most half of what is left: while held, it keeps open the walk's path
// (wide and the directory it is in) and no more directories than that
// share. Catches a walk that lets go of directories that waiting files
// still hold beyond the share, and a reader that lists beyond it.
TEST_F(walk_budget_test, directories_kept_open_stay_within_the_share_of_a_limit)
{
    affinity_scope three(first_processors(3));
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    ASSERT_EQ(mkdir(path("wide").c_str(), 0755), 0);
    make_directories(1000, 40, "file", 1);
    for (int limit : {22, 24, 26, 28, 30, 32}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        running_program running = start_held("ulimit -n " + std::to_string(limit), "file");
        // Under the smallest limits the printing thread may hash every file
        // itself before a worker takes one: the run then ends unheld.
        bool held = await_hold(running.pid);
        if (held) {
            EXPECT_TRUE(main_thread_waits(running.pid, meanwhile))
                << "the run never came to wait for a held worker";
            const int share = (limit - 3 - 16) / 2;
            EXPECT_LE(directories_open(running.pid, path("wide")), 2 + share)
                << "directories open while held";
        }
        finish_held(&running, held);
    }
}

// `gravik -j3 -r wide` with no limit on descriptors, wide holding 200
// directories of a file each, then 20 of four files each that the workers
// are held at, then 100 of a file: while a worker is held, the walk goes
// on past it, its reader listing the directories ahead and the files
// found waiting in theirs, so that at least a run of listings (64) beyond
// the held file's directory is open, however far into the tree. Catches
// descriptors of the budget taken and never given back, by listings taken
// from the reader or by directories that files let go of, after which the
// walk stops at the end of every directory whose files wait. Four files
// a directory, since a worker is woken for a second file waiting: with
// one, the printing thread would hash each itself.
TEST_F(walk_budget_test, the_budget_is_given_back_as_far_into_a_walk)
{
    affinity_scope three(first_processors(3));
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    ASSERT_EQ(mkdir(path("wide").c_str(), 0755), 0);
    make_directories(1000, 200, "f", 1);
    make_directories(1200, 20, "late", 4);
    make_directories(1220, 100, "f", 1);
    // A fast printing thread may hash every late file itself before a
    // worker takes one: the run is then tried again, a few times.
    bool held = false;
    for (int runs = 0; runs < 5 && !held && !HasFailure(); runs++) {
        running_program running = start_held("true", "late");
        held = await_hold(running.pid);
        if (held) {
            EXPECT_TRUE(await_directories_open(running.pid, path("wide"), 64, meanwhile))
                << "directories open while held: "
                << directories_open(running.pid, path("wide"));
        }
        finish_held(&running, held);
    }
    // Without a worker held in five runs, their outputs are what was checked.
}

}  // namespace
