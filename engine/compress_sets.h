// SPDX-License-Identifier: MIT
// A row of lanes as one set of messages side by side, or as two sets whose
// steps interleave: every step of the compression waits for the one
// before, so one set alone leaves the vector units idle between steps,
// and a second set's steps fill them. `set_ops` is a row's `ops` for one
// set (engine/compress_rounds.h), with its type of word as `word`.
#pragma once

namespace {

template <typename set_ops>
struct one_set : set_ops {
    static constexpr int sets = 1;
    using word = typename set_ops::word;
    static word join(const word (*of)[16], int i) { return of[0][i]; }
    static word part(word x, int) { return x; }
};

template <typename set_ops>
struct two_sets {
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

}  // namespace
