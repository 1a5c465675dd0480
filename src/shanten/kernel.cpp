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
inline Reg splat(std::uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
inline Reg sub1(Reg x) { return _mm_sub_epi8(x, _mm_set1_epi8(1)); }
inline Reg add_wrap(Reg a, Reg b) { return _mm_add_epi8(a, b); }
// All ones in the lanes holding 0..4.
inline Reg in_radix(Reg x) { return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(4)), x); }
inline Reg select(Reg mask, Reg a, Reg b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
inline Reg equals(Reg a, Reg b) { return _mm_cmpeq_epi8(a, b); }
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

// One pass over the counts: the total, whether any count is above four, and the four
// aggregates of the closed forms (kinds held twice or more, kinds held at all, and the same
// two among the terminal-honor kinds).
struct Scan {
  std::int64_t total;
  bool beyond_radix;
  int pairs, kinds, present, paired;
};

struct TerminalLanes {
  alignas(16) std::uint8_t lo[16], hi[16];
  constexpr TerminalLanes() : lo{}, hi{} {
    for (std::size_t i = 0; i < 16; ++i) {
      lo[i] = is_terminal_honor(i) ? 1 : 0;
      hi[i] = is_terminal_honor(16 + i) ? 1 : 0;
    }
  }
};
constexpr TerminalLanes kTerminalLanes{};

MORVEL_INLINE Scan scan(const Counts& counts) {
  const int c32 = counts[32], c33 = counts[33];  // both honors, so terminal-honor kinds
#if MORVEL_SSE2
  const Reg zero = _mm_setzero_si128();
  const Reg one = splat(1);
  const Reg lo = _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data()));
  const Reg hi = _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data() + 16));
  const auto sum = [&](Reg a, Reg b) {
    const Reg s = _mm_add_epi64(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero));
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
  };
  // Lanes of 1 where a count is at least one (at least two): min(c, 1) and min(c - 1, 1).
  const Reg lo1 = _mm_min_epu8(lo, one), hi1 = _mm_min_epu8(hi, one);
  const Reg lo2 = _mm_min_epu8(_mm_subs_epu8(lo, one), one);
  const Reg hi2 = _mm_min_epu8(_mm_subs_epu8(hi, one), one);
  const Reg tlo = load(kTerminalLanes.lo), thi = load(kTerminalLanes.hi);
  const Reg over = _mm_or_si128(_mm_subs_epu8(lo, splat(4)), _mm_subs_epu8(hi, splat(4)));
  Scan s;
  s.total = std::int64_t{sum(lo, hi)} + c32 + c33;
  s.beyond_radix = _mm_movemask_epi8(_mm_cmpeq_epi8(over, zero)) != 0xFFFF || c32 > 4 || c33 > 4;
  const int tail1 = (c32 >= 1) + (c33 >= 1), tail2 = (c32 >= 2) + (c33 >= 2);
  s.kinds = sum(lo1, hi1) + tail1;
  s.pairs = sum(lo2, hi2) + tail2;
  s.present = sum(_mm_and_si128(lo1, tlo), _mm_and_si128(hi1, thi)) + tail1;
  s.paired = sum(_mm_and_si128(lo2, tlo), _mm_and_si128(hi2, thi)) + tail2;
  return s;
#else
  Scan s{0, false, 0, 0, 0, 0};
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
  (void)c32;
  (void)c33;
  return s;
#endif
}

std::int64_t chiitoi_of(int pairs, int kinds) { return 6 - pairs + std::max(0, 7 - kinds); }
std::int64_t kokushi_of(int present, int paired) { return 13 - present - (paired > 0 ? 1 : 0); }

// The seven-pairs and thirteen-orphans values, plus one, of the hand with kind j's count
// changed by delta (|delta| <= 4), for every kind j at once. Lanes of kinds whose probed count
// leaves 0..4 hold garbage; the caller drops them.
void closed_forms_plus_one(const Counts& counts, const Scan& s, std::int64_t delta,
                           std::uint8_t out[kKinds]) {
  const auto d = static_cast<std::uint8_t>(delta);  // wraps as bytes do, which is what we want
  const int base_kokushi1 = 14 - s.present - (s.paired > 0 ? 1 : 0);
#if MORVEL_SSE2
  const Reg one = splat(1);
  const Reg pairs = splat(static_cast<std::uint8_t>(s.pairs));
  const Reg kinds = splat(static_cast<std::uint8_t>(s.kinds));
  const Reg present = splat(static_cast<std::uint8_t>(s.present));
  const Reg paired = splat(static_cast<std::uint8_t>(s.paired));
  const auto lanes = [&](Reg c, Reg terminal) {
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
    const Reg is_terminal = _mm_cmpeq_epi8(terminal, one);
    const Reg kokushi = _mm_or_si128(_mm_and_si128(is_terminal, kokushi1),
                                     _mm_andnot_si128(is_terminal, splat(static_cast<std::uint8_t>(base_kokushi1))));
    return _mm_min_epu8(chiitoi1, kokushi);
  };
  _mm_storeu_si128(reinterpret_cast<Reg*>(out),
                   lanes(_mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data())), load(kTerminalLanes.lo)));
  _mm_storeu_si128(reinterpret_cast<Reg*>(out + 16),
                   lanes(_mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data() + 16)), load(kTerminalLanes.hi)));
  for (std::size_t j = 32; j < kKinds; ++j) {
#else
  for (std::size_t j = 0; j < kKinds; ++j) {
#endif
    const int c = counts[j], c2 = static_cast<std::uint8_t>(c + d);
    const int pairs2 = s.pairs - (c >= 2) + (c2 >= 2);
    const int kinds2 = s.kinds - (c >= 1) + (c2 >= 1);
    const int chiitoi1 = 7 - pairs2 + std::max(0, 7 - kinds2);
    int kokushi1 = base_kokushi1;
    if (is_terminal_honor(j)) {
      const int present2 = s.present - (c >= 1) + (c2 >= 1);
      const int paired2 = s.paired - (c >= 2) + (c2 >= 2);
      kokushi1 = 14 - present2 - (paired2 > 0 ? 1 : 0);
    }
    out[j] = static_cast<std::uint8_t>(std::clamp(std::min(chiitoi1, kokushi1), 0, 255));
  }
}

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

bool legal_total(std::int64_t total, std::int64_t melds) {
  return total == 13 - 3 * melds || total == 14 - 3 * melds;
}

}  // namespace

// A sum of independent products rather than Horner's chain, so the digits add in parallel.
template <unsigned First, unsigned... I>
MORVEL_INLINE std::uint32_t radix_of_block(const Counts& counts, std::integer_sequence<unsigned, I...>) {
  return ((std::uint32_t{counts[First + I]} * kPow5[I]) + ...);
}

template <unsigned First, unsigned Size>
MORVEL_INLINE std::uint32_t radix_of_block(const Counts& counts) {
  return radix_of_block<First>(counts, std::make_integer_sequence<unsigned, Size>{});
}

MORVEL_INLINE RadixIndices radix_of(const Counts& counts) {
#if MORVEL_SSE2
  // Two rounds of 16-bit multiply-adds. Three 16-byte loads at kinds 0, 9 and 18 put the
  // first eight digits of each suit block in the low half; the last load's high half holds
  // kind 26 (suit block 2's ninth digit) and the seven honors. Powers of 5 above 5^6 do
  // not fit in 16 bits, so the upper digit pairs are weighted again in the second round.
  const Reg zero = _mm_setzero_si128();
  const Reg x0 = _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data()));
  const Reg x1 = _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data() + 9));
  const Reg x2 = _mm_loadu_si128(reinterpret_cast<const Reg*>(counts.data() + 18));
  const Reg suit_weights = _mm_setr_epi16(1, 5, 25, 125, 625, 3125, 1, 5);
  const Reg honor_weights = _mm_setr_epi16(0, 1, 5, 25, 125, 625, 1, 5);
  const Reg d0 = _mm_madd_epi16(_mm_unpacklo_epi8(x0, zero), suit_weights);
  const Reg d1 = _mm_madd_epi16(_mm_unpacklo_epi8(x1, zero), suit_weights);
  const Reg d2 = _mm_madd_epi16(_mm_unpacklo_epi8(x2, zero), suit_weights);
  const Reg d3 = _mm_madd_epi16(_mm_unpackhi_epi8(x2, zero), honor_weights);
  // Every partial sum is below 2^15, so packing keeps it exact.
  const Reg e01 = _mm_madd_epi16(_mm_packs_epi32(d0, d1), _mm_setr_epi16(1, 1, 1, 15625, 1, 1, 1, 15625));
  const Reg e23 = _mm_madd_epi16(_mm_packs_epi32(d2, d3), _mm_setr_epi16(1, 1, 1, 15625, 1, 1, 1, 3125));
  const Reg even = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(e01), _mm_castsi128_ps(e23), 0x88));
  const Reg odd = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(e01), _mm_castsi128_ps(e23), 0xDD));
  alignas(16) std::uint32_t sums[4];
  _mm_store_si128(reinterpret_cast<Reg*>(sums), _mm_add_epi32(even, odd));
  return {sums[0] + kPow5[8] * counts[8], sums[1] + kPow5[8] * counts[17],
          sums[2] + kPow5[8] * counts[26], sums[3]};
#else
  return {radix_of_block<0, 9>(counts), radix_of_block<9, 9>(counts),
          radix_of_block<18, 9>(counts), radix_of_block<27, 7>(counts)};
#endif
}

RadixIndices radix_indices(const Counts& counts) { return radix_of(counts); }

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

  const auto bad = [class_count](std::uint8_t id) { return id != kUnpriced && id >= class_count; };
  if (std::any_of(kernel.suit_classes.begin(), kernel.suit_classes.end(), bad) ||
      std::any_of(kernel.honor_classes.begin(), kernel.honor_classes.end(), bad))
    return Error("shanten table file names a vector class it does not store");

  // Every possible id has a partner row, the unpriced one included (all 255), so a probe can
  // index it without first testing the id.
  kernel.partners_.resize(256);
  for (auto& row : kernel.partners_)
    for (auto& lanes : row) std::memset(lanes.v, 0xFF, sizeof lanes.v);
  for (std::size_t id = 0; id < class_count; ++id) {
    const BlockVector& vec = kernel.classes[id];
    kernel.lanes_.push_back(pad(vec));
    kernel.splats_.push_back(splats(vec));
    for (unsigned melds = 0; melds < 5; ++melds) kernel.partners_[id][melds] = partner(vec, 9 - melds);
  }
  return kernel;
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

Result<std::int64_t> Kernel::shanten_counts(const Counts& counts, std::int64_t melds) const {
  if (melds < 0 || melds > 4) return Error(melds_message(melds));
  const Scan s = scan(counts);
  if (!legal_total(s.total, melds)) return Error(total_message(melds, std::to_string(s.total)));
  if (s.beyond_radix) return Error("counts beyond the four-copy radix belong to the pure path");

  const RadixIndices index = radix_of(counts);
  std::uint8_t ids[4];
  if (!class_ids(index, ids)) return Error(unpriced_message());

  const Lanes suits = merge_with(merge_with(lanes_[ids[1]], ids[0]), ids[2]);
  const auto m = static_cast<std::size_t>(melds);
  const std::int64_t regular = std::int64_t{paired_min(suits, partners_[ids[3]][m])} - 1;
  if (melds != 0) return regular;
  return std::min({regular, chiitoi_of(s.pairs, s.kinds), kokushi_of(s.present, s.paired)});
}

Result<ProbeResult> Kernel::probe_shantens(const Counts& counts, std::int64_t melds,
                                           std::int64_t delta) const {
  if (melds < 0 || melds > 4) return Error(melds_message(melds));
  const Scan s = scan(counts);
  // The total is at most 34 * 255, so only a large positive delta can overflow the sum; the
  // true total then still fits in 64 unsigned bits.
  if (delta > INT64_MAX - s.total)
    return Error(total_message(melds, std::to_string(static_cast<std::uint64_t>(s.total) +
                                                     static_cast<std::uint64_t>(delta))));
  const std::int64_t probed_total = s.total + delta;
  if (!legal_total(probed_total, melds))
    return Error(total_message(melds, std::to_string(probed_total)));
  if (s.beyond_radix) return Error("probe counts must not exceed four copies of a kind");

  const RadixIndices index = radix_of(counts);
  std::uint8_t ids[4];
  if (!class_ids(index, ids)) return Error(unpriced_message());

  ProbeResult out;
  // A count cannot move by more than four and stay in 0..4.
  if (delta < -4 || delta > 4) {
    out.values.fill(ProbeResult::kAbsent);
    return out;
  }

  // Rest vectors: the merge of the three blocks a probe of block b leaves untouched.
  const Lanes A = merge_with(lanes_[ids[3]], ids[2]);
  const Lanes B = merge_with(lanes_[ids[1]], ids[0]);
  const Lanes rest[4] = {merge_with(A, ids[1]), merge_with(A, ids[0]), merge_with(B, ids[3]),
                         merge_with(B, ids[2])};

  // Seven pairs and thirteen orphans only count without melds; 255 never lowers a value.
  alignas(16) std::uint8_t closed1[48];
  std::memset(closed1, 0xFF, sizeof closed1);
  if (melds == 0)
    closed_forms_plus_one(counts, s, delta, closed1);

  const Lanes* partners = partners_.data()->data() + melds;
  // Branch-free per kind: which kinds leave 0..4 depends on the hand and would be
  // mispredicted, so such a kind looks up its own (priced) block instead and is dropped.
  // The lane sums of every kind are formed first and reduced sixteen kinds at a time.
  constexpr std::size_t kPadded = 48;
  Reg sums[kKinds];
  alignas(16) std::uint8_t looked_up[kPadded] = {};
  const auto probe_block = [&]<unsigned First, unsigned Size>(const std::uint8_t* table, std::uint32_t base,
                                                              const Lanes& rest_b) {
    const Reg r = load(rest_b);
#pragma GCC unroll 9
    for (unsigned i = 0; i < Size; ++i) {
      const std::size_t j = First + i;
      const bool in_range = static_cast<std::uint64_t>(counts[j] + delta) <= 4;
      // |delta| is at most four here, so the step value cannot overflow.
      const std::int64_t step = in_range ? delta * std::int64_t{kPow5[i]} : 0;
      looked_up[j] = table[base + step];
      sums[j] = adds(r, load(partners[5 * std::size_t{looked_up[j]}]));
    }
  };
  probe_block.template operator()<0, 9>(suit_classes.data(), index[0], rest[0]);
  probe_block.template operator()<9, 9>(suit_classes.data(), index[1], rest[1]);
  probe_block.template operator()<18, 9>(suit_classes.data(), index[2], rest[2]);
  probe_block.template operator()<27, 7>(honor_classes.data(), index[3], rest[3]);
  // Sixteen kinds reduce together; the two left over are not worth a third group.
  alignas(16) std::uint8_t tail[16];
  std::memset(tail, 0xFF, sizeof tail);
  tail[0] = least(sums[32]);
  tail[1] = least(sums[33]);

  // Kinds whose probed count stays in 0..4 keep min(regular, closed forms) - 1; the rest
  // get the absent sentinel.
  alignas(16) std::uint8_t padded_counts[kPadded];
  std::memset(padded_counts, 0xFF, sizeof padded_counts);
  std::memcpy(padded_counts, counts.data(), kKinds);
  alignas(16) std::uint8_t values[kPadded];
  const Reg d = splat(static_cast<std::uint8_t>(delta));
  bool unpriced = false;
  for (std::size_t g = 0; g < kPadded; g += 16) {
    const Reg regular1 = lane_min(g < 32 ? least16(sums + g) : load(tail), splat(kCap));
    const Reg value = sub1(lane_min(regular1, load(closed1 + g)));
    const Reg in_range = in_radix(add_wrap(load(padded_counts + g), d));
    // The first unpriced kind in ascending order and any other give the same message.
    unpriced |= any_lane(select(in_range, equals(load(looked_up + g), splat(kUnpriced)), splat(0)));
    store_to(values + g, select(in_range, value, splat(static_cast<std::uint8_t>(ProbeResult::kAbsent))));
  }
  std::memcpy(out.values.data(), values, kKinds);
  if (unpriced) return Error(unpriced_message());
  return out;
}

}  // namespace morvel
