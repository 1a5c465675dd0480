/*
 * Finds the draws that win or lower a hand's shanten and, for the lowering ones, the hands left
 * after a discard that keeps the gain. Kernel probes of one tile more or one less give the
 * neighbouring hands' shanten, and bit masks over the kinds select draws and discards from them. A
 * beam cuts the landings to those of highest acceptance. `expand` caches its results and
 * `acceptance` its sums by hand key, while the working lists are members that the next computation
 * overwrites, so calls on one Expander must not overlap.
 */
#include "outlook/expansion.hpp"

#include <algorithm>
#include <bit>

#include "outlook/kind_masks.hpp"

namespace morvel {

Expander::Expander(std::shared_ptr<const Kernel> kernel) : kernel_(std::move(kernel)) {}

Outcome<std::shared_ptr<const Expansion>> Expander::expand(const Counts& counts, std::uint8_t num_melds,
                                                           std::uint8_t player_count, Beam beam,
                                                           bool expandable) {
  const std::optional<HandKey> key = hand_key(counts);
  if (key) return expand(counts, *key, num_melds, player_count, beam, expandable);
  // A hand beyond four copies has no key and is never cached; the kernel refuses it.
  const auto e = compute(counts, HandKey{}, num_melds, player_count, beam, expandable, nullptr);
  if (!e) return Unexpected(e.error());
  return Unexpected(fault("a hand beyond four copies of a kind was expanded"));
}

Outcome<std::shared_ptr<const Expansion>> Expander::expand(const Counts& counts, const HandKey& key,
                                                           std::uint8_t num_melds, std::uint8_t player_count,
                                                           Beam beam, bool expandable) {
  // The lists depend on all of these fields, so leaving one out would return another request's
  // expansion.
  const ExpansionKey cache_key{key, num_melds, player_count, expandable, beam};
  if (const auto* hit = expansions_.find(cache_key)) return *hit;
  // With no made hands passed, the cached record lists its draws' landings in full. A failure
  // returns before the insert and is not cached.
  const auto e = compute(counts, key, num_melds, player_count, beam, expandable, nullptr);
  if (!e) return Unexpected(e.error());
  // The next `compute` clears and refills the scratch lists, so the cache gets its own copies.
  auto record = std::make_shared<Expansion>();
  record->shanten = e->shanten;
  record->wins.assign(e->wins.begin(), e->wins.end());
  record->landings.assign(e->landings.begin(), e->landings.end());
  record->keys.assign(e->keys.begin(), e->keys.end());
  ++expansions_built_;
  std::shared_ptr<const Expansion> shared = std::move(record);
  expansions_.insert(cache_key, shared);
  return shared;
}

// Sorts the drawable kinds into two disjoint masks from one probe. At shanten 2 a draw probed at 1
// is lowering and one probed at 2 is in neither mask; at shanten 0 nothing is lowering, since the
// draws that gain are wins at -1. Without `expandable`, wins are still found.
Outcome<Expander::Kinds> Expander::draw_kinds(const Counts& counts, std::uint8_t num_melds,
                                              std::uint8_t player_count, bool expandable,
                                              ProbeResult& probe) const {
  const auto shanten = kernel_->shanten_counts(counts, num_melds);
  if (!shanten) return Unexpected(shanten.error());
  const auto up = kernel_->probe_shantens(counts, num_melds, +1);
  if (!up) return Unexpected(up.error());
  probe = *up;
  const auto s = static_cast<std::int8_t>(*shanten);
  const std::uint64_t drawable = kinds_in_play(player_count) & kinds_where([&](std::size_t k) { return counts[k] < 4; });
  // The absent marker, -128, would pass for a shanten below `s` and count as a lowering draw, so
  // it is ruled out before the masks are built.
  if (drawable & kinds_where([&](std::size_t k) { return probe.values[k] == ProbeResult::kAbsent; }))
    return Unexpected(fault("an in-radix draw always has a probe value"));
  const std::uint64_t wins = drawable & kinds_where([&](std::size_t k) { return probe.values[k] == -1; });
  const std::uint64_t lowering =
      expandable ? drawable & kinds_where([&](std::size_t k) { return int{probe.values[k] != -1} & int{probe.values[k] < s}; })
                 : 0;
  return Kinds{s, wins, lowering};
}

// `key` must belong to `counts`, because the drawn hands' keys are derived from it. A draw without
// landings gets no entry in `draws_`, though its bit stays in the view's lowering mask. The view
// points at `up_`, so its probe holds until the next `compute`.
Outcome<ExpansionView> Expander::compute(const Counts& counts, const HandKey& key, std::uint8_t num_melds,
                                         std::uint8_t player_count, Beam beam, bool expandable,
                                         const MadeHands* made) {
  const auto kinds = draw_kinds(counts, num_melds, player_count, expandable, up_);
  if (!kinds) return Unexpected(kinds.error());
  const ProbeResult& probe = up_;
  wins_.clear();
  // `m &= m - 1` clears the lowest set bit, so kinds come out ascending: 0b10010 gives 1, then 4.
  for (std::uint64_t m = kinds->wins; m; m &= m - 1) wins_.push_back(static_cast<std::uint8_t>(std::countr_zero(m)));
  keys_.clear();
  draws_.clear();
  const std::uint64_t lowering = kinds->lowering;
  // A separate pass ahead of the lookups lets a large table's memory fetches overlap.
  if (made != nullptr && made->large())
    for (std::uint64_t m = lowering; m; m &= m - 1) made->prefetch(key_with(key, static_cast<std::uint8_t>(std::countr_zero(m))));
  Counts drawn = counts;
  for (std::uint64_t m = lowering; m; m &= m - 1) {
    const auto k = static_cast<std::uint8_t>(std::countr_zero(m));
    if (made != nullptr) {
      const HandKey made_key = key_with(key, k);
      // Count 0 marks a drawn hand that `made` has a hub for. It can't be confused with a draw
      // without landings, as those are left out below.
      if (made->hub(made_key)) {
        draws_.push_back({k, static_cast<std::uint32_t>(keys_.size()), 0});
        continue;
      }
      if (made->barren(made_key)) continue;
    }
    ++drawn[k];
    const std::size_t first = keys_.size();
    const auto found =
        append_landing_keys(drawn, key_with(key, k), k, probe.values[k], num_melds, player_count, beam, keys_);
    // The tile is taken back before the error check, so the next kind starts from `counts` again.
    --drawn[k];
    if (!found) return Unexpected(found.error());
    if (*found != 0)
      draws_.push_back({k, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(*found)});
  }
  return ExpansionView{kinds->shanten, wins_, draws_, keys_, lowering, &up_};
}

// `key` must belong to `hand`, the drawn hand. Keys are appended in discard-kind order, or by
// falling acceptance when the beam cuts.
Outcome<std::size_t> Expander::append_landing_keys(const Counts& hand, const HandKey& key, std::uint8_t drawn_kind,
                                                   std::int8_t gained_shanten, std::uint8_t num_melds,
                                                   std::uint8_t player_count, Beam beam, std::vector<HandKey>& out) {
  const auto kinds = landing_kinds(hand, drawn_kind, gained_shanten, num_melds, player_count);
  if (!kinds) return Unexpected(kinds.error());
  const auto count = static_cast<std::size_t>(std::popcount(*kinds));
  if (!beam || count <= *beam) {
    // Uncut, a landing's key is the drawn hand's less one tile: no counts to copy and key.
    for (std::uint64_t m = *kinds; m; m &= m - 1) out.push_back(key_without(key, static_cast<std::uint8_t>(std::countr_zero(m))));
    return count;
  }
  // `append_cut` fills `scan_` itself, so its output needs a buffer of its own.
  hands_.clear();
  const auto found = append_cut(hand, *kinds, gained_shanten, num_melds, player_count, beam, hands_);
  if (!found) return Unexpected(found.error());
  for (const Counts& h : hands_) {
    const std::optional<HandKey> hk = hand_key(h);
    if (!hk) return Unexpected(fault("a landing holds more than four copies of a kind"));
    out.push_back(*hk);
  }
  return *found;
}

Outcome<std::vector<Counts>> Expander::landings(const Counts& hand, std::uint8_t drawn_kind,
                                                std::int8_t gained_shanten, std::uint8_t num_melds,
                                                std::uint8_t player_count, Beam beam) {
  std::vector<Counts> out;
  const auto found = append_landings(hand, drawn_kind, gained_shanten, num_melds, player_count, beam, out);
  if (!found) return Unexpected(found.error());
  return out;
}

// Finds the discards that keep what the draw gained. If it took the hand from 2 to 1, discards
// probed at 1 stay and those probed at 2 drop out. The drawn kind is excluded, since discarding it
// gives back the hand before the draw.
Outcome<std::uint64_t> Expander::landing_kinds(const Counts& hand, std::uint8_t drawn_kind,
                                               std::int8_t gained_shanten, std::uint8_t num_melds,
                                               std::uint8_t player_count) const {
  const auto down = kernel_->probe_shantens(hand, num_melds, -1);
  if (!down) return Unexpected(down.error());
  const ProbeResult& probe = *down;
  // An absent entry (-128) never equals a gained shanten, so held kinds without a value drop out.
  const std::uint64_t keep = kinds_in_play(player_count) &
                             kinds_where([&](std::size_t d) { return int{hand[d] != 0} & int{probe.values[d] == gained_shanten}; });
  return keep & ~(std::uint64_t{1} << drawn_kind);
}

Outcome<std::size_t> Expander::append_landings(const Counts& hand, std::uint8_t drawn_kind,
                                               std::int8_t gained_shanten, std::uint8_t num_melds,
                                               std::uint8_t player_count, Beam beam, std::vector<Counts>& out) {
  const auto kinds = landing_kinds(hand, drawn_kind, gained_shanten, num_melds, player_count);
  if (!kinds) return Unexpected(kinds.error());
  return append_cut(hand, *kinds, gained_shanten, num_melds, player_count, beam, out);
}

// Ranks the landings only when there are more than the beam allows. With a beam of 2 and
// acceptances 8, 12, 12, the second and third are appended; with 12, 8, 12, the first and third.
Outcome<std::size_t> Expander::append_cut(const Counts& hand, std::uint64_t kinds, std::int8_t gained_shanten,
                                          std::uint8_t num_melds, std::uint8_t player_count, Beam beam,
                                          std::vector<Counts>& out) {
  scan_.clear();
  for (std::uint64_t keep = kinds; keep; keep &= keep - 1) {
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
    if (!a) return Unexpected(a.error());
    ranked_.emplace_back(*a, static_cast<std::uint32_t>(i));
  }
  // Ties keep the scan order, as a stable sort keeps them; the order is total, so only the
  // beam's first places need sorting.
  const auto before = [](const auto& x, const auto& y) {
    return x.first > y.first || (x.first == y.first && x.second < y.second);
  };
  // The early return above leaves more entries than the beam here, so the middle iterator lies
  // within the range.
  std::partial_sort(ranked_.begin(), ranked_.begin() + static_cast<std::ptrdiff_t>(*beam), ranked_.end(), before);
  for (std::size_t i = 0; i < *beam; ++i) out.push_back(scan_[ranked_[i].second]);
  return std::size_t{*beam};
}

// Sums the copies the hand doesn't hold itself of the kinds whose draw takes it below `shanten`.
// Two such kinds, one held once and one not at all, give 3 + 4 = 7. Tiles seen elsewhere play no
// part, so the sum can be cached by the key's fields alone.
Outcome<std::int64_t> Expander::acceptance(const Counts& hand, std::uint8_t num_melds, std::uint8_t player_count,
                                           std::int8_t shanten) {
  const std::optional<HandKey> key_hand = hand_key(hand);
  const AcceptanceKey key{key_hand.value_or(HandKey{}), num_melds, player_count, shanten};
  // Hands without a key would all share the default one, so they skip both the lookup and the
  // insert.
  if (key_hand)
    if (const auto* hit = acceptances_.find(key)) return *hit;

  const auto up = kernel_->probe_shantens(hand, num_melds, +1);
  if (!up) return Unexpected(up.error());
  const ProbeResult& probe = *up;
  std::int64_t sum = 0;
  const std::uint64_t in_play = kinds_in_play(player_count);
  for (std::size_t e = 0; e < kKinds; ++e) {
    // Winning draws, probed at -1, count here too.
    const bool lowers = (in_play >> e & 1) != 0 && hand[e] < 4 && probe.values[e] != ProbeResult::kAbsent &&
                        probe.values[e] < shanten;
    sum += lowers ? 4 - hand[e] : 0;
  }
  if (key_hand) acceptances_.insert(key, sum);
  return sum;
}

}  // namespace morvel
