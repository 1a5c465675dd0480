// Ranking the discards of a drawn hand in one call. Every discard that keeps the shanten
// leaves a resting hand whose outlook graph is the part of one shared graph that its root
// reaches: a hand's depth is its shanten below the drawn hand's, the same from every root, so
// each hand is expanded once for all discards, and each discard's curves run on its part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "outlook/solver.hpp"

namespace morvel {

struct RankedDiscard {
  std::uint8_t kind;
  std::vector<double> ready, win;  // as `solve` gives them for the hand less this tile, with the
                                   // tile counted as visible
};

class Ranker {
 public:
  // What `rank` polls between pieces of work; returning true abandons the call.
  using Cancelled = std::function<bool()>;
  static constexpr const char* kInterrupted = "interrupted";

  explicit Ranker(Kernel kernel);

  // Every discard of `counts` (a drawn hand: 14 tiles less three per meld) whose removal keeps
  // the shanten, in kind order, with the curves `Solver::solve` gives for the hand less that
  // tile and `visible` plus that tile, bit for bit. Refusals come before any graph work where
  // they can; an abandoned call fails with kInterrupted.
  Outcome<std::vector<RankedDiscard>> rank(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                           std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                           std::uint8_t player_count, Beam beam, const Cancelled& cancelled);

  // Counts the shared graphs built, for tests of reuse.
  std::uint64_t graphs_built() const { return graphs_built_; }

 private:
  struct Key {
    Counts counts;
    std::uint8_t num_melds, player_count;
    std::uint32_t limit;
    Beam beam;
    bool operator==(const Key&) const = default;
  };
  // The graph of every root at once; roots are nodes 0 .. roots - 1 in discard order.
  Outcome<std::shared_ptr<const Graph>> shared_graph(const Key& key, std::span<const Counts> roots,
                                                     const Cancelled& cancelled);

  Solver solver_;  // the kernel, the expansion routine and its acceptance cache
  // The last shared graph, so that asking again for the same hand runs only the curves.
  std::optional<Key> last_key_;
  std::shared_ptr<const Graph> last_graph_;
  std::uint64_t graphs_built_ = 0;
};

}  // namespace morvel
