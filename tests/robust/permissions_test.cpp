// SPDX-License-Identifier: MIT
// Files and lists the user may not read, in both modes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/unprivileged_run.h"
#include "support/vectors.h"

namespace {

// Sets up a directory where some names can't be opened, then runs the program there and compares
// its output, diagnostics and exit status with each case. An unreadable operand must not stop
// those after it, but it does make the status 1.
const std::string digest_a = vector_digest(64, 3);  // file a: a 3-byte message

class permissions_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        write_file("a", vector_message(3));
        write_file("secret", "x");
        // Mode 0 comes after the write, which needs the file to be writable.
        chmod(path("secret").c_str(), 0);
        mkdir(path("locked").c_str(), 0755);
        write_file("locked/f", "x");
        // Must follow the creation of locked/f: without the search bit no name inside can be
        // opened, whatever the mode of the file itself.
        chmod(path("locked").c_str(), 0644);  // listable, not traversable
        write_file("sums", digest_a + "  a\n");
        write_file("secret-list", digest_a + "  a\n");
        chmod(path("secret-list").c_str(), 0);
        // The digest of a stands in all three lines; the first two files fail at opening, so
        // theirs is not compared.
        write_file("names-unreadable",
                   digest_a + "  secret\n" + digest_a + "  locked/f\n" + digest_a + "  a\n");
    }
};

TEST_F(permissions_test, unreadable_files_and_lists_fail_alone)
{
    const std::vector<cli_case> cases = {
        {{"a", "secret", "locked/f", "a"}, digest_a + "  a\n" + digest_a + "  a\n",
         "gravik: secret: Permission denied\ngravik: locked/f: Permission denied\n", 1},
        {{"-c", "secret-list", "sums"}, "a: OK\n", "gravik: secret-list: Permission denied\n", 1},
        // Only a file that does not exist counts as missing.
        {{"-c", "--ignore-missing", "names-unreadable"},
         "secret: FAILED open or read\nlocked/f: FAILED open or read\na: OK\n",
         "gravik: secret: Permission denied\ngravik: locked/f: Permission denied\n"
         "gravik: WARNING: 2 listed files could not be read\n",
         1},
        {{"-c", "--status", "names-unreadable"}, "",
         "gravik: secret: Permission denied\ngravik: locked/f: Permission denied\n", 1},
    };
    // Root bypasses mode bits, so with its privileges the expected failures would not occur.
    expect_runs(cases, unprivileged_gravik(dir, {}));
}

}  // namespace
