// The single-player outlook solver: node expansion, the outlook graph, request preparation
// and the ready and win curves. Plain C++; nothing here knows about Python.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "outlook/caches.hpp"
#include "shanten/kernel.hpp"

namespace morvel {

// A request the solver refuses carries its message; a fault is a broken internal invariant
// that no request should be able to reach.
struct SolverError {
  std::string message;
  bool fault = false;
};
template <class T>
using Outcome = std::expected<T, SolverError>;

using Beam = std::optional<std::uint32_t>;

// The kinds in play, in the order every scan of the solver visits them.
Result<std::span<const std::uint8_t>> kind_table(std::uint8_t player_count);

// A count vector with every count 0..4, packed exactly as its four radix indexes.
struct HandKey {
  std::uint64_t suits;  // three 21-bit indexes
  std::uint32_t honors;
  bool operator==(const HandKey&) const = default;
};
std::optional<HandKey> hand_key(const Counts& counts);
// The counts a key was made from.
Counts counts_of(const HandKey& key);
// The key of that hand with one more tile of `kind`, which it holds fewer than four times.
HandKey key_with(const HandKey& key, std::uint8_t kind);

struct ExpansionKey {
  HandKey hand;
  std::uint8_t num_melds, player_count;
  bool expandable, has_beam;
  std::uint32_t beam;
  bool operator==(const ExpansionKey&) const = default;
};

struct AcceptanceKey {
  HandKey hand;
  std::uint8_t num_melds, player_count;
  std::int8_t shanten;
  bool operator==(const AcceptanceKey&) const = default;
};

struct GraphKey {
  HandKey hand;
  std::uint8_t num_melds, player_count;
  bool has_beam;
  std::uint32_t max_draws, beam;
  bool operator==(const GraphKey&) const = default;
};

struct KeyHash {
  std::size_t operator()(const HandKey& k) const;
  std::size_t operator()(const ExpansionKey& k) const;
  std::size_t operator()(const AcceptanceKey& k) const;
  std::size_t operator()(const GraphKey& k) const;
};

// Immutable once built; shared between the cache and the graphs being built from it.
struct Expansion {
  struct Draw {
    std::uint8_t kind;
    std::uint32_t first, count;  // into `hands`
  };
  std::vector<std::uint8_t> wins;  // kinds whose draw completes the hand, in table order
  std::vector<Draw> landings;      // shanten-lowering draws that have landings, in table order
  std::vector<Counts> hands;       // the landing hands of every draw, back to back
  std::vector<HandKey> keys;       // the key of each hand, so graphs need not recompute them
  std::int8_t shanten = 0;

  std::span<const Counts> hands_of(const Draw& d) const { return {hands.data() + d.first, d.count}; }
};

// Immutable once built. Per-node lists are flat arrays with start offsets, so a graph is
// a handful of allocations whatever its size.
struct Graph {
  // The landings of a draw depend only on the hand the draw makes (the drawn tile is never a
  // gain-keeping discard, since throwing it back restores the shanten before the draw), so
  // the draws of every node that make one hand share one run of `ids`: a hub.
  struct Hub {
    std::uint32_t first;  // into `ids`
    std::uint8_t count;   // landings, one per discarded kind at most
  };
  struct Draw {
    std::uint32_t hub;  // into `hubs`
    std::uint8_t kind;
    std::uint8_t held;  // copies of `kind` in the node's hand, for its unseen count
  };
  std::vector<Counts> nodes;  // empty in a graph kept for its curves alone
  std::vector<std::uint8_t> ready;
  std::vector<std::uint32_t> win_start;   // node count + 1 offsets into win_kinds
  std::vector<std::uint8_t> win_kinds;
  std::vector<std::uint8_t> win_held;     // beside win_kinds, like Draw::held
  std::vector<std::uint32_t> draw_start;  // node count + 1 offsets into draws
  std::vector<Draw> draws;
  std::vector<std::uint32_t> ids;
  // Node ids are breadth-first, so each depth is one id range: depth d is
  // [level_start[d], level_start[d + 1]). A node of depth d has shanten start_shanten - d.
  std::vector<std::uint32_t> level_start;
  std::vector<Hub> hubs;                 // in order of their first draw
  std::vector<std::uint32_t> hub_level;  // like level_start: the hubs of each depth's draws
  std::int8_t start_shanten = 0;

  std::size_t size() const { return ready.size(); }
  std::span<const std::uint8_t> wins(std::size_t node) const {
    return {win_kinds.data() + win_start[node], win_start[node + 1] - win_start[node]};
  }
  std::span<const Draw> landings(std::size_t node) const {
    return {draws.data() + draw_start[node], draw_start[node + 1] - draw_start[node]};
  }
  std::span<const std::uint32_t> landing_ids(const Draw& d) const {
    return {ids.data() + hubs[d.hub].first, hubs[d.hub].count};
  }
};

// A completion the caller prices: a graph node's hand and a kind whose draw completes it.
struct PricingEntry {
  Counts counts;
  std::uint8_t kind;
};

// A node's unseen count of kind k is outside[k] less the copies it holds, never below 0;
// kept per request rather than as a row per node, since every draw record knows its holding.
struct Prepared {
  Counts outside{};  // copies neither visible nor, for kinds out of play, in the game at all
  std::shared_ptr<const Graph> graph;
  std::int64_t unseen_total = 0;
};

// The ready and win curves by value iteration over the graph: entry s is the start hand's
// chance of being ready (of having won) within s draws.
std::pair<std::vector<double>, std::vector<double>> curves(const Graph& graph, const Counts& outside,
                                                           std::int64_t unseen_total, std::int64_t max_draws);

class Solver {
 public:
  static constexpr std::size_t kExpansionBound = 25000, kExpansionTrim = 3125;
  static constexpr std::size_t kAcceptanceBound = 50000, kAcceptanceTrim = 6250;
  static constexpr std::uint64_t kNodeBudget = 200000;

  // The kernel may be shared with other objects built from the same tables; it never changes.
  explicit Solver(std::shared_ptr<const Kernel> kernel);
  explicit Solver(Kernel kernel);

  Outcome<std::shared_ptr<const Expansion>> expand(const Counts& counts, std::uint8_t num_melds,
                                                   std::uint8_t player_count, Beam beam,
                                                   bool expandable);
  // The expansion of one hand without touching the expansion cache: returns its shanten and
  // leaves its wins, draws and landing hands in the buffers below until the next call.
  // `known(kind)`, when given, may spare the landings of a shanten-lowering draw whose hand
  // the caller has met before: kKnownEmpty leaves the draw out as having none, kKnown keeps it
  // as a draw with no hands (count 0), kUnknown has them found as usual.
  static constexpr int kUnknown = -1, kKnownEmpty = 0, kKnown = 1;
  Outcome<std::int8_t> compute_expansion(const Counts& counts, std::uint8_t num_melds,
                                         std::uint8_t player_count, Beam beam, bool expandable,
                                         const std::function<int(std::uint8_t)>& known = nullptr);
  std::span<const std::uint8_t> expansion_wins() const { return wins_; }
  std::span<const Expansion::Draw> expansion_draws() const { return draws_; }
  std::span<const Counts> expansion_hands() const { return hands_; }
  // Bit k for every shanten-lowering draw of kind k that the last expansion looked at.
  std::uint64_t expansion_lowering() const { return lowering_; }
  Outcome<std::vector<Counts>> landings(const Counts& hand, std::uint8_t drawn_kind,
                                        std::int8_t gained_shanten, std::uint8_t num_melds,
                                        std::uint8_t player_count, Beam beam);
  Outcome<std::int64_t> acceptance(const Counts& hand, std::uint8_t num_melds,
                                   std::uint8_t player_count, std::int8_t shanten);
  Outcome<std::shared_ptr<const Graph>> graph(const Counts& counts, std::uint8_t num_melds,
                                              std::uint8_t player_count, std::uint32_t max_draws,
                                              Beam beam);
  Outcome<Prepared> prepared(const Counts& counts, std::uint8_t num_melds, std::int64_t max_draws,
                             const Counts& visible, std::uint8_t player_count, Beam beam);
  Outcome<std::pair<std::vector<double>, std::vector<double>>> solve(
      std::span<const std::uint8_t> counts, std::uint8_t num_melds, std::int64_t max_draws,
      std::span<const std::uint8_t> visible, std::uint8_t player_count, Beam beam);

  Outcome<std::vector<PricingEntry>> pricing_entries(std::span<const std::uint8_t> counts,
                                                     std::uint8_t num_melds, std::int64_t depth,
                                                     std::uint8_t player_count, Beam beam);
  Outcome<std::vector<double>> points_curve(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                            std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                            std::span<const double> worths, std::uint8_t player_count,
                                            Beam beam);

  const Kernel& kernel() const { return *kernel_; }
  std::size_t cached_expansions() const { return expansions_.size(); }
  std::size_t cached_acceptances() const { return acceptances_.size(); }
  std::size_t cached_graphs() const { return graphs_.size(); }
  std::uint64_t cached_nodes() const { return graphs_.total(); }
  // Counts the expansions and graphs actually computed, for tests of cache reuse.
  std::uint64_t expansions_built() const { return expansions_built_; }
  std::uint64_t graphs_built() const { return graphs_built_; }

 private:
  std::shared_ptr<const Kernel> kernel_;
  InsertionCache<ExpansionKey, std::shared_ptr<const Expansion>, KeyHash> expansions_{
      kExpansionBound, kExpansionTrim};
  InsertionCache<AcceptanceKey, std::int64_t, KeyHash> acceptances_{kAcceptanceBound,
                                                                    kAcceptanceTrim};
  BudgetCache<GraphKey, Graph, KeyHash> graphs_{kNodeBudget};
  std::uint64_t expansions_built_ = 0, graphs_built_ = 0;

  // The two length checks of the curve requests, then `prepared`.
  Outcome<Prepared> prepared_request(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                     std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                     std::uint8_t player_count, Beam beam);

  // Appends the landings to `out`; the scratch buffers below keep the hot path free of
  // allocations once they have grown.
  Outcome<std::size_t> append_landings(const Counts& hand, std::uint8_t drawn_kind, std::int8_t gained_shanten,
                                       std::uint8_t num_melds, std::uint8_t player_count, Beam beam,
                                       std::vector<Counts>& out);
  std::vector<Counts> scan_;
  std::vector<std::pair<std::int64_t, std::uint32_t>> ranked_;
  std::vector<Counts> hands_;
  std::vector<Expansion::Draw> draws_;
  std::vector<std::uint8_t> wins_;
  std::uint64_t lowering_ = 0;
};

}  // namespace morvel
