#include "kernel.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__) && !defined(MORVEL_NO_SIMD)
#include <emmintrin.h>
#include <xmmintrin.h>
#define MORVEL_SSE2 1
#endif

namespace morvel {
namespace {

constexpr std::uint8_t kCap = 99;

constexpr std::array<std::uint32_t, 10> kPow5 = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625,
                                                1953125};
// The most a probe by one tile moves a suit (honor) radix index.
constexpr std::size_t kSuitMargin = 390625, kHonorMargin = 15625;

constexpr bool is_terminal_honor(std::size_t kind) {
  return kind >= 27 || kind == 0 || kind == 8 || kind == 9 || kind == 17 || kind == 18 ||
         kind == 26;
}

// Lanes of shift j = 5 p1 + k1 that have no source shape (p < p1, k < k1 or past entry 9).
struct ShiftMasks {
  alignas(16) std::uint8_t m[10][16];
  constexpr ShiftMasks() : m{} {
    for (unsigned p1 = 0; p1 < 2; ++p1)
      for (unsigned k1 = 0; k1 < 5; ++k1)
        for (unsigned lane = 0; lane < 16; ++lane) {
          const bool ok = lane < 10 && lane / 5 >= p1 && lane % 5 >= k1;
          m[5 * p1 + k1][lane] = ok ? 0 : 0xFF;
        }
  }
};
constexpr ShiftMasks kShiftMasks{};

// The few lane operations the kernel needs: SSE2 where the processor has it, plain loops
// elsewhere, with identical results.
#if MORVEL_SSE2

using Reg = __m128i;
inline Reg load(const Lanes& l) { return _mm_load_si128(reinterpret_cast<const Reg*>(l.v)); }
inline Reg load(const std::uint8_t* p) { return _mm_load_si128(reinterpret_cast<const Reg*>(p)); }
inline Lanes store(Reg x) {
  Lanes out;
  _mm_store_si128(reinterpret_cast<Reg*>(out.v), x);
  return out;
}
inline void store_to(std::uint8_t* p, Reg x) { _mm_store_si128(reinterpret_cast<Reg*>(p), x); }
inline void store_unaligned(std::uint8_t* p, Reg x) { _mm_storeu_si128(reinterpret_cast<Reg*>(p), x); }
inline std::uint16_t low_pair(Reg x) { return static_cast<std::uint16_t>(_mm_extract_epi16(x, 0)); }
inline Reg splat(std::uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline Reg sub1(Reg x) { return _mm_sub_epi8(x, _mm_set1_epi8(1)); }
inline Reg add_wrap(Reg a, Reg b) { return _mm_add_epi8(a, b); }
// All ones in the lanes holding 0..4.
inline Reg in_radix(Reg x) { return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(4)), x); }
inline Reg select(Reg mask, Reg a, Reg b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
inline Reg equals(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
inline Reg either(Reg a, Reg b) { return _mm_or_si128(a, b); }
inline bool any_lane(Reg mask) { return _mm_movemask_epi8(mask) != 0; }
inline Reg adds(Reg a, Reg b) { return _mm_adds_epu8(a, b); }
inline Reg lane_min(Reg a, Reg b) { return _mm_min_epu8(a, b); }
template <int J>
inline Reg shift_in_zeros(Reg x) {
  return _mm_slli_si128(x, J);
}
inline std::uint8_t least(Reg s) {
  s = _mm_min_epu8(s, _mm_srli_si128(s, 8));
  s = _mm_min_epu8(s, _mm_srli_si128(s, 4));
  s = _mm_min_epu8(s, _mm_srli_si128(s, 2));
  s = _mm_min_epu8(s, _mm_srli_si128(s, 1));
  return static_cast<std::uint8_t>(_mm_cvtsi128_si32(s) & 0xFF);
}

// Byte i of the result is the least lane of s[i]: sixteen horizontal minima in 45 shuffles
// and minima instead of 16 x 8.
inline Reg least16(const Reg* s) {
  Reg t[8], u[4], v[2];
  for (int k = 0; k < 8; ++k)
    t[k] = _mm_min_epu8(_mm_unpacklo_epi8(s[2 * k], s[2 * k + 1]), _mm_unpackhi_epi8(s[2 * k], s[2 * k + 1]));
  for (int k = 0; k < 4; ++k)
    u[k] = _mm_min_epu8(_mm_unpacklo_epi16(t[2 * k], t[2 * k + 1]), _mm_unpackhi_epi16(t[2 * k], t[2 * k + 1]));
  for (int k = 0; k < 2; ++k)
    v[k] = _mm_min_epu8(_mm_unpacklo_epi32(u[2 * k], u[2 * k + 1]), _mm_unpackhi_epi32(u[2 * k], u[2 * k + 1]));
  return _mm_min_epu8(_mm_unpacklo_epi64(v[0], v[1]), _mm_unpackhi_epi64(v[0], v[1]));
}

#else

struct Reg {
  std::uint8_t v[16];
};
inline Reg load(const Lanes& l) {
  Reg r;
  std::memcpy(r.v, l.v, 16);
  return r;
}
inline Reg load(const std::uint8_t* p) {
  Reg r;
  std::memcpy(r.v, p, 16);
  return r;
}
inline Lanes store(Reg x) {
  Lanes out;
  std::memcpy(out.v, x.v, 16);
  return out;
}
inline void store_to(std::uint8_t* p, Reg x) { std::memcpy(p, x.v, 16); }
inline void store_unaligned(std::uint8_t* p, Reg x) { std::memcpy(p, x.v, 16); }
inline std::uint16_t low_pair(Reg x) {
  std::uint16_t pair;
  std::memcpy(&pair, x.v, 2);
  return pair;
}
inline Reg splat(std::uint8_t v) {
  Reg r;
  std::memset(r.v, v, 16);
  return r;
}
inline Reg sub1(Reg x) {
  for (auto& v : x.v) v = static_cast<std::uint8_t>(v - 1);
  return x;
}
inline Reg add_wrap(Reg a, Reg b) {
  for (int i = 0; i < 16; ++i) a.v[i] = static_cast<std::uint8_t>(a.v[i] + b.v[i]);
  return a;
}
inline Reg in_radix(Reg x) {
  for (auto& v : x.v) v = v <= 4 ? 0xFF : 0;
  return x;
}
inline Reg select(Reg mask, Reg a, Reg b) {
  for (int i = 0; i < 16; ++i) a.v[i] = static_cast<std::uint8_t>((mask.v[i] & a.v[i]) | (~mask.v[i] & b.v[i]));
  return a;
}
inline Reg equals(Reg a, Reg b) {
  for (int i = 0; i < 16; ++i) a.v[i] = a.v[i] == b.v[i] ? 0xFF : 0;
  return a;
}
inline Reg either(Reg a, Reg b) {
  for (int i = 0; i < 16; ++i) a.v[i] = static_cast<std::uint8_t>(a.v[i] | b.v[i]);
  return a;
}
inline bool any_lane(Reg mask) {
  return std::any_of(mask.v, mask.v + 16, [](std::uint8_t v) { return v != 0; });
}
inline Reg adds(Reg a, Reg b) {
  for (int i = 0; i < 16; ++i) {
    const unsigned s = unsigned{a.v[i]} + unsigned{b.v[i]};
    a.v[i] = static_cast<std::uint8_t>(s > 255 ? 255 : s);
  }
  return a;
}
inline Reg lane_min(Reg a, Reg b) {
  for (int i = 0; i < 16; ++i) a.v[i] = std::min(a.v[i], b.v[i]);
  return a;
}
template <int J>
inline Reg shift_in_zeros(Reg x) {
  Reg r;
  for (int i = 0; i < 16; ++i) r.v[i] = i >= J ? x.v[i - J] : 0;
  return r;
}
inline std::uint8_t least(Reg s) { return *std::min_element(s.v, s.v + 16); }
inline Reg least16(const Reg* s) {
  Reg r;
  for (int i = 0; i < 16; ++i) r.v[i] = least(s[i]);
  return r;
}

#endif

#define MORVEL_INLINE inline __attribute__((always_inline))
#define MORVEL_INLINE_LAMBDA __attribute__((always_inline))
#if MORVEL_SSE2
#include <immintrin.h>
#define MORVEL_AVX2 __attribute__((target("avx2")))
#else
#define MORVEL_AVX2
#endif

template <int J>
MORVEL_INLINE Reg merge_step(Reg acc, const std::array<Lanes, 10>& splat_a, Reg b) {
  return lane_min(acc, adds(load(splat_a[J]), shift_in_zeros<J>(b)));
}

// Entry 5p + k of the result: least of 99 and every a[5 p1 + k1] + b[5 p2 + k2] with
// p1 + p2 = p, k1 + k2 = k. Entry j of a arrives splat across `splat_a[j]`, with 255 in the
// lanes that shift j gives no source shape, so those sums saturate and never win.
MORVEL_INLINE Lanes merge_splat(const std::array<Lanes, 10>& splat_a, const Lanes& bl) {
  const Reg b = load(bl);
  Reg acc = splat(kCap);
  acc = merge_step<0>(acc, splat_a, b);
  acc = merge_step<1>(acc, splat_a, b);
  acc = merge_step<2>(acc, splat_a, b);
  acc = merge_step<3>(acc, splat_a, b);
  acc = merge_step<4>(acc, splat_a, b);
  acc = merge_step<5>(acc, splat_a, b);
  acc = merge_step<6>(acc, splat_a, b);
  acc = merge_step<7>(acc, splat_a, b);
  acc = merge_step<8>(acc, splat_a, b);
  acc = merge_step<9>(acc, splat_a, b);
  return store(acc);
}

// Least of 99 and every lane-wise saturating sum of x and a partner vector.
MORVEL_INLINE std::uint8_t paired_min(const Lanes& x, const Lanes& partner_lanes) {
  const std::uint8_t s = least(adds(load(x), load(partner_lanes)));
  return s < kCap ? s : kCap;
}

Lanes pad(const BlockVector& v) {
  Lanes out;
  std::memset(out.v, 0xFF, sizeof out.v);
  std::memcpy(out.v, v.data(), v.size());
  return out;
}

std::array<Lanes, 10> splats(const BlockVector& v) {
  std::array<Lanes, 10> out;
  for (std::size_t j = 0; j < 10; ++j)
    for (std::size_t lane = 0; lane < 16; ++lane)
      out[j].v[lane] = static_cast<std::uint8_t>(v[j] | kShiftMasks.m[j][lane]);
  return out;
}

// Lane 5p + k holds v[5(P - p) + (K - k)], the partner of shape (p, k) in target 5P + K;
// lanes without a partner hold 255 so they never win a minimum.
Lanes partner(const BlockVector& v, unsigned target) {
  Lanes out;
  std::memset(out.v, 0xFF, sizeof out.v);
  const unsigned P = target / 5, K = target % 5;
  for (unsigned p = 0; p <= P; ++p)
    for (unsigned k = 0; k <= K; ++k) out.v[5 * p + k] = v[5 * (P - p) + (K - k)];
  return out;
}

// One pass over the counts: the total, whether any count is above four, the four
// aggregates of the closed forms (kinds held twice or more, kinds held at all, and the same
// two among the terminal-honor kinds) and the four radix indexes, which share its loads.
// The indexes are meaningless when a count is above four.
// The aggregates also come packed, as kinds + 64 pairs and present + 64 paired, which index
// the closed forms' tables below.
struct Scan {
  std::int64_t total;
  bool beyond_radix;
  int pairs, kinds, present, paired;
  int held, terminal;
  RadixIndices index;
};

#if MORVEL_SSE2

// Three loads at kinds 0, 9 and 18 see every kind; the first nine lanes of the first two and
// all of the third hold each kind once. Terminal-honor lanes of those views.
struct ScanLanes {
  alignas(16) std::uint8_t first9[16], terminal_suit[16], terminal_last[16];
  constexpr ScanLanes() : first9{}, terminal_suit{}, terminal_last{} {
    for (std::size_t i = 0; i < 16; ++i) {
      first9[i] = i < 9 ? 0xFF : 0;
      terminal_suit[i] = i == 0 || i == 8 ? 0xFF : 0;
      terminal_last[i] = is_terminal_honor(18 + i) ? 0xFF : 0;
    }
  }
};
constexpr ScanLanes kScanLanes{};

MORVEL_INLINE RadixIndices radix_from(const Counts& counts, Reg x0, Reg x1, Reg x2) {
  // Two rounds of 16-bit multiply-adds. The loads at kinds 0, 9 and 18 put the first eight
  // digits of each suit block in the low half; the last load's high half holds kind 26
  // (suit block 2's ninth digit) and the seven honors. Powers of 5 above 5^6 do not fit in
  // 16 bits, so the upper digit pairs are weighted again in the second round.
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
  return {sums[0] + kPow5[8] * counts[8], sums[1] + kPow5[8] * counts[17],
          sums[2] + kPow5[8] * counts[26], sums[3]};
}

MORVEL_INLINE Scan scan(const Counts& counts) {
  const Reg zero = _mm_setzero_si128();
  const Reg one = splat(1);
  const Reg x0 = _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data()));
  const Reg x1 = _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data() + 9));
  const Reg x2 = _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data() + 18));
  const Reg first9 = load(kScanLanes.first9);
  const Reg a = _mm_and_si128(x0, first9), b = _mm_and_si128(x1, first9), c = x2;
  const auto sum = [&](Reg u) {
    const Reg t = _mm_sad_epu8(u, zero);
    return _mm_cvtsi128_si32(t) + _mm_cvtsi128_si32(_mm_srli_si128(t, 8));
  };
  // Per lane, held (0 or 1) plus 64 times held twice (0 or 1), so that one byte sum carries
  // two aggregates (at most 34 kinds each). Shifting 16-bit lanes moves each byte's single
  // bit without crossing into its neighbour. The three views' lanes add up to at most 195,
  // so they are summed as bytes first.
  const auto weigh = [&](Reg v) {
    const Reg once = _mm_min_epu8(v, one);
    const Reg twice = _mm_min_epu8(_mm_subs_epu8(v, one), one);
    return _mm_add_epi8(once, _mm_slli_epi16(twice, 6));
  };
  const Reg wa = weigh(a), wb = weigh(b), wc = weigh(c);
  const Reg ts = load(kScanLanes.terminal_suit);
  const int held = sum(_mm_add_epi8(_mm_add_epi8(wa, wb), wc));
  const int terminal = sum(_mm_add_epi8(_mm_add_epi8(_mm_and_si128(wa, ts), _mm_and_si128(wb, ts)),
                                        _mm_and_si128(wc, load(kScanLanes.terminal_last))));
  const Reg four = splat(4);
  const Reg over = _mm_or_si128(_mm_or_si128(_mm_subs_epu8(a, four), _mm_subs_epu8(b, four)), _mm_subs_epu8(c, four));
  Scan s;
  s.beyond_radix = _mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) != 0xFFFF;
  // Counts of at most four add up as bytes too; larger ones need their own sums.
  s.total = s.beyond_radix ? std::int64_t{sum(a)} + sum(b) + sum(c) : sum(_mm_add_epi8(_mm_add_epi8(a, b), c));
  s.kinds = held & 63;
  s.pairs = held >> 6;
  s.present = terminal & 63;
  s.paired = terminal >> 6;
  s.held = held;
  s.terminal = terminal;
  s.index = radix_from(counts, x0, x1, x2);
  return s;
}

#else

// A sum of independent products rather than Horner's chain, so the digits add in parallel.
template <unsigned First, unsigned... I>
MORVEL_INLINE std::uint32_t radix_of_block(const Counts& counts, std::integer_sequence<unsigned, I...>) {
  return ((std::uint32_t{counts[First + I]} * kPow5[I]) + ...);
}

template <unsigned First, unsigned Size>
MORVEL_INLINE std::uint32_t radix_of_block(const Counts& counts) {
  return radix_of_block<First>(counts, std::make_integer_sequence<unsigned, Size>{});
}

MORVEL_INLINE Scan scan(const Counts& counts) {
  Scan s{0, false, 0, 0, 0, 0, 0, 0, {}};
  for (std::size_t j = 0; j < kKinds; ++j) {
    const int c = counts[j];
    s.total += c;
    s.beyond_radix |= c > 4;
    s.kinds += c >= 1;
    s.pairs += c >= 2;
    if (is_terminal_honor(j)) {
      s.present += c >= 1;
      s.paired += c >= 2;
    }
  }
  s.held = s.kinds + 64 * s.pairs;
  s.terminal = s.present + 64 * s.paired;
  s.index = {radix_of_block<0, 9>(counts), radix_of_block<9, 9>(counts), radix_of_block<18, 9>(counts),
             radix_of_block<27, 7>(counts)};
  return s;
}

#endif

constexpr int chiitoi_of(int pairs, int kinds) { return 6 - pairs + std::max(0, 7 - kinds); }
constexpr int kokushi_of(int present, int paired) { return 13 - present - (paired > 0 ? 1 : 0); }

// The closed forms by packed aggregate: one load each instead of their arithmetic.
struct ClosedForms {
  std::int8_t chiitoi[64 * 35], kokushi[64 * 14];
  constexpr ClosedForms() : chiitoi{}, kokushi{} {
    for (int pairs = 0; pairs <= 34; ++pairs)
      for (int kinds = 0; kinds < 64; ++kinds)
        chiitoi[kinds + 64 * pairs] = static_cast<std::int8_t>(chiitoi_of(pairs, kinds));
    for (int paired = 0; paired <= 13; ++paired)
      for (int present = 0; present < 64; ++present)
        kokushi[present + 64 * paired] = static_cast<std::int8_t>(kokushi_of(present, paired));
  }
};
constexpr ClosedForms kClosedForms{};

// Kinds padded to three lane registers.
constexpr std::size_t kPadded = 48;

struct TerminalLanes {
  alignas(16) std::uint8_t v[kPadded];
  constexpr TerminalLanes() : v{} {
    for (std::size_t i = 0; i < kKinds; ++i) v[i] = is_terminal_honor(i) ? 1 : 0;
  }
};
constexpr TerminalLanes kTerminalLanes{};

// A mask per kind in three lane registers, as in PaddedCounts.
struct KindMasks {
  Reg g[3];
};

// The counts in three lane registers, kinds 0..15, 16..31 and 32..47; padding lanes hold
// 0x80, which no delta of -4..4 brings back into 0..4.
struct PaddedCounts {
  Reg c[3];
};

MORVEL_INLINE PaddedCounts padded_counts(const Counts& counts) {
  PaddedCounts p;
#if MORVEL_SSE2
  p.c[0] = _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data()));
  p.c[1] = _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data() + 16));
  // Kinds 32 and 33 are the last two bytes of the load at kind 18.
  const Reg tail = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data() + 18)), 14);
  p.c[2] = _mm_or_si128(tail, _mm_slli_si128(splat(0x80), 2));
#else
  for (std::size_t j = 0; j < kPadded; ++j) p.c[j / 16].v[j % 16] = j < kKinds ? counts[j] : 0x80;
#endif
  return p;
}

// The seven-pairs and thirteen-orphans values, plus one, of the hand with kind j's count
// changed by delta (|delta| <= 4), for every kind j at once. Lanes of kinds whose probed count
// leaves 0..4 hold garbage; the caller drops them.
MORVEL_INLINE void closed_forms_plus_one(const PaddedCounts& p, const Scan& s, std::int64_t delta, Reg out[3]) {
  const auto d = static_cast<std::uint8_t>(delta);  // wraps as bytes do, which is what we want
  const int base_kokushi1 = 14 - s.present - (s.paired > 0 ? 1 : 0);
#if MORVEL_SSE2
  const Reg one = splat(1);
  const Reg pairs = splat(static_cast<std::uint8_t>(s.pairs));
  const Reg kinds = splat(static_cast<std::uint8_t>(s.kinds));
  const Reg present = splat(static_cast<std::uint8_t>(s.present));
  const Reg paired = splat(static_cast<std::uint8_t>(s.paired));
  const Reg other_kokushi1 = splat(static_cast<std::uint8_t>(base_kokushi1));
  for (std::size_t g = 0; g < 3; ++g) {
    const Reg c = p.c[g];
    const Reg c2 = _mm_add_epi8(c, splat(d));
    const Reg once = _mm_min_epu8(c, one), once2 = _mm_min_epu8(c2, one);
    const Reg twice = _mm_min_epu8(_mm_subs_epu8(c, one), one);
    const Reg twice2 = _mm_min_epu8(_mm_subs_epu8(c2, one), one);
    const Reg pairs2 = _mm_add_epi8(_mm_sub_epi8(pairs, twice), twice2);
    const Reg kinds2 = _mm_add_epi8(_mm_sub_epi8(kinds, once), once2);
    // 7 - pairs' + max(0, 7 - kinds'); pairs' never exceeds 7 in a legal hand.
    const Reg chiitoi1 = _mm_add_epi8(_mm_sub_epi8(splat(7), pairs2), _mm_subs_epu8(splat(7), kinds2));
    const Reg present2 = _mm_add_epi8(_mm_sub_epi8(present, once), once2);
    const Reg paired2 = _mm_add_epi8(_mm_sub_epi8(paired, twice), twice2);
    const Reg kokushi1 = _mm_sub_epi8(_mm_sub_epi8(splat(14), present2), _mm_min_epu8(paired2, one));
    const Reg is_terminal = _mm_cmpeq_epi8(load(kTerminalLanes.v + 16 * g), one);
    out[g] = _mm_min_epu8(chiitoi1, select(is_terminal, kokushi1, other_kokushi1));
  }
#else
  for (std::size_t j = 0; j < kPadded; ++j) {
    const int c = p.c[j / 16].v[j % 16], c2 = static_cast<std::uint8_t>(c + d);
    const int pairs2 = s.pairs - (c >= 2) + (c2 >= 2);
    const int kinds2 = s.kinds - (c >= 1) + (c2 >= 1);
    const int chiitoi1 = 7 - pairs2 + std::max(0, 7 - kinds2);
    int kokushi1 = base_kokushi1;
    if (j < kKinds && is_terminal_honor(j)) {
      const int present2 = s.present - (c >= 1) + (c2 >= 1);
      const int paired2 = s.paired - (c >= 2) + (c2 >= 2);
      kokushi1 = 14 - present2 - (paired2 > 0 ? 1 : 0);
    }
    out[j / 16].v[j % 16] = static_cast<std::uint8_t>(std::clamp(std::min(chiitoi1, kokushi1), 0, 255));
  }
#endif
}

// Step of kind j's radix index in its block when its count moves by delta: delta * 5^i at
// position i, for delta -4..4 (row delta + 4); padding lanes step 0.
struct Steps {
  alignas(16) std::int32_t v[9][kPadded];
  constexpr Steps() : v{} {
    for (int d = -4; d <= 4; ++d)
      for (std::size_t j = 0; j < kKinds; ++j) {
        const std::size_t i = j < 27 ? j % 9 : j - 27;
        v[d + 4][j] = d * static_cast<std::int32_t>(kPow5[i]);
      }
  }
};
constexpr Steps kSteps{};

// The steps of the kinds whose probed count stays in 0..4 (`keep` all ones), 0 elsewhere so
// such a kind reads its own block's (priced) class, dropped later; branch-free, since which
// kinds leave 0..4 depends on the hand and would be mispredicted.
MORVEL_INLINE void kept_steps(const Reg keep[3], std::int64_t delta, std::int32_t out[kPadded]) {
  const std::int32_t* steps = kSteps.v[delta + 4];
#if MORVEL_SSE2
  for (std::size_t g = 0; g < 3; ++g) {
    const Reg k16[2] = {_mm_unpacklo_epi8(keep[g], keep[g]), _mm_unpackhi_epi8(keep[g], keep[g])};
    for (std::size_t h = 0; h < (g < 2 ? 2 : 1); ++h) {
      const Reg k32[2] = {_mm_unpacklo_epi16(k16[h], k16[h]), _mm_unpackhi_epi16(k16[h], k16[h])};
      for (std::size_t q = 0; q < 2; ++q) {
        const std::size_t at = 16 * g + 8 * h + 4 * q;
        store_to(reinterpret_cast<std::uint8_t*>(out + at),
                 _mm_and_si128(k32[q], load(reinterpret_cast<const std::uint8_t*>(steps + at))));
      }
    }
  }
#else
  for (std::size_t j = 0; j < kKinds; ++j) out[j] = keep[j / 16].v[j % 16] != 0 ? steps[j] : 0;
#endif
}

#if MORVEL_SSE2

// The closed forms of a kind depend only on its count (0..4) and whether it is a terminal or
// honor, given delta and the hand's aggregates: they are read as two rows of eight counts,
// laid side by side in the lanes c + 8 terminal of one register, and looked up for every kind
// with a byte shuffle. A probe reaches them only with counts of at most four and at most 18
// tiles (a probed total of at most 14 less a delta of at least -4), which bounds the
// aggregates.
constexpr int kMostPairs = 9, kMostKinds = 18, kMostPresent = 13, kMostPaired = 9;

struct ClosedRows {
  // chiitoi[delta + 4][pairs][kinds][c]; kokushi[delta + 4][present][paired][c], for a
  // terminal or honor kind. Lanes whose c + delta leaves 0..4 hold 0 (dropped).
  alignas(8) std::uint8_t chiitoi[9][kMostPairs + 1][kMostKinds + 1][8];
  alignas(8) std::uint8_t kokushi[9][kMostPresent + 1][kMostPaired + 1][8];
  constexpr ClosedRows() : chiitoi{}, kokushi{} {
    for (int d = -4; d <= 4; ++d)
      for (int c = 0; c <= 4; ++c) {
        if (c + d < 0 || c + d > 4) continue;
        const int once = c >= 1, twice = c >= 2, once2 = c + d >= 1, twice2 = c + d >= 2;
        for (int pairs = 0; pairs <= kMostPairs; ++pairs)
          for (int kinds = 0; kinds <= kMostKinds; ++kinds) {
            const int pairs2 = pairs - twice + twice2, kinds2 = kinds - once + once2;
            chiitoi[d + 4][pairs][kinds][c] = static_cast<std::uint8_t>(std::clamp(7 - pairs2 + std::max(0, 7 - kinds2), 0, 255));
          }
        for (int present = 0; present <= kMostPresent; ++present)
          for (int paired = 0; paired <= kMostPaired; ++paired) {
            const int present2 = present - once + once2, paired2 = paired - twice + twice2;
            kokushi[d + 4][present][paired][c] = static_cast<std::uint8_t>(std::clamp(14 - present2 - (paired2 > 0 ? 1 : 0), 0, 255));
          }
      }
  }
};
constexpr ClosedRows kClosedRows{};

struct ClosedIndexLanes {
  alignas(16) std::uint8_t eight[kPadded];
  constexpr ClosedIndexLanes() : eight{} {
    for (std::size_t j = 0; j < kKinds; ++j) eight[j] = is_terminal_honor(j) ? 8 : 0;
  }
};
constexpr ClosedIndexLanes kClosedIndex{};

// Not always_inline: the bodies that call these are inlined into AVX2 functions only after
// the compiler has looked at them alone, so these are flattened in there instead.
MORVEL_AVX2 inline void closed_forms_plus_one_avx2(const PaddedCounts& p, const Scan& s, std::int64_t delta,
                                                   Reg out[3]) {
  const std::size_t d = static_cast<std::size_t>(delta + 4);
  std::uint64_t chiitoi, kokushi;
  std::memcpy(&chiitoi, kClosedRows.chiitoi[d][static_cast<std::size_t>(s.pairs)][static_cast<std::size_t>(s.kinds)], 8);
  std::memcpy(&kokushi, kClosedRows.kokushi[d][static_cast<std::size_t>(s.present)][static_cast<std::size_t>(s.paired)], 8);
  const auto base_kokushi1 = static_cast<std::uint8_t>(14 - s.present - (s.paired > 0 ? 1 : 0));
  // Lanes 0..7: other kinds, whose thirteen-orphans value the probe does not change.
  const Reg kokushi_lanes = _mm_unpacklo_epi64(splat(base_kokushi1), _mm_cvtsi64_si128(static_cast<long long>(kokushi)));
  const Reg chiitoi_lanes = _mm_set1_epi64x(static_cast<long long>(chiitoi));
  const Reg values = _mm_min_epu8(chiitoi_lanes, kokushi_lanes);
  // Padding lanes hold 0x80, whose high bit makes the shuffle give 0; they are dropped.
  for (std::size_t g = 0; g < 3; ++g)
    out[g] = _mm_shuffle_epi8(values, _mm_or_si128(p.c[g], load(kClosedIndex.eight + 16 * g)));
}

// kept_steps with sign extension from bytes to 32-bit lanes, eight kinds at a time.
MORVEL_AVX2 inline void kept_steps_avx2(const Reg keep[3], std::int64_t delta, std::int32_t out[kPadded]) {
  const std::int32_t* steps = kSteps.v[delta + 4];
  for (std::size_t k = 0; k < 5; ++k) {
    const Reg bytes = k % 2 == 0 ? keep[k / 2] : _mm_srli_si128(keep[k / 2], 8);
    const __m256i masks = _mm256_cvtepi8_epi32(bytes);
    const __m256i kept = _mm256_and_si256(masks, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + 8 * k)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * k), kept);
  }
}

#endif

const std::string& unpriced_message() {
  static const std::string message = "shanten tables do not price this block";
  return message;
}

std::string melds_message(std::int64_t melds) {
  return "melds must be zero to four, got " + std::to_string(melds);
}

std::string total_message(std::int64_t melds, const std::string& total) {
  return "a hand with " + std::to_string(melds) + " melds cannot have " + total +
         " concealed tiles";
}

// One test, not two: a probe alternates 13 and 14 tiles, which would defeat a prediction.
bool legal_total(std::int64_t total, std::int64_t melds) {
  // Unsigned, so a probed total near the range's end cannot overflow.
  return static_cast<std::uint64_t>(total) - static_cast<std::uint64_t>(13 - 3 * melds) <= 1;
}

// Refusals are built out of line, keeping the hot paths' code and registers small.
[[gnu::cold, gnu::noinline]] Error refusal(const std::string& message) { return Error(message); }
[[gnu::cold, gnu::noinline]] Error melds_refusal(std::int64_t melds) { return Error(melds_message(melds)); }
[[gnu::cold, gnu::noinline]] Error total_refusal(std::int64_t melds, std::int64_t total) {
  return Error(total_message(melds, std::to_string(total)));
}

}  // namespace

RadixIndices radix_indices(const Counts& counts) {
#if MORVEL_SSE2
  return radix_from(counts, _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data())),
                    _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data() + 9)),
                    _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data() + 18)));
#else
  return scan(counts).index;
#endif
}

BlockVector merge(const BlockVector& a, const BlockVector& b) {
  const Lanes m = merge_splat(splats(a), pad(b));
  BlockVector out;
  std::memcpy(out.data(), m.v, out.size());
  return out;
}

std::uint8_t merged_entry(const BlockVector& a, const BlockVector& b, unsigned target) {
  return paired_min(pad(a), partner(b, target));
}

std::int64_t chiitoi(const Counts& counts) {
  const Scan s = scan(counts);
  return chiitoi_of(s.pairs, s.kinds);
}

std::int64_t kokushi(const Counts& counts) {
  const Scan s = scan(counts);
  return kokushi_of(s.present, s.paired);
}

Result<Kernel> Kernel::from_payload(std::span<const std::uint8_t> payload) {
  return from_payload(payload, Merges::composed);
}

Result<Kernel> Kernel::from_payload(std::span<const std::uint8_t> payload, Merges merges, Isa isa) {
  static constexpr std::uint8_t kMagic[4] = {'M', 'S', 'B', 'T'};
  if (payload.size() <= 4 || std::memcmp(payload.data(), kMagic, 4) != 0)
    return Error("shanten table file lacks its magic prefix");
  const std::size_t class_count = payload[4];
  if (payload.size() != 10 * class_count + kPayloadFixed)
    return Error("shanten table file has the wrong length");

  Kernel kernel;
  const std::uint8_t* cursor = payload.data() + 5;
  kernel.classes.resize(class_count);
  for (auto& vec : kernel.classes) {
    std::memcpy(vec.data(), cursor, vec.size());
    cursor += vec.size();
  }
  kernel.suit_classes.assign(cursor, cursor + kSuitStates);
  cursor += kSuitStates;
  kernel.honor_classes.assign(cursor, cursor + kHonorStates);

  // One pass records which ids each table names: the check needs it, and so does the
  // composition, which only forms merges of classes a block can have in that position.
  bool suit_used[256] = {}, honor_used[256] = {};
  for (const std::uint8_t id : kernel.suit_classes) suit_used[id] = true;
  for (const std::uint8_t id : kernel.honor_classes) honor_used[id] = true;
  for (std::size_t id = class_count; id < kUnpriced; ++id)
    if (suit_used[id] || honor_used[id])
      return Error("shanten table file names a vector class it does not store");

  if (merges == Merges::composed && kernel.derive_composition(suit_used, honor_used)) {
    // The margins hold a priced id, so a dropped read never looks unpriced either.
    const auto with_margins = [](const std::vector<std::uint8_t>& table, std::size_t margin) {
      std::vector<std::uint8_t> out(table.size() + 2 * margin, 0);
      std::copy(table.begin(), table.end(), out.begin() + static_cast<std::ptrdiff_t>(margin));
      return out;
    };
    kernel.suit_margins_ = with_margins(kernel.suit_classes, kSuitMargin);
    kernel.honor_margins_ = with_margins(kernel.honor_classes, kHonorMargin);
  } else {
    kernel.derive_lanes();
  }
#if MORVEL_SSE2
  kernel.avx2_ = isa == Isa::best && __builtin_cpu_supports("avx2");
#else
  (void)isa;
#endif
  return kernel;
}

void Kernel::derive_lanes() {
  // Every possible id has a partner row, the unpriced one included (all 255), so a probe can
  // index it without first testing the id.
  partners_.resize(256);
  for (auto& row : partners_)
    for (auto& lanes : row) std::memset(lanes.v, 0xFF, sizeof lanes.v);
  for (std::size_t id = 0; id < classes.size(); ++id) {
    const BlockVector& vec = classes[id];
    lanes_.push_back(pad(vec));
    splats_.push_back(splats(vec));
    for (unsigned melds = 0; melds < 5; ++melds) partners_[id][melds] = partner(vec, 9 - melds);
  }
}

namespace {

// Distinct block vectors by id, at most 255 of them (255 itself means unpriced). Ids below
// the class count are the classes, duplicates included, so class ids need no translation.
class MergeIds {
 public:
  explicit MergeIds(const std::vector<BlockVector>& classes) : vectors_(classes) {
    std::fill(std::begin(slots_), std::end(slots_), kEmpty);
    vectors_.reserve(kUnpriced);
    for (std::size_t id = 0; id < vectors_.size(); ++id) {
      std::size_t s = slot(vectors_[id]);
      if (slots_[s] == kEmpty) slots_[s] = static_cast<std::uint8_t>(id);
    }
  }
  const BlockVector& operator[](std::size_t id) const { return vectors_[id]; }
  std::size_t size() const { return vectors_.size(); }

  // The id of v, given a new one if needed; nullopt once there are no byte ids left.
  std::optional<std::uint8_t> id(const BlockVector& v) {
    const std::size_t s = slot(v);
    if (slots_[s] != kEmpty) return slots_[s];
    if (vectors_.size() >= kUnpriced) return std::nullopt;
    slots_[s] = static_cast<std::uint8_t>(vectors_.size());
    vectors_.push_back(v);
    return slots_[s];
  }

 private:
  static constexpr std::uint8_t kEmpty = kUnpriced;
  static constexpr std::size_t kSlots = 1024;  // never more than a quarter full

  // The slot holding v, or the empty one where it belongs (linear probing).
  std::size_t slot(const BlockVector& v) const {
    std::uint64_t lo = 0;
    std::uint16_t hi = 0;
    std::memcpy(&lo, v.data(), 8);
    std::memcpy(&hi, v.data() + 8, 2);
    const std::uint64_t h = (lo ^ (std::uint64_t{hi} << 48) ^ hi) * 0x9E3779B97F4A7C15ULL;
    for (std::size_t s = static_cast<std::size_t>(h >> 54);; s = (s + 1) % kSlots)
      if (slots_[s] == kEmpty || vectors_[slots_[s]] == v) return s;
  }

  std::vector<BlockVector> vectors_;
  std::uint8_t slots_[kSlots];
};

}  // namespace

bool Kernel::derive_composition(const bool suit_used[256], const bool honor_used[256]) {
  MergeIds ids(classes);
  std::vector<std::uint8_t> suits, honors;
  for (std::size_t id = 0; id < classes.size(); ++id) {
    if (suit_used[id]) suits.push_back(static_cast<std::uint8_t>(id));
    if (honor_used[id]) honors.push_back(static_cast<std::uint8_t>(id));
  }
  std::vector<std::uint8_t> compose(std::size_t{1} << 16, 0);
  // Forms merge(a, b) for every a of `as` and b of `bs`, collecting the ids it meets.
  const auto form = [&](const std::vector<std::uint8_t>& as, const std::vector<std::uint8_t>& bs,
                        std::vector<std::uint8_t>* formed) {
    bool seen[256] = {};
    for (const std::uint8_t a : as)
      for (const std::uint8_t b : bs) {
        const auto id = ids.id(merge(ids[a], ids[b]));
        if (!id) return false;
        compose[std::size_t{a} << 8 | b] = *id;
        if (formed != nullptr && !seen[*id]) {
          seen[*id] = true;
          formed->push_back(*id);
        }
      }
    return true;
  };
  // The pairs a question forms: suit-suit and suit-honor for the shanten; for the probe's
  // rest vectors also suit with suit-honor, and suit-suit with an honor or a suit.
  std::vector<std::uint8_t> suit_suit, suit_honor;
  if (!form(suits, suits, &suit_suit) || !form(suits, honors, &suit_honor) ||
      !form(suits, suit_honor, nullptr) || !form(suit_suit, honors, nullptr) ||
      !form(suit_suit, suits, nullptr))
    return false;

  // An unpriced block leaves any merge unpriced, so a shanten needs no test of its ids.
  for (std::size_t x = 0; x < 256; ++x)
    compose[std::size_t{kUnpriced} << 8 | x] = compose[x << 8 | kUnpriced] = kUnpriced;

  // merge is commutative, so each pair is merged once; row and column 255 stay 255.
  std::vector<std::uint8_t> finals(std::size_t{5} << 16, 0xFF);
  for (std::size_t a = 0; a < ids.size(); ++a)
    for (std::size_t b = a; b < ids.size(); ++b) {
      const BlockVector m = merge(ids[a], ids[b]);
      for (std::size_t melds = 0; melds < 5; ++melds) {
        finals[melds << 16 | a << 8 | b] = m[9 - melds];
        finals[melds << 16 | b << 8 | a] = m[9 - melds];
      }
    }
  compose_ = std::move(compose);
  finals_ = std::move(finals);
  return true;
}

Result<std::reference_wrapper<const BlockVector>> Kernel::block_vector(
    std::span<const std::uint8_t> table, std::size_t index) const {
  const std::uint8_t id = table[index];
  if (id == kUnpriced) return Error(unpriced_message());
  return std::cref(classes[id]);
}

// The class ids of the four blocks; false if any block is unpriced.
MORVEL_INLINE bool Kernel::class_ids(const RadixIndices& index, std::uint8_t ids[4]) const {
  ids[0] = suit_classes[index[0]];
  ids[1] = suit_classes[index[1]];
  ids[2] = suit_classes[index[2]];
  ids[3] = honor_classes[index[3]];
  return ((ids[0] == kUnpriced) | (ids[1] == kUnpriced) | (ids[2] == kUnpriced) | (ids[3] == kUnpriced)) == 0;
}

MORVEL_INLINE Lanes Kernel::merge_with(const Lanes& x, std::uint8_t id) const {
  return merge_splat(splats_[id], x);
}

template <bool Avx2>
MORVEL_INLINE Result<std::int64_t> Kernel::shanten_on(const Counts& counts, std::int64_t melds) const {
  if (melds < 0 || melds > 4) [[unlikely]] return melds_refusal(melds);
  const Scan s = scan(counts);
  if (!legal_total(s.total, melds)) [[unlikely]] return total_refusal(melds, s.total);
  if (s.beyond_radix) [[unlikely]] return refusal("counts beyond the four-copy radix belong to the pure path");

  const auto m = static_cast<std::size_t>(melds);
  std::int64_t regular;
  if (composed()) [[likely]] {
    // Blocks 0 + 1 and 2 + 3 are independent loads (merge order changes no entry). An
    // unpriced block makes the final entry 255, which no priced one reaches.
    // The copies with margins, so that shanten and probe keep one table in cache.
    const std::uint8_t* suit = suit_margins_.data() + kSuitMargin;
    const std::uint8_t* honor = honor_margins_.data() + kHonorMargin;
    const std::size_t low = compose_[std::size_t{suit[s.index[0]]} << 8 | suit[s.index[1]]];
    const std::size_t high = compose_[std::size_t{suit[s.index[2]]} << 8 | honor[s.index[3]]];
    const std::uint8_t regular1 = finals_[m << 16 | low << 8 | high];
    if (regular1 == kUnpriced) [[unlikely]] return refusal(unpriced_message());
    regular = std::int64_t{regular1} - 1;
  } else {
    std::uint8_t ids[4];
    if (!class_ids(s.index, ids)) [[unlikely]] return refusal(unpriced_message());
    const Lanes suits = merge_with(merge_with(lanes_[ids[1]], ids[0]), ids[2]);
    regular = std::int64_t{paired_min(suits, partners_[ids[3]][m])} - 1;
  }
  if (melds != 0) return regular;
  return std::min({regular, std::int64_t{kClosedForms.chiitoi[s.held]}, std::int64_t{kClosedForms.kokushi[s.terminal]}});
}

#if MORVEL_SSE2
// Two bytes into 16-bit lane `Lane`, which costs no store: byte stores read back as one
// register would stall on store forwarding.
template <int Lane>
MORVEL_INLINE Reg with_pair(Reg r, unsigned lo, unsigned hi) {
  return _mm_insert_epi16(r, static_cast<int>(lo | hi << 8), Lane);
}
#else
template <int Lane>
MORVEL_INLINE Reg with_pair(Reg r, unsigned lo, unsigned hi) {
  r.v[2 * Lane] = static_cast<std::uint8_t>(lo);
  r.v[2 * Lane + 1] = static_cast<std::uint8_t>(hi);
  return r;
}
#endif

// The bytes value(0) .. value(33) in three registers, lanes past kind 33 zero.
template <class Value, std::size_t... P>
MORVEL_INLINE void gather_kinds(Value&& value, Reg out[3], std::index_sequence<P...>) {
  out[0] = out[1] = out[2] = splat(0);
  ((out[P / 8] = with_pair<static_cast<int>(P % 8)>(out[P / 8], value.template operator()<2 * P>(),
                                                     value.template operator()<2 * P + 1>())),
   ...);
}

#if MORVEL_SSE2
// With SSE4.1's byte insert, a value goes straight from its table into its lane. Six
// registers of at most six inserts keep the dependency chains short; they are merged after.
template <class Value, std::size_t... J>
MORVEL_AVX2 inline void gather_kinds_avx2(Value&& value, Reg out[3], std::index_sequence<J...>) {
  Reg part[6] = {splat(0), splat(0), splat(0), splat(0), splat(0), splat(0)};
  ((part[J / 16 * 2 + J % 2] = _mm_insert_epi8(part[J / 16 * 2 + J % 2], static_cast<int>(value.template operator()<J>()),
                                                static_cast<int>(J % 16))),
   ...);
  for (std::size_t g = 0; g < 3; ++g) out[g] = _mm_or_si128(part[2 * g], part[2 * g + 1]);
}
#endif

// Forced inline, as is the lambda that calls it, so that the AVX2 gather is called straight
// from probe_on and flattened into the AVX2 body; through a call left out of line, the
// gather would read its rows and blocks back from memory.
template <bool Avx2, class Value>
MORVEL_INLINE void gather_on(const Value& value, Reg out[3]) {
#if MORVEL_SSE2
  if constexpr (Avx2)
    gather_kinds_avx2(value, out, std::make_index_sequence<kKinds>{});
  else
#endif
    gather_kinds(value, out, std::make_index_sequence<kKinds / 2>{});
}

__attribute__((noinline)) void Kernel::probe_lanes(std::int64_t melds, const RadixIndices& index, const std::uint8_t ids[4],
                         const std::int32_t steps[], std::uint8_t regular1[]) const {
  // Rest vectors: the merge of the three blocks a probe of block b leaves untouched.
  const Lanes A = merge_with(lanes_[ids[3]], ids[2]);
  const Lanes B = merge_with(lanes_[ids[1]], ids[0]);
  const Lanes rest[4] = {merge_with(A, ids[1]), merge_with(A, ids[0]), merge_with(B, ids[3]),
                         merge_with(B, ids[2])};
  const std::uint8_t* blocks[4] = {suit_classes.data() + index[0], suit_classes.data() + index[1],
                                   suit_classes.data() + index[2], honor_classes.data() + index[3]};
  const Lanes* partners = partners_.data()->data() + melds;
  // The lane sums of every kind are formed first and reduced sixteen kinds at a time.
  Reg sums[kKinds];
  alignas(16) std::uint8_t looked_up[kPadded] = {};
#pragma GCC unroll 34
  for (std::size_t j = 0; j < kKinds; ++j) {
    const std::size_t b = j < 27 ? j / 9 : 3;
    looked_up[j] = blocks[b][steps[j]];
    sums[j] = adds(load(rest[b]), load(partners[5 * std::size_t{looked_up[j]}]));
  }
  alignas(16) std::uint8_t least1[kPadded];
  store_to(least1, least16(sums));
  store_to(least1 + 16, least16(sums + 16));
  // The two left over are not worth a third group.
  std::memset(least1 + 32, 0, 16);
  least1[32] = least(sums[32]);
  least1[33] = least(sums[33]);
  for (std::size_t g = 0; g < kPadded; g += 16)
    store_to(regular1 + g, select(equals(load(looked_up + g), splat(kUnpriced)), splat(kUnpriced),
                                  lane_min(load(least1 + g), splat(kCap))));
}

template <bool Avx2>
MORVEL_INLINE Result<ProbeResult> Kernel::probe_on(const Counts& counts, std::int64_t melds,
                                                   std::int64_t delta) const {
  if (melds < 0 || melds > 4) [[unlikely]] return melds_refusal(melds);
  const Scan s = scan(counts);
  // The total is at most 34 * 255, so only a large positive delta can overflow the sum; the
  // true total then still fits in 64 unsigned bits.
  if (delta > INT64_MAX - s.total) [[unlikely]]
    return refusal(total_message(melds, std::to_string(static_cast<std::uint64_t>(s.total) +
                                                       static_cast<std::uint64_t>(delta))));
  const std::int64_t probed_total = s.total + delta;
  if (!legal_total(probed_total, melds)) [[unlikely]] return total_refusal(melds, probed_total);
  if (s.beyond_radix) [[unlikely]] return refusal("probe counts must not exceed four copies of a kind");

  std::uint8_t ids[4];
  std::size_t A = 0, B = 0;  // merges of blocks 2 + 3 and 0 + 1, with the tables
  const std::uint8_t* suit = nullptr;  // the copies with margins, with the tables
  const std::uint8_t* honor = nullptr;
  if (composed()) [[likely]] {
    suit = suit_margins_.data() + kSuitMargin;
    honor = honor_margins_.data() + kHonorMargin;
    ids[0] = suit[s.index[0]];
    ids[1] = suit[s.index[1]];
    ids[2] = suit[s.index[2]];
    ids[3] = honor[s.index[3]];
    A = compose_[std::size_t{ids[2]} << 8 | ids[3]];
    B = compose_[std::size_t{ids[0]} << 8 | ids[1]];
    // A merge id is 255 exactly when one of its blocks is unpriced; testing the two merges
    // spares a load that would wait on them.
    if ((A == kUnpriced) | (B == kUnpriced)) [[unlikely]] return refusal(unpriced_message());
  } else if (!class_ids(s.index, ids)) [[unlikely]] {
    return refusal(unpriced_message());
  }

  ProbeResult out;
  // A count cannot move by more than four and stay in 0..4.
  if (delta < -4 || delta > 4) [[unlikely]] {
    out.values.fill(ProbeResult::kAbsent);
    return out;
  }

  // All ones in the lanes of kinds whose probed count stays in 0..4. A gather by one tile
  // needs no masks, so they and the closed forms are formed after it, which leaves fewer
  // registers live across it.
  const auto kept = [delta](const PaddedCounts& p) MORVEL_INLINE_LAMBDA {
    const Reg d = splat(static_cast<std::uint8_t>(delta));
    return KindMasks{{in_radix(add_wrap(p.c[0], d)), in_radix(add_wrap(p.c[1], d)),
                      in_radix(add_wrap(p.c[2], d))}};
  };
  const auto stepped = [&](std::int32_t out_steps[kPadded]) MORVEL_INLINE_LAMBDA {
    const KindMasks masks = kept(padded_counts(counts));
#if MORVEL_SSE2
    if constexpr (Avx2)
      kept_steps_avx2(masks.g, delta, out_steps);
    else
#endif
      kept_steps(masks.g, delta, out_steps);
  };

  // Per kind, min(99, entry 9 - melds of the probed hand's merge of all four blocks), or 255
  // where the probed block is unpriced; kinds whose probed count leaves 0..4 get a value
  // that is dropped.
  Reg regular1[3];
  alignas(16) std::int32_t steps[kPadded];
  if (composed()) [[likely]] {
    const std::uint8_t* compose = compose_.data();
    const auto merged = [compose](std::size_t a, std::size_t b) -> std::size_t { return compose[a << 8 | b]; };
    // Rest ids: the merge of the three blocks a probe of block b leaves untouched. Row r of
    // a final table holds merged_entry(r, b, 9 - melds) for every id b; its column 255 holds
    // 255, which no merged entry reaches.
    const std::size_t finals = static_cast<std::size_t>(melds) << 16;
    const std::size_t rows[4] = {finals | merged(ids[1], A) << 8, finals | merged(ids[0], A) << 8,
                                 finals | merged(B, ids[3]) << 8, finals | merged(B, ids[2]) << 8};
    const std::uint8_t* blocks[4] = {suit + s.index[0], suit + s.index[1], suit + s.index[2], honor + s.index[3]};
    const auto gather = [&](const auto& value) MORVEL_INLINE_LAMBDA { gather_on<Avx2>(value, regular1); };
    // By one tile, every kind reads its probed index at a fixed offset, inside the margins
    // when the count leaves 0..4; other deltas step only the kinds that stay in range.
    if (delta == 1) {
      gather([&]<std::size_t J>() -> unsigned {
        constexpr std::size_t b = J < 27 ? J / 9 : 3;
        constexpr std::ptrdiff_t step = kPow5[J < 27 ? J % 9 : J - 27];
        return finals_[rows[b] + blocks[b][step]];
      });
    } else if (delta == -1) {
      gather([&]<std::size_t J>() -> unsigned {
        constexpr std::size_t b = J < 27 ? J / 9 : 3;
        constexpr std::ptrdiff_t step = -std::ptrdiff_t{kPow5[J < 27 ? J % 9 : J - 27]};
        return finals_[rows[b] + blocks[b][step]];
      });
    } else {
      stepped(steps);
      gather([&]<std::size_t J>() -> unsigned {
        constexpr std::size_t b = J < 27 ? J / 9 : 3;
        return finals_[rows[b] + blocks[b][steps[J]]];
      });
    }
  } else {
    stepped(steps);
    alignas(16) std::uint8_t bytes[kPadded];
    probe_lanes(melds, s.index, ids, steps, bytes);
    for (std::size_t g = 0; g < 3; ++g) regular1[g] = load(bytes + 16 * g);
  }

  const PaddedCounts padded = padded_counts(counts);
  const KindMasks masks = kept(padded);
  const Reg* keep = masks.g;
  // Seven pairs and thirteen orphans only count without melds; 255 never lowers a value.
  Reg closed1[3] = {splat(0xFF), splat(0xFF), splat(0xFF)};
  if (melds == 0) {
#if MORVEL_SSE2
    if constexpr (Avx2)
      closed_forms_plus_one_avx2(padded, s, delta, closed1);
    else
#endif
      closed_forms_plus_one(padded, s, delta, closed1);
  }

  // Kinds whose probed count stays in 0..4 keep min(regular, closed forms) - 1; the rest
  // get the absent sentinel.
  Reg values[3];
  Reg unpriced = splat(0);
  for (std::size_t g = 0; g < 3; ++g) {
    // The first unpriced kind in ascending order and any other give the same message.
    unpriced = either(unpriced, select(keep[g], equals(regular1[g], splat(kUnpriced)), splat(0)));
    const Reg value = sub1(lane_min(regular1[g], closed1[g]));
    values[g] = select(keep[g], value, splat(static_cast<std::uint8_t>(ProbeResult::kAbsent)));
  }
  if (any_lane(unpriced)) [[unlikely]] return refusal(unpriced_message());
  auto* to = reinterpret_cast<std::uint8_t*>(out.values.data());
  store_unaligned(to, values[0]);
  store_unaligned(to + 16, values[1]);
  const std::uint16_t last_two = low_pair(values[2]);
  std::memcpy(to + 32, &last_two, 2);
  return out;
}

// The same bodies again with AVX2 enabled: every lane operation in three operands, and
// the AVX2-only steps above. Only functions marked so carry the target; whatever they do not
// inline stays SSE2 code.

MORVEL_AVX2 __attribute__((flatten)) Result<std::int64_t> Kernel::shanten_avx2(const Counts& counts, std::int64_t melds) const {
  return shanten_on<true>(counts, melds);
}

MORVEL_AVX2 __attribute__((flatten)) Result<ProbeResult> Kernel::probe_avx2(const Counts& counts, std::int64_t melds,
                                                   std::int64_t delta) const {
  return probe_on<true>(counts, melds, delta);
}

// Out of line, so that choosing a path costs the public functions one test and a jump.
__attribute__((noinline)) Result<std::int64_t> Kernel::shanten_sse2(const Counts& counts, std::int64_t melds) const {
  return shanten_on<false>(counts, melds);
}

__attribute__((noinline)) Result<ProbeResult> Kernel::probe_sse2(const Counts& counts, std::int64_t melds,
                                                                 std::int64_t delta) const {
  return probe_on<false>(counts, melds, delta);
}

Result<std::int64_t> Kernel::shanten_counts(const Counts& counts, std::int64_t melds) const {
  return avx2_ ? shanten_avx2(counts, melds) : shanten_sse2(counts, melds);
}

Result<ProbeResult> Kernel::probe_shantens(const Counts& counts, std::int64_t melds, std::int64_t delta) const {
  return avx2_ ? probe_avx2(counts, melds, delta) : probe_sse2(counts, melds, delta);
}

}  // namespace morvel
