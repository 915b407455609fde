// SPDX-License-Identifier: MIT
#include "parallel/file_lanes.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "engine/blake2b.h"
#include "engine/compress.h"
#include "engine/compress_lanes.h"
#include "engine/hash_file.h"
#include "parallel/hash_window.h"

namespace {

// A lane's buffer: the block held back from the piece before, then a piece.
// The last 1 to 128 bytes of a file are its final block, so the last block
// of a full piece is compressed only once the next read shows that more
// follows; it moves to the front, where the next piece continues it.
constexpr size_t held_bytes = hash_block_bytes;
constexpr size_t lane_buffer_bytes = held_bytes + hash_read_buffer_bytes;

struct lane {
    window_slot *slot;  // null: the lane is free
    file_job *job;      // the slot's
    uint64_t ticket;
    byte_source source;  // the file, read from its start
    unsigned char *buffer;
    const unsigned char *next;  // the next block to compress
    size_t left;                // bytes read and not yet compressed, from next on
    bool ended;                 // the file's last byte has been read
    bool finishing;             // this step compresses its final block
};

struct lane_set {
    job_queue *queue;
    const compress_variant &variant;
    size_t claims_left;  // jobs it may still claim
    bool draws;          // on the thread that prints, with --progress
    hash_lanes state;
    lane lanes[hash_lanes_max];
    unsigned busy;
};

// What a free lane compresses.
constexpr uint8_t no_block[hash_block_bytes] = {};

// Closes the lane's file and hands its job back: hashed, failed, or left to
// its turn when a read would have waited. A key block may be left where the
// lane holds a block back, which outlives the file.
void end_file(lane_set *set, unsigned l, int failure)
{
    lane &in = set->lanes[l];
    if (in.job->key.len != 0)
        wipe_memset(in.buffer, 0, held_bytes);
    if (close(in.source.fd) != 0 && failure == 0)
        failure = errno;
    in.job->result = {
        .failure = failure, .at_open = false, .passed_over = false, .standard_input = false};
    in.slot->read_ahead = failure != EAGAIN;
    job_queue_done(set->queue, in.ticket);
    in.slot = nullptr;
    in.job = nullptr;
    set->busy--;
}

// Reads the lane's next piece; false when the read failed, the file then
// ended with that failure.
bool read_next(lane_set *set, unsigned l, unsigned char *to)
{
    lane &in = set->lanes[l];
    file_piece piece = read_piece(&in.source, to);
    if (piece.failure != 0) {
        end_file(set, l, piece.failure);
        return false;
    }
    meter_piece({in.job->hashed, set->draws}, piece.bytes);
    in.left += piece.bytes;
    in.ended = piece.bytes < hash_read_buffer_bytes;
    return true;
}

// Starts the claimed job in a free lane; false when it is not read ahead,
// or its first read failed, and the lane is free again. What a state holds
// back once begun (the key block of a keyed file, the first block of its
// message) is held back in the lane, just before its first piece; for an
// empty file it is the final block.
bool begin_file(lane_set *set, unsigned l, claimed_job claimed)
{
    lane &in = set->lanes[l];
    window_slot &slot = slot_of(set->queue, claimed);
    file_job *job = &slot.job;
    bool passed_over;
    byte_source source = open_ahead(*job, &passed_over);
    if (source.fd < 0) {
        job->result = {
            .failure = 0, .at_open = true, .passed_over = true, .standard_input = false};
        slot.read_ahead = passed_over;
        job_queue_done(set->queue, claimed.ticket);
        return false;
    }
    hash_state start;
    hash_begin(&start, job->digest_len, job->key);
    hash_lanes_take_up(&set->state, l, start);
    in.slot = &slot;
    in.job = job;
    in.ticket = claimed.ticket;
    in.source = source;
    in.left = start.block_fill;
    in.next = in.buffer + held_bytes - in.left;
    memcpy(in.buffer + held_bytes - in.left, start.block.data(), in.left);
    wipe_memset(&start, 0, sizeof start);
    set->busy++;
    return read_next(set, l, in.buffer + held_bytes);
}

// Whether to claim another job: the lanes would then hold enough files.
bool worth_claiming(const lane_set &set)
{
    return set.claims_left > 0 && set.busy + job_queue_unclaimed(set.queue) >= lanes_busy_min;
}

// Gives every free lane a job, while there are jobs worth claiming.
void fill_lanes(lane_set *set)
{
    for (unsigned l = 0; l < set->variant.lanes; l++)
        while (set->lanes[l].job == nullptr) {
            if (!worth_claiming(*set))
                return;
            claimed_job claimed = job_queue_claim(set->queue);
            if (claimed.job == no_job)
                return;
            set->claims_left--;
            begin_file(set, l, claimed);
        }
}

// The block the lane compresses in this step; null when its file ended
// with a failed read.
const uint8_t *next_block(lane_set *set, unsigned l)
{
    lane &in = set->lanes[l];
    if (!in.ended && in.left <= held_bytes) {
        memmove(in.buffer, in.next, in.left);
        in.next = in.buffer;
        if (!read_next(set, l, in.buffer + held_bytes))
            return nullptr;
    }
    in.finishing = in.ended && in.left <= held_bytes;
    if (in.finishing) {
        memmove(in.buffer, in.next, in.left);
        memset(in.buffer + in.left, 0, held_bytes - in.left);
        hash_lanes_count(&set->state, l, in.left);
        set->state.last_block[l] = ~uint64_t{0};
        return in.buffer;
    }
    const unsigned char *block = in.next;
    in.next += hash_block_bytes;
    in.left -= hash_block_bytes;
    hash_lanes_count(&set->state, l, hash_block_bytes);
    return block;
}

// One block of every busy lane.
void step(lane_set *set)
{
    const uint8_t *blocks[hash_lanes_max];
    for (unsigned l = 0; l < set->variant.lanes; l++) {
        blocks[l] = set->lanes[l].job != nullptr ? next_block(set, l) : nullptr;
        if (blocks[l] == nullptr)
            blocks[l] = no_block;
    }
    set->variant.compress_lanes(&set->state, blocks);
    for (unsigned l = 0; l < set->variant.lanes; l++)
        if (set->lanes[l].job != nullptr && set->lanes[l].finishing) {
            file_job *job = set->lanes[l].job;
            hash_lanes_digest(set->state, l, job->digest, job->digest_len);
            end_file(set, l, 0);
        }
}

// The rest of the lane's file, one message at a time.
void finish_alone(lane_set *set, unsigned l)
{
    lane &in = set->lanes[l];
    hash_state state;
    hash_init(&state, in.job->digest_len);
    hash_lanes_give_back(set->state, l, &state);
    hash_update(&state, in.next, in.left);
    int failure = 0;
    if (in.ended)
        hash_final(&state, in.job->digest, in.job->digest_len);
    else
        failure = hash_rest(&in.source, in.buffer, &state, in.job->digest,
                            {in.job->hashed, set->draws});
    wipe_memset(&state, 0, sizeof state);
    end_file(set, l, failure);
}

}  // namespace

size_t file_lanes_scratch_bytes(unsigned lanes)
{
    return lanes * lane_buffer_bytes;
}

void hash_files_in_lanes(job_queue *queue, claimed_job first, unsigned char *scratch,
                         const compress_variant &variant, size_t most, bool draws)
{
    lane_set set{queue, variant, most - 1, draws, {}, {}, 0};
    for (unsigned l = 0; l < variant.lanes; l++)
        set.lanes[l] = {.slot = nullptr,
                        .job = nullptr,
                        .ticket = 0,
                        .source = regular_file_source(-1, 0),
                        .buffer = scratch + l * lane_buffer_bytes,
                        .next = nullptr,
                        .left = 0,
                        .ended = false,
                        .finishing = false};
    begin_file(&set, 0, first);
    fill_lanes(&set);
    while (set.busy >= lanes_busy_min) {
        step(&set);
        fill_lanes(&set);
    }
    for (unsigned l = 0; l < variant.lanes; l++)
        if (set.lanes[l].job != nullptr)
            finish_alone(&set, l);
}
