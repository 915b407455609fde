// SPDX-License-Identifier: MIT
// Reading a list a line at a time, as getdelim reads it: the delimiter
// included, any byte inside (NUL too), lines of any length in one buffer
// grown as getdelim grows it, and the same reads from the stream. A caller
// with results still to write can have the reader pause where it would wait
// for input, or where the line would outgrow what the caller may hold; it
// then writes them and reads on from where the reader stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct line_reader {
    char *text;  // the line read so far; NUL-terminated once it is whole
    size_t capacity;
    size_t length;
    bool whole;  // text holds a whole line; the next read starts another
};

// When the reader pauses (waiting, outgrowing), it keeps the line so far.
enum class line_step {
    line,        // text holds a line: up to its delimiter, or what came before the end
    waiting,     // going on would wait for input
    outgrowing,  // going on would take the line past `room`
    end,         // no more lines: the end of input or a read error, as the indicators tell
    no_memory,   // the buffer could not grow for the line
};

// No limit on the length of a line.
inline constexpr size_t line_room_unlimited = SIZE_MAX;

// Reads on in the current line, or reads the next one. The reader pauses
// instead of taking the line past room bytes, and, unless it may wait,
// instead of waiting for input.
line_step read_line(line_reader *reader, FILE *stream, int delimiter, size_t room,
                    bool may_wait);

// Frees the buffer and leaves the reader empty.
void release_line_reader(line_reader *reader);
