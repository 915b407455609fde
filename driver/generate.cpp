// SPDX-License-Identifier: MIT
#include "driver/generate.h"

#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

#include "driver/globals.h"
#include "driver/output.h"
#include "driver/tree_walk.h"
#include "engine/hash_file.h"
#include "lib/job_queue.h"
#include "lib/xalloc.h"

// Names from a walk or from a file of names are overwritten by the next
// one; the window hashes a file by a name that must last until its line is
// written, so each slot keeps its own copy.
struct kept_name {
    char *text;
    size_t capacity;
};

namespace {

// The checksum line of the oldest file, once it is hashed; none when it
// could not be (the diagnostic is already out).
void write_oldest(generation *gen)
{
    finished_entry entry = hash_window_finish(gen->window);
    if (!entry.ok) {
        gen->all_ok = false;
        return;
    }
    write_checksum_line(entry.job->name, entry.job->digest, gen->tag, gen->mode_char);
}

void add_file(generation *gen, const char *name)
{
    if (hash_window_full(*gen->window))
        write_oldest(gen);
    kept_name &kept = gen->names[hash_window_next_slot(*gen->window)];
    size_t size = strlen(name) + 1;
    kept.text = static_cast<char *>(grow_or_die(kept.text, &kept.capacity, size, 1));
    memcpy(kept.text, name, size);
    hash_window_add(gen->window, kept.text, digest_bits / 8);
}

// A symbolic link given as an operand is followed.
bool is_directory(const char *name)
{
    struct stat st;
    return !is_stdin_name(name) && stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory that cannot be read is reported at its place in the walk,
// after the lines of the files before it.
void walk_directory(generation *gen, const char *name)
{
    tree_walk walk = walk_start(name, gen->directory_reader);
    for (walk_step step; (step = walk_next(&walk)) != walk_step::end;) {
        if (step == walk_step::file) {
            add_file(gen, walk.path);
            continue;
        }
        write_pending_lines(gen);
        report_walk_failure(walk);
        gen->all_ok = false;
    }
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
// reader is a thread beside this one, started when first asked to list.
job_queue *start_directory_reader(bool recursive, const hash_window &window)
{
    if (!recursive || !hash_window_reads_ahead(window) || !address_space_unlimited())
        return nullptr;
    return job_queue_create({1, 2, false, false, 1, 0, 1, 0, false}, run_listing_job);
}

}  // namespace

generation start_generation(const run_options &options, hash_window *window)
{
    generation gen{options.tag,
                   options.mode == input_mode::binary ? '*' : ' ',
                   options.recursive,
                   start_directory_reader(options.recursive, *window),
                   window,
                   nullptr,
                   true};
    size_t slots = window->capacity;
    gen.names = static_cast<kept_name *>(alloc_or_die(slots * sizeof(kept_name)));
    for (size_t i = 0; i < slots; i++)
        gen.names[i] = {nullptr, 0};
    return gen;
}

void generate_operand(generation *gen, const char *name)
{
    if (gen->recursive && is_directory(name))
        walk_directory(gen, name);
    else
        add_file(gen, name);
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
