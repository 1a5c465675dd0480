// Table-driven shanten kernel: payload parsing, shanten of a hand, per-kind probe.
// Plain C++; nothing here knows about Python.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvel {

inline constexpr std::size_t kKinds = 34;
inline constexpr std::size_t kSuitStates = 1953125;  // 5^9
inline constexpr std::size_t kHonorStates = 78125;   // 5^7
inline constexpr std::size_t kPayloadFixed = 5 + kSuitStates + kHonorStates;
inline constexpr std::uint8_t kUnpriced = 255;

using Counts = std::array<std::uint8_t, kKinds>;
// Entry 5 * p + k: tiles a block lacks for p pairs (0, 1) and k sets (0..4).
using BlockVector = std::array<std::uint8_t, 10>;
using RadixIndices = std::array<std::uint32_t, 4>;
// Index = kind. An entry is absent where the probed count would leave 0..4; stored as a
// sentinel byte so that results fill with vector stores.
struct ProbeResult {
  static constexpr std::int8_t kAbsent = INT8_MIN;
  std::array<std::int8_t, kKinds> values;

  std::optional<std::int8_t> operator[](std::size_t kind) const {
    return values[kind] == kAbsent ? std::nullopt : std::optional<std::int8_t>(values[kind]);
  }
  static constexpr std::size_t size() { return kKinds; }
};

template <class T>
using Result = std::expected<T, std::string>;
using Error = std::unexpected<std::string>;

RadixIndices radix_indices(const Counts& counts);
BlockVector merge(const BlockVector& a, const BlockVector& b);
std::uint8_t merged_entry(const BlockVector& a, const BlockVector& b, unsigned target);
std::int64_t chiitoi(const Counts& counts);
std::int64_t kokushi(const Counts& counts);

// A block vector padded to one 16-byte lane register; lanes 10..15 hold 255.
struct alignas(16) Lanes {
  std::uint8_t v[16];
};

class Kernel {
 public:
  std::vector<BlockVector> classes;
  std::vector<std::uint8_t> suit_classes;
  std::vector<std::uint8_t> honor_classes;

  // How merges are answered. `composed` precomputes every merge that a question can need as
  // table lookups when they fit in byte ids, else falls back to `lanes`, which merges block
  // vectors at each call. Both give identical results; `lanes` exists so tests can compare.
  enum class Merges { composed, lanes };
  // Which instructions the questions run on: `best` takes their AVX2 versions where the
  // processor has AVX2 (tested once, at construction), `sse2` never does. Both give
  // identical results; `sse2` exists so tests can cover it on any machine.
  enum class Isa { best, sse2 };

  static Result<Kernel> from_payload(std::span<const std::uint8_t> payload);
  static Result<Kernel> from_payload(std::span<const std::uint8_t> payload, Merges merges,
                                     Isa isa = Isa::best);

  // True when the composition tables serve this kernel's questions.
  bool composed() const { return !compose_.empty(); }
  // True when the questions run on AVX2.
  bool avx2() const { return avx2_; }

  Result<std::reference_wrapper<const BlockVector>> block_vector(
      std::span<const std::uint8_t> table, std::size_t index) const;

  Result<std::int64_t> shanten_counts(const Counts& counts, std::int64_t melds) const;
  Result<ProbeResult> probe_shantens(const Counts& counts, std::int64_t melds,
                                     std::int64_t delta) const;

 private:
  // Without the composition tables, forms of `classes` laid out for the vector merge,
  // derived once at construction: padded lanes, each entry splat across a register, and the
  // partner vector of every target entry 9 - melds (so that one entry of a merge is one
  // lane-wise sum and minimum).
  std::vector<Lanes> lanes_;
  std::vector<std::array<Lanes, 10>> splats_;
  std::vector<std::array<Lanes, 5>> partners_;

  // Composition tables over merge ids: ids below the class count are the classes, higher
  // ones the distinct merges of two or three blocks that a question can meet; 255 stays
  // unpriced. compose_[a << 8 | b] is the id of merge(a, b), for the pairs a question forms
  // (other entries are never read), and 255 where a or b is 255.
  // finals_[melds << 16 | a << 8 | b] is merged_entry(a, b, 9 - melds) for every pair of
  // ids, and 255 where a or b is 255 (no merged entry exceeds 99).
  std::vector<std::uint8_t> compose_;
  std::vector<std::uint8_t> finals_;
  // With the tables, copies of suit_classes and honor_classes with a margin of 5^8 (5^6)
  // bytes on each side, so that a probe by one tile can read index + 5^i or index - 5^i for
  // every kind, in range or not, and drop what it does not need instead of testing first.
  std::vector<std::uint8_t> suit_margins_, honor_margins_;

  bool avx2_ = false;

  template <bool Avx2>
  Result<std::int64_t> shanten_on(const Counts& counts, std::int64_t melds) const;
  template <bool Avx2>
  Result<ProbeResult> probe_on(const Counts& counts, std::int64_t melds, std::int64_t delta) const;
  Result<std::int64_t> shanten_sse2(const Counts& counts, std::int64_t melds) const;
  Result<ProbeResult> probe_sse2(const Counts& counts, std::int64_t melds, std::int64_t delta) const;
  Result<std::int64_t> shanten_avx2(const Counts& counts, std::int64_t melds) const;
  Result<ProbeResult> probe_avx2(const Counts& counts, std::int64_t melds, std::int64_t delta) const;

  bool class_ids(const RadixIndices& index, std::uint8_t ids[4]) const;
  Lanes merge_with(const Lanes& x, std::uint8_t id) const;
  void derive_lanes();
  bool derive_composition(const bool suit_used[256], const bool honor_used[256]);
  void probe_lanes(std::int64_t melds, const RadixIndices& index, const std::uint8_t ids[4],
                   const std::int32_t steps[], std::uint8_t regular1[]) const;
};

}  // namespace morvel
