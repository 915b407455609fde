// The process-wide variables, shared by the driver, the engine's file
// loop and check mode. Everything else is passed as arguments.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint64_t digest_bits;         // 8..512 in steps of 8 once the options pass
extern size_t digest_hex_len;        // digest_bits / 4
extern size_t min_line_len;          // shortest plain checksum text worth scanning
extern char line_end;                // '\n', or '\0' with --zero
extern bool opt_status;              // at most one of status, warn, quiet is set
extern bool opt_warn;
extern bool opt_quiet;
extern bool opt_strict;
extern bool opt_ignore_missing;
extern bool stdin_used;              // standard input was read as data or as a list
extern int plain_line_layout;        // -1 undecided, 0 mode character, 1 none
extern const char *invocation_name;  // prefix of diagnostics and usage lines
extern int exit_failure_status;      // status of the fatal exits; always 1

// Puts every variable back to its start-up value, so in-process tests and
// fuzz targets begin each case from the same state.
void reset_globals();
