// SPDX-License-Identifier: MIT
// The compression in x86-64 assembly, for cores with many integer units.
//
// Every half of G is a chain of six dependent operations, so a block takes at
// least 12 rounds x 2 steps x 2 halves x 6 = 288 cycles; with the four G of a
// step side by side the chains keep four or five units busy every cycle, and
// the front end has to deliver every instruction in time. A compiler stays a
// fifth or more above that: the state is 16 words and x86-64 has 15
// registers to spare, so it spills words at random places with extra loads
// and stores, and it adds the message word after b, one more addition on the
// chain. Here the a, b and d rows live in registers for the whole run of
// blocks, and the c row on the stack: each c word is only ever added to
// (c += d) and read once (b ^= c), which take a memory operand at no cost in
// instructions, and processors that rename memory forward the stored value
// as fast as a register. The message words are added from the block where it
// lies, before b arrives; the chaining value stays in registers from one
// block to the next. Where memory is not renamed this variant is slow, and
// the timing at the first compression passes it over.
//
// Registers: v0-v3 rax rbx rcx rdx, v4-v7 rsi rdi rbp r8, v12-v15 r12-r15;
// r9 the block, r10 the state, r11 the initialisation vector. Only baseline
// x86-64 instructions are used.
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

// The stack frame: the c row, the chaining value as the block found it,
// the blocks left and the counter increment.
asm(R"(
    .set .Lc, 0
    .set .Lchain, 32
    .set .Lcount, 96
    .set .Lincrement, 104
    .set .Lframe, 112

# Half of G on four columns or diagonals at once, one operation of each G in
# turn: a += m[x] + b; d = (d ^ a) >>> r1; c += d; b = (b ^ c) >>> r2. The
# registers of a, b and d are named without their %; G number i takes its c
# from word i of the c row.
.macro half a0, b0, d0, a1, b1, d1, a2, b2, d2, a3, b3, d3, x0, x1, x2, x3, r1, r2
    add 8*\x0(%r9), %\a0
    add 8*\x1(%r9), %\a1
    add 8*\x2(%r9), %\a2
    add 8*\x3(%r9), %\a3
    add %\b0, %\a0
    add %\b1, %\a1
    add %\b2, %\a2
    add %\b3, %\a3
    xor %\a0, %\d0
    xor %\a1, %\d1
    xor %\a2, %\d2
    xor %\a3, %\d3
    ror $\r1, %\d0
    ror $\r1, %\d1
    ror $\r1, %\d2
    ror $\r1, %\d3
    add %\d0, .Lc(%rsp)
    add %\d1, .Lc+8(%rsp)
    add %\d2, .Lc+16(%rsp)
    add %\d3, .Lc+24(%rsp)
    xor .Lc(%rsp), %\b0
    xor .Lc+8(%rsp), %\b1
    xor .Lc+16(%rsp), %\b2
    xor .Lc+24(%rsp), %\b3
    ror $\r2, %\b0
    ror $\r2, %\b1
    ror $\r2, %\b2
    ror $\r2, %\b3
.endm

# One round, given its row of the message schedule: the columns
# (v0 v4 v8 v12) ... (v3 v7 v11 v15), then the diagonals, listed in the order
# of their c words: (v2 v7 v8 v13), (v3 v4 v9 v14), (v0 v5 v10 v15),
# (v1 v6 v11 v12).
.macro round s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15
    half rax, rsi, r12, rbx, rdi, r13, rcx, rbp, r14, rdx, r8, r15, \s0, \s2, \s4, \s6, 32, 24
    half rax, rsi, r12, rbx, rdi, r13, rcx, rbp, r14, rdx, r8, r15, \s1, \s3, \s5, \s7, 16, 63
    half rcx, r8, r13, rdx, rsi, r14, rax, rdi, r15, rbx, rbp, r12, \s12, \s14, \s8, \s10, 32, 24
    half rcx, r8, r13, rdx, rsi, r14, rax, rdi, r15, rbx, rbp, r12, \s13, \s15, \s9, \s11, 16, 63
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

# A word of the chaining value: v[i] ^ v[i + 8] ^ the word before the block.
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
    jz 2f
    save %rbx
    save %rbp
    save %r12
    save %r13
    save %r14
    save %r15
    sub $.Lframe, %rsp
    .cfi_adjust_cfa_offset .Lframe
    mov %rdi, %r10
    mov %rsi, %r9
    mov %r8, %r11
    mov %rdx, .Lcount(%rsp)
    mov %rcx, .Lincrement(%rsp)
    movdqu 0(%r10), %xmm0
    movdqu 16(%r10), %xmm1
    movdqu 32(%r10), %xmm2
    movdqu 48(%r10), %xmm3
    movdqu %xmm0, .Lchain(%rsp)
    movdqu %xmm1, .Lchain+16(%rsp)
    movdqu %xmm2, .Lchain+32(%rsp)
    movdqu %xmm3, .Lchain+48(%rsp)
    mov 0(%r10), %rax
    mov 8(%r10), %rbx
    mov 16(%r10), %rcx
    mov 24(%r10), %rdx
    mov 32(%r10), %rsi
    mov 40(%r10), %rdi
    mov 48(%r10), %rbp
    mov 56(%r10), %r8

1:  # v0-v7 hold the chaining value: count the block, then fill v8-v15.
    mov .Lincrement(%rsp), %r12
    add %r12, 64(%r10)
    adcq $0, 72(%r10)
    mov 32(%r11), %r12
    xor 64(%r10), %r12
    mov 40(%r11), %r13
    xor 72(%r10), %r13
    mov 48(%r11), %r14
    xor 80(%r10), %r14
    mov 56(%r11), %r15
    xor 88(%r10), %r15
    movdqu 0(%r11), %xmm0
    movdqu 16(%r11), %xmm1
    movdqu %xmm0, .Lc(%rsp)
    movdqu %xmm1, .Lc+16(%rsp)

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

    feed_forward %rax, .Lc(%rsp), 0
    feed_forward %rbx, .Lc+8(%rsp), 1
    feed_forward %rcx, .Lc+16(%rsp), 2
    feed_forward %rdx, .Lc+24(%rsp), 3
    feed_forward %rsi, %r12, 4
    feed_forward %rdi, %r13, 5
    feed_forward %rbp, %r14, 6
    feed_forward %r8, %r15, 7
    add $128, %r9
    decq .Lcount(%rsp)
    jnz 1b

    mov %rax, 0(%r10)
    mov %rbx, 8(%r10)
    mov %rcx, 16(%r10)
    mov %rdx, 24(%r10)
    mov %rsi, 32(%r10)
    mov %rdi, 40(%r10)
    mov %rbp, 48(%r10)
    mov %r8, 56(%r10)
    add $.Lframe, %rsp
    .cfi_adjust_cfa_offset -.Lframe
    restore %r15
    restore %r14
    restore %r13
    restore %r12
    restore %rbp
    restore %rbx
2:  ret
    .cfi_endproc
    .size scalar_x86_64_blocks, .-scalar_x86_64_blocks
    .popsection
    .purgem half
    .purgem round
    .purgem save
    .purgem restore
    .purgem feed_forward
)");
