// SPDX-License-Identifier: MIT
// A row of lanes as one set of messages side by side, or as two sets whose
// steps interleave: every step of the compression waits for the one
// before, so one set alone leaves the vector units idle between steps,
// and a second set's steps fill them. `set_ops` is a row's `ops` for one
// set (engine/compress_rounds.h), with besides its type of word as `word`,
// its number of `lanes`, and how a word of every lane is loaded from the
// states (`load`, `store`), made of one value (`broadcast`), and taken
// from the lanes' blocks (`load_messages`: the sixteen words of the block
// of each lane, word i of every lane in m[i]).
#pragma once

#include <cstdint>

#include "engine/compress.h"
#include "engine/compress_lanes.h"
#include "engine/compress_rounds.h"

namespace {

template <typename set_ops>
struct one_set : set_ops {
    using set = set_ops;
    static constexpr int sets = 1;
    using word = typename set_ops::word;
    static word join(const word (*of)[16], int i) { return of[0][i]; }
    static word part(word x, int) { return x; }
};

template <typename set_ops>
struct two_sets {
    using set = set_ops;
    static constexpr int sets = 2;
    using set_word = typename set_ops::word;
    // Named members, not an array: the compiler keeps these in registers,
    // and an array of them in memory, several times slower.
    struct word {
        set_word low, high;
    };
    static word add(word a, word b)
    {
        return {set_ops::add(a.low, b.low), set_ops::add(a.high, b.high)};
    }
    static word bitxor(word a, word b)
    {
        return {set_ops::bitxor(a.low, b.low), set_ops::bitxor(a.high, b.high)};
    }
    template <int n>
    static word rotr(word x)
    {
        return {set_ops::template rotr<n>(x.low), set_ops::template rotr<n>(x.high)};
    }
    static word join(const set_word (*of)[16], int i) { return {of[0][i], of[1][i]}; }
    static set_word part(word x, int s) { return s == 0 ? x.low : x.high; }
};

// Lanes of set s are those from lanes * s on.
template <typename ops>
void compress_sets(hash_lanes *lanes, const uint8_t *const *blocks)
{
    using set = typename ops::set;
    typename set::word m_of[ops::sets][16], v_of[ops::sets][16];
    const uint64_t *counts[] = {lanes->byte_counter[0], lanes->byte_counter[1], lanes->last_block};
    for (int s = 0; s < ops::sets; s++) {
        const int first = set::lanes * s;
        set::load_messages(blocks + first, m_of[s]);
        for (int i = 0; i < 8; i++) {
            v_of[s][i] = set::load(lanes->chain_value[i] + first);
            v_of[s][i + 8] = set::broadcast(hash_iv[i]);
        }
        for (int i = 0; i < 3; i++)
            v_of[s][12 + i] = set::bitxor(v_of[s][12 + i], set::load(counts[i] + first));
    }
    typename ops::word m[16], v[16];
    for (int i = 0; i < 16; i++) {
        m[i] = ops::join(m_of, i);
        v[i] = ops::join(v_of, i);
    }

    twelve_rounds<ops>(v, m);

    for (int s = 0; s < ops::sets; s++)
        for (int i = 0; i < 8; i++) {
            uint64_t *chain = lanes->chain_value[i] + set::lanes * s;
            auto mixed = set::bitxor(ops::part(v[i], s), ops::part(v[i + 8], s));
            set::store(chain, set::bitxor(set::load(chain), mixed));
        }
}

}  // namespace
