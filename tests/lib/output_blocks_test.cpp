// SPDX-License-Identifier: MIT
// Standard output in blocks: when lines gather, how large a block is for
// each kind of output, when a line makes the block go out first, and what a
// flush into a regular file does with signals. Standard output is the
// process's own, so each case runs in a child process, set up as the
// program sets itself up, and ends with status 0 when all it saw was right.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <stdio_ext.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/globals.h"
#include "lib/output_blocks.h"
#include "support/temp_dir.h"

namespace {

enum class sink { pipe, socket, file };

struct sink_ends {
    int write_end;
    int read_end;  // -1 for a file
};

// In the child: standard output goes to a fresh sink of this kind,
// line-buffered as the program starts it.
sink_ends take_stdout(sink kind, const std::string &file)
{
    int ends[2] = {-1, -1};
    if (kind == sink::pipe)
        (void)!pipe(ends);
    else if (kind == sink::socket)
        (void)!socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
    else
        ends[1] = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(ends[1], STDOUT_FILENO);
    // A buffer of its own, as the stream the test's framework has used
    // keeps its fully buffered pointers under a mere change of mode.
    static char buffer[BUFSIZ];
    setvbuf(stdout, buffer, _IOLBF, sizeof buffer);
    return {ends[1], ends[0]};
}

size_t reached(const sink_ends &ends)
{
    if (ends.read_end < 0) {
        struct stat file;
        fstat(STDOUT_FILENO, &file);
        return static_cast<size_t>(file.st_size);
    }
    int bytes = 0;
    ioctl(ends.read_end, FIONREAD, &bytes);
    return static_cast<size_t>(bytes);
}

// The child's own check: a failure says what it saw, and ends the child.
void require(bool ok, const char *what, size_t seen)
{
    if (ok)
        return;
    fprintf(stderr, "%s (saw %zu)\n", what, seen);
    _exit(1);
}

// Runs the steps in a child process, which passes when they end.
template <typename steps_function>
void in_child(steps_function steps)
{
    EXPECT_EXIT(
        {
            steps();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

class output_blocks_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        fflush(nullptr);  // nothing of the parent's to be written twice
    }
    std::string out_file() const { return dir + "/out"; }
};

TEST_F(output_blocks_test, lines_gather_only_with_workers_off_a_terminal_and_ended_by_newline)
{
    struct hold_case {
        bool workers;
        bool terminal;
        char end;
        bool held;
    };
    const hold_case cases[] = {
        {true, false, '\n', true},
        {false, false, '\n', false},
        {true, true, '\n', false},
        // NUL-ended lines stay as the program starts them: held until the
        // end or a full buffer, but never counted as a block.
        {true, false, '\0', false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.workers) + std::to_string(c.terminal) + std::to_string(c.end));
        in_child([&] {
                sink_ends ends = take_stdout(sink::pipe, out_file());
                stdout_is_terminal = c.terminal;
                line_end = c.end;
                output_choose_blocks(c.workers);
                fputs("line", stdout);
                fputc(c.end, stdout);
                require(output_holds_lines() == c.held, "lines held", output_holds_lines());
                if (c.end == '\n')
                    require((reached(ends) == 0) == c.held, "bytes out before a wait", reached(ends));
                output_before_wait();
                require(reached(ends) == (c.end == '\n' ? 5 : 0), "bytes out after a wait", reached(ends));
        });
    }
}

TEST_F(output_blocks_test, a_block_into_a_pipe_or_a_socket_is_one_write_that_goes_whole)
{
    struct size_case {
        sink kind;
        size_t bytes;
    };
    const size_case cases[] = {{sink::pipe, PIPE_BUF}, {sink::socket, PIPE_BUF}, {sink::file, 1 << 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        in_child([&] {
                take_stdout(c.kind, out_file());
                output_choose_blocks(true);
                require(__fbufsize(stdout) == c.bytes, "block size", __fbufsize(stdout));
        });
    }
}

TEST_F(output_blocks_test, a_line_sends_the_block_out_first_only_when_it_would_not_fit)
{
    in_child([&] {
            sink_ends ends = take_stdout(sink::file, out_file());
            output_choose_blocks(true);
            size_t block = __fbufsize(stdout);
            std::string held(block - 10, 'x');
            held.back() = '\n';
            fputs(held.c_str(), stdout);
            output_make_room(10);
            require(reached(ends) == 0, "a line that fits the rest", reached(ends));
            output_make_room(11);
            require(reached(ends) == held.size(), "a line one byte longer", reached(ends));
    });
}

// What a handler saw when SIGXFSZ, which a write past the file size limit
// raises, reached it.
bool error_seen_in_handler;

void on_too_large(int)
{
    error_seen_in_handler = ferror_unlocked(stdout) != 0;
    errno = EINTR;  // as a handler that does not keep errno would
}

TEST_F(output_blocks_test, a_flush_into_a_file_holds_signals_off_and_leaves_the_mask_and_errno_as_they_were)
{
    in_child([&] {
            take_stdout(sink::file, out_file());
            output_choose_blocks(true);
            struct sigaction too_large = {};
            too_large.sa_handler = on_too_large;
            sigaction(SIGXFSZ, &too_large, nullptr);
            sigset_t before, after;
            sigemptyset(&before);
            sigaddset(&before, SIGUSR1);
            sigprocmask(SIG_SETMASK, &before, nullptr);
            struct rlimit small = {16, 16};
            setrlimit(RLIMIT_FSIZE, &small);
            fputs("a line longer than the limit on the file's size\n", stdout);
            int result = output_flush();
            int error = errno;
            require(result == EOF && error == EFBIG, "the flush's error", static_cast<size_t>(error));
            // Held off during the write, the signal came once the write had failed.
            require(error_seen_in_handler, "signal delivered in the middle of the write", 0);
            sigprocmask(SIG_SETMASK, nullptr, &after);
            require(sigismember(&after, SIGUSR1) && !sigismember(&after, SIGTERM) &&
                        !sigismember(&after, SIGXFSZ),
                    "the mask after the flush", 0);
    });
}

void on_alarm(int) {}

// A reader that stops reading must not keep a run from being stopped: a
// flush into a pipe stays interruptible.
TEST_F(output_blocks_test, a_flush_into_a_stalled_pipe_can_be_interrupted)
{
    in_child([&] {
            sink_ends ends = take_stdout(sink::pipe, out_file());
            pid_t held = getpid();
            if (fork() == 0) {  // a watchdog, should the signal be held off; it dies with the child
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() == held) {
                    sleep(20);
                    kill(held, SIGKILL);
                }
                _exit(0);
            }
            output_choose_blocks(true);
            int flags = fcntl(ends.write_end, F_GETFL);
            fcntl(ends.write_end, F_SETFL, flags | O_NONBLOCK);
            char fill[4096] = {};
            while (write(ends.write_end, fill, sizeof fill) > 0)
                ;
            fcntl(ends.write_end, F_SETFL, flags);
            struct sigaction alarm_action = {};
            alarm_action.sa_handler = on_alarm;
            sigaction(SIGALRM, &alarm_action, nullptr);
            fputs("a line for a pipe that is full\n", stdout);
            alarm(1);
            int result = output_flush();
            require(result == EOF && errno == EINTR, "the interrupted flush", static_cast<size_t>(errno));
    });
}

}  // namespace
