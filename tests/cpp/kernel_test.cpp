// The kernel's two questions on both merge paths (composition tables and merging at each
// call), each on every instruction path the build and processor run (plain loops always,
// SSE2 and AVX2 where they exist), against a plain reference written from the definitions,
// on the generated payload and on synthetic ones: arbitrary class bytes, unpriced ids, and
// class counts on either side of what the composition tables can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "shanten/kernel.hpp"

namespace {

using morvel::BlockVector;
using morvel::Counts;
using morvel::Kernel;
using morvel::kKinds;

// --- Reference ----------------------------------------------------------------------------
// Straight from the definitions: no lanes, no tables beyond the payload's own.

BlockVector ref_merge(const BlockVector& a, const BlockVector& b) {
  BlockVector out;
  out.fill(99);
  for (std::size_t p1 = 0; p1 < 2; ++p1)
    for (std::size_t k1 = 0; k1 < 5; ++k1)
      for (std::size_t p2 = 0; p1 + p2 < 2; ++p2)
        for (std::size_t k2 = 0; k1 + k2 < 5; ++k2) {
          const int sum = std::min(255, a[5 * p1 + k1] + b[5 * p2 + k2]);
          auto& e = out[5 * (p1 + p2) + k1 + k2];
          e = static_cast<std::uint8_t>(std::min<int>(e, sum));
        }
  return out;
}

bool terminal_honor(std::size_t kind) {
  return kind >= 27 || kind % 9 == 0 || kind % 9 == 8;
}

struct Tables {
  std::vector<BlockVector> classes;
  std::vector<std::uint8_t> suit, honor;
};

using Answer = std::variant<std::int64_t, std::string>;        // value or refusal
using ProbeAnswer = std::variant<std::vector<std::optional<int>>, std::string>;

std::uint32_t radix(const Counts& c, std::size_t first, std::size_t size) {
  std::uint32_t index = 0;
  for (std::size_t i = size; i-- > 0;) index = 5 * index + c[first + i];
  return index;
}

// The regular form's value plus one, or nullopt when a block is unpriced.
std::optional<int> ref_regular1(const Tables& t, const Counts& c, std::int64_t melds) {
  const std::uint8_t ids[4] = {t.suit[radix(c, 0, 9)], t.suit[radix(c, 9, 9)], t.suit[radix(c, 18, 9)],
                               t.honor[radix(c, 27, 7)]};
  for (const std::uint8_t id : ids)
    if (id == morvel::kUnpriced) return std::nullopt;
  const BlockVector all = ref_merge(ref_merge(ref_merge(t.classes[ids[0]], t.classes[ids[1]]), t.classes[ids[2]]),
                                    t.classes[ids[3]]);
  return all[static_cast<std::size_t>(9 - melds)];
}

Answer ref_shanten(const Tables& t, const Counts& c, std::int64_t melds, bool probe_messages = false) {
  if (melds < 0 || melds > 4) return "melds must be zero to four, got " + std::to_string(melds);
  std::int64_t total = 0;
  for (const auto n : c) total += n;
  if (total != 13 - 3 * melds && total != 14 - 3 * melds)
    return "a hand with " + std::to_string(melds) + " melds cannot have " + std::to_string(total) +
           " concealed tiles";
  if (std::any_of(c.begin(), c.end(), [](std::uint8_t n) { return n > 4; }))
    return probe_messages ? "probe counts must not exceed four copies of a kind"
                          : "counts beyond the four-copy radix belong to the pure path";
  const auto regular1 = ref_regular1(t, c, melds);
  if (!regular1) return std::string("shanten tables do not price this block");
  std::int64_t best = *regular1 - 1;
  if (melds == 0) {
    int pairs = 0, kinds = 0, present = 0, paired = 0;
    for (std::size_t j = 0; j < kKinds; ++j) {
      pairs += c[j] >= 2;
      kinds += c[j] >= 1;
      if (terminal_honor(j)) {
        present += c[j] >= 1;
        paired += c[j] >= 2;
      }
    }
    best = std::min<std::int64_t>({best, 6 - pairs + std::max(0, 7 - kinds), 13 - present - (paired > 0)});
  }
  return best;
}

// The probe by its defining property: each in-range entry is the shanten of the probed hand.
// Small deltas only, so that the probed total never needs more than 64 bits.
ProbeAnswer ref_probe(const Tables& t, const Counts& c, std::int64_t melds, std::int64_t delta) {
  std::int64_t total = 0;
  for (const auto n : c) total += n;
  if (melds < 0 || melds > 4) return "melds must be zero to four, got " + std::to_string(melds);
  if (total + delta != 13 - 3 * melds && total + delta != 14 - 3 * melds)
    return "a hand with " + std::to_string(melds) + " melds cannot have " + std::to_string(total + delta) +
           " concealed tiles";
  if (std::any_of(c.begin(), c.end(), [](std::uint8_t n) { return n > 4; }))
    return std::string("probe counts must not exceed four copies of a kind");
  if (!ref_regular1(t, c, melds)) return std::string("shanten tables do not price this block");
  std::vector<std::optional<int>> out(kKinds);
  for (std::size_t j = 0; j < kKinds; ++j) {
    if (c[j] + delta < 0 || c[j] + delta > 4) continue;
    Counts h = c;
    h[j] = static_cast<std::uint8_t>(c[j] + delta);
    const Answer a = ref_shanten(t, h, melds);
    if (const auto* message = std::get_if<std::string>(&a)) return *message;
    out[j] = static_cast<int>(std::get<std::int64_t>(a));
  }
  return out;
}

Answer ask(const Kernel& k, const Counts& c, std::int64_t melds) {
  const auto r = k.shanten_counts(c, melds);
  if (!r) return r.error().message;
  return *r;
}

ProbeAnswer ask_probe(const Kernel& k, const Counts& c, std::int64_t melds, std::int64_t delta) {
  const auto r = k.probe_shantens(c, melds, delta);
  if (!r) return r.error().message;
  std::vector<std::optional<int>> out(kKinds);
  for (std::size_t j = 0; j < kKinds; ++j)
    if ((*r)[j]) out[j] = *(*r)[j];
  return out;
}

std::string show(const Counts& c, std::int64_t melds, std::int64_t delta) {
  std::string s = "counts";
  for (const auto n : c) s.append(" ").append(std::to_string(n));
  return s.append(", melds ").append(std::to_string(melds)).append(", delta ").append(std::to_string(delta));
}

// --- Payloads -------------------------------------------------------------------------------

std::vector<std::uint8_t> serialise(const Tables& t) {
  std::vector<std::uint8_t> p = {'M', 'S', 'B', 'T', static_cast<std::uint8_t>(t.classes.size())};
  for (const auto& v : t.classes) p.insert(p.end(), v.begin(), v.end());
  p.insert(p.end(), t.suit.begin(), t.suit.end());
  p.insert(p.end(), t.honor.begin(), t.honor.end());
  return p;
}

Tables parse(const std::vector<std::uint8_t>& p) {
  Tables t;
  const std::size_t count = p.at(4);
  for (std::size_t i = 0; i < count; ++i) {
    BlockVector v;
    std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(5 + 10 * i), 10, v.begin());
    t.classes.push_back(v);
  }
  const auto suit = p.begin() + static_cast<std::ptrdiff_t>(5 + 10 * count);
  t.suit.assign(suit, suit + morvel::kSuitStates);
  t.honor.assign(suit + morvel::kSuitStates, p.end());
  return t;
}

// `count` classes of bytes below `entry_bound`, and tables naming them at random with about
// `unpriced_percent` of the ids 255.
Tables random_tables(std::mt19937_64& rng, std::size_t count, unsigned entry_bound, unsigned unpriced_percent) {
  Tables t;
  t.classes.resize(count);
  for (auto& v : t.classes)
    for (auto& e : v) e = static_cast<std::uint8_t>(rng() % entry_bound);
  const auto id = [&]() -> std::uint8_t {
    if (count == 0 || rng() % 100 < unpriced_percent) return morvel::kUnpriced;
    return static_cast<std::uint8_t>(rng() % count);
  };
  t.suit.resize(morvel::kSuitStates);
  t.honor.resize(morvel::kHonorStates);
  for (auto& x : t.suit) x = id();
  for (auto& x : t.honor) x = id();
  return t;
}

std::vector<std::uint8_t> generated_payload() {
  const char* path = std::getenv("MORVEL_PAYLOAD");
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- Questions ------------------------------------------------------------------------------

struct Question {
  Counts counts{};
  std::int64_t melds = 0, delta = 0;
};

// Mostly legal hands with the probe deltas the solver uses; now and then a bad meld count, a
// wrong total, a fifth copy or a delta from -5 to 5.
Question random_question(std::mt19937_64& rng) {
  Question q;
  q.melds = static_cast<std::int64_t>(rng() % 5);
  if (rng() % 40 == 0) q.melds = static_cast<std::int64_t>(rng() % 9) - 2;
  std::int64_t tiles = 13 - 3 * std::clamp<std::int64_t>(q.melds, 0, 4) + static_cast<std::int64_t>(rng() % 2);
  q.delta = tiles % 3 == 1 ? 1 : -1;
  if (rng() % 4 == 0) q.delta = static_cast<std::int64_t>(rng() % 11) - 5;
  if (rng() % 8 == 0) tiles -= q.delta;  // a legal probed total for an unusual delta
  if (rng() % 30 == 0) tiles += static_cast<std::int64_t>(rng() % 5) - 2;
  // Now and then all tiles from one suit, which fills a block.
  const bool one_suit = rng() % 10 == 0;
  const std::size_t first = one_suit ? 9 * (rng() % 3) : 0, span = one_suit ? 9 : kKinds;
  for (std::int64_t t = 0; t < tiles; ++t) {
    const std::size_t k = first + rng() % span;
    if (q.counts[k] < 4) ++q.counts[k];
  }
  if (rng() % 100 == 0) q.counts[rng() % kKinds] = static_cast<std::uint8_t>(5 + rng() % 251);
  return q;
}

// Both questions on one kernel against the reference; counts the answers that were values.
void expect_reference(const Kernel& k, const Tables& t, std::mt19937_64& rng, int questions, int& values) {
  for (int i = 0; i < questions; ++i) {
    const Question q = random_question(rng);
    const Answer want = ref_shanten(t, q.counts, q.melds);
    ASSERT_EQ(ask(k, q.counts, q.melds), want) << show(q.counts, q.melds, 0);
    const ProbeAnswer want_probe = ref_probe(t, q.counts, q.melds, q.delta);
    ASSERT_EQ(ask_probe(k, q.counts, q.melds, q.delta), want_probe) << show(q.counts, q.melds, q.delta);
    values += std::holds_alternative<std::int64_t>(want) + std::holds_alternative<std::vector<std::optional<int>>>(want_probe);
  }
}

// Every path the build and processor run, each on both merge modes; the plain loops merging
// at each call come first, as the one the others are compared with.
struct Kernels {
  struct Built {
    Kernel::Path path;
    Kernel::Merges merges;
    Kernel kernel;
    std::string name() const {
      return std::string(Kernel::name(path)) + (merges == Kernel::Merges::composed ? "/composed" : "/lanes");
    }
  };
  std::vector<Built> all;
};

constexpr Kernel::Path kPaths[] = {Kernel::Path::plain, Kernel::Path::sse2, Kernel::Path::avx2, Kernel::Path::neon};

Kernels every_kernel(const std::vector<std::uint8_t>& payload) {
  Kernels out;
  for (const Kernel::Path path : kPaths) {
    if (!Kernel::runs(path)) continue;
    for (const Kernel::Merges merges : {Kernel::Merges::lanes, Kernel::Merges::composed}) {
      auto k = Kernel::from_payload(payload, merges, path);
      if (!k) throw std::runtime_error("payload refused: " + k.error().message);
      EXPECT_EQ(k->path(), path);
      if (merges == Kernel::Merges::lanes) {
        EXPECT_FALSE(k->composed());
      }
      out.all.push_back({path, merges, std::move(*k)});
    }
  }
  return out;
}

TEST(KernelPaths, BestRunsTheWidestPathAndEveryOtherRunsWhereItCan) {
  const auto payload = generated_payload();
  ASSERT_FALSE(payload.empty()) << "MORVEL_PAYLOAD must name the generated payload";
  EXPECT_TRUE(Kernel::runs(Kernel::Path::best));
  EXPECT_TRUE(Kernel::runs(Kernel::Path::plain));
  EXPECT_TRUE(!Kernel::runs(Kernel::Path::avx2) || Kernel::runs(Kernel::Path::sse2));
  EXPECT_FALSE(Kernel::runs(Kernel::Path::sse2) && Kernel::runs(Kernel::Path::neon));
  const auto best = Kernel::from_payload(payload);
  ASSERT_TRUE(best) << best.error().message;
  const Kernel::Path widest = Kernel::runs(Kernel::Path::avx2)   ? Kernel::Path::avx2
                              : Kernel::runs(Kernel::Path::sse2) ? Kernel::Path::sse2
                              : Kernel::runs(Kernel::Path::neon) ? Kernel::Path::neon
                                                                 : Kernel::Path::plain;
  EXPECT_EQ(best->path(), widest);
  EXPECT_TRUE(best->composed());
  std::string ran;
  for (const Kernel::Path path : kPaths) {
    const auto k = Kernel::from_payload(payload, Kernel::Merges::composed, path);
    if (Kernel::runs(path)) {
      ASSERT_TRUE(k) << k.error().message;
      EXPECT_EQ(k->path(), path);
      ran.append(ran.empty() ? "" : " ").append(Kernel::name(path));
    } else {
      ASSERT_FALSE(k);
      EXPECT_EQ(k.error().message, "this build or processor cannot run the " + std::string(Kernel::name(path)) + " path");
    }
  }
  RecordProperty("paths", ran);
  EXPECT_EQ(Kernel::name(Kernel::Path::best), "best");
  EXPECT_EQ(Kernel::name(Kernel::Path::avx2), "avx2");
  EXPECT_EQ(Kernel::name(Kernel::Path::sse2), "sse2");
  EXPECT_EQ(Kernel::name(Kernel::Path::neon), "neon");
  EXPECT_EQ(Kernel::name(Kernel::Path::plain), "plain");
}

// The accessors show the payload as parsed, and block_vector reads through them.
TEST(KernelPaths, TablesReadBackAsParsed) {
  std::mt19937_64 rng(5);
  const Tables t = random_tables(rng, 7, 256, 10);
  const auto k = Kernel::from_payload(serialise(t));
  ASSERT_TRUE(k) << k.error().message;
  ASSERT_EQ(k->classes().size(), t.classes.size());
  EXPECT_TRUE(std::equal(t.classes.begin(), t.classes.end(), k->classes().begin()));
  EXPECT_TRUE(std::ranges::equal(k->suit_classes(), t.suit));
  EXPECT_TRUE(std::ranges::equal(k->honor_classes(), t.honor));
  int priced = 0, unpriced = 0;
  for (std::size_t index = 0; index < 500; ++index) {
    const auto v = k->block_vector(k->suit_classes(), index);
    if (t.suit[index] == morvel::kUnpriced) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message, "shanten tables do not price this block");
      ++unpriced;
    } else {
      ASSERT_TRUE(v) << v.error().message;
      EXPECT_EQ(v->get(), t.classes[t.suit[index]]);
      ++priced;
    }
  }
  EXPECT_GT(priced, 0);
  EXPECT_GT(unpriced, 0);
}

TEST(KernelPaths, GeneratedPayloadIsComposedAndEveryPathMatchesTheReference) {
  const auto payload = generated_payload();
  ASSERT_FALSE(payload.empty()) << "MORVEL_PAYLOAD must name the generated payload";
  const Tables t = parse(payload);
  const Kernels k = every_kernel(payload);
  for (const auto& built : k.all) {
    SCOPED_TRACE(built.name());
    EXPECT_EQ(built.kernel.composed(), built.merges == Kernel::Merges::composed);
    std::mt19937_64 rng(20251218);
    int values = 0;
    expect_reference(built.kernel, t, rng, 6000, values);
    if (HasFatalFailure()) return;
    EXPECT_GT(values, 6000);  // most questions are legal, so refusals do not dominate
  }
}

TEST(KernelPaths, PathsAgreeOnEveryProbeOfManyGeneratedHands) {
  const auto payload = generated_payload();
  ASSERT_FALSE(payload.empty()) << "MORVEL_PAYLOAD must name the generated payload";
  const Kernels k = every_kernel(payload);
  const Kernel& plain = k.all.front().kernel;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) {
    const Question q = random_question(rng);
    const Answer want = ask(plain, q.counts, q.melds);
    const ProbeAnswer want_probe = ask_probe(plain, q.counts, q.melds, q.delta);
    for (std::size_t j = 1; j < k.all.size(); ++j) {
      const Kernel& kernel = k.all[j].kernel;
      ASSERT_EQ(ask(kernel, q.counts, q.melds), want) << k.all[j].name() << ": " << show(q.counts, q.melds, 0);
      ASSERT_EQ(ask_probe(kernel, q.counts, q.melds, q.delta), want_probe)
          << k.all[j].name() << ": " << show(q.counts, q.melds, q.delta);
    }
  }
}

// Class counts and entry ranges that put some payloads on the tables and others past them.
TEST(KernelPaths, SyntheticPayloadsTakeBothPathsAndMatchTheReference) {
  std::mt19937_64 rng(99);
  int composed = 0, fallen_back = 0;
  const struct {
    std::size_t count;
    unsigned entry_bound, unpriced_percent;
  } shapes[] = {{0, 1, 0},   {1, 256, 0},   {3, 256, 5},  {4, 16, 2},   {6, 100, 3},  {8, 4, 1},
                {12, 3, 0},  {30, 256, 4},  {60, 15, 2},  {130, 10, 1}, {200, 256, 3}, {255, 256, 2},
                {255, 2, 1}, {254, 110, 0}, {2, 110, 50}, {5, 256, 90}};
  for (const auto& shape : shapes) {
    const Tables t = random_tables(rng, shape.count, shape.entry_bound, shape.unpriced_percent);
    const Kernels k = every_kernel(serialise(t));
    const bool fits = k.all[1].kernel.composed();
    (fits ? composed : fallen_back) += 1;
    for (const auto& built : k.all) {
      SCOPED_TRACE(built.name() + ", " + std::to_string(shape.count) + " classes");
      EXPECT_EQ(built.kernel.composed(), built.merges == Kernel::Merges::composed && fits);
      std::mt19937_64 questions(shape.count * 1000 + shape.entry_bound);
      int values = 0;
      expect_reference(built.kernel, t, questions, 1500, values);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GE(composed, 4);
  EXPECT_GE(fallen_back, 3);
}

// One class W = [0, 1, 99, ...] among copies of Z = [99, ...]: the merges of two and three
// blocks add exactly two vectors (W+W and W+W+W; anything with Z is Z), so C classes need
// C + 2 ids, and byte ids other than 255 run out from C = 254 on.
TEST(KernelPaths, CompositionTablesHoldUpTo255Ids) {
  for (const std::size_t count : {252u, 253u, 254u}) {
    Tables t;
    t.classes.assign(count, BlockVector{99, 99, 99, 99, 99, 99, 99, 99, 99, 99});
    t.classes[0] = BlockVector{0, 1, 99, 99, 99, 99, 99, 99, 99, 99};
    std::mt19937_64 rng(count);
    t.suit.resize(morvel::kSuitStates);
    t.honor.resize(morvel::kHonorStates);
    for (auto& x : t.suit) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % count : 0);
    for (auto& x : t.honor) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % count : 0);
    const Kernels k = every_kernel(serialise(t));
    for (const auto& built : k.all) {
      SCOPED_TRACE(built.name() + ", " + std::to_string(count) + " classes");
      EXPECT_EQ(built.kernel.composed(), built.merges == Kernel::Merges::composed && count + 2 <= 255);
      int values = 0;
      expect_reference(built.kernel, t, rng, 1000, values);
      if (HasFatalFailure()) return;
    }
  }
}

// Hand-worked values on one class for every block, so that each meld count reads its own
// target entry: entries 0..4 cost sets only (one set 2, two sets 5), entries 5..9 a pair and
// sets (pair 1, pair and set 3).
TEST(KernelPaths, EachMeldCountReadsItsOwnTargetEntry) {
  Tables t;
  t.classes = {BlockVector{0, 2, 5, 99, 99, 1, 3, 99, 99, 99}};
  t.suit.assign(morvel::kSuitStates, 0);
  t.honor.assign(morvel::kHonorStates, 0);
  const Kernels k = every_kernel(serialise(t));
  ASSERT_TRUE(k.all[1].kernel.composed());
  Counts single{};
  single[0] = 1;
  Counts seven{};
  seven[0] = seven[1] = seven[2] = 2;
  seven[3] = 1;
  Counts four{};
  four[0] = 4;
  for (const auto& built : k.all) {
    SCOPED_TRACE(built.name());
    // Four melds: a pair alone, 1, minus one.
    EXPECT_EQ(ask(built.kernel, single, 4), Answer(std::int64_t{0}));
    // Three melds: pair and set, 3 in one block or 1 + 2 in two.
    EXPECT_EQ(ask(built.kernel, four, 3), Answer(std::int64_t{2}));
    // Two melds: pair and two sets, 1 + 2 + 2 or 3 + 2 (two sets in one block cost 5).
    EXPECT_EQ(ask(built.kernel, seven, 2), Answer(std::int64_t{4}));
  }
}

}  // namespace
