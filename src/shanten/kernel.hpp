// Table-driven shanten kernel: payload parsing, shanten of a hand, per-kind probe.
// Plain C++; nothing here knows about Python.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.hpp"
#include "core/tiles.hpp"

namespace morvel {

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

// The radix index of each block: kinds 0-8, 9-17 and 18-26 in base 5, then the honors.
// Meaningful for counts of at most four.
RadixIndices radix_indices(const Counts& counts);

namespace detail {

// A block vector padded to one 16-byte lane register; lanes 10..15 hold 255.
struct alignas(16) Lanes {
  std::uint8_t v[16];
};

// The payload's tables and the forms derived from them at construction; which of the
// derived ones exist depends on how merges are answered.
struct Tables {
  std::vector<BlockVector> classes;
  std::vector<std::uint8_t> suit_classes;
  std::vector<std::uint8_t> honor_classes;

  // Without the composition tables, forms of `classes` laid out for the vector merge:
  // padded lanes, each entry splat across a register, and the partner vector of every
  // target entry 9 - melds (so that one entry of a merge is one lane-wise sum and minimum).
  std::vector<Lanes> lanes;
  std::vector<std::array<Lanes, 10>> splats;
  std::vector<std::array<Lanes, 5>> partners;

  // Composition tables over merge ids: ids below the class count are the classes, higher
  // ones the distinct merges of two or three blocks that a question can meet; 255 stays
  // unpriced. compose[a << 8 | b] is the id of merge(a, b), for the pairs a question forms
  // (other entries are never read), and 255 where a or b is 255.
  // finals[melds << 16 | a << 8 | b] is the merge's entry 9 - melds for every pair of ids,
  // and 255 where a or b is 255 (no merged entry exceeds 99).
  std::vector<std::uint8_t> compose;
  std::vector<std::uint8_t> finals;
  // With the composition tables, copies of suit_classes and honor_classes with a margin of
  // 5^8 (5^6) bytes on each side, so that a probe by one tile can read index + 5^i or
  // index - 5^i for every kind, in range or not, and drop what it does not need instead of
  // testing first.
  std::vector<std::uint8_t> suit_margins, honor_margins;

  bool composed() const { return !compose.empty(); }
};

}  // namespace detail

class Kernel {
 public:
  // How merges are answered. `composed` precomputes every merge that a question can need as
  // table lookups when they fit in byte ids, else falls back to `lanes`, which merges block
  // vectors at each call. Both give identical results; `lanes` exists so tests can compare.
  enum class Merges { composed, lanes };
  // Which code answers the questions: AVX2 or SSE2 on x86-64, NEON on aarch64, or plain
  // loops on any processor; `best` takes the first of those this build and processor can run
  // (tested once, at construction). All give identical results; the others exist so tests
  // can cover each.
  enum class Path { best, avx2, sse2, neon, plain };

  static Outcome<Kernel> from_payload(std::span<const std::uint8_t> payload);
  static Outcome<Kernel> from_payload(std::span<const std::uint8_t> payload, Merges merges,
                                     Path path = Path::best);

  // Whether this build, on this processor, can run `path`.
  static bool runs(Path path);
  static std::string_view name(Path path);

  // The path the questions run on; never `best`.
  Path path() const { return path_; }
  // True when the composition tables serve this kernel's questions.
  bool composed() const { return tables_.composed(); }

  // The payload's tables, as parsed.
  std::span<const BlockVector> classes() const { return tables_.classes; }
  std::span<const std::uint8_t> suit_classes() const { return tables_.suit_classes; }
  std::span<const std::uint8_t> honor_classes() const { return tables_.honor_classes; }

  Outcome<std::reference_wrapper<const BlockVector>> block_vector(
      std::span<const std::uint8_t> table, std::size_t index) const;

  Outcome<std::int64_t> shanten_counts(const Counts& counts, std::int64_t melds) const;
  // The shanten of the regular form (four sets and a pair) alone, leaving out seven pairs and
  // thirteen orphans; refused as `shanten_counts` refuses. Asked once a hand, so on one path.
  Outcome<std::int64_t> regular_shanten_counts(const Counts& counts, std::int64_t melds) const;
  Outcome<ProbeResult> probe_shantens(const Counts& counts, std::int64_t melds,
                                     std::int64_t delta) const;

 private:
  detail::Tables tables_;
  Path path_ = Path::plain;
};

}  // namespace morvel
