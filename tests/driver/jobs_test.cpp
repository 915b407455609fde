// SPDX-License-Identifier: MIT
// Hashing many files at once changes nothing but time: with any -j, a run
// writes the same bytes to standard output and standard error, in the same
// interleaving when both go to one descriptor, and ends with the same status
// as the run with -j 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "parallel/hash_window.h"
#include "support/cli_case.h"
#include "support/fifo.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
#include "support/temp_dir.h"
#include "support/unprivileged_run.h"
#include "support/vectors.h"

namespace {

// How the standard descriptors are set up; pipes unless said otherwise.
// With output_files, standard output and error go to the files "out" and
// "err" (both to "out" when merged), which operands may name.
enum class streams { pipes, stdout_full, stdout_closed, stdin_terminal, output_files };

struct scenario {
    std::vector<std::string> args;  // after -j N
    std::string input;
    streams setup;
    size_t address_space_limit = 0;  // bytes; 0: none
    const char *locale = "C";
};

// What a run leaves: its streams apart, and both through one descriptor.
struct outcome {
    program_result apart;
    program_result merged;
};

std::vector<std::string> with_jobs(const std::string &jobs, const std::vector<std::string> &args)
{
    std::vector<std::string> all = {"-j", jobs};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

class jobs_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        for (int i = 0; i < 30; i++)
            write_file(file_name(i), vector_message(sizes[i % std::size(sizes)] + i));
        write_file("big", vector_message(large_file_bytes));
        for (const char *name : {"a b", "a\nb", "back\\slash", "-x", "r\rr"})
            write_file(name, name);
        mkdir(path("d").c_str(), 0755);
        // Only the operand "-" is standard input: this file is never read
        // in its place, ahead of its turn or at it.
        write_file("-", "a file named -");
        write_file("secret", "x");
        chmod(path("secret").c_str(), 0);
        write_file("good", listing({"--", "-x", "a b", "a\nb", "back\\slash"}) + all_files());
        write_file("damaged", damaged_list());
        write_file("overlong", overlong_lines());
        write_file("only-missing", std::string(128, '0') + "  gone\n");
        write_file("key", "a key for runs of many jobs");
        write_file("keyed", listing(with_files({"--key-file=key", "--tag", "-l", "96"})) +
                                listing({"--key-file=key", "f00", "a b", "-"}));
        write_file("names-stdin", listing({"f03", "-", "f04"}));
        make_tree();
        write_file("names0", names0({"f05", "gone", "", "tree", "d", "-", "a\nb", "", "f06"}));
        write_file("lists0", names0({"good", "", "nolist", "damaged", "-", "d", "good"}));
    }

    // Subdirectories between files, one the run may not read and one it
    // may list but not enter, links it passes over, and odd names.
    void make_tree() const
    {
        for (const char *name : {"tree", "tree/sub", "tree/sub/deeper", "tree/empty",
                                 "tree/locked", "tree/listable"})
            mkdir(path(name).c_str(), 0755);
        for (int i = 0; i < 30; i++)
            write_file("tree/" + file_name(i), vector_message(sizes[i % std::size(sizes)] + i));
        for (int i = 0; i < 12; i++)
            write_file("tree/sub/" + file_name(i), vector_message(i));
        for (int i = 0; i < 5; i++)
            write_file("tree/sub/deeper/" + file_name(i), vector_message(100 + i));
        for (const char *name : {"tree/a\nb", "tree/sub/back\\slash", "tree/locked/f",
                                 "tree/listable/f"})
            write_file(name, name);
        // Deeper than the directories a walk keeps open, with runs of
        // sibling directories at every level, before and after the way down.
        std::string level = "tree/deep";
        mkdir(path(level).c_str(), 0755);
        for (int depth = 0; depth < 8; depth++) {
            for (const char *sibling : {"/a", "/b", "/m", "/z"})
                mkdir(path(level + sibling).c_str(), 0755);
            for (const char *file : {"/a/f", "/b/f", "/f", "/z/f"})
                write_file(level + file, level + file);
            level += "/m";
        }
        ASSERT_EQ(symlink("f00", path("tree/link").c_str()), 0);
        chmod(path("tree/locked").c_str(), 0);
        chmod(path("tree/listable").c_str(), 0644);
    }

    static std::string names0(const std::vector<std::string> &names)
    {
        std::string all;
        for (const auto &name : names)
            all += name + '\0';
        return all;
    }

    static std::string file_name(int i)
    {
        const char name[] = {'f', static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10),
                             '\0'};
        return name;
    }

    // The arguments, then the 30 files of the fixture after a large one,
    // which has the workers start at once instead of after a while.
    static std::vector<std::string> with_files(std::vector<std::string> args)
    {
        args.push_back("big");
        for (int i = 0; i < 30; i++)
            args.push_back(file_name(i));
        return args;
    }

    std::string all_files() const
    {
        return listing(with_files({}));
    }

    // The program's own lines at -j 1: these tests compare runs with each
    // other, so the lists only need to be real ones.
    std::string listing(std::vector<std::string> args) const
    {
        return run_gravik(args, dir, "what standard input holds").out;
    }

    // Lines longer than the list text held for reports, each reported
    // before the next is read into the same buffer: the name of the first
    // lies within what that read may fill.
    std::string overlong_lines() const
    {
        std::string name = "f00";
        while (name.size() < 1200)
            name.insert(0, "./");
        return std::string((1 << 20) - 1000, ' ') + listing({"f00"}).substr(0, 128) + "  " + name +
               "\n" + std::string((1 << 20) + 1000, ' ') + listing({"f01"});
    }

    // Every kind of line a list can hold, in one list.
    std::string damaged_list() const
    {
        std::string list = "# made by hand\n\n";
        list += listing({"--tag", "-l", "256", "f00", "f01"});
        list += std::string(128, '0') + "  f02\n";
        list += listing({"-l", "8", "f03", "a\nb"});
        list += std::string(128, 'f') + "  gone\n";
        list += "junk\n";
        list += listing({"f04"}).substr(0, 128) + "  d\n";
        list += listing({"--tag", "f05", "r\rr"});
        list += "\t BLAKE2b-12 (f06) = 00\n";
        list += std::string(128, '1') + "  secret\n";
        list += std::string(128, '2') + "  " + unreadable + "\n";
        return list + listing({"f07", "f08", "-"});
    }

    program_result run(const scenario &s, const std::string &jobs, bool merged) const
    {
        program_run run = unprivileged_gravik(dir, with_jobs(jobs, s.args));
        run.input = s.input;
        run.address_space_limit = s.address_space_limit;
        run.env = {std::string("LC_ALL=") + s.locale};
        if (s.setup == streams::stdout_full) {
            run.stdout_setup = stream_setup::file;
            run.stdout_path = "/dev/full";
        } else if (s.setup == streams::stdout_closed) {
            run.stdout_setup = stream_setup::closed;
        } else if (s.setup == streams::stdin_terminal) {
            run.stdin_setup = stream_setup::terminal;
        } else if (s.setup == streams::output_files) {
            write_file("out", "");
            write_file("err", "");
            run.stdout_setup = run.stderr_setup = stream_setup::file;
            run.stdout_path = path("out");
            run.stderr_path = path("err");
        }
        if (merged)
            run.stderr_setup = stream_setup::with_stdout;
        program_result result = run_program(run);
        if (s.setup == streams::output_files) {
            result.out = read_file("out");
            result.err = read_file("err");
        }
        return result;
    }

    outcome run_both(const scenario &s, const std::string &jobs) const
    {
        return {run(s, jobs, false), run(s, jobs, true)};
    }

    void expect_same_as_one_job(const scenario &s, const std::vector<std::string> &jobs) const
    {
        SCOPED_TRACE(command_trace(s.args));
        outcome one = run_both(s, "1");
        for (const auto &n : jobs) {
            SCOPED_TRACE("-j " + n);
            outcome many = run_both(s, n);
            expect_result(many.apart, {{}, one.apart.out, one.apart.err, one.apart.status});
            expect_result(many.merged, {{}, one.merged.out, one.merged.err, one.merged.status});
        }
    }

    static constexpr size_t sizes[] = {0, 1, 127, 128, 129, 4096, 32767, 32768, 32769, 70000};
    // A regular file whose first read fails: nothing is mapped at address 0.
    static constexpr const char *unreadable = "/proc/self/mem";
};

TEST_F(jobs_test, every_scenario_gives_the_bytes_of_one_job)
{
    const std::string input = vector_message(5000);
    const scenario scenarios[] = {
        // Generation: missing, unreadable and directory operands between good
        // ones, standard input twice, escaped names, every line form.
        {with_files({"gone", "d", "secret", "-", "f00", "-"}), input, streams::pipes},
        {with_files({"--tag", "-l", "256", "--"}), "", streams::pipes},
        {with_files({"-z", "-b", "-l", "8"}), "", streams::pipes},
        {{"--", "-x", "a b", "a\nb", "back\\slash", "r\rr", "f01"}, "", streams::pipes},
        // A file whose read fails among others, read ahead or at its turn.
        {{"f09", unreadable, "f01", "f07", unreadable, "f08"}, "", streams::pipes},
        {{}, input, streams::pipes},
        // Check mode: every reporting level and rule over one list holding
        // every kind of line, and lists in a row with the unopenable, the
        // unreadable and standard input among them.
        {{"-c", "good"}, "", streams::pipes},
        {{"-c", "damaged"}, input, streams::pipes},
        {{"-c", "-w", "damaged"}, input, streams::pipes},
        {{"-c", "--quiet", "damaged", "good"}, input, streams::pipes},
        {{"-c", "--status", "damaged"}, input, streams::pipes},
        {{"-c", "--strict", "good", "damaged"}, input, streams::pipes},
        {{"-c", "--ignore-missing", "damaged", "only-missing"}, input, streams::pipes},
        {{"-c", "--ignore-missing", "--status", "only-missing"}, "", streams::pipes},
        {{"-c", "good", "nolist", "d", "secret", "damaged"}, "", streams::pipes},
        {{"-c", "overlong"}, "", streams::pipes},
        {{"-c", "-", "good", "-"}, read_file("good") + "junk\n" + read_file("names-stdin"),
         streams::pipes},
        {{"-c", "names-stdin"}, input, streams::pipes},
        {{"-c", "-w", "--strict"}, read_file("damaged"), streams::pipes},
        // Standard input on a terminal, read at its turn: each Ctrl-D ends
        // one reading of it.
        {{"f00", "-", "f01", "-", "f02"}, "typed\n\x04more\n\x04", streams::stdin_terminal},
        {{"-c", "-", "good", "-"}, read_file("good") + "\x04" + read_file("damaged") + "\x04",
         streams::stdin_terminal},
        // Trees, and names read from a file or from standard input, with
        // every problem they can have.
        {{"-r", "tree", "f00", "tree/sub", "-", "tree/locked"}, input, streams::pipes},
        {{"-r", "-z", "--tag", "tree/"}, "", streams::pipes},
        {{"--files0-from=names0"}, input, streams::pipes},
        {{"-r", "--files0-from=names0"}, input, streams::pipes},
        {{"-r", "-l", "128", "--files0-from=-"}, names0({"f01", "-", "tree", "", "f02"}),
         streams::pipes},
        {{"-c", "--files0-from=lists0"}, read_file("good"), streams::pipes},
        {{"-c", "--files0-from=-"}, read_file("lists0"), streams::pipes},
        {{"--files0-from=d"}, "", streams::pipes},
        {{"-r", "tree"}, "", streams::stdout_full},
        // Keyed runs, the key from a file or from standard input, and a
        // keyed list; --progress, which a pipe never shows.
        {with_files({"--key-file=key", "gone", "-", "d"}), input, streams::pipes},
        {with_files({"--key-file=key", "-z", "-l", "8"}), "", streams::pipes},
        {with_files({"--key-file=-", "-"}), "a key on standard input", streams::pipes},
        {{"-c", "--key-file=key", "keyed", "damaged"}, input, streams::pipes},
        {{"-c", "--key-file=-", "keyed"}, read_file("key"), streams::pipes},
        {{"-c", "keyed"}, input, streams::pipes},
        {{"-r", "--key-file=key", "tree"}, "", streams::pipes},
        {with_files({"--progress", "gone", "-"}), input, streams::pipes},
        {{"-c", "--progress", "--key-file=key", "keyed"}, input, streams::pipes},
        // Exit-time closing: lines that cannot be written.
        {with_files({}), "", streams::stdout_full},
        {{"-c", "good"}, "", streams::stdout_full},
        {{"-c", "--status", "good"}, "", streams::stdout_closed},
        {with_files({}), "", streams::stdout_closed},
    };
    for (const auto &s : scenarios)
        expect_same_as_one_job(s, {"2", "8", "0"});
}

// Random mixtures of operands, list lines and options, from a fixed seed.
TEST_F(jobs_test, random_runs_give_the_bytes_of_one_job)
{
    uint32_t seed = 20261223;
    auto next = [&seed](uint32_t bound) {
        seed = seed * 1103515245 + 12345;
        return ((seed >> 16) & 0x7fff) % bound;
    };
    const std::vector<std::string> names = {
        "f00", "f07", "f13", "f21", "f29", "gone", "d", "secret", "-", "a\nb", "back\\slash",
        "r\rr", "a b", "tree", "tree/sub", "big"};
    const std::string lines[] = {
        listing({"f10", "f11"}), listing({"--tag", "-l", "128", "f12", "a\nb"}),
        std::string(128, '0') + "  f14\n", std::string(64, 'e') + "  gone\n", "junk\n",
        "# comment\n", "\n", listing({"-"}), std::string(128, '2') + "  d\n", listing({"f15"}),
        "BLAKE2b-0 (f16) = 00\n", std::string(16, 'a') + " *secret\n"};
    const std::vector<std::string> check_options = {"-w", "--quiet", "--status", "--strict",
                                                    "--ignore-missing"};
    const std::vector<std::vector<std::string>> generate_options = {
        {"--tag"}, {"-l", "64"}, {"-z"}, {"-b"}, {"-l", "512", "--tag"}, {"-r"}};
    for (int round = 0; round < 12; round++) {
        scenario s{{}, vector_message(next(3000)), streams::pipes};
        bool check = next(2) == 0;
        if (check)
            s.args.push_back("-c");
        for (uint32_t n = next(3); n > 0; n--) {
            const auto &more = check ? std::vector<std::string>{check_options[next(5)]}
                                     : generate_options[next(generate_options.size())];
            s.args.insert(s.args.end(), more.begin(), more.end());
        }
        s.args.push_back("--");
        for (uint32_t n = 1 + next(6); n > 0; n--) {
            if (!check) {
                s.args.push_back(names[next(names.size())]);
                continue;
            }
            std::string list_name = "list" + std::to_string(round) + "_" + std::to_string(n);
            std::string list;
            for (uint32_t k = next(40); k > 0; k--)
                list += lines[next(std::size(lines))];
            write_file(list_name, list);
            s.args.push_back(next(8) == 0 ? names[next(names.size())] : list_name);
        }
        expect_same_as_one_job(s, {std::to_string(2 + next(7)), "0"});
    }
}

// Standard input by any of its names, on a pipe and on a terminal, and the
// run's own output and error files among the operands: each is read at its
// turn, after everything written before it, however far ahead the workers
// could read.
TEST_F(jobs_test, the_runs_own_input_and_output_are_read_at_their_turn)
{
    const std::string input = vector_message(1 << 20);
    write_file("names-stdin-twice", run_gravik({"-", "/dev/stdin"}, dir, input).out);
    write_file("report-of-f00", "f00: OK\n");
    write_file("names-out",
               listing({"f00"}) + listing({"report-of-f00"}).substr(0, 128) + "  out\n");
    const std::vector<std::string> own = {"gone", "out",        "/dev/stdout",     "err",
                                          "d",    "/dev/stderr", "/proc/self/fd/1", "/dev/fd/2"};
    std::vector<std::string> own_after_files = with_files({});
    own_after_files.insert(own_after_files.end(), own.begin(), own.end());
    std::vector<std::string> own_zero = own_after_files;
    own_zero.insert(own_zero.begin(), "-z");
    const scenario scenarios[] = {
        {with_files({"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}), input, streams::pipes},
        {{"-c", "names-stdin-twice"}, input, streams::pipes},
        {{"-", "/dev/stdin", "f00", "/dev/fd/0"}, "typed\n\x04more\n\x04" "again\n\x04",
         streams::stdin_terminal},
        {{"-c", "-", "/dev/stdin"}, read_file("good") + "\x04" + read_file("good") + "\x04",
         streams::stdin_terminal},
        {own_after_files, "", streams::output_files},
        // Lines ending in NUL leave output buffered: what the files hold at
        // their turn is what one job finds there.
        {own_zero, "", streams::output_files},
        {{"-c", "names-out"}, "", streams::output_files},
    };
    for (const auto &s : scenarios)
        expect_same_as_one_job(s, {"8", "1024"});
}

// What one job does under a limit on the address space, any number of jobs
// does under it too: the workers' stacks and buffers are small and their
// number fits what is left, and the list text read ahead is bounded in
// bytes, whatever the lines hold.
TEST_F(jobs_test, any_number_of_jobs_keeps_within_the_address_space_of_one)
{
    if (sanitized_build)
        GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limits allow";
    std::string long_lines;
    for (int i = 0; i < 16; i++)
        long_lines += std::string(4000000, 'x') + "\n";
    write_file("long-lines", long_lines);
    std::string wide_lines;
    const std::string wide_line = std::string(20000, ' ') + listing({"f00"});
    for (int i = 0; i < 2100; i++)
        wide_lines += wide_line;
    write_file("wide-lines", wide_lines);
    mkdir(path("small").c_str(), 0755);
    std::vector<std::string> small = {"-l", "64"};
    for (int i = 0; i < 300; i++) {
        small.push_back("small/" + std::to_string(i));
        write_file(small.back(), std::to_string(i));
    }
    // In a locale of its own, whose files take address space as well.
    constexpr size_t kib = 1024;
    const scenario scenarios[] = {
        {{"-c", "long-lines"}, "", streams::pipes, 50000 * kib, "C.UTF-8"},
        {{"-c", "wide-lines"}, "", streams::pipes, 30000 * kib, "C.UTF-8"},
        {{"-l", "64", "f00"}, "", streams::pipes, 100000 * kib, "C.UTF-8"},
        {small, "", streams::pipes, 100000 * kib, "C.UTF-8"},
        {small, "", streams::pipes, 12000 * kib, "C.UTF-8"},
    };
    for (const auto &s : scenarios) {
        SCOPED_TRACE("limit " + std::to_string(s.address_space_limit / kib) + " KiB");
        expect_same_as_one_job(s, {"8", "200", "1024"});
    }
}

using namespace std::chrono_literals;

struct fifo_piece {
    std::string fifo;
    std::string bytes;
};

// Pieces written in turn, after a pause each, and only once their FIFO has
// a reader; a reader that does not come within `patience` seconds ends it.
struct fifo_plan {
    std::vector<fifo_piece> pieces;
    double patience;
};

// The next piece is offered only once the run has closed the FIFO after
// reading the one before: a reader still holding it would take the next
// piece for more of the last.
bool write_pieces(const std::string &dir, const fifo_plan &plan, pid_t reader)
{
    for (const auto &piece : plan.pieces) {
        std::this_thread::sleep_for(300ms);
        const std::string fifo = dir + "/" + piece.fifo;
        if (!write_fifo(fifo, piece.bytes, plan.patience) ||
            !await_closed_by(reader, fifo, plan.patience))
            return false;
    }
    return true;
}

struct fifo_run {
    program_result result;
    bool writer_gave_up;
};

// Runs gravik with these arguments and the plan written from a thread
// beside it. Once the writer has given up, it opens and closes every FIFO
// of the plan over and over until the run is over, so that a reader
// waiting for a writer reads end of file instead of hanging the test.
fifo_run run_with_fifo_writer(const std::string &dir, const fifo_plan &plan,
                              const std::vector<std::string> &args)
{
    program_run run;
    run.argv = {"gravik"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.cwd = dir;
    running_program running = start_program(run);
    std::atomic<bool> over{false};
    bool gave_up = false;
    std::thread writer([&] {
        gave_up = !write_pieces(dir, plan, running.pid);
        while (gave_up && !over)
            for (const auto &piece : plan.pieces) {
                int fd = open((dir + "/" + piece.fifo).c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    close(fd);
                std::this_thread::sleep_for(1ms);
            }
    });
    program_result result = finish_program(&running, "");
    over = true;
    writer.join();
    return {result, gave_up};
}

// A writer that opens the FIFO only later: the run waits for it at its turn,
// and the files after it may be hashed meanwhile.
TEST_F(jobs_test, a_fifo_without_a_writer_is_waited_for_at_its_turn)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    const fifo_plan plan = {{{"fifo", read_file("f09")}}, 10};  // 70009 bytes: several reads
    const std::string expected =
        listing({"f00"}) + listing({"f09"}).substr(0, 128) + "  fifo\n" + listing({"f01", "f02"});
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("-j " + jobs);
        fifo_run r = run_with_fifo_writer(dir, plan, {"-j", jobs, "f00", "fifo", "f01", "f02"});
        EXPECT_FALSE(r.writer_gave_up);
        expect_result(r.result, {{}, expected, "", 0});
    }
}

// A FIFO is opened, waited for and read at its turn, as one job does it:
// named twice it is read twice, by one reader after the other, and a run
// that waits for a writer with one job waits with any number.
TEST_F(jobs_test, fifos_are_opened_and_read_at_their_turn)
{
    for (const char *fifo : {"ff", "fa", "fb", "f1", "f2"})
        ASSERT_EQ(mkfifo(path(fifo).c_str(), 0644), 0);
    write_file("c1", "content1\n");
    write_file("c2", "content2\n");
    write_file("names-ff", listing({"c1"}).substr(0, 128) + "  ff\n" +
                               listing({"c2"}).substr(0, 128) + "  ff\n");
    const fifo_plan twice = {{{"ff", "content1\n"}, {"ff", "content2\n"}}, 10};
    const struct {
        std::vector<std::string> args;
        fifo_plan plan;
        bool writer_gives_up;
    } cases[] = {
        {{"-l", "64", "ff", "f00", "ff"}, twice, false},
        {{"-c", "names-ff"}, twice, false},
        {{"-l", "64", "fa", "fa", "fb"},
         {{{"fa", "one\n"}, {"fa", "two\n"}, {"fb", "three\n"}}, 10},
         false},
        // The writers come in the other order: the run waits for f1 until
        // they give up.
        {{"-l", "64", "f1", "f2"}, {{{"f2", "two\n"}, {"f1", "one\n"}}, 0.5}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(command_trace(c.args));
        program_result one_job;
        for (const std::string jobs : {"1", "8", "1024"}) {
            SCOPED_TRACE("-j " + jobs);
            fifo_run run = run_with_fifo_writer(dir, c.plan, with_jobs(jobs, c.args));
            EXPECT_EQ(run.writer_gave_up, c.writer_gives_up);
            const program_result &r = run.result;
            if (jobs == "1") {
                one_job = r;
                EXPECT_EQ(r.status, 0) << r.err;
            }
            expect_result(r, {{}, one_job.out, one_job.err, one_job.status});
        }
    }
}

// Nothing opens a FIFO ahead of its turn, not even for a moment: a writer
// waiting for a reader is woken only by the read at its turn, and writes
// once. (Opened and closed ahead, it would be woken to find no reader.)
TEST_F(jobs_test, a_fifo_is_not_opened_ahead_of_its_turn)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    signal(SIGPIPE, SIG_IGN);
    const std::string content = "content\n";
    std::atomic<int> opens{0};
    std::atomic<bool> over{false};
    std::thread writer([&] {
        for (bool written = false; !written;) {
            int fd = open(path("fifo").c_str(), O_WRONLY);
            opens++;
            written = write(fd, content.data(), content.size()) ==
                      static_cast<ssize_t>(content.size());
            close(fd);
        }
        // What was written may have gone with a reader that closed at once:
        // a reader left waiting for a writer then reads the end of the file.
        while (!over) {
            int fd = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::string> args = with_files({"-j", "4"});
    args.insert(args.end(), {"fifo", "f00"});
    program_result r = run_gravik(args, dir);
    over = true;
    // A writer still waiting for a reader, when the run never came to the
    // FIFO, is let go.
    int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    close(reader);
    EXPECT_EQ(opens, 1);
    const std::string fifo_line = run_gravik({"-"}, dir, content).out.substr(0, 128) + "  fifo\n";
    expect_result(r, {{}, all_files() + fifo_line + listing({"f00"}), "", 0});
}

// In a child: writes the first name into the FIFO, then the rest only
// once `out` holds the first line, or after ten seconds; true when the line
// came first.
bool write_names_slowly(const std::string &fifo, const std::string &first,
                        const std::string &rest, const std::string &out,
                        const std::string &first_line)
{
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 1000; tries++) {
        fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            usleep(10 * 1000);
    }
    if (fd < 0)
        return false;
    fcntl(fd, F_SETFL, 0);
    bool written = write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size());
    bool line_came = false;
    for (int tries = 0; !line_came && tries < 1000; tries++) {
        usleep(10 * 1000);
        line_came = read_whole_file(out) == first_line;
    }
    written &= write(fd, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size());
    return close(fd) == 0 && written && line_came;
}

// A writer of names that is slow to write the rest, half-way through the
// second name: the line of the first file, or the report of the first list,
// is out before the second name is whole.
TEST_F(jobs_test, a_slow_writer_of_names_holds_back_no_line)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    write_file("list-f00", listing({"f00"}));
    write_file("list-f01", listing({"f01", "f02"}));
    const struct {
        std::vector<std::string> args;
        std::string first, rest;  // the names written at once, and once the line is out
        std::string first_line, expected;
    } cases[] = {
        {{"--files0-from=-"}, names0({"f00"}) + "f0", names0({"1"}) + "tree/sub/f02",
         listing({"f00"}), listing({"f00", "f01", "tree/sub/f02"})},
        {{"-c", "--files0-from=-"}, names0({"list-f00"}) + "list-f", names0({"01"}), "f00: OK\n",
         "f00: OK\nf01: OK\nf02: OK\n"},
    };
    for (const auto &c : cases) {
        for (const std::string jobs : {"1", "4", "0"}) {
            SCOPED_TRACE(command_trace(c.args) + ", -j " + jobs);
            write_file("out", "");
            pid_t writer = fork();
            if (writer == 0)
                _exit(write_names_slowly(path("fifo"), c.first, c.rest, path("out"), c.first_line)
                          ? 0
                          : 1);
            program_run run;
            run.argv = with_jobs(jobs, c.args);
            run.argv.insert(run.argv.begin(), "gravik");
            run.cwd = dir;
            run.stdin_setup = stream_setup::file;
            run.stdin_path = path("fifo");
            run.stdout_setup = stream_setup::file;
            run.stdout_path = path("out");
            program_result r = run_program(run);
            int status = 0;
            waitpid(writer, &status, 0);
            EXPECT_EQ(status, 0);
            expect_result(r, {{}, "", "", 0});
            EXPECT_EQ(read_file("out"), c.expected);
        }
    }
}

// Far more operands than descriptors, and descriptors inherited open: the
// workers stay within what is left, so nothing fails that one job at a time
// would hash.
TEST_F(jobs_test, many_operands_under_a_small_descriptor_limit)
{
    mkdir(path("many").c_str(), 0755);
    std::vector<std::string> files;
    for (int i = 0; i < 20000; i++) {
        files.push_back("many/" + std::to_string(i));
        write_file(files.back(), std::to_string(i));
    }
    std::string inherit_26;
    for (int fd = 3; fd < 29; fd++)
        inherit_26 += ' ' + std::to_string(fd) + "</dev/null";
    // The last leaves no descriptor for a worker, once those inherited are
    // counted.
    const std::string limits[] = {"ulimit -n 64", "ulimit -n 48 && exec" + inherit_26,
                                  "ulimit -n 40 && exec" + inherit_26};
    for (const auto &limit : limits) {
        SCOPED_TRACE(limit);
        auto run_limited = [&](const std::string &jobs) {
            program_run run;
            run.program = "/bin/bash";  // a shell that redirects descriptors above 9
            run.argv = {"bash", "-c", limit + " && exec \"$0\" \"$@\"", GRAVIK_BINARY, "-j", jobs};
            run.argv.insert(run.argv.end(), files.begin(), files.end());
            run.cwd = dir;
            return run_program(run);
        };
        program_result one = run_limited("1");
        EXPECT_EQ(one.err, "");
        EXPECT_EQ(one.status, 0);
        for (const std::string jobs : {"0", "1024"}) {
            SCOPED_TRACE("-j " + jobs);
            expect_result(run_limited(jobs), {{}, one.out, one.err, one.status});
        }
    }
}

// What is ready is written before the run waits for more input: a
// report before the list's next line, which its writer sends only once the
// reports have appeared; the lines before "-" before standard input. On a
// terminal and on a pipe alike.
TEST_F(jobs_test, ready_output_is_not_held_behind_a_wait_for_input)
{
    const std::string next = listing({"--tag", "f09"});
    const std::string typed = "typed later\n";
    const std::string typed_line = run_gravik({"-"}, dir, typed).out;
    const struct {
        std::vector<std::string> args;
        std::string first;  // input sent at once
        std::string ready;  // what must appear then
        std::string rest;   // input sent once it has
        std::string out, err;
    } cases[] = {
        {{"-c", "-"}, listing({"f00"}) + next.substr(0, 20), "f00: OK\n", next.substr(20),
         "f00: OK\nf09: OK\n", ""},
        {{"-c", "-"}, listing({"f00", "f01", "f02"}) + next.substr(0, 1),
         "f00: OK\nf01: OK\nf02: OK\n", next.substr(1), "f00: OK\nf01: OK\nf02: OK\nf09: OK\n", ""},
        {{"-c", "-"}, listing({"f03"}) + "junk\n" + next.substr(0, next.size() - 1), "f03: OK\n",
         next.substr(next.size() - 1), "f03: OK\nf09: OK\n",
         "gravik: WARNING: 1 line is improperly formatted\n"},
        {{"f00", "f01", "-", "f02"}, "", listing({"f00", "f01"}), typed,
         listing({"f00", "f01"}) + typed_line + listing({"f02"}), ""},
    };
    for (const auto &c : cases) {
        for (stream_setup output : {stream_setup::terminal, stream_setup::pipe}) {
            for (const std::string jobs : {"1", "2", "8"}) {
                SCOPED_TRACE(command_trace(c.args) + ", -j " + jobs +
                             (output == stream_setup::pipe ? ", to a pipe" : ", to a terminal"));
                program_run run = unprivileged_gravik(dir, with_jobs(jobs, c.args));
                run.stdout_setup = output;
                running_program running = start_program(run);
                EXPECT_TRUE(feed_program(&running, c.first));
                bool ready = await_output(&running, c.ready, 20);
                EXPECT_TRUE(ready) << running.result.out;
                expect_result(finish_program(&running, c.rest), {{}, c.out, c.err, 0});
                // One run that held its output back shows it; every other
                // would wait as long.
                if (!ready)
                    return;
            }
        }
    }
}

}  // namespace
