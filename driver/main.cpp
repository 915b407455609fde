// SPDX-License-Identifier: MIT
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <unistd.h>

#include "build_settings.h"
#include "driver/globals.h"
#include "driver/options.h"
#include "driver/run.h"
#include "lib/closeout.h"
#include "lib/i18n.h"
#include "lib/invocation.h"

// Sets up the program name, the locale, the message catalogue and standard output, then parses the
// options and runs the operands left from optind on. The set-up comes first because parse_options
// may print translated messages and exit.
int main(int argc, char **argv)
{
    set_invocation_name(argv[0]);
    setlocale(LC_ALL, "");
    bindtextdomain(GRAVIK_TEXT_DOMAIN, GRAVIK_LOCALEDIR);
    textdomain(GRAVIK_TEXT_DOMAIN);
    atexit(finish_stdout);
    // Line buffered at first; run_all replaces this with a larger full buffer when its workers
    // call for it.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Names shown on a terminal are quoted when they could drive it.
    stdout_is_terminal = isatty(STDOUT_FILENO) != 0;

    run_options options = parse_options(argc, argv);
    return run_operands(options, argc - optind, argv + optind);
}
