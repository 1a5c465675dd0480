// Many hands answered on threads of this object's own, each thread with a ranker and a solver
// of its own on the shared tables. Plain C++; nothing here knows about Python.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "outlook/ranking.hpp"
#include "outlook/solver.hpp"
#include "scoring/pricing.hpp"

namespace morvel {

struct HandRequest {
  Counts counts{};
  Counts visible{};
  std::uint8_t num_melds = 0;
  bool drawn = false;  // 14 tiles less three per meld: its discards are ranked
  std::int64_t max_draws = 0;
  std::uint8_t player_count = 4;
  Beam beam;
  // With a pricing, every completion is priced by the scorer, `red` and `seen_red` the red
  // fives held and seen beside the melds; a drawn hand's discards come in `order`.
  std::shared_ptr<const scoring::PricingRequest> pricing;
  scoring::Reds red{}, seen_red{};
  Order order = Order::win;
  Changes changes;
};

// What the single calls answer: `Ranker::rank` best first (in the request's order), with the
// drawn hand's shanten, or `Solver::outlook`; or the error either gives.
struct HandAnswer {
  std::optional<Status> error;
  bool drawn = false;
  bool priced = false;  // its request had a pricing
  std::int8_t shanten = 0;
  std::vector<RankedDiscard> discards;
  HandOutlook outlook;
};

struct FinishedHand {
  std::uint64_t id = 0;  // the number `submit` gave its request
  HandAnswer answer;
};

class ManyHands {
 public:
  explicit ManyHands(std::shared_ptr<const Kernel> kernel);
  ManyHands(ManyHands&&) noexcept;
  ManyHands& operator=(ManyHands&&) noexcept;
  ~ManyHands();  // stops and joins every thread

  // A far ranking borrows, for each wide depth and for its curves, the threads of the latest
  // submit's `threads` that no request holds, up to this many in all with its own: at a
  // batch's end, the last far hands no longer leave cores idle.
  static constexpr std::size_t kMostPerHand = 8;

  // Queues `requests` and returns the number of the first; the others follow on (numbers run
  // from 0 over the object's life). Up to `threads` threads answer the queue, started here as
  // needed and never more than the requests queued; each ends when it finds the queue empty.
  // Should none start, `collect` works alone. In a child forked while threads ran, the requests
  // they were answering are queued again and none of their threads is waited for.
  std::uint64_t submit(std::span<const HandRequest> requests, std::size_t threads);

  // The answers finished since the last collect, in the order they finished. Waits while none
  // is finished and some are outstanding, at most `wait`, asking `cancelled` every few
  // milliseconds; returns at once (maybe empty) once it says so. An exception a thread met
  // (memory running out) is raised here, the rest of the work cancelled.
  std::vector<FinishedHand> collect(std::chrono::milliseconds wait, const Cancelled& cancelled);

  // Drops the queued requests and stops the running ones at their next poll; returns once no
  // thread runs. Answers finished before are kept for `collect`; one stopped part-way is not.
  void cancel();

  // Submitted and neither collected nor cancelled.
  std::size_t outstanding() const;

  // Answers requests[i] into answers[i] (sized alike) on up to `threads` threads and waits for
  // them all. `cancelled` is asked on this thread alone; once it says so every thread stops at
  // its next poll and the call returns false, the answers partial. Answers of earlier submits
  // that finish meanwhile are kept for `collect`.
  bool answer(std::span<const HandRequest> requests, std::span<HandAnswer> answers, std::size_t threads,
              const Cancelled& cancelled);

  // Named here so that the fork hooks beside its definition can reach every live one.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace morvel
