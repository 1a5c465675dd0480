/*
 * Prices every node's winning draws through the pricer, sums them into one pair per node, then
 * runs a single iteration over those pairs that fills the chances and the points curves together.
 */
#include "outlook/points.hpp"

namespace morvel {

Outcome<PointsCurves> priced_outlook(const Graph& g, const UnseenTable& unseen, std::int64_t unseen_total,
                                     std::int64_t max_draws, Pricer& pricer, CurveBuffers& buffers,
                                     PointsBuffers& points, std::pair<std::vector<double>, std::vector<double>>& chances,
                                     const StepDone& step_done) {
  const std::size_t n = g.size();
  // The loop reads a hand by node index, so a graph built without hands is refused here.
  if (g.hands.size() != n) return Unexpected(fault("a priced graph keeps every node's hand"));
  const bool zero_is_no_win = pricer.zero_is_no_win();
  points.win_part.resize(n);
  Stay* stay = buffers.stay.data();
  std::uint8_t kinds[kKinds], held[kKinds];
  double counted_worths[kKinds];
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t first = g.win_start[i], count = g.win_start[i + 1] - first;
    // Written explicitly because the reused list may still hold an earlier graph's pair.
    if (count == 0) {
      points.win_part[i] = Pair{0.0, 0.0};
      continue;
    }
    const Counts hand = counts_of(g.hands[i]);
    std::size_t counted = 0;
    for (std::uint32_t w = 0; w < count; ++w) {
      const std::uint8_t kind = g.win_kinds[first + w];
      auto priced = pricer.worth(hand, kind);
      if (!priced) return Unexpected(priced.error());
      // A skipped win joins neither the pair nor the count subtracted below, so its copies remain
      // in the win stay.
      if (zero_is_no_win && *priced == 0.0) continue;
      kinds[counted] = kind;
      held[counted] = g.win_held[first + w];
      counted_worths[counted++] = *priced;
    }
    // With a ready stay of 70 and 8 copies that count, the win stay becomes 62.
    const std::int64_t wins = win_worth(kinds, held, counted_worths, counted, unseen, points.win_part[i]);
    // The ready lane's stay less the wins that count is the win lane's.
    stay[i].win = static_cast<std::uint8_t>(stay[i].ready - wins);
  }
  PointsCurves out;
  if (!priced_curves(g, unseen_total, max_draws, points.win_part, buffers, chances, out.expected, out.win, out.mean,
                     step_done))
    return Unexpected(interruption());
  return out;
}

}  // namespace morvel
