/*
 * Packs a hand's counts into a HandKey and back, and hashes the larger keys built on it. Each suit
 * is a nine-digit base-5 number, below 5^9 = 1953125 and so within its 21 bits. As each kind is
 * one digit, key_with and key_without reach a neighbouring hand by one addition or subtraction,
 * without decoding.
 */
#include "outlook/keys.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvel {
namespace {

using detail::hash_hand;
using detail::mix;

// The five base-5 digits of every index below 5^5, low digit first: a suit's index decodes in
// two lookups, not nine divisions.
struct Digits {
  std::array<std::array<std::uint8_t, 5>, 3125> of{};
  constexpr Digits() {
    for (std::uint32_t i = 0; i < 3125; ++i)
      for (std::uint32_t d = 0, x = i; d < 5; ++d, x /= 5) of[i][d] = static_cast<std::uint8_t>(x % 5);
  }
};
constexpr Digits kDigits;

constexpr std::uint32_t kPow5[9] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625};

// No beam gives 0 and a beam of n gives 2n + 1, so a beam of 0 still differs from none.
std::uint64_t beam_bits(const Beam& beam) { return beam ? std::uint64_t{*beam} << 1 | 1 : 0; }

}  // namespace

std::optional<HandKey> hand_key(const Counts& counts) {
  // A count above 4 is no base-5 digit: it would carry into the next kind's.
  if (std::any_of(counts.begin(), counts.end(), [](std::uint8_t c) { return c > 4; })) return std::nullopt;
  const RadixIndices index = radix_indices(counts);
  return HandKey{std::uint64_t{index[0]} | std::uint64_t{index[1]} << 21 | std::uint64_t{index[2]} << 42,
                 index[3]};
}

Counts counts_of(const HandKey& key) {
  Counts c{};
  for (std::size_t b = 0; b < 3; ++b) {
    const auto index = static_cast<std::uint32_t>(key.suits >> (21 * b) & ((std::uint64_t{1} << 21) - 1));
    std::memcpy(&c[9 * b], kDigits.of[index % 3125].data(), 5);
    // The quotient is below 625, so four digits hold it.
    std::memcpy(&c[9 * b + 5], kDigits.of[index / 3125].data(), 4);
  }
  std::memcpy(&c[27], kDigits.of[key.honors % 3125].data(), 5);
  std::memcpy(&c[32], kDigits.of[key.honors / 3125].data(), 2);
  return c;
}

HandKey key_with(const HandKey& key, std::uint8_t kind) {
  HandKey out = key;
  // Kind 13 adds 5^4 << 21: digit 4 of the second suit.
  if (kind >= 27)
    out.honors += kPow5[kind - 27];
  else
    out.suits += std::uint64_t{kPow5[kind % 9]} << (21 * (kind / 9));
  return out;
}

HandKey key_without(const HandKey& key, std::uint8_t kind) {
  HandKey out = key;
  if (kind >= 27)
    out.honors -= kPow5[kind - 27];
  else
    out.suits -= std::uint64_t{kPow5[kind % 9]} << (21 * (kind / 9));
  return out;
}

std::size_t KeyHash::operator()(const ExpansionKey& k) const {
  return hash_hand(k.hand, std::uint64_t{k.num_melds} | std::uint64_t{k.player_count} << 8 |
                               std::uint64_t{k.expandable} << 16 | beam_bits(k.beam) << 17);
}

std::size_t KeyHash::operator()(const AcceptanceKey& k) const {
  // Through a byte, a shanten of -1 becomes 255 instead of sign-extending over the higher bits.
  return hash_hand(k.hand, std::uint64_t{k.num_melds} | std::uint64_t{k.player_count} << 8 |
                               std::uint64_t{static_cast<std::uint8_t>(k.shanten)} << 16);
}

std::size_t KeyHash::operator()(const GraphKey& k) const {
  // max_draws fills bits 16 to 47, so the beam is mixed across the word rather than shifted above
  // it.
  return hash_hand(k.hand, std::uint64_t{k.num_melds} | std::uint64_t{k.player_count} << 8 |
                               std::uint64_t{k.max_draws} << 16 | mix(beam_bits(k.beam)));
}

}  // namespace morvel
