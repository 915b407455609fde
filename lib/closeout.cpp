// SPDX-License-Identifier: MIT
#include "lib/closeout.h"

#include <cerrno>
#include <error.h>
#include <stdio_ext.h>
#include <unistd.h>

#include "driver/globals.h"
#include "engine/stream.h"
#include "lib/i18n.h"
#include "lib/output_blocks.h"

int close_output_stream(FILE *stream)
{
    bool pending = __fpending(stream) != 0;
    bool had_error = ferror(stream) != 0;
    bool close_failed = close_stream_synced(stream) != 0;

    // EBADF with nothing written means the descriptor was closed before we
    // started and never used: nothing was lost.
    if (had_error || (close_failed && (pending || errno != EBADF))) {
        if (!close_failed)
            errno = 0;
        return -1;
    }
    return 0;
}

// The key goes first: either exit below skips whatever would follow.
void finish_stdout()
{
    wipe_run_key();
    // The final flush, whose failure is reported as the close's would be.
    if (output_flush() != 0 || close_output_stream(stdout) != 0) {
        error(0, errno, "%s", _("write error"));
        _exit(exit_failure_status);
    }
    if (close_output_stream(stderr) != 0)
        _exit(exit_failure_status);
}
