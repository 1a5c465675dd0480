// The tile facts every stage of the core shares.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvel {

// Kinds 0-8 are 1m-9m, 9-17 1p-9p, 18-26 1s-9s, 27-33 the honours (east to red).
inline constexpr std::size_t kKinds = 34;
// Bit k for every kind.
inline constexpr std::uint64_t kAllKinds = (std::uint64_t{1} << kKinds) - 1;
// Three players play without 2m to 8m.
inline constexpr std::uint64_t kThreePlayerGone = std::uint64_t{0xFE};

// Whether `kind` is out of play with `players` players.
constexpr bool out_of_play(std::uint8_t players, std::size_t kind) {
  return players == 3 && kind < kKinds && (kThreePlayerGone >> kind & 1) != 0;
}

}  // namespace morvel
