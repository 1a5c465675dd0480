// Many hands in one call: each answered on one of several threads, each thread with a ranker
// and a solver of its own on the shared tables. Plain C++; nothing here knows about Python.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "outlook/ranking.hpp"
#include "outlook/solver.hpp"

namespace morvel {

struct HandRequest {
  Counts counts{};
  Counts visible{};
  std::uint8_t num_melds = 0;
  bool drawn = false;  // 14 tiles less three per meld: its discards are ranked
  std::int64_t max_draws = 0;
  std::uint8_t player_count = 4;
  Beam beam;
};

// What the single calls answer: `Ranker::rank` best first, with the drawn hand's shanten, or
// `Solver::outlook`; or the error either gives.
struct HandAnswer {
  std::optional<SolverError> error;
  std::int8_t shanten = 0;
  std::vector<RankedDiscard> discards;
  HandOutlook outlook;
};

class ManyHands {
 public:
  explicit ManyHands(std::shared_ptr<const Kernel> kernel);
  ManyHands(ManyHands&&) noexcept;
  ManyHands& operator=(ManyHands&&) noexcept;
  ~ManyHands();

  // Answers requests[i] into answers[i] (sized alike) on up to `threads` threads, this one among
  // them. `cancelled` is asked on this thread alone, about every `Unlocked`-style poll; once it
  // says so every thread stops at its next poll and the call returns false, the answers partial.
  bool answer(std::span<const HandRequest> requests, std::span<HandAnswer> answers, std::size_t threads,
              const Cancelled& cancelled);

 private:
  struct Worker;
  std::shared_ptr<const Kernel> kernel_;
  // Kept from call to call, so that their caches stay warm; grown to the most threads asked.
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace morvel
