#include "companion/many.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace morvel {

struct ManyHands::Worker {
  explicit Worker(const std::shared_ptr<const Kernel>& tables) : kernel(tables), ranker(tables), solver(tables) {}
  std::shared_ptr<const Kernel> kernel;
  Ranker ranker;
  Solver solver;

  void answer(const HandRequest& r, HandAnswer& out, const Cancelled& cancelled) {
    out = HandAnswer{};
    if (r.drawn) {
      const auto shanten = kernel->shanten_counts(r.counts, r.num_melds);
      if (!shanten) {
        out.error = refusal(shanten.error());
        return;
      }
      auto ranked = ranker.rank(r.counts, r.num_melds, r.max_draws, r.visible, r.player_count, r.beam, cancelled);
      if (!ranked) {
        out.error = ranked.error();
        return;
      }
      order_best_first(*ranked);
      out.shanten = static_cast<std::int8_t>(*shanten);
      out.discards = std::move(*ranked);
      return;
    }
    auto view = solver.outlook(r.counts, r.num_melds, r.max_draws, r.visible, r.player_count, r.beam, cancelled);
    if (!view) {
      out.error = view.error();
      return;
    }
    out.shanten = view->shanten;
    out.outlook = std::move(*view);
  }
};

ManyHands::ManyHands(std::shared_ptr<const Kernel> kernel) : kernel_(std::move(kernel)) {}
ManyHands::ManyHands(ManyHands&&) noexcept = default;
ManyHands& ManyHands::operator=(ManyHands&&) noexcept = default;
ManyHands::~ManyHands() = default;

bool ManyHands::answer(std::span<const HandRequest> requests, std::span<HandAnswer> answers, std::size_t threads,
                       const Cancelled& cancelled) {
  threads = std::max<std::size_t>(1, std::min(threads, requests.size()));
  while (workers_.size() < threads) workers_.push_back(std::make_unique<Worker>(kernel_));

  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const Cancelled stopped = [&] { return stop.load(std::memory_order_relaxed); };
  auto work = [&](Worker& worker, const Cancelled& poll) {
    for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < requests.size();)
      worker.answer(requests[i], answers[i], poll);
  };

  std::mutex m;
  std::condition_variable cv;
  std::size_t running = 0;
  std::exception_ptr failure;  // the first a thread met (memory running out), raised here
  std::vector<std::thread> started;
  // However this frame is left (a forced unwind of this thread included), no thread outlives it.
  struct Joined {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;
    ~Joined() {
      stop = true;
      for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
    }
  } joined{started, stop};
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      {
        std::lock_guard lock(m);
        ++running;
      }
      started.emplace_back([&, t] {
        std::exception_ptr caught;
        try {
          work(*workers_[t], stopped);
        } catch (...) {
          caught = std::current_exception();
          stop = true;
        }
        std::lock_guard lock(m);
        if (caught && !failure) failure = caught;
        --running;
        cv.notify_all();
      });
    } catch (const std::system_error&) {
      // No more threads to be had: the ones started and this one do the work.
      std::lock_guard lock(m);
      --running;
      break;
    }
  }
  // This thread works too, and alone asks `cancelled`, for all.
  const Cancelled asked = [&] {
    if (!stop.load(std::memory_order_relaxed) && cancelled && cancelled()) stop = true;
    return stop.load(std::memory_order_relaxed);
  };
  try {
    work(*workers_[0], asked);
  } catch (...) {
    if (!std::current_exception()) throw;  // a forced unwind goes on; `joined` ends the others
    stop = true;
    std::lock_guard lock(m);
    if (!failure) failure = std::current_exception();
  }
  {
    std::unique_lock lock(m);
    while (running != 0) {
      cv.wait_for(lock, std::chrono::milliseconds(5));
      if (running != 0) {
        lock.unlock();
        asked();
        lock.lock();
      }
    }
  }
  for (std::thread& thread : started) thread.join();
  if (failure) std::rethrow_exception(failure);
  return !stop.load();
}

}  // namespace morvel
