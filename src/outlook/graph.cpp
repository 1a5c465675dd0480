#include "outlook/graph.hpp"

#include <bit>

namespace morvel {
template <template <class> class List>
Outcome<void> build_graph(GraphLists<List>& g, std::span<const HandKey> roots, std::uint32_t max_draws,
                          bool keep_hands, const ExpandNode& expand, BuildScratch<List>& scratch,
                          const Cancelled& cancelled, const DepthsBuilt& depths_built) {
  List<HandKey>& hands = scratch.hands;
  NodeIndex& ids = scratch.ids;
  MadeHands& made = scratch.made;
  scratch.trim(kKeepSlots);
  for (std::size_t r = 0; r < roots.size(); ++r) {
    ids.emplace(roots[r], static_cast<std::uint32_t>(r));
    hands.push_back(roots[r]);
  }
  g.win_start.push_back(0);
  g.draw_start.push_back(0);
  g.level_start.push_back(0);
  g.hub_level.push_back(0);
  std::uint32_t depth = 0;
  std::size_t level_end = hands.size();
  for (std::size_t i = 0; i < hands.size(); ++i) {
    if (i % kPollNodes == kPollNodes - 1 && cancelled && cancelled())
      return Unexpected(interruption());
    if (i == level_end) {
      if (depths_built && depths_built(depth + 1)) return Unexpected(interruption());
      // Before this depth's first expansion, which may ask what its draws have made.
      ++depth;
      level_end = hands.size();
      g.level_start.push_back(static_cast<std::uint32_t>(i));
      g.hub_level.push_back(static_cast<std::uint32_t>(g.hubs.size()));
      ids.clear();
      made.clear();
    }
    const HandKey key = hands[i];
    const Counts hand = counts_of(key);
    const auto e = expand(hand, key, depth < max_draws, made);
    if (!e) return Unexpected(e.error());
    if (i == 0) g.start_shanten = e->shanten;
    g.ready.push_back(e->shanten <= 0);
    for (const std::uint8_t k : e->wins) {
      g.win_kinds.push_back(k);
      g.win_held.push_back(hand[k]);
    }
    g.win_start.push_back(static_cast<std::uint32_t>(g.win_kinds.size()));
    if (ids.large())
      for (const HandKey& landing : e->keys) ids.prefetch(landing);
    std::uint64_t with_draw = 0;
    for (const Expansion::Draw& draw : e->landings) {
      with_draw |= std::uint64_t{1} << draw.kind;
      const HandKey made_key = key_with(key, draw.kind);
      std::uint32_t hub = 0;
      if (draw.count == 0) {
        const auto known = made.hub(made_key);
        if (!known) return Unexpected(fault("a draw was spared the landings of a hand never made"));
        hub = *known;
      } else {
        const auto [at, fresh] = made.add_hub(made_key, static_cast<std::uint32_t>(g.hubs.size()));
        hub = at;
        if (fresh) {
          g.hubs.push_back({static_cast<std::uint32_t>(g.ids.size()), static_cast<std::uint8_t>(draw.count)});
          for (std::uint32_t h = draw.first; h < draw.first + draw.count; ++h) {
            const auto [id, new_node] = ids.emplace(e->keys[h], static_cast<std::uint32_t>(hands.size()));
            if (new_node) hands.push_back(e->keys[h]);
            g.ids.push_back(id);
          }
        } else if (g.hubs[hub].count != draw.count) {
          return Unexpected(fault("two draws making one hand land apart"));
        }
      }
      g.draw_hubs.push_back(hub);
      g.draw_kinds.push_back(draw.kind);
      g.draw_held.push_back(hand[draw.kind]);
    }
    g.draw_start.push_back(static_cast<std::uint32_t>(g.draw_hubs.size()));
    // Lowering draws that left no draw had no landings; remember their hands as barren.
    for (std::uint64_t m = e->lowering & ~with_draw; m; m &= m - 1)
      made.add_barren(key_with(key, static_cast<std::uint8_t>(std::countr_zero(m))));
  }
  if (depths_built && depths_built(depth + 1)) return Unexpected(interruption());
  g.level_start.push_back(static_cast<std::uint32_t>(hands.size()));
  g.hub_level.push_back(static_cast<std::uint32_t>(g.hubs.size()));
  if (keep_hands) g.hands = std::move(hands);
  return {};
}

template Outcome<void> build_graph<Vector>(GraphLists<Vector>&, std::span<const HandKey>, std::uint32_t, bool,
                                           const ExpandNode&, BuildScratch<Vector>&, const Cancelled&,
                                           const DepthsBuilt&);
template Outcome<void> build_graph<Chunked>(GraphLists<Chunked>&, std::span<const HandKey>, std::uint32_t, bool,
                                            const ExpandNode&, BuildScratch<Chunked>&, const Cancelled&,
                                            const DepthsBuilt&);

}  // namespace morvel
