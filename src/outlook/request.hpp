// What every entry point checks of a request before any graph work, with one set of messages,
// and the draw pool that the curves divide by.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/status.hpp"
#include "shanten/kernel.hpp"

namespace morvel {

// Polled between pieces of a long call's work; returning true abandons the call, which then
// fails with Code::interrupted.
using Cancelled = std::function<bool()>;
// Told `(done, total)` as a long call's work goes on; returning true abandons it.
using Progress = std::function<bool(std::size_t done, std::size_t total)>;
// About how many nodes' work goes between two polls: rare enough to cost nothing, often enough
// (a few milliseconds) that a stop is prompt.
inline constexpr std::size_t kPollNodes = 2048;

// The cap on the landings kept per shanten-lowering draw; none when empty.
using Beam = std::optional<std::uint32_t>;

// The kinds in play, in the order every scan of the solver visits them.
Outcome<std::span<const std::uint8_t>> kind_table(std::uint8_t player_count);
// Bit k for every kind in play. Walking set bits from the lowest visits kinds in ascending
// order, which is the kind-table order for both player counts.
std::uint64_t kinds_in_play(std::uint8_t player_count);

// A request that passed the checks below: the hand and what is seen, as count vectors.
struct Request {
  Counts counts{};
  Counts visible{};
  std::uint8_t num_melds = 0;
  std::int64_t max_draws = 0;
  std::uint8_t player_count = 4;
  Beam beam;
};

// The checks every entry point makes first, in this order: the length of `counts`, then of
// `visible`, the draw limit's sign, the beam, and the player count. A request without visible
// tiles (pricing entries) leaves the player count to the graph, which reports it after the
// kernel has looked at the hand.
Outcome<Request> checked_request(std::span<const std::uint8_t> counts,
                                 std::optional<std::span<const std::uint8_t>> visible,
                                 std::uint8_t num_melds, std::int64_t max_draws,
                                 std::uint8_t player_count, Beam beam);

// The tiles the draws come from. A node's unseen count of kind k is outside[k] less the copies
// it holds, never below 0, so no row per node is needed.
struct Pool {
  Counts outside{};  // copies neither visible nor, for kinds out of play, in the game at all
  std::int64_t unseen_total = 0;
};

// The pool of a hand whose kinds in play hold, with the visible ones, at most four copies each,
// and at least `max_draws` tiles; otherwise the first of those two refusals.
Outcome<Pool> draw_pool(const Counts& hand, const Counts& visible, std::uint8_t player_count,
                        std::int64_t max_draws);

}  // namespace morvel
