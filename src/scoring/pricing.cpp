#include "scoring/pricing.hpp"

#include <algorithm>
#include <cstring>

namespace morvel::scoring {
namespace {

// Chances of k reds among d fives drawn from u unseen, r of them red: entries 0 .. min(d, r).
struct RedChances {
  std::array<double, 5> p{};
  std::size_t n = 1;
};

RedChances reds_drawn(int d, int u, int r) {
  RedChances out;
  if (d <= 0 || r <= 0 || u <= 0) {
    out.p[0] = 1.0;
    return out;
  }
  d = std::min(d, u);
  out.n = static_cast<std::size_t>(std::min(d, r)) + 1;
  const auto choose = [](int n, int k) {
    double c = 1.0;
    for (int i = 1; i <= k; ++i) c = c * (n - k + i) / i;
    return c;
  };
  const double all = choose(u, d);
  for (int k = 0; k <= std::min(d, r); ++k)
    if (d - k <= u - r) out.p[static_cast<std::size_t>(k)] = choose(r, k) * choose(u - r, d - k) / all;
  return out;
}

// The chances of each count of extra han, kept in place: each suit's red fives add at most
// four, each of at most five ura indicators four.
class ExtraHan {
 public:
  static constexpr std::size_t kMost = 3 * 4 + 5 * 4;
  ExtraHan() { p_[0] = 1.0; }
  // Adds independent han whose counts 0 .. n - 1 have the chances `b`.
  void add(const double* b, std::size_t n) {
    const std::size_t size = size_ + n - 1;
    std::array<double, kMost + 1> out;
    std::fill_n(out.begin(), size, 0.0);
    for (std::size_t i = 0; i < size_; ++i)
      for (std::size_t j = 0; j < n; ++j) out[i + j] += p_[i] * b[j];
    std::copy_n(out.begin(), size, p_.begin());
    size_ = size;
  }
  std::span<const double> chances() const { return {p_.data(), size_}; }
  std::size_t size() const { return size_; }

 private:
  std::array<double, kMost + 1> p_;  // entries past size_ are never read
  std::size_t size_ = 1;
};

// Chances of each count of ura han from `indicators` ura indicators drawn without replacement
// from the unseen tiles, `copies[b]` of which show a kind the hand holds b times (b = 0 to
// 4): entries 0 .. 4 x indicators. Every count of ways is a whole number below 2^53, so each
// chance is one rounding of the exact quotient; one indicator gives copies[b] / all.
std::size_t ura_chances(const std::array<int, 5>& copies, int all, std::size_t indicators,
                        std::array<double, 4 * 5 + 1>& out) {
  if (indicators == 1) {
    // The common case, and the same quotients the ways below give.
    const double total = all;
    for (std::size_t b = 0; b < copies.size(); ++b) out[b] = copies[b] / total;
    return copies.size();
  }
  const std::size_t n = std::min<std::size_t>(indicators, static_cast<std::size_t>(all));
  const std::size_t size = 4 * n + 1;
  // ways[j][h]: the ways to choose j of the tiles met so far showing h han.
  std::array<std::array<double, 4 * 5 + 1>, 6> ways{};
  ways[0][0] = 1.0;
  for (std::size_t b = 0; b < copies.size(); ++b) {
    const auto c = static_cast<std::size_t>(std::max(0, copies[b]));
    if (c == 0) continue;
    for (std::size_t j = n; j-- > 0;) {
      // Taking t more of this bucket, the most first so that ways[j] is read before it changes.
      double choose = 1.0;
      for (std::size_t t = 1; t <= std::min(c, n - j); ++t) {
        choose = choose * static_cast<double>(c - t + 1) / static_cast<double>(t);
        for (std::size_t h = 0; h + b * t < size; ++h)
          if (ways[j][h] != 0.0) ways[j + t][h + b * t] += ways[j][h] * choose;
      }
    }
  }
  double all_ways = 1.0;
  for (std::size_t t = 1; t <= n; ++t)
    all_ways = all_ways * static_cast<double>(static_cast<std::size_t>(all) - t + 1) / static_cast<double>(t);
  for (std::size_t h = 0; h < size; ++h) out[h] = ways[n][h] / all_ways;
  return size;
}

}  // namespace

Outcome<void> check(const PricingRequest& r) {
  const auto refuse = [](std::string message) { return Unexpected(scoring_refusal(std::move(message))); };
  const Rules& rules = r.rules;
  if (rules.players != 3 && rules.players != 4) return refuse("player count must be 3 or 4, got " + std::to_string(rules.players));
  if (r.seat_wind > 3 || r.round_wind > 3) return refuse("winds are 0 to 3 (east, south, west, north)");
  if (rules.players == 3 && r.seat_wind == 3) return refuse("with three players no seat is north");
  if (r.dora_indicators.size() > 5) return refuse("at most 5 dora indicators");
  if (r.melds.size() > 4) return refuse("a hand has at most 4 melds, got " + std::to_string(r.melds.size()));
  Counts seen{};
  for (const auto k : r.dora_indicators) {
    if (k >= kKinds) return refuse("tile kinds are 0 to 33, got " + std::to_string(k));
    if (out_of_play(rules.players, k)) return refuse("three players play without 2m to 8m");
    ++seen[k];
  }
  for (std::size_t s = 0; s < 3; ++s)
    if (rules.red_fives[s] > 4) return refuse("a suit has at most 4 red fives");
  for (const Meld& m : r.melds) {
    if (m.kind >= kKinds) return refuse("tile kinds are 0 to 33, got " + std::to_string(m.kind));
    if (m.type == MeldType::chi && (m.kind >= 27 || m.kind % 9 > 6)) return refuse("no chi starts at kind " + std::to_string(m.kind));
    const int tiles = m.type == MeldType::chi || m.type == MeldType::pon ? 3 : 4;
    for (int i = 0; i < tiles; ++i) {
      const auto k = static_cast<std::size_t>(m.type == MeldType::chi ? m.kind + i : m.kind);
      if (out_of_play(rules.players, k)) return refuse("three players play without 2m to 8m");
      ++seen[k];
    }
    const int fives = m.type == MeldType::chi ? (m.kind % 9 >= 2 && m.kind % 9 <= 4 ? 1 : 0)
                                              : (m.kind < 27 && m.kind % 9 == 4 ? tiles : 0);
    if (m.red > fives) return refuse("a meld without a five holds no red five");
  }
  for (std::size_t k = 0; k < kKinds; ++k)
    if (seen[k] > 4) return refuse("kind " + std::to_string(k) + " has more than 4 copies in the melds and the indicators");
  return {};
}

void TotalsCache::use(const PricingRequest& request) {
  if (request_ && *request_ == request) return;
  entries_.clear();
  request_ = request;
}

Outcome<std::span<const std::int64_t>> TotalsCache::totals(const Hand& hand, const Win& win,
                                                         const Rules& rules, std::size_t most) {
  std::array<std::uint8_t, sizeof(Key::words)> bytes{};
  std::memcpy(bytes.data(), hand.concealed.data(), kKinds);
  bytes[kKinds] = hand.win;
  std::memcpy(bytes.data() + kKinds + 1, hand.red.data(), 3);
  Key key;
  std::memcpy(key.words.data(), bytes.data(), bytes.size());
  if (entries_.size() >= kMostHands && entries_.find(key) == entries_.end()) entries_.clear();
  auto [it, added] = entries_.try_emplace(key);
  Entry& entry = it->second;
  if (added || (!entry.totals.empty() && entry.most < most)) {
    // The pricer makes every completion it scores a valid hand.
    auto scored = totals_by_extra_han(hand, win, rules, most, true);
    if (!scored) {
      entries_.erase(it);
      return Unexpected(scored.error());
    }
    entry.totals.swap(*scored);
    entry.most = most;
  }
  return std::span<const std::int64_t>(entry.totals);
}

namespace {

std::string kind_text(std::size_t k) {
  static constexpr char suits[] = "mpsz";
  return std::to_string(k % 9 + 1) + suits[k / 9];
}

}  // namespace

struct ScoredPricer::Indicators {
  std::array<std::uint8_t, kKinds> shown{};  // the kind each indicator shows
  // The kinds whose indicator shows each kind: one, or two where three players skip 2m-8m.
  std::array<std::array<std::uint8_t, 2>, kKinds> of{};
  std::array<std::uint8_t, kKinds> count{};

  static constexpr Indicators of_players(std::uint8_t players) {
    Indicators t;
    for (std::size_t k = 0; k < kKinds; ++k) {
      const std::uint8_t shown = dora_after(static_cast<std::uint8_t>(k), players);
      t.shown[k] = shown;
      if (t.count[shown] < 2) t.of[shown][t.count[shown]++] = static_cast<std::uint8_t>(k);
    }
    return t;
  }
};

namespace {

constexpr ScoredPricer::Indicators kThreePlayers = ScoredPricer::Indicators::of_players(3);
constexpr ScoredPricer::Indicators kFourPlayers = ScoredPricer::Indicators::of_players(4);

}  // namespace

ScoredPricer::ScoredPricer(const PricingRequest& request, const Reds& held, const Reds& seen, TotalsCache* cache)
    : request_(request), held_(held), seen_(seen), cache_(cache),
      indicators_(request.rules.players == 3 ? &kThreePlayers : &kFourPlayers) {
  bool closed = true;
  for (const auto& m : request.melds) {
    if (m.kind >= kKinds || (m.type == MeldType::chi && (m.kind >= 27 || m.kind % 9 > 6))) continue;  // check says
    if (m.kind < 27) meld_red_[static_cast<std::size_t>(m.kind / 9)] = static_cast<std::uint8_t>(meld_red_[m.kind / 9] + m.red);
    if (m.type != MeldType::closed_kan) closed = false;
    if (m.type == MeldType::chi) {
      for (int i = 0; i < 3; ++i) ++meld_tiles_[static_cast<std::size_t>(m.kind + i)];
    } else {
      meld_tiles_[m.kind] = static_cast<std::uint8_t>(meld_tiles_[m.kind] + (m.type == MeldType::pon ? 3 : 4));
    }
  }
  win_.tsumo = true;
  win_.riichi = closed && request.riichi;
  win_.seat_wind = request.seat_wind;
  win_.round_wind = request.round_wind;
  win_.dora_indicators = request.dora_indicators;
  win_.honba = request.honba;
  win_.riichi_sticks = request.riichi_sticks;
  ura_ = request.ura && win_.riichi;
  // The scorer is spared its checks for this pricer's completions, so none is priced under a
  // request that fails its own.
  problem_ = morvel::scoring::check(request);
  if (cache_ && problem_) cache_->use(request);
}

Outcome<void> ScoredPricer::check(const Counts& hand, const Counts& visible) {
  if (!problem_) return Unexpected(problem_.error());
  const Rules& rules = request_.rules;
  int tiles = 0;
  for (const auto c : hand) tiles += c;
  const int melds = static_cast<int>(request_.melds.size());
  if (tiles + 3 * melds != 13 && tiles + 3 * melds != 14)
    return Unexpected(scoring_refusal("the scoring's melds are not the hand's: " + std::to_string(melds) +
                                      " melds beside " + std::to_string(tiles) + " concealed tiles"));
  Counts listed = meld_tiles_;
  for (const auto k : request_.dora_indicators) ++listed[k];
  for (std::size_t k = 0; k < kKinds; ++k)
    if (listed[k] > visible[k])
      return Unexpected(scoring_refusal("the visible tiles must hold the melds' tiles and the dora indicators: " +
                                        kind_text(k) + " is short"));
  for (std::size_t s = 0; s < 3; ++s) {
    const std::size_t five = 9 * s + 4;
    if (held_[s] > hand[five]) return Unexpected(scoring_refusal("more red fives than fives"));
    // A red five seen may be a dora indicator: face up, it is one of the visible fives.
    if (seen_[s] + meld_red_[s] > visible[five]) return Unexpected(scoring_refusal("more red fives than fives"));
    if (held_[s] + seen_[s] + meld_red_[s] > rules.red_fives[s])
      return Unexpected(scoring_refusal("more red fives than the rules put in the set"));
  }
  return {};
}

Outcome<void> ScoredPricer::begin(const Counts& start, const Counts& visible, std::optional<std::uint8_t> discarded) {
  if (!problem_) return Unexpected(problem_.error());
  const Rules& rules = request_.rules;
  start_ = start;
  visible_ = visible;
  for (std::size_t s = 0; s < 3; ++s) {
    const std::size_t five = 9 * s + 4;
    // A discard gives up a plain five before a red one; a red one given up is seen.
    start_red_[s] = std::min(held_[s], start[five]);
    const int seen = seen_[s] + (discarded && held_[s] > start[five] ? held_[s] - start[five] : 0);
    unseen_red_[s] = static_cast<std::uint8_t>(std::max(0, rules.red_fives[s] - start_red_[s] - seen - meld_red_[s]));
  }
  for (std::size_t k = 0; k < kKinds; ++k) {
    // Kinds out of play are never drawn, nor an indicator.
    const bool out = out_of_play(rules.players, k);
    outside_[k] = out ? 0 : 4 - visible[k];
    // The melds' tiles are among the visible ones where the caller checked; held to it here.
    room_[k] = static_cast<std::uint8_t>(4 - std::min<int>(4, std::max(visible[k], meld_tiles_[k])));
  }
  ura_base_ = false;
  return {};
}

Outcome<double> ScoredPricer::worth(const Counts& ready, std::uint8_t kind) {
  if (!problem_) return Unexpected(problem_.error());
  const Rules& rules = request_.rules;
  if (kind >= kKinds) return Unexpected(scoring_refusal("an entry's kind must be 0 to 33"));
  // What the scorer's checks would ask of a completion and the steps below do not settle: the
  // ready hand's size beside the melds, and the kinds in play.
  int tiles = 0;
  std::uint8_t gone = 0;
  for (std::size_t k = 0; k < kKinds; ++k) {
    tiles += ready[k];
    if (out_of_play(rules.players, k)) gone |= ready[k];
  }
  const int want = 13 - 3 * static_cast<int>(request_.melds.size());
  if (tiles != want)
    return Unexpected(scoring_refusal("with " + std::to_string(request_.melds.size()) + " melds a ready hand has " +
                                      std::to_string(want) + " concealed tiles, not " + std::to_string(tiles)));
  if (gone != 0 || out_of_play(rules.players, kind))
    return Unexpected(scoring_refusal("three players play without 2m to 8m"));
  Hand hand;
  hand.concealed = ready;
  hand.win = kind;
  ++hand.concealed[kind];
  // A completion that needs more copies of a kind than the visible ones leave (the melds' and
  // the indicators among them) is never drawn: an outlook lists it where no copy is left to
  // draw, or on a hand that no draw from this start can make. It is worth nothing.
  std::uint8_t over = 0;
  for (std::size_t k = 0; k < kKinds; ++k) over |= static_cast<std::uint8_t>(hand.concealed[k] > room_[k]);
  if (over) return 0.0;
  // Red fives: those held stay (a plain five goes first); each five drawn since is red by the
  // chance the unseen fives give.
  ExtraHan extra;
  for (std::size_t s = 0; s < 3; ++s) {
    const std::size_t five = s * 9 + 4;
    const int held = hand.concealed[five], before = start_[five];
    int red = std::min<int>(start_red_[s], held);
    // The visible tiles include the melds' (and the dora indicators).
    const int unseen = std::max(0, 4 - before - visible_[five]);
    if (held > before) {
      // Drawing more fives than plain ones are unseen draws a red one for certain: those count
      // as held, and the chances cover the rest.
      const RedChances drawn = reds_drawn(held - before, unseen, unseen_red_[s]);
      std::size_t certain = 0;
      while (certain + 1 < drawn.n && drawn.p[certain] == 0.0) ++certain;
      red += static_cast<int>(certain);
      extra.add(drawn.p.data() + certain, drawn.n - certain);
    }
    // Fives past the plain ones the set holds are red, whatever the caller said.
    const int plain = 4 - rules.red_fives[s], fives = held + meld_tiles_[five];
    red = std::min<int>(std::max(red, fives - plain - meld_red_[s]), held);
    hand.red[s] = static_cast<std::uint8_t>(std::max(0, red));
  }
  if (ura_) {
    // Each ura indicator one of the tiles unseen once the hand is complete. The counts are
    // whole numbers, so summing them as integers gives the bits of summing them as doubles.
    // The ready hand's sums are kept for its next completion: the drawn tile changes only
    // its own kind's unseen copies and the bucket of the indicator that shows it.
    if (!ura_base_ || ura_ready_ != ready) {
      ura_ready_ = ready;
      ura_base_ = true;
      ura_copies_ = {};
      ura_all_ = 0;
      for (std::size_t k = 0; k < kKinds; ++k) {
        const int left = outside_[k] - ready[k];
        if (left <= 0) continue;
        const std::uint8_t shown = indicators_->shown[k];
        ura_copies_[std::min<std::size_t>(4, ready[shown] + meld_tiles_[shown])] += left;
        ura_all_ += left;
      }
    }
    std::array<int, 5> copies = ura_copies_;
    int all = ura_all_;
    const auto bucket = [&](std::size_t held) { return std::min<std::size_t>(4, held); };
    {
      // The drawn kind: one copy fewer unseen.
      const int left = outside_[kind] - ready[kind];
      if (left > 0) {
        const std::uint8_t shown = indicators_->shown[kind];
        const std::size_t at = bucket(ready[shown] + meld_tiles_[shown]);
        --copies[at];
        --all;
      }
      // The indicators that show it: a bucket up.
      const std::size_t held = ready[kind] + meld_tiles_[kind];
      for (std::size_t i = 0; i < indicators_->count[kind]; ++i) {
        const std::uint8_t k = indicators_->of[kind][i];
        const int copies_of_k = outside_[k] - ready[k] - (k == kind);
        if (copies_of_k <= 0) continue;
        copies[bucket(held)] -= copies_of_k;
        copies[bucket(held + 1)] += copies_of_k;
      }
    }
    if (all > 0) {
      // As many ura indicators as dora indicators, one at least, drawn without replacement.
      std::array<double, 4 * 5 + 1> ura{};
      const std::size_t size = ura_chances(copies, all, std::max<std::size_t>(1, win_.dora_indicators.size()), ura);
      extra.add(ura.data(), size);
    }
  }
  const auto chances = extra.chances();
  hand.melds = request_.melds;
  if (cache_ == nullptr) {
    // As the cache scores: a valid hand by everything above.
    const auto totals = totals_by_extra_han(hand, win_, rules, chances.size() - 1, true);
    if (!totals) return Unexpected(totals.error());
    return weighed_total(*totals, chances);
  }
  const auto totals = cache_->totals(hand, win_, rules, chances.size() - 1);
  if (!totals) return Unexpected(totals.error());
  return weighed_total(*totals, chances);
}

}  // namespace morvel::scoring
