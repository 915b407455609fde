// SPDX-License-Identifier: MIT
#include "lib/quote.h"

#include <cerrno>
#include <cstdlib>

#include "lib/xalloc.h"

namespace {

// The result buffer both entry points share. Typical results fit in the
// static array; a longer one moves the slot to a heap buffer that is kept
// for later calls and only ever grows.
char initial_slot_buffer[256];

struct quote_slot {
    size_t capacity;
    char *buffer;
};

quote_slot slot = {sizeof initial_slot_buffer, initial_slot_buffer};

constexpr quote_options text_options = {quote_style::locale, {}, nullptr, nullptr};

size_t render_into_slot(const char *text, const quote_options &options)
{
    return render_quoted(slot.buffer, slot.capacity, text, options.style, &options.extra_quoted,
                         options.left_mark, options.right_mark);
}

}  // namespace

void set_char_quoted(quote_options &options, unsigned char ch)
{
    options.extra_quoted[ch / 32] |= uint32_t{1} << (ch % 32);
}

const char *quote_into_slot(const char *text, const quote_options &options)
{
    int saved_errno = errno;
    size_t n = render_into_slot(text, options);
    if (slot.capacity <= n) {
        slot.capacity = n + 1;
        if (slot.buffer != initial_slot_buffer)
            free(slot.buffer);
        slot.buffer = static_cast<char *>(alloc_or_die(slot.capacity));
        render_into_slot(text, options);
    }
    errno = saved_errno;
    return slot.buffer;
}

const char *quote_name(const char *name)
{
    quote_options options = {quote_style::shell_escape, {}, nullptr, nullptr};
    set_char_quoted(options, ':');
    return quote_into_slot(name, options);
}

const char *quote_text(const char *text)
{
    return quote_into_slot(text, text_options);
}
