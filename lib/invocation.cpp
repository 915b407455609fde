#include "lib/invocation.h"

#include <cerrno>

#include "driver/globals.h"

// Stand-in until start-up lands.
void set_invocation_name(const char *argv0)
{
    invocation_name = argv0;
    program_invocation_name = const_cast<char *>(argv0);
}
