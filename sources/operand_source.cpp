// SPDX-License-Identifier: MIT
#include "sources/operand_source.h"

#include <sys/stat.h>

#include "engine/hash_file.h"

namespace {

// With no operand, standard input is hashed or checked.
char stdin_name[] = "-";
// Stands in for an empty command line as an array of one, so next_name needs no case of its own
// for it.
char *const stdin_only[] = {stdin_name};

// The next name of the source the names come from, before any walk: a
// problem or a wait for the writer of the names comes only from a file of
// names.
source_step next_name(operand_source *source, bool may_wait)
{
    switch (source->kind) {
    case source_kind::command_line:
        if (source->next == source->count)
            return source_step::end;
        source->current = {source->listed[source->next++], nullptr, 0, 0};
        return source_step::name;
    case source_kind::names_file:
        switch (read_name(&source->names, may_wait)) {
        case name_step::name: break;
        case name_step::problem: return source_step::problem;
        case name_step::waiting: return source_step::waiting;
        case name_step::end: return source_step::end;
        }
        source->current = {source->names.reader.text, nullptr, 0, source->names.number};
        return source_step::name;
    }
    return source_step::end;
}

// A symbolic link given as an operand is followed.
bool is_directory(const char *name)
{
    struct stat st;
    // A failed stat counts as no directory: the name goes on as a plain operand, and the failure
    // is left to whoever opens it. "-" is tested first, so it means standard input even where a
    // directory has that name.
    return !is_stdin_name(name) && stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// The walk's next file; at its end, the walk is over.
source_step walk_on(operand_source *source)
{
    tree_walk &walk = source->walk;
    switch (walk_next(&walk)) {
    case walk_step::file:
        source->current = {walk.path, walk.file_directory, walk.entry_at, source->current.number};
        return source_step::name;
    case walk_step::failure:
        // `walking` stays set after a failure: the next step calls walk_next again, which goes on
        // with the next entry or, when no level is left on the path, returns `end`. So a top
        // directory that cannot be read still gets its walk_ends.
        source->walk_failed = true;
        return source_step::problem;
    case walk_step::held:
        return source_step::held;
    case walk_step::end:
        break;
    }
    // Frees the path that `current.name` points to, so the last file's name is gone once walk_ends
    // is returned.
    walk_end(&walk);
    source->walking = false;
    return source_step::walk_ends;
}

}  // namespace

bool open_operand_source(operand_source *source, int count, char *const *operands,
                         const char *names_file, bool recursive,
                         const standard_files &standard)
{
    *source = {};
    source->recursive = recursive;
    if (names_file != nullptr) {
        source->kind = source_kind::names_file;
        return open_name_stream(&source->names, names_file, standard);
    }
    source->kind = source_kind::command_line;
    source->listed = count == 0 ? stdin_only : operands;
    source->count = count == 0 ? 1 : static_cast<size_t>(count);
    return true;
}

void plan_walks(operand_source *source, size_t descriptors_to_spare, job_queue *hashing)
{
    // Resets `used`, so this belongs before the first walk. The reader and each walk keep the
    // address of this budget: the source must not be moved or copied elsewhere afterwards.
    source->budget = {descriptors_to_spare, 0};
    source->reader = directory_reader_start(&source->budget, hashing);
}

bool walks_spare_descriptors(const operand_source &source)
{
    return source.budget.limit != 0;
}

source_step next_operand(operand_source *source, bool may_wait)
{
    source->walk_failed = false;
    if (source->walking)
        return walk_on(source);
    source_step step = next_name(source, may_wait);
    if (step != source_step::name || !source->recursive || !is_directory(source->current.name))
        return step;
    // Nothing is opened yet: the top directory is read at the next step. A directory "d" holding
    // one file "x" gives walk_begins, then the name "d/x", then walk_ends.
    source->walk = walk_start(source->current.name, source->reader, &source->budget);
    source->walking = true;
    return source_step::walk_begins;
}

void report_source_problem(const operand_source &source)
{
    if (source.walk_failed)
        report_walk_failure(source.walk);
    else
        report_name_problem(source.names);
}

bool names_on_standard_input(const operand_source &source)
{
    return source.kind == source_kind::names_file && source.names.on_standard_input;
}

bool names_may_wait(const operand_source &source)
{
    return source.kind == source_kind::names_file;
}

bool operands_known(const operand_source &source, uint64_t *count)
{
    *count = source.count;
    // `count` is written even when the result is false, and must not be used then: it is 0 for a
    // file of names, and with -r a directory counts as one.
    return source.kind == source_kind::command_line && !source.recursive;
}

void report_standard_input_operand(const operand_source &source, uint64_t number)
{
    report_standard_input_name(source.names, number);
}

void release_operand_directory(operand_source *source, open_directory *directory)
{
    // Takes off the one that the walk added when it left this directory to its waiting files; the
    // two must stay paired, or later walks find too little or too much to spare.
    if (release_directory(directory))
        source->budget.used--;
}

bool free_walk_descriptor(operand_source *source)
{
    return source->walking && walk_free_descriptor(&source->walk);
}

bool close_operand_source(operand_source *source)
{
    // Before the reader is stopped: ending the walk takes back and frees the reader's listings,
    // and directory_reader_stop needs it to hold nothing.
    if (source->walking)
        walk_end(&source->walk);
    if (source->reader != nullptr)
        directory_reader_stop(source->reader);
    return source->kind != source_kind::names_file || close_name_stream(&source->names);
}
