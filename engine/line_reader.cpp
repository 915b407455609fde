// SPDX-License-Identifier: MIT
#include "engine/line_reader.h"

#include <cstdlib>
#include <cstring>

#include "engine/stdio_internals.h"
#include "engine/stream.h"

namespace {

// getdelim's first buffer.
constexpr size_t first_capacity = 120;

// Room for `more` bytes and the NUL after them, grown as getdelim grows its
// buffer: to what is needed, and at least to twice what there was.
bool make_room(line_reader *reader, size_t more)
{
    size_t needed = reader->length + more + 1;
    if (needed < reader->length)
        return false;
    if (needed <= reader->capacity)
        return true;
    if (needed < 2 * reader->capacity)
        needed = 2 * reader->capacity;
    auto *grown = static_cast<char *>(realloc(reader->text, needed));
    if (grown == nullptr)
        return false;
    reader->text = grown;
    reader->capacity = needed;
    return true;
}

// One read into the stream's empty buffer, the one getdelim would make;
// false at the end of input or on a read error.
bool refill(FILE *stream)
{
    int first = getc_unlocked(stream);
    if (first == EOF)
        return false;
    ungetc(first, stream);
    return true;
}

line_step whole_line(line_reader *reader)
{
    reader->text[reader->length] = '\0';
    reader->whole = true;
    return line_step::line;
}

}  // namespace

line_step read_line(line_reader *reader, FILE *stream, int delimiter, size_t room,
                    bool may_wait)
{
    if (reader->whole) {
        reader->length = 0;
        reader->whole = false;
    }
    if (reader->capacity == 0) {
        reader->text = static_cast<char *>(malloc(first_capacity));
        if (reader->text == nullptr)
            return line_step::no_memory;
        reader->capacity = first_capacity;
    }
    for (;;) {
        const char *bytes;
        size_t have = buffered_input(stream, &bytes);
        if (have == 0) {
            if (!may_wait && stream_would_wait(stream))
                return line_step::waiting;
            if (!refill(stream))
                return reader->length > 0 ? whole_line(reader) : line_step::end;
            continue;
        }
        const void *delimiter_at = memchr(bytes, delimiter, have);
        size_t take = delimiter_at != nullptr
                          ? static_cast<size_t>(static_cast<const char *>(delimiter_at) - bytes) + 1
                          : have;
        if (reader->length + take > room)
            return line_step::outgrowing;
        if (!make_room(reader, take))
            return line_step::no_memory;
        // Taken from what the stream holds, so no read.
        reader->length += fread_unlocked(reader->text + reader->length, 1, take, stream);
        if (delimiter_at != nullptr)
            return whole_line(reader);
    }
}

void release_line_reader(line_reader *reader)
{
    free(reader->text);
    *reader = {};
}
