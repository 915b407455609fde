// SPDX-License-Identifier: MIT
// Generation mode: one checksum line per file, in the order the files come,
// however many are hashed ahead. Under -r a directory is walked, and the
// files beneath it take its place.
#pragma once

#include "driver/options.h"
#include "parallel/hash_window.h"
#include "sources/operand_source.h"

// Hashes every file the source names through the window, which is empty
// again at the end, and writes their lines; lines that are ready are
// written before a wait for more names, so a slow writer of names holds
// nothing back. True when every file was hashed and every directory
// walked.
bool generate(const run_options &options, operand_source *source, hash_window *window);
