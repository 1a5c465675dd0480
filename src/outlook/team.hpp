// Work shared by threads started for one call, the calling thread among them. Only the calling
// thread polls for a stop and tells progress: a caller's callbacks may need its own thread (an
// interpreter's lock, its signals), and the other members read one flag instead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "outlook/request.hpp"

namespace morvel {

// Threads that many callers share: each may borrow some for a while beside its own.
class ThreadLender {
 public:
  virtual ~ThreadLender() = default;
  // Up to `most` threads, perhaps none, until given back.
  virtual std::size_t borrow(std::size_t most) = 0;
  virtual void give_back(std::size_t count) = 0;
};

// The members of one piece of shared work: `most` without a lender; with one, the calling
// thread and what it lends of the rest, given back when the work ends.
class Members {
 public:
  Members(ThreadLender* lender, std::size_t most)
      : lender_(lender), borrowed_(lender && most > 1 ? lender->borrow(most - 1) : 0) {
    count_ = lender ? 1 + borrowed_ : most;
  }
  ~Members() {
    if (borrowed_ != 0) lender_->give_back(borrowed_);
  }
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;
  std::size_t count() const { return count_; }

 private:
  ThreadLender* lender_;
  std::size_t borrowed_;
  std::size_t count_ = 1;
};

class Team {
 public:
  // Told on the calling thread between its own items and while it waits for the others;
  // returning true stops the work.
  using Tick = std::function<bool()>;

  // Runs `work(item, member, team)` for every item in [0, items) on up to `members` threads,
  // member 0 being the calling thread; items go out in order, each to the first member free.
  // A `work` that returns false stops every member after its current item, as `cancelled` or
  // `tick` returning true does; a long item polls `team.stopping()` (member 0 `team.poll()`,
  // which alone may call back). True when every item was worked. An exception thrown by
  // `work` is thrown here once every member has stopped. With fewer threads to be had than
  // asked, those there are do the work.
  template <class Work>
  static bool share(std::size_t members, std::size_t items, const Cancelled& cancelled, const Tick& tick,
                    Work&& work) {
    Team team;
    return team.run(members, items, cancelled, tick, work);
  }

  bool stopping() const { return stop_.load(std::memory_order_relaxed); }
  // For member 0's long items: polls `cancelled` and `tick` as between items. Once either has
  // said stop, neither is called again: a caller's callback may have left an error to report.
  bool poll() {
    if (stopping()) return true;
    if ((*cancelled_ && (*cancelled_)()) || (*tick_ && (*tick_)())) stop_.store(true, std::memory_order_relaxed);
    return stopping();
  }

 private:
  Team() = default;

  template <class Work>
  bool run(std::size_t members, std::size_t items, const Cancelled& cancelled, const Tick& tick, Work& work) {
    cancelled_ = &cancelled;
    tick_ = &tick;
    const auto polled = [&] { return poll(); };
    const auto take = [&](std::size_t member) {
      try {
        while (!stopping()) {
          const std::size_t item = next_.fetch_add(1, std::memory_order_relaxed);
          if (item >= items) break;
          if (!work(item, member, *this)) stop_.store(true, std::memory_order_relaxed);
          if (member == 0 && polled()) break;
        }
      } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        stop_.store(true, std::memory_order_relaxed);
      }
    };
    std::vector<std::thread> started;
    for (std::size_t m = 1; m < members && m < items; ++m) {
      try {
        started.emplace_back([&, m] {
          take(m);
          const std::lock_guard lock(mutex_);
          ++finished_;
          done_.notify_one();
        });
      } catch (const std::system_error&) {
        break;
      }
    }
    take(0);
    {
      std::unique_lock lock(mutex_);
      while (finished_ < started.size()) {
        if (done_.wait_for(lock, std::chrono::milliseconds(2)) == std::cv_status::timeout) {
          lock.unlock();
          polled();
          lock.lock();
        }
      }
    }
    for (std::thread& t : started) t.join();
    if (failure_) std::rethrow_exception(failure_);
    return !stopping() && next_.load() >= items;
  }

  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t finished_ = 0;
  std::exception_ptr failure_;
  // The `run` call's, set before any member starts.
  const Cancelled* cancelled_ = nullptr;
  const Tick* tick_ = nullptr;
};

}  // namespace morvel
