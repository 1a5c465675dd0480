// Per-hand cost of the shanten kernel next to the cost of merely finding its table rows.
//
//   shanten_bench [--path best|avx2|sse2|neon|plain] PAYLOAD [HANDS]
//
// PAYLOAD is the decompressed shanten_blocks.bin; HANDS defaults to 100000. The kernel runs
// the path named (default best: the first of avx2, sse2, neon, plain this build and processor run).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shanten/kernel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSeed = 0x6d6f7276656cULL;
constexpr int kRepeats = 7;

// Stores to this keep every timed loop's result observable.
volatile std::int64_t g_sink = 0;

// Unbiased draw in [0, bound) by rejection; std::uniform_int_distribution differs between
// standard libraries, and the hand set must be the same everywhere.
std::uint64_t below(std::mt19937_64& rng, std::uint64_t bound) {
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    const std::uint64_t r = rng();
    if (r >= threshold) return r % bound;
  }
}

// Half 13-tile hands, then half 14-tile hands, each from its own freshly shuffled wall.
std::vector<morvel::Counts> deal(std::size_t count) {
  std::mt19937_64 rng(kSeed);
  std::array<std::uint8_t, 136> wall{};
  std::vector<morvel::Counts> hands(count);
  for (std::size_t h = 0; h < count; ++h) {
    for (std::size_t t = 0; t < wall.size(); ++t) wall[t] = static_cast<std::uint8_t>(t / 4);
    for (std::size_t i = wall.size() - 1; i > 0; --i) std::swap(wall[i], wall[below(rng, i + 1)]);
    const std::size_t tiles = h < count / 2 ? 13 : 14;
    morvel::Counts& counts = hands[h];
    counts.fill(0);
    for (std::size_t t = 0; t < tiles; ++t) ++counts[wall[t]];
  }
  return hands;
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("model name")) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  return "unknown";
}

template <class Body>
double ns_per_hand(std::size_t hands, Body&& body) {
  const auto start = Clock::now();
  g_sink = body();
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  return elapsed.count() / static_cast<double>(hands);
}

}  // namespace

int main(int argc, char** argv) {
  using Path = morvel::Kernel::Path;
  Path path = Path::best;
  int first = 1;
  if (argc >= 3 && std::string_view(argv[1]) == "--path") {
    const std::string_view name = argv[2];
    bool known = false;
    for (const Path p : {Path::best, Path::avx2, Path::sse2, Path::neon, Path::plain})
      if (name == morvel::Kernel::name(p)) {
        path = p;
        known = true;
      }
    if (!known) {
      std::fprintf(stderr, "unknown path %s: best, avx2, sse2, neon or plain\n", argv[2]);
      return 2;
    }
    first = 3;
  }
  if (argc - first < 1 || argc - first > 2) {
    std::fprintf(stderr, "usage: %s [--path best|avx2|sse2|neon|plain] PAYLOAD [HANDS]\n", argv[0]);
    return 2;
  }
  const char* payload_path = argv[first];
  const std::size_t count = argc - first == 2 ? std::strtoull(argv[first + 1], nullptr, 10) : 100000;
  if (count < 2) {
    std::fprintf(stderr, "HANDS must be at least 2\n");
    return 2;
  }

  std::ifstream file(payload_path, std::ios::binary);
  const std::vector<std::uint8_t> payload{std::istreambuf_iterator<char>(file), {}};
  auto loaded = morvel::Kernel::from_payload(payload, morvel::Kernel::Merges::composed, path);
  if (!loaded) {
    std::fprintf(stderr, "%s: %s\n", payload_path, loaded.error().message.c_str());
    return 1;
  }
  const morvel::Kernel& kernel = *loaded;
  const std::vector<morvel::Counts> hands = deal(count);
  const std::size_t half = count / 2;

  // An error would take the short path and flatter the figures, so refuse to time one.
  for (std::size_t h = 0; h < count; ++h) {
    const auto s = kernel.shanten_counts(hands[h], 0);
    const auto p = kernel.probe_shantens(hands[h], 0, h < half ? 1 : -1);
    if (!s || !p) {
      std::fprintf(stderr, "hand %zu: %s\n", h, (s ? p.error().message : s.error().message).c_str());
      return 1;
    }
  }

  const std::span<const std::uint8_t> suit = kernel.suit_classes(), honor = kernel.honor_classes();
  const auto floor_loop = [&] {
    std::int64_t acc = 0;
    for (const auto& c : hands) {
      const morvel::RadixIndices i = morvel::radix_indices(c);
      acc += suit[i[0]] + suit[i[1]] + suit[i[2]] + honor[i[3]];
    }
    return acc;
  };
  const auto shanten_loop = [&] {
    std::int64_t acc = 0;
    for (const auto& c : hands) acc += kernel.shanten_counts(c, 0).value_or(0);
    return acc;
  };
  // The kernel lives in another translation unit, so touching one entry per result is
  // enough to keep each call, and keeps a consumer's scan of 34 entries out of the figure.
  const auto probe_loop = [&] {
    std::int64_t acc = 0;
    for (std::size_t h = 0; h < count; ++h) {
      const auto r = kernel.probe_shantens(hands[h], 0, h < half ? 1 : -1);
      acc += r ? (*r)[h % morvel::kKinds].value_or(9) : 0;
    }
    return acc;
  };

  // Rounds interleave the three loops so frequency drift hits them alike; the minimum is
  // the run least disturbed by the rest of the machine.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double floor_ns = kInf, shanten_ns = kInf, probe_ns = kInf;
  for (int round = 0; round < kRepeats; ++round) {
    floor_ns = std::min(floor_ns, ns_per_hand(count, floor_loop));
    shanten_ns = std::min(shanten_ns, ns_per_hand(count, shanten_loop));
    probe_ns = std::min(probe_ns, ns_per_hand(count, probe_loop));
  }

  // Construction parses the payload and derives every table; the least of a few runs,
  // timed last so that its allocations do not move the timed kernel's tables.
  double construct_ms = kInf;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    const auto built = morvel::Kernel::from_payload(payload, morvel::Kernel::Merges::composed, path);
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
    if (built) construct_ms = std::min(construct_ms, elapsed.count());
  }

  std::printf("cpu:    %s\n", cpu_model().c_str());
  std::printf("path:   %s\n", std::string(morvel::Kernel::name(kernel.path())).c_str());
  std::printf("hands:  %zu (%zu of 13 tiles, %zu of 14), melds 0, best of %d\n", count, half,
              count - half, kRepeats);
  std::printf("%-34s %10.2f ms%s\n", "from_payload (best of 5)", construct_ms,
              loaded->composed() ? "" : " (no composition tables: merges at each call)");
  std::printf("%-34s %10s\n", "", "ns/hand");
  std::printf("%-34s %10.2f\n", "floor (radix + 4 class loads)", floor_ns);
  std::printf("%-34s %10.2f\n", "shanten_counts", shanten_ns);
  std::printf("%-34s %10.2f\n", "probe_shantens (13:+1, 14:-1)", probe_ns);
  std::printf("%-34s %10.2f\n", "shanten / floor", shanten_ns / floor_ns);
  std::printf("%-34s %10.2f\n", "probe / shanten", probe_ns / shanten_ns);
  return 0;
}
