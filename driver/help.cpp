#include "driver/help.h"

#include <cstdlib>

#include "driver/globals.h"
#include "lib/i18n.h"

// Stand-in until the help texts land.
void help_exit(int status)
{
    if (status != 0)
        fprintf(stderr, _("Try '%s --help' for more information.\n"), invocation_name);
    else
        printf(_("Usage: %s [OPTION]... [FILE]...\n"), invocation_name);
    exit(status);
}

void print_version_banner(FILE *stream, const char *program, const char *package,
                          const char *version, const char *const *)
{
    fprintf(stream, "%s (%s) %s\n", program, package, version);
}
