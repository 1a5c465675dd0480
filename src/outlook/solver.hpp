// The single-player outlook solver: a resting hand's graph from the graph cache, and from it the
// ready and win curves, the pricing entries and the points curve. Plain C++; nothing here knows
// about Python.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "outlook/caches.hpp"
#include "outlook/changes.hpp"
#include "outlook/expansion.hpp"
#include "outlook/graph.hpp"
#include "outlook/keys.hpp"
#include "outlook/points.hpp"
#include "outlook/request.hpp"
#include "shanten/kernel.hpp"

namespace morvel {

// What `Solver::outlook` answers of a resting hand.
struct HandOutlook {
  std::int8_t shanten = 0;
  ProbeResult after_draw{};  // the shanten after each draw
  std::vector<double> ready, win;
  PointsCurves points;  // with a pricer
};

// A curve request ready for its value iteration.
struct Prepared {
  std::shared_ptr<const Graph> graph;
  Pool pool;
};

class Solver {
 public:
  static constexpr std::uint64_t kNodeBudget = 200000;

  // The kernel may be shared with other objects built from the same tables; it never changes.
  explicit Solver(std::shared_ptr<const Kernel> kernel);
  explicit Solver(Kernel kernel);

  // The graph of a resting hand from the graph cache, built and cached on a miss; an abandoned
  // build is not cached.
  Outcome<std::shared_ptr<const Graph>> graph(const Counts& counts, std::uint8_t num_melds,
                                              std::uint8_t player_count, std::uint32_t max_draws, Beam beam,
                                              const Cancelled& cancelled = nullptr,
                                              const DepthsBuilt& depths_built = nullptr);
  Outcome<Prepared> prepared(const Request& request);

  Outcome<std::pair<std::vector<double>, std::vector<double>>> solve(
      std::span<const std::uint8_t> counts, std::uint8_t num_melds, std::int64_t max_draws,
      std::span<const std::uint8_t> visible, std::uint8_t player_count, Beam beam);
  // A resting hand's shanten, its shanten after each draw, and the curves `solve` gives, bit
  // for bit. Unlike `solve` it checks the whole request before any graph work (the copies seen
  // and held, the pool against the draws), and it can be stopped: `cancelled` is polled while
  // the graph is built and the curves run. `progress` is told (done, total) after each depth of
  // a graph it builds and after each draw step; total is the graph's depths (the start hand's
  // shanten, at least 0 and at most `max_draws`, plus one) and `max_draws` together. With
  // `pricer` the hand's completions are priced (its check comes before any graph work) and the
  // points come from the same iteration as the chances, which then count as wins only what
  // the pricer says are. With `changes` asking for any, the curves are those of the model of
  // hand changes (the graph built for this call alone, told as one depth), and with none
  // exactly today's.
  Outcome<HandOutlook> outlook(std::span<const std::uint8_t> counts, std::uint8_t num_melds, std::int64_t max_draws,
                               std::span<const std::uint8_t> visible, std::uint8_t player_count, Beam beam,
                               const Cancelled& cancelled, const Progress& progress = nullptr,
                               Pricer* pricer = nullptr, const Changes& changes = {});
  Outcome<std::vector<PricingEntry>> pricing_entries(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                                     std::int64_t max_draws, std::uint8_t player_count, Beam beam);
  Outcome<std::vector<double>> points_curve(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                            std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                            std::span<const double> worths, std::uint8_t player_count, Beam beam);

  const Kernel& kernel() const { return expander_.kernel(); }
  Expander& expander() { return expander_; }
  const Expander& expander() const { return expander_; }
  std::size_t cached_graphs() const { return graphs_.size(); }
  std::uint64_t cached_nodes() const { return graphs_.total(); }
  // Counts the graphs actually built, for tests of cache reuse.
  std::uint64_t graphs_built() const { return graphs_built_; }

 private:
  Expander expander_;
  BudgetCache<GraphKey, Graph, KeyHash> graphs_{kNodeBudget};
  std::uint64_t graphs_built_ = 0;
};

}  // namespace morvel
