// The lane interface on plain loops: the path of every build, and the only one of builds
// without vector instructions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "isa.hpp"
#include "kernel.hpp"

namespace morvel::isa {

// Models a vector register as an array of sixteen bytes and carries out each lane operation with a
// loop or a memory copy. Operands come by value, so the lane-wise operations overwrite their own
// copy and return it, leaving the caller's registers alone. Masks from `equals` feed `select`,
// `any` and `select_words`, while `gather` fills three registers from a value computed per index.
struct Plain {
  struct Reg {
    std::uint8_t v[16];
  };
  static constexpr bool kByteLookup = false;

  static Reg splat(std::uint8_t x) {
    Reg r;
    std::memset(r.v, x, 16);
    return r;
  }
  static Reg zero() { return splat(0); }
  // memcpy asks for no alignment, so the aligned and unaligned forms can share one body.
  static Reg load(const std::uint8_t* p) {
    Reg r;
    std::memcpy(r.v, p, 16);
    return r;
  }
  static Reg loadu(const std::uint8_t* p) { return load(p); }
  static void store(std::uint8_t* p, Reg x) { std::memcpy(p, x.v, 16); }
  static void storeu(std::uint8_t* p, Reg x) { store(p, x); }

  static Reg add(Reg a, Reg b) {
    // The sum is formed as an int and the cast keeps it modulo 256: 250 + 10 gives 4.
    for (int i = 0; i < 16; ++i) a.v[i] = static_cast<std::uint8_t>(a.v[i] + b.v[i]);
    return a;
  }
  static Reg sub(Reg a, Reg b) {
    for (int i = 0; i < 16; ++i) a.v[i] = static_cast<std::uint8_t>(a.v[i] - b.v[i]);
    return a;
  }
  static Reg adds(Reg a, Reg b) {
    // The int sum can pass 255 before it is clamped: 250 + 10 gives 255.
    for (int i = 0; i < 16; ++i) a.v[i] = static_cast<std::uint8_t>(std::min(255, a.v[i] + b.v[i]));
    return a;
  }
  static Reg subs(Reg a, Reg b) {
    for (int i = 0; i < 16; ++i) a.v[i] = static_cast<std::uint8_t>(std::max(0, a.v[i] - b.v[i]));
    return a;
  }
  static Reg min(Reg a, Reg b) {
    for (int i = 0; i < 16; ++i) a.v[i] = std::min(a.v[i], b.v[i]);
    return a;
  }
  static Reg bit_and(Reg a, Reg b) {
    for (int i = 0; i < 16; ++i) a.v[i] = static_cast<std::uint8_t>(a.v[i] & b.v[i]);
    return a;
  }
  static Reg bit_or(Reg a, Reg b) {
    for (int i = 0; i < 16; ++i) a.v[i] = static_cast<std::uint8_t>(a.v[i] | b.v[i]);
    return a;
  }
  static Reg equals(Reg a, Reg b) {
    for (int i = 0; i < 16; ++i) a.v[i] = a.v[i] == b.v[i] ? 0xFF : 0;
    return a;
  }
  static Reg select(Reg mask, Reg a, Reg b) {
    // Works bit by bit, so a mask lane other than 0 or 0xFF would mix bits of both operands.
    for (int i = 0; i < 16; ++i) a.v[i] = static_cast<std::uint8_t>((mask.v[i] & a.v[i]) | (~mask.v[i] & b.v[i]));
    return a;
  }
  static bool any(Reg mask) {
    return std::any_of(mask.v, mask.v + 16, [](std::uint8_t x) { return x != 0; });
  }
  static bool all_zero(Reg x) { return !any(x); }

  template <int J>
  static Reg shift_up(Reg x) {
    Reg r;
    for (int i = 0; i < 16; ++i) r.v[i] = i >= J ? x.v[i - J] : 0;
    return r;
  }
  template <int J>
  static Reg shift_down(Reg x) {
    Reg r;
    for (int i = 0; i < 16; ++i) r.v[i] = i + J < 16 ? x.v[i + J] : 0;
    return r;
  }
  template <int S>
  static Reg times_pow2(Reg x) {
    // Bits shifted past the byte are dropped here but reach the neighbouring lane on SSE2, hence
    // the bound on the lanes.
    for (auto& b : x.v) b = static_cast<std::uint8_t>(b << S);
    return x;
  }

  static int byte_sum(Reg x) {
    int s = 0;
    for (const std::uint8_t b : x.v) s += b;
    return s;
  }
  static std::uint8_t least(Reg x) { return *std::min_element(x.v, x.v + 16); }
  static Reg least16(const Reg* s) {
    Reg r;
    for (int i = 0; i < 16; ++i) r.v[i] = least(s[i]);
    return r;
  }
  static std::uint16_t low_pair(Reg x) {
    std::uint16_t pair;
    std::memcpy(&pair, x.v, 2);
    return pair;
  }

  static RadixIndices radix_sums(Reg x0, Reg x1, Reg x2) {
    RadixIndices sums{};
    // Horner's rule from lane 7 down, so lane 0 has weight 1: lanes 2, 3 and then zeros give 2 + 5
    // * 3 = 17.
    for (int i = 8; i-- > 0;) {
      sums[0] = 5 * sums[0] + x0.v[i];
      sums[1] = 5 * sums[1] + x1.v[i];
      sums[2] = 5 * sums[2] + x2.v[i];
    }
    // Stops at lane 9, which gets weight 1; lane 8 enters no sum.
    for (int i = 16; i-- > 9;) sums[3] = 5 * sums[3] + x2.v[i];
    return sums;
  }

  template <class Value>
  MORVEL_INLINE static void gather(const Value& value, Reg out[3]) {
    // Only 34 of the 48 lanes are written below, so the rest must be cleared first.
    out[0] = out[1] = out[2] = zero();
    gather_each(value, out, std::make_index_sequence<kKinds>{});
  }

  static void select_words(const Reg mask[3], const std::int32_t* words, std::int32_t* out) {
    for (std::size_t j = 0; j < 40; ++j) out[j] = mask[j / 16].v[j % 16] != 0 ? words[j] : 0;
  }

 private:
  // Index 33 lands in lane 1 of out[2].
  template <class Value, std::size_t... J>
  MORVEL_INLINE static void gather_each(const Value& value, Reg out[3], std::index_sequence<J...>) {
    ((out[J / 16].v[J % 16] = static_cast<std::uint8_t>(value.template at<J>())), ...);
  }
};

}  // namespace morvel::isa
