#include "outlook/graph.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include "outlook/team.hpp"

namespace morvel {
namespace {

// Nodes, draws or made hands a member takes at once from a wide depth.
constexpr std::size_t kTaskItems = 256;
constexpr std::uint32_t kNoHub = UINT32_MAX;
// Marks a landing numbered before the depth: one of the roots, at the first depth.
constexpr std::uint32_t kRoot = std::uint32_t{1} << 31;
// Marks the place of a made hand's first draw.
constexpr std::uint32_t kFirstDraw = std::uint32_t{1} << 31;

std::size_t tasks_for(std::size_t items) { return (items + kTaskItems - 1) / kTaskItems; }

// Which member's table holds a hand: the hash's high bits, which the tables' slots never use.
std::size_t shard_of(const HandKey& key, std::size_t shards) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(KeyHash{}(key)) >> 32) * shards >> 32);
}

// A table's emplaces issued a few keys ahead of their use: each key's slot is fetched when it
// is added, so the misses of a table past the cache overlap. `done(value, stored)` is told
// in the order the keys were added, as one emplace after another would be.
class AheadEmplaces {
 public:
  explicit AheadEmplaces(NodeIndex& table) : table_(table) {}
  template <class Done>
  void add(const HandKey& key, std::uint32_t value, Done&& done) {
    table_.prefetch(key);
    if (count_ == kAhead) {
      take(done);
    }
    pending_[(head_ + count_++) % kAhead] = {key, value};
  }
  template <class Done>
  void finish(Done&& done) {
    while (count_ != 0) take(done);
  }

 private:
  static constexpr std::size_t kAhead = 16;
  template <class Done>
  void take(Done& done) {
    const auto& [key, value] = pending_[head_];
    done(value, table_.emplace(key, value).first);
    head_ = (head_ + 1) % kAhead;
    --count_;
  }
  NodeIndex& table_;
  std::array<std::pair<HandKey, std::uint32_t>, kAhead> pending_{};
  std::size_t head_ = 0, count_ = 0;
};

std::optional<Status> first_failure(std::vector<std::optional<Status>>& failed) {
  for (auto& f : failed)
    if (f) return std::move(f);
  return std::nullopt;
}

// Gives each run the place of its first item among all the runs' items; returns their count.
template <class Run, class Size>
std::size_t place_runs(std::vector<Run>& runs, Size size) {
  std::size_t items = 0;
  for (Run& run : runs) {
    run.first = static_cast<std::uint32_t>(items);
    items += size(run);
  }
  return items;
}

template <class T>
void extend(Chunked<T>& list, std::size_t count) {
  list.extend(count);
}
template <class T>
void extend(Vector<T>& list, std::size_t count) {
  list.resize(list.size() + count);
}

// One depth, nodes [start, hands.size()), built on many threads into the graph exactly as the
// one-thread loop builds it. Each step is one pass of every member: the nodes' kinds; the
// hands their draws make, numbered by first draw; each made hand's landings; the landings
// numbered by first sight; the depth's lists. Every hand is looked up in one member's table,
// which that member fills in the depth's order, so a first sight is the one a single thread
// sees; numbers are then counts of first sights before, summed over runs.
template <template <class> class List>
Outcome<void> wide_depth(GraphLists<List>& g, List<HandKey>& hands, std::size_t start, std::size_t roots,
                         bool expandable, const WideDepths& wide, std::size_t members, const Cancelled& cancelled) {
  const std::size_t n = hands.size() - start;
  // One table a member; a shard's number is kept in a byte.
  const std::size_t shards = std::min<std::size_t>(members, 255);
  const Expander& reader = *wide.expanders[0];
  const auto share = [&](std::size_t items, auto&& work) {
    return Team::share(members, items, cancelled, nullptr, work);
  };
  const auto run_of = [](std::size_t t, std::size_t items) {
    return std::pair{t * kTaskItems, std::min(items, (t + 1) * kTaskItems)};
  };

  // Each node's kinds; each lowering draw's shanten and the table of the hand it makes.
  Vector<Expander::Kinds> kinds;
  kinds.resize(n);
  const std::size_t node_tasks = tasks_for(n);
  struct DrawRun {
    std::vector<std::int8_t> gained;
    std::vector<std::uint8_t> shard;
    std::uint32_t first = 0;  // the run's first draw among the depth's
  };
  std::vector<DrawRun> draw_runs(node_tasks);
  std::vector<std::optional<Status>> failed(node_tasks);
  std::vector<ProbeResult> probes(roots);
  bool worked = share(node_tasks, [&](std::size_t t, std::size_t, const Team&) {
    ProbeResult probe{};
    DrawRun& run = draw_runs[t];
    for (auto [j, end] = run_of(t, n); j < end; ++j) {
      const HandKey key = hands[start + j];
      const auto found = reader.draw_kinds(counts_of(key), wide.num_melds, wide.player_count, expandable, probe);
      if (!found) {
        failed[t] = found.error();
        return false;
      }
      kinds[j] = *found;
      for (std::uint64_t m = found->lowering; m; m &= m - 1) {
        const auto k = static_cast<std::uint8_t>(std::countr_zero(m));
        run.gained.push_back(probe.values[k]);
        run.shard.push_back(static_cast<std::uint8_t>(shard_of(key_with(key, k), shards)));
      }
      if (start + j < roots) probes[start + j] = probe;
    }
    return true;
  });
  if (auto f = first_failure(failed)) return Unexpected(std::move(*f));
  if (!worked) return Unexpected(interruption());
  if (wide.root_probes) wide.root_probes->insert(wide.root_probes->end(), probes.begin(), probes.end());
  const std::size_t draws = place_runs(draw_runs, [](const DrawRun& run) { return run.gained.size(); });

  // Each draw's made hand, as the place of its first draw.
  Vector<std::uint32_t> first;
  first.resize(draws);
  std::vector<NodeIndex> tables(shards);
  worked = share(shards, [&](std::size_t shard, std::size_t, const Team& team) {
    NodeIndex& table = tables[shard];
    // Most draws make a hand others make too: room for a third of them saves most regrowth.
    std::size_t own = 0;
    for (const DrawRun& run : draw_runs) own += static_cast<std::size_t>(std::count(run.shard.begin(), run.shard.end(), shard));
    table.reserve(own / 3);
    AheadEmplaces ahead(table);
    const auto found = [&](std::uint32_t p, std::uint32_t stored) { first[p] = stored; };
    for (std::size_t t = 0; t < node_tasks; ++t) {
      if (team.stopping()) return false;
      const DrawRun& run = draw_runs[t];
      std::uint32_t p = run.first;
      for (auto [j, end] = run_of(t, n); j < end; ++j)
        for (std::uint64_t m = kinds[j].lowering; m; m &= m - 1, ++p)
          if (run.shard[p - run.first] == shard)
            ahead.add(key_with(hands[start + j], static_cast<std::uint8_t>(std::countr_zero(m))), p, found);
    }
    ahead.finish(found);
    return true;
  });
  if (!worked) return Unexpected(interruption());

  // The made hands in order of their first draw; each draw then names its hand's place there,
  // a first draw's place marked so that the others can tell it from a draw's.
  struct Made {
    std::uint32_t node;
    std::uint8_t kind;
    std::int8_t gained;
  };
  std::vector<std::uint32_t> made_first(node_tasks);
  worked = share(node_tasks, [&](std::size_t t, std::size_t, const Team&) {
    const DrawRun& run = draw_runs[t];
    for (std::uint32_t p = run.first; p < run.first + run.gained.size(); ++p) made_first[t] += first[p] == p;
    return true;
  });
  if (!worked) return Unexpected(interruption());
  std::uint32_t made_count = 0;
  for (std::uint32_t& at : made_first) made_count += std::exchange(at, made_count);
  Vector<Made> made;
  made.resize(made_count);
  worked = share(node_tasks, [&](std::size_t t, std::size_t, const Team&) {
    const DrawRun& run = draw_runs[t];
    std::uint32_t p = run.first, f = made_first[t];
    for (auto [j, end] = run_of(t, n); j < end; ++j)
      for (std::uint64_t m = kinds[j].lowering; m; m &= m - 1, ++p)
        if (first[p] == p) {
          made[f] = {static_cast<std::uint32_t>(j), static_cast<std::uint8_t>(std::countr_zero(m)),
                     run.gained[p - run.first]};
          first[p] = kFirstDraw | f++;
        }
    return true;
  });
  if (!worked) return Unexpected(interruption());
  worked = share(node_tasks, [&](std::size_t t, std::size_t, const Team&) {
    DrawRun& run = draw_runs[t];
    for (std::uint32_t p = run.first; p < run.first + run.gained.size(); ++p)
      if (!(first[p] & kFirstDraw)) first[p] = first[first[p]] & ~kFirstDraw;
    run.gained = {};
    run.shard = {};
    return true;
  });
  if (!worked) return Unexpected(interruption());

  // Each made hand's landings, and the table of each.
  const std::size_t made_tasks = tasks_for(made.size());
  struct LandingRun {
    std::vector<HandKey> keys;
    std::vector<std::uint8_t> shard;
    std::uint32_t first = 0;  // the run's first landing among the depth's
    std::uint32_t fresh = 0;  // its landings seen here first, then the id of the first of them
  };
  std::vector<LandingRun> landing_runs(made_tasks);
  Vector<std::uint8_t> landing_count;
  landing_count.resize(made.size());
  failed.assign(made_tasks, std::nullopt);
  worked = share(made_tasks, [&](std::size_t t, std::size_t member, const Team&) {
    Expander& expander = *wide.expanders[member];
    LandingRun& run = landing_runs[t];
    for (auto [f, end] = run_of(t, made.size()); f < end; ++f) {
      const HandKey& resting = hands[start + made[f].node];
      Counts drawn = counts_of(resting);
      ++drawn[made[f].kind];
      const auto found = expander.append_landing_keys(drawn, key_with(resting, made[f].kind), made[f].kind,
                                                      made[f].gained, wide.num_melds, wide.player_count, wide.beam,
                                                      run.keys);
      if (!found) {
        failed[t] = found.error();
        return false;
      }
      landing_count[f] = static_cast<std::uint8_t>(*found);
    }
    for (const HandKey& key : run.keys) run.shard.push_back(static_cast<std::uint8_t>(shard_of(key, shards)));
    return true;
  });
  if (auto f = first_failure(failed)) return Unexpected(std::move(*f));
  if (!worked) return Unexpected(interruption());
  const std::size_t landings = place_runs(landing_runs, [](const LandingRun& run) { return run.keys.size(); });

  // Each landing's first sight, the roots before them all.
  Vector<std::uint32_t> seen;
  seen.resize(landings);
  worked = share(shards, [&](std::size_t shard, std::size_t, const Team& team) {
    NodeIndex& table = tables[shard];
    table.clear();
    std::size_t own = 0;
    for (const LandingRun& run : landing_runs) own += static_cast<std::size_t>(std::count(run.shard.begin(), run.shard.end(), shard));
    table.reserve(own / 3);
    for (std::size_t r = 0; r < roots; ++r)
      if (shard_of(hands[r], shards) == shard) table.emplace(hands[r], kRoot | static_cast<std::uint32_t>(r));
    AheadEmplaces ahead(table);
    const auto found = [&](std::uint32_t q, std::uint32_t stored) { seen[q] = stored; };
    for (const LandingRun& run : landing_runs) {
      if (team.stopping()) return false;
      for (std::size_t i = 0; i < run.keys.size(); ++i)
        if (run.shard[i] == shard) ahead.add(run.keys[i], static_cast<std::uint32_t>(run.first + i), found);
    }
    ahead.finish(found);
    return true;
  });
  if (!worked) return Unexpected(interruption());
  tables.clear();

  // The landing ids: first sights take the next depth's ids in order, the others their first's.
  worked = share(made_tasks, [&](std::size_t t, std::size_t, const Team&) {
    LandingRun& run = landing_runs[t];
    for (std::size_t i = 0; i < run.keys.size(); ++i) run.fresh += seen[run.first + i] == run.first + i;
    return true;
  });
  if (!worked) return Unexpected(interruption());
  const std::size_t ids_before = g.ids.size();
  auto next_id = static_cast<std::uint32_t>(hands.size());
  for (LandingRun& run : landing_runs) next_id += std::exchange(run.fresh, next_id);
  extend(g.ids, landings);
  extend(hands, next_id - hands.size());
  worked = share(made_tasks, [&](std::size_t t, std::size_t, const Team&) {
    LandingRun& run = landing_runs[t];
    std::uint32_t id = run.fresh;
    for (std::size_t i = 0; i < run.keys.size(); ++i)
      if (const std::uint32_t q = run.first + static_cast<std::uint32_t>(i); seen[q] == q) {
        g.ids[ids_before + q] = id;
        hands[id++] = run.keys[i];
      }
    return true;
  });
  if (!worked) return Unexpected(interruption());
  worked = share(made_tasks, [&](std::size_t t, std::size_t, const Team&) {
    LandingRun& run = landing_runs[t];
    for (std::size_t i = 0; i < run.keys.size(); ++i) {
      const std::uint32_t q = run.first + static_cast<std::uint32_t>(i), s = seen[q];
      if (s & kRoot)
        g.ids[ids_before + q] = s & ~kRoot;
      else if (s != q)
        g.ids[ids_before + q] = g.ids[ids_before + s];
    }
    run = {};
    return true;
  });
  if (!worked) return Unexpected(interruption());
  seen = {};

  // The hubs, in order of their first draw.
  Vector<std::uint32_t> hub_of;
  hub_of.resize(made.size());
  {
    auto id_at = static_cast<std::uint32_t>(ids_before);
    auto hub = static_cast<std::uint32_t>(g.hubs.size());
    for (std::size_t f = 0; f < made.size(); ++f) {
      if (landing_count[f] == 0) {
        hub_of[f] = kNoHub;
        continue;
      }
      hub_of[f] = hub++;
      g.hubs.push_back({id_at, landing_count[f]});
      id_at += landing_count[f];
    }
  }

  // The depth's nodes: each run's wins and draws counted, then written where the counts put them.
  struct NodeRun {
    std::uint32_t wins = 0, draws = 0;
  };
  std::vector<NodeRun> node_runs(node_tasks);
  worked = share(node_tasks, [&](std::size_t t, std::size_t, const Team&) {
    NodeRun& run = node_runs[t];
    std::uint32_t p = draw_runs[t].first;
    for (auto [j, end] = run_of(t, n); j < end; ++j) {
      run.wins += static_cast<std::uint32_t>(std::popcount(kinds[j].wins));
      for (std::uint64_t m = kinds[j].lowering; m; m &= m - 1) run.draws += hub_of[first[p++] & ~kFirstDraw] != kNoHub;
    }
    return true;
  });
  if (!worked) return Unexpected(interruption());
  auto win_at = static_cast<std::uint32_t>(g.win_kinds.size()), draw_at = static_cast<std::uint32_t>(g.draw_hubs.size());
  for (NodeRun& run : node_runs) {
    win_at += std::exchange(run.wins, win_at);
    draw_at += std::exchange(run.draws, draw_at);
  }
  extend(g.ready, n);
  extend(g.win_start, n);
  extend(g.draw_start, n);
  extend(g.win_kinds, win_at - g.win_kinds.size());
  extend(g.win_held, win_at - g.win_held.size());
  extend(g.draw_hubs, draw_at - g.draw_hubs.size());
  extend(g.draw_kinds, draw_at - g.draw_kinds.size());
  extend(g.draw_held, draw_at - g.draw_held.size());
  worked = share(node_tasks, [&](std::size_t t, std::size_t, const Team&) {
    std::uint32_t w = node_runs[t].wins, d = node_runs[t].draws, p = draw_runs[t].first;
    for (auto [j, end] = run_of(t, n); j < end; ++j) {
      const Counts hand = counts_of(hands[start + j]);
      g.ready[start + j] = kinds[j].shanten <= 0;
      for (std::uint64_t m = kinds[j].wins; m; m &= m - 1, ++w) {
        const auto k = static_cast<std::uint8_t>(std::countr_zero(m));
        g.win_kinds[w] = k;
        g.win_held[w] = hand[k];
      }
      g.win_start[start + j + 1] = w;
      for (std::uint64_t m = kinds[j].lowering; m; m &= m - 1) {
        const std::uint32_t hub = hub_of[first[p++] & ~kFirstDraw];
        if (hub == kNoHub) continue;
        const auto k = static_cast<std::uint8_t>(std::countr_zero(m));
        g.draw_hubs[d] = hub;
        g.draw_kinds[d] = k;
        g.draw_held[d++] = hand[k];
      }
      g.draw_start[start + j + 1] = d;
    }
    return true;
  });
  if (!worked) return Unexpected(interruption());
  if (start == 0 && n != 0) g.start_shanten = kinds[0].shanten;
  return {};
}

}  // namespace

template <template <class> class List>
Outcome<void> build_graph(GraphLists<List>& g, std::span<const HandKey> roots, std::uint32_t max_draws,
                          bool keep_hands, const ExpandNode& expand, BuildScratch<List>& scratch,
                          const Cancelled& cancelled, const DepthsBuilt& depths_built, const WideDepths* wide) {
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
  for (std::size_t start = 0;;) {
    const std::size_t end = hands.size();
    std::optional<Members> members;
    if (wide && wide->members > 1 && end - start >= wide->least) members.emplace(wide->lender, wide->members);
    if (members && members->count() > 1) {
      if (auto built = wide_depth<List>(g, hands, start, depth == 0 ? roots.size() : 0, depth < max_draws, *wide,
                                        members->count(), cancelled);
          !built)
        return built;
    } else {
      for (std::size_t i = start; i < end; ++i) {
        if (i % kPollNodes == kPollNodes - 1 && cancelled && cancelled()) return Unexpected(interruption());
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
    }
    if (depths_built && depths_built(depth + 1)) return Unexpected(interruption());
    if (hands.size() == end) break;
    // Before the next depth's first expansion, which may ask what its draws have made.
    ++depth;
    start = end;
    g.level_start.push_back(static_cast<std::uint32_t>(start));
    g.hub_level.push_back(static_cast<std::uint32_t>(g.hubs.size()));
    ids.clear();
    made.clear();
  }
  g.level_start.push_back(static_cast<std::uint32_t>(hands.size()));
  g.hub_level.push_back(static_cast<std::uint32_t>(g.hubs.size()));
  if (keep_hands) g.hands = std::move(hands);
  return {};
}

template Outcome<void> build_graph<Vector>(GraphLists<Vector>&, std::span<const HandKey>, std::uint32_t, bool,
                                           const ExpandNode&, BuildScratch<Vector>&, const Cancelled&,
                                           const DepthsBuilt&, const WideDepths*);
template Outcome<void> build_graph<Chunked>(GraphLists<Chunked>&, std::span<const HandKey>, std::uint32_t, bool,
                                            const ExpandNode&, BuildScratch<Chunked>&, const Cancelled&,
                                            const DepthsBuilt&, const WideDepths*);

}  // namespace morvel
