// SPDX-License-Identifier: MIT
// What a run with workers does while its printing thread waits, held by
// the test at a FIFO or at a file whose reading the fault library holds:
// seen from outside, through the lines that come out, the files that are
// opened (inotify) and a writer's view of a FIFO. On one processor no
// worker starts: the results are checked, and the test skips the rest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "robust/observed_run.h"
#include "support/cli_case.h"
#include "support/fifo.h"
#include "support/process_view.h"
#include "support/sanitizer.h"
#include "support/vectors.h"
#include "support/workers_possible.h"

namespace {

// A wait that must end at once, but that the fault would make last: long
// enough for a loaded machine, short of the watchdog's twenty seconds.
constexpr double at_once = 10;
// What workers do while the printing thread is held: they come to it
// within this, however loaded the machine.
constexpr double meanwhile = 30;

// Of the files after the one the printing thread is held at, the workers
// take the first, in their order: that one is read ahead. The last may be
// left to its turn, since while the printing thread is busy a worker is
// woken only for a second file waiting, so the tests look for the first.

// Under ThreadSanitizer and load, the run of start_held_at_large now and
// then never comes to the FIFO: its printing thread waits for a worker
// held at its read, the cause not yet found.
constexpr const char *held_at_large_under_tsan =
    "a build with ThreadSanitizer, where the run held at large is not yet reliable";

class waits_test : public observed_run_test {
protected:
    std::string line_of(size_t bytes, const std::string &name) const
    {
        return vector_digest(64, bytes) + "  " + name + "\n";
    }

    // `gravik -j3 big hold large s1 s2 s3` into a pipe, a worker's reading
    // of "large" held by the fault library until the test makes the file
    // "release": the printing thread comes to the FIFO hold after big,
    // while a worker takes large. The printing thread may take a later
    // file itself while a worker hashes the oldest, and large is then not
    // held: the run is let end, checked, and made again, up to ten times.
    // With one processor there is one run, where no worker starts.
    struct held_run {
        running_program running;
        int hold_writer;  // hold, opened once the run opened it to read; -1 if it never did
    };
    held_run start_held_at_large()
    {
        write_file("big", vector_message(large_vector_bytes));
        write_file("large", vector_message(large_vector_bytes));
        for (size_t i = 0; i < small.size(); i++)
            write_file(small[i], vector_message(i));
        EXPECT_EQ(mkfifo(path("hold").c_str(), 0644), 0);
        std::vector<std::string> args = {"-j", "3", "big", "hold", "large"};
        args.insert(args.end(), small.begin(), small.end());
        const program_run run = gravik_run(
            args, {"GRAVIK_FAULT_CALL=held-read", "GRAVIK_FAULT_NAME=large",
                   "GRAVIK_FAULT_HOLD=" + path("release")});
        for (int runs = 1;; runs++) {
            write_file("fault-log", "");
            unlink(path("release").c_str());
            held_run held{start_program(run), -1};
            held.hold_writer = open_fifo_once_read(path("hold"), meanwhile);
            if (held.hold_writer < 0 || !workers_possible() || runs == 10 ||
                await_fault_log("held large", 2))
                return held;
            write_hold(&held);
            write_file("release", "");
            expect_result(finish_program(&held.running, ""), {{}, lines_held_at_large(), "", 0});
        }
    }

    // Writes hold_bytes to hold, and ends them.
    void write_hold(held_run *held) const
    {
        if (held->hold_writer < 0)
            return;
        EXPECT_TRUE(write_all(held->hold_writer, hold_bytes));
        close(held->hold_writer);
        held->hold_writer = -1;
    }

    // What that run writes, with hold_bytes written to hold.
    std::string lines_held_at_large() const
    {
        std::string lines = line_of(large_vector_bytes, "big") +
                            line_of(hold_bytes.size(), "hold") +
                            line_of(large_vector_bytes, "large");
        for (size_t i = 0; i < small.size(); i++)
            lines += line_of(i, small[i]);
        return lines;
    }

    const std::vector<std::string> small = {"s1", "s2", "s3"};
    const std::string hold_bytes = vector_message(1000);
};

// The processor time a run takes in a second, in clock ticks, and the
// most a run that only waits may take then: a tenth of a processor's,
// well above what a sleeping run takes (a tick at most, measured under the
// sanitizers, the fault library's look at its hold every 10 ms included),
// well below what one thread that keeps looking for work takes, even on a
// loaded machine (37 to 49 ticks, measured on 15 processors under a load
// average of 40 to 58).
uint64_t ticks_in_a_second(const running_program &running)
{
    uint64_t before = processor_ticks_below(running.pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return processor_ticks_below(running.pid) - before;
}
const uint64_t waiting_ticks_at_most = static_cast<uint64_t>(sysconf(_SC_CLK_TCK)) / 10;

// `gravik -j3 big hold p after1 after2 after3`, with a writer waiting to
// open the FIFO p, as a shell's redirection does, and writing once: the
// printing thread is held at the FIFO hold while the workers hash the
// files after p, and only its open of p at p's turn may let the writer
// in. Catches a worker that opens p ahead of its turn, even to close it
// again at once: the writer is let in to write to a FIFO that nobody will
// read, its data is lost, and the run then waits at p's turn for a
// writer that has gone.
TEST_F(waits_test, a_fifo_s_writer_is_let_in_only_at_its_turn)
{
    const bool workers = workers_possible();
    write_file("big", vector_message(large_vector_bytes));
    const std::vector<std::string> after = {"after1", "after2", "after3"};
    for (const auto &name : after)
        write_file(name, vector_message(large_vector_bytes));
    ASSERT_EQ(mkfifo(path("hold").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(path("p").c_str(), 0644), 0);
    const std::string hold_bytes = vector_message(1000), p_bytes = vector_message(4096);
    file_watch watch;
    watch.add(path(after[0]), IN_CLOSE_NOWRITE);

    std::atomic<bool> let_in{false};
    std::thread writer([&] {
        int fd = open(path("p").c_str(), O_WRONLY | O_CLOEXEC);
        let_in = true;
        if (fd >= 0) {
            write_all(fd, p_bytes);
            close(fd);
        }
    });
    std::vector<std::string> args = {"-j", "3", "big", "hold", "p"};
    args.insert(args.end(), after.begin(), after.end());
    running_program running = start_program(gravik_run(args));
    if (workers) {
        EXPECT_TRUE(watch.await_all({path(after[0])}, meanwhile))
            << "no worker hashed the files after p while the run was held before it";
        EXPECT_FALSE(let_in) << "p was opened before its turn: its writer was let in early";
    }
    EXPECT_TRUE(write_fifo(path("hold"), hold_bytes, meanwhile));
    const std::string p_line = line_of(p_bytes.size(), "p");
    bool p_hashed = await_output(&running, p_line, at_once);
    EXPECT_TRUE(p_hashed) << "the run never hashed what p's writer wrote";
    if (!p_hashed) {
        // The run waits at p's turn for a writer: one that writes nothing.
        int fd = open_fifo_once_read(path("p"), at_once);
        if (fd >= 0)
            close(fd);
    }
    program_result result = finish_program(&running, "");
    // A writer the run never let in is let go.
    int reader = open(path("p").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (reader >= 0)
        close(reader);
    std::string lines = line_of(large_vector_bytes, "big") + line_of(hold_bytes.size(), "hold") +
                        p_line;
    for (const auto &name : after)
        lines += line_of(large_vector_bytes, name);
    expect_result(result, {{}, lines, "", 0});
    if (!workers)
        GTEST_SKIP() << no_workers_here << ": the results were checked, not the reading ahead";
}

// The run of start_held_at_large: the line of big must come out before
// the wait at hold, and the line of hold, once the test has written hold,
// while the printing thread waits for large, not after it. (Unheld, a
// file of gigabytes would take seconds there.) With workers, lines go out
// in blocks; catches a wait for the oldest file without writing out first.
TEST_F(waits_test, lines_ready_go_out_before_the_wait_for_a_file_a_worker_hashes)
{
    if (tsan_build)
        GTEST_SKIP() << held_at_large_under_tsan;
    const bool workers = workers_possible();
    held_run held = start_held_at_large();
    EXPECT_TRUE(await_output(&held.running, line_of(large_vector_bytes, "big"), at_once))
        << "the line of big did not come before the wait at the FIFO";
    if (workers) {
        EXPECT_TRUE(await_fault_log("held large", at_once)) << "no worker took large";
    }
    write_hold(&held);
    if (workers) {
        EXPECT_TRUE(await_output(&held.running, line_of(hold_bytes.size(), "hold"), at_once))
            << "the line of hold waited for large, which a worker hashes";
    }
    write_file("release", "");
    expect_result(finish_program(&held.running, ""), {{}, lines_held_at_large(), "", 0});
    if (!workers)
        GTEST_SKIP() << no_workers_here << ": the results were checked, not the waits";
}

// The run of start_held_at_large takes no processor time while it waits:
// first with the printing thread at the FIFO hold and a worker with
// nothing left to do, then, hold written, with the printing thread waiting
// for large. A thread that has nothing to do looks for work a few tens of
// microseconds and then sleeps until it is woken. Catches a worker that
// keeps looking for work, and a printing thread that keeps looking for the
// oldest file done instead of sleeping until it is.
TEST_F(waits_test, a_run_that_waits_takes_no_processor_time)
{
    if (tsan_build)
        GTEST_SKIP() << held_at_large_under_tsan;
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    held_run held = start_held_at_large();
    EXPECT_TRUE(await_fault_log("held large", at_once)) << "no worker took large";
    EXPECT_LE(ticks_in_a_second(held.running), waiting_ticks_at_most)
        << "processor time taken while the printing thread waits at a FIFO";
    write_hold(&held);
    EXPECT_TRUE(await_output(&held.running, line_of(hold_bytes.size(), "hold"), at_once))
        << "the line of hold never came";
    EXPECT_LE(ticks_in_a_second(held.running), waiting_ticks_at_most)
        << "processor time taken while the printing thread waits for a worker";
    write_file("release", "");
    expect_result(finish_program(&held.running, ""), {{}, lines_held_at_large(), "", 0});
}

// `gravik -j3 -c list`, the list holding more than the 1 MiB of text that
// check mode holds for lines waiting for their reports, then a line for
// the FIFO hold and lines after it. While the printing thread is held at
// hold, workers hash the files of the lines after it: check mode still
// reads ahead after its first MiB, the text of the lines reported given
// back. Catches text that is counted as held and never given back, after
// which every line is reported before the next is read.
TEST_F(waits_test, check_mode_reads_ahead_after_its_first_mebibyte_of_list_text)
{
    const bool workers = workers_possible();
    write_file("big", vector_message(large_vector_bytes));
    write_file("t", vector_message(3));
    const std::vector<std::string> after = {"after1", "after2", "after3"};
    for (size_t i = 0; i < after.size(); i++)
        write_file(after[i], vector_message(63 + i));
    ASSERT_EQ(mkfifo(path("hold").c_str(), 0644), 0);
    const std::string hold_bytes = vector_message(1000);
    // Lines of about 20,000 bytes, most of them the blanks a line may start
    // with: a hundred of them are twice the text held at most, and what is
    // left of it once that is counted is less than a line.
    const std::string blanks(20000 - 128 - 4, ' ');
    std::string list = blanks + line_of(large_vector_bytes, "big"), reports = "big: OK\n";
    for (int i = 0; i < 100; i++) {
        list += blanks + line_of(3, "t");
        reports += "t: OK\n";
    }
    list += blanks + line_of(hold_bytes.size(), "hold");
    reports += "hold: OK\n";
    for (size_t i = 0; i < after.size(); i++) {
        list += blanks + line_of(63 + i, after[i]);
        reports += after[i] + ": OK\n";
    }
    write_file("list", list);
    file_watch watch;
    watch.add(path(after[0]), IN_OPEN);
    running_program running = start_program(gravik_run({"-j", "3", "-c", "list"}));
    int writer = open_fifo_once_read(path("hold"), meanwhile);
    EXPECT_GE(writer, 0) << "the run never came to hold";
    if (workers) {
        EXPECT_TRUE(watch.await_all({path(after[0])}, at_once))
            << "no file after hold was read while the run waited at it";
    }
    if (writer >= 0) {
        EXPECT_TRUE(write_all(writer, hold_bytes));
        close(writer);
    }
    expect_result(finish_program(&running, ""), {{}, reports, "", 0});
    if (!workers)
        GTEST_SKIP() << no_workers_here << ": the results were checked, not the reading ahead";
}

// `gravik a b -r dir` under a limit on descriptors that leaves none to
// spare for walks, the fault library holding every read of a directory's
// entries: with none to spare, the files before a walk are hashed and
// their lines written before the walk begins, as without reading ahead,
// and a slow directory holds back no line of theirs. Catches lines left
// waiting until the walk's first file is found.
TEST_F(waits_test, with_no_descriptor_to_spare_lines_before_a_walk_go_out_before_it_lists)
{
    write_file("a", vector_message(1));
    write_file("b", vector_message(2));
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    write_file("dir/c", vector_message(3));
    const std::string before = line_of(1, "a") + line_of(2, "b");
    for (const char *limit : {"5", "6"}) {
        SCOPED_TRACE(std::string("ulimit -n ") + limit);
        unlink(path("release").c_str());
        write_file("fault-log", "");
        program_run run = gravik_run({}, {"GRAVIK_FAULT_CALL=held-listing",
                                          "GRAVIK_FAULT_HOLD=" + path("release")});
        // The library is preloaded into gravik alone, not the shell that
        // sets the limit; only the standard descriptors are left open.
        std::erase_if(run.env, [](const std::string &setting) {
            return setting.starts_with("LD_PRELOAD=");
        });
        run.program = "/bin/bash";
        run.argv = {"bash", "-c",
                    "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; ulimit -n " +
                        std::string(limit) + " && LD_PRELOAD=" GRAVIK_FAULT_SHIM
                        " exec -a gravik \"$0\" \"$@\"",
                    GRAVIK_BINARY, "a", "b", "-r", "dir"};
        running_program running = start_program(run);
        EXPECT_TRUE(await_fault_log("held listing", meanwhile)) << "the walk never listed dir";
        EXPECT_TRUE(await_output(&running, before, at_once))
            << "lines held back while the walk lists: " << running.result.out;
        write_file("release", "");
        expect_result(finish_program(&running, ""), {{}, before + line_of(3, "dir/c"), "", 0});
    }
}

// How far the run has read the file `name`, through the descriptor it
// has open on it; -1 when it has none.
long long read_offset(pid_t pid, const std::string &name)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 0; fd < 64; fd++) {
        char target[4096];
        ssize_t length = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target);
        if (length <= 0 || std::string(target, static_cast<size_t>(length)) != name)
            continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
        std::string key;
        long long offset = -1;
        while (info >> key >> offset && key != "pos:")
            ;
        return offset;
    }
    return -1;
}

// `gravik -j3 -c list` held at the FIFO of its first line, the lines after
// it about 1 MB each, most of them the blanks a line may start with: while
// its oldest file waits, check mode reads ahead no more than its MiB of
// list text, and a line beyond it. Catches text that is never counted as
// held, after which the run reads as far as its window has room, here
// several of these lines and more.
TEST_F(waits_test, check_mode_reads_ahead_no_more_than_its_mebibyte_of_list_text)
{
    constexpr long long line_bytes = 1000000;
    write_file("t", vector_message(3));
    ASSERT_EQ(mkfifo(path("hold").c_str(), 0644), 0);
    const std::string hold_bytes = vector_message(1000);
    const std::string blanks(line_bytes - 128 - 4, ' ');
    std::string list = line_of(hold_bytes.size(), "hold"), reports = "hold: OK\n";
    for (int i = 0; i < 10; i++) {
        list += blanks + line_of(3, "t");
        reports += "t: OK\n";
    }
    write_file("list", list);
    running_program running = start_program(gravik_run({"-j", "3", "-c", "list"}));
    int writer = open_fifo_once_read(path("hold"), meanwhile);
    EXPECT_GE(writer, 0) << "the run never came to hold";
    long long read_ahead = read_offset(running.pid, path("list"));
    EXPECT_GE(read_ahead, 0) << "no descriptor on the list";
    // The MiB, the line that crosses it, and a stream's buffer.
    EXPECT_LE(read_ahead, (1 << 20) + 2 * line_bytes) << "list text read ahead, in bytes";
    if (writer >= 0) {
        EXPECT_TRUE(write_all(writer, hold_bytes));
        close(writer);
    }
    expect_result(finish_program(&running, ""), {{}, reports, "", 0});
}

}  // namespace
