// SPDX-License-Identifier: MIT
#include "driver/generate.h"

#include <cstring>

#include "driver/globals.h"
#include "driver/output.h"
#include "lib/output_blocks.h"
#include "lib/xalloc.h"
#include "parallel/worker_limits.h"

namespace {

struct generation {
    bool tag;
    char mode_char;
    operand_source *source;
    hash_window *window;
    bool all_ok;
};

// The oldest file, hashed; at its turn, a file listed in a directory may
// find no descriptor left, which the walk then frees if it can.
finished_entry finish_oldest(generation *gen)
{
    operand_source *source = gen->source;
    finished_entry entry = hash_window_finish(gen->window, source->walking);
    while (entry.no_descriptor)
        entry = hash_window_finish(gen->window, free_walk_descriptor(source));
    return entry;
}

// The checksum line of the oldest file, once it is hashed; none when it
// could not be (the diagnostic is already out), or when a file found in a
// walk is no longer a regular file.
void write_oldest(generation *gen)
{
    finished_entry entry = finish_oldest(gen);
    window_slot *slot = entry.slot;
    if (open_directory *directory = slot->job.listed.directory; directory != nullptr) {
        release_operand_directory(gen->source, directory);
        slot->job.listed.directory = nullptr;
    }
    if (entry.standard_input)
        report_standard_input_operand(*gen->source, slot->number);
    if (!entry.ok)
        gen->all_ok = false;
    else if (!entry.passed_over)
        write_checksum_line(slot->job.name, slot->job.digest, gen->tag, gen->mode_char);
    forget_text(slot);
}

// Writes every line still pending: before a diagnostic that must follow
// them, or a wait for more names.
void write_pending_lines(generation *gen)
{
    while (hash_window_pending(*gen->window) > 0)
        write_oldest(gen);
}

// The name is kept in the slot, since the source overwrites it with the
// next one, and the file added: named, or listed in a directory that it
// holds until its turn.
void add_file(generation *gen, const operand &file)
{
    if (hash_window_full(*gen->window))
        write_oldest(gen);
    window_slot *slot = hash_window_next(gen->window);
    char *name = keep_text(slot, file.name, strlen(file.name) + 1);
    if (name == nullptr)
        memory_exhausted();
    slot->number = file.number;
    listed_file listed{nullptr, nullptr};
    if (file.directory != nullptr) {
        file.directory->users++;
        listed = {file.directory, name + file.entry_at};
    }
    hash_window_add(gen->window, name, listed, digest_bits / 8);
}

// Files waiting in the window may each hold a directory, and the reader as
// many as it lists at once, twice, and one it lists: at most that many,
// and no more than the workers are left, taken from them before they
// start.
void plan_walk_budget(const run_options &options, operand_source *source, hash_window *window)
{
    if (!options.recursive || !hash_window_reads_ahead(*window))
        return;
    size_t wanted = window->capacity + 2 * listings_per_job + 1;
    unsigned spare = descriptors_to_spare(static_cast<unsigned>(wanted));
    hash_window_reserve_descriptors(window, spare);
    plan_walks(source, spare, window->queue);
}

// Without descriptors to spare beyond those of a walk's path, each file
// found is hashed as soon as it is found, and the window emptied before a
// walk starts, as one job does, so that a file never needs a directory the
// walk has left, nor one more than one job would hold.
void follow_step(generation *gen, source_step step)
{
    operand_source *source = gen->source;
    bool at_once = !walks_spare_descriptors(*source);
    switch (step) {
    case source_step::name:
        add_file(gen, source->current);
        if (at_once && source->current.directory != nullptr)
            write_pending_lines(gen);
        break;
    case source_step::walk_begins:
        if (at_once)
            write_pending_lines(gen);
        break;
    case source_step::held:
        write_oldest(gen);
        break;
    case source_step::problem:
        write_pending_lines(gen);
        report_source_problem(*source);
        gen->all_ok = false;
        break;
    case source_step::waiting:
        write_pending_lines(gen);
        break;
    case source_step::walk_ends:
    case source_step::end:
        break;
    }
}

}  // namespace

bool generate(const run_options &options, operand_source *source, hash_window *window)
{
    generation gen{.tag = options.tag,
                   .mode_char = options.mode == input_mode::binary ? '*' : ' ',
                   .source = source,
                   .window = window,
                   .all_ok = true};
    plan_walk_budget(options, source, window);
    // How many files there are is known from the start when each operand
    // given is one; from a walk or a file of names, once they have ended.
    if (uint64_t count; operands_known(*source, &count))
        hash_window_expect(window, count);
    for (;;) {
        bool may_wait = hash_window_pending(*window) == 0;
        // A read of names that may wait comes after every line that is ready.
        if (may_wait && names_may_wait(*source))
            output_before_wait();
        source_step step = next_operand(source, may_wait);
        if (step == source_step::end)
            break;
        follow_step(&gen, step);
    }
    hash_window_expect(window, 0);
    write_pending_lines(&gen);
    return gen.all_ok;
}
