#include "lib/closeout.h"

#include <unistd.h>

#include "driver/globals.h"

// Stand-in until exit-time closing lands.
int close_output_stream(FILE *stream)
{
    bool had_error = ferror(stream);
    return (fclose(stream) != 0 || had_error) ? -1 : 0;
}

void finish_stdout()
{
    if (close_output_stream(stdout) != 0 || close_output_stream(stderr) != 0)
        _exit(exit_failure_status);
}
