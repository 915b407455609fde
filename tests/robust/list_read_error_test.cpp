// SPDX-License-Identifier: MIT
// A list whose reading fails once, partway through a line, where reading
// again would go on past the failure (a one-shot error of a disk or a
// network file system): the list ends at the error, as at its end. The
// line cut short is taken as far as it was read, the read error is
// reported, and no later line is checked. Catches a check loop that reads
// on after the error, which checks the lines after it and reports them.
#include <gtest/gtest.h>

#include "robust/observed_run.h"
#include "support/cli_case.h"
#include "support/vectors.h"

namespace {

class list_read_error_test : public observed_run_test {};

TEST_F(list_read_error_test, later_lines_are_not_checked)
{
    const size_t sizes[] = {0, 1, 2, 3, 63, 64, 65, 127, 128, 129, 255, 256};
    std::string list;
    size_t cut = 0;
    const size_t cut_line = 5;  // in its digest
    std::string reports;
    for (size_t i = 0; i < std::size(sizes); i++) {
        std::string name = "f";
        name += std::to_string(i);
        write_file(name, vector_message(sizes[i]));
        if (i == cut_line)
            cut = list.size() + 40;
        if (i < cut_line)
            reports += name + ": OK\n";
        list += vector_digest(64, sizes[i]) + "  " + name + "\n";
    }
    write_file("list", list);
    const std::string read_error = "gravik: list: read error\n";
    const std::string improper =
        "gravik: list: " + std::to_string(cut_line + 1) + ": improperly formatted BLAKE2b checksum line\n";
    const cli_case cases[] = {
        {{"-c", "list"}, reports, read_error, 1},
        {{"-c", "-w", "list"}, reports, improper + read_error, 1},
    };
    for (const auto &c : cases) {
        for (const char *jobs : {"1", "3", "0"}) {
            SCOPED_TRACE(command_trace(c.args) + ", -j " + jobs);
            std::vector<std::string> args = {"-j", jobs};
            args.insert(args.end(), c.args.begin(), c.args.end());
            write_file("fault-log", "");
            expect_result(run_program(gravik_run(
                              args, {"GRAVIK_FAULT_CALL=stream-read", "GRAVIK_FAULT_NAME=list",
                                     "GRAVIK_FAULT_OFFSET=" + std::to_string(cut)})),
                          c);
            EXPECT_EQ(fault_log(), "read list\n");
        }
    }
}

}  // namespace
