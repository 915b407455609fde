// SPDX-License-Identifier: MIT
// The C library's FILE is glibc's public layout (bits/types/struct_FILE.h);
// this file is the one place that looks inside it.
#include "engine/stdio_internals.h"

#include <stdio_ext.h>
#include <sys/types.h>
#include <unistd.h>

bool holds_no_buffered_data(const FILE *stream)
{
    return stream->_IO_read_end == stream->_IO_read_ptr
        && stream->_IO_write_ptr == stream->_IO_write_base
        && stream->_IO_save_base == nullptr;
}

size_t buffered_input(const FILE *stream, const char **bytes)
{
    *bytes = stream->_IO_read_ptr;
    return static_cast<size_t>(stream->_IO_read_end - stream->_IO_read_ptr);
}

namespace {

// glibc's flag for a stream that is delivering pushed-back characters; it is
// not in the public headers but has kept this value since the library began.
constexpr int glibc_in_backup = 0x0100;

bool delivering_pushback(const FILE *stream)
{
    return (stream->_flags & glibc_in_backup) != 0;
}

// fseeko that skips the library when the stream holds no buffered data.
int seek_stream(FILE *stream, off_t offset, int whence)
{
    if (!holds_no_buffered_data(stream))
        return fseeko(stream, offset, whence);
    off_t position = lseek(fileno(stream), offset, whence);
    if (position == -1)
        return -1;
    stream->_flags &= ~_IO_EOF_SEEN;
    stream->_offset = position;
    return 0;
}

}  // namespace

int flush_stream(FILE *stream)
{
    if (stream == nullptr || !__freading(stream))
        return fflush(stream);
    // Seeking to where we stand drops the pushed-back bytes without moving.
    if (delivering_pushback(stream))
        seek_stream(stream, 0, SEEK_CUR);
    return fflush(stream);
}
