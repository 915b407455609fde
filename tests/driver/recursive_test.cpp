// SPDX-License-Identifier: MIT
// -r on the built binary: the order of a walk, the names it writes, what it
// passes over, and directories it cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "parallel/hash_window.h"
#include "support/cli_case.h"
#include "support/fifo.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/unprivileged_run.h"
#include "support/vectors.h"
#include "support/workers_possible.h"

namespace {

// The plain line of a file that holds the vector message of `size` bytes,
// at the 8-bit digest length every case here uses.
std::string line(size_t size, const std::string &name)
{
    return vector_digest(1, size) + "  " + name + "\n";
}

// How many lines of this length more than fill a pipe and a stream buffer,
// so that a run writing them is held in a write until they are read.
int lines_beyond_a_pipe(size_t length)
{
    return static_cast<int>((pipe_capacity() + 2 * BUFSIZ) / length + 1);
}

class recursive_test : public temp_dir_test {
protected:
    // t holds the files below, in walk order, beside entries that are no
    // regular files: links to a file, to a directory and to nothing, a FIFO
    // (which would hang a run that opened it), a socket and an empty
    // directory.
    void SetUp() override
    {
        temp_dir_test::SetUp();
        mkdir(path("t").c_str(), 0755);
        mkdir(path("t/c").c_str(), 0755);
        mkdir(path("t/empty").c_str(), 0755);
        for (const auto &[name, size] : walked)
            write_file("t/" + name, vector_message(size));
        ASSERT_EQ(symlink("a", path("t/to-a").c_str()), 0);
        ASSERT_EQ(symlink("c", path("t/to-c").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", path("t/dangling").c_str()), 0);
        ASSERT_EQ(mkfifo(path("t/fifo").c_str(), 0644), 0);
        make_socket(path("t/socket"));
        ASSERT_EQ(symlink("t", path("link").c_str()), 0);
    }

    void TearDown() override
    {
        if (socket_fd >= 0)
            close(socket_fd);
        temp_dir_test::TearDown();
    }

    void make_socket(const std::string &where)
    {
        socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(socket_fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(where.size(), sizeof address.sun_path);
        where.copy(address.sun_path, where.size());
        ASSERT_EQ(bind(socket_fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    }

    // The lines of t's files under a name prefix.
    static std::string walk_of_t(const std::string &prefix)
    {
        std::string lines;
        for (const auto &[name, size] : walked)
            lines += line(size, prefix + name);
        return lines;
    }

    // In ascending byte order of each directory's entries; c's file comes
    // at c's place, before c-d. Only "." and ".." are left out, not names
    // that start like them.
    static inline const std::vector<std::pair<std::string, size_t>> walked = {
        {"..a", 127}, {".h", 0},  {"A", 1},    {"a", 2},
        {"a-b", 3},   {"a.b", 63}, {"c/z", 64}, {"c-d", 65}};

    int socket_fd = -1;
};

TEST_F(recursive_test, walks_in_byte_order_under_the_operand_as_given)
{
    mkdir(path("-").c_str(), 0755);
    write_file("-/f", "x");
    expect_runs({
        {{"-l", "8", "-r", "t"}, walk_of_t("t/"), "", 0},
        {{"-l", "8", "-r", "t/"}, walk_of_t("t/"), "", 0},
        {{"-l", "8", "--recursive", "t//"}, walk_of_t("t//"), "", 0},
        // A link named as an operand is followed; one found in a walk is not.
        {{"-l", "8", "-r", "link"}, walk_of_t("link/"), "", 0},
        {{"-l", "8", "-r", "t/c", "t/a", "t/c"},
         line(64, "t/c/z") + line(2, "t/a") + line(64, "t/c/z"), "", 0},
        {{"-l", "8", "-r", "t/empty"}, "", "", 0},
        // Only directories are walked: a file and standard input are hashed,
        // though a directory is named "-".
        {{"-l", "8", "-r", "t/a", "-", "t/to-a"},
         line(2, "t/a") + line(3, "-") + line(2, "t/to-a"), "", 0},
        {{"-l", "8", "-r", "t/missing", "t/empty"}, "",
         "gravik: t/missing: No such file or directory\n", 1},
        // Without -r a directory is still refused.
        {{"-l", "8", "t", "t/a"}, line(2, "t/a"), "gravik: t: Is a directory\n", 1},
    }, dir, vector_message(3));
    expect_runs({{{"-l", "8", "-r", "."}, walk_of_t("./"), "", 0}}, path("t"));
}

TEST_F(recursive_test, walked_names_are_escaped_and_written_with_zero_like_any_other)
{
    mkdir(path("n").c_str(), 0755);
    write_file("n/a\nb", vector_message(0));
    write_file("n/back\\slash", vector_message(1));
    write_file("n/r\rr", vector_message(2));
    const std::string d0 = vector_digest(1, 0), d1 = vector_digest(1, 1), d2 = vector_digest(1, 2);
    std::string nul(1, '\0');
    expect_runs({
        {{"-l", "8", "-r", "n"},
         "\\" + d0 + "  n/a\\nb\n" + "\\" + d1 + "  n/back\\\\slash\n" + "\\" + d2 + "  n/r\\rr\n",
         "", 0},
        {{"-l", "8", "--tag", "-r", "n"},
         "\\BLAKE2b-8 (n/a\\nb) = " + d0 + "\n" + "\\BLAKE2b-8 (n/back\\\\slash) = " + d1 +
             "\n" + "\\BLAKE2b-8 (n/r\\rr) = " + d2 + "\n",
         "", 0},
        {{"-l", "8", "-z", "-r", "n"},
         d0 + "  n/a\nb" + nul + d1 + "  n/back\\slash" + nul + d2 + "  n/r\rr" + nul, "", 0},
    }, dir);
}

// Run as an unprivileged user, since root may read any directory.
TEST_F(recursive_test, a_directory_that_cannot_be_read_is_reported_at_its_place)
{
    mkdir(path("u").c_str(), 0755);
    write_file("u/a", vector_message(0));
    mkdir(path("u/locked").c_str(), 0755);
    write_file("u/locked/f", "x");
    chmod(path("u/locked").c_str(), 0);
    // Its entries can be listed, but nothing in it opened.
    mkdir(path("u/listable").c_str(), 0755);
    write_file("u/listable/f", "x");
    mkdir(path("u/listable/sub").c_str(), 0755);
    chmod(path("u/listable").c_str(), 0644);
    write_file("u/z", vector_message(1));
    // A problem of the names after a walk's is the names' own.
    write_file("names", std::string("u/locked\0\0u/a\0", 14));
    const std::string denied = ": Permission denied\n";
    expect_runs({
        {{"-l", "8", "-r", "u"}, line(0, "u/a") + line(1, "u/z"),
         "gravik: u/listable/f" + denied + "gravik: u/listable/sub" + denied +
             "gravik: u/locked" + denied,
         1},
        {{"-l", "8", "-r", "u/locked", "u/a"}, line(0, "u/a"), "gravik: u/locked" + denied, 1},
        {{"-l", "8", "-r", "--files0-from", "names"}, line(0, "u/a"),
         "gravik: u/locked" + denied + "gravik: names:2: empty file name\n", 1},
    }, unprivileged_gravik(dir, {}));
}

// Merged, the diagnostic stands between the lines of the files around it.
TEST_F(recursive_test, the_diagnostic_of_a_directory_comes_between_the_lines_around_it)
{
    mkdir(path("u").c_str(), 0755);
    write_file("u/a", vector_message(0));
    mkdir(path("u/b").c_str(), 0);
    write_file("u/c", vector_message(1));
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("-j " + jobs);
        program_run run = unprivileged_gravik(dir, {"-j", jobs, "-l", "8", "-r", "u"});
        run.stderr_setup = stream_setup::with_stdout;
        expect_result(run_program(run),
                      {{}, line(0, "u/a") + "gravik: u/b: Permission denied\n" + line(1, "u/c"),
                       "", 1});
    }
}

// Each directory holds the next one and a file; the walk keeps a few
// directories open whatever the depth.
TEST_F(recursive_test, a_tree_300_deep_hashes_under_a_limit_of_32_descriptors)
{
    const size_t sizes[] = {0, 1, 2, 3, 63, 64, 65, 127, 128, 129};
    std::string level = "deep";
    std::vector<std::string> levels;
    for (int i = 0; i < 300; i++) {
        mkdir(path(level).c_str(), 0755);
        write_file(level + "/f", vector_message(sizes[i % std::size(sizes)]));
        levels.push_back(level);
        level += "/d";
    }
    // "d" sorts before "f": the deepest file comes first.
    std::string expected;
    for (size_t i = levels.size(); i-- > 0;)
        expected += line(sizes[i % std::size(sizes)], levels[i] + "/f");
    for (const std::string jobs : {"1", "0"}) {
        SCOPED_TRACE("-j " + jobs);
        program_run run;
        run.program = "/bin/sh";
        run.argv = {"sh", "-c", "ulimit -n 32 && exec \"$0\" \"$@\"", GRAVIK_BINARY, "-j", jobs,
                    "-l", "8", "-r", "deep"};
        run.cwd = dir;
        expect_result(run_program(run), {{}, expected, "", 0});
    }
}

// The walk is held deep in a tree by a full output pipe while a directory
// below one it has closed on the way down is moved elsewhere, a link to it
// left in its place for the files' names: the walk ends there, reporting
// the directory it cannot come back to, rather than walking wherever ".."
// now leads; the run goes on with the next operand.
TEST_F(recursive_test, a_tree_moved_while_it_is_walked_is_left_where_it_moved)
{
    std::string deepest = "top";
    mkdir(path(deepest).c_str(), 0755);
    for (int i = 1; i <= 6; i++) {
        deepest += "/d" + std::to_string(i);
        mkdir(path(deepest).c_str(), 0755);
    }
    std::string lines;
    const std::string stem = deepest + "/" + std::string(90, 'f');
    // Beyond the pipe, and beyond the 64 KiB block in which output goes out
    // with workers, so that the run with two jobs is held mid-walk too.
    const size_t length = line(0, stem + "1000").size();
    const int count = lines_beyond_a_pipe(length) + static_cast<int>((64 << 10) / length + 1);
    for (int i = 1000; i < 1000 + count; i++) {
        std::string name = stem + std::to_string(i);
        write_file(name, vector_message(0));
        lines += line(0, name);
    }
    for (const std::string jobs : {"1", "2"}) {
        SCOPED_TRACE("-j " + jobs);
        program_run run;
        run.argv = {"gravik", "-j", jobs, "-l", "8", "-r", "top", "t/a"};
        run.cwd = dir;
        running_program running = start_program(run);
        ASSERT_TRUE(await_blocked_output(&running, 60));
        ASSERT_EQ(rename(path("top/d1/d2/d3").c_str(), path("top/moved").c_str()), 0);
        ASSERT_EQ(symlink("../../moved", path("top/d1/d2/d3").c_str()), 0);
        expect_result(finish_program(&running, ""),
                      {{}, lines + line(2, "t/a"),
                       "gravik: top/d1/d2: No such file or directory\n", 1});
        ASSERT_EQ(unlink(path("top/d1/d2/d3").c_str()), 0);
        ASSERT_EQ(rename(path("top/moved").c_str(), path("top/d1/d2/d3").c_str()), 0);
    }
}

// The thread that lists directories ahead of the walk starts with -r and
// more than one job, once there are directories to list. Every file is
// large, so that the one worker that hashes beside the printing thread
// starts with and without -r, rather than as the clock has it.
TEST_F(recursive_test, more_than_one_job_starts_a_thread_to_list_directories)
{
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    const std::string name(100, 'f');
    write_file(name, vector_message(large_file_bytes));
    for (const char *directory : {"top", "top/s1", "top/s2"})
        mkdir(path(directory).c_str(), 0755);
    for (const char *file : {"top/s1/f", "top/s2/f"})
        ASSERT_EQ(link(path(name).c_str(), path(file).c_str()), 0);
    int threads[2];
    for (bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "-r" : "no -r");
        program_run run;
        run.argv = {"gravik", "-j", "2", "-l", "8"};
        if (recursive)
            run.argv.insert(run.argv.end(), {"-r", "top"});
        // Beyond the pipe and the 64 KiB block in which output goes out with
        // workers, so that the run is held before its end.
        const size_t length = line(0, name).size();
        run.argv.insert(run.argv.end(), lines_beyond_a_pipe(length) + (64 << 10) / length + 1,
                        name);
        run.cwd = dir;
        running_program running = start_program(run);
        ASSERT_TRUE(await_blocked_output(&running, 60));
        threads[recursive] = thread_count(running);
        EXPECT_EQ(finish_program(&running, "").status, 0);
    }
    // A worker runs in both, so a thread sanitizer's own thread, started with
    // the first other thread, is counted in both as well.
    EXPECT_EQ(threads[true], threads[false] + 1);
}

// Workers open a walk's files through copies of its directories in tables
// of their own, where the walk's numbers mean other files or none, and a
// directory's number and memory are used again once it is closed. Every
// directory here holds the same names, each file with other bytes, so that
// a file opened in the wrong directory gives a wrong line; the large file
// first starts the workers at once.
TEST_F(recursive_test, files_of_many_directories_of_the_same_names_are_hashed_ahead_right)
{
    if (!workers_possible())
        GTEST_SKIP() << no_workers_here;
    mkdir(path("many").c_str(), 0755);
    write_file("many/0big", vector_message(large_file_bytes));
    for (int d = 0; d < 60; d++) {
        const std::string sub = "many/d" + std::to_string(10 + d);
        mkdir(path(sub).c_str(), 0755);
        for (int f = 0; f < 12; f++)
            write_file(sub + "/f" + std::to_string(10 + f), sub + std::to_string(f));
    }
    // The one-at-a-time run opens each file through the walk's own
    // directory; its lines are all different.
    const program_result alone = run_gravik({"-j", "1", "-l", "8", "-r", "many"}, dir);
    ASSERT_EQ(alone.status, 0) << alone.err;
    std::set<std::string> digests;
    for (size_t at = 0; at < alone.out.size(); at = alone.out.find('\n', at) + 1)
        digests.insert(alone.out.substr(at, 2));
    ASSERT_EQ(std::count(alone.out.begin(), alone.out.end(), '\n'), 1 + 60 * 12);
    ASSERT_GT(digests.size(), 200u);
    for (const char *jobs : {"2", "4", "0"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        expect_result(run_gravik({"-j", jobs, "-l", "8", "-r", "many"}, dir),
                      {{}, alone.out, "", 0});
    }
}

// The directories listed ahead of the walk are those after the listings in
// hand, in their directory only, never after one the walk goes down into:
// going down, the walk closes the directories above, which the listing
// thread, still busy with the many after it (r/c10 to r/c69), would then
// list from while the walk hashes the files deep down (r/b/1/2/3).
TEST_F(recursive_test, listing_ahead_never_reads_a_directory_the_walk_closed)
{
    for (const char *name : {"r", "r/a", "r/b", "r/b/1", "r/b/1/2", "r/b/1/2/3", "r/d"})
        mkdir(path(name).c_str(), 0755);
    std::string expected;
    for (int i = 100; i < 400; i++) {
        write_file("r/b/1/2/3/" + std::to_string(i), vector_message(1));
        expected += line(1, "r/b/1/2/3/" + std::to_string(i));
    }
    for (int c = 10; c < 70; c++) {
        std::string sibling = "r/c" + std::to_string(c);
        mkdir(path(sibling).c_str(), 0755);
        for (int i = 10; i < 70; i++) {
            write_file(sibling + "/" + std::to_string(i), vector_message(0));
            expected += line(0, sibling + "/" + std::to_string(i));
        }
    }
    write_file("r/d/f", vector_message(2));
    expected += line(2, "r/d/f");
    expect_runs({
        {{"-j", "1", "-l", "8", "-r", "r"}, expected, "", 0},
        {{"-j", "2", "-l", "8", "-r", "r"}, expected, "", 0},
    }, dir);
}

}  // namespace
