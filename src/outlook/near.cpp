#include "outlook/near.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "outlook/kind_masks.hpp"
#include "outlook/ranking.hpp"

namespace morvel {
namespace {

// The kinds of `counts` that a draw can bring: in play, fewer than four held.
std::uint64_t drawable(const Counts& counts, std::uint64_t in_play) {
  return in_play & kinds_where([&](std::size_t k) { return counts[k] < 4; });
}

}  // namespace


// The graph of a 1-shanten resting hand is the hand, then the ready hands its lowering draws
// land on, which have winning draws only. Its iteration, step by step, is: each ready hand's
// win lane (w + v (S - w)) / S from 0, its ready lane 1 throughout; the root takes, for each
// lowering draw in kind order, the larger of its hub's best and its own values, weighted by the
// draw, and divides as every node does. The same operations in the same order give the same
// doubles, and ready hands of one weight the same lane (the pool's total is every discard's),
// so each weight's lane is worked once a ranking.
Outcome<bool> rank_near(Expander& expander, const Counts& hand, std::span<const std::uint8_t> kinds, const Pool& pool,
                        const NearRequest& request, const Cancelled& cancelled, const Progress& progress,
                        NearScratch& s, std::vector<RankedDiscard>& out) {
  const Kernel& kernel = expander.kernel();
  const std::uint64_t in_play = kinds_in_play(request.player_count);
  const std::int64_t total = pool.unseen_total;
  const auto steps = static_cast<std::size_t>(request.max_draws);
  const auto totals = static_cast<double>(total);
  s.class_of.assign(static_cast<std::size_t>(total) + 1, -1);
  s.class_weight.clear();
  s.wins.clear();
  s.ready.clear();
  // The lane of ready hands of weight w, from the first discard that meets them.
  const auto class_of = [&](std::int64_t w) {
    std::int16_t& c = s.class_of[static_cast<std::size_t>(w)];
    if (c >= 0) return static_cast<std::uint16_t>(c);
    c = static_cast<std::int16_t>(s.class_weight.size());
    s.class_weight.push_back(w);
    const double stay = static_cast<double>(total - w), base = totals - stay;
    double v = 0.0;
    s.wins.push_back(v);
    for (std::size_t t = 1; t < steps; ++t) s.wins.push_back(v = (base + v * stay) / totals);
    return static_cast<std::uint16_t>(c);
  };

  for (std::size_t r = 0; r < kinds.size(); ++r) {
    if (cancelled && cancelled()) return Unexpected(interruption());
    const std::uint8_t kind = kinds[r];
    Counts outside = pool.outside;
    if (in_play >> kind & 1) --outside[kind];
    const auto unseen = [&outside](std::size_t k, std::uint8_t held) {
      return outside[k] > held ? std::int64_t{outside[k]} - held : std::int64_t{0};
    };
    Counts root = hand;
    --root[kind];
    const auto up = kernel.probe_shantens(root, request.num_melds, +1);
    if (!up) return Unexpected(up.error());
    const std::uint64_t draws = drawable(root, in_play);
    if (draws & kinds_where([&](std::size_t k) { return up->values[k] == ProbeResult::kAbsent; }))
      return Unexpected(fault("an in-radix draw always has a probe value"));
    std::int64_t won = 0, drawn = 0;
    for (std::uint64_t m = draws & kinds_where([&](std::size_t k) { return up->values[k] == -1; }); m; m &= m - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(m));
      won += unseen(k, root[k]);
    }
    const std::uint64_t lowering =
        draws & kinds_where([&](std::size_t k) { return int{up->values[k] != -1} & int{up->values[k] < 1}; });

    s.draw_weight.clear();
    s.hub_end.clear();
    s.hub_classes.clear();
    for (std::uint64_t m = lowering; m; m &= m - 1) {
      const auto k = static_cast<std::uint8_t>(std::countr_zero(m));
      Counts made = root;
      ++made[k];
      const auto down = kernel.probe_shantens(made, request.num_melds, -1);
      if (!down) return Unexpected(down.error());
      // The discards that keep the gain, as the graph's landings: never the drawn tile.
      const std::int8_t gained = up->values[k];
      std::uint64_t keep =
          in_play & kinds_where([&](std::size_t d) { return int{made[d] != 0} & int{down->values[d] == gained}; });
      keep &= ~(std::uint64_t{1} << k);
      // A draw without landings changes nothing: it stays.
      if (keep == 0) continue;
      s.landings.clear();
      for (; keep; keep &= keep - 1) s.landings.push_back(static_cast<std::uint8_t>(std::countr_zero(keep)));
      if (request.beam && s.landings.size() > *request.beam) {
        // The most accepting first, ties in discard order, as the graph's beam keeps them.
        s.ranked.clear();
        for (std::uint32_t i = 0; i < s.landings.size(); ++i) {
          --made[s.landings[i]];
          const auto a = expander.acceptance(made, request.num_melds, request.player_count, gained);
          ++made[s.landings[i]];
          if (!a) return Unexpected(a.error());
          s.ranked.emplace_back(*a, i);
        }
        std::partial_sort(s.ranked.begin(), s.ranked.begin() + static_cast<std::ptrdiff_t>(*request.beam),
                          s.ranked.end(), [](const auto& x, const auto& y) {
                            return x.first > y.first || (x.first == y.first && x.second < y.second);
                          });
        for (std::uint32_t i = 0; i < *request.beam; ++i) s.ranked[i].second = s.landings[s.ranked[i].second];
        s.landings.resize(*request.beam);
        for (std::uint32_t i = 0; i < *request.beam; ++i) s.landings[i] = static_cast<std::uint8_t>(s.ranked[i].second);
      }
      const auto weight = static_cast<std::uint8_t>(unseen(k, root[k]));
      drawn += weight;
      s.draw_weight.push_back(weight);
      for (const std::uint8_t j : s.landings) {
        --made[j];
        const std::uint16_t code = ReadyWins::code(kind, j, k);
        std::uint64_t wins = 0;
        if (const std::uint64_t* known = s.ready.find(code)) {
          wins = *known;
        } else {
          const auto probe = kernel.probe_shantens(made, request.num_melds, +1);
          if (!probe) return Unexpected(probe.error());
          // The graph's expansion refuses a draw without a value; it says how.
          const std::uint64_t can_draw = drawable(made, in_play);
          if (can_draw & kinds_where([&](std::size_t x) { return probe->values[x] == ProbeResult::kAbsent; }))
            return false;
          wins = can_draw & kinds_where([&](std::size_t x) { return probe->values[x] == -1; });
          s.ready.store(code, wins);
        }
        std::int64_t w = 0;
        for (; wins; wins &= wins - 1) {
          const auto x = static_cast<std::size_t>(std::countr_zero(wins));
          w += unseen(x, made[x]);
        }
        ++made[j];
        s.hub_classes.push_back(class_of(w));
      }
      s.hub_end.push_back(static_cast<std::uint32_t>(s.hub_classes.size()));
    }

    RankedDiscard discard{kind, {}, {}, *up, {}};
    discard.ready.reserve(steps + 1);
    discard.win.reserve(steps + 1);
    const double stay_ready = static_cast<double>(total - drawn), stay_win = static_cast<double>(total - won - drawn);
    const double base = stay_ready - stay_win;
    double ready = 0.0, win = 0.0;
    discard.ready.push_back(ready);
    discard.win.push_back(win);
    const double* lanes = s.wins.data();
    for (std::size_t t = 0; t < steps; ++t) {
      double acc_ready = 0.0, acc_win = base;
      std::uint32_t h = 0;
      for (std::size_t d = 0; d < s.draw_weight.size(); ++d) {
        double best = lanes[std::size_t{s.hub_classes[h]} * steps + t];
        for (++h; h < s.hub_end[d]; ++h) {
          const double v = lanes[std::size_t{s.hub_classes[h]} * steps + t];
          best = v > best ? v : best;
        }
        const auto weight = static_cast<double>(s.draw_weight[d]);
        acc_ready = acc_ready + weight * (1.0 > ready ? 1.0 : ready);
        acc_win = acc_win + weight * (best > win ? best : win);
      }
      ready = (acc_ready + ready * stay_ready) / totals;
      win = (acc_win + win * stay_win) / totals;
      discard.ready.push_back(ready);
      discard.win.push_back(win);
    }
    out.push_back(std::move(discard));
  }
  // Told as a graph of two depths would tell them: the depths, then each discard.
  const std::size_t told = 2 + kinds.size();
  for (std::size_t done = 1; done <= told; ++done)
    if (progress && progress(done, told)) return Unexpected(interruption());
  return true;
}

}  // namespace morvel
