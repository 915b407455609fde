// SPDX-License-Identifier: MIT
// The twelve rounds of the compression, written once for any kind of word:
// a 64-bit integer, or a vector register holding one word of each of
// several messages. A variant brings its words' addition, exclusive or and
// right rotation as the static members of a type `ops`.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/compress.h"

// In every file that includes this, its own copy, built with that file's
// instructions: the variants for particular processors are built with their
// own target flags, and one shared copy could carry any of them.
namespace {

template <typename ops, typename word>
[[gnu::always_inline]] inline void mix(word &a, word &b, word &c, word &d, word x, word y)
{
    a = ops::add(ops::add(a, x), b);
    d = ops::template rotr<32>(ops::bitxor(d, a));
    c = ops::add(c, d);
    b = ops::template rotr<24>(ops::bitxor(b, c));
    a = ops::add(ops::add(a, y), b);
    d = ops::template rotr<16>(ops::bitxor(d, a));
    c = ops::add(c, d);
    b = ops::template rotr<63>(ops::bitxor(b, c));
}

// The columns, then the diagonals. R is a constant, so each message index
// below is a constant too.
template <typename ops, int R, typename word>
[[gnu::always_inline]] inline void round(word *v, const word *m)
{
    constexpr const uint8_t *s = hash_sigma[R % 10];
    mix<ops>(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
    mix<ops>(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
    mix<ops>(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
    mix<ops>(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
    mix<ops>(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
    mix<ops>(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
    mix<ops>(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
    mix<ops>(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
}

// The working vector v, set up from the chaining value, the initialisation
// vector, the counter and the flags, through the rounds with the message
// words m.
template <typename ops, typename word, int... R>
[[gnu::always_inline]] inline void rounds(word *v, const word *m,
                                          std::integer_sequence<int, R...>)
{
    (round<ops, R>(v, m), ...);
}

template <typename ops, typename word>
[[gnu::always_inline]] inline void twelve_rounds(word *v, const word *m)
{
    rounds<ops>(v, m, std::make_integer_sequence<int, 12>{});
}

}  // namespace
