// SPDX-License-Identifier: MIT
// The compression in x86-64 assembly, for cores with many integer units.
//
// Every half of G is a chain of six dependent operations, so a block takes at
// least 12 rounds x 2 steps x 2 halves x 6 = 288 cycles; with the four G of a
// step side by side the chains keep four and a half units busy every cycle.
// A compiler gets within a fifth of that, no nearer: the state is 16 words
// and x86-64 has 15 registers to spare, so it spills words at random places,
// and it adds the message word after b, which puts one more addition on the
// chain. Here 15 words live in registers for the whole compression and the
// sixteenth, v11 (a c word in both steps), on the stack; the message words are
// added from a copy of the block on the stack before b arrives; and the
// chaining value stays in registers from one block to the next.
//
// Registers: v0-v3 rax rbx rcx rdx, v4-v7 rsi rdi rbp r8, v8-v10 r9 r10 r11,
// v12-v15 r12 r13 r14 r15. Only baseline x86-64 instructions are used.
#include <cstddef>

#include "engine/compress.h"

static_assert(offsetof(hash_state, chain_value) == 0 && offsetof(hash_state, byte_counter) == 64 &&
                  offsetof(hash_state, final_flags) == 80,
              "the offsets the assembly below uses");

extern "C" [[gnu::visibility("hidden")]] void scalar_x86_64_blocks(
    hash_state *state, const uint8_t *blocks, size_t count, uint64_t increment,
    const uint64_t *iv);

void hash_compress_scalar_x86_64(hash_state *state, const uint8_t *blocks, size_t count,
                                 uint64_t increment)
{
    scalar_x86_64_blocks(state, blocks, count, increment, hash_iv.data());
}

// The stack frame: the message words, v11, a place for the fourth G's d
// while its register holds c, the chaining value, then the arguments.
asm(R"(
    .set .Lmessage, 0
    .set .Lv11, 128
    .set .Laside, 136
    .set .Lchain, 144
    .set .Lstate, 208
    .set .Lblocks, 216
    .set .Lcount, 224
    .set .Lincrement, 232
    .set .Liv, 240
    .set .Lframe, 248

# Half of G on four columns or diagonals at once, one operation of each G in
# turn: a += m[x] + b; d = (d ^ a) >>> r1; c += d; b = (b ^ c) >>> r2. The
# fourth G's c is v11: its d steps aside to the stack while the register
# holds c.
.macro half a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, d3, x0, x1, x2, x3, r1, r2
    add .Lmessage+8*\x0(%rsp), \a0
    add .Lmessage+8*\x1(%rsp), \a1
    add .Lmessage+8*\x2(%rsp), \a2
    add .Lmessage+8*\x3(%rsp), \a3
    add \b0, \a0
    add \b1, \a1
    add \b2, \a2
    add \b3, \a3
    xor \a0, \d0
    xor \a1, \d1
    xor \a2, \d2
    xor \a3, \d3
    ror $\r1, \d0
    ror $\r1, \d1
    ror $\r1, \d2
    ror $\r1, \d3
    add \d0, \c0
    add \d1, \c1
    add \d2, \c2
    mov \d3, .Laside(%rsp)
    add .Lv11(%rsp), \d3
    xor \c0, \b0
    xor \c1, \b1
    xor \c2, \b2
    xor \d3, \b3
    mov \d3, .Lv11(%rsp)
    mov .Laside(%rsp), \d3
    ror $\r2, \b0
    ror $\r2, \b1
    ror $\r2, \b2
    ror $\r2, \b3
.endm

# One round, given its row of the message schedule. The columns are
# (v0 v4 v8 v12) ... (v3 v7 v11 v15); the diagonals (v0 v5 v10 v15),
# (v2 v7 v8 v13), (v3 v4 v9 v14) and last (v1 v6 v11 v12), whose c is v11.
.macro round s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15
    half %rax, %rsi, %r9, %r12, %rbx, %rdi, %r10, %r13, %rcx, %rbp, %r11, %r14, %rdx, %r8, %r15, \s0, \s2, \s4, \s6, 32, 24
    half %rax, %rsi, %r9, %r12, %rbx, %rdi, %r10, %r13, %rcx, %rbp, %r11, %r14, %rdx, %r8, %r15, \s1, \s3, \s5, \s7, 16, 63
    half %rax, %rdi, %r11, %r15, %rcx, %r8, %r9, %r13, %rdx, %rsi, %r10, %r14, %rbx, %rbp, %r12, \s8, \s12, \s14, \s10, 32, 24
    half %rax, %rdi, %r11, %r15, %rcx, %r8, %r9, %r13, %rdx, %rsi, %r10, %r14, %rbx, %rbp, %r12, \s9, \s13, \s15, \s11, 16, 63
.endm

.macro save reg
    push \reg
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset \reg, 0
.endm

.macro restore reg
    pop \reg
    .cfi_adjust_cfa_offset -8
    .cfi_restore \reg
.endm

# Chaining value word: v[i] ^= v[i + 8] and the old value kept on the stack.
.macro feed_forward v, upper, i
    xor \upper, \v
    xor .Lchain+8*\i(%rsp), \v
    mov \v, .Lchain+8*\i(%rsp)
.endm

    .pushsection .text
    .p2align 6
    .globl scalar_x86_64_blocks
    .hidden scalar_x86_64_blocks
    .type scalar_x86_64_blocks, @function
# (state rdi, blocks rsi, count rdx, increment rcx, iv r8)
scalar_x86_64_blocks:
    .cfi_startproc
    test %rdx, %rdx
    jz 3f
    save %rbx
    save %rbp
    save %r12
    save %r13
    save %r14
    save %r15
    sub $.Lframe, %rsp
    .cfi_adjust_cfa_offset .Lframe
    mov %rdi, .Lstate(%rsp)
    mov %rsi, .Lblocks(%rsp)
    mov %rdx, .Lcount(%rsp)
    mov %rcx, .Lincrement(%rsp)
    mov %r8, .Liv(%rsp)
    movdqu 0(%rdi), %xmm0
    movdqu 16(%rdi), %xmm1
    movdqu 32(%rdi), %xmm2
    movdqu 48(%rdi), %xmm3
    movdqu %xmm0, .Lchain(%rsp)
    movdqu %xmm1, .Lchain+16(%rsp)
    movdqu %xmm2, .Lchain+32(%rsp)
    movdqu %xmm3, .Lchain+48(%rsp)
    mov 0(%rdi), %rax
    mov 8(%rdi), %rbx
    mov 16(%rdi), %rcx
    mov 24(%rdi), %rdx
    mov 32(%rdi), %rsi
    mov 48(%rdi), %rbp
    mov 56(%rdi), %r8
    mov 40(%rdi), %rdi

1:  # v0-v7 hold the chaining value. Copy the block, count it, and fill v8-v15.
    mov .Lblocks(%rsp), %r9
    movdqu 0(%r9), %xmm0
    movdqu 16(%r9), %xmm1
    movdqu 32(%r9), %xmm2
    movdqu 48(%r9), %xmm3
    movdqu 64(%r9), %xmm4
    movdqu 80(%r9), %xmm5
    movdqu 96(%r9), %xmm6
    movdqu 112(%r9), %xmm7
    movdqu %xmm0, .Lmessage(%rsp)
    movdqu %xmm1, .Lmessage+16(%rsp)
    movdqu %xmm2, .Lmessage+32(%rsp)
    movdqu %xmm3, .Lmessage+48(%rsp)
    movdqu %xmm4, .Lmessage+64(%rsp)
    movdqu %xmm5, .Lmessage+80(%rsp)
    movdqu %xmm6, .Lmessage+96(%rsp)
    movdqu %xmm7, .Lmessage+112(%rsp)
    add $128, %r9
    mov %r9, .Lblocks(%rsp)
    mov .Lstate(%rsp), %r10
    mov .Lincrement(%rsp), %r11
    add %r11, 64(%r10)
    adcq $0, 72(%r10)
    mov .Liv(%rsp), %r11
    mov 32(%r11), %r12
    xor 64(%r10), %r12
    mov 40(%r11), %r13
    xor 72(%r10), %r13
    mov 48(%r11), %r14
    xor 80(%r10), %r14
    mov 56(%r11), %r15
    xor 88(%r10), %r15
    mov 24(%r11), %r9
    mov %r9, .Lv11(%rsp)
    mov 0(%r11), %r9
    mov 8(%r11), %r10
    mov 16(%r11), %r11

    # The rows of the message schedule; rounds 10 and 11 take rows 0 and 1.
    round 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    round 14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3
    round 11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4
    round 7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8
    round 9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13
    round 2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9
    round 12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11
    round 13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10
    round 6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5
    round 10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0
    round 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    round 14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3

    feed_forward %rax, %r9, 0
    feed_forward %rbx, %r10, 1
    feed_forward %rcx, %r11, 2
    feed_forward %rdx, .Lv11(%rsp), 3
    feed_forward %rsi, %r12, 4
    feed_forward %rdi, %r13, 5
    feed_forward %rbp, %r14, 6
    feed_forward %r8, %r15, 7
    decq .Lcount(%rsp)
    jnz 1b

    mov .Lstate(%rsp), %r9
    mov %rax, 0(%r9)
    mov %rbx, 8(%r9)
    mov %rcx, 16(%r9)
    mov %rdx, 24(%r9)
    mov %rsi, 32(%r9)
    mov %rdi, 40(%r9)
    mov %rbp, 48(%r9)
    mov %r8, 56(%r9)
    add $.Lframe, %rsp
    .cfi_adjust_cfa_offset -.Lframe
    restore %r15
    restore %r14
    restore %r13
    restore %r12
    restore %rbp
    restore %rbx
3:  ret
    .cfi_endproc
    .size scalar_x86_64_blocks, .-scalar_x86_64_blocks
    .popsection
    .purgem half
    .purgem round
    .purgem save
    .purgem restore
    .purgem feed_forward
)");
