// SPDX-License-Identifier: MIT
#include "sources/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <error.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/quote.h"
#include "lib/xalloc.h"

// One directory on the path.
struct walk_level {
    directory_listing listing;  // its dir is null once let go to bound the descriptors
    dev_t device;               // who it is, noted when it is closed, for coming back up
    ino_t inode;
    size_t next;                // the entry to take next
    size_t next_directory;      // no subdirectory from `next` up to this entry
    size_t name_length;         // its own name, at the start of the walk's path
    size_t prefix_length;       // that name and the '/' after it, unless it ends in one
};

namespace {

// Directories kept open at the bottom of the path. Deeper trees close the
// one above these and come back to it through "..", so a walk needs a few
// descriptors whatever its depth and stays within those that the worker
// threads leave to this thread. Coming back through ".." needs the right
// to search the directory below, which the walk had: it went deeper.
constexpr size_t open_directories_kept = 4;

// Copies `text` into the path at `at`, ended by NUL.
void place_in_path(tree_walk *walk, size_t at, const char *text, size_t length)
{
    walk->path = static_cast<char *>(grow_or_die(walk->path, &walk->path_capacity,
                                                 at + length + 2, 1));  // room for a '/'
    memcpy(walk->path + at, text, length);
    walk->path[at + length] = '\0';
}

int dir_fd(const walk_level &level)
{
    return level.listing.dir->fd;
}

// Whether letting go of the directory would leave it to files waiting for
// their turn, beyond the budget.
bool holds_beyond_budget(const tree_walk &walk, const open_directory *dir)
{
    return dir != nullptr && dir->users > 1 && walk.budget->used >= walk.budget->limit;
}

// The walk lets go of a directory; files waiting for their turn in it keep
// it open, out of the budget.
void let_go(tree_walk *walk, open_directory *dir)
{
    if (dir == nullptr)
        return;
    if (dir->users > 1) {
        dir->left = true;
        walk->budget->used++;
    }
    release_directory(dir);
}

void drop_listing(tree_walk *walk, directory_listing *listing)
{
    let_go(walk, listing->dir);
    listing->dir = nullptr;
    free_directory_listing(listing);
}

// Closes the level's directory, noting who it is for the way back; false
// when its identity cannot be had, without which the way back could not be
// checked: it stays open.
bool close_level(tree_walk *walk, walk_level *level)
{
    struct stat st;
    if (level->listing.dir == nullptr || fstat(dir_fd(*level), &st) != 0)
        return false;
    level->device = st.st_dev;
    level->inode = st.st_ino;
    let_go(walk, level->listing.dir);
    level->listing.dir = nullptr;
    return true;
}

// The level that going down once more takes below open_directories_kept.
walk_level *level_to_bound(tree_walk *walk)
{
    if (walk->depth < open_directories_kept)
        return nullptr;
    return &walk->levels[walk->depth - open_directories_kept];
}

// Goes down into the listed directory, whose name is the path's first
// name_length bytes, closing the one that goes below open_directories_kept.
void push_level(tree_walk *walk, const directory_listing &listing, size_t name_length)
{
    if (walk_level *above = level_to_bound(walk))
        close_level(walk, above);
    walk_level level{.listing = listing,
                     .device = 0,
                     .inode = 0,
                     .next = 0,
                     .next_directory = 0,
                     .name_length = name_length,
                     .prefix_length = name_length};
    if (walk->path[name_length - 1] != '/')
        walk->path[level.prefix_length++] = '/';
    walk->levels = static_cast<walk_level *>(grow_or_die(walk->levels, &walk->level_capacity,
                                                         walk->depth + 1, sizeof(walk_level)));
    walk->levels[walk->depth++] = level;
}

void send_to_reader(tree_walk *walk, size_t level_index, size_t entry, size_t wanted)
{
    const walk_level &level = walk->levels[level_index];
    ask_for_listings(walk->reader, dir_fd(level), level.listing, level_index, entry, wanted);
}

// The next subdirectory in walk order: in the deepest level from its next
// entry on, then above it; false when there is none, or its parent is
// closed and must be opened again first.
bool next_in_walk(tree_walk *walk, size_t *found_level, size_t *found_entry)
{
    for (size_t level_index = walk->depth; level_index-- > 0;) {
        walk_level &level = walk->levels[level_index];
        size_t i = next_directory_entry(level.listing, std::max(level.next, level.next_directory));
        level.next_directory = i;  // nothing to look at again before it
        if (i < level.listing.count) {
            *found_level = level_index;
            *found_entry = i;
            return level.listing.dir != nullptr;
        }
    }
    return false;
}

// Asks the reader for the directories next in walk order after those in hand,
// when it holds none and where they are is known: not before the one whose
// subdirectories come next is entered. With none in hand the first is due
// soon, so only two are asked for: the walk then has the second in hand
// while the reader lists the ones after it. After those in hand, it looks
// in their directory only: one further up could be closed while the reader
// uses it, as the walk goes into them.
void ask_ahead(tree_walk *walk)
{
    directory_reader *reader = walk->reader;
    if (reader == nullptr || reader->sent_pending || walk->depth == 0)
        return;
    if (reader->taken_next == reader->taken.count) {
        size_t level_index, entry;
        if (next_in_walk(walk, &level_index, &entry))
            send_to_reader(walk, level_index, entry, 2);
        return;
    }
    size_t last = reader->taken.count - 1;
    const walk_level &level = walk->levels[reader->taken_level];
    size_t entry = next_directory_entry(level.listing, reader->taken.entries[last] + 1);
    if (!ends_run(reader->taken, last) && entry < level.listing.count &&
        level.listing.dir != nullptr)
        send_to_reader(walk, reader->taken_level, entry, listings_per_job);
}

// Lists the subdirectory at entry `entry` of the deepest level: read ahead,
// or read now.
int list_subdirectory(tree_walk *walk, size_t entry, directory_listing *listing)
{
    size_t level_index = walk->depth - 1;
    if (directory_reader *reader = walk->reader; reader != nullptr) {
        if (!holds_listing(*reader, level_index, entry) && asked_for(*reader, level_index, entry))
            take_back_listings(reader);
        if (holds_listing(*reader, level_index, entry)) {
            int failure = next_listing(reader, listing);
            if (!listing_shortage(failure))
                return failure;
        }
    }
    // With no descriptor left, one above is closed, to be opened again on
    // the way back, as for a file.
    const walk_level &level = walk->levels[level_index];
    const char *name = level.listing.pool + level.listing.entries[entry].name;
    for (;;) {
        int failure = read_directory_listing(dir_fd(level), name, O_NOFOLLOW, listing);
        if ((failure != EMFILE && failure != ENFILE) || !walk_free_descriptor(walk))
            return failure;
    }
}

void abandon_walk(tree_walk *walk)
{
    if (walk->reader != nullptr)
        drop_listings(walk->reader);
    while (walk->depth > 0)
        drop_listing(walk, &walk->levels[--walk->depth].listing);
}

// The parent of `below` opened again through ".."; null with errno set,
// to ENOENT when ".." is no longer the directory the walk came from.
open_directory *reopen_parent(const walk_level &below, const walk_level &parent)
{
    int fd = openat(dir_fd(below), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    open_directory *dir = nullptr;
    if (fstat(fd, &st) == 0) {
        if (st.st_dev != parent.device || st.st_ino != parent.inode)
            errno = ENOENT;
        else if ((dir = new_open_directory(fd)) == nullptr)
            errno = ENOMEM;
    }
    if (dir == nullptr) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return dir;
}

// Back up from `below` to its parent, the deepest level now. A tree moved
// while it is walked is left, its directory reported as gone, rather than
// walked somewhere else.
bool return_to_parent(tree_walk *walk, const walk_level &below)
{
    walk_level *parent = &walk->levels[walk->depth - 1];
    if (parent->listing.dir == nullptr &&
        (parent->listing.dir = reopen_parent(below, *parent)) == nullptr) {
        walk->failure = errno;
        walk->path[parent->name_length] = '\0';
        return false;
    }
    return true;
}

// The current directory is done; false after a failure to go back up,
// which ends the walk.
bool leave_directory(tree_walk *walk)
{
    walk_level done = walk->levels[--walk->depth];
    bool ok = walk->depth == 0 || return_to_parent(walk, done);
    drop_listing(walk, &done.listing);
    if (!ok)
        abandon_walk(walk);
    return ok;
}

bool open_top(tree_walk *walk)
{
    walk->started = true;
    directory_listing listing;
    walk->failure = read_directory_listing(AT_FDCWD, walk->path, 0, &listing);
    if (walk->failure != 0)
        return false;
    push_level(walk, listing, strlen(walk->path));
    ask_ahead(walk);
    return true;
}

// Goes down into the subdirectory at entry `entry` of the deepest level,
// named by the path's first name_length bytes; false when it cannot be
// read.
bool enter_subdirectory(tree_walk *walk, size_t entry, size_t name_length)
{
    directory_listing listing;
    walk->failure = list_subdirectory(walk, entry, &listing);
    if (walk->failure == 0)
        push_level(walk, listing, name_length);
    ask_ahead(walk);
    return walk->failure == 0;
}

}  // namespace

tree_walk walk_start(const char *name, directory_reader *reader, walk_budget *budget)
{
    tree_walk walk{.levels = nullptr,
                   .depth = 0,
                   .level_capacity = 0,
                   .path = nullptr,
                   .path_capacity = 0,
                   .started = false,
                   .failure = 0,
                   .file_directory = nullptr,
                   .entry_at = 0,
                   .budget = budget,
                   .reader = reader};
    place_in_path(&walk, 0, name, strlen(name));
    return walk;
}

walk_step walk_next(tree_walk *walk)
{
    if (!walk->started && !open_top(walk))
        return walk_step::failure;
    while (walk->depth > 0) {
        walk_level *level = &walk->levels[walk->depth - 1];
        if (level->next == level->listing.count) {
            if (holds_beyond_budget(*walk, level->listing.dir))
                return walk_step::held;
            if (!leave_directory(walk))
                return walk_step::failure;
            ask_ahead(walk);
            continue;
        }
        const listed_entry &listed = level->listing.entries[level->next];
        if (walk_level *above = level_to_bound(walk);
            listed.is_directory && above != nullptr &&
            holds_beyond_budget(*walk, above->listing.dir))
            return walk_step::held;
        size_t entry = level->next++;
        const char *name = level->listing.pool + listed.name;
        size_t length = strlen(name);
        place_in_path(walk, level->prefix_length, name, length);
        if (!listed.is_directory) {
            walk->file_directory = level->listing.dir;
            walk->entry_at = level->prefix_length;
            return walk_step::file;
        }
        if (!enter_subdirectory(walk, entry, level->prefix_length + length))
            return walk_step::failure;
    }
    return walk_step::end;
}

// The topmost first: the walk comes back to it last.
bool walk_free_descriptor(tree_walk *walk)
{
    for (size_t i = 0; i + 1 < walk->depth; i++) {
        walk_level *level = &walk->levels[i];
        bool reader_uses = walk->reader != nullptr && walk->reader->sent_pending &&
                           walk->reader->sent_level == i;
        if (level->listing.dir != nullptr && level->listing.dir->users == 1 && !reader_uses &&
            close_level(walk, level))
            return true;
    }
    return false;
}

void report_walk_failure(const tree_walk &walk)
{
    error(0, walk.failure, "%s", quote_name(walk.path));
}

void walk_end(tree_walk *walk)
{
    abandon_walk(walk);
    free(walk->levels);
    free(walk->path);
}
