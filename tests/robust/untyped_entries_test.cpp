// SPDX-License-Identifier: MIT
// Directory entries that tell no type, as on some file systems (some XFS,
// NFS and FUSE ones): the walk asks the file system what each entry is, so
// `-r` hashes the same files as where the entries tell. Catches a walk
// that never asks, and takes an untyped entry for neither a file nor a
// directory: it prints nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "robust/observed_run.h"
#include "support/cli_case.h"
#include "support/vectors.h"

namespace {

class untyped_entries_test : public observed_run_test {};

TEST_F(untyped_entries_test, every_file_beneath_is_hashed_as_where_entries_tell_their_type)
{
    // Files at three depths, with what the walk passes over beside them:
    // links to a file and to a directory, a FIFO, an empty directory.
    const struct {
        const char *name;
        size_t size;
    } files[] = {{"t/a", 1}, {"t/b/c", 2}, {"t/b/d/e", 3}, {"t/f", 63}, {"t/z", 64}};
    for (const char *directory : {"t", "t/b", "t/b/d", "t/empty"})
        ASSERT_EQ(mkdir(path(directory).c_str(), 0755), 0);
    std::string lines;
    for (const auto &file : files) {
        write_file(file.name, vector_message(file.size));
        lines += vector_digest(8, file.size) + "  " + file.name + "\n";
    }
    ASSERT_EQ(symlink("a", path("t/link-to-a").c_str()), 0);
    ASSERT_EQ(symlink("b", path("t/link-to-b").c_str()), 0);
    ASSERT_EQ(mkfifo(path("t/p").c_str(), 0644), 0);
    for (const char *jobs : {"1", "3", "0"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        write_file("fault-log", "");
        expect_result(run_program(gravik_run({"-j", jobs, "-l", "64", "-r", "t"},
                                             {"GRAVIK_FAULT_CALL=unknown-type"})),
                      {{}, lines, "", 0});
        EXPECT_NE(fault_log().find("getdents64"), std::string::npos)
            << "the walk read no directory through the fault library";
    }
}

}  // namespace
