// What the core asks of the compiler beyond the standard, spelt for each compiler that has it:
// GCC and Clang share the GNU spellings; MSVC has its own or none, where the hint only helps
// speed.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define MORVEL_GNU 1
#else
#define MORVEL_GNU 0
#endif

#if MORVEL_GNU
// Forced inlining, for the many small steps of a question folded into one body per path.
#define MORVEL_INLINE inline __attribute__((always_inline))
#define MORVEL_NOINLINE __attribute__((noinline))
// A refusal's constructor, kept off the paths that answer.
#define MORVEL_COLD __attribute__((cold, noinline))
// Everything a function calls inlined into it, through any depth.
#define MORVEL_FLATTEN __attribute__((flatten))
#define MORVEL_UNROLL(n) _Pragma(MORVEL_UNROLL_TEXT(GCC unroll n))
#define MORVEL_UNROLL_TEXT(x) #x
// Asks for the line at `p` ahead of its read, so that many misses wait at once.
#define MORVEL_PREFETCH(p) __builtin_prefetch(p)
#elif defined(_MSC_VER)
#define MORVEL_INLINE __forceinline
#define MORVEL_NOINLINE __declspec(noinline)
#define MORVEL_COLD __declspec(noinline)
#define MORVEL_FLATTEN
#define MORVEL_UNROLL(n)
#define MORVEL_PREFETCH(p) ((void)(p))
#else
#define MORVEL_INLINE inline
#define MORVEL_NOINLINE
#define MORVEL_COLD
#define MORVEL_FLATTEN
#define MORVEL_UNROLL(n)
#define MORVEL_PREFETCH(p) ((void)(p))
#endif
