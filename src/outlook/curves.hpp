// The value iterations over a graph: the ready and win curves, and the points curve.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "outlook/graph.hpp"
#include "outlook/request.hpp"

namespace morvel {

// Two doubles updated by the same lane-wise IEEE operations (one vector instruction where the
// processor has them); each lane gets exactly the result the scalar operation would give.
typedef double Pair __attribute__((vector_size(16)));

// Working space of the iterations, kept by a caller that runs many so that each reuses the last's.
struct CurveBuffers {
  std::vector<Pair> values, maxima, stay;
  std::vector<std::uint8_t> weights;  // a far graph has millions of draws
};

// Told each draw step as it is done (1 .. max_draws); returning true abandons the iteration,
// which then fails with kInterrupted.
using StepDone = std::function<bool(std::int64_t step)>;

// Entry s is the start hand's chance of being ready (of having won) within s draws.
Outcome<std::pair<std::vector<double>, std::vector<double>>> curves(const Graph& graph, const Pool& pool,
                                                                    std::int64_t max_draws, CurveBuffers& buffers,
                                                                    const StepDone& step_done = nullptr);
std::pair<std::vector<double>, std::vector<double>> curves(const Graph& graph, const Pool& pool,
                                                           std::int64_t max_draws);

// Entry s is the mean worth of a win within s draws, each landing chosen for the highest
// expected worth; `worths` prices the graph's pricing entries in their order.
Outcome<std::vector<double>> points_curve(const Graph& graph, const Pool& pool, std::int64_t max_draws,
                                          std::span<const double> worths);

}  // namespace morvel
