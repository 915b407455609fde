// SPDX-License-Identifier: MIT
// -r hashes what it listed: files are opened relative to the directory
// they were listed in, whatever is renamed or replaced meanwhile, and
// whatever the length of their paths; and under a limit on descriptors
// every -j prints what -j 1 prints.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/cli_case.h"
#include "support/fifo.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

std::string line(size_t size, const std::string &name)
{
    return vector_digest(1, size) + "  " + name + "\n";
}

const char *const jobs[] = {"1", "3", "0"};

// Lines of this length that more than fill a pipe, the 64 KiB block that
// output goes out in with workers, and the files a window holds ahead.
int lines_to_hold_a_run(size_t length)
{
    return static_cast<int>((pipe_capacity() + (64 << 10)) / length + 1);
}

class walk_changes_test : public temp_dir_test {
protected:
    // Files named stem + number, each holding the message of `size` bytes;
    // their lines, in walk order.
    std::string make_files(const std::string &stem, int count, size_t size) const
    {
        std::string lines;
        for (int i = 10000; i < 10000 + count; i++) {
            const std::string name = stem + std::to_string(i);
            write_file(name, vector_message(size));
            lines += line(size, name);
        }
        return lines;
    }

    // Starts the run, waits until it is held in a write of its lines, then
    // changes the tree and lets it finish.
    template <typename change_function>
    program_result run_changed(const std::vector<std::string> &args, change_function change) const
    {
        program_run run;
        run.argv = {"gravik"};
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        run.cwd = dir;
        running_program running = start_program(run);
        EXPECT_TRUE(await_blocked_output(&running, 60));
        change();
        return finish_program(&running, "");
    }
};

// A directory renamed while the walk is in it, a symbolic link to another
// put in its place: the rest of its files are still those of the
// directory listed, under the names the walk gave them.
TEST_F(walk_changes_test, a_directory_replaced_by_a_link_elsewhere_is_not_followed)
{
    for (const char *name : {"x", "x/a", "x/a/b", "elsewhere"})
        mkdir(path(name).c_str(), 0755);
    const std::string stem = std::string(90, 'p');
    const int count = lines_to_hold_a_run(line(0, "x/a/b/" + stem + "10000").size());
    const std::string lines = make_files("x/a/b/" + stem, count, 1);
    make_files("elsewhere/" + stem, count, 2);
    for (const char *n : jobs) {
        SCOPED_TRACE(std::string("-j ") + n);
        program_result r = run_changed({"-j", n, "-l", "8", "-r", "x"}, [this] {
            ASSERT_EQ(rename(path("x/a/b").c_str(), path("x/moved").c_str()), 0);
            ASSERT_EQ(symlink("../../elsewhere", path("x/a/b").c_str()), 0);
        });
        expect_result(r, {{}, lines, "", 0});
        ASSERT_EQ(unlink(path("x/a/b").c_str()), 0);
        ASSERT_EQ(rename(path("x/moved").c_str(), path("x/a/b").c_str()), 0);
    }
}

// Files listed as regular files and replaced before their turn by a FIFO
// (which would hold an open for ever), a link to an endless device, a
// link to a file and a directory: each is passed over, silently, and the
// run ends. Many files come between, so that none of them is read ahead
// before the change.
TEST_F(walk_changes_test, a_file_that_is_no_longer_regular_at_its_turn_is_passed_over)
{
    mkdir(path("t").c_str(), 0755);
    const std::string stem = "t/a" + std::string(90, 'p');
    const int count = lines_to_hold_a_run(line(0, stem + "10000").size()) + 3000;
    const std::string lines = make_files(stem, count, 0);
    const std::vector<std::string> replaced = {"t/z-dir", "t/z-fifo", "t/z-link", "t/z-zero"};
    for (const char *n : jobs) {
        SCOPED_TRACE(std::string("-j ") + n);
        for (const auto &name : replaced)
            write_file(name, "x");
        program_result r = run_changed({"-j", n, "-l", "8", "-r", "t"}, [&] {
            for (const auto &name : replaced)
                ASSERT_EQ(unlink(path(name).c_str()), 0);
            ASSERT_EQ(mkdir(path("t/z-dir").c_str(), 0755), 0);
            ASSERT_EQ(mkfifo(path("t/z-fifo").c_str(), 0644), 0);
            const std::string first = "a" + std::string(90, 'p') + "10000";
            ASSERT_EQ(symlink(first.c_str(), path("t/z-link").c_str()), 0);
            ASSERT_EQ(symlink("/dev/zero", path("t/z-zero").c_str()), 0);
        });
        expect_result(r, {{}, lines, "", 0});
        // Regular files again for the next run: a FIFO would hold the write.
        ASSERT_EQ(rmdir(path("t/z-dir").c_str()), 0);
        for (const char *name : {"t/z-fifo", "t/z-link", "t/z-zero"})
            ASSERT_EQ(unlink(path(name).c_str()), 0);
    }
}

// 18 levels of 250-byte names, a file in each: the deepest paths pass
// PATH_MAX, and are hashed like the others. Made and removed relative to
// the directories' descriptors, as no path reaches them.
TEST_F(walk_changes_test, files_below_the_depth_of_path_max_are_hashed)
{
    const std::string level(250, 'd');
    const size_t sizes[] = {0, 1, 2, 3, 63, 64, 65, 127, 128, 129};
    std::vector<int> fds = {open(dir.c_str(), O_RDONLY | O_DIRECTORY)};
    std::string name = "deep";
    ASSERT_EQ(mkdirat(fds[0], "deep", 0755), 0);
    std::vector<std::string> names;
    for (int depth = 0; depth <= 18; depth++) {
        fds.push_back(openat(fds.back(), depth == 0 ? "deep" : level.c_str(),
                             O_RDONLY | O_DIRECTORY));
        ASSERT_GE(fds.back(), 0);
        int file = openat(fds.back(), "f", O_WRONLY | O_CREAT, 0644);
        const std::string content = vector_message(sizes[depth % std::size(sizes)]);
        ASSERT_EQ(write(file, content.data(), content.size()),
                  static_cast<ssize_t>(content.size()));
        close(file);
        if (depth < 18) {
            ASSERT_EQ(mkdirat(fds.back(), level.c_str(), 0755), 0);
        }
        names.push_back(name + "/f");
        name += "/" + level;
    }
    ASSERT_GT(names.back().size(), static_cast<size_t>(PATH_MAX));
    // The subdirectory's name sorts before "f": the deepest file comes first.
    std::string expected;
    for (size_t depth = names.size(); depth-- > 0;)
        expected += line(sizes[depth % std::size(sizes)], names[depth]);
    for (const char *n : jobs) {
        SCOPED_TRACE(std::string("-j ") + n);
        expect_runs({{{"-j", n, "-l", "8", "-r", "deep"}, expected, "", 0}}, dir);
    }
    for (size_t depth = fds.size() - 1; depth > 0; depth--) {
        unlinkat(fds[depth], "f", 0);
        unlinkat(fds[depth - 1], depth == 1 ? "deep" : level.c_str(), AT_REMOVEDIR);
        close(fds[depth]);
    }
    close(fds[0]);
}

// Small trees under limits from one descriptor beyond the standard three
// up: every -j prints what -j 1 prints, and -j 1 hashes what it hashed
// before directories were kept open for their files.
TEST_F(walk_changes_test, every_job_count_prints_what_one_job_prints_under_a_descriptor_limit)
{
    // w: three files and two directories of files; deep: a file at each of
    // six levels; wide: many directories of a file or two; flat: files.
    for (const char *name : {"w", "w/d1", "w/d2", "deep", "wide", "flat"})
        mkdir(path(name).c_str(), 0755);
    for (const char *name : {"w/a", "w/b", "w/c", "w/d1/x", "w/d2/y", "flat/a", "flat/b"})
        write_file(name, name);
    std::string level = "deep";
    for (int depth = 0; depth < 6; depth++) {
        write_file(level + "/f", level);
        level += "/d";
        mkdir(path(level).c_str(), 0755);
    }
    for (int i = 0; i < 300; i++) {
        const std::string sub = "wide/" + std::to_string(1000 + i);
        mkdir(path(sub).c_str(), 0755);
        write_file(sub + "/f", sub);
        if (i % 3 == 0)
            write_file(sub + "/g", sub);
    }
    // What the shell sets up first: the limit, and descriptors to inherit.
    auto run_limited = [&](const std::string &setup, const char *n, const std::string &tree) {
        program_run run;
        // The standard descriptors the only ones, whatever the tests inherited.
        const std::string only_standard =
            "for fd in $(ls /proc/$$/fd); do [ $fd -le 2 ] || eval \"exec $fd>&-\"; done";
        run.program = "/bin/bash";
        run.argv = {"bash", "-c",
                    only_standard + " && " + setup + " && exec -a gravik \"$0\" \"$@\"",
                    GRAVIK_BINARY, "-j", n, "-l", "8", "-r", tree};
        run.cwd = dir;
        // A run over these small trees takes a moment; one that goes round
        // and round for want of a descriptor hangs, busy.
        run.most_seconds = 10;
        return run_program(run);
    };
    std::string all_of_w;
    for (const char *name : {"w/a", "w/b", "w/c", "w/d1/x", "w/d2/y"})
        all_of_w += run_gravik({"-l", "8", name}, dir).out;
    expect_result(run_limited("ulimit -n 5", "1", "w"), {{}, all_of_w, "", 0});
    if (HasFailure())
        return;
    // Limits that leave a few descriptors beyond one job's, which the
    // files waiting for their turn in the many directories of wide would
    // take, were they not kept within them.
    struct limited {
        const char *tree;
        int highest;
    };
    std::vector<std::pair<std::string, std::string>> setups;  // the tree, the shell's setup
    for (const limited &l : {limited{"w", 12}, limited{"deep", 12}, limited{"wide", 40},
                             limited{"flat", 12}}) {
        for (int limit = 4; limit <= l.highest; limit++)
            setups.push_back({l.tree, "ulimit -n " + std::to_string(limit)});
    }
    // Descriptors inherited open count against the limit as well: the 26
    // here leave none to spare at the first two limits, a few at the others.
    std::string inherit_26 = "exec";
    for (int fd = 3; fd < 29; fd++)
        inherit_26 += ' ' + std::to_string(fd) + "</dev/null";
    for (int limit : {40, 48, 56, 64})
        setups.push_back({"wide", "ulimit -n " + std::to_string(limit) + " && " + inherit_26});
    for (const auto &[tree, setup] : setups) {
        // One run that hangs shows it; every other would hang as long.
        if (HasFailure())
            return;
        SCOPED_TRACE(tree + ", " + setup);
        program_result one = run_limited(setup, "1", tree);
        for (const char *n : {"3", "0"}) {
            SCOPED_TRACE(std::string("-j ") + n);
            expect_result(run_limited(setup, n, tree), {{}, one.out, one.err, one.status});
        }
    }
}

}  // namespace
