// SPDX-License-Identifier: MIT
// The hash window in process: entries finish in the order they were added,
// with or without workers; workers read ahead only regular files that are
// not the process's own, and a file they leave is hashed at its turn as
// hash_named_file hashes it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <numeric>
#include <poll.h>
#include <pty.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "driver/globals.h"
#include "parallel/hash_window.h"
#include "parallel/job_queue.h"
#include "lib/progress.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

class hash_window_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        reset_globals();
        // Appended, since g++ 12 takes "f" + a temporary for an overlapping copy.
        for (size_t size : {0, 3, 64, 129})
            write_file(std::string("f").append(std::to_string(size)), vector_message(size));
    }

    void TearDown() override
    {
        reset_globals();
        temp_dir_test::TearDown();
    }
};

// An entry's result: its digest, or "missing", "failed" or "no file".
std::string result_of(const finished_entry &entry)
{
    const file_job &job = entry.slot->job;
    if (job.name == nullptr)
        return "no file";
    if (!entry.ok)
        return "failed";
    if (entry.missing)
        return "missing";
    return to_hex(job.digest, job.digest_len);
}

struct window_run {
    std::vector<std::string> results;
    std::vector<bool> read_ahead;  // with workers: whether the file was read before its turn
    std::vector<uint64_t> hashed;  // the bytes each named file counted as hashed
};

// Workers beside this thread, with a processor each.
window_workers with_workers(unsigned workers, const file_set &left_alone = {})
{
    return {workers, workers + 1, false, left_alone};
}

// No worker: this thread alone, reading ahead in lanes where a row of them
// beats one message at a time here (else one file at a time).
const window_workers lanes_alone{.workers = 0,
                                  .processors = 1,
                                  .one_per_processor = false,
                                  .left_alone = {},
                                  .lanes_alone = true};

// Lets the window's workers start now, each with a processor.
void allow_now(hash_window *window)
{
    job_queue_allow_workers(window->queue, {window->plan.processors, window->plan.workers});
}

// Adds every name (empty: no file) at its digest length, finishing the
// oldest entry whenever the window is full, then the rest.
window_run run_window(const window_workers &workers,
                      const std::vector<std::pair<std::string, size_t>> &files,
                      const hash_key &key = {nullptr, 0})
{
    hash_window window = hash_window_open(workers, key, false);
    // The files are small: without this, the workers would start only
    // after a while.
    if (window.queue != nullptr)
        allow_now(&window);
    window_run run;
    auto finish = [&] {
        finished_entry entry = hash_window_finish(&window, false);
        run.results.push_back(result_of(entry));
        if (entry.slot->job.name != nullptr)
            run.hashed.push_back(*entry.slot->job.hashed);
        if (workers.workers > 0 && entry.slot->job.name != nullptr)
            run.read_ahead.push_back(entry.slot->read_ahead);
    };
    for (const auto &[name, digest_len] : files) {
        if (hash_window_full(window))
            finish();
        hash_window_add(&window, name.empty() ? nullptr : name.c_str(), {nullptr, nullptr},
                        digest_len);
    }
    while (hash_window_pending(window) > 0)
        finish();
    hash_window_close(&window);
    return run;
}

TEST_F(hash_window_test, entries_finish_in_order_with_and_without_workers)
{
    opt_ignore_missing = true;
    const std::vector<std::pair<std::string, size_t>> files = {
        {path("f129"), 64}, {path("gone"), 64}, {path("f0"), 64},
        {"", 0},            {path("f64"), 32},  {path("f3"), 64}};
    const std::vector<std::string> expected = {vector_digest(64, 129), "missing",
                                               vector_digest(64, 0),   "no file",
                                               vector_digest(32, 64),  vector_digest(64, 3)};
    EXPECT_EQ(run_window({}, files).results, expected);
    EXPECT_EQ(run_window(with_workers(3), files).results, expected);
    // Workers without a processor to run on: this thread hashes every file.
    EXPECT_EQ(run_window({3, 1, false, {}}, files).results, expected);
    // Every entry twice, so that lanes take several files at once.
    std::vector<std::pair<std::string, size_t>> twice = files;
    twice.insert(twice.end(), files.begin(), files.end());
    std::vector<std::string> expected_twice = expected;
    expected_twice.insert(expected_twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(run_window(lanes_alone, twice).results, expected_twice);
}

// A job for a file to hash ahead at 64 bytes, unkeyed.
file_job job_for(const char *name, const file_set &left_alone)
{
    file_job job{};
    job.name = name;
    job.listed = {nullptr, nullptr};
    job.digest_len = 64;
    job.left_alone = left_alone;
    return job;
}

// Every keyed vector through the window, with workers and without: a file
// is keyed alike at its turn, read ahead and in lanes, the empty one
// included, and counts its own bytes, which the window adds up.
TEST_F(hash_window_test, keyed_vectors_with_and_without_workers)
{
    for (size_t key_bytes : {1, 16, 32, 64}) {
        SCOPED_TRACE("key of " + std::to_string(key_bytes) + " bytes");
        const std::string key = counting_bytes(key_bytes);
        std::vector<std::pair<std::string, size_t>> files;
        std::vector<std::string> expected;
        std::vector<uint64_t> lengths;
        for (const auto &v : load_keyed_vectors()) {
            if (v.key_bytes != key_bytes)
                continue;
            const std::string name = std::string("k").append(std::to_string(v.input_bytes));
            files.push_back({write_file(name, counting_bytes(v.input_bytes)), v.digest_bytes});
            expected.push_back(v.digest_hex);
            lengths.push_back(v.input_bytes);
        }
        const hash_key view{reinterpret_cast<const unsigned char *>(key.data()), key.size()};
        for (const window_workers &workers : {window_workers{}, with_workers(3), lanes_alone}) {
            window_run run = run_window(workers, files, view);
            EXPECT_EQ(run.results, expected) << workers.workers << " workers";
            EXPECT_EQ(run.hashed, lengths) << workers.workers << " workers";
        }
    }
}

// Lines that a pseudo-terminal's master reads, drawn as the progress line
// draws them; the reader of the terminal keeps them here.
struct drawn_lines {
    std::mutex lock;
    std::vector<std::string> lines;
};

// The counts of bytes the lines show, "0 files  1.2 GB  ..." giving "1.2 GB".
std::set<std::string> byte_counts(const std::vector<std::string> &lines)
{
    std::set<std::string> counts;
    for (const auto &line : lines) {
        size_t start = line.find("  ") + 2;
        counts.insert(line.substr(start, line.find("  ", start) - start));
    }
    return counts;
}

// Bytes as the line shows them: "12.3 MB" gives 12300000.
double bytes_shown(const std::string &count)
{
    static const std::string units = "BkMGTPE";
    size_t unit = units.find(count[count.find(' ') + 1]);
    return std::stod(count) * std::pow(1000.0, static_cast<double>(unit));
}

void read_lines_drawn(int master, drawn_lines *drawn, const std::atomic<bool> *done)
{
    std::string bytes;
    while (!*done) {
        pollfd ready = {master, POLLIN, 0};
        char buffer[4096];
        ssize_t got = poll(&ready, 1, 20) > 0 ? read(master, buffer, sizeof buffer) : 0;
        if (got > 0)
            bytes.append(buffer, static_cast<size_t>(got));
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = bytes.find("\x1b[K", at)) != std::string::npos; at = end + 3)
            if (bytes[at] == '\r' && end > at + 1)
                lines.push_back(bytes.substr(at + 1, end - at - 1));
        std::lock_guard<std::mutex> hold(drawn->lock);
        drawn->lines = lines;
    }
}

// Waits until the lines drawn so far pass `test`, for 20 seconds at most.
template <typename line_test>
void await_lines(drawn_lines *drawn, line_test test)
{
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard<std::mutex> hold(drawn->lock);
        if (test(drawn->lines))
            return;
    }
    ADD_FAILURE() << "the line was not drawn as awaited";
}

// The progress line counts what workers have hashed: while this thread
// hashes standard input (a pipe written slowly) at its turn, with a worker
// on a later file; then while this thread waits for the worker, waking to
// draw as often as it may. Standard error is a pseudo-terminal meanwhile.
// The worker's file would take minutes, and is cut short at the end.
TEST_F(hash_window_test, progress_counts_what_workers_hash)
{
    const std::string sparse = write_file("sparse", "");
    ASSERT_EQ(truncate(sparse.c_str(), off_t{64} << 30), 0);
    const std::string small = path("f3");
    int master, slave, input[2];
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(pipe(input), 0);
    int saved_input = dup(STDIN_FILENO), saved_error = dup(STDERR_FILENO);
    dup2(input[0], STDIN_FILENO);
    dup2(slave, STDERR_FILENO);
    ASSERT_TRUE(progress_start(true));
    hash_window window = hash_window_open(with_workers(1), {nullptr, 0}, true);
    allow_now(&window);
    for (const char *name : {"-", sparse.c_str(), small.c_str()})
        hash_window_add(&window, name, {nullptr, nullptr}, 64);
    // The worker has the file once its count moves.
    std::atomic_ref<uint64_t> hashed(window.hashed[1]);
    for (int tries = 0; tries < 3000 && hashed.load() == 0; tries++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(hashed.load(), 0u);

    drawn_lines drawn;
    std::atomic<bool> done{false};
    std::thread reader(read_lines_drawn, master, &drawn, &done);
    std::atomic<uint64_t> fed{0};
    std::thread feeder([&] {
        const std::string piece(32768, 'i');
        // Far more than standard input was given, at a piece a tenth of a second.
        await_lines(&drawn, [&](const std::vector<std::string> &lines) {
            if (write(input[1], piece.data(), piece.size()) > 0)
                fed += piece.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(90));
            for (const auto &count : byte_counts(lines))
                if (bytes_shown(count) > 10e6 && fed < 1e6)
                    return true;
            return false;
        });
        close(input[1]);
        await_lines(&drawn, [](const std::vector<std::string> &lines) {
            std::vector<std::string> waiting;
            for (const auto &line : lines)
                if (line.rfind("1 file  ", 0) == 0)
                    waiting.push_back(line);
            return byte_counts(waiting).size() >= 2;
        });
        EXPECT_EQ(truncate(sparse.c_str(), 0), 0);
    });
    for (int entry = 0; entry < 3; entry++)
        EXPECT_TRUE(hash_window_finish(&window, false).ok) << entry;
    feeder.join();
    hash_window_close(&window);
    progress_end();
    done = true;
    reader.join();
    clearerr(stdin);
    dup2(saved_input, STDIN_FILENO);
    dup2(saved_error, STDERR_FILENO);
    for (int fd : {saved_input, saved_error, input[0], slave, master})
        close(fd);
    for (const auto &line : drawn.lines)
        EXPECT_TRUE(line.rfind("0 files  ", 0) == 0 || line.rfind("1 file  ", 0) == 0) << line;
}

file_identity identity_of(const std::string &name)
{
    struct stat file {};
    EXPECT_EQ(stat(name.c_str(), &file), 0) << name;
    return {file.st_dev, file.st_ino};
}

// Everything the master side of the terminal holds, read until it stays
// empty for a tenth of a second.
std::string read_terminal(int master)
{
    std::string bytes;
    char buffer[4096];
    for (pollfd ready = {master, POLLIN, 0}; poll(&ready, 1, 100) > 0;) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

// The files done and their bytes, and how many files there are in all:
// those added before the run said how many more would come, and those
// after; an entry that names no file is none of them. The line is drawn
// once it is due, after the window has closed, so that it shows the counts
// at the end and nothing in flight; standard error is a pseudo-terminal
// meanwhile.
TEST_F(hash_window_test, progress_counts_the_files_done_their_bytes_and_the_total)
{
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int saved_error = dup(STDERR_FILENO);
    dup2(slave, STDERR_FILENO);
    for (const window_workers &workers : {window_workers{}, with_workers(2)}) {
        SCOPED_TRACE(std::to_string(workers.workers) + " workers");
        ASSERT_TRUE(progress_start(true));
        hash_window window = hash_window_open(workers, {nullptr, 0}, true);
        if (window.queue != nullptr)
            allow_now(&window);
        auto add_and_finish = [&](const std::string &name) {
            hash_window_add(&window, name.empty() ? nullptr : name.c_str(), {nullptr, nullptr},
                            64);
            hash_window_finish(&window, false);
        };
        add_and_finish(path("f64"));
        hash_window_expect(&window, 2);
        for (const std::string &name : {std::string(), path("f129"), path("f3")})
            add_and_finish(name);
        hash_window_close(&window);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        progress_show();
        progress_end();
        const std::string drawn = read_terminal(master);
        size_t line = drawn.rfind('\r', drawn.size() - std::strlen("\r\x1b[K") - 1);
        ASSERT_NE(line, std::string::npos) << drawn;
        EXPECT_EQ(drawn.substr(line + 1, std::strlen("3 of 3 files  196 B  ")),
                  "3 of 3 files  196 B  ")
            << drawn;
    }
    dup2(saved_error, STDERR_FILENO);
    for (int fd : {saved_error, slave, master})
        close(fd);
}

// Only regular files are read ahead, and none of the process's own, by
// whatever name. What is left is hashed, or reported, at its turn, which
// the thread that prints may also come to before a worker does.
TEST_F(hash_window_test, workers_read_ahead_only_regular_files_not_their_own)
{
    mkdir(path("dir").c_str(), 0755);
    ASSERT_EQ(symlink(path("f64").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(link(path("f129").c_str(), path("hard").c_str()), 0);
    const file_set own = {{identity_of(path("f3")), identity_of(path("f129"))}, 2};
    const struct {
        std::string name;
        std::string result;
        bool read_ahead;
    } cases[] = {
        {path("f0"), vector_digest(64, 0), true},
        {path("link"), vector_digest(64, 64), true},
        {path("f3"), vector_digest(64, 3), false},
        {path("hard"), vector_digest(64, 129), false},
        {"/dev/null", vector_digest(64, 0), false},
        {path("dir"), "failed", false},
        {path("gone"), "failed", false},
    };
    std::vector<std::pair<std::string, size_t>> files;
    std::vector<std::string> results;
    unsigned char buffer[hash_read_buffer_bytes];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        file_job job = job_for(c.name.c_str(), own);
        EXPECT_EQ(hash_file_ahead(&job, buffer, false), c.read_ahead);
        if (c.read_ahead) {
            EXPECT_EQ(job.result.failure, 0);
            EXPECT_EQ(to_hex(job.digest, 64), c.result);
        }
        files.push_back({c.name, 64});
        results.push_back(c.result);
    }
    testing::internal::CaptureStderr();
    window_run run = run_window(with_workers(2, own), files);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.results, results);
    for (size_t i = 0; i < std::size(cases); i++)
        EXPECT_TRUE(cases[i].read_ahead || !run.read_ahead[i]) << cases[i].name;
    EXPECT_NE(err.find(path("dir") + ": Is a directory\n"), std::string::npos) << err;
    EXPECT_NE(err.find(path("gone") + ": No such file or directory\n"), std::string::npos) << err;
}

// A read that fails, before its turn or at it, is reported at its turn as
// hash_named_file reports it, and only for that file.
TEST_F(hash_window_test, a_failed_read_is_reported_at_its_turn)
{
    // A regular file whose first read fails: nothing is mapped at address 0.
    const char *unreadable = "/proc/self/mem";
    unsigned char buffer[hash_read_buffer_bytes];
    file_job job = job_for(unreadable, {});
    ASSERT_TRUE(hash_file_ahead(&job, buffer, false));
    EXPECT_EQ(job.result.failure, EIO);
    std::vector<std::pair<std::string, size_t>> files;
    std::vector<std::string> expected;
    for (int i = 0; i < 8; i++) {
        files.push_back({i % 3 == 1 ? unreadable : path("f129"), 64});
        expected.push_back(i % 3 == 1 ? "failed" : vector_digest(64, 129));
    }
    testing::internal::CaptureStderr();
    window_run run = run_window(with_workers(2), files);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.results, expected);
    const std::string report = std::string(": ") + unreadable + ": Input/output error\n";
    size_t reports = 0;
    for (size_t at = err.find(report); at != std::string::npos; at = err.find(report, at + 1))
        reports++;
    EXPECT_EQ(reports, 3u) << err;
}

// A file found in a walk is opened relative to its directory's descriptor
// by its name there, ahead of its turn or at it: what is no longer a
// regular file is passed over, not reported; what is gone is reported.
TEST_F(hash_window_test, listed_files_are_opened_in_their_directory)
{
    mkdir(path("d").c_str(), 0755);
    write_file("d/f", vector_message(129));
    mkdir(path("d/sub").c_str(), 0755);
    ASSERT_EQ(mkfifo(path("d/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("f", path("d/link").c_str()), 0);
    int fd = open(path("d").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    open_directory directory{fd, 1, false, 1};
    // Renamed: the names of the entries no longer lead there.
    ASSERT_EQ(rename(path("d").c_str(), path("moved").c_str()), 0);
    const struct {
        const char *entry;
        std::string result;
    } cases[] = {
        {"f", vector_digest(64, 129)}, {"fifo", "passed over"}, {"link", "passed over"},
        {"sub", "passed over"},        {"gone", "failed"},      {"f", vector_digest(64, 129)},
    };
    for (const window_workers &workers : {window_workers{}, with_workers(2)}) {
        hash_window window = hash_window_open(workers, {nullptr, 0}, false);
        if (window.queue != nullptr)
            allow_now(&window);
        std::vector<std::string> names, results;
        for (const auto &c : cases)
            names.push_back(std::string("d/") + c.entry);
        auto finish = [&] {
            finished_entry entry = hash_window_finish(&window, false);
            results.push_back(entry.passed_over ? "passed over" : result_of(entry));
        };
        testing::internal::CaptureStderr();
        for (size_t i = 0; i < std::size(cases); i++) {
            if (hash_window_full(window))
                finish();
            hash_window_add(&window, names[i].c_str(), {&directory, cases[i].entry}, 64);
        }
        while (hash_window_pending(window) > 0)
            finish();
        std::string err = testing::internal::GetCapturedStderr();
        hash_window_close(&window);
        ASSERT_EQ(results.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); i++)
            EXPECT_EQ(results[i], cases[i].result) << cases[i].entry;
        EXPECT_NE(err.find("d/gone: No such file or directory\n"), std::string::npos) << err;
    }
    close(fd);
}

// Workers may start at once at the turn of a large file with more waiting,
// rather than after this thread has hashed alone for a while.
TEST_F(hash_window_test, a_large_file_with_more_waiting_lets_workers_start_at_its_turn)
{
    write_file("large", vector_message(large_file_bytes));
    const std::string names[] = {path("large"), path("f0"), path("f3")};
    hash_window window = hash_window_open(with_workers(2), {nullptr, 0}, false);
    for (const auto &name : names)
        hash_window_add(&window, name.c_str(), {nullptr, nullptr}, 64);
    EXPECT_FALSE(job_queue_workers_allowed(window.queue));
    EXPECT_TRUE(hash_window_finish(&window, false).ok);
    EXPECT_TRUE(job_queue_workers_allowed(window.queue));
    EXPECT_EQ(result_of(hash_window_finish(&window, false)), vector_digest(64, 0));
    EXPECT_EQ(result_of(hash_window_finish(&window, false)), vector_digest(64, 3));
    hash_window_close(&window);
}

// Small files let workers start only once this thread has hashed alone for
// a while, with more than the oldest waiting; a single file never does.
TEST_F(hash_window_test, workers_start_after_this_thread_has_hashed_alone_for_a_while)
{
    const std::string names[] = {path("f0"), path("f3"), path("f64"), path("f129")};
    hash_window window = hash_window_open(with_workers(2), {nullptr, 0}, false);
    hash_window_add(&window, names[0].c_str(), {nullptr, nullptr}, 64);
    std::this_thread::sleep_for(std::chrono::nanoseconds(2 * solo_ns));
    EXPECT_EQ(result_of(hash_window_finish(&window, false)), vector_digest(64, 0));
    EXPECT_FALSE(job_queue_workers_allowed(window.queue));
    for (size_t i = 1; i < std::size(names); i++)
        hash_window_add(&window, names[i].c_str(), {nullptr, nullptr}, 64);
    EXPECT_EQ(result_of(hash_window_finish(&window, false)), vector_digest(64, 3));
    EXPECT_TRUE(job_queue_workers_allowed(window.queue));
    EXPECT_EQ(result_of(hash_window_finish(&window, false)), vector_digest(64, 64));
    EXPECT_EQ(result_of(hash_window_finish(&window, false)), vector_digest(64, 129));
    hash_window_close(&window);
}

}  // namespace
