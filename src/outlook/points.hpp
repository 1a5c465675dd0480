// The points stage: a graph's completions priced once for the start hand they are reached
// from, and the curves of the play that maximises the points to expect beside the chances.
// Whatever prices them (the scorer, a caller's function) sits behind `Pricer`, so nothing here
// knows how a hand scores.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "outlook/curves.hpp"
#include "outlook/graph.hpp"
#include "outlook/request.hpp"

namespace morvel {

// A priced outlook over 0 .. max_draws draws: for the play that maximises the points to
// expect, those points (`expected`), its chance of winning (`win`) and the mean points of its
// win (`mean`: expected / win, 0 where it cannot win).
struct PointsCurves {
  std::vector<double> expected, win, mean;
  bool empty() const { return expected.empty(); }
};

// What each completion is worth. A call prices the completions reached from each of its start
// hands: the resting hand asked about, or the hand each discard of a drawn hand leaves.
class Pricer {
 public:
  virtual ~Pricer() = default;
  // Whether a completion worth exactly 0 is no win: its draw then changes nothing, for the
  // chances and for the choices alike. Otherwise it is a win worth nothing.
  virtual bool zero_is_no_win() const = 0;
  // The pricing's own refusal of the call's hand (13 or 14 tiles less three per meld) with
  // `visible` seen, before any graph work.
  virtual Outcome<void> check(const Counts& hand, const Counts& visible) = 0;
  // Readies the completions reached from resting hand `start`, `visible` seen; `discarded`
  // names the kind a drawn hand gave up for it, which `visible` counts already.
  virtual Outcome<void> begin(const Counts& start, const Counts& visible, std::optional<std::uint8_t> discarded) = 0;
  // The worth of drawing `kind` to the ready hand `ready`, reached from the last start begun.
  virtual Outcome<double> worth(const Counts& ready, std::uint8_t kind) = 0;
};

// Working space of a priced iteration, kept by a caller that runs many.
struct PointsBuffers {
  Vector<Pair> win_part;  // per node: (worth x copies, copies) of the wins that count
};

// Prices the wins of `g` (weighed into `buffers` already, for the start `pricer` has begun;
// its hands kept) and runs the chances and the points in one iteration: the ready and win
// curves into `chances`, the points curves returned. Where the pricer says a worth of 0 is no
// win, such draws count as changing nothing in every curve.
Outcome<PointsCurves> priced_outlook(const Graph& g, const UnseenTable& unseen, std::int64_t unseen_total,
                                     std::int64_t max_draws, Pricer& pricer, CurveBuffers& buffers,
                                     PointsBuffers& points, std::pair<std::vector<double>, std::vector<double>>& chances,
                                     const StepDone& step_done = nullptr);

}  // namespace morvel
