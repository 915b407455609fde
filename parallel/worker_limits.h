// SPDX-License-Identifier: MIT
// How many worker threads the limits on descriptors and on the address
// space leave room for.
#pragma once

#include <cstddef>

// At most `workers`, each holding `descriptors_each` descriptors and
// `bytes_each` bytes of address space at once, such that the calling thread
// can still open and map whatever it would without them, and hold
// `descriptors_reserved` more besides. With `own_tables`, each worker holds
// its descriptors in a table of its own (engine/descriptor_table.h), where
// the limit on descriptors bounds them alone, and the calling thread's
// table keeps all it had.
unsigned workers_within_limits(unsigned workers, unsigned descriptors_each, size_t bytes_each,
                               unsigned descriptors_reserved, bool own_tables);

// Descriptors the calling thread may hold beyond what it would need alone,
// leaving as many to the workers: half of those beyond the ones open now
// and those kept for it, and at most `wanted`.
unsigned descriptors_to_spare(unsigned wanted);
