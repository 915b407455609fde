// SPDX-License-Identifier: MIT
// Directories listed ahead of a walk's turn, by a thread beside the one
// that walks: while the workers hash the files of one directory, the next
// ones are listed, since on the walking thread a listing would leave them
// idle. The walk asks for a run of sibling subdirectories at a time, so
// that the thread is woken once for many small directories, and takes the
// listings back at their turn; it holds at most one run in hand and one
// asked for.
#pragma once

#include <cstddef>

#include "sources/directory_listing.h"

struct job_queue;

// Sibling subdirectories listed ahead of their turn, in the order a walk
// takes them: from entry `first` of the parent on, each next subdirectory
// after one that holds none, up to `wanted` of them (at most
// listings_per_job) or entries_per_job entries. A symbolic link put in the
// place of one is not followed.
struct listing_job {
    job_queue *beside;         // the hashing threads', which count this one while it lists
    int at;                    // the parent, open
    directory_listing parent;  // its entries, only read while the job runs
    size_t first;
    size_t wanted;
    size_t count;              // listings made
    size_t entries[listings_per_job];
    directory_listing listings[listings_per_job];
    int failures[listings_per_job];  // read_directory_listing's results
};

// Whether the job's listing i ends its run: the walk goes into that
// directory's subdirectories next, or must read it again.
bool ends_run(const listing_job &job, size_t i);

// Makes the job's listings, on whatever thread.
void list_ahead(listing_job *job);

// Descriptors the walks may hold beyond their paths' own: the listings the
// reader has in hand or is making, and directories left that files waiting
// for their turn still hold. Kept, for all the walks of a run, by the
// thread that walks.
struct walk_budget {
    size_t limit;
    size_t used;
};

struct directory_reader {
    job_queue *queue;    // its one worker lists the runs asked for
    job_queue *beside;   // the hashing threads', or null
    walk_budget *budget;
    listing_job sent;    // the run asked for, while sent_pending: the queue's one job
    bool sent_pending;
    size_t sent_level;   // the walk's level whose entries it lists
    listing_job taken;   // the run back, its listings used from taken_next on
    size_t taken_level;
    size_t taken_next;
};

// A reader whose thread starts when first asked to list, and only asked
// with descriptors to spare for what it lists; null when there are fewer
// than two to spare, or under a limit on the address space: a thread that
// takes memory from the heap is given an arena of its own, tens of MiB of
// it, and the directories are then listed at their turn, as with one job.
// While it lists, the thread counts among the hashing threads of
// `hashing` (null: none), so that no more threads run than -j allows; that
// queue must outlive every listing asked for.
directory_reader *directory_reader_start(walk_budget *budget, job_queue *hashing);

// Ends the thread; the reader must hold nothing.
void directory_reader_stop(directory_reader *reader);

// Hands the thread the run of `wanted` listings from entry `first` of the
// directory `parent`, open as `at`, the walk's level `level`; the reader
// must hold no run asked for. Each listing may keep a descriptor, and the
// thread opens one more while it lists: fewer are asked for when fewer are
// to spare, and none with fewer than two.
void ask_for_listings(directory_reader *reader, int at, const directory_listing &parent,
                      size_t level, size_t first, size_t wanted);

// The run asked for, back in hand (listed here when the thread had not
// begun it), in place of what was still in hand, which is freed.
void take_back_listings(directory_reader *reader);

// Whether the next listing in hand is that of entry `entry` of level `level`.
bool holds_listing(const directory_reader &reader, size_t level, size_t entry);

// Whether the run asked for begins at entry `entry` of level `level`.
bool asked_for(const directory_reader &reader, size_t level, size_t entry);

// Takes the next listing in hand: its result, and the listing in *listing.
int next_listing(directory_reader *reader, directory_listing *listing);

// The listings in hand that the walk no longer wants, and the run asked
// for, are taken back and freed; the reader holds nothing after.
void drop_listings(directory_reader *reader);
