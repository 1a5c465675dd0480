// The lane interface on SSE2, which every x86-64 processor has.
#pragma once

#include "isa.hpp"

#if MORVEL_HAVE_SSE2

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kernel.hpp"

namespace morvel::isa {

struct Sse2 {
  using Reg = __m128i;
  static constexpr bool kByteLookup = false;

  static Reg splat(std::uint8_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
  static Reg zero() { return _mm_setzero_si128(); }
  static Reg load(const std::uint8_t* p) { return _mm_load_si128(reinterpret_cast<const Reg*>(p)); }
  static Reg loadu(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Reg*>(p)); }
  static void store(std::uint8_t* p, Reg x) { _mm_store_si128(reinterpret_cast<Reg*>(p), x); }
  static void storeu(std::uint8_t* p, Reg x) { _mm_storeu_si128(reinterpret_cast<Reg*>(p), x); }

  static Reg add(Reg a, Reg b) { return _mm_add_epi8(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm_sub_epi8(a, b); }
  static Reg adds(Reg a, Reg b) { return _mm_adds_epu8(a, b); }
  static Reg subs(Reg a, Reg b) { return _mm_subs_epu8(a, b); }
  static Reg min(Reg a, Reg b) { return _mm_min_epu8(a, b); }
  static Reg bit_and(Reg a, Reg b) { return _mm_and_si128(a, b); }
  static Reg bit_or(Reg a, Reg b) { return _mm_or_si128(a, b); }
  static Reg equals(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
  static Reg select(Reg mask, Reg a, Reg b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  }
  // The sign bits suffice for a mask of whole lanes.
  static bool any(Reg mask) { return _mm_movemask_epi8(mask) != 0; }
  static bool all_zero(Reg x) { return _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) == 0xFFFF; }

  template <int J>
  static Reg shift_up(Reg x) {
    return _mm_slli_si128(x, J);
  }
  template <int J>
  static Reg shift_down(Reg x) {
    return _mm_srli_si128(x, J);
  }
  // As 16-bit lanes, which is exact while no byte carries into its neighbour.
  template <int S>
  static Reg times_pow2(Reg x) {
    return _mm_slli_epi16(x, S);
  }

  static int byte_sum(Reg x) {
    const Reg t = _mm_sad_epu8(x, _mm_setzero_si128());
    return _mm_cvtsi128_si32(t) + _mm_cvtsi128_si32(_mm_srli_si128(t, 8));
  }
  static std::uint8_t least(Reg s) {
    s = _mm_min_epu8(s, _mm_srli_si128(s, 8));
    s = _mm_min_epu8(s, _mm_srli_si128(s, 4));
    s = _mm_min_epu8(s, _mm_srli_si128(s, 2));
    s = _mm_min_epu8(s, _mm_srli_si128(s, 1));
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(s) & 0xFF);
  }
  // Sixteen horizontal minima in 45 shuffles and minima instead of 16 x 8.
  static Reg least16(const Reg* s) {
    Reg t[8], u[4], v[2];
    for (int k = 0; k < 8; ++k)
      t[k] = _mm_min_epu8(_mm_unpacklo_epi8(s[2 * k], s[2 * k + 1]), _mm_unpackhi_epi8(s[2 * k], s[2 * k + 1]));
    for (int k = 0; k < 4; ++k)
      u[k] = _mm_min_epu8(_mm_unpacklo_epi16(t[2 * k], t[2 * k + 1]), _mm_unpackhi_epi16(t[2 * k], t[2 * k + 1]));
    for (int k = 0; k < 2; ++k)
      v[k] = _mm_min_epu8(_mm_unpacklo_epi32(u[2 * k], u[2 * k + 1]), _mm_unpackhi_epi32(u[2 * k], u[2 * k + 1]));
    return _mm_min_epu8(_mm_unpacklo_epi64(v[0], v[1]), _mm_unpackhi_epi64(v[0], v[1]));
  }
  static std::uint16_t low_pair(Reg x) { return static_cast<std::uint16_t>(_mm_extract_epi16(x, 0)); }

  // Two rounds of 16-bit multiply-adds. Powers of 5 above 5^6 do not fit in 16 bits, so the
  // upper digit pairs are weighted again in the second round.
  MORVEL_INLINE static RadixIndices radix_sums(Reg x0, Reg x1, Reg x2) {
    const Reg zero = _mm_setzero_si128();
    const Reg suit_weights = _mm_setr_epi16(1, 5, 25, 125, 625, 3125, 1, 5);
    const Reg honor_weights = _mm_setr_epi16(0, 1, 5, 25, 125, 625, 1, 5);
    const Reg d0 = _mm_madd_epi16(_mm_unpacklo_epi8(x0, zero), suit_weights);
    const Reg d1 = _mm_madd_epi16(_mm_unpacklo_epi8(x1, zero), suit_weights);
    const Reg d2 = _mm_madd_epi16(_mm_unpacklo_epi8(x2, zero), suit_weights);
    const Reg d3 = _mm_madd_epi16(_mm_unpackhi_epi8(x2, zero), honor_weights);
    // Every partial sum is below 2^15 when the digits are 0..4, so packing keeps it exact.
    const Reg e01 = _mm_madd_epi16(_mm_packs_epi32(d0, d1), _mm_setr_epi16(1, 1, 1, 15625, 1, 1, 1, 15625));
    const Reg e23 = _mm_madd_epi16(_mm_packs_epi32(d2, d3), _mm_setr_epi16(1, 1, 1, 15625, 1, 1, 1, 3125));
    const Reg even = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(e01), _mm_castsi128_ps(e23), 0x88));
    const Reg odd = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(e01), _mm_castsi128_ps(e23), 0xDD));
    alignas(16) std::uint32_t sums[4];
    _mm_store_si128(reinterpret_cast<Reg*>(sums), _mm_add_epi32(even, odd));
    return {sums[0], sums[1], sums[2], sums[3]};
  }

  // Two bytes at a time into 16-bit lanes, which costs no store: byte stores read back as one
  // register would stall on store forwarding.
  template <class Value>
  MORVEL_INLINE static void gather(const Value& value, Reg out[3]) {
    gather_pairs(value, out, std::make_index_sequence<kKinds / 2>{});
  }

  // Aligned words and out.
  MORVEL_INLINE static void select_words(const Reg mask[3], const std::int32_t* words, std::int32_t* out) {
    for (std::size_t g = 0; g < 3; ++g) {
      const Reg m16[2] = {_mm_unpacklo_epi8(mask[g], mask[g]), _mm_unpackhi_epi8(mask[g], mask[g])};
      for (std::size_t h = 0; h < (g < 2 ? 2 : 1); ++h) {
        const Reg m32[2] = {_mm_unpacklo_epi16(m16[h], m16[h]), _mm_unpackhi_epi16(m16[h], m16[h])};
        for (std::size_t q = 0; q < 2; ++q) {
          const std::size_t at = 16 * g + 8 * h + 4 * q;
          _mm_store_si128(reinterpret_cast<Reg*>(out + at),
                          _mm_and_si128(m32[q], _mm_load_si128(reinterpret_cast<const Reg*>(words + at))));
        }
      }
    }
  }

 private:
  template <class Value, std::size_t... P>
  MORVEL_INLINE static void gather_pairs(const Value& value, Reg out[3], std::index_sequence<P...>) {
    out[0] = out[1] = out[2] = splat(0);
    ((out[P / 8] = _mm_insert_epi16(out[P / 8],
                                    static_cast<int>(value.template at<2 * P>() | value.template at<2 * P + 1>() << 8),
                                    static_cast<int>(P % 8))),
     ...);
  }
};

}  // namespace morvel::isa

#endif
