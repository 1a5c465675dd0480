/*
 * Checks what a caller asks about a hand and counts the tiles that draws can come from. The checks
 * on lengths, draw limit and beam need no graph and leave a request of fixed-size count vectors.
 * The pool step then takes such vectors and walks the kinds in play, whose table also settles
 * which player counts are accepted. A refusal comes back as an error value with its message, and
 * the first one met ends the call.
 */
#include "outlook/request.hpp"

#include <algorithm>
#include <array>

namespace morvel {
namespace {

constexpr std::array<std::uint8_t, kKinds> kFourPlayerKinds = [] {
  std::array<std::uint8_t, kKinds> kinds{};
  for (std::size_t k = 0; k < kinds.size(); ++k) kinds[k] = static_cast<std::uint8_t>(k);
  return kinds;
}();

// The size must match what out_of_play drops for three players: 34 kinds less 7 leave 27. One more
// dropped would leave a trailing 0, listing kind 0 twice.
constexpr std::array<std::uint8_t, kKinds - 7> kThreePlayerKinds = [] {
  std::array<std::uint8_t, kKinds - 7> kinds{};
  std::size_t at = 0;
  for (std::size_t k = 0; k < kKinds; ++k)
    if (!out_of_play(3, k)) kinds[at++] = static_cast<std::uint8_t>(k);
  return kinds;
}();

std::string length_message(std::size_t size) { return "counts must have 34 entries, got " + std::to_string(size); }

}  // namespace

Outcome<std::span<const std::uint8_t>> kind_table(std::uint8_t player_count) {
  if (player_count == 4) return std::span<const std::uint8_t>(kFourPlayerKinds);
  if (player_count == 3) return std::span<const std::uint8_t>(kThreePlayerKinds);
  return Unexpected(refusal("player count must be 3 or 4, got " + std::to_string(player_count)));
}

// Refuses nothing: a player count other than 3 gets the mask of all kinds, so a caller that needs
// the count checked goes through kind_table.
std::uint64_t kinds_in_play(std::uint8_t player_count) {
  return player_count == 3 ? kAllKinds & ~kThreePlayerGone : kAllKinds;
}

Outcome<Request> checked_request(std::span<const std::uint8_t> counts,
                                 std::optional<std::span<const std::uint8_t>> visible,
                                 std::uint8_t num_melds, std::int64_t max_draws,
                                 std::uint8_t player_count, Beam beam) {
  // Both lengths are settled before the copies below, which write into arrays of exactly kKinds
  // entries.
  if (counts.size() != kKinds) return Unexpected(refusal(length_message(counts.size())));
  if (visible && visible->size() != kKinds) return Unexpected(refusal(length_message(visible->size())));
  if (max_draws < 0)
    return Unexpected(refusal("max draws must not be negative, got " + std::to_string(max_draws)));
  if (beam && *beam == 0) return Unexpected(refusal("beam must be at least one, got 0"));
  if (visible)
    if (const auto table = kind_table(player_count); !table) return Unexpected(table.error());
  Request r;
  std::copy(counts.begin(), counts.end(), r.counts.begin());
  if (visible) std::copy(visible->begin(), visible->end(), r.visible.begin());
  r.num_melds = num_melds;
  r.max_draws = max_draws;
  r.player_count = player_count;
  r.beam = beam;
  return r;
}

Outcome<Pool> draw_pool(const Counts& hand, const Counts& visible, std::uint8_t player_count,
                        std::int64_t max_draws) {
  const auto table = kind_table(player_count);
  if (!table) return Unexpected(table.error());
  // This pass finishes before the pool is filled, so 4 - visible[k] below cannot go negative.
  // Kinds out of play are not looked at and keep 0 outside.
  for (const std::uint8_t k : *table)
    if (visible[k] + hand[k] >= 5)
      return Unexpected(refusal("kind " + std::to_string(k) + " has more copies visible and held than exist"));
  Pool p;
  for (const std::uint8_t k : *table) {
    // Held copies stay in outside but not in the total: with 1 visible and 2 held, outside is 3
    // and the total grows by 1.
    p.outside[k] = static_cast<std::uint8_t>(4 - visible[k]);
    p.unseen_total += p.outside[k] - hand[k];
  }
  // Asking for exactly as many draws as there are unseen tiles is allowed.
  if (p.unseen_total < max_draws)
    return Unexpected(refusal("only " + std::to_string(p.unseen_total) + " tiles are unseen, fewer than the " +
                                   std::to_string(max_draws) + " draws asked for"));
  return p;
}

}  // namespace morvel
