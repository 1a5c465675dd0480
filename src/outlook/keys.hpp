// The identities the solver's caches and indexes are keyed by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "outlook/request.hpp"

namespace morvel {

// A count vector with every count 0..4, packed exactly as its four radix indexes.
struct HandKey {
  std::uint64_t suits;  // three 21-bit indexes
  std::uint32_t honors;
  bool operator==(const HandKey&) const = default;
};
std::optional<HandKey> hand_key(const Counts& counts);
// The counts a key was made from.
Counts counts_of(const HandKey& key);
// The key of that hand with one more tile of `kind`, which it holds fewer than four times.
HandKey key_with(const HandKey& key, std::uint8_t kind);
// The key of that hand with one tile of `kind` fewer, which it holds.
HandKey key_without(const HandKey& key, std::uint8_t kind);

struct ExpansionKey {
  HandKey hand;
  std::uint8_t num_melds, player_count;
  bool expandable;
  Beam beam;
  bool operator==(const ExpansionKey&) const = default;
};

struct AcceptanceKey {
  HandKey hand;
  std::uint8_t num_melds, player_count;
  std::int8_t shanten;
  bool operator==(const AcceptanceKey&) const = default;
};

// A graph's start hand (for a ranking, the drawn hand whose discards are its roots) and what
// shapes it. `max_draws` is the depth limit: nodes of a smaller depth get landings.
struct GraphKey {
  HandKey hand;
  std::uint8_t num_melds, player_count;
  std::uint32_t max_draws;
  Beam beam;
  bool operator==(const GraphKey&) const = default;
};

namespace detail {

inline std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

inline std::size_t hash_hand(const HandKey& k, std::uint64_t extra) {
  return static_cast<std::size_t>(mix(k.suits ^ mix((std::uint64_t{k.honors} << 32) ^ extra)));
}

}  // namespace detail

struct KeyHash {
  // Inline: the graph's indexes hash a key for every draw.
  std::size_t operator()(const HandKey& k) const { return detail::hash_hand(k, 0); }
  std::size_t operator()(const ExpansionKey& k) const;
  std::size_t operator()(const AcceptanceKey& k) const;
  std::size_t operator()(const GraphKey& k) const;
};

}  // namespace morvel
