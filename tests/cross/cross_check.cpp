// Prints what the core answers on seeded hands, every double as its exact bits, so that two
// builds (x86-64 and aarch64 under emulation) can be compared byte for byte: the shanten of
// each hand and its probe (after a draw for a resting hand, a discard for a drawn one), the ready and win curves of the resting ones, a ranking of the
// drawn ones with each discard's curves and points from made-up worths, and the expected points
// of their best completion. PATH names the kernel's path (default best), so that each path a
// platform has can be put against another platform's answers.
//
//   cross_check PAYLOAD [HANDS [PATH]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "outlook/ranking.hpp"
#include "outlook/solver.hpp"
#include "scoring/pricing.hpp"
#include "shanten/kernel.hpp"

namespace {

// splitmix64: the same numbers on every platform, unlike the standard distributions.
struct Seeded {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

void print_curve(const char* name, const std::vector<double>& curve) {
  std::printf(" %s", name);
  for (const double v : curve) std::printf(" %a", v);
}

void print_probe(const char* name, const morvel::ProbeResult& probe) {
  std::printf(" %s", name);
  for (const std::int8_t v : probe.values) std::printf(" %d", v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cross_check PAYLOAD [HANDS [PATH]]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  using Path = morvel::Kernel::Path;
  Path path = Path::best;
  if (argc > 3) {
    bool known = false;
    for (const Path p : {Path::best, Path::avx2, Path::sse2, Path::neon, Path::plain})
      if (morvel::Kernel::name(p) == argv[3]) {
        path = p;
        known = true;
      }
    if (!known) {
      std::fprintf(stderr, "cross_check: unknown path %s\n", argv[3]);
      return 2;
    }
  }
  auto kernel = morvel::Kernel::from_payload(payload, morvel::Kernel::Merges::composed, path);
  if (!kernel) {
    std::fprintf(stderr, "cross_check: %s\n", kernel.error().message.c_str());
    return 1;
  }
  const auto shared = std::make_shared<const morvel::Kernel>(std::move(*kernel));
  morvel::Solver solver(shared);
  morvel::Ranker ranker(shared);
  const long hands = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 300;
  Seeded rng{20261219};
  const std::vector<std::uint8_t> none(morvel::kKinds, 0);
  for (long h = 0; h < hands; ++h) {
    std::vector<std::uint8_t> wall;
    for (std::uint8_t k = 0; k < morvel::kKinds; ++k)
      for (int c = 0; c < 4; ++c) wall.push_back(k);
    for (std::size_t i = wall.size() - 1; i > 0; --i) std::swap(wall[i], wall[rng.below(i + 1)]);
    const bool drawn = h % 2 == 1;
    morvel::Counts counts{};
    for (std::size_t t = 0; t < (drawn ? 14u : 13u); ++t) ++counts[wall[t]];
    std::printf("hand %ld ", h);
    for (const auto c : counts) std::printf("%d", c);
    const auto shanten = shared->shanten_counts(counts, 0);
    const auto probe = shared->probe_shantens(counts, 0, drawn ? -1 : +1);
    if (!shanten || !probe) {
      std::printf(" refused\n");
      continue;
    }
    std::printf(" shanten %lld", static_cast<long long>(*shanten));
    print_probe(drawn ? "discard" : "draw", *probe);
    const std::vector<std::uint8_t> hand(counts.begin(), counts.end());
    if (!drawn && *shanten <= 2) {
      const auto both = solver.solve(hand, 0, 8, none, 4, std::nullopt);
      if (both) {
        print_curve("ready", both->first);
        print_curve("win", both->second);
      }
    }
    if (drawn && *shanten <= 2) {
      morvel::scoring::PricingRequest pricing;
      pricing.seat_wind = 1;
      pricing.dora_indicators = {wall[20]};
      morvel::scoring::TotalsCache cache;
      morvel::scoring::ScoredPricer pricer(pricing, {0, 0, 0}, {0, 0, 0}, &cache);
      std::vector<std::uint8_t> seen(none.begin(), none.end());
      ++seen[wall[20]];  // the indicator lies face up
      const auto ranked = ranker.rank(hand, 0, 6, seen, 4, 3u, nullptr, nullptr, &pricer);
      if (ranked)
        for (const auto& r : *ranked) {
          std::printf(" discard %d", r.kind);
          print_curve("ready", r.ready);
          print_curve("win", r.win);
          print_curve("expected", r.points.expected);
          print_curve("points win", r.points.win);
          print_curve("points", r.points.mean);
        }
    }
    std::printf("\n");
  }
  return 0;
}
