// SPDX-License-Identifier: MIT
// The process-wide variables. The driver sets them from the command line;
// the engine's file hashing (engine/), check mode (check/) and the support
// code (lib/) read them, and check mode rewrites the digest length for
// every list line. Everything else is passed as arguments.
#pragma once

#include <cstddef>
#include <cstdint>

// Written by the options (from --length) and, in check mode, by the parser
// for every line that gets far enough; read by file hashing (the digest
// length of the next file), the checksum-line writer and the comparison.
extern uint64_t digest_bits;         // 8..512 in steps of 8 once the options pass
extern size_t digest_hex_len;        // digest_bits / 4, written beside it

extern size_t min_line_len;          // shortest plain checksum text worth scanning
extern char line_end;                // '\n', or '\0' with --zero
extern bool opt_status;              // at most one of status, warn, quiet is set
extern bool opt_warn;
extern bool opt_quiet;
extern bool opt_strict;
extern bool opt_ignore_missing;
extern bool stdin_used;              // standard input was read as data or as a list
extern bool stdout_is_terminal;      // standard output is a terminal, as found at start-up
extern int plain_line_layout;        // one of the plain_layout_ values below
extern const char *invocation_name;  // prefix of diagnostics and usage lines
extern int exit_failure_status;      // status of the fatal exits; always 1

// The key of --key-file, read before the first operand: run_key_len bytes
// of run_key, 0 without a key. Workers read it, through their jobs, while
// it stays as it is; it is wiped when the run ends, and at exit.
inline constexpr size_t run_key_max_bytes = 64;
extern unsigned char run_key[run_key_max_bytes];
extern size_t run_key_len;

// Wipes the key, with a call that the compiler cannot leave out.
void wipe_run_key();

// Whether plain checksum lines carry a mode character between the blank and
// the name; the first plain line of a list decides.
inline constexpr int plain_layout_undecided = -1;
inline constexpr int plain_layout_mode_char = 0;
inline constexpr int plain_layout_no_mode_char = 1;

// Puts every variable back to its start-up value, so in-process tests and
// fuzz targets begin each case from the same state.
void reset_globals();
