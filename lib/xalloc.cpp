// SPDX-License-Identifier: MIT
#include "lib/xalloc.h"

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
