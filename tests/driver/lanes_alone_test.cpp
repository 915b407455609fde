// SPDX-License-Identifier: MIT
// Without workers (no -j, -j 1, or one processor), the thread that prints
// hashes the regular files among the next entries several at a time in
// lanes, where the processor has a row of them that beats one message at a
// time. Nothing shows but time: every run writes the bytes of one file at
// a time, on standard output and error apart and through one descriptor,
// and ends with the same status. One file at a time is the run with
// standard input closed, which reads nothing ahead. (Where no row of lanes
// is chosen, the runs compared are alike, and agree.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/compress.h"
#include "engine/hash_file.h"
#include "support/cli_case.h"
#include "support/one_processor.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/unprivileged_run.h"
#include "support/vectors.h"

namespace {

// Files of every length about a block and a piece, more than two batches
// of eight lanes.
constexpr size_t sizes[] = {0, 1, 127, 128, 129, 4096, 32767, 32768, 32769, 70000, 300000};
constexpr int file_count = 20;

std::string file_name(int i)
{
    return std::string("f").append(std::to_string(100 + i));
}

// How a run is made without workers.
struct one_thread {
    const char *name;
    std::vector<std::string> jobs;  // before the arguments
    bool one_processor;             // the run's affinity mask holds one processor
};

class lanes_alone_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        for (int i = 0; i < file_count; i++)
            write_file(file_name(i), vector_message(sizes[i % std::size(sizes)] + i));
        mkdir(path("d").c_str(), 0755);
        mkdir(path("tree").c_str(), 0755);
        mkdir(path("tree/sub").c_str(), 0755);
        for (int i = 0; i < 12; i++) {
            write_file("tree/" + file_name(i), vector_message(300 * i));
            write_file("tree/sub/" + file_name(i), vector_message(5000 * i));
        }
        write_file("secret", "x");
        chmod(path("secret").c_str(), 0);
        write_file("key", "a key for lanes");
        std::string names;
        for (int i = 0; i < file_count; i++)
            names += file_name(i) + (i == 4 ? std::string("\0gone\0\0d\0", 9) : "") + '\0';
        write_file("names0", names);
    }

    // Every file of the fixture, with `among` between them, a few files
    // apart, so that each falls at another place in a batch.
    static std::vector<std::string> files_with(std::vector<std::string> args,
                                               const std::vector<std::string> &among)
    {
        for (int i = 0; i < file_count; i++) {
            args.push_back(file_name(i));
            if (i % 3 == 1 && static_cast<size_t>(i / 3) < among.size())
                args.push_back(among[i / 3]);
        }
        return args;
    }

    // Standard output to a pipe, or to the file `out_path` (emptied first,
    // and read back when it is the fixture's "out").
    program_result run(const std::vector<std::string> &args, const std::vector<std::string> &jobs,
                       bool stdin_closed, bool merged, const std::string &out_path) const
    {
        std::vector<std::string> all = jobs;
        all.insert(all.end(), args.begin(), args.end());
        program_run run = unprivileged_gravik(dir, all);
        if (stdin_closed)
            run.stdin_setup = stream_setup::closed;
        const bool own_file = out_path == path("out");
        if (own_file)
            write_file("out", "");
        if (!out_path.empty()) {
            run.stdout_setup = stream_setup::file;
            run.stdout_path = out_path;
        }
        if (merged)
            run.stderr_setup = stream_setup::with_stdout;
        program_result result = run_program(run);
        if (own_file)
            result.out = read_file("out");
        return result;
    }

    // The runs without workers against one file at a time, apart and merged.
    void expect_one_at_a_time(const std::vector<std::string> &args, const one_thread &how,
                              const std::string &out_path = "") const
    {
        SCOPED_TRACE(command_trace(args));
        SCOPED_TRACE(how.name);
        for (bool merged : {false, true}) {
            program_result alone = run(args, {}, true, merged, out_path);
            program_result lanes = run(args, how.jobs, false, merged, out_path);
            expect_result(lanes, {{}, alone.out, alone.err, alone.status});
        }
    }
};

// Runs on an affinity mask of one processor, set here for the child.
struct one_processor_mask {
    cpu_set_t allowed;
    explicit one_processor_mask(bool narrow)
    {
        sched_getaffinity(0, sizeof allowed, &allowed);
        if (!narrow)
            return;
        cpu_set_t one = first_processor_of(allowed);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~one_processor_mask() { sched_setaffinity(0, sizeof allowed, &allowed); }
};

// Every mode, with files that turn out not to be regular (a directory, a
// device), that fail to open (missing, unreadable by permission) or to read
// (/proc/self/mem), files of /proc and /sys whose size is no length, and
// the run's own output, at several places in a batch.
TEST_F(lanes_alone_test, every_mode_gives_the_bytes_of_one_file_at_a_time)
{
    const std::vector<std::string> bad = {"gone", "d", "/dev/null", "secret", "/proc/self/mem",
                                          "/proc/version", "/sys/devices/system/cpu/online"};
    write_file("list", run_gravik(files_with({}, {}), dir).out +
                           std::string(128, '0') + "  " + file_name(3) + "\n" +
                           run_gravik(files_with({"--tag", "-l", "256"}, {}), dir).out +
                           "junk\n" + std::string(128, 'f') + "  gone\n" +
                           std::string(128, '1') + "  secret\n" + std::string(128, '2') +
                           "  /proc/self/mem\n" + std::string(128, '3') + "  d\n");
    const std::vector<std::vector<std::string>> scenarios = {
        files_with({}, bad),
        files_with({"--tag", "-l", "256"}, bad),
        files_with({"-z", "-b", "-l", "8"}, {"gone", "d"}),
        files_with({"--key-file=key"}, bad),
        files_with({"--progress"}, {"gone"}),
        {"-r", "tree", "gone", "tree/sub", "d"},
        {"-r", "--key-file=key", "--tag", "tree"},
        {"--files0-from=names0"},
        {"-c", "list"},
        {"-c", "--quiet", "list", "list"},
        {"-c", "--key-file=key", "list"},
    };
    const one_thread ways[] = {{"the default run", {}, false},
                               {"-j 1", {"-j", "1"}, false},
                               {"-j 0 on one processor", {"-j", "0"}, true}};
    for (const auto &how : ways) {
        one_processor_mask mask(how.one_processor);
        for (const auto &args : scenarios)
            expect_one_at_a_time(args, how);
        // Lines that cannot be written; the run's own output among the
        // files, which is read at its turn, holding every line before it.
        expect_one_at_a_time(files_with({}, {"gone"}), how, "/dev/full");
        expect_one_at_a_time(files_with({}, {"out", "gone", "out"}), how, path("out"));
    }
}

#if defined(GRAVIK_COMPRESS_AVX2_LANES) || defined(GRAVIK_COMPRESS_AVX512_LANES)
// The inotify events of the files opened and closed in a directory, in
// the order they came.
std::vector<std::string> opens_and_closes(int watch)
{
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
        for (char *at = buffer; at < buffer + got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            if (event->len > 0)
                events.push_back(((event->mask & IN_OPEN) != 0 ? "open " : "close ") +
                                 std::string(event->name));
            at += sizeof(inotify_event) + event->len;
        }
    return events;
}

// The opens and closes in the directory of a run of ten files, the FIFO and
// one more, with `jobs` before them; the FIFO's writer comes once the run
// waits for it, and goes at once.
std::vector<std::string> events_of_a_run(const std::string &dir, const std::string &fifo,
                                         const std::vector<std::string> &jobs)
{
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, dir.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    program_run run;
    run.argv = {"gravik"};
    run.argv.insert(run.argv.end(), jobs.begin(), jobs.end());
    for (int i = 0; i < 10; i++)
        run.argv.push_back(file_name(i));
    run.argv.push_back("fifo");
    run.argv.push_back(file_name(10));
    run.cwd = dir;
    running_program running = start_program(run);
    int writer = -1;
    for (int tries = 0; writer < 0 && tries < 2000; tries++) {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0)
            usleep(5000);
    }
    EXPECT_GE(writer, 0) << "the FIFO was never opened";
    close(writer);
    program_result r = finish_program(&running, "");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> events = opens_and_closes(watch);
    close(watch);
    return events;
}

// The default run and -j 1 read ahead: the files after the first are
// opened before the first, longer than a piece and so open until its last
// read, is closed. What is no regular file (a FIFO here,
// which would not make an open without waiting wait) is opened only at its
// turn, after every file before it is closed.
TEST_F(lanes_alone_test, the_files_after_the_oldest_are_opened_before_it_is_closed)
{
    // A sanitizer's runtime slows the rows of lanes more than the
    // compression of one message: the timing at first use may prefer that.
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer's runtime may make one message at a time the faster";
    if (!std::ranges::any_of(compress_variants(), [](const compress_variant &row) {
            return row.compress_lanes != nullptr && row.runs_here();
        }))
        GTEST_SKIP() << "no row of lanes runs on this processor";
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    write_file(file_name(0), vector_message(3 * hash_read_buffer_bytes));
    for (const std::vector<std::string> &jobs : {std::vector<std::string>{},
                                                 std::vector<std::string>{"-j", "1"}}) {
        SCOPED_TRACE(command_trace(jobs));
        std::vector<std::string> events = events_of_a_run(dir, path("fifo"), jobs);
        auto at = [&](const std::string &event) {
            return std::find(events.begin(), events.end(), event) - events.begin();
        };
        const std::string first = file_name(0);
        EXPECT_LT(at("open " + file_name(1)), at("close " + first));
        EXPECT_LT(at("open " + file_name(2)), at("close " + first));
        // The first open of the FIFO is the run's at its turn, or this
        // test's, which only a reader waiting there lets through.
        for (int i = 0; i < 10; i++)
            EXPECT_LT(at("close " + file_name(i)), at("open fifo")) << file_name(i);
    }
}

#endif

// A run killed part way, here while it waits to write a line (its
// output is more than a pipe holds), has written a prefix of the whole
// output, in whole lines, whichever batch it was in.
TEST_F(lanes_alone_test, a_run_killed_part_way_has_written_a_prefix_of_its_lines)
{
    std::vector<std::string> args;
    for (int round = 0; round < 100; round++)
        for (int i = 0; i < file_count; i++)
            args.push_back(file_name(i));
    const std::string whole = run_gravik(args, dir).out;
    for (int signal_number : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        program_run run;
        run.argv = {"gravik"};
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        run.cwd = dir;
        running_program running = start_program(run);
        ASSERT_TRUE(await_blocked_output(&running, 20));
        kill(running.pid, signal_number);
        program_result r = finish_program(&running, "");
        EXPECT_EQ(r.signal, signal_number);
        EXPECT_EQ(whole.compare(0, r.out.size(), r.out), 0) << "not a prefix";
        EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << "a line cut short";
    }
}

}  // namespace
