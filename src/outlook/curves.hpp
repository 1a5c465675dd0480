// The value iterations over a graph, shared by the solver and the discard ranker.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "outlook/solver.hpp"

namespace morvel {

// Two doubles updated by the same lane-wise IEEE operations (one vector instruction where the
// processor has them); each lane gets exactly the result the scalar operation would give.
typedef double Pair __attribute__((vector_size(16)));

// A node's unseen count of each kind by the copies it holds: outside[k] less the holding,
// never below 0. Draw and win records carry their holding, so no per-node row is needed.
class UnseenTable {
 public:
  explicit UnseenTable(const Counts& outside) {
    for (std::size_t k = 0; k < kKinds; ++k)
      for (std::size_t held = 0; held < 5; ++held)
        count_[5 * k + held] = static_cast<std::uint8_t>(outside[k] > held ? outside[k] - held : 0);
  }
  std::uint8_t operator()(std::uint8_t kind, std::uint8_t held) const {
    return count_[5 * std::size_t{kind} + std::min<std::size_t>(held, 4)];
  }

 private:
  std::array<std::uint8_t, 5 * kKinds> count_{};
};

// The steps at which a node of depth `depth` needs computing. Below the first its values are
// still exactly +0.0 (a node of shanten s can be ready after s draws at the earliest and win
// after s + 1), so both buffers keep their initial values; past the last, nothing that reaches
// the start hand's curve reads them any more.
struct StepWindow {
  std::int64_t first, last;
  StepWindow(std::int64_t start_shanten, std::int64_t depth, std::int64_t max_draws)
      : first(std::max<std::int64_t>(1, start_shanten - depth)), last(max_draws - depth) {}
  bool holds(std::int64_t step) const { return step >= first && step <= last; }
};

// Ready (lane 0) and win (lane 1) curves of `root` in one pass per step. `each_level(d, f)`
// calls f on every node id of depth d that takes part; `values` has two entries per graph
// node, the two buffers, and only those of taking part are read or written. The arithmetic of
// each lane, and its order, is the one of the separate ready and win iterations, so the bits
// are theirs.
// Landings ahead of the one being read whose values are fetched early; the reads jump about a
// whole depth of the graph, which rarely fits the nearest cache.
inline constexpr std::ptrdiff_t kPrefetch = 32;

template <class EachLevel>
std::pair<std::vector<double>, std::vector<double>> fused_curves(const Graph& g, std::uint32_t root,
                                                                 std::size_t depths, EachLevel&& each_level,
                                                                 const UnseenTable& unseen,
                                                                 std::int64_t unseen_total, std::int64_t max_draws,
                                                                 Pair* values) {
  const std::size_t n = g.size();
  Pair* prev = values;
  Pair* next = values + n;
  for (std::size_t d = 0; d < depths; ++d)
    each_level(d, [&](std::uint32_t i) { prev[i] = next[i] = Pair{g.ready[i] ? 1.0 : 0.0, 0.0}; });
  std::pair<std::vector<double>, std::vector<double>> result;
  result.first.reserve(static_cast<std::size_t>(max_draws) + 1);
  result.second.reserve(static_cast<std::size_t>(max_draws) + 1);
  result.first.push_back(prev[root][0]);
  result.second.push_back(prev[root][1]);

  const auto total = static_cast<double>(unseen_total);
  const Pair totals = {total, total};
  const std::int64_t s0 = g.start_shanten;
  const std::uint32_t* last_id = g.ids.empty() ? nullptr : &g.ids.back();
  for (std::int64_t step = 1; step <= max_draws; ++step) {
    for (std::size_t d = 0; d < depths; ++d) {
      if (!StepWindow(s0, static_cast<std::int64_t>(d), max_draws).holds(step)) continue;
      each_level(d, [&](std::uint32_t i) {
        const Pair own = prev[i];
        // The ready lane skips the winning draws, the win lane counts them first; both are
        // whole numbers, so one conversion gives the bits of adding them one by one.
        std::int64_t wins = 0;
        for (std::uint32_t w = g.win_start[i]; w < g.win_start[i + 1]; ++w)
          wins += unseen(g.win_kinds[w], g.win_held[w]);
        Pair acc = {0.0, static_cast<double>(wins)};
        std::int64_t drawn = 0;
        for (std::uint32_t d2 = g.draw_start[i]; d2 < g.draw_start[i + 1]; ++d2) {
          const Graph::Draw& draw = g.draws[d2];
          const std::uint8_t c = unseen(draw.kind, draw.held);
          // Starting from the node's own values keeps the drawn tile thrown away as a choice.
          Pair best = own;
          const std::uint32_t* id = g.ids.data() + draw.first;
          for (const std::uint32_t* end = id + draw.count; id != end; ++id) {
            __builtin_prefetch(prev + *std::min(id + kPrefetch, last_id));
            const Pair v = prev[*id];
            best = v > best ? v : best;
          }
          const auto weight = static_cast<double>(c);
          acc = acc + Pair{weight, weight} * best;
          drawn += c;
        }
        const Pair stay = {static_cast<double>(unseen_total - drawn),
                           static_cast<double>(unseen_total - wins - drawn)};
        next[i] = (acc + own * stay) / totals;
      });
    }
    std::swap(prev, next);
    result.first.push_back(prev[root][0]);
    result.second.push_back(prev[root][1]);
  }
  return result;
}

}  // namespace morvel
