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

 private:
  std::array<double, kMost + 1> p_;  // entries past size_ are never read
  std::size_t size_ = 1;
};

}  // namespace

Expected<std::span<const std::int64_t>, std::string> TotalsCache::totals(const Hand& hand,
                                                                              const std::vector<Meld>& melds,
                                                                              const Win& win, const Rules& rules,
                                                                              std::size_t most) {
  std::array<std::uint8_t, sizeof(Key::words)> bytes{};
  std::memcpy(bytes.data(), hand.concealed.data(), kKinds);
  bytes[kKinds] = hand.win;
  std::memcpy(bytes.data() + kKinds + 1, hand.red.data(), 3);
  Key key;
  std::memcpy(key.words.data(), bytes.data(), bytes.size());
  auto [it, added] = entries_.try_emplace(key);
  Entry& entry = it->second;
  if (added || (!entry.totals.empty() && entry.most < most)) {
    Hand melded = hand;
    melded.melds = melds;
    auto scored = totals_by_extra_han(melded, win, rules, most);
    if (!scored) {
      entries_.erase(it);
      return Unexpected(scored.error());
    }
    entry.totals.swap(*scored);
    entry.most = most;
  }
  return std::span<const std::int64_t>(entry.totals);
}

CompletionPricer::CompletionPricer(const Pricing& pricing, const Counts& start,
                                   const std::array<std::uint8_t, 3>& start_red, const Counts& visible,
                                   const std::array<std::uint8_t, 3>& visible_red, TotalsCache* cache)
    : pricing_(pricing), win_(pricing.win), start_(start), visible_(visible), start_red_(start_red),
      visible_red_(visible_red), cache_(cache) {
  bool closed = true;
  for (const auto& m : pricing.melds) {
    if (m.kind >= kKinds || (m.type == MeldType::chi && (m.kind >= 27 || m.kind % 9 > 6))) {
      melds_valid_ = false;  // the scorer says which
      continue;
    }
    if (m.kind < 27) meld_red_[static_cast<std::size_t>(m.kind / 9)] += m.red;
    if (m.type != MeldType::closed_kan) closed = false;
    if (m.type == MeldType::chi) {
      for (int i = 0; i < 3; ++i) {
        ++meld_tiles_[static_cast<std::size_t>(m.kind + i)];
        melded_.push_back(static_cast<std::uint8_t>(m.kind + i));
      }
    } else {
      melded_.push_back(m.kind);
      meld_tiles_[m.kind] = static_cast<std::uint8_t>(meld_tiles_[m.kind] + (m.type == MeldType::pon ? 3 : 4));
    }
  }
  for (std::size_t k = 0; k < kKinds; ++k) {
    shown_[k] = dora_after(static_cast<std::uint8_t>(k), pricing.rules.players);
    if (indicator_count_[shown_[k]] < 2)
      indicators_of_[shown_[k]][indicator_count_[shown_[k]]++] = static_cast<std::uint8_t>(k);
    // Kinds out of play are never an indicator.
    const bool out = pricing.rules.players == 3 && k >= 1 && k <= 7;
    outside_[k] = out ? 0 : 4 - visible[k];
  }
  win_.tsumo = true;
  win_.riichi = win_.riichi || (closed && pricing.assume_riichi);
  ura_ = pricing.expect_ura && (win_.riichi || win_.double_riichi);
}

Expected<double, std::string> CompletionPricer::worth(const Counts& ready, std::uint8_t kind) const {
  const Rules& rules = pricing_.rules;
  if (kind >= kKinds) return Unexpected(std::string("an entry's kind must be 0 to 33"));
  if (!melds_valid_) {
    Hand refused;
    refused.concealed = ready;
    ++refused.concealed[kind];
    refused.win = kind;
    refused.melds = pricing_.melds;
    const auto checked = expected_points(refused, win_, pricing_.rules, std::vector<double>{1.0});
    if (!checked) return Unexpected(checked.error());
    return Unexpected(std::string("a meld the scorer cannot read"));
  }
  if (win_.dora_indicators.size() > 5) return Unexpected(std::string("at most 5 dora indicators"));
  Hand hand;
  hand.concealed = ready;
  hand.win = kind;
  ++hand.concealed[kind];
  // A completion that needs a fifth copy of a kind, the melds' counted, is never drawn (an
  // outlook lists it with no unseen copy to draw): it is worth nothing.
  if (hand.concealed[kind] + meld_tiles_[kind] > 4) return 0.0;
  for (const std::uint8_t k : melded_)
    if (hand.concealed[k] + meld_tiles_[k] > 4) return 0.0;
  // Red fives: those held stay (a plain five goes first); each five drawn since is red by the
  // chance the unseen fives give.
  ExtraHan extra;
  for (std::size_t s = 0; s < 3; ++s) {
    const std::size_t five = s * 9 + 4;
    const int held = hand.concealed[five], before = start_[five];
    int red = std::min<int>(start_red_[s], held);
    const int unseen_red = std::max(0, rules.red_fives[s] - start_red_[s] - visible_red_[s]);
    // The visible tiles include the melds' (and the dora indicators).
    const int unseen = std::max(0, 4 - before - visible_[five]);
    if (held > before) {
      // Drawing more fives than plain ones are unseen draws a red one for certain: those count
      // as held, and the chances cover the rest.
      const RedChances drawn = reds_drawn(held - before, unseen, unseen_red);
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
        const std::uint8_t shown = shown_[k];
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
        const std::size_t at = bucket(ready[shown_[kind]] + meld_tiles_[shown_[kind]]);
        --copies[at];
        --all;
      }
      // The indicators that show it: a bucket up.
      const std::size_t held = ready[kind] + meld_tiles_[kind];
      for (std::size_t i = 0; i < indicator_count_[kind]; ++i) {
        const std::uint8_t k = indicators_of_[kind][i];
        const int copies_of_k = outside_[k] - ready[k] - (k == kind);
        if (copies_of_k <= 0) continue;
        copies[bucket(held)] -= copies_of_k;
        copies[bucket(held + 1)] += copies_of_k;
      }
    }
    if (all > 0) {
      const double total = all;
      std::array<double, 5> one{};
      for (std::size_t b = 0; b < one.size(); ++b) one[b] = copies[b] / total;
      const std::size_t indicators = std::max<std::size_t>(1, win_.dora_indicators.size());
      for (std::size_t j = 0; j < indicators; ++j) extra.add(one.data(), one.size());
    }
  }
  const auto chances = extra.chances();
  if (cache_ == nullptr) {
    hand.melds = pricing_.melds;
    return expected_points(hand, win_, rules, chances);
  }
  const auto totals = cache_->totals(hand, pricing_.melds, win_, rules, chances.size() - 1);
  if (!totals) return Unexpected(totals.error());
  return weighed_total(*totals, chances);
}

}  // namespace morvel::scoring
