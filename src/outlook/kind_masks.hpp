// Masks of kinds from per-kind tests, for the solver's scans over the 34 kinds.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "shanten/kernel.hpp"

namespace morvel {

// Bit k set where pred(k). The predicate runs over a padded row of bytes, a loop compilers
// turn into vector compares while it has no branch (tests joined by &, not &&), and each
// eight 0/1 bytes are packed into eight bits by one multiply: byte i lands on bit 56 + i,
// with no carry from the other products.
template <class Pred>
inline std::uint64_t kinds_where(Pred pred) {
  constexpr std::size_t kPadded = 40;
  std::array<std::uint8_t, kPadded> flags{};
  for (std::size_t k = 0; k < kKinds; ++k) flags[k] = pred(k) ? 1 : 0;
  std::uint64_t m = 0;
  for (std::size_t at = 0; at < kPadded; at += 8) {
    std::uint64_t bytes = 0;
    if constexpr (std::endian::native == std::endian::little)
      std::memcpy(&bytes, flags.data() + at, 8);
    else
      for (std::size_t i = 0; i < 8; ++i) bytes |= std::uint64_t{flags[at + i]} << (8 * i);
    m |= (bytes * 0x0102040810204080u >> 56) << at;
  }
  return m;
}

}  // namespace morvel
