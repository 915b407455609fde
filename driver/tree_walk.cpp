// SPDX-License-Identifier: MIT
#include "driver/tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <error.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/quote.h"
#include "lib/xalloc.h"

struct walk_entry {
    size_t name;  // offset of the name in its level's pool
    bool is_directory;
};

// One directory on the path, its entries read and sorted.
struct walk_level {
    DIR *dir;          // null once closed to keep the number of descriptors bounded
    dev_t device;      // who it is, noted when it is closed, for coming back up
    ino_t inode;
    char *pool;        // the entries' names, each ended by NUL
    size_t pool_used, pool_capacity;
    walk_entry *entries;
    size_t count, capacity, next;
    size_t name_length;    // its own name, at the start of the walk's path
    size_t prefix_length;  // that name and the '/' after it, unless it ends in one
};

namespace {

// Directories kept open at the bottom of the path. Deeper trees close the
// one above these and come back to it through "..", so a walk needs a few
// descriptors whatever its depth and stays within those that the worker
// threads leave to this thread. Coming back through ".." needs the right
// to search the directory below, which the walk had: it went deeper.
constexpr size_t open_directories_kept = 4;

// Regular files and directories are kept; the file system is asked only
// when the entry does not tell. An entry that cannot be examined is kept as
// a file, so that the reason is reported when it is opened.
enum class entry_kind { passed_over, file, directory };

entry_kind kind_of(int dir_fd, const dirent *entry)
{
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return entry_kind::file;
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    if (type == DT_REG)
        return entry_kind::file;
    return type == DT_DIR ? entry_kind::directory : entry_kind::passed_over;
}

bool is_dot_or_dot_dot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void add_entry(walk_level *level, const char *name, bool is_directory)
{
    size_t size = strlen(name) + 1;
    level->pool = static_cast<char *>(
        grow_or_die(level->pool, &level->pool_capacity, level->pool_used + size, 1));
    memcpy(level->pool + level->pool_used, name, size);
    level->entries = static_cast<walk_entry *>(
        grow_or_die(level->entries, &level->capacity, level->count + 1, sizeof(walk_entry)));
    level->entries[level->count++] = {level->pool_used, is_directory};
    level->pool_used += size;
}

// Every entry kept, in ascending order of unsigned bytes (strcmp's order,
// whatever the locale). Returns 0, or the errno of the failed read.
int read_entries(walk_level *level)
{
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(level->dir);
        if (entry == nullptr) {
            if (errno != 0)
                return errno;
            break;
        }
        if (is_dot_or_dot_dot(entry->d_name))
            continue;
        entry_kind kind = kind_of(dirfd(level->dir), entry);
        if (kind != entry_kind::passed_over)
            add_entry(level, entry->d_name, kind == entry_kind::directory);
    }
    const char *pool = level->pool;
    std::sort(level->entries, level->entries + level->count,
              [pool](const walk_entry &a, const walk_entry &b) {
                  return strcmp(pool + a.name, pool + b.name) < 0;
              });
    return 0;
}

void free_level(walk_level *level)
{
    if (level->dir != nullptr)
        closedir(level->dir);
    free(level->pool);
    free(level->entries);
}

// Copies `text` into the path at `at`, ended by NUL.
void place_in_path(tree_walk *walk, size_t at, const char *text, size_t length)
{
    walk->path = static_cast<char *>(grow_or_die(walk->path, &walk->path_capacity,
                                                 at + length + 2, 1));  // room for a '/'
    memcpy(walk->path + at, text, length);
    walk->path[at + length] = '\0';
}

// The directory that has just gone below open_directories_kept is closed.
void keep_descriptors_bounded(tree_walk *walk)
{
    if (walk->depth <= open_directories_kept)
        return;
    walk_level *level = &walk->levels[walk->depth - 1 - open_directories_kept];
    struct stat st;
    // Without its identity the way back could not be checked: it stays open.
    if (level->dir == nullptr || fstat(dirfd(level->dir), &st) != 0)
        return;
    level->device = st.st_dev;
    level->inode = st.st_ino;
    closedir(level->dir);
    level->dir = nullptr;
}

// Goes down into the directory open on fd, whose name is the path's first
// name_length bytes. Returns 0, or the errno of the failure, with fd closed.
int enter_directory(tree_walk *walk, int fd, size_t name_length)
{
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        int failure = errno;
        close(fd);
        return failure;
    }
    walk_level level{dir, 0, 0, nullptr, 0, 0, nullptr, 0, 0, 0, name_length, name_length};
    if (int failure = read_entries(&level); failure != 0) {
        free_level(&level);
        return failure;
    }
    if (walk->path[name_length - 1] != '/')
        walk->path[level.prefix_length++] = '/';
    walk->levels = static_cast<walk_level *>(grow_or_die(walk->levels, &walk->level_capacity,
                                                         walk->depth + 1, sizeof(walk_level)));
    walk->levels[walk->depth++] = level;
    keep_descriptors_bounded(walk);
    return 0;
}

void abandon_walk(tree_walk *walk)
{
    while (walk->depth > 0)
        free_level(&walk->levels[--walk->depth]);
}

// The parent of `below` opened again through ".."; null with errno set,
// to ENOENT when ".." is no longer the directory the walk came from.
DIR *reopen_parent(const walk_level &below, const walk_level &parent)
{
    int fd = openat(dirfd(below.dir), "..", O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    DIR *dir = nullptr;
    if (fstat(fd, &st) == 0) {
        if (st.st_dev == parent.device && st.st_ino == parent.inode)
            dir = fdopendir(fd);
        else
            errno = ENOENT;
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
    if (parent->dir == nullptr && (parent->dir = reopen_parent(below, *parent)) == nullptr) {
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
    free_level(&done);
    if (!ok)
        abandon_walk(walk);
    return ok;
}

bool open_top(tree_walk *walk)
{
    walk->started = true;
    int fd = open(walk->path, O_RDONLY | O_DIRECTORY);
    walk->failure = fd < 0 ? errno : enter_directory(walk, fd, strlen(walk->path));
    return walk->failure == 0;
}

}  // namespace

tree_walk walk_start(const char *name)
{
    tree_walk walk{nullptr, 0, 0, nullptr, 0, false, 0};
    place_in_path(&walk, 0, name, strlen(name));
    return walk;
}

walk_step walk_next(tree_walk *walk)
{
    if (!walk->started && !open_top(walk))
        return walk_step::failure;
    while (walk->depth > 0) {
        walk_level *level = &walk->levels[walk->depth - 1];
        if (level->next == level->count) {
            if (!leave_directory(walk))
                return walk_step::failure;
            continue;
        }
        const walk_entry &entry = level->entries[level->next++];
        const char *entry_name = level->pool + entry.name;
        size_t length = strlen(entry_name);
        place_in_path(walk, level->prefix_length, entry_name, length);
        if (!entry.is_directory)
            return walk_step::file;
        int fd = openat(dirfd(level->dir), entry_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        walk->failure = fd < 0 ? errno
                               : enter_directory(walk, fd, level->prefix_length + length);
        if (walk->failure != 0)
            return walk_step::failure;
    }
    return walk_step::end;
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
