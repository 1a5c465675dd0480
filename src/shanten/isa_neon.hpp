// The lane interface on NEON (Advanced SIMD), which every aarch64 processor has.
#pragma once

#include "isa.hpp"

#if MORVEL_HAVE_NEON

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "kernel.hpp"

namespace morvel::isa {

struct Neon {
  using Reg = uint8x16_t;
  static constexpr bool kByteLookup = true;

  static Reg splat(std::uint8_t x) { return vdupq_n_u8(x); }
  static Reg zero() { return vdupq_n_u8(0); }
  static Reg load(const std::uint8_t* p) { return vld1q_u8(p); }
  static Reg loadu(const std::uint8_t* p) { return vld1q_u8(p); }
  static void store(std::uint8_t* p, Reg x) { vst1q_u8(p, x); }
  static void storeu(std::uint8_t* p, Reg x) { vst1q_u8(p, x); }

  static Reg add(Reg a, Reg b) { return vaddq_u8(a, b); }
  static Reg sub(Reg a, Reg b) { return vsubq_u8(a, b); }
  static Reg adds(Reg a, Reg b) { return vqaddq_u8(a, b); }
  static Reg subs(Reg a, Reg b) { return vqsubq_u8(a, b); }
  static Reg min(Reg a, Reg b) { return vminq_u8(a, b); }
  static Reg bit_and(Reg a, Reg b) { return vandq_u8(a, b); }
  static Reg bit_or(Reg a, Reg b) { return vorrq_u8(a, b); }
  static Reg equals(Reg a, Reg b) { return vceqq_u8(a, b); }
  static Reg select(Reg mask, Reg a, Reg b) { return vbslq_u8(mask, a, b); }
  static bool any(Reg mask) { return vmaxvq_u8(mask) != 0; }
  static bool all_zero(Reg x) { return vmaxvq_u8(x) == 0; }

  // vext takes its count in 0..15; the ends are spelt out.
  template <int J>
  static Reg shift_up(Reg x) {
    if constexpr (J == 0)
      return x;
    else if constexpr (J >= 16)
      return zero();
    else
      return vextq_u8(zero(), x, 16 - J);
  }
  template <int J>
  static Reg shift_down(Reg x) {
    if constexpr (J == 0)
      return x;
    else if constexpr (J >= 16)
      return zero();
    else
      return vextq_u8(x, zero(), J);
  }
  template <int S>
  static Reg times_pow2(Reg x) {
    return vshlq_n_u8(x, S);
  }

  static int byte_sum(Reg x) { return vaddlvq_u8(x); }
  static std::uint8_t least(Reg x) { return vminvq_u8(x); }
  // Four rounds of pairwise minima: lane i ends as the least lane of s[i].
  static Reg least16(const Reg* s) {
    Reg t[8], u[4], v[2];
    for (int k = 0; k < 8; ++k) t[k] = vpminq_u8(s[2 * k], s[2 * k + 1]);
    for (int k = 0; k < 4; ++k) u[k] = vpminq_u8(t[2 * k], t[2 * k + 1]);
    for (int k = 0; k < 2; ++k) v[k] = vpminq_u8(u[2 * k], u[2 * k + 1]);
    return vpminq_u8(v[0], v[1]);
  }
  static std::uint16_t low_pair(Reg x) { return vgetq_lane_u16(vreinterpretq_u16_u8(x), 0); }

  // Widening multiplies by powers of 5 that fit 16 bits: each suit's eight digits as two
  // groups of four, the upper one weighted by 5^4 after its sum.
  MORVEL_INLINE static RadixIndices radix_sums(Reg x0, Reg x1, Reg x2) {
    static constexpr std::uint16_t kFour[4] = {1, 5, 25, 125};
    static constexpr std::uint16_t kHonorLow[4] = {0, 1, 5, 25};
    static constexpr std::uint16_t kHonorHigh[4] = {125, 625, 3125, 15625};
    const uint16x4_t four = vld1_u16(kFour);
    const auto suit = [&](Reg x) {
      const uint16x8_t d = vmovl_u8(vget_low_u8(x));
      return vaddvq_u32(vmull_u16(vget_low_u16(d), four)) + 625 * vaddvq_u32(vmull_u16(vget_high_u16(d), four));
    };
    const uint16x8_t h = vmovl_u8(vget_high_u8(x2));
    const std::uint32_t honors =
        vaddvq_u32(vmull_u16(vget_low_u16(h), vld1_u16(kHonorLow))) + vaddvq_u32(vmull_u16(vget_high_u16(h), vld1_u16(kHonorHigh)));
    return {suit(x0), suit(x1), suit(x2), honors};
  }

  // Six registers of at most six inserts keep the dependency chains short; merged after.
  template <class Value>
  MORVEL_INLINE static void gather(const Value& value, Reg out[3]) {
    gather_bytes(value, out, std::make_index_sequence<kKinds>{});
  }

  // Sign extension from bytes to 32-bit lanes, four words at a time.
  MORVEL_INLINE static void select_words(const Reg mask[3], const std::int32_t* words, std::int32_t* out) {
    for (std::size_t g = 0; g < 3; ++g) {
      const int8x16_t m = vreinterpretq_s8_u8(mask[g]);
      const int16x8_t m16[2] = {vmovl_s8(vget_low_s8(m)), vmovl_s8(vget_high_s8(m))};
      for (std::size_t h = 0; h < (g < 2 ? 2 : 1); ++h) {
        const int32x4_t m32[2] = {vmovl_s16(vget_low_s16(m16[h])), vmovl_s16(vget_high_s16(m16[h]))};
        for (std::size_t q = 0; q < 2; ++q) {
          const std::size_t at = 16 * g + 8 * h + 4 * q;
          vst1q_s32(out + at, vandq_s32(m32[q], vld1q_s32(words + at)));
        }
      }
    }
  }

  // Lane i of the result is table[index[i]], or 0 where index[i] is 16 or more (so wherever
  // its high bit is set, as on AVX2).
  static Reg lookup(Reg table, Reg index) { return vqtbl1q_u8(table, index); }
  static Reg splat_u64(std::uint64_t x) { return vreinterpretq_u8_u64(vdupq_n_u64(x)); }
  // Lanes 0..7 of low, then the bytes of high.
  static Reg with_high_u64(Reg low, std::uint64_t high) { return vcombine_u8(vget_low_u8(low), vcreate_u8(high)); }

 private:
  template <class Value, std::size_t... J>
  MORVEL_INLINE static void gather_bytes(const Value& value, Reg out[3], std::index_sequence<J...>) {
    Reg part[6] = {zero(), zero(), zero(), zero(), zero(), zero()};
    (insert<J>(value, part), ...);
    for (std::size_t g = 0; g < 3; ++g) out[g] = vorrq_u8(part[2 * g], part[2 * g + 1]);
  }
  // A function of its own: Clang spells the lane insert as a macro, which a fold cannot expand.
  template <std::size_t J, class Value>
  MORVEL_INLINE static void insert(const Value& value, Reg part[6]) {
    Reg& r = part[J / 16 * 2 + J % 2];
    r = vsetq_lane_u8(static_cast<std::uint8_t>(value.template at<J>()), r, static_cast<int>(J % 16));
  }
};

}  // namespace morvel::isa

#endif
