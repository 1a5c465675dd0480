// The lane interface the kernel's questions are written against, one implementation per
// instruction set: isa_plain.hpp (loops, any processor), isa_sse2.hpp, isa_avx2.hpp,
// isa_neon.hpp. Each is a struct of static functions over `Reg`, sixteen byte lanes, giving
// the same bytes as the plain one wherever the questions read them:
//
//   splat(x) zero() load(p) loadu(p) store(p, r) storeu(p, r)  (load and store: 16-aligned p)
//   add sub (wrapping)  adds subs (saturating, unsigned)  min  bit_and bit_or
//   equals (all ones where equal)  select(mask, a, b)  any(mask)  all_zero(r)
//   (a mask's lanes are all ones or zero)
//   shift_up<J> shift_down<J> (whole lanes, zeros in)  times_pow2<S> (lanes below 2^(8-S))
//   byte_sum(r)  least(r)  least16(regs): lane i the least lane of regs[i]
//   low_pair(r): lanes 0 and 1 as one 16-bit value
//   radix_sums(x0, x1, x2): lanes 0..7 of each in base 5, and lanes 9..15 of x2 (lanes 0..4)
//   gather(value, out): byte value.at<J>() into lane J % 16 of out[J / 16], J < 34, rest 0
//   select_words(mask, words, out): out[j] = words[j] where lane j of the masks is set,
//                                   else 0, for j < 40 (16-aligned words and out)
//   kByteLookup: whether lookup(table, index), a byte shuffle, exists (with splat_u64 and
//                with_high_u64 to build its tables)
//
// Everything here is inlined into a path's entry point; what is forced and what is left to
// flattening follows the rule in isa_avx2.hpp.
#pragma once

#include "core/portable.hpp"

// MSVC says SSE2 by the architecture alone: every x86-64 processor has it.
#if (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)) && !defined(MORVEL_NO_SIMD)
#define MORVEL_HAVE_SSE2 1
#else
#define MORVEL_HAVE_SSE2 0
#endif

// Every aarch64 processor has NEON; the lanes are read as little-endian words.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && !defined(MORVEL_NO_SIMD)
#define MORVEL_HAVE_NEON 1
#else
#define MORVEL_HAVE_NEON 0
#endif

// The AVX2 path needs a function-level target and a processor check, which GCC and Clang have.
#if MORVEL_HAVE_SSE2 && MORVEL_GNU
#define MORVEL_HAVE_AVX2 1
#else
#define MORVEL_HAVE_AVX2 0
#endif
