// Ranking the discards of a drawn hand in one call. Every discard that keeps the shanten
// leaves a resting hand whose outlook graph is the part of one shared graph that its root
// reaches: a hand's depth is its shanten below the drawn hand's, the same from every root, so
// each hand is expanded once for all discards, and each discard's curves run on its part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "outlook/changes.hpp"
#include "outlook/curves.hpp"
#include "outlook/expansion.hpp"
#include "outlook/graph.hpp"
#include "outlook/keys.hpp"
#include "outlook/near.hpp"
#include "outlook/points.hpp"
#include "outlook/request.hpp"
#include "shanten/kernel.hpp"

namespace morvel {

class ThreadLender;

struct RankedDiscard {
  std::uint8_t kind;
  std::vector<double> ready, win;  // as `Solver::solve` gives them for the hand less this tile,
                                   // with the tile counted as visible; with a pricer, as
                                   // `Solver::outlook` gives them with it
  ProbeResult after_draw;          // the shanten of the hand less this tile after each draw
  PointsCurves points;             // with a pricer, as `Solver::outlook` gives them
};

// How a ranking is read best first: by the chance of having won within the draws, then of
// being ready, then the lower kind; or by the points to expect first, where priced.
enum class Order : std::uint8_t { win, points };
void order_best_first(std::vector<RankedDiscard>& discards, Order order = Order::win);

class Ranker {
 public:
  // What `rank` polls between pieces of work; returning true abandons the call.
  using Cancelled = morvel::Cancelled;
  // Told `(done, total)` after each depth of the shared graph and each discard's curves, so a
  // caller can show how far a long call has come; returning true abandons it.
  using Progress = morvel::Progress;

  explicit Ranker(std::shared_ptr<const Kernel> kernel);
  explicit Ranker(Kernel kernel);
  Ranker(Ranker&&) noexcept;
  Ranker& operator=(Ranker&&) noexcept;
  ~Ranker();

  // Every discard of `counts` (a drawn hand: 14 tiles less three per meld) whose removal keeps
  // the shanten, in kind order, with the curves `Solver::solve` gives for the hand less that
  // tile and `visible` plus that tile, bit for bit. Refusals come before any graph work where
  // they can; an abandoned call fails with Code::interrupted. `progress` is told (done, total) after
  // each depth of the shared graph it builds, once the graph is there, and after each discard:
  // total is the graph's depths and the discards together. It is not told anything when no
  // discard keeps the shanten. With `pricer`, each discard's completions are priced for the
  // hand it leaves (begun with that hand, the tile seen) and its points and chances come from
  // one iteration, as `Solver::outlook` gives them; a refusal of the pricer ends the call, its
  // check of the hand before any graph work. With `changes` asking for any, each discard's
  // curves are `Solver::outlook`'s with the same changes, and `progress` is told (done, total)
  // after each discard alone.
  Outcome<std::vector<RankedDiscard>> rank(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                           std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                           std::uint8_t player_count, Beam beam, const Cancelled& cancelled,
                                           const Progress& progress = nullptr, Pricer* pricer = nullptr,
                                           const Changes& changes = {});

  // Up to `threads` threads, the calling one among them, for a far ranking: each depth of its
  // shared graph with at least `least` nodes, and the discards' curves once the graph has that
  // many. Any number gives the same answers, bit for bit; a near ranking stays on the calling
  // thread, since starting threads costs more than its work. One thread unless set.
  // With `lender`, each such piece of work runs on the calling thread and what the lender lends
  // of the rest, which may be none.
  void set_threads(std::size_t threads, std::size_t least = kThreadedLeast, ThreadLender* lender = nullptr);
  static constexpr std::size_t kThreadedLeast = std::size_t{1} << 14;

  const Kernel& kernel() const { return expander_.kernel(); }
  // Counts the shared graphs built, for tests of reuse.
  std::uint64_t graphs_built() const { return graphs_built_; }

 private:
  // The graph of every root at once; roots are nodes 0 .. roots - 1 in discard order. With
  // `with_hands` it keeps every node's hand, for the pricing entries.
  Outcome<const SharedGraph*> shared_graph(const GraphKey& key, std::span<const HandKey> roots, bool with_hands,
                                           const Cancelled& cancelled, const DepthsBuilt& depths_built);

  // The lists every call needs, kept from call to call with their capacity while they are small.
  struct Workspace;
  struct ChangedRequest {
    std::uint8_t num_melds, player_count;
    Beam beam;
    const Changes& changes;
  };
  // The curves of the discard of `kind` from `hand` on the part in the workspace, weighed for
  // the pool `own` and `unseen` already; all but its `after_draw`.
  Outcome<RankedDiscard> discard_curves(Workspace& work, const Counts& hand, const Counts& visible, std::uint8_t kind,
                                        const Pool& own, const UnseenTable& unseen, std::int64_t max_draws,
                                        const Cancelled& cancelled, Pricer* pricer);
  // The unpriced curves of every discard, `kinds[r]` being root r of `graph`, shared by the
  // ranking's threads.
  Outcome<std::vector<RankedDiscard>> shared_curves(const SharedGraph& graph, const Counts& hand,
                                                    const Counts& visible, std::span<const std::uint8_t> kinds,
                                                    const Pool& pool, std::int64_t max_draws,
                                                    std::uint8_t player_count, const Cancelled& cancelled,
                                                    const Progress& progress, std::size_t told_before,
                                                    std::size_t told);
  // The ranking with hand changes: each discard's graph of states, in kind order.
  Outcome<std::vector<RankedDiscard>> rank_changed(const Counts& hand, const Counts& visible,
                                                   std::span<const std::uint8_t> kinds, const Pool& pool,
                                                   std::int64_t max_draws, const Cancelled& cancelled,
                                                   const Progress& progress, Pricer* pricer,
                                                   const ChangedRequest& request);
  // A thread waiting to free the far graph kept.
  class Releaser;
  // Lets the last graph go: a far one to the waiting thread (or a thread of its own).
  void let_go(std::shared_ptr<SharedGraph>& graph);

  Expander expander_;  // uncached expansions; its acceptance cache serves every ranking
  // The last shared graph, so that asking again for the same hand runs only the curves; a small
  // one lends its lists to the next.
  std::optional<GraphKey> last_key_;
  std::shared_ptr<SharedGraph> last_graph_;
  // Each root's shanten after every draw, from its expansion: the ranking's `after_draw`.
  std::vector<ProbeResult> root_probes_;
  std::unique_ptr<Workspace> work_;
  // A near ranking's lists, apart from the workspace that a far one grows and gives back.
  std::unique_ptr<NearScratch> near_;
  std::unique_ptr<Releaser> releaser_;
  std::size_t threads_ = 1, threaded_least_ = kThreadedLeast;
  ThreadLender* lender_ = nullptr;
  // The other threads' expanders, made when first needed and kept for their acceptance caches.
  std::vector<std::unique_ptr<Expander>> helpers_;
  std::uint64_t graphs_built_ = 0;
};

}  // namespace morvel
