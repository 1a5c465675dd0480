// The plain form of the hand notation, read natively: the API's hot path for a hand given as
// text. Anything else (a red five tracked, a message to give) is left to the Python parser.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel {

// The 34 counts of `text` (UTF-8) written with ASCII digits, suit letters m, p, s, z (or h) in
// either case and spaces, a `0` or `r` counted as the suit's five; nullopt for any other text,
// for a suit letter with no digit before it, for digits after the last letter, for a kind over
// four, for two red fives in a suit, and for texts over 255 bytes.
std::optional<std::array<std::uint8_t, 34>> scan_notation(std::string_view text) noexcept;

// The same with the red fives written (`0` or `r`) kept apart: the counts (a red five counted
// as a five) and the red fives of m, p and s.
struct ReadTiles {
  std::array<std::uint8_t, 34> counts{};
  std::array<std::uint8_t, 3> red{};
};
std::optional<ReadTiles> read_notation(std::string_view text) noexcept;

}  // namespace morvel
