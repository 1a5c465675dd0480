#include "outlook/ranking.hpp"

#include <algorithm>

#include "outlook/curves.hpp"

namespace morvel {
namespace {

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
  for (auto* v : {&p.win_start, &p.draw_start, &p.draw_hubs, &p.ids, &p.level_start, &p.hub_level}) v->clear();
  for (auto* v : {&p.ready, &p.win_kinds, &p.win_held, &p.draw_kinds, &p.draw_held}) v->clear();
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
        const Hub& hub = shared.hubs[draw_hub];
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
      p.draw_hubs.push_back(local_hub[draw_hub]);
      p.draw_kinds.push_back(shared.draw_kinds[k]);
      p.draw_held.push_back(shared.draw_held[k]);
    }
    p.draw_start.push_back(static_cast<std::uint32_t>(p.draw_hubs.size()));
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

Ranker::Ranker(std::shared_ptr<const Kernel> kernel) : expander_(std::move(kernel)) {}
Ranker::Ranker(Kernel kernel) : Ranker(std::make_shared<const Kernel>(std::move(kernel))) {}

Outcome<std::shared_ptr<const SharedGraph>> Ranker::shared_graph(const GraphKey& key, std::span<const HandKey> roots,
                                                                 const Cancelled& cancelled) {
  if (last_key_ && *last_key_ == key) return last_graph_;
  last_key_.reset();
  last_graph_.reset();
  const ExpandNode expand = [&](const Counts& hand, const HandKey& hand_key, bool expandable,
                                const MadeHands& made) {
    return expander_.compute(hand, hand_key, key.num_melds, key.player_count, key.beam, expandable, &made);
  };
  auto g = std::make_shared<SharedGraph>();
  if (const auto built = build_graph(*g, roots, key.max_draws, false, expand, cancelled); !built)
    return std::unexpected(built.error());
  ++graphs_built_;
  last_graph_ = std::move(g);
  last_key_ = key;
  return last_graph_;
}

Outcome<std::vector<RankedDiscard>> Ranker::rank(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                                 std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                                 std::uint8_t player_count, Beam beam,
                                                 const Cancelled& cancelled, const Progress& progress) {
  const auto request = checked_request(counts, visible, num_melds, max_draws, player_count, beam);
  if (!request) return std::unexpected(request.error());
  const Counts& hand = request->counts;
  const auto shanten = expander_.kernel().shanten_counts(hand, num_melds);
  if (!shanten) return std::unexpected(refusal(shanten.error()));
  std::int64_t total = 0;
  for (const std::uint8_t c : hand) total += c;
  if (total != 14 - 3 * std::int64_t{num_melds})
    return std::unexpected(refusal("a drawn hand with " + std::to_string(num_melds) + " melds holds " +
                                   std::to_string(14 - 3 * std::int64_t{num_melds}) + " concealed tiles, not " +
                                   std::to_string(total)));
  // The discarded tile moves from the hand to the visible tiles, so the pool of every discard's
  // resting hand is the drawn hand's, that tile taken out of what lies outside.
  const auto pool = draw_pool(hand, request->visible, player_count, max_draws);
  if (!pool) return std::unexpected(pool.error());

  const auto down = expander_.kernel().probe_shantens(hand, num_melds, -1);
  if (!down) return std::unexpected(refusal(down.error()));
  std::vector<std::uint8_t> kinds;
  std::vector<HandKey> roots;
  for (std::uint8_t k = 0; k < kKinds; ++k)
    if (down->values[k] == *shanten) {
      Counts rest = hand;
      --rest[k];
      const std::optional<HandKey> root = hand_key(rest);
      if (!root) return std::unexpected(fault("a discard holds more than four copies of a kind"));
      kinds.push_back(k);
      roots.push_back(*root);
    }
  std::vector<RankedDiscard> ranked;
  if (kinds.empty()) return ranked;

  const std::optional<HandKey> drawn = hand_key(hand);
  if (!drawn) return std::unexpected(fault("a drawn hand holds more than four copies of a kind"));
  // As for one graph: limits at or past the shanten expand every node alike.
  const auto limit = static_cast<std::uint32_t>(std::min<std::int64_t>(max_draws, *shanten));
  const auto g = shared_graph({*drawn, num_melds, player_count, limit, beam}, roots, cancelled);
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
  part.draw_hubs.reserve(graph.draw_hubs.size());
  part.draw_kinds.reserve(graph.draw_hubs.size());
  part.draw_held.reserve(graph.draw_hubs.size());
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
    Pool own = *pool;
    // A kind out of play lies outside nothing.
    if (kinds_in_play(player_count) >> kinds[r] & 1) --own.outside[kinds[r]];
    auto [ready, win] = curves(part, own, max_draws, buffers);
    ranked.push_back({kinds[r], std::move(ready), std::move(win)});
    if (progress && progress(r + 1, kinds.size())) return std::unexpected(refusal(kInterrupted));
  }
  return ranked;
}

}  // namespace morvel
