#include "outlook/keys.hpp"

#include <algorithm>

namespace morvel {
namespace {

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

std::uint64_t beam_bits(const Beam& beam) { return beam ? std::uint64_t{*beam} << 1 | 1 : 0; }

}  // namespace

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

namespace {

constexpr std::uint32_t kPow5[9] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625};

}  // namespace

HandKey key_with(const HandKey& key, std::uint8_t kind) {
  HandKey out = key;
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

std::size_t KeyHash::operator()(const HandKey& k) const { return hash_hand(k, 0); }

std::size_t KeyHash::operator()(const ExpansionKey& k) const {
  return hash_hand(k.hand, std::uint64_t{k.num_melds} | std::uint64_t{k.player_count} << 8 |
                               std::uint64_t{k.expandable} << 16 | beam_bits(k.beam) << 17);
}

std::size_t KeyHash::operator()(const AcceptanceKey& k) const {
  return hash_hand(k.hand, std::uint64_t{k.num_melds} | std::uint64_t{k.player_count} << 8 |
                               std::uint64_t{static_cast<std::uint8_t>(k.shanten)} << 16);
}

std::size_t KeyHash::operator()(const GraphKey& k) const {
  return hash_hand(k.hand, std::uint64_t{k.num_melds} | std::uint64_t{k.player_count} << 8 |
                               std::uint64_t{k.max_draws} << 16 | mix(beam_bits(k.beam)));
}

}  // namespace morvel
