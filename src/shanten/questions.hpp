// The kernel's two questions, written once against the lane interface of isa.hpp and
// compiled once per path by kernel.cpp: the scan of the counts, the shanten, and the probe
// with its gather, closed forms, kept steps and per-call merges.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "isa.hpp"
#include "isa_avx2.hpp"
#include "isa_neon.hpp"
#include "isa_plain.hpp"
#include "isa_sse2.hpp"
#include "kernel.hpp"

namespace morvel::detail {

inline constexpr std::uint8_t kCap = 99;

inline constexpr std::array<std::uint32_t, 10> kPow5 = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625,
                                                       1953125};
// The most a probe by one tile moves a suit (honor) radix index.
inline constexpr std::size_t kSuitMargin = 390625, kHonorMargin = 15625;
// Kinds padded to three lane registers.
inline constexpr std::size_t kPadded = 48;

constexpr bool is_terminal_honor(std::size_t kind) {
  return kind >= 27 || kind == 0 || kind == 8 || kind == 9 || kind == 17 || kind == 18 ||
         kind == 26;
}

// --- Refusals -------------------------------------------------------------------------------

// A literal, not a static string: a daemon thread may still ask while the process exits,
// after static objects are destroyed.
inline const char* unpriced_message() { return "shanten tables do not price this block"; }

inline std::string melds_message(std::int64_t melds) {
  return "melds must be zero to four, got " + std::to_string(melds);
}

inline std::string total_message(std::int64_t melds, const std::string& total) {
  return "a hand with " + std::to_string(melds) + " melds cannot have " + total +
         " concealed tiles";
}

// One test, not two: a probe alternates 13 and 14 tiles, which would defeat a prediction.
inline bool legal_total(std::int64_t total, std::int64_t melds) {
  // Unsigned, so a probed total near the range's end cannot overflow.
  return static_cast<std::uint64_t>(total) - static_cast<std::uint64_t>(13 - 3 * melds) <= 1;
}

// Refusals are built out of line, keeping the hot paths' code and registers small.
MORVEL_COLD inline Unexpected<Status> refused(const std::string& message) { return Unexpected(refusal(message)); }
MORVEL_COLD inline Unexpected<Status> refused(const char* message) { return Unexpected(refusal(message)); }
MORVEL_COLD inline Unexpected<Status> melds_refusal(std::int64_t melds) { return refused(melds_message(melds)); }
MORVEL_COLD inline Unexpected<Status> total_refusal(std::int64_t melds, std::int64_t total) {
  return refused(total_message(melds, std::to_string(total)));
}
// The total is at most 34 * 255, so a sum past the int64 range still fits in 64 unsigned bits.
MORVEL_COLD inline Unexpected<Status> overflowing_total_refusal(std::int64_t melds, std::int64_t total,
                                                                std::int64_t delta) {
  return refused(total_message(melds, std::to_string(static_cast<std::uint64_t>(total) +
                                                     static_cast<std::uint64_t>(delta))));
}

// --- Merges of block vectors ------------------------------------------------------------------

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
inline constexpr ShiftMasks kShiftMasks{};

template <class V, std::size_t... J>
MORVEL_INLINE typename V::Reg merge_steps(const std::array<Lanes, 10>& splat_a, typename V::Reg b,
                                          std::index_sequence<J...>) {
  typename V::Reg acc = V::splat(kCap);
  ((acc = V::min(acc, V::adds(V::load(splat_a[J].v), V::template shift_up<static_cast<int>(J)>(b)))), ...);
  return acc;
}

// Entry 5p + k of the result: least of 99 and every a[5 p1 + k1] + b[5 p2 + k2] with
// p1 + p2 = p, k1 + k2 = k. Entry j of a arrives splat across `splat_a[j]`, with 255 in the
// lanes that shift j gives no source shape, so those sums saturate and never win.
template <class V>
MORVEL_INLINE Lanes merge_splat(const std::array<Lanes, 10>& splat_a, const Lanes& b) {
  Lanes out;
  V::store(out.v, merge_steps<V>(splat_a, V::load(b.v), std::make_index_sequence<10>{}));
  return out;
}

// Least of 99 and every lane-wise saturating sum of x and a partner vector.
template <class V>
MORVEL_INLINE std::uint8_t paired_min(const Lanes& x, const Lanes& partner) {
  const std::uint8_t s = V::least(V::adds(V::load(x.v), V::load(partner.v)));
  return s < kCap ? s : kCap;
}

// The class ids of the four blocks; false if any block is unpriced.
MORVEL_INLINE bool class_ids(const Tables& t, const RadixIndices& index, std::uint8_t ids[4]) {
  ids[0] = t.suit_classes[index[0]];
  ids[1] = t.suit_classes[index[1]];
  ids[2] = t.suit_classes[index[2]];
  ids[3] = t.honor_classes[index[3]];
  return ((ids[0] == kUnpriced) | (ids[1] == kUnpriced) | (ids[2] == kUnpriced) | (ids[3] == kUnpriced)) == 0;
}

template <class V>
MORVEL_INLINE Lanes merge_with(const Tables& t, const Lanes& x, std::uint8_t id) {
  return merge_splat<V>(t.splats[id], x);
}

// --- Scan -------------------------------------------------------------------------------------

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
inline constexpr ScanLanes kScanLanes{};

// The loads at kinds 0, 9 and 18 hold the first eight digits of each suit block in lanes
// 0..7, and the last one the honors in lanes 9..15; the ninth digits come from the counts.
template <class V>
MORVEL_INLINE RadixIndices radix_from(const Counts& counts, typename V::Reg x0, typename V::Reg x1,
                                      typename V::Reg x2) {
  const RadixIndices low = V::radix_sums(x0, x1, x2);
  return {low[0] + kPow5[8] * counts[8], low[1] + kPow5[8] * counts[17], low[2] + kPow5[8] * counts[26], low[3]};
}

// Per lane, held (0 or 1) plus 64 times held twice (0 or 1), so that one byte sum carries
// two aggregates (at most 34 kinds each).
template <class V>
MORVEL_INLINE typename V::Reg weigh(typename V::Reg v) {
  const typename V::Reg one = V::splat(1);
  const typename V::Reg once = V::min(v, one);
  const typename V::Reg twice = V::min(V::subs(v, one), one);
  return V::add(once, V::template times_pow2<6>(twice));
}

template <class V>
MORVEL_INLINE Scan scan(const Counts& counts) {
  using Reg = typename V::Reg;
  const Reg x0 = V::loadu(counts.data());
  const Reg x1 = V::loadu(counts.data() + 9);
  const Reg x2 = V::loadu(counts.data() + 18);
  const Reg first9 = V::load(kScanLanes.first9);
  const Reg a = V::bit_and(x0, first9), b = V::bit_and(x1, first9), c = x2;
  // The three views' lanes add up to at most 195, so they are summed as bytes first.
  const Reg wa = weigh<V>(a), wb = weigh<V>(b), wc = weigh<V>(c);
  const Reg ts = V::load(kScanLanes.terminal_suit);
  const int held = V::byte_sum(V::add(V::add(wa, wb), wc));
  const int terminal = V::byte_sum(V::add(V::add(V::bit_and(wa, ts), V::bit_and(wb, ts)),
                                          V::bit_and(wc, V::load(kScanLanes.terminal_last))));
  const Reg four = V::splat(4);
  const Reg over = V::bit_or(V::bit_or(V::subs(a, four), V::subs(b, four)), V::subs(c, four));
  Scan s;
  s.beyond_radix = !V::all_zero(over);
  // Counts of at most four add up as bytes too; larger ones need their own sums.
  s.total = s.beyond_radix ? std::int64_t{V::byte_sum(a)} + V::byte_sum(b) + V::byte_sum(c)
                           : V::byte_sum(V::add(V::add(a, b), c));
  s.kinds = held & 63;
  s.pairs = held >> 6;
  s.present = terminal & 63;
  s.paired = terminal >> 6;
  s.held = held;
  s.terminal = terminal;
  s.index = radix_from<V>(counts, x0, x1, x2);
  return s;
}

// --- Closed forms -----------------------------------------------------------------------------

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
inline constexpr ClosedForms kClosedForms{};

// `Mark` in the lanes of the terminal and honor kinds, 0 in the others and the padding.
template <std::uint8_t Mark>
struct TerminalLanes {
  alignas(16) std::uint8_t v[kPadded];
  constexpr TerminalLanes() : v{} {
    for (std::size_t i = 0; i < kKinds; ++i) v[i] = is_terminal_honor(i) ? Mark : 0;
  }
};
inline constexpr TerminalLanes<1> kTerminalLanes{};

// The counts in three lane registers, kinds 0..15, 16..31 and 32..47; padding lanes hold
// 0x80, which no delta of -4..4 brings back into 0..4.
template <class V>
struct PaddedCounts {
  typename V::Reg c[3];
};

// A mask per kind in three lane registers, as in PaddedCounts.
template <class V>
struct KindMasks {
  typename V::Reg g[3];
};

template <class V>
MORVEL_INLINE PaddedCounts<V> padded_counts(const Counts& counts) {
  PaddedCounts<V> p;
  p.c[0] = V::loadu(counts.data());
  p.c[1] = V::loadu(counts.data() + 16);
  // Kinds 32 and 33 are the last two bytes of the load at kind 18.
  const typename V::Reg tail = V::template shift_down<14>(V::loadu(counts.data() + 18));
  p.c[2] = V::bit_or(tail, V::template shift_up<2>(V::splat(0x80)));
  return p;
}

// The seven-pairs and thirteen-orphans values, plus one, of the hand with kind j's count
// changed by delta (|delta| <= 4), for every kind j at once. Lanes of kinds whose probed count
// leaves 0..4 hold garbage; the caller drops them.
template <class V>
MORVEL_INLINE void closed_forms_by_arithmetic(const PaddedCounts<V>& p, const Scan& s, std::int64_t delta,
                                              typename V::Reg out[3]) {
  using Reg = typename V::Reg;
  const auto d = static_cast<std::uint8_t>(delta);  // wraps as bytes do, which is what we want
  const Reg one = V::splat(1);
  const Reg pairs = V::splat(static_cast<std::uint8_t>(s.pairs));
  const Reg kinds = V::splat(static_cast<std::uint8_t>(s.kinds));
  const Reg present = V::splat(static_cast<std::uint8_t>(s.present));
  const Reg paired = V::splat(static_cast<std::uint8_t>(s.paired));
  const Reg other_kokushi1 = V::splat(static_cast<std::uint8_t>(14 - s.present - (s.paired > 0 ? 1 : 0)));
  for (std::size_t g = 0; g < 3; ++g) {
    const Reg c = p.c[g];
    const Reg c2 = V::add(c, V::splat(d));
    const Reg once = V::min(c, one), once2 = V::min(c2, one);
    const Reg twice = V::min(V::subs(c, one), one);
    const Reg twice2 = V::min(V::subs(c2, one), one);
    const Reg pairs2 = V::add(V::sub(pairs, twice), twice2);
    const Reg kinds2 = V::add(V::sub(kinds, once), once2);
    // 7 - pairs' + max(0, 7 - kinds'); pairs' never exceeds 7 in a legal hand.
    const Reg chiitoi1 = V::add(V::sub(V::splat(7), pairs2), V::subs(V::splat(7), kinds2));
    const Reg present2 = V::add(V::sub(present, once), once2);
    const Reg paired2 = V::add(V::sub(paired, twice), twice2);
    const Reg kokushi1 = V::sub(V::sub(V::splat(14), present2), V::min(paired2, one));
    const Reg is_terminal = V::equals(V::load(kTerminalLanes.v + 16 * g), one);
    out[g] = V::min(chiitoi1, V::select(is_terminal, kokushi1, other_kokushi1));
  }
}

// The closed forms of a kind depend only on its count (0..4) and whether it is a terminal or
// honor, given delta and the hand's aggregates: they are read as two rows of eight counts,
// laid side by side in the lanes c + 8 terminal of one register, and looked up for every kind
// with a byte shuffle. A probe reaches them only with counts of at most four and at most 18
// tiles (a probed total of at most 14 less a delta of at least -4), which bounds the
// aggregates.
inline constexpr int kMostPairs = 9, kMostKinds = 18, kMostPresent = 13, kMostPaired = 9;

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
inline constexpr ClosedRows kClosedRows{};

inline constexpr TerminalLanes<8> kClosedIndex{};

// closed_forms_by_arithmetic's values, by lookup.
template <class V>
MORVEL_INLINE void closed_forms_by_lookup(const PaddedCounts<V>& p, const Scan& s, std::int64_t delta,
                                          typename V::Reg out[3]) {
  using Reg = typename V::Reg;
  const std::size_t d = static_cast<std::size_t>(delta + 4);
  std::uint64_t chiitoi, kokushi;
  std::memcpy(&chiitoi, kClosedRows.chiitoi[d][static_cast<std::size_t>(s.pairs)][static_cast<std::size_t>(s.kinds)], 8);
  std::memcpy(&kokushi, kClosedRows.kokushi[d][static_cast<std::size_t>(s.present)][static_cast<std::size_t>(s.paired)], 8);
  const auto base_kokushi1 = static_cast<std::uint8_t>(14 - s.present - (s.paired > 0 ? 1 : 0));
  // Lanes 0..7: other kinds, whose thirteen-orphans value the probe does not change.
  const Reg kokushi_lanes = V::with_high_u64(V::splat(base_kokushi1), kokushi);
  const Reg values = V::min(V::splat_u64(chiitoi), kokushi_lanes);
  // Padding lanes hold 0x80, whose high bit makes the lookup give 0; they are dropped.
  for (std::size_t g = 0; g < 3; ++g) out[g] = V::lookup(values, V::bit_or(p.c[g], V::load(kClosedIndex.v + 16 * g)));
}

// Seven pairs and thirteen orphans only count without melds; 255 never lowers a value.
template <class V>
MORVEL_INLINE void closed_forms_plus_one(const PaddedCounts<V>& p, const Scan& s, std::int64_t melds,
                                         std::int64_t delta, typename V::Reg out[3]) {
  out[0] = out[1] = out[2] = V::splat(0xFF);
  if (melds != 0) return;
  if constexpr (V::kByteLookup)
    closed_forms_by_lookup<V>(p, s, delta, out);
  else
    closed_forms_by_arithmetic<V>(p, s, delta, out);
}

// --- Kept kinds -------------------------------------------------------------------------------

// All ones in the lanes holding 0..4.
template <class V>
MORVEL_INLINE typename V::Reg in_radix(typename V::Reg x) {
  return V::equals(V::min(x, V::splat(4)), x);
}

// All ones in the lanes of kinds whose probed count stays in 0..4.
template <class V>
MORVEL_INLINE KindMasks<V> kept_lanes(const PaddedCounts<V>& p, std::int64_t delta) {
  const typename V::Reg d = V::splat(static_cast<std::uint8_t>(delta));
  return KindMasks<V>{{in_radix<V>(V::add(p.c[0], d)), in_radix<V>(V::add(p.c[1], d)), in_radix<V>(V::add(p.c[2], d))}};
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
inline constexpr Steps kSteps{};

// The steps of the kinds whose probed count stays in 0..4, 0 elsewhere so such a kind reads
// its own block's (priced) class, dropped later; branch-free, since which kinds leave 0..4
// depends on the hand and would be mispredicted.
template <class V>
MORVEL_INLINE void kept_steps(const Counts& counts, std::int64_t delta, std::int32_t out[kPadded]) {
  const KindMasks<V> keep = kept_lanes<V>(padded_counts<V>(counts), delta);
  V::select_words(keep.g, kSteps.v[delta + 4], out);
}

// --- Shanten ----------------------------------------------------------------------------------

// With `kWithClosedForms` false, the regular form's (four sets and a pair) alone.
template <class V, bool kWithClosedForms = true>
MORVEL_INLINE Outcome<std::int64_t> shanten_on(const Tables& t, const Counts& counts, std::int64_t melds) {
  if (melds < 0 || melds > 4) [[unlikely]] return melds_refusal(melds);
  const Scan s = scan<V>(counts);
  if (!legal_total(s.total, melds)) [[unlikely]] return total_refusal(melds, s.total);
  if (s.beyond_radix) [[unlikely]] return refused("counts beyond the four-copy radix belong to the pure path");

  const auto m = static_cast<std::size_t>(melds);
  std::int64_t regular;
  if (t.composed()) [[likely]] {
    // Blocks 0 + 1 and 2 + 3 are independent loads (merge order changes no entry). An
    // unpriced block makes the final entry 255, which no priced one reaches.
    // The copies with margins, so that shanten and probe keep one table in cache.
    const std::uint8_t* suit = t.suit_margins.data() + kSuitMargin;
    const std::uint8_t* honor = t.honor_margins.data() + kHonorMargin;
    const std::size_t low = t.compose[std::size_t{suit[s.index[0]]} << 8 | suit[s.index[1]]];
    const std::size_t high = t.compose[std::size_t{suit[s.index[2]]} << 8 | honor[s.index[3]]];
    const std::uint8_t regular1 = t.finals[m << 16 | low << 8 | high];
    if (regular1 == kUnpriced) [[unlikely]] return refused(unpriced_message());
    regular = std::int64_t{regular1} - 1;
  } else {
    std::uint8_t ids[4];
    if (!class_ids(t, s.index, ids)) [[unlikely]] return refused(unpriced_message());
    const Lanes suits = merge_with<V>(t, merge_with<V>(t, t.lanes[ids[1]], ids[0]), ids[2]);
    regular = std::int64_t{paired_min<V>(suits, t.partners[ids[3]][m])} - 1;
  }
  if (!kWithClosedForms || melds != 0) return regular;
  return std::min({regular, std::int64_t{kClosedForms.chiitoi[s.held]}, std::int64_t{kClosedForms.kokushi[s.terminal]}});
}

// --- Probe ------------------------------------------------------------------------------------

// The four blocks' class ids and, with the composition tables, the class tables they come
// from and the merge ids of blocks 2 + 3 (`a`) and 0 + 1 (`b`).
struct ProbeBlocks {
  std::uint8_t ids[4];
  std::size_t a = 0, b = 0;
  const std::uint8_t* suit = nullptr;
  const std::uint8_t* honor = nullptr;
};

// False when a block is unpriced.
MORVEL_INLINE bool probe_blocks(const Tables& t, const RadixIndices& index, ProbeBlocks& out) {
  if (!t.composed()) [[unlikely]] return class_ids(t, index, out.ids);
  out.suit = t.suit_margins.data() + kSuitMargin;
  out.honor = t.honor_margins.data() + kHonorMargin;
  out.ids[0] = out.suit[index[0]];
  out.ids[1] = out.suit[index[1]];
  out.ids[2] = out.suit[index[2]];
  out.ids[3] = out.honor[index[3]];
  out.a = t.compose[std::size_t{out.ids[2]} << 8 | out.ids[3]];
  out.b = t.compose[std::size_t{out.ids[0]} << 8 | out.ids[1]];
  // A merge id is 255 exactly when one of its blocks is unpriced; testing the two merges
  // spares a load that would wait on them.
  return ((out.a == kUnpriced) | (out.b == kUnpriced)) == 0;
}

// Where the probe of a kind of block b reads its value: finals[rows[b] + blocks[b][step]].
// rows[b] selects the final table's row of the rest id, the merge of the three blocks the
// probe leaves untouched; blocks[b] is the block's own entry in its class table, from which
// the kind's step reaches the probed block's class. Column 255 of a row holds 255, which no
// merged entry reaches.
struct Gathering {
  std::size_t rows[4];
  const std::uint8_t* blocks[4];
  const std::uint8_t* finals;
};

MORVEL_INLINE std::size_t composed_id(const Tables& t, std::size_t a, std::size_t b) { return t.compose[a << 8 | b]; }

MORVEL_INLINE Gathering gathering(const Tables& t, const ProbeBlocks& p, const RadixIndices& index, std::int64_t melds) {
  const std::size_t finals = static_cast<std::size_t>(melds) << 16;
  return {{finals | composed_id(t, p.ids[1], p.a) << 8, finals | composed_id(t, p.ids[0], p.a) << 8,
           finals | composed_id(t, p.b, p.ids[3]) << 8, finals | composed_id(t, p.b, p.ids[2]) << 8},
          {p.suit + index[0], p.suit + index[1], p.suit + index[2], p.honor + index[3]},
          t.finals.data()};
}

constexpr std::size_t block_of(std::size_t kind) { return kind < 27 ? kind / 9 : 3; }
constexpr std::ptrdiff_t unit_step(std::size_t kind) {
  return std::ptrdiff_t{kPow5[kind < 27 ? kind % 9 : kind - 27]};
}

// By one tile, every kind reads its probed index at a fixed offset, inside the margins when
// the count leaves 0..4.
template <int Sign>
struct ByOneTile {
  const Gathering& g;
  template <std::size_t J>
  unsigned at() const {
    constexpr std::size_t b = block_of(J);
    constexpr std::ptrdiff_t step = Sign * unit_step(J);
    return g.finals[g.rows[b] + g.blocks[b][step]];
  }
};

// Other deltas step only the kinds that stay in range.
struct ByKeptSteps {
  const Gathering& g;
  const std::int32_t* steps;
  template <std::size_t J>
  unsigned at() const {
    constexpr std::size_t b = block_of(J);
    return g.finals[g.rows[b] + g.blocks[b][steps[J]]];
  }
};

template <class V>
MORVEL_INLINE void regular_by_tables(const Tables& t, const Counts& counts, const Scan& s, const ProbeBlocks& p,
                                     std::int64_t melds, std::int64_t delta, typename V::Reg out[3]) {
  const Gathering g = gathering(t, p, s.index, melds);
  if (delta == 1) {
    V::gather(ByOneTile<1>{g}, out);
  } else if (delta == -1) {
    V::gather(ByOneTile<-1>{g}, out);
  } else {
    alignas(16) std::int32_t steps[kPadded];
    kept_steps<V>(counts, delta, steps);
    V::gather(ByKeptSteps{g, steps}, out);
  }
}

// The same values from the block vectors, merged at each call. The index and ids come by
// value: taking their address would keep the caller's scan and ids in memory on every path.
template <class V>
MORVEL_NOINLINE void probe_lanes(const Tables& t, std::int64_t melds, RadixIndices index,
                                   std::array<std::uint8_t, 4> ids, const std::int32_t steps[], std::uint8_t regular1[]) {
  using Reg = typename V::Reg;
  // Rest vectors: the merge of the three blocks a probe of block b leaves untouched.
  const Lanes A = merge_with<V>(t, t.lanes[ids[3]], ids[2]);
  const Lanes B = merge_with<V>(t, t.lanes[ids[1]], ids[0]);
  const Lanes rest[4] = {merge_with<V>(t, A, ids[1]), merge_with<V>(t, A, ids[0]), merge_with<V>(t, B, ids[3]),
                         merge_with<V>(t, B, ids[2])};
  const std::uint8_t* blocks[4] = {t.suit_classes.data() + index[0], t.suit_classes.data() + index[1],
                                   t.suit_classes.data() + index[2], t.honor_classes.data() + index[3]};
  const Lanes* partners = t.partners.data()->data() + melds;
  // The lane sums of every kind are formed first and reduced sixteen kinds at a time.
  Reg sums[kKinds];
  alignas(16) std::uint8_t looked_up[kPadded] = {};
  MORVEL_UNROLL(34)
  for (std::size_t j = 0; j < kKinds; ++j) {
    const std::size_t b = block_of(j);
    looked_up[j] = blocks[b][steps[j]];
    sums[j] = V::adds(V::load(rest[b].v), V::load(partners[5 * std::size_t{looked_up[j]}].v));
  }
  alignas(16) std::uint8_t least1[kPadded];
  V::store(least1, V::least16(sums));
  V::store(least1 + 16, V::least16(sums + 16));
  // The two left over are not worth a third group.
  std::memset(least1 + 32, 0, 16);
  least1[32] = V::least(sums[32]);
  least1[33] = V::least(sums[33]);
  for (std::size_t g = 0; g < kPadded; g += 16)
    V::store(regular1 + g, V::select(V::equals(V::load(looked_up + g), V::splat(kUnpriced)), V::splat(kUnpriced),
                                     V::min(V::load(least1 + g), V::splat(kCap))));
}

template <class V>
MORVEL_INLINE void regular_by_lanes(const Tables& t, const Counts& counts, const RadixIndices& index,
                                    const std::uint8_t ids[4], std::int64_t melds, std::int64_t delta,
                                    typename V::Reg out[3]) {
  alignas(16) std::int32_t steps[kPadded];
  kept_steps<V>(counts, delta, steps);
  alignas(16) std::uint8_t bytes[kPadded];
  probe_lanes<V>(t, melds, index, {ids[0], ids[1], ids[2], ids[3]}, steps, bytes);
  for (std::size_t g = 0; g < 3; ++g) out[g] = V::load(bytes + 16 * g);
}

// Kinds whose probed count stays in 0..4 keep min(regular, closed forms) - 1; the rest get
// the absent sentinel. False when a kept kind's probed block is unpriced.
template <class V>
MORVEL_INLINE bool kept_values(const typename V::Reg regular1[3], const typename V::Reg closed1[3],
                               const KindMasks<V>& keep, typename V::Reg values[3]) {
  using Reg = typename V::Reg;
  Reg unpriced = V::splat(0);
  for (std::size_t g = 0; g < 3; ++g) {
    // The first unpriced kind in ascending order and any other give the same message.
    unpriced = V::bit_or(unpriced, V::select(keep.g[g], V::equals(regular1[g], V::splat(kUnpriced)), V::splat(0)));
    const Reg value = V::sub(V::min(regular1[g], closed1[g]), V::splat(1));
    values[g] = V::select(keep.g[g], value, V::splat(static_cast<std::uint8_t>(ProbeResult::kAbsent)));
  }
  return !V::any(unpriced);
}

template <class V>
MORVEL_INLINE void store_values(const typename V::Reg values[3], ProbeResult& out) {
  auto* to = reinterpret_cast<std::uint8_t*>(out.values.data());
  V::storeu(to, values[0]);
  V::storeu(to + 16, values[1]);
  const std::uint16_t last_two = V::low_pair(values[2]);
  std::memcpy(to + 32, &last_two, 2);
}

template <class V>
MORVEL_INLINE Outcome<ProbeResult> probe_on(const Tables& t, const Counts& counts, std::int64_t melds,
                                           std::int64_t delta) {
  using Reg = typename V::Reg;
  if (melds < 0 || melds > 4) [[unlikely]] return melds_refusal(melds);
  const Scan s = scan<V>(counts);
  // Only a large positive delta can overflow the sum.
  if (delta > INT64_MAX - s.total) [[unlikely]] return overflowing_total_refusal(melds, s.total, delta);
  const std::int64_t probed_total = s.total + delta;
  if (!legal_total(probed_total, melds)) [[unlikely]] return total_refusal(melds, probed_total);
  if (s.beyond_radix) [[unlikely]] return refused("probe counts must not exceed four copies of a kind");

  ProbeBlocks blocks;
  if (!probe_blocks(t, s.index, blocks)) [[unlikely]] return refused(unpriced_message());

  ProbeResult out;
  // A count cannot move by more than four and stay in 0..4.
  if (delta < -4 || delta > 4) [[unlikely]] {
    out.values.fill(ProbeResult::kAbsent);
    return out;
  }

  // The closed forms come first: they need only the scan, so their arithmetic runs while the
  // gather waits on its loads, and the scan's registers are free before the gather starts
  // (formed after it, on SSE2 the probe took a tenth longer).
  Reg closed1[3];
  closed_forms_plus_one<V>(padded_counts<V>(counts), s, melds, delta, closed1);

  // Per kind, min(99, entry 9 - melds of the probed hand's merge of all four blocks), or 255
  // where the probed block is unpriced; kinds whose probed count leaves 0..4 get a value
  // that is dropped.
  Reg regular1[3];
  if (t.composed()) [[likely]]
    regular_by_tables<V>(t, counts, s, blocks, melds, delta, regular1);
  else
    regular_by_lanes<V>(t, counts, s.index, blocks.ids, melds, delta, regular1);

  // A gather by one tile needs no masks, so they are formed after it, which leaves fewer
  // registers live across it.
  const KindMasks<V> keep = kept_lanes<V>(padded_counts<V>(counts), delta);

  Reg values[3];
  if (!kept_values<V>(regular1, closed1, keep, values)) [[unlikely]] return refused(unpriced_message());
  store_values<V>(values, out);
  return out;
}

}  // namespace morvel::detail
