// Timing harness for the discard ranking alone, no interpreter: ranks every hand of a file of
// 34-byte count rows on one long-lived Ranker, each hand once, and prints the median and mean
// microseconds. For profiling (perf record ranking_bench ...); prints figures, asserts nothing.
#include <algorithm>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

#include "outlook/ranking.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ranking_bench PAYLOAD HANDS [DRAWS] [ROUNDS]\n");
    return 2;
  }
  const auto read = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<std::uint8_t> payload = read(argv[1]), rows = read(argv[2]);
  const std::int64_t draws = argc > 3 ? std::atoi(argv[3]) : 12;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 1;
  auto kernel = morvel::Kernel::from_payload(payload);
  if (!kernel) {
    std::fprintf(stderr, "the payload does not load\n");
    return 1;
  }
  morvel::Ranker ranker(std::move(*kernel));
  // MORVEL_BENCH_THREADS=N shares far rankings out over N threads, and MORVEL_BENCH_LEAST=M
  // every depth or graph of M nodes or more.
  if (const char* threads = std::getenv("MORVEL_BENCH_THREADS"))
    ranker.set_threads(static_cast<std::size_t>(std::max(1, std::atoi(threads))),
                       std::getenv("MORVEL_BENCH_LEAST") ? static_cast<std::size_t>(std::atoll(std::getenv("MORVEL_BENCH_LEAST")))
                                                         : morvel::Ranker::kThreadedLeast);
  const std::vector<std::uint8_t> visible(34, 0);
  std::vector<double> us;
  double checksum = 0;
  // With MORVEL_BENCH_STEPS set, each progress step's time since the call began goes to stderr.
  const bool steps = std::getenv("MORVEL_BENCH_STEPS") != nullptr;
  auto began = std::chrono::steady_clock::now();
  const morvel::Progress told = [&](std::size_t done, std::size_t total) {
    std::fprintf(stderr, "  %zu/%zu at %.1f ms\n", done, total,
                 std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    return false;
  };
  for (int round = 0; round < rounds; ++round)
    for (std::size_t at = 0; at + 34 <= rows.size(); at += 34) {
      const auto t0 = began = std::chrono::steady_clock::now();
      const auto ranked = ranker.rank({rows.data() + at, 34}, 0, draws, visible, 4, std::nullopt, nullptr, steps ? told : nullptr);
      const auto t1 = std::chrono::steady_clock::now();
      if (!ranked) {
        std::fprintf(stderr, "a ranking failed\n");
        return 1;
      }
      for (const auto& d : *ranked) checksum += d.win.back();
      us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
  std::vector<double> sorted = us;
  std::sort(sorted.begin(), sorted.end());
  std::printf("hands %zu  median %.2f us  mean %.2f us  checksum %.17g\n", us.size(), sorted[sorted.size() / 2],
              std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size()), checksum);
  return 0;
}
