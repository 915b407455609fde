// SPDX-License-Identifier: MIT
// The hash window in process: entries finish in the order they were added,
// with or without workers, and a worker's result is settled as
// hash_named_file settles its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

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

// Adds every name (empty: no file) at its digest length, finishing the
// oldest entry whenever the window is full, then the rest.
std::vector<std::string> run_window(job_queue *workers,
                                    const std::vector<std::pair<std::string, size_t>> &files)
{
    hash_window window = hash_window_open(workers);
    std::vector<std::string> results;
    for (const auto &[name, digest_len] : files) {
        if (hash_window_full(window))
            results.push_back(result_of(hash_window_finish(&window)));
        hash_window_add(&window, name.empty() ? nullptr : name.c_str(), digest_len);
    }
    while (hash_window_pending(window) > 0)
        results.push_back(result_of(hash_window_finish(&window)));
    hash_window_close(&window);
    return results;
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
    EXPECT_EQ(run_window(nullptr, files), expected);
    job_queue *workers = job_queue_start(3, 4, run_file_job);
    ASSERT_NE(workers, nullptr);
    EXPECT_EQ(run_window(workers, files), expected);
    job_queue_stop(workers);
}

// A worker that fails before reading: for want of a descriptor on files
// named "short...", for want of the right to read on the others.
void fail_before_reading(void *job)
{
    auto *file = static_cast<file_job *>(job);
    file->before_reading = true;
    file->failure = strstr(file->name, "/short") != nullptr ? EMFILE : EACCES;
}

// A shortage is hashed again at the file's turn, here; any other failure
// gets its diagnostic as it stands.
TEST_F(hash_ahead_test, a_shortage_is_hashed_again_and_other_failures_reported)
{
    write_file("short", vector_message(3));
    write_file("denied", vector_message(3));
    job_queue *workers = job_queue_start(2, 4, fail_before_reading);
    ASSERT_NE(workers, nullptr);
    testing::internal::CaptureStderr();
    std::vector<std::string> results = run_window(workers, {{path("short"), 64}, {path("denied"), 64}});
    std::string err = testing::internal::GetCapturedStderr();
    job_queue_stop(workers);
    EXPECT_EQ(results, (std::vector<std::string>{vector_digest(64, 3), "failed"}));
    EXPECT_NE(err.find(path("denied") + ": Permission denied\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("short"), std::string::npos) << err;
}

}  // namespace
