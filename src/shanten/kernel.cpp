// Payload parsing, the tables derived from it, and the choice of path; the questions
// themselves are in questions.hpp, compiled here once per path.
#include "kernel.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "questions.hpp"

namespace morvel {
namespace {

using detail::Lanes;
using detail::Tables;

// Construction's merges and radix_indices run on the widest instructions every processor
// of the build's architecture has.
#if MORVEL_HAVE_SSE2
using Widest = isa::Sse2;
#elif MORVEL_HAVE_NEON
using Widest = isa::Neon;
#else
using Widest = isa::Plain;
#endif

// --- The paths --------------------------------------------------------------------------------

// The AVX2 entry points are flattened, so that every step down to the lane operations is
// compiled as AVX2 code in one body. The others stay out of line, so that choosing a path
// costs the public functions a test and a jump.
#if MORVEL_HAVE_AVX2
MORVEL_AVX2_TARGET MORVEL_FLATTEN Outcome<std::int64_t> shanten_avx2(const Tables& t, const Counts& counts,
                                                                              std::int64_t melds) {
  return detail::shanten_on<isa::Avx2>(t, counts, melds);
}

MORVEL_AVX2_TARGET MORVEL_FLATTEN Outcome<ProbeResult> probe_avx2(const Tables& t, const Counts& counts,
                                                                           std::int64_t melds, std::int64_t delta) {
  return detail::probe_on<isa::Avx2>(t, counts, melds, delta);
}
#endif

#if MORVEL_HAVE_SSE2
MORVEL_NOINLINE Outcome<std::int64_t> shanten_sse2(const Tables& t, const Counts& counts, std::int64_t melds) {
  return detail::shanten_on<isa::Sse2>(t, counts, melds);
}

MORVEL_NOINLINE Outcome<ProbeResult> probe_sse2(const Tables& t, const Counts& counts, std::int64_t melds,
                                                         std::int64_t delta) {
  return detail::probe_on<isa::Sse2>(t, counts, melds, delta);
}
#endif

#if MORVEL_HAVE_NEON
MORVEL_NOINLINE Outcome<std::int64_t> shanten_neon(const Tables& t, const Counts& counts, std::int64_t melds) {
  return detail::shanten_on<isa::Neon>(t, counts, melds);
}

MORVEL_NOINLINE Outcome<ProbeResult> probe_neon(const Tables& t, const Counts& counts, std::int64_t melds,
                                               std::int64_t delta) {
  return detail::probe_on<isa::Neon>(t, counts, melds, delta);
}
#endif

MORVEL_NOINLINE Outcome<std::int64_t> shanten_plain(const Tables& t, const Counts& counts, std::int64_t melds) {
  return detail::shanten_on<isa::Plain>(t, counts, melds);
}

MORVEL_NOINLINE Outcome<ProbeResult> probe_plain(const Tables& t, const Counts& counts, std::int64_t melds,
                                                          std::int64_t delta) {
  return detail::probe_on<isa::Plain>(t, counts, melds, delta);
}

bool avx2_available() {
#if MORVEL_HAVE_AVX2
  return isa::Avx2::available();
#else
  return false;
#endif
}

// --- Derived tables ---------------------------------------------------------------------------

Lanes pad(const BlockVector& v) {
  Lanes out;
  std::memset(out.v, 0xFF, sizeof out.v);
  std::memcpy(out.v, v.data(), v.size());
  return out;
}

std::array<Lanes, 10> splats(const BlockVector& v) {
  std::array<Lanes, 10> out;
  for (std::size_t j = 0; j < 10; ++j)
    for (std::size_t lane = 0; lane < 16; ++lane)
      out[j].v[lane] = static_cast<std::uint8_t>(v[j] | detail::kShiftMasks.m[j][lane]);
  return out;
}

// Lane 5p + k holds v[5(P - p) + (K - k)], the partner of shape (p, k) in target 5P + K;
// lanes without a partner hold 255 so they never win a minimum.
Lanes partner(const BlockVector& v, unsigned target) {
  Lanes out;
  std::memset(out.v, 0xFF, sizeof out.v);
  const unsigned P = target / 5, K = target % 5;
  for (unsigned p = 0; p <= P; ++p)
    for (unsigned k = 0; k <= K; ++k) out.v[5 * p + k] = v[5 * (P - p) + (K - k)];
  return out;
}

BlockVector merge(const BlockVector& a, const BlockVector& b) {
  const Lanes m = detail::merge_splat<Widest>(splats(a), pad(b));
  BlockVector out;
  std::memcpy(out.data(), m.v, out.size());
  return out;
}

void derive_lanes(Tables& t) {
  // Every possible id has a partner row, the unpriced one included (all 255), so a probe can
  // index it without first testing the id.
  t.partners.resize(256);
  for (auto& row : t.partners)
    for (auto& lanes : row) std::memset(lanes.v, 0xFF, sizeof lanes.v);
  for (std::size_t id = 0; id < t.classes.size(); ++id) {
    const BlockVector& vec = t.classes[id];
    t.lanes.push_back(pad(vec));
    t.splats.push_back(splats(vec));
    for (unsigned melds = 0; melds < 5; ++melds) t.partners[id][melds] = partner(vec, 9 - melds);
  }
}

// Distinct block vectors by id, at most 255 of them (255 itself means unpriced). Ids below
// the class count are the classes, duplicates included, so class ids need no translation.
class MergeIds {
 public:
  explicit MergeIds(const std::vector<BlockVector>& classes) : vectors_(classes) {
    std::fill(std::begin(slots_), std::end(slots_), kEmpty);
    vectors_.reserve(kUnpriced);
    for (std::size_t id = 0; id < vectors_.size(); ++id) {
      std::size_t s = slot(vectors_[id]);
      if (slots_[s] == kEmpty) slots_[s] = static_cast<std::uint8_t>(id);
    }
  }
  const BlockVector& operator[](std::size_t id) const { return vectors_[id]; }
  std::size_t size() const { return vectors_.size(); }

  // The id of v, given a new one if needed; nullopt once there are no byte ids left.
  std::optional<std::uint8_t> id(const BlockVector& v) {
    const std::size_t s = slot(v);
    if (slots_[s] != kEmpty) return slots_[s];
    if (vectors_.size() >= kUnpriced) return std::nullopt;
    slots_[s] = static_cast<std::uint8_t>(vectors_.size());
    vectors_.push_back(v);
    return slots_[s];
  }

 private:
  static constexpr std::uint8_t kEmpty = kUnpriced;
  static constexpr std::size_t kSlots = 1024;  // never more than a quarter full

  // The slot holding v, or the empty one where it belongs (linear probing).
  std::size_t slot(const BlockVector& v) const {
    std::uint64_t lo = 0;
    std::uint16_t hi = 0;
    std::memcpy(&lo, v.data(), 8);
    std::memcpy(&hi, v.data() + 8, 2);
    const std::uint64_t h = (lo ^ (std::uint64_t{hi} << 48) ^ hi) * 0x9E3779B97F4A7C15ULL;
    for (std::size_t s = static_cast<std::size_t>(h >> 54);; s = (s + 1) % kSlots)
      if (slots_[s] == kEmpty || vectors_[slots_[s]] == v) return s;
  }

  std::vector<BlockVector> vectors_;
  std::uint8_t slots_[kSlots];
};

// Forms merge(a, b) for every a of `as` and b of `bs` into `compose`, collecting the ids it
// meets in `formed` when given; false once the merges need more ids than a byte holds.
bool form_merges(MergeIds& ids, std::vector<std::uint8_t>& compose, const std::vector<std::uint8_t>& as,
                 const std::vector<std::uint8_t>& bs, std::vector<std::uint8_t>* formed) {
  bool seen[256] = {};
  for (const std::uint8_t a : as)
    for (const std::uint8_t b : bs) {
      const auto id = ids.id(merge(ids[a], ids[b]));
      if (!id) return false;
      compose[std::size_t{a} << 8 | b] = *id;
      if (formed != nullptr && !seen[*id]) {
        seen[*id] = true;
        formed->push_back(*id);
      }
    }
  return true;
}

// False when the merges do not fit in byte ids; the tables are then left empty.
bool derive_composition(Tables& t, const bool suit_used[256], const bool honor_used[256]) {
  MergeIds ids(t.classes);
  std::vector<std::uint8_t> suits, honors;
  for (std::size_t id = 0; id < t.classes.size(); ++id) {
    if (suit_used[id]) suits.push_back(static_cast<std::uint8_t>(id));
    if (honor_used[id]) honors.push_back(static_cast<std::uint8_t>(id));
  }
  std::vector<std::uint8_t> compose(std::size_t{1} << 16, 0);
  // The pairs a question forms: suit-suit and suit-honor for the shanten; for the probe's
  // rest vectors also suit with suit-honor, and suit-suit with an honor or a suit.
  std::vector<std::uint8_t> suit_suit, suit_honor;
  if (!form_merges(ids, compose, suits, suits, &suit_suit) || !form_merges(ids, compose, suits, honors, &suit_honor) ||
      !form_merges(ids, compose, suits, suit_honor, nullptr) || !form_merges(ids, compose, suit_suit, honors, nullptr) ||
      !form_merges(ids, compose, suit_suit, suits, nullptr))
    return false;

  // An unpriced block leaves any merge unpriced, so a shanten needs no test of its ids.
  for (std::size_t x = 0; x < 256; ++x)
    compose[std::size_t{kUnpriced} << 8 | x] = compose[x << 8 | kUnpriced] = kUnpriced;

  // merge is commutative, so each pair is merged once; row and column 255 stay 255.
  std::vector<std::uint8_t> finals(std::size_t{5} << 16, 0xFF);
  for (std::size_t a = 0; a < ids.size(); ++a)
    for (std::size_t b = a; b < ids.size(); ++b) {
      const BlockVector m = merge(ids[a], ids[b]);
      for (std::size_t melds = 0; melds < 5; ++melds) {
        finals[melds << 16 | a << 8 | b] = m[9 - melds];
        finals[melds << 16 | b << 8 | a] = m[9 - melds];
      }
    }
  t.compose = std::move(compose);
  t.finals = std::move(finals);
  return true;
}

// The margins hold a priced id, so a dropped read never looks unpriced either.
std::vector<std::uint8_t> with_margins(const std::vector<std::uint8_t>& table, std::size_t margin) {
  std::vector<std::uint8_t> out(table.size() + 2 * margin, 0);
  std::copy(table.begin(), table.end(), out.begin() + static_cast<std::ptrdiff_t>(margin));
  return out;
}

}  // namespace

RadixIndices radix_indices(const Counts& counts) {
  return detail::radix_from<Widest>(counts, Widest::loadu(counts.data()), Widest::loadu(counts.data() + 9),
                                    Widest::loadu(counts.data() + 18));
}

bool Kernel::runs(Path path) {
  switch (path) {
    case Path::best:
    case Path::plain:
      return true;
    case Path::sse2:
      return MORVEL_HAVE_SSE2;
    case Path::neon:
      return MORVEL_HAVE_NEON;
    case Path::avx2:
      return avx2_available();
  }
  return false;
}

std::string_view Kernel::name(Path path) {
  switch (path) {
    case Path::best:
      return "best";
    case Path::avx2:
      return "avx2";
    case Path::sse2:
      return "sse2";
    case Path::neon:
      return "neon";
    case Path::plain:
      return "plain";
  }
  return "unknown";
}

Outcome<Kernel> Kernel::from_payload(std::span<const std::uint8_t> payload) {
  return from_payload(payload, Merges::composed);
}

Outcome<Kernel> Kernel::from_payload(std::span<const std::uint8_t> payload, Merges merges, Path path) {
  if (!runs(path)) return Unexpected(refusal("this build or processor cannot run the " + std::string(name(path)) + " path"));
  static constexpr std::uint8_t kMagic[4] = {'M', 'S', 'B', 'T'};
  if (payload.size() <= 4 || std::memcmp(payload.data(), kMagic, 4) != 0)
    return Unexpected(refusal("shanten table file lacks its magic prefix"));
  const std::size_t class_count = payload[4];
  if (payload.size() != 10 * class_count + kPayloadFixed)
    return Unexpected(refusal("shanten table file has the wrong length"));

  Kernel kernel;
  Tables& t = kernel.tables_;
  const std::uint8_t* cursor = payload.data() + 5;
  t.classes.resize(class_count);
  for (auto& vec : t.classes) {
    std::memcpy(vec.data(), cursor, vec.size());
    cursor += vec.size();
  }
  t.suit_classes.assign(cursor, cursor + kSuitStates);
  cursor += kSuitStates;
  t.honor_classes.assign(cursor, cursor + kHonorStates);

  // One pass records which ids each table names: the check needs it, and so does the
  // composition, which only forms merges of classes a block can have in that position.
  bool suit_used[256] = {}, honor_used[256] = {};
  for (const std::uint8_t id : t.suit_classes) suit_used[id] = true;
  for (const std::uint8_t id : t.honor_classes) honor_used[id] = true;
  for (std::size_t id = class_count; id < kUnpriced; ++id)
    if (suit_used[id] || honor_used[id])
      return Unexpected(refusal("shanten table file names a vector class it does not store"));

  if (merges == Merges::composed && derive_composition(t, suit_used, honor_used)) {
    t.suit_margins = with_margins(t.suit_classes, detail::kSuitMargin);
    t.honor_margins = with_margins(t.honor_classes, detail::kHonorMargin);
  } else {
    derive_lanes(t);
  }
  if (path == Path::best)
    path = runs(Path::avx2)   ? Path::avx2
           : runs(Path::sse2) ? Path::sse2
           : runs(Path::neon) ? Path::neon
                              : Path::plain;
  kernel.path_ = path;
  return kernel;
}

Outcome<std::reference_wrapper<const BlockVector>> Kernel::block_vector(
    std::span<const std::uint8_t> table, std::size_t index) const {
  const std::uint8_t id = table[index];
  if (id == kUnpriced) return Unexpected(refusal(detail::unpriced_message()));
  return std::cref(tables_.classes[id]);
}

Outcome<std::int64_t> Kernel::shanten_counts(const Counts& counts, std::int64_t melds) const {
#if MORVEL_HAVE_AVX2
  if (path_ == Path::avx2) return shanten_avx2(tables_, counts, melds);
#endif
#if MORVEL_HAVE_SSE2
  if (path_ == Path::sse2) return shanten_sse2(tables_, counts, melds);
#endif
#if MORVEL_HAVE_NEON
  if (path_ == Path::neon) return shanten_neon(tables_, counts, melds);
#endif
  return shanten_plain(tables_, counts, melds);
}

Outcome<std::int64_t> Kernel::regular_shanten_counts(const Counts& counts, std::int64_t melds) const {
  return detail::shanten_on<isa::Plain, false>(tables_, counts, melds);
}

Outcome<ProbeResult> Kernel::probe_shantens(const Counts& counts, std::int64_t melds, std::int64_t delta) const {
#if MORVEL_HAVE_AVX2
  if (path_ == Path::avx2) return probe_avx2(tables_, counts, melds, delta);
#endif
#if MORVEL_HAVE_SSE2
  if (path_ == Path::sse2) return probe_sse2(tables_, counts, melds, delta);
#endif
#if MORVEL_HAVE_NEON
  if (path_ == Path::neon) return probe_neon(tables_, counts, melds, delta);
#endif
  return probe_plain(tables_, counts, melds, delta);
}

}  // namespace morvel
