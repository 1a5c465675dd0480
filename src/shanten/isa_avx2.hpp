// The lane interface on AVX2: SSE2's operations, which the AVX2 entry points compile in
// three-operand form, and the few steps that newer instructions do better.
//
// Inlining rule: a function marked for AVX2 is only ever inlined into another marked so.
// The questions' steps are forced inline and carry no target, so they cannot force these in;
// they stay plain `inline`, and the entry points' flatten attribute pulls them in once the
// steps have been inlined there.
#pragma once

#include "isa_sse2.hpp"

#if MORVEL_HAVE_AVX2

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#define MORVEL_AVX2_TARGET __attribute__((target("avx2")))

namespace morvel::isa {

struct Avx2 : Sse2 {
  static constexpr bool kByteLookup = true;

  static bool available() { return __builtin_cpu_supports("avx2"); }

  // Lane i of the result is table[index[i]], or 0 where index[i] has its high bit set.
  MORVEL_AVX2_TARGET static Reg lookup(Reg table, Reg index) { return _mm_shuffle_epi8(table, index); }
  MORVEL_AVX2_TARGET static Reg splat_u64(std::uint64_t x) { return _mm_set1_epi64x(static_cast<long long>(x)); }
  // Lanes 0..7 of low, then the bytes of high.
  MORVEL_AVX2_TARGET static Reg with_high_u64(Reg low, std::uint64_t high) {
    return _mm_unpacklo_epi64(low, _mm_cvtsi64_si128(static_cast<long long>(high)));
  }

  // With SSE4.1's byte insert, a value goes straight from its table into its lane. Six
  // registers of at most six inserts keep the dependency chains short; they are merged after.
  template <class Value>
  MORVEL_AVX2_TARGET static void gather(const Value& value, Reg out[3]) {
    gather_bytes(value, out, std::make_index_sequence<kKinds>{});
  }

  // Sign extension from bytes to 32-bit lanes, eight words at a time.
  MORVEL_AVX2_TARGET static void select_words(const Reg mask[3], const std::int32_t* words, std::int32_t* out) {
    for (std::size_t k = 0; k < 5; ++k) {
      const Reg bytes = k % 2 == 0 ? mask[k / 2] : _mm_srli_si128(mask[k / 2], 8);
      const __m256i wide = _mm256_cvtepi8_epi32(bytes);
      const __m256i kept = _mm256_and_si256(wide, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 8 * k)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), kept);
    }
  }

 private:
  template <class Value, std::size_t... J>
  MORVEL_AVX2_TARGET static void gather_bytes(const Value& value, Reg out[3], std::index_sequence<J...>) {
    Reg part[6] = {splat(0), splat(0), splat(0), splat(0), splat(0), splat(0)};
    ((part[J / 16 * 2 + J % 2] = _mm_insert_epi8(part[J / 16 * 2 + J % 2], static_cast<int>(value.template at<J>()),
                                                  static_cast<int>(J % 16))),
     ...);
    for (std::size_t g = 0; g < 3; ++g) out[g] = _mm_or_si128(part[2 * g], part[2 * g + 1]);
  }
};

}  // namespace morvel::isa

#endif
