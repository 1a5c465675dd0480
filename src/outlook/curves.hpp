// The value iterations over a graph: the ready and win curves, and the points curve.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "outlook/graph.hpp"
#include "outlook/request.hpp"
#include "shanten/portable.hpp"

namespace morvel {

// Two doubles updated by the same lane-wise IEEE operations (one vector instruction where the
// processor has them); each lane gets exactly the result the scalar operation would give.
#if MORVEL_GNU && !defined(MORVEL_NO_SIMD)
typedef double Pair __attribute__((vector_size(16)));

// Lane by lane, a where it is greater, else b.
inline Pair lane_max(Pair a, Pair b) { return a > b ? a : b; }
#else
// Where the compiler has no vector extension (or a build asks for none): the same operations,
// one lane after the other.
struct Pair {
  double lane[2];
  double operator[](std::size_t i) const { return lane[i]; }
  double& operator[](std::size_t i) { return lane[i]; }
  friend Pair operator+(Pair a, Pair b) { return {{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]}}; }
  friend Pair operator*(Pair a, Pair b) { return {{a.lane[0] * b.lane[0], a.lane[1] * b.lane[1]}}; }
  friend Pair operator/(Pair a, Pair b) { return {{a.lane[0] / b.lane[0], a.lane[1] / b.lane[1]}}; }
};

inline Pair lane_max(Pair a, Pair b) {
  return {{a.lane[0] > b.lane[0] ? a.lane[0] : b.lane[0], a.lane[1] > b.lane[1] ? a.lane[1] : b.lane[1]}};
}
#endif

// Working space of the iterations, kept by a caller that runs many so that each reuses the last's.
struct CurveBuffers {
  Vector<Pair> values, maxima;
  // What the curves read of a node's draws, the same at every step: each draw's weight, and per
  // node the weights of drawing nothing useful (lane 0 for the ready curve, which lists no
  // winning draw, lane 1 for the win curve).
  Vector<Pair> stay;
  Vector<std::uint8_t> weights;  // a far graph has millions of draws
};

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

// The stay pair of a node whose winning and other listed draws weigh `wins` and `drawn`.
inline Pair stay_weights(std::int64_t unseen_total, std::int64_t wins, std::int64_t drawn) {
  // Whole numbers, so one conversion gives the bits of adding them one by one.
  return Pair{static_cast<double>(unseen_total - drawn), static_cast<double>(unseen_total - wins - drawn)};
}

// What a node's `count` winning draws bring the points curve, summed in the order the
// curve's steps would use them: `part` gets (the sum of worth x unseen copies, the copies), and
// the copies are returned as a whole number.
inline std::int64_t win_worth(const std::uint8_t* kinds, const std::uint8_t* held, const double* worths,
                              std::size_t count, const UnseenTable& unseen, Pair& part) {
  double ws = 0.0, cs = 0.0;
  std::int64_t listed = 0;
  for (std::size_t w = 0; w < count; ++w) {
    const std::uint8_t c = unseen(kinds[w], held[w]);
    listed += c;
    cs = cs + static_cast<double>(c);
    ws = ws + worths[w] * static_cast<double>(c);
  }
  part = Pair{ws, cs};
  return listed;
}

// Told each draw step as it is done (1 .. max_draws); returning true abandons the iteration,
// which then fails with kInterrupted.
using StepDone = std::function<bool(std::int64_t step)>;

// Entry s is the start hand's chance of being ready (of having won) within s draws.
Outcome<std::pair<std::vector<double>, std::vector<double>>> curves(const Graph& graph, const Pool& pool,
                                                                    std::int64_t max_draws, CurveBuffers& buffers,
                                                                    const StepDone& step_done = nullptr);
std::pair<std::vector<double>, std::vector<double>> curves(const Graph& graph, const Pool& pool,
                                                           std::int64_t max_draws);
// The same for a graph whose `stay` and `weights` the caller has put in `buffers` already; the
// graph's win and draw kinds are not read.
Outcome<std::pair<std::vector<double>, std::vector<double>>> weighed_curves(const Graph& graph,
                                                                            std::int64_t unseen_total,
                                                                            std::int64_t max_draws,
                                                                            CurveBuffers& buffers,
                                                                            const StepDone& step_done);

// Entry s is the mean worth of a win within s draws, each landing chosen for the highest
// expected worth; `worths` prices the graph's pricing entries in their order.
Outcome<std::vector<double>> points_curve(const Graph& graph, const Pool& pool, std::int64_t max_draws,
                                          std::span<const double> worths);
// The same for a graph whose `weights` the caller has put in `buffers` already, with `stay`
// both lanes the weight of the draws that change nothing, and `win_part` each node's as
// `win_worth` gives it.
Outcome<std::vector<double>> weighed_points_curve(const Graph& graph, std::int64_t unseen_total,
                                                  std::int64_t max_draws, std::span<const Pair> win_part,
                                                  CurveBuffers& buffers, const StepDone& step_done);

}  // namespace morvel
