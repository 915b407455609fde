// SPDX-License-Identifier: MIT
#include "driver/generate.h"

#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

#include "driver/globals.h"
#include "driver/name_stream.h"
#include "driver/output.h"
#include "engine/hash_file.h"
#include "lib/job_queue.h"
#include "lib/worker_limits.h"
#include "lib/xalloc.h"

// Names from a walk or from a file of names are overwritten by the next
// one; the window hashes a file by a name that must last until its line is
// written, so each slot keeps its own copy, and the number of a name read
// from a file, for its diagnostic. A file found in a walk holds the
// directory it was listed in, through which it is opened.
struct kept_name {
    char *text;
    size_t capacity;
    uint64_t number;
    open_directory *directory;
};

namespace {

void let_go_of_directory(generation *gen, kept_name *kept)
{
    if (kept->directory != nullptr && release_directory(kept->directory))
        gen->budget.used--;
    kept->directory = nullptr;
}

// The oldest file, hashed; at its turn, a file listed in a directory may
// find no descriptor left, which the walk then frees if it can.
finished_entry finish_oldest(generation *gen)
{
    finished_entry entry = hash_window_finish(gen->window, gen->walk != nullptr);
    while (entry.no_descriptor)
        entry = hash_window_finish(gen->window, walk_free_descriptor(gen->walk));
    return entry;
}

// The checksum line of the oldest file, once it is hashed; none when it
// could not be (the diagnostic is already out), or when a file found in a
// walk is no longer a regular file.
void write_oldest(generation *gen)
{
    finished_entry entry = finish_oldest(gen);
    kept_name *kept = &gen->names[entry.slot];
    let_go_of_directory(gen, kept);
    if (entry.standard_input)
        report_standard_input_name(*gen->names_from, kept->number);
    if (!entry.ok) {
        gen->all_ok = false;
        return;
    }
    if (!entry.passed_over)
        write_checksum_line(entry.job->name, entry.job->digest, gen->tag, gen->mode_char);
}

// The name is kept in the slot, and the file added: named, or listed in a
// directory that it holds until its turn.
void add_file(generation *gen, const char *name, open_directory *directory, size_t entry_at)
{
    if (hash_window_full(*gen->window))
        write_oldest(gen);
    kept_name &kept = gen->names[hash_window_next_slot(*gen->window)];
    size_t size = strlen(name) + 1;
    kept.text = static_cast<char *>(grow_or_die(kept.text, &kept.capacity, size, 1));
    memcpy(kept.text, name, size);
    kept.number = gen->names_from != nullptr ? gen->names_from->number : 0;
    kept.directory = directory;
    if (directory == nullptr) {
        hash_window_add(gen->window, kept.text, digest_bits / 8);
        return;
    }
    directory->users++;
    hash_window_add_listed(gen->window, kept.text, {directory->fd, kept.text + entry_at},
                           digest_bits / 8);
}

// A symbolic link given as an operand is followed.
bool is_directory(const char *name)
{
    struct stat st;
    return !is_stdin_name(name) && stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory that cannot be read is reported at its place in the walk,
// after the lines of the files before it. Without descriptors to spare
// beyond those of the walk's path, each file is hashed as soon as it is
// found, as one job does, so that it never needs a directory the walk has
// left, nor one more than one job would hold.
void walk_directory(generation *gen, const char *name)
{
    bool at_once = gen->budget.limit == 0;
    if (at_once)
        write_pending_lines(gen);
    tree_walk walk = walk_start(name, gen->directory_reader, &gen->budget);
    gen->walk = &walk;
    for (walk_step step; (step = walk_next(&walk)) != walk_step::end;) {
        if (step == walk_step::file) {
            add_file(gen, walk.path, walk.file_directory, walk.entry_at);
            if (at_once)
                write_pending_lines(gen);
            continue;
        }
        if (step == walk_step::held) {
            write_oldest(gen);
            continue;
        }
        write_pending_lines(gen);
        report_walk_failure(walk);
        gen->all_ok = false;
    }
    gen->walk = nullptr;
    walk_end(&walk);
}

// A thread that takes memory from the heap is given an arena of its own,
// tens of MiB of address space: under a limit on it, the directories are
// listed at their turn, as with one job.
bool address_space_unlimited()
{
    rlimit limit;
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
}

// While the workers hash the files of one directory, the next ones are
// listed: on this thread, listing a directory would leave them idle. The
// reader is a thread beside this one, started when first asked to list,
// and only asked with descriptors to spare for what it lists.
job_queue *start_directory_reader(const walk_budget &budget)
{
    if (budget.limit < 2 || !address_space_unlimited())
        return nullptr;
    return job_queue_create({1, 2, false, false, 1, 0, 1, 0, false}, run_listing_job);
}

// Files waiting in the window may each hold a directory, and the reader as
// many as it lists at once, twice, and one it lists: at most that many, and
// no more than the workers are left, taken from them before they start.
walk_budget plan_walk_budget(bool recursive, const hash_window &window)
{
    if (!recursive || !hash_window_reads_ahead(window))
        return {0, 0};
    size_t wanted = window.capacity + 2 * listings_per_job + 1;
    unsigned spare = descriptors_to_spare(static_cast<unsigned>(wanted));
    job_queue_reserve_descriptors(window.queue, spare);
    return {spare, 0};
}

}  // namespace

generation start_generation(const run_options &options, hash_window *window,
                            const name_stream *names)
{
    walk_budget budget = plan_walk_budget(options.recursive, *window);
    generation gen{options.tag,
                   options.mode == input_mode::binary ? '*' : ' ',
                   options.recursive,
                   start_directory_reader(budget),
                   window,
                   nullptr,
                   names,
                   nullptr,
                   budget,
                   true};
    size_t slots = window->capacity;
    gen.names = static_cast<kept_name *>(alloc_or_die(slots * sizeof(kept_name)));
    for (size_t i = 0; i < slots; i++)
        gen.names[i] = {nullptr, 0, 0, nullptr};
    return gen;
}

void generate_operand(generation *gen, const char *name)
{
    if (gen->recursive && is_directory(name))
        walk_directory(gen, name);
    else
        add_file(gen, name, nullptr, 0);
}

void write_pending_lines(generation *gen)
{
    while (hash_window_pending(*gen->window) > 0)
        write_oldest(gen);
}

bool end_generation(generation *gen)
{
    write_pending_lines(gen);
    for (size_t i = 0; i < gen->window->capacity; i++)
        free(gen->names[i].text);
    free(gen->names);
    if (gen->directory_reader != nullptr)
        job_queue_stop(gen->directory_reader);
    return gen->all_ok;
}
