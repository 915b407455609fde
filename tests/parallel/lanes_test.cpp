// SPDX-License-Identifier: MIT
// The multi-message compressions: every lane gives what the portable
// compression gives for its message alone, and a worker hashing files in
// lanes gives each file the digest of hashing it alone, keyed or not,
// whatever their lengths and digest lengths, failed reads and files left
// to their turn among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <vector>

#include "engine/blake2b.h"
#include "engine/compress.h"
#include "engine/compress_lanes.h"
#include "parallel/file_lanes.h"
#include "parallel/hash_window.h"
#include "parallel/job_queue.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "support/variant_params.h"
#include "support/vectors.h"

namespace {

class each_lanes_variant : public testing::TestWithParam<compress_variant> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here())
            GTEST_SKIP() << GetParam().name << " cannot run on this processor";
    }
};

// Random chaining values, byte counters (some about to carry) and final
// flags, and random blocks, step after step.
TEST_P(each_lanes_variant, every_lane_compresses_as_its_message_alone)
{
    const compress_variant &variant = GetParam();
    std::mt19937_64 random(20251225);
    hash_lanes lanes{};
    hash_state alone[hash_lanes_max]{};
    uint8_t blocks[hash_lanes_max][hash_block_bytes];
    const uint8_t *block_of[hash_lanes_max];
    for (unsigned l = 0; l < variant.lanes; l++) {
        for (int i = 0; i < 8; i++)
            alone[l].chain_value[i] = lanes.chain_value[i][l] = random();
        block_of[l] = blocks[l];
    }
    for (int step = 0; step < 50; step++) {
        for (unsigned l = 0; l < variant.lanes; l++) {
            for (auto &byte : blocks[l])
                byte = static_cast<uint8_t>(random());
            uint64_t low = random() % 4 == 0 ? ~uint64_t{0} - random() % 256 : random();
            alone[l].byte_counter = {low, random() % 3};
            alone[l].final_flags = {random() % 2 == 0 ? ~uint64_t{0} : 0, 0};
            lanes.byte_counter[0][l] = alone[l].byte_counter[0];
            lanes.byte_counter[1][l] = alone[l].byte_counter[1];
            lanes.last_block[l] = alone[l].final_flags[0];
            hash_compress_portable(&alone[l], blocks[l], 1, 0);
        }
        variant.compress_lanes(&lanes, block_of);
        for (unsigned l = 0; l < variant.lanes; l++)
            for (int i = 0; i < 8; i++)
                ASSERT_EQ(lanes.chain_value[i][l], alone[l].chain_value[i])
                    << "step " << step << ", lane " << l << ", word " << i;
    }
}

class lanes_files : public temp_dir_test, public testing::WithParamInterface<compress_variant> {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        if (!GetParam().runs_here())
            GTEST_SKIP() << GetParam().name << " cannot run on this processor";
    }
};

struct file_case {
    std::string name;
    std::string bytes;  // what the file holds
    size_t digest_len;
    bool read_ahead;
    int failure;
};

std::string random_bytes(size_t length, std::mt19937_64 *random)
{
    std::string bytes(length, '\0');
    for (auto &byte : bytes)
        byte = static_cast<char>((*random)());
    return bytes;
}

// The window's slots the files were hashed in, and each one's count of
// bytes hashed.
struct lanes_run {
    std::vector<window_slot> slots;
    std::vector<uint64_t> hashed;
};

// The scratch memory of the lanes that hash_in_lanes hashes in now.
const unsigned char *lanes_scratch_begin, *lanes_scratch_end;

// Hashes the files in the lanes of `variant`, keyed with `key`, on this
// thread as a worker would, and takes every job back; the scratch memory
// the worker had is left in *scratch when that is not null.
lanes_run hash_in_lanes(const compress_variant &variant, const std::vector<file_case> &files,
                        const hash_key &key, std::vector<unsigned char> *scratch)
{
    lanes_run run{std::vector<window_slot>(files.size()), std::vector<uint64_t>(files.size())};
    queue_shape shape{.workers = 1,
                      .processors = 1,
                      .jobs_per_worker = variant.lanes,
                      .capacity = files.size(),
                      .scratch_bytes = 0,
                      .submitter_first = true};
    job_queue *queue = job_queue_create(shape, nullptr, run.slots.data());
    for (size_t i = 0; i < files.size(); i++) {
        run.slots[i] = {};
        run.slots[i].job = {.name = files[i].name.c_str(),
                            .listed = {nullptr, nullptr},
                            .digest_len = files[i].digest_len,
                            .key = key,
                            .left_alone = {},
                            .digest = {},
                            .result = {-1, false, false, false},
                            .hashed = &run.hashed[i]};
        job_queue_submit(queue, i);
    }
    std::vector<unsigned char> memory(file_lanes_scratch_bytes(variant.lanes));
    lanes_scratch_begin = memory.data();
    lanes_scratch_end = memory.data() + memory.size();
    hash_files_in_lanes(queue, job_queue_claim(queue), memory.data(), variant, SIZE_MAX, false);
    for (size_t i = 0; i < files.size(); i++)
        EXPECT_EQ(job_queue_take(queue, false).step, take_step::finished) << files[i].name;
    job_queue_stop(queue);
    if (scratch != nullptr)
        *scratch = memory;
    return run;
}

// More files than lanes, so that lanes take new files as theirs end: empty
// ones, one of a single block, lengths about the block and the piece, a
// long one that ends alone, and between them one whose read fails and
// files that are not read ahead. The worker is this thread.
TEST_P(lanes_files, each_file_gets_its_own_digest)
{
    const compress_variant &variant = GetParam();
    std::mt19937_64 random(7);
    mkdir(path("dir").c_str(), 0755);
    std::vector<file_case> files;
    const size_t lengths[] = {0,     1,     127,   128,   129,   255,    256,   4096,
                              32767, 32768, 32769, 32896, 65536, 100000, 0,     128,
                              3,     65663, 70000, 1000,  640,   12345,  300000};
    const size_t digest_lengths[] = {64, 1, 32, 20, 48, 64, 7, 64, 33};
    for (size_t i = 0; i < std::size(lengths); i++) {
        // Appended, since g++ 12 takes "f" + a temporary for an overlapping copy.
        std::string name = std::string("f").append(std::to_string(i));
        std::string bytes = random_bytes(lengths[i], &random);
        write_file(name, bytes);
        size_t digest_len = digest_lengths[i % std::size(digest_lengths)];
        files.push_back({path(name), bytes, digest_len, true, 0});
        if (i == 5)
            files.push_back({"/proc/self/mem", "", 64, true, EIO});
        if (i == 9)
            files.push_back({"/dev/null", "", 64, false, 0});
        if (i == 12)
            files.push_back({path("dir"), "", 64, false, 0});
        // Regular files whose size says nothing of their length: 0 in
        // /proc, 4096 for a few bytes in /sys. They are read to a read of
        // nothing, not to their size.
        if (i == 14)
            for (const char *name : {"/proc/self/cmdline", "/sys/devices/system/cpu/online"})
                if (std::ifstream stream(name); stream)
                    files.push_back({name, std::string(std::istreambuf_iterator<char>(stream), {}),
                                     64, true, 0});
    }
    lanes_run run = hash_in_lanes(variant, files, {nullptr, 0}, nullptr);
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(files[i].name + ", " + std::to_string(files[i].bytes.size()) + " bytes");
        const file_job &job = run.slots[i].job;
        EXPECT_EQ(run.slots[i].read_ahead, files[i].read_ahead);
        if (!files[i].read_ahead)
            continue;
        EXPECT_EQ(job.result.failure, files[i].failure);
        if (files[i].failure != 0)
            continue;
        unsigned char expected[hash_max_digest_bytes];
        hash_oneshot(expected, files[i].digest_len, files[i].bytes.data(), files[i].bytes.size(),
                     nullptr, 0);
        EXPECT_EQ(to_hex(job.digest, files[i].digest_len),
                  to_hex(expected, files[i].digest_len));
        EXPECT_EQ(run.hashed[i], files[i].bytes.size());
    }
}

// The row of lanes that counting_lanes compresses with, and what it saw:
// its steps, and the fewest busy lanes in one (a busy lane's block is in
// its read buffer, in the scratch memory; a free lane's is not).
const compress_variant *counted_row;
unsigned counted_steps, fewest_busy;

void counting_lanes(hash_lanes *lanes, const uint8_t *const *blocks)
{
    unsigned busy = 0;
    for (unsigned l = 0; l < counted_row->lanes; l++)
        busy += blocks[l] >= lanes_scratch_begin && blocks[l] < lanes_scratch_end;
    counted_steps++;
    fewest_busy = std::min(fewest_busy, busy);
    counted_row->compress_lanes(lanes, blocks);
}

// Files of lengths far apart, more of them than lanes, so that the lanes
// empty one by one at the end of the batch: the lanes step on down to
// lanes_busy_min files and no further (two busy lanes of eight run slower
// than one message); the last files are finished one message at a time,
// each with its digest. A row of two sets steps only while more files are
// busy than its row of one set holds, which goes on with them. Catches a
// batch that steps its lanes down to two files, or one, one that leaves
// them with more busy, and a wide row that steps on with few.
TEST_P(lanes_files, the_last_files_of_a_batch_are_finished_one_message_at_a_time)
{
    compress_variant counting = GetParam();
    counted_row = &GetParam();
    counting.compress_lanes = counting_lanes;
    std::mt19937_64 random(31);
    std::vector<file_case> files;
    for (unsigned i = 0; i < counting.lanes + 2; i++) {
        std::string name = std::string("g").append(std::to_string(i));
        std::string bytes = random_bytes(1000 + 20000 * i, &random);
        write_file(name, bytes);
        files.push_back({path(name), bytes, 64, true, 0});
    }
    counted_steps = 0;
    fewest_busy = hash_lanes_max;
    lanes_run run = hash_in_lanes(counting, files, {nullptr, 0}, nullptr);
    EXPECT_GT(counted_steps, 0u) << "no step in lanes";
    const compress_variant *narrower = hash_narrower_lanes(counting);
    EXPECT_EQ(fewest_busy, narrower != nullptr ? narrower->lanes + 1 : lanes_busy_min)
        << "the fewest files busy in a step of the lanes";
    for (size_t i = 0; i < files.size(); i++) {
        unsigned char expected[hash_max_digest_bytes];
        hash_oneshot(expected, 64, files[i].bytes.data(), files[i].bytes.size(), nullptr, 0);
        EXPECT_EQ(to_hex(run.slots[i].job.digest, 64), to_hex(expected, 64)) << files[i].name;
    }
}

hash_key key_of(const std::string &key)
{
    return {reinterpret_cast<const unsigned char *>(key.data()), key.size()};
}

// Every keyed vector in lanes, a run for each key: the key block is each
// file's first block, and the final block of an empty file.
TEST_P(lanes_files, keyed_vectors_in_lanes)
{
    for (size_t key_bytes : {1, 16, 32, 64}) {
        SCOPED_TRACE("key of " + std::to_string(key_bytes) + " bytes");
        std::vector<file_case> files;
        std::vector<std::string> expected;
        for (const auto &v : load_keyed_vectors()) {
            if (v.key_bytes != key_bytes)
                continue;
            std::string name = std::string("k").append(std::to_string(files.size()));
            std::string bytes = counting_bytes(v.input_bytes);
            write_file(name, bytes);
            files.push_back({path(name), bytes, v.digest_bytes, true, 0});
            expected.push_back(v.digest_hex);
        }
        const std::string key = counting_bytes(key_bytes);
        lanes_run run = hash_in_lanes(GetParam(), files, key_of(key), nullptr);
        for (size_t i = 0; i < files.size(); i++) {
            EXPECT_EQ(to_hex(run.slots[i].job.digest, files[i].digest_len), expected[i]) << i;
            EXPECT_EQ(run.hashed[i], files[i].bytes.size()) << i;
        }
    }
}

// Whether any eight bytes in a row of the key are in the memory.
bool holds_part_of(const std::vector<unsigned char> &memory, const std::string &key)
{
    for (size_t at = 0; at + 8 <= key.size(); at++)
        if (std::search(memory.begin(), memory.end(), key.begin() + at, key.begin() + at + 8) !=
            memory.end())
            return true;
    return false;
}

// A worker's scratch memory outlives the files it hashes: once they are
// hashed, no part of the key is left in it, whichever way each file ended
// (empty, within the block held back, alone after the others, in a failed
// read).
TEST_P(lanes_files, no_part_of_the_key_is_left_in_the_scratch_memory)
{
    std::mt19937_64 random(30);
    const std::string key = random_bytes(64, &random);
    std::vector<file_case> files;
    for (size_t length : {0, 5, 128, 129, 0, 32768, 40000, 300000}) {
        std::string name = std::string("f").append(std::to_string(files.size()));
        std::string bytes = random_bytes(length, &random);
        write_file(name, bytes);
        files.push_back({path(name), bytes, 64, true, 0});
    }
    files.push_back({"/proc/self/mem", "", 64, true, EIO});
    std::vector<unsigned char> scratch;
    lanes_run run = hash_in_lanes(GetParam(), files, key_of(key), &scratch);
    for (size_t i = 0; i + 1 < files.size(); i++) {
        unsigned char expected[hash_max_digest_bytes];
        hash_oneshot(expected, 64, files[i].bytes.data(), files[i].bytes.size(), key.data(),
                     key.size());
        EXPECT_EQ(to_hex(run.slots[i].job.digest, 64), to_hex(expected, 64)) << files[i].name;
    }
    EXPECT_EQ(run.slots.back().job.result.failure, EIO);
    EXPECT_FALSE(holds_part_of(scratch, key));
}

// A batch claims no more than it is allowed, and no file that would leave
// fewer than lanes_busy_min busy: those stay unclaimed, for another thread
// or their turn, rather than go into lanes mostly empty. Each file claimed
// gets its digest.
TEST_P(lanes_files, a_batch_claims_its_share_and_only_what_keeps_lanes_busy)
{
    struct claim_case {
        size_t files;
        size_t most;
        size_t hashed;  // the first ones, in the queue's order
    };
    const claim_case cases[] = {{1, SIZE_MAX, 1}, {2, SIZE_MAX, 1}, {3, SIZE_MAX, 3},
                                {20, SIZE_MAX, 20}, {20, 5, 5}, {20, 2, 2}, {4, 3, 3}};
    const compress_variant &variant = GetParam();
    std::mt19937_64 random(12);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.files) + " files, at most " + std::to_string(c.most));
        std::vector<window_slot> slots(c.files);
        std::vector<uint64_t> hashed(c.files);
        std::vector<std::string> bytes;
        queue_shape shape{.workers = 1,
                          .processors = 1,
                          .jobs_per_worker = variant.lanes,
                          .capacity = c.files,
                          .scratch_bytes = 0,
                          .submitter_first = true};
        job_queue *queue = job_queue_create(shape, nullptr, slots.data());
        std::vector<std::string> names;
        for (size_t i = 0; i < c.files; i++) {
            bytes.push_back(random_bytes(1000 + 3000 * i, &random));
            std::string name = std::string("c").append(std::to_string(i));
            names.push_back(write_file(name, bytes.back()));
        }
        for (size_t i = 0; i < c.files; i++) {
            slots[i] = {};
            slots[i].job = {.name = names[i].c_str(),
                            .listed = {nullptr, nullptr},
                            .digest_len = 64,
                            .key = {nullptr, 0},
                            .left_alone = {},
                            .digest = {},
                            .result = {-1, false, false, false},
                            .hashed = &hashed[i]};
            job_queue_submit(queue, i);
        }
        std::vector<unsigned char> memory(file_lanes_scratch_bytes(variant.lanes));
        hash_files_in_lanes(queue, job_queue_claim(queue), memory.data(), variant, c.most, false);
        EXPECT_EQ(job_queue_unclaimed(queue), c.files - c.hashed);
        for (size_t i = 0; i < c.files; i++) {
            take_step step = job_queue_take(queue, false).step;
            EXPECT_EQ(step, i < c.hashed ? take_step::finished : take_step::unclaimed) << i;
            if (i >= c.hashed)
                continue;
            unsigned char expected[hash_max_digest_bytes];
            hash_oneshot(expected, 64, bytes[i].data(), bytes[i].size(), nullptr, 0);
            EXPECT_EQ(to_hex(slots[i].job.digest, 64), to_hex(expected, 64)) << i;
        }
        job_queue_stop(queue);
    }
}

INSTANTIATE_TEST_SUITE_P(lanes, each_lanes_variant, testing::ValuesIn(variant_rows(true)),
                         variant_test_name);
INSTANTIATE_TEST_SUITE_P(lanes, lanes_files, testing::ValuesIn(variant_rows(true)),
                         variant_test_name);
// A build without vector code has no variant with lanes.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(each_lanes_variant);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(lanes_files);

}  // namespace
