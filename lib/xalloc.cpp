// SPDX-License-Identifier: MIT
#include "lib/xalloc.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <error.h>

#include "driver/globals.h"
#include "lib/i18n.h"

void memory_exhausted()
{
    error(exit_failure_status, 0, "%s", _("memory exhausted"));
    abort();  // error() with a nonzero status does not return
}

void *alloc_or_die(size_t n)
{
    void *p = malloc(n);
    if (!p)
        memory_exhausted();
    return p;
}

void *grow_array(void *p, size_t *capacity, size_t needed, size_t size)
{
    if (needed <= *capacity)
        return p;
    size_t most = SIZE_MAX / size;
    if (needed > most)
        return nullptr;
    // Doubling keeps the copying to a constant per element over any growth.
    size_t doubled = *capacity > most / 2 ? most : 2 * *capacity;
    size_t wanted = std::max(needed, doubled);
    void *grown = realloc(p, wanted * size);
    if (grown != nullptr)
        *capacity = wanted;
    return grown;
}

void *grow_or_die(void *p, size_t *capacity, size_t needed, size_t size)
{
    void *grown = grow_array(p, capacity, needed, size);
    if (grown == nullptr)
        memory_exhausted();
    return grown;
}
