// SPDX-License-Identifier: MIT
#include "driver/globals.h"

#include "engine/blake2b.h"

uint64_t digest_bits;
size_t digest_hex_len;
size_t min_line_len;
char line_end = '\n';
bool opt_status;
bool opt_warn;
bool opt_quiet;
bool opt_strict;
bool opt_ignore_missing;
bool stdin_used;
bool stdout_is_terminal;
int plain_line_layout = plain_layout_undecided;
const char *invocation_name;
int exit_failure_status = 1;
unsigned char run_key[run_key_max_bytes];
size_t run_key_len;
// The header gives the key size as its own number, without the engine's header; the build stops
// here if the two limits differ.
static_assert(run_key_max_bytes == hash_max_key_bytes);

void wipe_run_key()
{
    // The whole array is wiped, not just run_key_len bytes, so the length need not be right.
    wipe_memset(run_key, 0, sizeof run_key);
    run_key_len = 0;
}

// These values repeat the initializers above, so a changed default or a new variable must be
// entered here too.
void reset_globals()
{
    digest_bits = 0;
    digest_hex_len = 0;
    min_line_len = 0;
    line_end = '\n';
    opt_status = opt_warn = opt_quiet = false;
    opt_strict = opt_ignore_missing = false;
    stdin_used = false;
    stdout_is_terminal = false;
    plain_line_layout = plain_layout_undecided;
    invocation_name = nullptr;
    exit_failure_status = 1;
    wipe_run_key();
}
