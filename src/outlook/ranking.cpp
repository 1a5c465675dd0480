#include "outlook/ranking.hpp"

#include <algorithm>
#include <bit>

#include "outlook/curves.hpp"
#include "outlook/node_index.hpp"

namespace morvel {
namespace {

SolverError refusal(std::string message) { return {std::move(message), false}; }

// How many nodes are built between two polls of the caller.
constexpr std::size_t kPollNodes = 2048;
constexpr std::uint32_t kUnseen = UINT32_MAX;

// The part of the shared graph that `root` reaches, numbered breadth-first from it: the very
// graph `Solver::graph` builds for the root's hand, since every node's lists are the same.
// Its own compact numbering keeps the values the curves read near one another. `local` maps
// shared ids to the part's and is left all kUnseen again.
// `p` and the scratch lists are reused from the last discard, keeping their capacity.
struct PartScratch {
  std::vector<std::uint32_t> local, local_hub, order, hub_order;
  std::vector<std::uint8_t> depth;
};

void part_from(const SharedGraph& shared, std::uint32_t root, PartScratch& scratch, Graph& p) {
  for (auto* v : {&p.win_start, &p.draw_start, &p.ids, &p.level_start, &p.hub_level}) v->clear();
  for (auto* v : {&p.ready, &p.win_kinds, &p.win_held}) v->clear();
  p.draws.clear();
  p.hubs.clear();
  p.start_shanten = shared.start_shanten;
  std::vector<std::uint32_t>& local = scratch.local;
  std::vector<std::uint32_t>& local_hub = scratch.local_hub;
  std::vector<std::uint32_t>& order = scratch.order;
  std::vector<std::uint32_t>& hub_order = scratch.hub_order;
  std::vector<std::uint8_t>& depth = scratch.depth;
  order.assign(1, root);
  hub_order.clear();
  depth.assign(1, 0);
  local[root] = 0;
  p.win_start.push_back(0);
  p.draw_start.push_back(0);
  for (std::size_t q = 0; q < order.size(); ++q) {
    const std::uint32_t i = order[q];
    if (q == 0 || depth[q] != depth[q - 1]) p.hub_level.push_back(static_cast<std::uint32_t>(p.hubs.size()));
    p.ready.push_back(shared.ready[i]);
    for (std::uint32_t w = shared.win_start[i]; w < shared.win_start[i + 1]; ++w) {
      p.win_kinds.push_back(shared.win_kinds[w]);
      p.win_held.push_back(shared.win_held[w]);
    }
    p.win_start.push_back(static_cast<std::uint32_t>(p.win_kinds.size()));
    for (std::uint32_t k = shared.draw_start[i]; k < shared.draw_start[i + 1]; ++k) {
      const std::uint32_t draw_hub = shared.draw_hubs[k];
      if (local_hub[draw_hub] == kUnseen) {
        local_hub[draw_hub] = static_cast<std::uint32_t>(p.hubs.size());
        hub_order.push_back(draw_hub);
        const Graph::Hub& hub = shared.hubs[draw_hub];
        p.hubs.push_back({static_cast<std::uint32_t>(p.ids.size()), hub.count});
        for (std::uint32_t x = hub.first; x < hub.first + hub.count; ++x) {
          const std::uint32_t j = shared.ids[x];
          if (local[j] == kUnseen) {
            local[j] = static_cast<std::uint32_t>(order.size());
            order.push_back(j);
            depth.push_back(static_cast<std::uint8_t>(depth[q] + 1));
          }
          p.ids.push_back(local[j]);
        }
      }
      p.draws.push_back({local_hub[draw_hub], shared.draw_kinds[k], shared.draw_held[k]});
    }
    p.draw_start.push_back(static_cast<std::uint32_t>(p.draws.size()));
  }
  for (std::size_t q = 0; q < order.size(); ++q) {
    if (q == 0 || depth[q] != depth[q - 1]) p.level_start.push_back(static_cast<std::uint32_t>(q));
    local[order[q]] = kUnseen;
  }
  for (const std::uint32_t h : hub_order) local_hub[h] = kUnseen;
  p.level_start.push_back(static_cast<std::uint32_t>(order.size()));
  p.hub_level.push_back(static_cast<std::uint32_t>(p.hubs.size()));
}

}  // namespace

Ranker::Ranker(std::shared_ptr<const Kernel> kernel) : solver_(std::move(kernel)) {}
Ranker::Ranker(Kernel kernel) : solver_(std::move(kernel)) {}

Outcome<std::shared_ptr<const SharedGraph>> Ranker::shared_graph(const Key& key, std::span<const Counts> roots,
                                                           const Cancelled& cancelled) {
  if (last_key_ && *last_key_ == key) return last_graph_;
  last_key_.reset();
  last_graph_.reset();

  SharedGraph g;
  Chunked<std::uint8_t> depth;
  Chunked<HandKey> keys;
  // Hands already numbered, hands made by draws (hubs), and made hands whose landings turned
  // out empty, so they are not looked for again.
  NodeIndex ids, hubs, barren;
  // Hands are kept as their keys alone and decoded when expanded: a far hand's graph has
  // millions of nodes.
  for (std::size_t r = 0; r < roots.size(); ++r) {
    const std::optional<HandKey> hk = hand_key(roots[r]);
    if (!hk) return std::unexpected(SolverError{"a discard holds more than four copies of a kind", true});
    ids.emplace(*hk, static_cast<std::uint32_t>(r));
    keys.push_back(*hk);
    depth.push_back(0);
  }
  g.win_start.push_back(0);
  g.draw_start.push_back(0);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i % kPollNodes == kPollNodes - 1 && cancelled && cancelled())
      return std::unexpected(refusal(kInterrupted));
    // The landings of a hand made before come from its hub, without asking the kernel again.
    const auto known = [&](std::uint8_t kind) {
      const HandKey made = key_with(keys[i], kind);
      if (hubs.contains(made)) return Solver::kKnown;
      return barren.contains(made) ? Solver::kKnownEmpty : Solver::kUnknown;
    };
    const Counts hand = counts_of(keys[i]);
    const auto s = solver_.compute_expansion(hand, key.num_melds, key.player_count, key.beam,
                                             depth[i] < key.limit, known);
    if (!s) return std::unexpected(s.error());
    if (i == 0) g.start_shanten = *s;
    if (i != 0 && depth[i] != depth[i - 1]) {
      // A depth's draws land one depth further and make hands no other depth makes, so the
      // indexes need only the depth at hand: the rest of a far graph never sits in them.
      ids.clear();
      hubs.clear();
      barren.clear();
    }
    g.ready.push_back(*s <= 0);
    for (const std::uint8_t k : solver_.expansion_wins()) {
      g.win_kinds.push_back(k);
      g.win_held.push_back(hand[k]);
    }
    g.win_start.push_back(static_cast<std::uint32_t>(g.win_kinds.size()));
    const auto hands = solver_.expansion_hands();
    std::uint64_t with_draw = 0;
    for (const Expansion::Draw& draw : solver_.expansion_draws()) {
      with_draw |= std::uint64_t{1} << draw.kind;
      const auto [hub, fresh] = hubs.emplace(key_with(keys[i], draw.kind), static_cast<std::uint32_t>(g.hubs.size()));
      if (fresh) {
        g.hubs.push_back({static_cast<std::uint32_t>(g.ids.size()), static_cast<std::uint8_t>(draw.count)});
        for (std::uint32_t h = draw.first; h < draw.first + draw.count; ++h) {
          const std::optional<HandKey> hk = hand_key(hands[h]);
          if (!hk) return std::unexpected(SolverError{"a landing holds more than four copies of a kind", true});
          const auto [id, new_node] = ids.emplace(*hk, static_cast<std::uint32_t>(keys.size()));
          if (new_node) {
            keys.push_back(*hk);
            depth.push_back(static_cast<std::uint8_t>(depth[i] + 1));
          }
          g.ids.push_back(id);
        }
      }
      g.draw_hubs.push_back(hub);
      g.draw_kinds.push_back(draw.kind);
      g.draw_held.push_back(hand[draw.kind]);
    }
    g.draw_start.push_back(static_cast<std::uint32_t>(g.draw_hubs.size()));
    // Lowering draws that left no draw had no landings; remember their hands as barren.
    for (std::uint64_t m = solver_.expansion_lowering() & ~with_draw; m; m &= m - 1)
      barren.emplace(key_with(keys[i], static_cast<std::uint8_t>(std::countr_zero(m))), 0);
  }
  ++graphs_built_;
  last_graph_ = std::make_shared<const SharedGraph>(std::move(g));
  last_key_ = key;
  return last_graph_;
}

Outcome<std::vector<RankedDiscard>> Ranker::rank(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                                 std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                                 std::uint8_t player_count, Beam beam,
                                                 const Cancelled& cancelled, const Progress& progress) {
  if (counts.size() != kKinds)
    return std::unexpected(refusal("counts must have 34 entries, got " + std::to_string(counts.size())));
  if (visible.size() != kKinds)
    return std::unexpected(refusal("counts must have 34 entries, got " + std::to_string(visible.size())));
  if (max_draws < 0)
    return std::unexpected(refusal("max draws must not be negative, got " + std::to_string(max_draws)));
  if (beam && *beam == 0) return std::unexpected(refusal("beam must be at least one, got 0"));
  const auto table = kind_table(player_count);
  if (!table) return std::unexpected(refusal(table.error()));
  Counts hand, seen;
  std::copy(counts.begin(), counts.end(), hand.begin());
  std::copy(visible.begin(), visible.end(), seen.begin());
  const auto shanten = solver_.kernel().shanten_counts(hand, num_melds);
  if (!shanten) return std::unexpected(refusal(shanten.error()));
  std::int64_t total = 0;
  for (const std::uint8_t c : hand) total += c;
  if (total != 14 - 3 * std::int64_t{num_melds})
    return std::unexpected(refusal("a drawn hand with " + std::to_string(num_melds) + " melds holds " +
                                   std::to_string(14 - 3 * std::int64_t{num_melds}) + " concealed tiles, not " +
                                   std::to_string(total)));
  // The discarded tile moves from the hand to the visible tiles, so these two checks of the
  // resting hands come out the same for every discard.
  for (const std::uint8_t k : *table)
    if (seen[k] + hand[k] >= 5)
      return std::unexpected(refusal("kind " + std::to_string(k) + " has more copies visible and held than exist"));
  std::int64_t unseen_total = 0;
  for (const std::uint8_t k : *table) unseen_total += 4 - seen[k] - hand[k];
  if (unseen_total < max_draws)
    return std::unexpected(refusal("only " + std::to_string(unseen_total) + " tiles are unseen, fewer than the " +
                                   std::to_string(max_draws) + " draws asked for"));

  const auto down = solver_.kernel().probe_shantens(hand, num_melds, -1);
  if (!down) return std::unexpected(refusal(down.error()));
  std::vector<std::uint8_t> kinds;
  std::vector<Counts> roots;
  for (std::uint8_t k = 0; k < kKinds; ++k)
    if (down->values[k] == *shanten) {
      kinds.push_back(k);
      roots.push_back(hand);
      --roots.back()[k];
    }
  std::vector<RankedDiscard> ranked;
  if (kinds.empty()) return ranked;

  // As for one graph: limits at or past the shanten expand every node alike.
  const auto limit = static_cast<std::uint32_t>(std::min<std::int64_t>(max_draws, *shanten));
  const auto g = shared_graph({hand, num_melds, player_count, limit, beam}, roots, cancelled);
  if (!g) return std::unexpected(g.error());
  const SharedGraph& graph = **g;
  const std::size_t n = graph.size();
  if (progress && progress(0, kinds.size())) return std::unexpected(refusal(kInterrupted));

  PartScratch scratch;
  scratch.local.assign(n, kUnseen);
  scratch.local_hub.assign(graph.hubs.size(), kUnseen);
  // No part is larger than the shared graph, so reserving its sizes once means no part's lists
  // ever move; the pages a part never reaches are never touched.
  Graph part;
  part.ready.reserve(n);
  part.win_start.reserve(n + 1);
  part.draw_start.reserve(n + 1);
  part.win_kinds.reserve(graph.win_kinds.size());
  part.win_held.reserve(graph.win_kinds.size());
  part.draws.reserve(graph.draw_hubs.size());
  part.hubs.reserve(graph.hubs.size());
  part.ids.reserve(graph.ids.size());
  // The same for the curves' buffers: a buffer grown from one part's size to a larger one
  // would hold both copies for a moment.
  CurveBuffers buffers;
  buffers.values.reserve(2 * n);
  buffers.stay.reserve(n);
  buffers.maxima.reserve(graph.hubs.size());
  buffers.weights.reserve(graph.draw_hubs.size());
  for (std::size_t r = 0; r < kinds.size(); ++r) {
    if (cancelled && cancelled()) return std::unexpected(refusal(kInterrupted));
    part_from(graph, static_cast<std::uint32_t>(r), scratch, part);
    Counts outside{};
    for (const std::uint8_t k : *table)
      outside[k] = static_cast<std::uint8_t>(4 - seen[k] - (k == kinds[r] ? 1 : 0));
    auto [ready, win] = curves(part, outside, unseen_total, max_draws, buffers);
    ranked.push_back({kinds[r], std::move(ready), std::move(win)});
    if (progress && progress(r + 1, kinds.size())) return std::unexpected(refusal(kInterrupted));
  }
  return ranked;
}

}  // namespace morvel
