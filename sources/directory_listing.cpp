// SPDX-License-Identifier: MIT
#include "sources/directory_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/xalloc.h"

namespace {

// The file system is asked only when the entry does not tell its type. An
// entry that cannot be examined is kept as a file, so that the reason is
// reported when it is opened.
enum class entry_kind { passed_over, file, directory };

entry_kind kind_of(int dir_fd, const dirent64 *entry)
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

bool add_entry(directory_listing *listing, const char *name, bool is_directory)
{
    size_t size = strlen(name) + 1;
    void *pool = grow_array(listing->pool, &listing->pool_capacity, listing->pool_used + size, 1);
    if (pool == nullptr)
        return false;
    listing->pool = static_cast<char *>(pool);
    void *entries = grow_array(listing->entries, &listing->capacity, listing->count + 1,
                               sizeof(listed_entry));
    if (entries == nullptr)
        return false;
    listing->entries = static_cast<listed_entry *>(entries);
    memcpy(listing->pool + listing->pool_used, name, size);
    listing->entries[listing->count++] = {listing->pool_used, is_directory};
    listing->pool_used += size;
    return true;
}

// The system's records of the directory's entries are read into a buffer
// of this size at a time, as the C library's directory streams read them;
// the buffer goes when the listing is made, and the directory is kept as a
// bare descriptor.
constexpr size_t entry_buffer_bytes = 32768;

// The entries in the buffer, `bytes` of them.
int add_entries(directory_listing *listing, const unsigned char *buffer, size_t bytes)
{
    for (size_t at = 0; at < bytes;) {
        const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
        at += entry->d_reclen;
        if (is_dot_or_dot_dot(entry->d_name))
            continue;
        entry_kind kind = kind_of(listing->dir->fd, entry);
        if (kind != entry_kind::passed_over &&
            !add_entry(listing, entry->d_name, kind == entry_kind::directory))
            return ENOMEM;
    }
    return 0;
}

// Returns 0, or the errno of the failed read.
int read_entries(directory_listing *listing)
{
    auto *buffer = static_cast<unsigned char *>(malloc(entry_buffer_bytes));
    if (buffer == nullptr)
        return ENOMEM;
    int failure = 0;
    for (ssize_t got; failure == 0 && (got = getdents64(listing->dir->fd, buffer,
                                                         entry_buffer_bytes)) != 0;)
        failure = got < 0 ? errno : add_entries(listing, buffer, static_cast<size_t>(got));
    free(buffer);
    return failure;
}

// strcmp compares unsigned bytes, whatever the locale.
void sort_entries(directory_listing *listing)
{
    const char *pool = listing->pool;
    std::sort(listing->entries, listing->entries + listing->count,
              [pool](const listed_entry &a, const listed_entry &b) {
                  return strcmp(pool + a.name, pool + b.name) < 0;
              });
}

}  // namespace

int read_directory_listing(int at, const char *name, int flags, directory_listing *listing)
{
    *listing = {};
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0)
        return errno;
    listing->dir = new_open_directory(fd);
    if (listing->dir == nullptr) {
        close(fd);
        return ENOMEM;
    }
    if (int failure = read_entries(listing); failure != 0) {
        free_directory_listing(listing);
        return failure;
    }
    sort_entries(listing);
    // A directory with nothing to open in it needs no descriptor.
    if (listing->count == 0) {
        release_directory(listing->dir);
        listing->dir = nullptr;
    }
    return 0;
}

void free_directory_listing(directory_listing *listing)
{
    if (listing->dir != nullptr)
        release_directory(listing->dir);
    free(listing->pool);
    free(listing->entries);
    *listing = {};
}

size_t next_directory_entry(const directory_listing &listing, size_t from)
{
    while (from < listing.count && !listing.entries[from].is_directory)
        from++;
    return from;
}

bool listing_shortage(int failure)
{
    return failure == EMFILE || failure == ENFILE || failure == ENOMEM;
}
