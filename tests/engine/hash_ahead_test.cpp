// SPDX-License-Identifier: MIT
// The hash window in process: entries finish in the order they were added,
// with or without workers; workers read ahead only regular files that are
// not the process's own, and a file they leave is hashed at its turn as
// hash_named_file hashes it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/globals.h"
#include "engine/hash_ahead.h"
#include "lib/job_queue.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

class hash_ahead_test : public temp_dir_test {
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
    if (entry.job->name == nullptr)
        return "no file";
    if (!entry.ok)
        return "failed";
    if (entry.missing)
        return "missing";
    return to_hex(entry.job->digest, entry.job->digest_len);
}

struct window_run {
    std::vector<std::string> results;
    std::vector<bool> left;  // with workers: the worker left the file to its turn
};

// Adds every name (empty: no file) at its digest length, finishing the
// oldest entry whenever the window is full, then the rest.
window_run run_window(const hash_workers &workers,
                      const std::vector<std::pair<std::string, size_t>> &files)
{
    hash_window window = hash_window_open(workers);
    window_run run;
    auto finish = [&] {
        finished_entry entry = hash_window_finish(&window);
        run.results.push_back(result_of(entry));
        if (workers.queue != nullptr && entry.job->name != nullptr)
            run.left.push_back(entry.job->left);
    };
    for (const auto &[name, digest_len] : files) {
        if (hash_window_full(window))
            finish();
        hash_window_add(&window, name.empty() ? nullptr : name.c_str(), digest_len);
    }
    while (hash_window_pending(window) > 0)
        finish();
    hash_window_close(&window);
    return run;
}

TEST_F(hash_ahead_test, entries_finish_in_order_with_and_without_workers)
{
    opt_ignore_missing = true;
    const std::vector<std::pair<std::string, size_t>> files = {
        {path("f129"), 64}, {path("gone"), 64}, {path("f0"), 64},
        {"", 0},            {path("f64"), 32},  {path("f3"), 64}};
    const std::vector<std::string> expected = {vector_digest(64, 129), "missing",
                                               vector_digest(64, 0),   "no file",
                                               vector_digest(32, 64),  vector_digest(64, 3)};
    EXPECT_EQ(run_window({}, files).results, expected);
    job_queue *workers = job_queue_start(3, 4, run_file_job, file_job_scratch_bytes);
    ASSERT_NE(workers, nullptr);
    EXPECT_EQ(run_window({workers, {}}, files).results, expected);
    job_queue_stop(workers);
}

file_identity identity_of(const std::string &name)
{
    struct stat file {};
    EXPECT_EQ(stat(name.c_str(), &file), 0) << name;
    return {file.st_dev, file.st_ino};
}

// Only regular files are read ahead, and none of the process's own, by
// whatever name; what a worker leaves is hashed, or reported, at its turn.
TEST_F(hash_ahead_test, workers_read_ahead_only_regular_files_not_their_own)
{
    mkdir(path("dir").c_str(), 0755);
    ASSERT_EQ(symlink(path("f64").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(link(path("f129").c_str(), path("hard").c_str()), 0);
    const own_files own = {{identity_of(path("f3")), identity_of(path("f129"))}, 2};
    const struct {
        std::string name;
        std::string result;
        bool left;
    } cases[] = {
        {path("f0"), vector_digest(64, 0), false},
        {path("link"), vector_digest(64, 64), false},
        {path("f3"), vector_digest(64, 3), true},
        {path("hard"), vector_digest(64, 129), true},
        {"/dev/null", vector_digest(64, 0), true},
        {path("dir"), "failed", true},
        {path("gone"), "failed", true},
    };
    std::vector<std::pair<std::string, size_t>> files;
    std::vector<std::string> results;
    std::vector<bool> left;
    for (const auto &c : cases) {
        files.push_back({c.name, 64});
        results.push_back(c.result);
        left.push_back(c.left);
    }
    job_queue *workers = job_queue_start(2, 4, run_file_job, file_job_scratch_bytes);
    ASSERT_NE(workers, nullptr);
    testing::internal::CaptureStderr();
    window_run run = run_window({workers, own}, files);
    std::string err = testing::internal::GetCapturedStderr();
    job_queue_stop(workers);
    EXPECT_EQ(run.results, results);
    EXPECT_EQ(run.left, left);
    EXPECT_NE(err.find(path("dir") + ": Is a directory\n"), std::string::npos) << err;
    EXPECT_NE(err.find(path("gone") + ": No such file or directory\n"), std::string::npos) << err;
}

// A worker without scratch memory for its buffer leaves every file to its
// turn, and the results are those of a window without workers.
TEST_F(hash_ahead_test, a_worker_without_a_buffer_leaves_files_to_their_turn)
{
    const std::vector<std::pair<std::string, size_t>> files = {
        {path("f129"), 64}, {path("f3"), 16}, {path("f64"), 64}};
    job_queue *workers = job_queue_start(2, 2, run_file_job, 0);
    ASSERT_NE(workers, nullptr);
    window_run run = run_window({workers, {}}, files);
    job_queue_stop(workers);
    EXPECT_EQ(run.results, (std::vector<std::string>{vector_digest(64, 129), vector_digest(16, 3),
                                                     vector_digest(64, 64)}));
    EXPECT_EQ(run.left, (std::vector<bool>{true, true, true}));
}

// A worker whose every read fails.
void fail_reading(void *job, void *)
{
    auto *file = static_cast<file_job *>(job);
    file->left = false;
    file->failure = EIO;
}

// A failure after reading is reported as hash_named_file reports it.
TEST_F(hash_ahead_test, a_failed_read_ahead_is_reported_at_its_turn)
{
    write_file("broken", vector_message(3));
    job_queue *workers = job_queue_start(2, 4, fail_reading, 0);
    ASSERT_NE(workers, nullptr);
    testing::internal::CaptureStderr();
    window_run run = run_window({workers, {}}, {{path("broken"), 64}});
    std::string err = testing::internal::GetCapturedStderr();
    job_queue_stop(workers);
    EXPECT_EQ(run.results, std::vector<std::string>{"failed"});
    EXPECT_NE(err.find(": " + path("broken") + ": Input/output error\n"), std::string::npos) << err;
}

}  // namespace
