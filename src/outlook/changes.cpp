/*
 * Builds the graph of hands reachable from a start when a draw may also swap tiles or step back,
 * not just improve the hand. `graph` walks breadth first over pairs of hand and riichi:
 * `after_draw` gives the shanten each draw leads to, `drawn` numbers the hand with the draw in it,
 * and `targets` lists the discards to follow, whose hands join the queue. Hands, probes and
 * discard runs stay in the store for later starts, while the numbering of states and hubs belongs
 * to one call and is wiped when it ends.
 */
#include "outlook/changes.hpp"

#include <algorithm>
#include <bit>
#include <string>

namespace morvel {

// Must pass before a `HandStore` is used with these changes: the store does not check `extra`
// again, and `graph` narrows it to int.
Outcome<void> check_changes(const Changes& changes) {
  if (changes.extra < 0 || changes.extra > kMostExtra)
    return Unexpected(refusal("extra must be 0 to " + std::to_string(kMostExtra) + ", got " +
                              std::to_string(changes.extra)));
  return {};
}

HandStore::HandStore(Expander& expander, std::uint8_t num_melds, std::uint8_t player_count, Beam beam,
                     const Changes& changes)
    : expander_(expander), num_melds_(num_melds), player_count_(player_count), beam_(beam), changes_(changes) {}

// The id indexes five lists that grow together, so a new per-hand list must be extended here too.
// For a known key, `counts` and `shanten` are ignored.
Outcome<std::uint32_t> HandStore::hand(const HandKey& key, const Counts& counts, std::int8_t shanten) {
  const auto [id, fresh] = ids_.emplace(key, static_cast<std::uint32_t>(keys_.size()));
  if (fresh) {
    keys_.push_back(key);
    counts_.push_back(counts);
    shanten_.push_back(shanten);
    probe_of_.push_back(kNone);
    row_of_.push_back(kNone);
  }
  return id;
}

Outcome<std::uint32_t> HandStore::drawn(std::uint32_t hand, std::uint8_t kind, std::int8_t shanten) {
  // A hand gets its block of `kKinds` entries only at its first draw. `row_of_` holds the block's
  // offset, so with a block at 68, kind 5 is remembered at 73.
  if (row_of_[hand] == kNone) {
    row_of_[hand] = static_cast<std::uint32_t>(rows_.size());
    rows_.insert(rows_.end(), kKinds, kNone);
  }
  const std::size_t at = std::size_t{row_of_[hand]} + kind;
  if (rows_[at] != kNone) return rows_[at];
  // Different hands can draw into the same tiles, so the result is looked up by its own key and
  // its discards are probed once.
  const HandKey key = key_with(keys_[hand], kind);
  const auto [id, fresh] = drawn_ids_.emplace(key, static_cast<std::uint32_t>(drawn_keys_.size()));
  if (fresh) {
    Counts counts = counts_[hand];
    ++counts[kind];
    const auto down = expander_.kernel().probe_shantens(counts, num_melds_, -1);
    if (!down) return Unexpected(down.error());
    drawn_keys_.push_back(key);
    drawn_shanten_.push_back(shanten);
    discards_.push_back(*down);
    targets_of_.insert(targets_of_.end(), kModes, kNone);
  }
  rows_[at] = id;
  return id;
}

// The pointer lasts until another hand is probed, since `probes_` may then move.
Outcome<const ProbeResult*> HandStore::after_draw(std::uint32_t hand) {
  if (probe_of_[hand] == kNone) {
    const auto up = expander_.kernel().probe_shantens(counts_[hand], num_melds_, +1);
    if (!up) return Unexpected(up.error());
    probe_of_[hand] = static_cast<std::uint32_t>(probes_.size());
    probes_.push_back(*up);
  }
  return &probes_[probe_of_[hand]];
}

Outcome<std::pair<std::uint32_t, std::uint32_t>> HandStore::targets(std::uint32_t drawn, Mode mode) {
  // One slot per drawn hand and mode, holding an index into `target_runs_`. Runs are given as
  // first index and count rather than pointers, because `targets_` keeps growing.
  const std::size_t slot = std::size_t{drawn} * kModes + mode;
  if (targets_of_[slot] != kNone) return target_runs_[targets_of_[slot]];
  const Counts made = counts_of(drawn_keys_[drawn]);
  const std::int8_t s14 = drawn_shanten_[drawn];
  const auto first = static_cast<std::uint32_t>(targets_.size());
  for (std::uint64_t m = kinds_in_play(player_count_); m; m &= m - 1) {
    const auto j = static_cast<std::uint8_t>(std::countr_zero(m));
    if (made[j] == 0) continue;
    // Copied: the hands list may grow below.
    const std::int8_t s = discards_[drawn].values[j];
    if (s == ProbeResult::kAbsent) return Unexpected(fault("a held kind has no discard shanten"));
    // Outside `kDown` only discards that keep the drawn hand's shanten are followed; `kDown`
    // follows each held kind, whatever it costs.
    if (mode != kDown && s != s14) continue;
    Counts kept = made;
    --kept[j];
    const std::optional<HandKey> key = hand_key(kept);
    if (!key) return Unexpected(fault("a kept hand holds more than four copies of a kind"));
    const auto id = hand(*key, kept, s);
    if (!id) return Unexpected(id.error());
    // A closed hand that keeps a ready hand without giving up a gain declares riichi.
    targets_.push_back({*id, j, changes_.closed && s14 == 0 && s == 0});
  }
  auto count = static_cast<std::uint32_t>(targets_.size() - first);
  // With a beam of 2 and acceptances 12, 20, 20, the second and third targets stay. The survivors
  // are copied out before the list is cut back to `first`, as they lie in the part being dropped.
  if (beam_ && count > *beam_) {
    ranked_.clear();
    for (std::uint32_t t = 0; t < count; ++t) {
      const std::uint32_t id = targets_[first + t].hand;
      const auto a = expander_.acceptance(counts_[id], num_melds_, player_count_, shanten_[id]);
      if (!a) return Unexpected(a.error());
      ranked_.emplace_back(*a, t);
    }
    // The most accepting first, ties in discard order, as the straight road's beam cuts.
    std::sort(ranked_.begin(), ranked_.end(),
              [](const auto& x, const auto& y) { return x.first > y.first || (x.first == y.first && x.second < y.second); });
    std::vector<Target> kept;
    for (std::uint32_t t = 0; t < *beam_; ++t) kept.push_back(targets_[first + ranked_[t].second]);
    targets_.resize(first);
    targets_.insert(targets_.end(), kept.begin(), kept.end());
    count = *beam_;
  }
  // Set last, so a call that failed above leaves the slot empty and a later one starts a new run.
  targets_of_[slot] = static_cast<std::uint32_t>(target_runs_.size());
  target_runs_.emplace_back(first, count);
  return target_runs_.back();
}

template <class T>
std::size_t bytes_of(const T& list) {
  // Counts capacity rather than size, so that the room a list has reserved weighs against the
  // memory limit too.
  return list.capacity() * sizeof(typename T::value_type);
}

std::size_t HandStore::bytes() const {
  return ids_.bytes() + drawn_ids_.bytes() + bytes_of(keys_) + bytes_of(counts_) + bytes_of(shanten_) +
         bytes_of(row_of_) + bytes_of(rows_) + bytes_of(probe_of_) + bytes_of(probes_) + bytes_of(drawn_keys_) +
         bytes_of(drawn_shanten_) + bytes_of(discards_) + bytes_of(targets_of_) + bytes_of(target_runs_) +
         bytes_of(targets_) + bytes_of(state_of_) + bytes_of(hub_of_);
}

namespace {

// A graph's lists, with the values and weights its curves will keep beside them (a priced
// iteration's four doubles twice per node, the stay pair, a weight per draw).
std::size_t graph_bytes(const Graph& g) {
  return bytes_of(g.hands) + bytes_of(g.ready) + bytes_of(g.win_start) + bytes_of(g.win_kinds) +
         bytes_of(g.win_held) + bytes_of(g.draw_start) + bytes_of(g.draw_hubs) + bytes_of(g.draw_kinds) +
         bytes_of(g.draw_held) + bytes_of(g.hubs) + bytes_of(g.ids) + g.size() * (2 * sizeof(Quad) + sizeof(Stay)) +
         g.hubs.size() * sizeof(Quad) + g.draw_hubs.size();
}

}  // namespace

// Fills `g` with one node per state, numbered in the order found. `g` is complete only on success;
// an error leaves it partly filled.
Outcome<void> HandStore::graph(const Counts& start, std::int64_t max_draws, const UnseenTable& unseen, Graph& g,
                               const Cancelled& cancelled, std::size_t most_bytes) {
  const std::optional<HandKey> start_key = hand_key(start);
  if (!start_key) return Unexpected(fault("a start beyond four copies of a kind"));
  const auto s0 = expander_.kernel().shanten_counts(start, num_melds_);
  if (!s0) return Unexpected(s0.error());
  const auto root = hand(*start_key, start, static_cast<std::int8_t>(*s0));
  if (!root) return Unexpected(root.error());
  // A step is allowed while d + s < budget.
  const int budget = static_cast<int>(*s0) + static_cast<int>(changes_.extra);

  // `states` is both the queue and the node list. Hand and riichi suffice to identify a state:
  // `beyond` follows from the hand and the start alone, and the first arrival has the shortest
  // distance.
  struct State {
    std::uint32_t hand;
    std::uint32_t distance;
    std::uint8_t beyond;  // d: tiles held beyond the start
    bool riichi;
  };
  std::vector<State> states{{*root, 0, 0, false}};
  std::vector<std::uint32_t> hubs_made;  // hub_of_ slots to reset
  // Hand 7 has slot 14 without riichi and 15 with it. The reference returned is good only until
  // the next call, which may resize the table.
  const auto state_slot = [&](std::uint32_t hand, bool riichi) -> std::uint32_t& {
    const std::size_t slot = 2 * std::size_t{hand} + (riichi ? 1 : 0);
    if (state_of_.size() <= slot) state_of_.resize(std::max<std::size_t>(2 * keys_.size(), slot + 1), kNone);
    return state_of_[slot];
  };
  state_slot(*root, false) = 0;
  // Whatever way this ends, the next start finds the tables empty.
  struct Reset {
    // Holds references, so it clears what was added after it was made, and it is declared after
    // both lists so that it runs while they still exist.
    HandStore& store;
    const std::vector<State>& states;
    const std::vector<std::uint32_t>& hubs;
    ~Reset() {
      for (const State& s : states) store.state_of_[2 * std::size_t{s.hand} + (s.riichi ? 1 : 0)] = kNone;
      for (const std::uint32_t h : hubs) store.hub_of_[h] = kNone;
    }
  } reset{*this, states, hubs_made};

  g.clear();
  g.cyclic = true;
  g.win_start.push_back(0);
  g.draw_start.push_back(0);
  const std::uint64_t in_play = kinds_in_play(player_count_);
  for (std::size_t q = 0; q < states.size(); ++q) {
    // Graphs of fewer than `kPollNodes` nodes are never polled or measured.
    if (q % kPollNodes == kPollNodes - 1) {
      if (cancelled && cancelled()) return Unexpected(interruption());
      if (bytes() + graph_bytes(g) + states.capacity() * sizeof(State) > most_bytes)
        return Unexpected(refusal("the outlook with hand changes would take more than " +
                                  std::to_string(most_bytes >> 20) +
                                  " MiB; ask for fewer draws, a beam, a smaller extra or fewer options"));
    }
    // Copied, as are the counts below, because the lists they come from may move while this node
    // is expanded.
    const State st = states[q];
    // Distances never fall along the queue, so a change marks a new level. `hub_level` records
    // where the hubs first made from that level begin.
    if (q == 0 || st.distance != states[q - 1].distance) {
      g.level_start.push_back(static_cast<std::uint32_t>(q));
      g.hub_level.push_back(static_cast<std::uint32_t>(g.hubs.size()));
    }
    const Counts h = counts_[st.hand];
    const std::int8_t s = shanten_[st.hand];
    g.hands.push_back(keys_[st.hand]);
    g.ready.push_back(s <= 0);
    // Nodes at the last draw stay in the graph with empty win and draw runs.
    if (st.distance < max_draws) {
      const auto probe = after_draw(st.hand);
      if (!probe) return Unexpected(probe.error());
      const ProbeResult after = **probe;
      const bool allowed = !st.riichi && st.beyond + s < budget;
      for (std::uint64_t m = in_play; m; m &= m - 1) {
        const auto k = static_cast<std::uint8_t>(std::countr_zero(m));
        // A fifth copy cannot be drawn, nor a kind with no copy left unseen.
        if (h[k] >= 4 || unseen(k, h[k]) == 0) continue;
        const std::int8_t s14 = after.values[k];
        if (s14 == -1) {
          g.win_kinds.push_back(k);
          g.win_held.push_back(h[k]);
          continue;
        }
        // A riichi hand throws back every draw that does not win.
        if (st.riichi) continue;
        // A draw is beyond the start only if the hand already holds as many of the kind as the
        // start did. If the start had two and one was thrown, drawing it back adds 0; another copy
        // adds 1.
        const int beyond14 = st.beyond + (h[k] >= start[k] ? 1 : 0);
        Mode mode;
        // The widest mode comes first. From shanten 1 with `extra` 1 the budget is 2: an improving
        // draw gives 1 + 0, within it, so `kDown` may apply. A useless draw gives 1 + 1, too much
        // for `kDown`, but `kKeep` may apply since the hand before it had 0 + 1.
        if (changes_.shanten_down && beyond14 + s14 < budget)
          mode = kDown;
        else if (changes_.tegawari && allowed)
          mode = kKeep;
        else if (s14 < s)
          mode = kStraight;
        else
          continue;
        const auto made = drawn(st.hand, k, s14);
        if (!made) return Unexpected(made.error());
        const std::size_t hub_slot = std::size_t{*made} * kModes + mode;
        if (hub_of_.size() <= hub_slot) hub_of_.resize(std::max(kModes * drawn_keys_.size(), hub_slot + 1), kNone);
        // Draws that reach the same tiles in the same mode share one hub, so its discards are laid
        // out once per graph.
        if (hub_of_[hub_slot] == kNone) {
          const auto run = targets(*made, mode);
          if (!run) return Unexpected(run.error());
          const auto [first, count] = *run;
          if (count == 0) continue;
          hub_of_[hub_slot] = static_cast<std::uint32_t>(g.hubs.size());
          hubs_made.push_back(static_cast<std::uint32_t>(hub_slot));
          // Pushed before the ids below, while the size of `g.ids` is still the hub's first
          // position. The count fits a byte, with at most one discard for each of 34 kinds.
          g.hubs.push_back({static_cast<std::uint32_t>(g.ids.size()), static_cast<std::uint8_t>(count)});
          Counts drawn_counts = h;
          ++drawn_counts[k];
          for (std::uint32_t t = first; t < first + count; ++t) {
            const Target target = targets_[t];
            std::uint32_t& id = state_slot(target.hand, target.declares);
            if (id == kNone) {
              id = static_cast<std::uint32_t>(states.size());
              // Throwing a tile the start lacked takes one off `beyond`; throwing one of the
              // start's own leaves it as it was.
              const int gave = drawn_counts[target.discarded] > start[target.discarded] ? 1 : 0;
              states.push_back({target.hand, st.distance + 1, static_cast<std::uint8_t>(beyond14 - gave),
                                target.declares});
            }
            // The id may belong to an earlier level, even to the start, which is how the graph
            // comes to have cycles.
            g.ids.push_back(id);
          }
        }
        g.draw_hubs.push_back(hub_of_[hub_slot]);
        g.draw_kinds.push_back(k);
        g.draw_held.push_back(h[k]);
      }
    }
    g.win_start.push_back(static_cast<std::uint32_t>(g.win_kinds.size()));
    g.draw_start.push_back(static_cast<std::uint32_t>(g.draw_hubs.size()));
  }
  // Closing entries, so that the last level also ends where the next entry begins.
  g.level_start.push_back(static_cast<std::uint32_t>(states.size()));
  g.hub_level.push_back(static_cast<std::uint32_t>(g.hubs.size()));
  return {};
}

}  // namespace morvel
