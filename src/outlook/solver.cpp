#include "outlook/solver.hpp"

#include "outlook/curves.hpp"
#include "outlook/node_index.hpp"

#include <algorithm>
#include <bit>
#include <array>
#include <numeric>
#include <unordered_map>

namespace morvel {
namespace {

constexpr std::array<std::uint8_t, 34> kFourPlayerKinds = [] {
  std::array<std::uint8_t, 34> kinds{};
  for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k] = static_cast<std::uint8_t>(k);
  return kinds;
}();

// Kinds 1..7 (2m to 8m) are out of play with three players.
constexpr std::array<std::uint8_t, 27> kThreePlayerKinds = [] {
  std::array<std::uint8_t, 27> kinds{};
  kinds[0] = 0;
  for (std::size_t k = 1; k < kinds.size(); ++k) kinds[k] = static_cast<std::uint8_t>(k + 7);
  return kinds;
}();

// Bit k stands for kind k. Walking set bits from the lowest visits kinds in ascending order,
// which is the kind-table order for both player counts, without a branch per kind.
constexpr std::uint64_t kAllKinds = (std::uint64_t{1} << 34) - 1;
constexpr std::uint64_t kThreePlayerMask = kAllKinds & ~std::uint64_t{0xFE};  // no kinds 1..7

std::uint64_t table_mask(std::uint8_t player_count) { return player_count == 3 ? kThreePlayerMask : kAllKinds; }

template <class Pred>
std::uint64_t kinds_where(Pred pred) {
  std::uint64_t m = 0;
  for (std::size_t k = 0; k < kKinds; ++k) m |= std::uint64_t{pred(k)} << k;
  return m;
}

SolverError refusal(std::string message) { return {std::move(message), false}; }
SolverError fault(std::string message) { return {std::move(message), true}; }

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::size_t hash_hand(const HandKey& k, std::uint64_t extra) {
  return static_cast<std::size_t>(mix(k.suits ^ mix((std::uint64_t{k.honors} << 32) ^ extra)));
}

std::string counts_message(std::size_t size) {
  return "counts must have 34 entries, got " + std::to_string(size);
}

}  // namespace

Result<std::span<const std::uint8_t>> kind_table(std::uint8_t player_count) {
  if (player_count == 4) return std::span<const std::uint8_t>(kFourPlayerKinds);
  if (player_count == 3) return std::span<const std::uint8_t>(kThreePlayerKinds);
  return Error("player count must be 3 or 4, got " + std::to_string(player_count));
}

std::optional<HandKey> hand_key(const Counts& counts) {
  if (std::any_of(counts.begin(), counts.end(), [](std::uint8_t c) { return c > 4; })) return std::nullopt;
  const RadixIndices index = radix_indices(counts);
  return HandKey{std::uint64_t{index[0]} | std::uint64_t{index[1]} << 21 | std::uint64_t{index[2]} << 42,
                 index[3]};
}

Counts counts_of(const HandKey& key) {
  Counts c{};
  for (std::size_t b = 0; b < 3; ++b) {
    auto index = static_cast<std::uint32_t>(key.suits >> (21 * b) & ((std::uint64_t{1} << 21) - 1));
    for (std::size_t i = 0; i < 9; ++i, index /= 5) c[9 * b + i] = static_cast<std::uint8_t>(index % 5);
  }
  std::uint32_t index = key.honors;
  for (std::size_t i = 0; i < 7; ++i, index /= 5) c[27 + i] = static_cast<std::uint8_t>(index % 5);
  return c;
}

HandKey key_with(const HandKey& key, std::uint8_t kind) {
  static constexpr std::uint32_t pow5[9] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625};
  HandKey out = key;
  if (kind >= 27)
    out.honors += pow5[kind - 27];
  else
    out.suits += std::uint64_t{pow5[kind % 9]} << (21 * (kind / 9));
  return out;
}

std::size_t KeyHash::operator()(const HandKey& k) const { return hash_hand(k, 0); }

std::size_t KeyHash::operator()(const ExpansionKey& k) const {
  return hash_hand(k.hand, std::uint64_t{k.num_melds} | std::uint64_t{k.player_count} << 8 |
                               std::uint64_t{k.expandable} << 16 | std::uint64_t{k.has_beam} << 17 |
                               std::uint64_t{k.beam} << 18);
}

std::size_t KeyHash::operator()(const AcceptanceKey& k) const {
  return hash_hand(k.hand, std::uint64_t{k.num_melds} | std::uint64_t{k.player_count} << 8 |
                               std::uint64_t{static_cast<std::uint8_t>(k.shanten)} << 16);
}

std::size_t KeyHash::operator()(const GraphKey& k) const {
  return hash_hand(k.hand, std::uint64_t{k.num_melds} | std::uint64_t{k.player_count} << 8 |
                               std::uint64_t{k.has_beam} << 16 | std::uint64_t{k.max_draws} << 17 |
                               mix(k.beam));
}

Solver::Solver(std::shared_ptr<const Kernel> kernel) : kernel_(std::move(kernel)) {}
Solver::Solver(Kernel kernel) : Solver(std::make_shared<const Kernel>(std::move(kernel))) {}

Outcome<std::shared_ptr<const Expansion>> Solver::expand(const Counts& counts, std::uint8_t num_melds,
                                                         std::uint8_t player_count, Beam beam,
                                                         bool expandable) {
  const std::optional<HandKey> hand = hand_key(counts);
  const ExpansionKey key{hand.value_or(HandKey{}), num_melds, player_count, expandable,
                         beam.has_value(), beam.value_or(0)};
  // A hand beyond four copies has no key; the kernel refuses it below.
  if (hand)
    if (const auto* hit = expansions_.find(key)) return *hit;

  const auto s = compute_expansion(counts, num_melds, player_count, beam, expandable);
  if (!s) return std::unexpected(s.error());
  auto record = std::make_shared<Expansion>();
  record->shanten = *s;
  record->wins.assign(wins_.begin(), wins_.end());
  record->landings.assign(draws_.begin(), draws_.end());
  record->hands.assign(hands_.begin(), hands_.end());
  record->keys.reserve(hands_.size());
  for (const Counts& h : hands_) {
    const std::optional<HandKey> hk = hand_key(h);
    if (!hk) return std::unexpected(fault("a landing holds more than four copies of a kind"));
    record->keys.push_back(*hk);
  }
  ++expansions_built_;
  std::shared_ptr<const Expansion> shared = std::move(record);
  if (hand) expansions_.insert(key, shared);
  return shared;
}

Outcome<std::int8_t> Solver::compute_expansion(const Counts& counts, std::uint8_t num_melds,
                                               std::uint8_t player_count, Beam beam, bool expandable,
                                               const std::function<int(std::uint8_t)>& known) {
  const auto shanten = kernel_->shanten_counts(counts, num_melds);
  if (!shanten) return std::unexpected(refusal(shanten.error()));
  const auto up = kernel_->probe_shantens(counts, num_melds, +1);
  if (!up) return std::unexpected(refusal(up.error()));
  const auto table = kind_table(player_count);
  if (!table) return std::unexpected(refusal(table.error()));

  const ProbeResult& probe = *up;
  const std::int8_t s = static_cast<std::int8_t>(*shanten);
  const std::uint64_t drawable = table_mask(player_count) & kinds_where([&](std::size_t k) { return counts[k] < 4; });
  if (drawable & kinds_where([&](std::size_t k) { return probe.values[k] == ProbeResult::kAbsent; }))
    return std::unexpected(fault("an in-radix draw always has a probe value"));
  wins_.clear();
  for (std::uint64_t m = drawable & kinds_where([&](std::size_t k) { return probe.values[k] == -1; }); m; m &= m - 1)
    wins_.push_back(static_cast<std::uint8_t>(std::countr_zero(m)));
  hands_.clear();
  draws_.clear();
  const std::uint64_t lowering =
      expandable ? drawable & kinds_where([&](std::size_t k) { return probe.values[k] != -1 && probe.values[k] < s; })
                 : 0;
  lowering_ = lowering;
  Counts drawn = counts;
  for (std::uint64_t m = lowering; m; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(std::countr_zero(m));
    if (known) {
      const int seen = known(k);
      if (seen == kKnownEmpty) continue;
      if (seen == kKnown) {
        draws_.push_back({k, static_cast<std::uint32_t>(hands_.size()), 0});
        continue;
      }
    }
    ++drawn[k];
    const std::size_t first = hands_.size();
    const auto found = append_landings(drawn, k, probe.values[k], num_melds, player_count, beam, hands_);
    --drawn[k];
    if (!found) return std::unexpected(found.error());
    if (*found != 0)
      draws_.push_back({k, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(*found)});
  }
  return s;
}

Outcome<std::vector<Counts>> Solver::landings(const Counts& hand, std::uint8_t drawn_kind,
                                              std::int8_t gained_shanten, std::uint8_t num_melds,
                                              std::uint8_t player_count, Beam beam) {
  std::vector<Counts> out;
  const auto found = append_landings(hand, drawn_kind, gained_shanten, num_melds, player_count, beam, out);
  if (!found) return std::unexpected(found.error());
  return out;
}

Outcome<std::size_t> Solver::append_landings(const Counts& hand, std::uint8_t drawn_kind,
                                             std::int8_t gained_shanten, std::uint8_t num_melds,
                                             std::uint8_t player_count, Beam beam,
                                             std::vector<Counts>& out) {
  const auto down = kernel_->probe_shantens(hand, num_melds, -1);
  if (!down) return std::unexpected(refusal(down.error()));
  const auto table = kind_table(player_count);
  if (!table) return std::unexpected(refusal(table.error()));

  scan_.clear();
  const ProbeResult& probe = *down;
  // An absent entry (-128) never equals a gained shanten, so held kinds without a value drop out.
  std::uint64_t keep = table_mask(player_count) &
                       kinds_where([&](std::size_t d) { return hand[d] != 0 && probe.values[d] == gained_shanten; });
  keep &= ~(std::uint64_t{1} << drawn_kind);
  for (; keep; keep &= keep - 1) {
    Counts& landing = scan_.emplace_back(hand);
    --landing[static_cast<std::size_t>(std::countr_zero(keep))];
  }
  if (!beam || scan_.size() <= *beam) {
    out.insert(out.end(), scan_.begin(), scan_.end());
    return scan_.size();
  }

  ranked_.clear();
  for (std::size_t i = 0; i < scan_.size(); ++i) {
    const auto a = acceptance(scan_[i], num_melds, player_count, gained_shanten);
    if (!a) return std::unexpected(a.error());
    ranked_.emplace_back(*a, static_cast<std::uint32_t>(i));
  }
  std::stable_sort(ranked_.begin(), ranked_.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  for (std::size_t i = 0; i < *beam; ++i) out.push_back(scan_[ranked_[i].second]);
  return std::size_t{*beam};
}

Outcome<std::int64_t> Solver::acceptance(const Counts& hand, std::uint8_t num_melds,
                                         std::uint8_t player_count, std::int8_t shanten) {
  const std::optional<HandKey> key_hand = hand_key(hand);
  const AcceptanceKey key{key_hand.value_or(HandKey{}), num_melds, player_count, shanten};
  if (key_hand)
    if (const auto* hit = acceptances_.find(key)) return *hit;

  const auto up = kernel_->probe_shantens(hand, num_melds, +1);
  if (!up) return std::unexpected(refusal(up.error()));
  const auto table = kind_table(player_count);
  if (!table) return std::unexpected(refusal(table.error()));
  const ProbeResult& probe = *up;
  std::int64_t sum = 0;
  const std::uint64_t in_play = table_mask(player_count);
  for (std::size_t e = 0; e < kKinds; ++e) {
    const bool lowers = (in_play >> e & 1) != 0 && hand[e] < 4 && probe.values[e] != ProbeResult::kAbsent &&
                        probe.values[e] < shanten;
    sum += lowers ? 4 - hand[e] : 0;
  }
  if (key_hand) acceptances_.insert(key, sum);
  return sum;
}

Outcome<std::shared_ptr<const Graph>> Solver::graph(const Counts& counts, std::uint8_t num_melds,
                                                    std::uint8_t player_count, std::uint32_t max_draws,
                                                    Beam beam) {
  const std::optional<HandKey> start = hand_key(counts);
  // Every limit at or past the start hand's shanten expands every node alike (a ready node
  // has no shanten-lowering draw), so all of them share the key of the shanten itself.
  if (start)
    if (const auto s0 = kernel_->shanten_counts(counts, num_melds); s0 && *s0 >= 0 && max_draws > *s0)
      max_draws = static_cast<std::uint32_t>(*s0);
  const GraphKey key{start.value_or(HandKey{}), num_melds, player_count, beam.has_value(), max_draws,
                     beam.value_or(0)};
  if (start)
    if (auto hit = graphs_.find(key)) return hit;

  Graph g;
  std::vector<std::uint32_t> depth{0};
  NodeIndex ids, hubs;
  std::vector<HandKey> keys{start.value_or(HandKey{})};
  g.nodes.push_back(counts);
  if (start) ids.emplace(*start, 0);
  g.win_start.push_back(0);
  g.draw_start.push_back(0);
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    const auto e = expand(g.nodes[i], num_melds, player_count, beam, depth[i] < max_draws);
    if (!e) return std::unexpected(e.error());
    const Expansion& ex = **e;
    if (i == 0) g.start_shanten = ex.shanten;
    if (i == 0 || depth[i] != depth[i - 1]) {
      g.hub_level.push_back(static_cast<std::uint32_t>(g.hubs.size()));
      // A depth's draws land one depth further and make hands no other depth makes, so the
      // indexes need only the depth at hand.
      if (i != 0) {
        ids.clear();
        hubs.clear();
      }
    }
    g.ready.push_back(ex.shanten <= 0);
    for (const std::uint8_t k : ex.wins) {
      g.win_kinds.push_back(k);
      g.win_held.push_back(g.nodes[i][k]);
    }
    g.win_start.push_back(static_cast<std::uint32_t>(g.win_kinds.size()));
    for (const Expansion::Draw& draw : ex.landings) {
      const auto [hub, fresh] = hubs.emplace(key_with(keys[i], draw.kind), static_cast<std::uint32_t>(g.hubs.size()));
      if (fresh) {
        g.hubs.push_back({static_cast<std::uint32_t>(g.ids.size()), static_cast<std::uint8_t>(draw.count)});
        for (std::uint32_t h = draw.first; h < draw.first + draw.count; ++h) {
          const auto [id, new_node] = ids.emplace(ex.keys[h], static_cast<std::uint32_t>(g.nodes.size()));
          if (new_node) {
            g.nodes.push_back(ex.hands[h]);
            keys.push_back(ex.keys[h]);
            depth.push_back(depth[i] + 1);
          }
          g.ids.push_back(id);
        }
      } else if (g.hubs[hub].count != draw.count) {
        return std::unexpected(fault("two draws making one hand land apart"));
      }
      g.draws.push_back({hub, draw.kind, g.nodes[i][draw.kind]});
    }
    g.draw_start.push_back(static_cast<std::uint32_t>(g.draws.size()));
  }
  for (std::size_t i = 0; i < depth.size(); ++i)
    if (i == 0 || depth[i] != depth[i - 1]) g.level_start.push_back(static_cast<std::uint32_t>(i));
  g.level_start.push_back(static_cast<std::uint32_t>(depth.size()));
  g.hub_level.push_back(static_cast<std::uint32_t>(g.hubs.size()));
  ++graphs_built_;
  std::shared_ptr<const Graph> shared = std::make_shared<const Graph>(std::move(g));
  if (start) graphs_.insert(key, shared);
  return shared;
}

Outcome<Prepared> Solver::prepared(const Counts& counts, std::uint8_t num_melds, std::int64_t max_draws,
                                   const Counts& visible, std::uint8_t player_count, Beam beam) {
  if (max_draws < 0)
    return std::unexpected(refusal("max draws must not be negative, got " + std::to_string(max_draws)));
  if (beam && *beam == 0) return std::unexpected(refusal("beam must be at least one, got 0"));
  const auto table = kind_table(player_count);
  if (!table) return std::unexpected(refusal(table.error()));
  // Only the low 32 bits reach the graph; a longer limit fails the pool check below anyway.
  auto g = graph(counts, num_melds, player_count, static_cast<std::uint32_t>(max_draws), beam);
  if (!g) return std::unexpected(g.error());

  Prepared p;
  p.graph = std::move(*g);
  for (const std::uint8_t k : *table)
    if (visible[k] + counts[k] >= 5)
      return std::unexpected(refusal("kind " + std::to_string(k) + " has more copies visible and held than exist"));
  for (const std::uint8_t k : *table) {
    p.outside[k] = static_cast<std::uint8_t>(visible[k] < 4 ? 4 - visible[k] : 0);
    p.unseen_total += p.outside[k] - counts[k];
  }
  if (p.unseen_total < max_draws)
    return std::unexpected(refusal("only " + std::to_string(p.unseen_total) + " tiles are unseen, fewer than the " +
                                   std::to_string(max_draws) + " draws asked for"));
  return p;
}

// Ready (lane 0) and win (lane 1) curves of node 0 in one pass per step. Each lane makes the
// operations of the separate ready and win iterations in their order, so the bits are theirs.
std::pair<std::vector<double>, std::vector<double>> curves(const Graph& g, const Counts& outside,
                                                           std::int64_t unseen_total, std::int64_t max_draws,
                                                           CurveBuffers& buffers) {
  const std::size_t n = g.size();
  const UnseenTable unseen(outside);
  std::vector<Pair>& values = buffers.values;
  std::vector<Pair>& maxima = buffers.maxima;
  values.resize(2 * n);
  maxima.resize(g.hubs.size());
  Pair* prev = values.data();
  Pair* next = prev + n;
  for (std::size_t i = 0; i < n; ++i) prev[i] = next[i] = Pair{g.ready[i] ? 1.0 : 0.0, 0.0};
  std::pair<std::vector<double>, std::vector<double>> result;
  result.first.reserve(static_cast<std::size_t>(max_draws) + 1);
  result.second.reserve(static_cast<std::size_t>(max_draws) + 1);
  result.first.push_back(prev[0][0]);
  result.second.push_back(prev[0][1]);

  const auto total = static_cast<double>(unseen_total);
  const Pair totals = {total, total};
  // What a node draws and wins does not change from step to step: each draw's weight and the
  // weights of drawing nothing useful.
  std::vector<Pair>& stay_of = buffers.stay;
  std::vector<std::uint8_t>& weight_of = buffers.weights;
  stay_of.resize(n);
  weight_of.resize(g.draws.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Whole numbers, so one conversion gives the bits of adding them one by one.
    std::int64_t wins = 0;
    for (std::uint32_t w = g.win_start[i]; w < g.win_start[i + 1]; ++w)
      wins += unseen(g.win_kinds[w], g.win_held[w]);
    std::int64_t drawn = 0;
    for (std::uint32_t k = g.draw_start[i]; k < g.draw_start[i + 1]; ++k) {
      const std::uint8_t c = unseen(g.draws[k].kind, g.draws[k].held);
      weight_of[k] = c;
      drawn += c;
    }
    stay_of[i] = Pair{static_cast<double>(unseen_total - drawn), static_cast<double>(unseen_total - wins - drawn)};
  }
  const std::size_t depths = g.level_start.size() - 1;
  for (std::int64_t step = 1; step <= max_draws; ++step) {
    for (std::size_t d = 0; d < depths; ++d) {
      if (!StepWindow(g.start_shanten, static_cast<std::int64_t>(d), max_draws).holds(step)) continue;
      // The largest landing value of every hub, once for all the draws that share it. The
      // values are never NaN nor -0.0, so a maximum is the same double in any order: the one
      // each draw's own scan from the node's values would end on, when it beats them.
      for (std::uint32_t h = g.hub_level[d]; h < g.hub_level[d + 1]; ++h) {
        const std::uint32_t* id = g.ids.data() + g.hubs[h].first;
        const std::uint32_t* end = id + g.hubs[h].count;
        Pair best = prev[*id];
        while (++id != end) {
          const Pair v = prev[*id];
          best = v > best ? v : best;
        }
        maxima[h] = best;
      }
      for (std::uint32_t i = g.level_start[d]; i < g.level_start[d + 1]; ++i) {
        const Pair own = prev[i];
        // The ready lane skips the winning draws, the win lane counts them first. The stay
        // weights are whole numbers, so their difference is exactly the winning draws' count.
        const Pair stay = stay_of[i];
        Pair acc = {0.0, stay[0] - stay[1]};
        for (std::uint32_t k = g.draw_start[i]; k < g.draw_start[i + 1]; ++k) {
          // Starting from the node's own values keeps the drawn tile thrown away as a choice.
          const Pair found = maxima[g.draws[k].hub];
          const Pair best = found > own ? found : own;
          const auto weight = static_cast<double>(weight_of[k]);
          acc = acc + Pair{weight, weight} * best;
        }
        next[i] = (acc + own * stay) / totals;
      }
    }
    std::swap(prev, next);
    result.first.push_back(prev[0][0]);
    result.second.push_back(prev[0][1]);
  }
  return result;
}

std::pair<std::vector<double>, std::vector<double>> curves(const Graph& g, const Counts& outside,
                                                           std::int64_t unseen_total, std::int64_t max_draws) {
  CurveBuffers buffers;
  return curves(g, outside, unseen_total, max_draws, buffers);
}

Outcome<Prepared> Solver::prepared_request(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                           std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                           std::uint8_t player_count, Beam beam) {
  if (counts.size() != kKinds) return std::unexpected(refusal(counts_message(counts.size())));
  if (visible.size() != kKinds) return std::unexpected(refusal(counts_message(visible.size())));
  Counts hand, seen;
  std::copy(counts.begin(), counts.end(), hand.begin());
  std::copy(visible.begin(), visible.end(), seen.begin());
  return prepared(hand, num_melds, max_draws, seen, player_count, beam);
}

Outcome<std::vector<PricingEntry>> Solver::pricing_entries(std::span<const std::uint8_t> counts,
                                                           std::uint8_t num_melds, std::int64_t depth,
                                                           std::uint8_t player_count, Beam beam) {
  if (counts.size() != kKinds) return std::unexpected(refusal(counts_message(counts.size())));
  if (depth < 0) return std::unexpected(refusal("max draws must not be negative, got " + std::to_string(depth)));
  if (beam && *beam == 0) return std::unexpected(refusal("beam must be at least one, got 0"));
  Counts hand;
  std::copy(counts.begin(), counts.end(), hand.begin());
  // A depth past 32 bits looks as far ahead as the widest limit does; keeping only its low
  // bits would silently answer for a much shallower graph.
  const auto limit = static_cast<std::uint32_t>(std::min<std::int64_t>(depth, UINT32_MAX));
  const auto g = graph(hand, num_melds, player_count, limit, beam);
  if (!g) return std::unexpected(g.error());
  const Graph& graph_ref = **g;
  std::vector<PricingEntry> entries;
  entries.reserve(graph_ref.win_kinds.size());
  for (std::size_t i = 0; i < graph_ref.size(); ++i)
    for (const std::uint8_t k : graph_ref.wins(i)) entries.push_back({graph_ref.nodes[i], k});
  return entries;
}

Outcome<std::vector<double>> Solver::points_curve(std::span<const std::uint8_t> counts, std::uint8_t num_melds,
                                                  std::int64_t max_draws, std::span<const std::uint8_t> visible,
                                                  std::span<const double> worths, std::uint8_t player_count,
                                                  Beam beam) {
  auto p = prepared_request(counts, num_melds, max_draws, visible, player_count, beam);
  if (!p) return std::unexpected(p.error());
  const Graph& g = *p->graph;
  const std::size_t n = g.size();

  // Worth i prices the i-th (node, winning kind) pair in node order, so node l's worths start
  // at its wins offset, and the count must match the entries exactly.
  const std::size_t entries = g.win_start[n];
  if (entries > worths.size()) return std::unexpected(refusal("fewer worths than the graph's pricing entries"));
  if (entries < worths.size()) return std::unexpected(refusal("more worths than the graph's pricing entries"));

  std::vector<double> result;
  result.reserve(static_cast<std::size_t>(max_draws) + 1);
  result.push_back(0.0);
  if (max_draws == 0) return result;

  // Two values per node, (expected worth, win chance), kept side by side so a landing is one
  // load and both are updated by the same lane-wise operations; double-buffered. What each
  // node adds from its winning draws is the same at every step, so it is summed once here in
  // the order every step would use.
  const UnseenTable unseen(p->outside);
  std::vector<Pair> values(2 * n), win_part(n);
  Pair* cur = values.data();
  Pair* nxt = cur + n;
  std::vector<double> weight(g.draws.size());
  std::vector<double> stay(n);
  for (std::size_t l = 0; l < n; ++l) {
    double ws = 0.0, cs = 0.0;
    std::int64_t listed = 0;
    for (std::uint32_t w = g.win_start[l]; w < g.win_start[l + 1]; ++w) {
      const std::uint8_t c = unseen(g.win_kinds[w], g.win_held[w]);
      listed += c;
      cs = cs + static_cast<double>(c);
      ws = ws + worths[w] * static_cast<double>(c);
    }
    for (std::uint32_t d = g.draw_start[l]; d < g.draw_start[l + 1]; ++d) {
      const std::uint8_t c = unseen(g.draws[d].kind, g.draws[d].held);
      listed += c;
      weight[d] = static_cast<double>(c);
    }
    win_part[l] = Pair{ws, cs};
    stay[l] = static_cast<double>(p->unseen_total - listed);
  }

  const auto total = static_cast<double>(p->unseen_total);
  const Pair totals = {total, total};
  const std::int64_t s0 = g.start_shanten;
  for (std::int64_t step = 1; step <= max_draws; ++step) {
    for (std::size_t depth = 0; depth + 1 < g.level_start.size(); ++depth) {
      // Worth and chance are both exactly +0.0 where no win fits in the steps taken so far.
      if (!StepWindow(s0, static_cast<std::int64_t>(depth), max_draws).holds(step)) continue;
      for (std::uint32_t l = g.level_start[depth]; l < g.level_start[depth + 1]; ++l) {
        Pair sums = win_part[l];
        const Pair own = cur[l];
        for (std::uint32_t d = g.draw_start[l]; d < g.draw_start[l + 1]; ++d) {
          // The landing is chosen by expected worth; a tie or a NaN keeps the node's own values.
          Pair best = own;
          for (const std::uint32_t s : g.landing_ids(g.draws[d]))
            if (cur[s][0] > best[0]) best = cur[s];
          sums = sums + weight[d] * best;
        }
        nxt[l] = (sums + own * stay[l]) / totals;
      }
    }
    std::swap(cur, nxt);
    result.push_back(cur[0][1] == 0.0 ? 0.0 : cur[0][0] / cur[0][1]);
  }
  return result;
}

Outcome<std::pair<std::vector<double>, std::vector<double>>> Solver::solve(
    std::span<const std::uint8_t> counts, std::uint8_t num_melds, std::int64_t max_draws,
    std::span<const std::uint8_t> visible, std::uint8_t player_count, Beam beam) {
  auto p = prepared_request(counts, num_melds, max_draws, visible, player_count, beam);
  if (!p) return std::unexpected(p.error());
  return curves(*p->graph, p->outside, p->unseen_total, max_draws);
}

}  // namespace morvel
