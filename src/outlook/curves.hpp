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
#include "core/portable.hpp"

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

// The four values of a priced iteration: the chances (ready, win) and the points (expected
// worth, win chance of the play that maximises it).
struct Quad {
  Pair chances, points;
};

// A node's weights of drawing nothing useful, whole numbers below the pool's 136 tiles: bytes,
// not the two doubles the steps use, since a far graph has millions of nodes.
struct Stay {
  std::uint8_t ready, win;  // the ready curve's (which lists no winning draw), the win curve's
  Pair pair() const { return Pair{static_cast<double>(ready), static_cast<double>(win)}; }
};

// Working space of the iterations, kept by a caller that runs many so that each reuses the last's.
struct CurveBuffers {
  Vector<Pair> values, maxima;
  Vector<Quad> quads, quad_maxima;
  // What the curves read of a node's draws, the same at every step: each draw's weight, and per
  // node the weights of drawing nothing useful (lane 0 for the ready curve, which lists no
  // winning draw, lane 1 for the win curve, whose winning draws are the ones that count).
  Vector<Stay> stay;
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

// What a node's `count` winning draws bring the points, summed in the order the steps would
// use them: `part` gets (the sum of worth x unseen copies, the copies), and the copies are
// returned as a whole number.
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

// Weighs the draws of one node after another, as the caller lists them: each draw's weight,
// and per node the stay pair (the weights of drawing nothing useful: lane 0 for the ready curve,
// which lists no winning draw, lane 1 for the win curve).
class NodeWeights {
 public:
  NodeWeights(const UnseenTable& unseen, std::int64_t unseen_total) : unseen_(unseen), total_(unseen_total) {}
  void win(std::uint8_t kind, std::uint8_t held) { wins_ += unseen_(kind, held); }
  std::uint8_t draw(std::uint8_t kind, std::uint8_t held) {
    const std::uint8_t c = unseen_(kind, held);
    drawn_ += c;
    return c;
  }
  // The stay pair of the node weighed since the last call; the next node starts afresh. Whole
  // numbers, so one conversion each gives the bits of adding them one by one.
  Stay stay() {
    const Stay out{static_cast<std::uint8_t>(total_ - drawn_), static_cast<std::uint8_t>(total_ - wins_ - drawn_)};
    wins_ = drawn_ = 0;
    return out;
  }

 private:
  const UnseenTable& unseen_;
  std::int64_t total_, wins_ = 0, drawn_ = 0;
};

// Each draw's weight into `buffers.weights` and each node's stay pair into `buffers.stay`, from
// the pool of `unseen` and `unseen_total` tiles: what the iterations read of a graph.
void weigh(const Graph& g, const UnseenTable& unseen, std::int64_t unseen_total, CurveBuffers& buffers);

// Told each draw step as it is done (1 .. max_draws); returning true abandons the iteration,
// which then fails with Code::interrupted.
using StepDone = std::function<bool(std::int64_t step)>;

// Entry s is the start hand's chance of being ready (of having won) within s draws.
Outcome<std::pair<std::vector<double>, std::vector<double>>> curves(const Graph& graph, const Pool& pool,
                                                                    std::int64_t max_draws, CurveBuffers& buffers,
                                                                    const StepDone& step_done = nullptr);
std::pair<std::vector<double>, std::vector<double>> curves(const Graph& graph, const Pool& pool,
                                                           std::int64_t max_draws);
// The same for a graph weighed into `buffers` already.
Outcome<std::pair<std::vector<double>, std::vector<double>>> weighed_curves(const Graph& graph,
                                                                            std::int64_t unseen_total,
                                                                            std::int64_t max_draws,
                                                                            CurveBuffers& buffers,
                                                                            const StepDone& step_done);

// Entry s is the mean worth of a win within s draws, each landing chosen for the highest
// expected worth; `worths` prices the graph's pricing entries in their order, each a win
// whatever its worth.
Outcome<std::vector<double>> points_curve(const Graph& graph, const Pool& pool, std::int64_t max_draws,
                                          std::span<const double> worths);

// The ready and win curves and the points of the worth-maximising play at once, on a graph
// weighed into `buffers` whose stay pairs count as wins only the draws `win_part` lists: per
// node (the sum of worth x unseen copies, the copies) of those. Each lane makes the operations
// of its own iteration in their order, so the chances are the bits `weighed_curves` gives for
// the same weights, and the points those of `points_curve` where every win counts. Fills
// `chances` and, per step, the expected worth, the win chance and their quotient (0 where the
// chance is) into `expected`, `win` and `mean`.
bool priced_curves(const Graph& graph, std::int64_t unseen_total, std::int64_t max_draws,
                   std::span<const Pair> win_part, CurveBuffers& buffers,
                   std::pair<std::vector<double>, std::vector<double>>& chances, std::vector<double>& expected,
                   std::vector<double>& win, std::vector<double>& mean, const StepDone& step_done);

}  // namespace morvel
