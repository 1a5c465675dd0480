// What the value iterations over a graph share: the lane pair, unseen counts, step windows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "outlook/solver.hpp"

namespace morvel {

// Two doubles updated by the same lane-wise IEEE operations (one vector instruction where the
// processor has them); each lane gets exactly the result the scalar operation would give.
typedef double Pair __attribute__((vector_size(16)));

// A node's unseen count of each kind by the copies it holds: outside[k] less the holding,
// never below 0. Draw and win records carry their holding, so no per-node row is needed.
class UnseenTable {
 public:
  explicit UnseenTable(const Counts& outside) {
    for (std::size_t k = 0; k < kKinds; ++k)
      for (std::size_t held = 0; held < 5; ++held)
        count_[5 * k + held] = static_cast<std::uint8_t>(outside[k] > held ? outside[k] - held : 0);
  }
  std::uint8_t operator()(std::uint8_t kind, std::uint8_t held) const {
    return count_[5 * std::size_t{kind} + std::min<std::size_t>(held, 4)];
  }

 private:
  std::array<std::uint8_t, 5 * kKinds> count_{};
};

// The steps at which a node of depth `depth` needs computing. Below the first its values are
// still exactly +0.0 (a node of shanten s can be ready after s draws at the earliest and win
// after s + 1), so both buffers keep their initial values; past the last, nothing that reaches
// the start hand's curve reads them any more.
struct StepWindow {
  std::int64_t first, last;
  StepWindow(std::int64_t start_shanten, std::int64_t depth, std::int64_t max_draws)
      : first(std::max<std::int64_t>(1, start_shanten - depth)), last(max_draws - depth) {}
  bool holds(std::int64_t step) const { return step >= first && step <= last; }
};

}  // namespace morvel
