/*
 * Answers questions about a resting hand by building a graph of the hands it can grow into and
 * running curves over it. The plain graphs come from one cache, so questions that differ only in
 * visible tiles share a graph, and the visible tiles enter later through the draw pool. The plain
 * curve calls get the graph first and the pool second, while the full outlook settles its refusals
 * before the graph. Hand changes take a separate path, with a graph that lives for one call.
 * Failures at each stage are passed up as error values.
 */
#include "outlook/solver.hpp"

#include <algorithm>

#include "outlook/changes.hpp"
#include "outlook/curves.hpp"

namespace morvel {

Solver::Solver(std::shared_ptr<const Kernel> kernel) : expander_(std::move(kernel)) {}
Solver::Solver(Kernel kernel) : Solver(std::make_shared<const Kernel>(std::move(kernel))) {}

Outcome<std::shared_ptr<const Graph>> Solver::graph(const Counts& counts, std::uint8_t num_melds,
                                                    std::uint8_t player_count, std::uint32_t max_draws,
                                                    Beam beam, const Cancelled& cancelled,
                                                    const DepthsBuilt& depths_built) {
  // The start's refusals come in the order its expansion would meet them; the player count is
  // checked here, once, and every node after the start holds a hand the kernel takes.
  const auto s0 = kernel().shanten_counts(counts, num_melds);
  // The kernel's checks run even when the graph is cached, so a refused hand gets the same error
  // whatever was asked before.
  if (!s0) return Unexpected(s0.error());
  if (const auto up = kernel().probe_shantens(counts, num_melds, +1); !up) return Unexpected(up.error());
  if (const auto table = kind_table(player_count); !table) return Unexpected(table.error());
  // The probe refuses a hand beyond four copies, which has no key.
  const std::optional<HandKey> start = hand_key(counts);
  if (!start) return Unexpected(fault("a hand beyond four copies of a kind was probed"));
  // Every limit at or past the start hand's shanten expands every node alike (a ready node
  // has no shanten-lowering draw), so all of them share the key of the shanten itself.
  if (*s0 >= 0 && max_draws > *s0) max_draws = static_cast<std::uint32_t>(*s0);
  // With shanten 2, limits of 2 and 18 both give a key with limit 2, while a limit of 1 keeps its
  // own shallower graph. The key holds no visible tiles, since the graph does not depend on them.
  const GraphKey key{*start, num_melds, player_count, max_draws, beam};
  // A hit returns before the build, so neither cancelled nor depths_built is called for it.
  if (auto hit = graphs_.find(key)) return hit;

  // The expansion in use stays alive through the cache's trims until the next is asked for.
  std::shared_ptr<const Expansion> current;
  const ExpandNode expand = [&](const Counts& hand, const HandKey& hand_key, bool expandable,
                                const MadeHands&) -> Outcome<ExpansionView> {
    // The melds, player count and beam are the same for every node of one graph and are part of
    // its key. Only the hand and whether it may be expanded vary from call to call.
    auto e = expander_.expand(hand, hand_key, num_melds, player_count, beam, expandable);
    if (!e) return Unexpected(e.error());
    current = std::move(*e);
    return ExpansionView{current->shanten, current->wins, current->landings, current->keys, 0};
  };
  auto g = std::make_shared<Graph>();
  const std::span<const HandKey> roots(&*start, 1);
  BuildScratch<Vector> scratch;
  // A failed or abandoned build leaves here, before the count and the insertion, so no partial
  // graph can be found under the key later.
  if (const auto built = build_graph(*g, roots, max_draws, true, expand, scratch, cancelled, depths_built); !built)
    return Unexpected(built.error());
  ++graphs_built_;
  // Made const before it is shared, because the cache and every later caller hold this same graph.
  std::shared_ptr<const Graph> shared = std::move(g);
  graphs_.insert(key, shared);
  return shared;
}

Outcome<Prepared> Solver::prepared(const Request& r) {
  // Only the low 32 bits reach the graph; a longer limit fails the pool check anyway.
  auto g = graph(r.counts, r.num_melds, r.player_count, static_cast<std::uint32_t>(r.max_draws), r.beam);
  if (!g) return Unexpected(g.error());
  // The pool is checked after the graph is made, so a request refused here has still left its
  // graph in the cache.
  auto pool = draw_pool(r.counts, r.visible, r.player_count, r.max_draws);
  if (!pool) return Unexpected(pool.error());
  return Prepared{std::move(*g), *pool};
}

Outcome<std::pair<std::vector<double>, std::vector<double>>> Solver::solve(
    std::span<const std::uint8_t> counts, std::uint8_t num_melds, std::int64_t max_draws,
    std::span<const std::uint8_t> visible, std::uint8_t player_count, Beam beam) {
  const auto request = checked_request(counts, visible, num_melds, max_draws, player_count, beam);
  if (!request) return Unexpected(request.error());
  // The result owns a share of the graph, which keeps it alive while the curves run even if the
  // cache drops it.
  const auto p = prepared(*request);
  if (!p) return Unexpected(p.error());
  return curves(*p->graph, p->pool, max_draws);
}

Outcome<HandOutlook> Solver::outlook(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                    std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                    std::uint8_t player_count, Beam beam, const Cancelled& cancelled,
                                    const Progress& progress, Pricer* pricer, const Changes& changes) {
  const auto request = checked_request(counts, visible, num_melds, max_draws, player_count, beam);
  if (!request) return Unexpected(request.error());
  if (auto checked = check_changes(changes); !checked) return Unexpected(checked.error());
  // The kernel's refusals come in the order the graph's first expansion would meet them.
  const auto shanten = kernel().shanten_counts(request->counts, num_melds);
  if (!shanten) return Unexpected(shanten.error());
  const auto after_draw = kernel().probe_shantens(request->counts, num_melds, +1);
  if (!after_draw) return Unexpected(after_draw.error());
  const auto pool = draw_pool(request->counts, request->visible, player_count, max_draws);
  if (!pool) return Unexpected(pool.error());
  if (pricer)
    if (auto checked = pricer->check(request->counts, request->visible); !checked)
      return Unexpected(checked.error());
  // A graph of hand changes is built whole, then told as one depth.
  const std::size_t depths =
      changes.any() ? 1 : static_cast<std::size_t>(std::clamp<std::int64_t>(*shanten, 0, max_draws)) + 1;
  const std::size_t total = depths + static_cast<std::size_t>(max_draws);
  const UnseenTable unseen(pool->outside);
  std::shared_ptr<const Graph> cached;
  Graph changed;
  if (changes.any()) {
    // The graph goes into the local variable and not into the cache, whose key has no place for
    // the changes.
    HandStore store(expander_, num_melds, player_count, beam, changes);
    if (auto built = store.graph(request->counts, max_draws, unseen, changed, cancelled); !built)
      return Unexpected(built.error());
    if (progress && progress(1, total)) return Unexpected(interruption());
  } else {
    DepthsBuilt depths_built;
    // The callback hands back what progress returns, so a caller can stop the build as well as the
    // curves.
    if (progress) depths_built = [&](std::size_t built) { return progress(built, total); };
    // The cast loses nothing here: draw_pool has already refused more draws than there are unseen
    // tiles, at most 34 times 4.
    auto g = graph(request->counts, num_melds, player_count, static_cast<std::uint32_t>(max_draws), beam, cancelled,
                   depths_built);
    if (!g) return Unexpected(g.error());
    cached = std::move(*g);
  }
  // Both arms are lvalues, so this binds to one of the two graphs without a copy, and both live
  // until the call returns.
  const Graph& g = changes.any() ? changed : *cached;
  CurveBuffers buffers;
  // Steps are counted on top of the depths: with 3 depths and 18 draws, step 5 is told as 8 of 21.
  // When cancelled answers true, progress is not told of that step.
  const StepDone step_done = [&](std::int64_t step) {
    return (cancelled && cancelled()) || (progress && progress(depths + static_cast<std::size_t>(step), total));
  };
  HandOutlook out{static_cast<std::int8_t>(*shanten), *after_draw, {}, {}, {}};
  // Must come before either kind of curve, since both read the weights from these buffers.
  weigh(g, unseen, pool->unseen_total, buffers);
  if (!pricer) {
    auto both = weighed_curves(g, pool->unseen_total, max_draws, buffers, step_done);
    if (!both) return Unexpected(both.error());
    out.ready = std::move(both->first);
    out.win = std::move(both->second);
    return out;
  }
  // The pricer was checked before the graph work, but it is begun only now, just before its prices
  // are needed. No discarded tile is passed, since this hand is asked about as it rests.
  if (auto begun = pricer->begin(request->counts, request->visible, std::nullopt); !begun)
    return Unexpected(begun.error());
  PointsBuffers points;
  std::pair<std::vector<double>, std::vector<double>> chances;
  // One run yields both results: the points are returned and the chances are written through the
  // reference, so they are moved out only after the error check.
  auto priced = priced_outlook(g, unseen, pool->unseen_total, max_draws, *pricer, buffers, points, chances, step_done);
  if (!priced) return Unexpected(priced.error());
  out.ready = std::move(chances.first);
  out.win = std::move(chances.second);
  out.points = std::move(*priced);
  return out;
}

Outcome<std::vector<PricingEntry>> Solver::pricing_entries(std::span<const std::uint8_t> counts,
                                                           std::uint8_t num_melds, std::int64_t max_draws,
                                                           std::uint8_t player_count, Beam beam) {
  // With no visible tiles given, the player count passes unchecked here and is refused inside
  // graph, after the kernel has looked at the hand.
  const auto request = checked_request(counts, std::nullopt, num_melds, max_draws, player_count, beam);
  if (!request) return Unexpected(request.error());
  // A limit past 32 bits looks as far ahead as the widest does; keeping only its low bits
  // would silently answer for a much shallower graph.
  const auto limit = static_cast<std::uint32_t>(std::min<std::int64_t>(max_draws, UINT32_MAX));
  const auto g = graph(request->counts, num_melds, player_count, limit, beam);
  if (!g) return Unexpected(g.error());
  const Graph& graph_ref = **g;
  std::vector<PricingEntry> entries;
  entries.reserve(graph_ref.win_kinds.size());
  // Entries follow node order, then the order of each node's winning kinds. A node completed by
  // two kinds gives two entries with the same hand, and nodes without wins give none.
  for (std::size_t i = 0; i < graph_ref.size(); ++i) {
    const auto wins = graph_ref.wins(i);
    if (wins.empty()) continue;
    const Counts hand = counts_of(graph_ref.hands[i]);
    for (const std::uint8_t k : wins) entries.push_back({hand, k});
  }
  return entries;
}

Outcome<std::vector<double>> Solver::points_curve(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                                  std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                                  std::span<const double> worths, std::uint8_t player_count,
                                                  Beam beam) {
  const auto request = checked_request(counts, visible, num_melds, max_draws, player_count, beam);
  if (!request) return Unexpected(request.error());
  const auto p = prepared(*request);
  if (!p) return Unexpected(p.error());
  // The namespace is spelled out because the plain name would find this member instead of the free
  // function. The worths are passed on as given, with no check of their number here.
  return morvel::points_curve(*p->graph, p->pool, max_draws, worths);
}

}  // namespace morvel
