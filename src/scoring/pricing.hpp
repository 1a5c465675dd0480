// Expected points of the completions an outlook can win with: each a self-drawn win of a
// ready hand, with the red fives and ura-dora it may still get as chances.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "outlook/points.hpp"
#include "scoring/score.hpp"
#include "core/expected.hpp"

namespace morvel::scoring {

using Reds = std::array<std::uint8_t, 3>;  // red fives of m, p and s

// The round, rules and melds by which every completion of an outlook is priced.
struct PricingRequest {
  std::uint8_t seat_wind = 0, round_wind = 0;
  std::vector<std::uint8_t> dora_indicators;  // every one among the visible tiles too
  std::uint32_t honba = 0, riichi_sticks = 0;
  Rules rules;              // its player count is the outlook's
  std::vector<Meld> melds;  // the hand's, their tiles among the visible ones
  bool riichi = true;       // a closed hand declares riichi once it is ready
  bool ura = true;          // with riichi, the ura-dora as an expectation over the unseen tiles
  bool operator==(const PricingRequest&) const = default;
};

// The request's refusal of itself (winds, indicators, melds, rules), coded as a scoring one.
Outcome<void> check(const PricingRequest& request);

// What each complete hand wins at each count of extra han, kept across the start hands of a
// call and across calls under one pricing request: the discards of a ranking share most of
// their completions.
class TotalsCache {
 public:
  // Empties the cache unless it holds the totals of `request` already.
  void use(const PricingRequest& request);
  // The totals of `hand` (its melds, win and rules those of the request in use) for 0 ..
  // `most` extra han (empty for no yaku), scored on a miss.
  Outcome<std::span<const std::int64_t>> totals(const Hand& hand, const Win& win, const Rules& rules,
                                                                   std::size_t most);

 private:
  // Past this many hands the cache starts again: a stream of far hands would grow it without end.
  static constexpr std::size_t kMostHands = std::size_t{1} << 16;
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
  std::optional<PricingRequest> request_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
};

// Prices the completions of the start hands of one call by the scorer: the red fives held in
// the call's hand (the drawn one, for a ranking) and seen outside its melds are given, and a
// discard gives up a plain five before a red one. A request that fails `check` prices nothing:
// every call refuses with its message.
class ScoredPricer final : public Pricer {
 public:
  // What each indicator shows, and which show each kind, for one player count.
  struct Indicators;

  ScoredPricer(const PricingRequest& request, const Reds& held, const Reds& seen, TotalsCache* cache = nullptr);

  bool zero_is_no_win() const override { return true; }
  Outcome<void> check(const Counts& hand, const Counts& visible) override;
  Outcome<void> begin(const Counts& start, const Counts& visible, std::optional<std::uint8_t> discarded) override;
  Outcome<double> worth(const Counts& ready, std::uint8_t kind) override;

 private:
  const PricingRequest& request_;
  Outcome<void> problem_;  // the request's refusal of itself, if any
  Reds held_, seen_;
  TotalsCache* cache_;
  Win win_;
  Counts meld_tiles_{};
  Reds meld_red_{};
  const Indicators* indicators_;  // the request's player count's
  bool ura_ = false;
  // The start begun: its counts and red fives, and what lies outside it.
  Counts start_{}, visible_{};
  Reds start_red_{}, unseen_red_{};
  std::array<int, kKinds> outside_{};  // copies of each kind not visible, 0 out of play
  Counts room_{};                      // copies of each kind a hand can hold beside the visible
  // The last ready hand's ura sums, for its other completions.
  bool ura_base_ = false;
  Counts ura_ready_{};
  std::array<int, 5> ura_copies_{};
  int ura_all_ = 0;
};

}  // namespace morvel::scoring
