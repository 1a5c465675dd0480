// Expected points of the completions an outlook can win with: each a self-drawn win of a
// ready hand, with the red fives and ura-dora it may still get as chances.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "scoring/score.hpp"
#include "shanten/expected.hpp"

namespace morvel::scoring {

// The round and rules the completions are priced under, and the melds they all share.
struct Pricing {
  Win win;  // tsumo is set by the pricer; riichi and double riichi are the caller's
  Rules rules;
  std::vector<Meld> melds;
  bool assume_riichi = true;  // a closed hand declares riichi once it is ready
  bool expect_ura = true;     // with riichi, the ura-dora as an expectation over the unseen tiles
};

// What each complete hand wins at each count of extra han, kept across the start hands of one
// call under one pricing: the discards of a ranking share most of their completions.
class TotalsCache {
 public:
  // The totals of `hand` with `melds` (its own are not read) for 0 .. `most` extra han (empty
  // for no yaku), scored on a miss. The melds, win and rules must be the same at every call.
  Expected<std::span<const std::int64_t>, std::string> totals(const Hand& hand, const std::vector<Meld>& melds,
                                                                   const Win& win, const Rules& rules,
                                                                   std::size_t most);

 private:
  // The counts, then the winning kind and the red fives, as bytes in five words.
  struct Key {
    std::array<std::uint64_t, 5> words{};
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::uint64_t h = 0;
      for (const std::uint64_t w : k.words) h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
      return static_cast<std::size_t>(h ^ h >> 29);
    }
  };
  struct Entry {
    std::vector<std::int64_t> totals;
    std::size_t most = 0;  // the most extra han scored; empty totals hold for any
  };
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

// Prices the completions of one start hand: the hand the outlook starts from, the red fives it
// holds, and what lies visible outside it (melds and dora indicators included).
class CompletionPricer {
 public:
  CompletionPricer(const Pricing& pricing, const Counts& start, const std::array<std::uint8_t, 3>& start_red,
                   const Counts& visible, const std::array<std::uint8_t, 3>& visible_red,
                   TotalsCache* cache = nullptr);

  // The expected points of drawing `kind` to the ready hand `ready`.
  Expected<double, std::string> worth(const Counts& ready, std::uint8_t kind) const;

 private:
  const Pricing& pricing_;
  Win win_;
  Counts start_, visible_, meld_tiles_{};
  std::array<std::uint8_t, 3> start_red_, visible_red_;
  std::array<int, 3> meld_red_{};
  std::array<std::uint8_t, kKinds> shown_{};  // the kind each indicator shows
  std::array<int, kKinds> outside_{};         // copies of each kind not visible, 0 out of play
  bool ura_ = false;
  bool melds_valid_ = true;  // each meld's tiles are kinds
  std::vector<std::uint8_t> melded_;  // the kinds the melds hold
  // The kinds whose indicator shows each kind: one, or two where three players skip 2m-8m.
  std::array<std::array<std::uint8_t, 2>, kKinds> indicators_of_{};
  std::array<std::uint8_t, kKinds> indicator_count_{};
  // The last ready hand's ura sums, for its other completions.
  mutable bool ura_base_ = false;
  mutable Counts ura_ready_{};
  mutable std::array<int, 5> ura_copies_{};
  mutable int ura_all_ = 0;
  TotalsCache* cache_;
};

}  // namespace morvel::scoring
