// SPDX-License-Identifier: MIT
#include "parallel/file_lanes.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <unistd.h>

#include "engine/blake2b.h"
#include "engine/compress.h"
#include "engine/compress_lanes.h"
#include "engine/hash_file.h"
#include "parallel/hash_window.h"
#include "parallel/loose_job.h"

namespace {

// A lane's buffer: the block held back from the piece before, then a piece.
// The last 1 to 128 bytes of a file are its final block, so the last block
// of a full piece is compressed only once the next read shows that more
// follows; it moves to the front, where the next piece continues it.
constexpr size_t held_bytes = hash_block_bytes;
constexpr size_t lane_buffer_bytes = held_bytes + hash_read_buffer_bytes;

constexpr size_t lane_scratch_bytes = lane_buffer_bytes + loose_name_bytes;

// The lane works on a copy of the job: while the job is held loose, the
// thread that prints may take it back and give its slot to a later file,
// so the lane touches the slot only once it has pinned the job again. It
// is loose only where it makes no call whose failure the file's report
// would have to give: while it opens a named file, whose failure leaves
// the file to its turn anyway, and once the file is read and closed, while
// its blocks are compressed, unless the close failed. Reads and the close
// are made pinned.
struct lane {
    window_slot *slot;  // null: the lane is free
    file_job job;       // the slot's, as it was when the lane took it
    uint64_t ticket;
    bool loose;         // the job may be taken back: the slot is not to be touched
    byte_source source;  // the file, read from its start; fd -1 once closed
    int close_failure;   // of the close made once the last byte was read
    unsigned char *buffer;
    char *name;                 // room for a copy of the job's name
    const unsigned char *next;  // the next block to compress
    size_t left;                // bytes read and not yet compressed, from next on
    bool ended;                 // the file's last byte has been read
    bool finishing;             // this step compresses its final block
};

struct lane_set {
    job_queue *queue;
    const compress_variant &variant;
    const compress_variant *narrower;  // or null
    size_t claims_left;  // jobs it may still claim
    bool draws;          // on the thread that prints, with --progress
    hash_lanes state;
    lane lanes[hash_lanes_max];
    unsigned busy;
};

// What a free lane compresses.
constexpr uint8_t no_block[hash_block_bytes] = {};

// Frees the lane. A key block may be left where the lane holds a block
// back, which outlives the file.
void free_lane(lane_set *set, unsigned l)
{
    lane &in = set->lanes[l];
    if (in.job.key.len != 0)
        wipe_memset(in.buffer, 0, held_bytes);
    in.slot = nullptr;
    set->busy--;
}

// Pins the lane's job before its slot is touched; false when the thread
// that prints took it back meanwhile, and the lane let go of it.
bool keep(lane_set *set, unsigned l)
{
    lane &in = set->lanes[l];
    if (!in.loose)
        return true;
    if (job_queue_pin(set->queue, in.ticket)) {
        in.loose = false;
        return true;
    }
    if (in.source.fd >= 0)
        close(in.source.fd);
    free_lane(set, l);
    return false;
}

void loosen(lane_set *set, unsigned l)
{
    job_queue_loosen(set->queue, set->lanes[l].ticket);
    set->lanes[l].loose = true;
}

// Hands the lane's job back with its outcome, unless it was taken back.
void hand_back(lane_set *set, unsigned l, const hash_result &result, bool read_ahead)
{
    lane &in = set->lanes[l];
    if (!keep(set, l))
        return;
    file_job &job = in.slot->job;
    memcpy(job.digest, in.job.digest, sizeof job.digest);
    job.result = result;
    in.slot->read_ahead = read_ahead;
    job_queue_done(set->queue, in.ticket);
    free_lane(set, l);
}

// Closes the lane's file, unless it was closed once read, and hands its job
// back: hashed, failed, or left to its turn when a read would have waited.
void end_file(lane_set *set, unsigned l, int failure)
{
    lane &in = set->lanes[l];
    if (in.source.fd >= 0 && close(in.source.fd) != 0 && failure == 0)
        failure = errno;
    if (in.source.fd < 0 && failure == 0)
        failure = in.close_failure;
    in.source.fd = -1;
    hand_back(set, l,
              {.failure = failure, .at_open = false, .passed_over = false, .standard_input = false},
              failure != EAGAIN);
}

// Reads the lane's next piece, the job pinned; false when the read failed,
// the file then ended with that failure. Once the last byte is read the
// file is closed, and the job held loose while its blocks are compressed.
bool read_next(lane_set *set, unsigned l, unsigned char *to)
{
    lane &in = set->lanes[l];
    file_piece piece = read_piece(&in.source, to);
    if (piece.failure != 0) {
        end_file(set, l, piece.failure);
        return false;
    }
    meter_piece({in.job.hashed, set->draws}, piece.bytes);
    in.left += piece.bytes;
    in.ended = piece.bytes < hash_read_buffer_bytes;
    if (in.ended) {
        in.close_failure = close(in.source.fd) != 0 ? errno : 0;
        in.source.fd = -1;
        // A failed close is the file's report: taken back, the file would
        // be read again at its turn, and the failure could be lost.
        if (in.close_failure == 0)
            loosen(set, l);
    }
    return true;
}

// Starts the claimed job in a free lane; false when it is not read ahead,
// its first read failed or it was taken back, and the lane is free again.
// What a state holds back once begun (the key block of a keyed file, the
// first block of its message) is held back in the lane, just before its
// first piece; for an empty file it is the final block.
bool begin_file(lane_set *set, unsigned l, claimed_job claimed)
{
    lane &in = set->lanes[l];
    in.slot = &slot_of(set->queue, claimed);
    in.ticket = claimed.ticket;
    in.loose = false;
    in.source = regular_file_source(-1, 0);
    in.close_failure = 0;
    in.left = 0;
    set->busy++;
    if (copy_job_to_open_loose(in.slot->job, &in.job, in.name))
        loosen(set, l);
    bool passed_over;
    in.source = open_ahead(in.job, &passed_over);
    if (!keep(set, l))
        return false;
    if (in.source.fd < 0) {
        hand_back(set, l,
                  {.failure = 0, .at_open = true, .passed_over = true, .standard_input = false},
                  passed_over);
        return false;
    }
    hash_state start;
    hash_begin(&start, in.job.digest_len, in.job.key);
    hash_lanes_take_up(&set->state, l, start);
    in.left = start.block_fill;
    in.next = in.buffer + held_bytes - in.left;
    memcpy(in.buffer + held_bytes - in.left, start.block.data(), in.left);
    wipe_memset(&start, 0, sizeof start);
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
        while (set->lanes[l].slot == nullptr) {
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

// The row for the next step. A row compresses all its lanes, busy or not,
// so once the files left fit in the narrower row they move into its lanes,
// the first ones, and go on there.
const compress_variant &row_for_step(lane_set *set)
{
    const compress_variant *narrower = set->narrower;
    if (narrower == nullptr || set->busy > narrower->lanes)
        return set->variant;
    unsigned to = 0;
    for (unsigned from = narrower->lanes; from < set->variant.lanes; from++) {
        if (set->lanes[from].slot == nullptr)
            continue;
        while (set->lanes[to].slot != nullptr)
            to++;
        std::swap(set->lanes[to], set->lanes[from]);
        hash_lanes_move(&set->state, from, to);
    }
    return *narrower;
}

// One block of every busy lane.
void step(lane_set *set)
{
    const compress_variant &row = row_for_step(set);
    const uint8_t *blocks[hash_lanes_max];
    for (unsigned l = 0; l < row.lanes; l++) {
        blocks[l] = set->lanes[l].slot != nullptr ? next_block(set, l) : nullptr;
        if (blocks[l] == nullptr)
            blocks[l] = no_block;
    }
    row.compress_lanes(&set->state, blocks);
    for (unsigned l = 0; l < row.lanes; l++)
        if (set->lanes[l].slot != nullptr && set->lanes[l].finishing) {
            file_job &job = set->lanes[l].job;
            hash_lanes_digest(set->state, l, job.digest, job.digest_len);
            end_file(set, l, 0);
        }
}

// The rest of the lane's file, one message at a time.
void finish_alone(lane_set *set, unsigned l)
{
    lane &in = set->lanes[l];
    hash_state state;
    hash_init(&state, in.job.digest_len);
    hash_lanes_give_back(set->state, l, &state);
    hash_update(&state, in.next, in.left);
    int failure = 0;
    if (in.ended)
        hash_final(&state, in.job.digest, in.job.digest_len);
    else
        failure = hash_rest(&in.source, in.buffer, &state, in.job.digest,
                            {in.job.hashed, set->draws});
    wipe_memset(&state, 0, sizeof state);
    end_file(set, l, failure);
}

}  // namespace

size_t file_lanes_scratch_bytes(unsigned lanes)
{
    return lanes * lane_scratch_bytes;
}

void hash_files_in_lanes(job_queue *queue, claimed_job first, unsigned char *scratch,
                         const compress_variant &variant, size_t most, bool draws)
{
    lane_set set{queue, variant, hash_narrower_lanes(variant), most - 1, draws, {}, {}, 0};
    for (unsigned l = 0; l < variant.lanes; l++)
        set.lanes[l] = {.slot = nullptr,
                        .job = {},
                        .ticket = 0,
                        .loose = false,
                        .source = regular_file_source(-1, 0),
                        .close_failure = 0,
                        .buffer = scratch + l * lane_scratch_bytes,
                        .name = reinterpret_cast<char *>(scratch + l * lane_scratch_bytes +
                                                         lane_buffer_bytes),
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
        if (set.lanes[l].slot != nullptr)
            finish_alone(&set, l);
}
