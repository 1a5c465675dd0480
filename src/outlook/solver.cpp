#include "outlook/solver.hpp"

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

// Two doubles updated by the same lane-wise IEEE operations (one vector instruction where the
// processor has them); each lane gets exactly the result the scalar operation would give.
typedef double Pair __attribute__((vector_size(16)));

// Node ids by hand during one graph build: open addressing with linear probing, so a lookup
// touches one or two adjacent slots instead of walking a bucket's chain.
class NodeIndex {
 public:
  NodeIndex() : slots_(1024) {}

  // The id stored for `key`, or `fresh_id` stored now; true when the key was new.
  std::pair<std::uint32_t, bool> emplace(const HandKey& key, std::uint32_t fresh_id) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot& slot = find(key);
    if (slot.id != kEmpty) return {slot.id, false};
    slot = {key, fresh_id};
    ++size_;
    return {fresh_id, true};
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    HandKey key{};
    std::uint32_t id = kEmpty;
  };

  Slot& find(const HandKey& key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = KeyHash{}(key) & mask;; i = (i + 1) & mask)
      if (slots_[i].id == kEmpty || slots_[i].key == key) return slots_[i];
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.id != kEmpty) find(slot.key) = slot;
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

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

Solver::Solver(Kernel kernel) : kernel_(std::move(kernel)) {}

Outcome<std::shared_ptr<const Expansion>> Solver::expand(const Counts& counts, std::uint8_t num_melds,
                                                         std::uint8_t player_count, Beam beam,
                                                         bool expandable) {
  const std::optional<HandKey> hand = hand_key(counts);
  const ExpansionKey key{hand.value_or(HandKey{}), num_melds, player_count, expandable,
                         beam.has_value(), beam.value_or(0)};
  // A hand beyond four copies has no key; the kernel refuses it below.
  if (hand)
    if (const auto* hit = expansions_.find(key)) return *hit;

  const auto shanten = kernel_.shanten_counts(counts, num_melds);
  if (!shanten) return std::unexpected(refusal(shanten.error()));
  const auto up = kernel_.probe_shantens(counts, num_melds, +1);
  if (!up) return std::unexpected(refusal(up.error()));
  const auto table = kind_table(player_count);
  if (!table) return std::unexpected(refusal(table.error()));

  const ProbeResult& probe = *up;
  const std::int8_t s = static_cast<std::int8_t>(*shanten);
  const std::uint64_t drawable = table_mask(player_count) & kinds_where([&](std::size_t k) { return counts[k] < 4; });
  if (drawable & kinds_where([&](std::size_t k) { return probe.values[k] == ProbeResult::kAbsent; }))
    return std::unexpected(fault("an in-radix draw always has a probe value"));
  std::vector<std::uint8_t> wins;
  for (std::uint64_t m = drawable & kinds_where([&](std::size_t k) { return probe.values[k] == -1; }); m; m &= m - 1)
    wins.push_back(static_cast<std::uint8_t>(std::countr_zero(m)));
  hands_.clear();
  draws_.clear();
  const std::uint64_t lowering =
      expandable ? drawable & kinds_where([&](std::size_t k) { return probe.values[k] != -1 && probe.values[k] < s; })
                 : 0;
  Counts drawn = counts;
  for (std::uint64_t m = lowering; m; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(std::countr_zero(m));
    ++drawn[k];
    const std::size_t first = hands_.size();
    const auto found = append_landings(drawn, k, probe.values[k], num_melds, player_count, beam, hands_);
    --drawn[k];
    if (!found) return std::unexpected(found.error());
    if (*found != 0)
      draws_.push_back({k, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(*found)});
  }
  auto record = std::make_shared<Expansion>();
  record->shanten = s;
  record->wins = std::move(wins);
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
  const auto down = kernel_.probe_shantens(hand, num_melds, -1);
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

  const auto up = kernel_.probe_shantens(hand, num_melds, +1);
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
  const GraphKey key{start.value_or(HandKey{}), num_melds, player_count, beam.has_value(), max_draws,
                     beam.value_or(0)};
  if (start)
    if (auto hit = graphs_.find(key)) return hit;

  Graph g;
  std::vector<std::uint32_t> depth{0};
  NodeIndex ids;
  g.nodes.push_back(counts);
  if (start) ids.emplace(*start, 0);
  g.win_start.push_back(0);
  g.draw_start.push_back(0);
  for (std::size_t i = 0; i < g.nodes.size(); ++i) {
    const Counts node = g.nodes[i];  // a copy: the array grows below
    const auto e = expand(node, num_melds, player_count, beam, depth[i] < max_draws);
    if (!e) return std::unexpected(e.error());
    const Expansion& ex = **e;
    g.ready.push_back(ex.shanten <= 0);
    g.win_kinds.insert(g.win_kinds.end(), ex.wins.begin(), ex.wins.end());
    g.win_start.push_back(static_cast<std::uint32_t>(g.win_kinds.size()));
    for (const Expansion::Draw& draw : ex.landings) {
      g.draws.push_back({draw.kind, static_cast<std::uint32_t>(g.ids.size()), draw.count});
      for (std::uint32_t h = draw.first; h < draw.first + draw.count; ++h) {
        const auto [id, fresh] = ids.emplace(ex.keys[h], static_cast<std::uint32_t>(g.nodes.size()));
        if (fresh) {
          g.nodes.push_back(ex.hands[h]);
          depth.push_back(depth[i] + 1);
        }
        g.ids.push_back(id);
      }
    }
    g.draw_start.push_back(static_cast<std::uint32_t>(g.draws.size()));
  }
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
  const Graph& graph_ref = *p.graph;
  for (const std::uint8_t k : *table)
    if (visible[k] + counts[k] >= 5)
      return std::unexpected(refusal("kind " + std::to_string(k) + " has more copies visible and held than exist"));
  // Copies not visible, per kind in play (0 elsewhere); each row then takes off the copies
  // its node holds, stopping at 0. Plain byte loops, so the compiler vectorises them.
  Counts outside{};
  for (const std::uint8_t k : *table) outside[k] = static_cast<std::uint8_t>(visible[k] < 4 ? 4 - visible[k] : 0);
  p.unseen.resize(graph_ref.size());
  for (std::size_t i = 0; i < graph_ref.size(); ++i) {
    const Counts& node = graph_ref.nodes[i];
    Counts& row = p.unseen[i];
    for (std::size_t k = 0; k < kKinds; ++k)
      row[k] = static_cast<std::uint8_t>(outside[k] > node[k] ? outside[k] - node[k] : 0);
  }
  p.unseen_total = std::accumulate(p.unseen[0].begin(), p.unseen[0].end(), std::int64_t{0});
  if (p.unseen_total < max_draws)
    return std::unexpected(refusal("only " + std::to_string(p.unseen_total) + " tiles are unseen, fewer than the " +
                                   std::to_string(max_draws) + " draws asked for"));
  return p;
}

std::vector<double> curve(const Graph& graph, const std::vector<Counts>& unseen, std::int64_t unseen_total,
                          std::int64_t max_draws, bool for_wins) {
  const std::size_t n = graph.size();
  std::vector<double> result;
  result.reserve(static_cast<std::size_t>(max_draws) + 1);
  // One buffer holds the two value arrays and the per-node and per-draw constants.
  std::vector<double> buffer(4 * n + graph.draws.size());
  double* prev = buffer.data();
  double* next = prev + n;
  double* win_part = next + n;
  double* stay = win_part + n;
  double* weight = stay + n;
  for (std::size_t i = 0; i < n; ++i) prev[i] = next[i] = !for_wins && graph.ready[i] ? 1.0 : 0.0;
  result.push_back(prev[0]);
  if (max_draws == 0) return result;

  // What does not change from step to step is worked out once: each node's sum over its
  // winning kinds (whole numbers, so adding them one by one as doubles is exact and gives
  // the same bits as the sum converted once), its stay count, and each draw's weight.
  for (std::size_t i = 0; i < n; ++i) {
    const Counts& u = unseen[i];
    std::int64_t listed = 0;
    if (for_wins)
      for (const std::uint8_t k : graph.wins(i)) listed += u[k];
    win_part[i] = static_cast<double>(listed);
    for (std::uint32_t d = graph.draw_start[i]; d < graph.draw_start[i + 1]; ++d) {
      listed += u[graph.draws[d].kind];
      weight[d] = static_cast<double>(u[graph.draws[d].kind]);
    }
    stay[i] = static_cast<double>(unseen_total - listed);
  }

  const auto total = static_cast<double>(unseen_total);
  for (std::int64_t step = 0; step < max_draws; ++step) {
    for (std::size_t i = 0; i < n; ++i) {
      // Ready nodes hold 1.0 in both arrays for the whole ready curve.
      if (!for_wins && graph.ready[i]) continue;
      // The order of these additions fixes the last bits of the result.
      const double t = prev[i];
      double acc = win_part[i];
      for (std::uint32_t d = graph.draw_start[i]; d < graph.draw_start[i + 1]; ++d) {
        double best = t;
        for (const std::uint32_t j : graph.landing_ids(graph.draws[d]))
          if (prev[j] > best) best = prev[j];
        acc = acc + weight[d] * best;
      }
      next[i] = (acc + t * stay[i]) / total;
    }
    std::swap(prev, next);
    result.push_back(prev[0]);
  }
  return result;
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
  std::vector<Pair> values(2 * n), win_part(n);
  Pair* cur = values.data();
  Pair* nxt = cur + n;
  std::vector<double> weight(g.draws.size());
  std::vector<double> stay(n);
  for (std::size_t l = 0; l < n; ++l) {
    const Counts& u = p->unseen[l];
    double ws = 0.0, cs = 0.0;
    std::int64_t listed = 0;
    const auto kinds = g.wins(l);
    for (std::size_t pos = 0; pos < kinds.size(); ++pos) {
      const std::uint8_t c = u[kinds[pos]];
      listed += c;
      cs = cs + static_cast<double>(c);
      ws = ws + worths[g.win_start[l] + pos] * static_cast<double>(c);
    }
    for (std::uint32_t d = g.draw_start[l]; d < g.draw_start[l + 1]; ++d) {
      listed += u[g.draws[d].kind];
      weight[d] = static_cast<double>(u[g.draws[d].kind]);
    }
    win_part[l] = Pair{ws, cs};
    stay[l] = static_cast<double>(p->unseen_total - listed);
  }

  const auto total = static_cast<double>(p->unseen_total);
  const Pair totals = {total, total};
  for (std::int64_t step = 0; step < max_draws; ++step) {
    for (std::size_t l = 0; l < n; ++l) {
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
  return std::pair{curve(*p->graph, p->unseen, p->unseen_total, max_draws, false),
                   curve(*p->graph, p->unseen, p->unseen_total, max_draws, true)};
}

}  // namespace morvel
