// SPDX-License-Identifier: MIT
// A job of the thread that lists directories ahead of a walk, run here on
// the test's own thread: which siblings it lists, and where it stops.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sources/directory_reader.h"
#include "support/temp_dir.h"

namespace {

// The job's entries, failures and whether each listing kept its directory
// open; the listings are freed.
struct outcome {
    std::vector<size_t> entries;
    std::vector<int> failures;
    std::vector<bool> open;
};

outcome run_job(const directory_listing &parent, size_t wanted)
{
    auto job = std::make_unique<listing_job>();
    job->at = parent.dir->fd;
    job->parent = parent;
    job->first = 0;
    job->wanted = wanted;
    list_ahead(job.get());
    outcome got;
    for (size_t i = 0; i < job->count; i++) {
        got.entries.push_back(job->entries[i]);
        got.failures.push_back(job->failures[i]);
        got.open.push_back(job->listings[i].dir != nullptr);
        free_directory_listing(&job->listings[i]);
    }
    return got;
}

// p holds, in walk order, the leaves a and b, a file, c with a
// subdirectory, and the leaf d.
class listing_job_test : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        for (const char *name : {"p", "p/a", "p/b", "p/c", "p/c/sub", "p/d"})
            ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
        write_file("p/b.txt", "");
        ASSERT_EQ(read_directory_listing(AT_FDCWD, path("p").c_str(), 0, &parent), 0);
        ASSERT_EQ(parent.count, 5u);
    }

    void TearDown() override
    {
        free_directory_listing(&parent);
        temp_dir_test::TearDown();
    }

    directory_listing parent;
};

TEST_F(listing_job_test, lists_siblings_up_to_one_with_subdirectories)
{
    outcome all = run_job(parent, listings_per_job);
    EXPECT_EQ(all.entries, (std::vector<size_t>{0, 1, 3}));
    EXPECT_EQ(all.failures, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(all.open, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(run_job(parent, 2).entries, (std::vector<size_t>{0, 1}));
}

// What one listing lacks, the next would lack too: the job stops there, and
// the walk lists that directory again at its turn.
TEST_F(listing_job_test, a_listing_short_of_descriptors_ends_the_job)
{
    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none_left = saved;
    none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
    // Nothing here may need a descriptor while none is left: the
    // undefined-behaviour checks of a member access would.
    const directory_listing listed = parent;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
    outcome got = run_job(listed, listings_per_job);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(got.entries, (std::vector<size_t>{0}));
    EXPECT_EQ(got.failures, (std::vector<int>{EMFILE}));
}

}  // namespace
