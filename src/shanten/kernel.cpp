#include "kernel.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define MORVEL_SSE2 1
#endif

namespace morvel {
namespace {

constexpr std::uint8_t kCap = 99;

constexpr std::array<std::uint32_t, 10> kPow5 = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625,
                                                1953125};

struct BlockSpan {
  unsigned first;
  unsigned size;
};
constexpr std::array<BlockSpan, 4> kBlocks = {{{0, 9}, {9, 9}, {18, 9}, {27, 7}}};

constexpr bool is_terminal_honor(std::size_t kind) {
  return kind >= 27 || kind == 0 || kind == 8 || kind == 9 || kind == 17 || kind == 18 ||
         kind == 26;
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

Lanes pad(const BlockVector& v) {
  Lanes out;
  std::memset(out.v, 0xFF, sizeof out.v);
  std::memcpy(out.v, v.data(), v.size());
  return out;
}

BlockVector unpad(const Lanes& l) {
  BlockVector out;
  std::memcpy(out.data(), l.v, out.size());
  return out;
}

// Lane 5p + k of the result holds v[5(P - p) + (K - k)], the partner of shape (p, k) in
// `target` = 5P + K; lanes without a partner hold 255 so they never win a minimum.
Lanes partner(const Lanes& v, unsigned target) {
  Lanes out;
  std::memset(out.v, 0xFF, sizeof out.v);
  const unsigned P = target / 5, K = target % 5;
  for (unsigned p = 0; p <= P; ++p)
    for (unsigned k = 0; k <= K; ++k) out.v[5 * p + k] = v.v[5 * (P - p) + (K - k)];
  return out;
}

#if MORVEL_SSE2

inline __m128i load(const Lanes& l) { return _mm_load_si128(reinterpret_cast<const __m128i*>(l.v)); }

inline Lanes store(__m128i x) {
  Lanes out;
  _mm_store_si128(reinterpret_cast<__m128i*>(out.v), x);
  return out;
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

template <int J>
inline __m128i merge_step(__m128i acc, const std::uint8_t* a, __m128i b) {
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kShiftMasks.m[J]));
  const __m128i shifted = _mm_or_si128(_mm_slli_si128(b, J), mask);
  return _mm_min_epu8(acc, _mm_adds_epu8(_mm_set1_epi8(static_cast<char>(a[J])), shifted));
}

Lanes merge_lanes(const Lanes& a, const Lanes& bl) {
  const __m128i b = load(bl);
  __m128i acc = _mm_set1_epi8(static_cast<char>(kCap));
  acc = merge_step<0>(acc, a.v, b);
  acc = merge_step<1>(acc, a.v, b);
  acc = merge_step<2>(acc, a.v, b);
  acc = merge_step<3>(acc, a.v, b);
  acc = merge_step<4>(acc, a.v, b);
  acc = merge_step<5>(acc, a.v, b);
  acc = merge_step<6>(acc, a.v, b);
  acc = merge_step<7>(acc, a.v, b);
  acc = merge_step<8>(acc, a.v, b);
  acc = merge_step<9>(acc, a.v, b);
  return store(acc);
}

// Least of 99 and every saturating lane sum of x and its partner vector.
inline std::uint8_t paired_min(const Lanes& x, const Lanes& partner_lanes) {
  __m128i s = _mm_adds_epu8(load(x), load(partner_lanes));
  s = _mm_min_epu8(s, _mm_srli_si128(s, 8));
  s = _mm_min_epu8(s, _mm_srli_si128(s, 4));
  s = _mm_min_epu8(s, _mm_srli_si128(s, 2));
  s = _mm_min_epu8(s, _mm_srli_si128(s, 1));
  const auto least = static_cast<std::uint8_t>(_mm_cvtsi128_si32(s) & 0xFF);
  return least < kCap ? least : kCap;
}

#else

inline std::uint8_t sat_add(std::uint8_t a, std::uint8_t b) {
  const unsigned s = unsigned{a} + unsigned{b};
  return static_cast<std::uint8_t>(s > 255 ? 255 : s);
}

Lanes merge_lanes(const Lanes& a, const Lanes& b) {
  Lanes out;
  std::memset(out.v, kCap, sizeof out.v);
  for (unsigned p1 = 0; p1 < 2; ++p1)
    for (unsigned k1 = 0; k1 < 5; ++k1)
      for (unsigned p2 = 0; p1 + p2 < 2; ++p2)
        for (unsigned k2 = 0; k1 + k2 < 5; ++k2) {
          std::uint8_t& slot = out.v[5 * (p1 + p2) + k1 + k2];
          slot = std::min(slot, sat_add(a.v[5 * p1 + k1], b.v[5 * p2 + k2]));
        }
  return out;
}

inline std::uint8_t paired_min(const Lanes& x, const Lanes& partner_lanes) {
  std::uint8_t least = kCap;
  for (unsigned lane = 0; lane < 10; ++lane)
    least = std::min(least, sat_add(x.v[lane], partner_lanes.v[lane]));
  return least;
}

#endif

struct Aggregates {
  int pairs = 0, kinds = 0, present = 0, paired = 0;
};

Aggregates aggregates(const Counts& counts) {
  Aggregates a;
  for (std::size_t j = 0; j < kKinds; ++j) {
    const int c = counts[j];
    a.pairs += c >= 2;
    a.kinds += c >= 1;
    if (is_terminal_honor(j)) {
      a.present += c >= 1;
      a.paired += c >= 2;
    }
  }
  return a;
}

std::int64_t chiitoi_of(int pairs, int kinds) { return 6 - pairs + std::max(0, 7 - kinds); }
std::int64_t kokushi_of(int present, int paired) { return 13 - present - (paired > 0 ? 1 : 0); }

}  // namespace

RadixIndices radix_indices(const Counts& counts) {
  RadixIndices out{};
  for (std::size_t b = 0; b < 4; ++b) {
    std::uint32_t index = 0;
    for (unsigned i = kBlocks[b].size; i-- > 0;) index = index * 5 + counts[kBlocks[b].first + i];
    out[b] = index;
  }
  return out;
}

BlockVector merge(const BlockVector& a, const BlockVector& b) {
  return unpad(merge_lanes(pad(a), pad(b)));
}

std::uint8_t merged_entry(const BlockVector& a, const BlockVector& b, unsigned target) {
  return paired_min(pad(a), partner(pad(b), target));
}

std::int64_t chiitoi(const Counts& counts) {
  const Aggregates a = aggregates(counts);
  return chiitoi_of(a.pairs, a.kinds);
}

std::int64_t kokushi(const Counts& counts) {
  const Aggregates a = aggregates(counts);
  return kokushi_of(a.present, a.paired);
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

  kernel.lanes_.reserve(class_count);
  for (const auto& vec : kernel.classes) kernel.lanes_.push_back(pad(vec));
  return kernel;
}

Result<std::reference_wrapper<const BlockVector>> Kernel::block_vector(
    std::span<const std::uint8_t> table, std::size_t index) const {
  const std::uint8_t id = table[index];
  if (id == kUnpriced) return Error(unpriced_message());
  return std::cref(classes[id]);
}

Result<std::int64_t> Kernel::shanten_counts(const Counts& counts, std::int64_t melds) const {
  if (melds < 0 || melds > 4) return Error(melds_message(melds));
  std::int64_t total = 0;
  bool beyond_radix = false;
  for (const std::uint8_t c : counts) {
    total += c;
    beyond_radix |= c > 4;
  }
  if (!legal_total(total, melds)) return Error(total_message(melds, std::to_string(total)));
  if (beyond_radix) return Error("counts beyond the four-copy radix belong to the pure path");

  const RadixIndices index = radix_indices(counts);
  const std::uint8_t ids[4] = {suit_classes[index[0]], suit_classes[index[1]],
                               suit_classes[index[2]], honor_classes[index[3]]};
  for (const std::uint8_t id : ids)
    if (id == kUnpriced) return Error(unpriced_message());

  const Lanes suits = merge_lanes(merge_lanes(lanes_[ids[0]], lanes_[ids[1]]), lanes_[ids[2]]);
  const auto target = static_cast<unsigned>(9 - melds);
  const std::int64_t regular = std::int64_t{paired_min(lanes_[ids[3]], partner(suits, target))} - 1;
  if (melds != 0) return regular;
  const Aggregates a = aggregates(counts);
  return std::min({regular, chiitoi_of(a.pairs, a.kinds), kokushi_of(a.present, a.paired)});
}

Result<ProbeResult> Kernel::probe_shantens(const Counts& counts, std::int64_t melds,
                                           std::int64_t delta) const {
  if (melds < 0 || melds > 4) return Error(melds_message(melds));
  std::int64_t total = 0;
  bool beyond_radix = false;
  for (const std::uint8_t c : counts) {
    total += c;
    beyond_radix |= c > 4;
  }
  // total is at most 34 * 255, so only a large positive delta can overflow the sum; that
  // true total still fits in 64 unsigned bits.
  if (delta > INT64_MAX - total)
    return Error(total_message(
        melds, std::to_string(static_cast<std::uint64_t>(total) + static_cast<std::uint64_t>(delta))));
  const std::int64_t probed_total = total + delta;
  if (!legal_total(probed_total, melds))
    return Error(total_message(melds, std::to_string(probed_total)));
  if (beyond_radix) return Error("probe counts must not exceed four copies of a kind");

  const RadixIndices index = radix_indices(counts);
  const std::uint8_t ids[4] = {suit_classes[index[0]], suit_classes[index[1]],
                               suit_classes[index[2]], honor_classes[index[3]]};
  for (const std::uint8_t id : ids)
    if (id == kUnpriced) return Error(unpriced_message());

  const Lanes& b0 = lanes_[ids[0]];
  const Lanes& b1 = lanes_[ids[1]];
  const Lanes& b2 = lanes_[ids[2]];
  const Lanes& b3 = lanes_[ids[3]];
  const Lanes A = merge_lanes(b2, b3);
  const Lanes B = merge_lanes(b0, b1);
  const auto target = static_cast<unsigned>(9 - melds);
  // The partner form of each rest vector turns every probed kind into one lane-wise sum.
  const Lanes rest[4] = {partner(merge_lanes(b1, A), target), partner(merge_lanes(b0, A), target),
                         partner(merge_lanes(B, b3), target), partner(merge_lanes(B, b2), target)};

  const bool closed_forms = melds == 0;
  const Aggregates agg = closed_forms ? aggregates(counts) : Aggregates{};
  const std::int64_t base_kokushi = kokushi_of(agg.present, agg.paired);

  ProbeResult out{};
  for (std::size_t b = 0; b < 4; ++b) {
    const std::uint8_t* table = b < 3 ? suit_classes.data() : honor_classes.data();
    for (unsigned i = 0; i < kBlocks[b].size; ++i) {
      const std::size_t j = kBlocks[b].first + i;
      const std::int64_t c = counts[j];
      // |delta| is small here, so the step value delta * 5^i cannot overflow.
      if (delta < -c || delta > 4 - c) continue;
      const std::int64_t probed = index[b] + delta * std::int64_t{kPow5[i]};
      const std::uint8_t id = table[probed];
      if (id == kUnpriced) return Error(unpriced_message());
      std::int64_t value = std::int64_t{paired_min(lanes_[id], rest[b])} - 1;
      if (closed_forms) {
        const std::int64_t c2 = c + delta;
        const int pairs = agg.pairs - (c >= 2) + (c2 >= 2);
        const int kinds = agg.kinds - (c >= 1) + (c2 >= 1);
        value = std::min(value, chiitoi_of(pairs, kinds));
        if (is_terminal_honor(j)) {
          const int present = agg.present - (c >= 1) + (c2 >= 1);
          const int paired = agg.paired - (c >= 2) + (c2 >= 2);
          value = std::min(value, kokushi_of(present, paired));
        } else {
          value = std::min(value, base_kokushi);
        }
      }
      out[j] = static_cast<std::int8_t>(value);
    }
  }
  return out;
}

}  // namespace morvel
