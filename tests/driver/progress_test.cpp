// SPDX-License-Identifier: MIT
// --progress on a pseudo-terminal: the line appears on a slow run and never
// in a pipe or a file, is erased before every diagnostic and output line on
// its terminal, at the end and when a signal ends the run, is cut to the
// terminal's width, and changes neither standard output nor the exit
// status. The runs are made slow by standard input or a FIFO that the test
// writes a piece at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "lib/quote.h"
#include "support/cli_case.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// What a terminal shows of these bytes: a carriage return goes back to the
// start of the line, ESC [ K clears the line from there to its end, and a
// newline starts the next line (as a terminal that adds the carriage
// return). An empty last line is left out.
std::string screen_of(const std::string &bytes)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        std::string &line = lines.back();
        if (bytes[i] == '\r') {
            column = 0;
        } else if (bytes[i] == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
            line.erase(std::min(column, line.size()));
            i += 2;
        } else {
            if (column < line.size())
                line[column] = bytes[i];
            else
                line.push_back(bytes[i]);
            column++;
        }
    }
    std::string shown;
    for (size_t i = 0; i < lines.size(); i++)
        if (i + 1 < lines.size() || !lines[i].empty())
            shown += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return shown;
}

const std::regex drawn_line("\r([^\r\n\x1b]+)\x1b\\[K");

// The texts of the lines drawn, in order.
std::vector<std::string> lines_drawn(const std::string &bytes)
{
    std::vector<std::string> drawn;
    for (std::sregex_iterator it(bytes.begin(), bytes.end(), drawn_line), end; it != end; ++it)
        drawn.push_back((*it)[1]);
    return drawn;
}

// The bytes less every line drawn and every erasure.
std::string without_lines(const std::string &bytes)
{
    return std::regex_replace(std::regex_replace(bytes, drawn_line, ""), std::regex("\r\x1b\\[K"),
                              "");
}

// Files done (of how many), bytes, speed, time and the name.
const std::regex line_form(
    R"(^(\d+)( of (\d+))? files?  (\d+ B|\d+\.\d [kMGTPE]B)  \d+\.\d MB/s  \d+:\d\d(:\d\d)?  (.*)$)");

void expect_well_formed(const std::vector<std::string> &drawn)
{
    for (const auto &line : drawn)
        EXPECT_TRUE(std::regex_match(line, line_form)) << line;
}

const std::string piece(32768, 'p');

class progress_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        write_file("a", "abc");
        write_file("b", std::string(100000, 'b'));
    }

    // gravik --progress with these arguments, standard error on a terminal
    // and standard output where `output` says.
    program_run on_terminal(const std::vector<std::string> &args,
                            stream_setup output = stream_setup::pipe) const
    {
        program_run run;
        run.argv = {"gravik", "--progress"};
        run.argv.insert(run.argv.end(), args.begin(), args.end());
        run.cwd = dir;
        run.stdout_setup = output;
        run.stderr_setup = stream_setup::terminal;
        run.terminal_columns = 100;
        return run;
    }

    // Feeds standard input a piece, then another once the quiet half
    // second is over, and so on until a line has been drawn where `shown`
    // says; true once it has. The bytes fed are added to *input.
    static bool feed_until_drawn(running_program *running, bool shown_on_stdout,
                                 std::string *input)
    {
        auto drawn = [shown_on_stdout](const program_result &r) {
            return !lines_drawn(shown_on_stdout ? r.out : r.err).empty();
        };
        for (int pieces = 0; pieces < 100 && !drawn(running->result); pieces++) {
            EXPECT_TRUE(feed_program(running, piece));
            *input += piece;
            await_result(running, drawn, pieces == 0 ? 0.6 : 0.2);
        }
        return drawn(running->result);
    }

    // A run made slow that way, then ended with `rest`; the whole input
    // in *input.
    static program_result slow_run(const program_run &run, bool shown_on_stdout,
                                   const std::string &rest, std::string *input)
    {
        running_program running = start_program(run);
        input->clear();
        EXPECT_TRUE(feed_until_drawn(&running, shown_on_stdout, input)) << "no line was drawn";
        *input += rest;
        return finish_program(&running, rest);
    }
};

TEST_F(progress_test, appears_on_a_slow_run_and_is_gone_at_the_end)
{
    std::string input;
    program_result r = slow_run(on_terminal({"-"}), false, "the end", &input);
    expect_result(r, {{}, run_gravik({"-"}, dir, input).out, r.err, 0});
    std::vector<std::string> drawn = lines_drawn(r.err);
    expect_well_formed(drawn);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn[0].rfind("0 of 1 file  ", 0), 0u) << drawn[0];
    EXPECT_EQ(drawn[0].substr(drawn[0].size() - 3), "  -") << drawn[0];
    EXPECT_EQ(screen_of(r.err), "");
    EXPECT_EQ(without_lines(r.err), "");
}

// How many files there are is shown once it is known: from the start for
// operands given, once the walk or the names have ended with -r or
// --files0-from, never in check mode. Standard input is the slow file. The
// walk after it holds more files than a run reads ahead, so that it has
// not ended when standard input is read.
TEST_F(progress_test, the_number_of_files_once_it_is_known)
{
    write_file("names", std::string("a\0-\0", 4));
    mkdir(path("many").c_str(), 0755);
    for (int i = 0; i < 40; i++)
        write_file("many/" + std::to_string(i), "");
    write_file("list", run_gravik({"a"}, dir).out + std::string(128, '0') + "  -\n");
    const struct {
        std::vector<std::string> args;
        std::string counts;
    } cases[] = {
        {{"-", "a"}, "0 of 2 files  "},
        {{"a", "-"}, "1 of 2 files  "},
        {{"-r", "-", "many"}, "0 files  "},
        {{"-r", "a", "-"}, "1 of 2 files  "},
        {{"--files0-from=names"}, "1 of 2 files  "},
        {{"-c", "list"}, "1 file  "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(command_trace(c.args));
        std::string input;
        program_result r = slow_run(on_terminal(c.args), false, "", &input);
        std::vector<std::string> drawn = lines_drawn(r.err);
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn[0].rfind(c.counts, 0), 0u) << drawn[0];
    }
}

// A run that lasts less than half a second shows nothing.
TEST_F(progress_test, a_short_run_shows_nothing)
{
    program_result r = run_program(on_terminal({"a", "gone"}));
    expect_result(r, {{}, run_gravik({"a"}, dir).out, "gravik: gone: No such file or directory\n",
                      1});
}

// Standard input fed as fast as it is read, a piece at a time, for a
// second and a half after the quiet half second: a piece is hashed many
// times in a tenth of a second, and the line is drawn at most ten times a
// second of the whole run.
TEST_F(progress_test, drawn_at_most_ten_times_a_second)
{
    auto start = std::chrono::steady_clock::now();
    running_program running = start_program(on_terminal({"-"}));
    std::string input;
    EXPECT_TRUE(feed_until_drawn(&running, false, &input));
    auto feeding_ends = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < feeding_ends && feed_program(&running, piece)) {
    }
    program_result r = finish_program(&running, "");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0);
    const size_t drawn = lines_drawn(r.err).size();
    EXPECT_GE(drawn, 2u);
    EXPECT_LE(drawn, static_cast<size_t>(10 * seconds) + 1) << seconds << " s";
}

// With lines ended by NUL, no line of output on the same terminal could
// be kept apart from it: nothing is drawn.
TEST_F(progress_test, nothing_drawn_beside_lines_ended_by_nul_on_the_same_terminal)
{
    running_program running = start_program(on_terminal({"-z", "-"}, stream_setup::terminal));
    std::string input;
    for (int pieces = 0; pieces < 6; pieces++) {
        feed_program(&running, piece);
        input += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    program_result r = finish_program(&running, "");
    expect_result(r, {{}, run_gravik({"-z", "-"}, dir, input).out, "", 0});
}

// The same slow run, its standard error a pipe or a file: nothing but the
// diagnostics.
TEST_F(progress_test, never_drawn_in_a_pipe_or_a_file)
{
    for (stream_setup error : {stream_setup::pipe, stream_setup::file}) {
        program_run run = on_terminal({"-", "gone"});
        run.stderr_setup = error;
        run.stderr_path = path("err");
        running_program running = start_program(run);
        feed_program(&running, piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        feed_program(&running, piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        program_result r = finish_program(&running, piece);
        if (error == stream_setup::file)
            r.err = read_file("err");
        expect_result(r, {{}, run_gravik({"-"}, dir, piece + piece + piece).out,
                          "gravik: gone: No such file or directory\n", 1});
    }
}

// A diagnostic erases the line first, with standard output elsewhere.
TEST_F(progress_test, a_diagnostic_erases_the_line_first)
{
    std::string input;
    program_result r = slow_run(on_terminal({"-", "gone", "a"}), false, "", &input);
    expect_result(r, {{}, run_gravik({"-", "a"}, dir, input).out, r.err, 1});
    const std::string message = "gravik: gone: No such file or directory\n";
    EXPECT_NE(r.err.find("\r\x1b[K" + message), std::string::npos) << r.err;
    EXPECT_EQ(screen_of(r.err), message);
    EXPECT_EQ(without_lines(r.err), message);
}

// With standard output on the same terminal, every line of output and
// every diagnostic is whole on the screen, in generation and in check
// mode: what the terminal shows is what the run without the line shows.
TEST_F(progress_test, output_lines_on_the_same_terminal_are_whole)
{
    write_file("list", run_gravik({"a", "b"}, dir).out + std::string(128, '0') + "  -\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-", "a", "gone", "b", "-"},
          std::vector<std::string>{"-c", "list"}}) {
        SCOPED_TRACE(command_trace(args));
        std::string input;
        program_result r =
            slow_run(on_terminal(args, stream_setup::terminal), true, "rest", &input);
        program_run plain = on_terminal(args, stream_setup::terminal);
        plain.argv.erase(plain.argv.begin() + 1);
        plain.input = input;
        program_result without = run_program(plain);
        EXPECT_EQ(r.status, without.status);
        expect_well_formed(lines_drawn(r.out));
        EXPECT_EQ(without_lines(r.out), without.out);
        EXPECT_EQ(screen_of(r.out), screen_of(without.out));
    }
}

// The line fits the terminal, whose width may change during the run; the
// name is quoted as diagnostics quote it, so a byte that would drive the
// terminal never reaches it.
TEST_F(progress_test, cut_to_the_terminals_width_as_it_changes)
{
    const std::string name = "a FIFO whose long name holds an escape \x1b and then more words";
    ASSERT_EQ(mkfifo(path(name).c_str(), 0644), 0);
    program_run run = on_terminal({name});
    run.terminal_columns = 40;
    running_program running = start_program(run);
    int fifo = open(path(name).c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    auto write_piece = [fifo] { return write(fifo, piece.data(), piece.size()) == 32768; };
    auto drawn = [](const program_result &r) { return !lines_drawn(r.err).empty(); };
    for (int pieces = 0; pieces < 100 && !drawn(running.result); pieces++) {
        EXPECT_TRUE(write_piece());
        await_result(&running, drawn, pieces == 0 ? 0.6 : 0.2);
    }
    const size_t narrow = running.result.err.size();
    winsize wide = {24, 200, 0, 0};
    ASSERT_EQ(ioctl(running.terminal, TIOCSWINSZ, &wide), 0);
    const std::string quoted = std::string("  ") + quote_name(name.c_str());
    auto whole_name = [&quoted, narrow](const program_result &r) {
        for (const auto &line : lines_drawn(r.err.substr(narrow)))
            if (line.size() > quoted.size() &&
                line.compare(line.size() - quoted.size(), quoted.size(), quoted) == 0)
                return true;
        return false;
    };
    for (int pieces = 0; pieces < 100 && !whole_name(running.result); pieces++) {
        EXPECT_TRUE(write_piece());
        await_result(&running, whole_name, 0.2);
    }
    close(fifo);
    program_result r = finish_program(&running, "");
    EXPECT_EQ(r.status, 0);
    const std::vector<std::string> before = lines_drawn(r.err.substr(0, narrow));
    ASSERT_FALSE(before.empty());
    for (const auto &line : before)
        EXPECT_EQ(line.size(), 39u) << line;
    EXPECT_TRUE(whole_name(r));
    expect_well_formed(lines_drawn(r.err));
    EXPECT_EQ(without_lines(r.err).find('\x1b'), std::string::npos);
    EXPECT_EQ(screen_of(r.err), "");
}

// A terminal that hangs up ends the drawing, not the run.
TEST_F(progress_test, a_terminal_that_hangs_up_ends_the_drawing_not_the_run)
{
    running_program running = start_program(on_terminal({"-", "b"}));
    std::string input;
    EXPECT_TRUE(feed_until_drawn(&running, false, &input));
    hang_up_terminal(&running);
    for (int pieces = 0; pieces < 5; pieces++) {
        feed_program(&running, piece);
        input += piece;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    program_result r = finish_program(&running, "");
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, run_gravik({"-", "b"}, dir, input).out);
}

// An interrupt, a termination or a hang-up erases the line, and the program
// then dies of it, as it would without the line; a signal that was ignored
// when the program started stays ignored.
TEST_F(progress_test, a_signal_that_ends_the_run_erases_the_line_first)
{
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        running_program running = start_program(on_terminal({"-"}));
        std::string input;
        EXPECT_TRUE(feed_until_drawn(&running, false, &input));
        kill(running.pid, signal_number);
        program_result r = finish_program(&running, "");
        EXPECT_EQ(r.signal, signal_number);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\x1b[K");
        EXPECT_EQ(screen_of(r.err), "");
    }
    // The tests ignore SIGPIPE, and so does the program they start.
    running_program running = start_program(on_terminal({"-"}));
    std::string input;
    EXPECT_TRUE(feed_until_drawn(&running, false, &input));
    kill(running.pid, SIGPIPE);
    program_result r = finish_program(&running, "more");
    EXPECT_EQ(r.signal, 0);
    expect_result(r, {{}, run_gravik({"-"}, dir, input + "more").out, r.err, 0});
    EXPECT_EQ(screen_of(r.err), "");
}

// Quick runs show nothing, and whatever they write and return is what the
// run without --progress writes and returns, with any number of jobs.
TEST_F(progress_test, standard_output_and_status_are_those_of_the_run_without_it)
{
    write_file("keyfile", "key");
    std::vector<std::string> many = {"b"};
    for (int i = 0; i < 40; i++)
        many.push_back(write_file(std::string("f").append(std::to_string(i)),
                                  std::string(i * 1000, 'x')));
    write_file("list", run_gravik(many, dir).out + "junk\n");
    const std::vector<std::vector<std::string>> runs = {
        {"a", "gone", "b"}, many, {"-c", "-w", "list", "gone"}, {"--key-file=keyfile", "a", "-"},
        {"-r", "."},
    };
    for (const auto &args : runs)
        for (const std::string jobs : {"1", "4", "0"}) {
            std::vector<std::string> with_jobs = {"-j", jobs};
            with_jobs.insert(with_jobs.end(), args.begin(), args.end());
            SCOPED_TRACE(command_trace(with_jobs));
            program_run run = on_terminal(with_jobs);
            run.input = "typed";
            program_result with = run_program(run);
            run.argv.erase(run.argv.begin() + 1);
            program_result without = run_program(run);
            EXPECT_EQ(with.out, without.out);
            EXPECT_EQ(with.status, without.status);
            EXPECT_EQ(screen_of(with.err), screen_of(without.err));
        }
}

}  // namespace
