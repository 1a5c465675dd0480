#include "companion/many.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace morvel {
namespace {

struct Worker {
  explicit Worker(const std::shared_ptr<const Kernel>& tables) : kernel(tables), ranker(tables), solver(tables) {}
  std::shared_ptr<const Kernel> kernel;
  Ranker ranker;
  Solver solver;

  void answer(const HandRequest& r, HandAnswer& out, const Cancelled& cancelled) {
    out = HandAnswer{};
    out.drawn = r.drawn;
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

// A worker (kept from call to call, so that its caches stay warm) and the thread that runs it.
struct Slot {
  std::unique_ptr<Worker> worker;
  std::thread thread;
  bool busy = false;  // its thread has not yet left the queue
};

constexpr std::chrono::milliseconds kPoll{5};

}  // namespace

struct ManyHands::State {
  explicit State(std::shared_ptr<const Kernel> tables) : kernel(std::move(tables)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    std::unique_lock lock(m);
    stop_all(lock);
  }

  std::shared_ptr<const Kernel> kernel;
  mutable std::mutex m;
  std::condition_variable changed;  // an answer finished or a thread ended
  std::deque<std::pair<std::uint64_t, HandRequest>> queue;
  std::vector<FinishedHand> finished;
  std::vector<Slot> slots;
  std::uint64_t next_id = 0;
  std::size_t outstanding = 0;
  std::size_t running = 0;
  std::exception_ptr failure;
  std::atomic<bool> stop{false};

  // Takes the next request and answers it, or says there was none; `lock` is held on entry
  // and on return.
  bool answer_next(Worker& worker, std::unique_lock<std::mutex>& lock, const Cancelled& poll) {
    if (queue.empty() || stop.load(std::memory_order_relaxed)) return false;
    auto [id, request] = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    FinishedHand done{id, {}};
    std::exception_ptr caught;
    try {
      worker.answer(request, done.answer, poll);
    } catch (...) {
      if (!std::current_exception()) throw;  // a forced unwind goes on
      caught = std::current_exception();
    }
    lock.lock();
    if (caught) {
      if (!failure) failure = caught;
      stop = true;
    }
    // An answer a cancel cut short is no answer.
    if (caught || (stop.load(std::memory_order_relaxed) && done.answer.error)) {
      --outstanding;
    } else {
      finished.push_back(std::move(done));
    }
    changed.notify_all();
    return true;
  }

  void run(Slot& slot) {
    const Cancelled poll = [this] { return stop.load(std::memory_order_relaxed); };
    std::unique_lock lock(m);
    while (answer_next(*slot.worker, lock, poll)) {
    }
    slot.busy = false;
    --running;
    changed.notify_all();
  }

  // Joins the threads that have left the queue; `lock` held.
  void join_idle() {
    for (Slot& slot : slots)
      if (!slot.busy && slot.thread.joinable()) slot.thread.join();
  }

  // Drops the queue and waits until no thread runs; `lock` held.
  void stop_all(std::unique_lock<std::mutex>& lock) {
    stop = true;
    outstanding -= queue.size();
    queue.clear();
    // wait_for, not wait: the plain wait's symbol is new in GCC 12's libstdc++ (GLIBCXX_3.4.30),
    // which would narrow the wheel's manylinux tag by one glibc release.
    while (running != 0) changed.wait_for(lock, std::chrono::seconds(1));
    join_idle();
    stop = false;
  }
};

ManyHands::ManyHands(std::shared_ptr<const Kernel> kernel) : state_(std::make_unique<State>(std::move(kernel))) {}

ManyHands::ManyHands(ManyHands&&) noexcept = default;
ManyHands& ManyHands::operator=(ManyHands&&) noexcept = default;
ManyHands::~ManyHands() = default;

std::uint64_t ManyHands::submit(std::span<const HandRequest> requests, std::size_t threads) {
  State& s = *state_;
  std::unique_lock lock(s.m);
  const std::uint64_t first = s.next_id;
  for (const HandRequest& r : requests) s.queue.emplace_back(s.next_id++, r);
  s.outstanding += requests.size();
  threads = std::max<std::size_t>(1, threads);
  while (s.slots.size() < threads) s.slots.push_back(Slot{std::make_unique<Worker>(s.kernel), {}, false});
  for (std::size_t t = 0; t < threads && s.running < s.queue.size(); ++t) {
    Slot& slot = s.slots[t];
    if (slot.busy) continue;
    // A thread that has left the queue takes no more locks: it can be joined under this one.
    if (slot.thread.joinable()) slot.thread.join();
    try {
      slot.thread = std::thread([&s, &slot] { s.run(slot); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those running, or `collect`, do the work
    }
    slot.busy = true;
    ++s.running;
  }
  return first;
}

std::vector<FinishedHand> ManyHands::collect(std::chrono::milliseconds wait, const Cancelled& cancelled) {
  State& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(s.m);
  bool told = false;  // `cancelled` said so: what is finished stays for the next collect
  const auto asked = [&] {
    if (!told && cancelled) {
      lock.unlock();
      told = cancelled();
      lock.lock();
    }
    return told;
  };
  while (s.finished.empty() && s.outstanding != 0 && !s.failure && !told) {
    if (s.running == 0 && !s.queue.empty()) {
      // No thread could be started: this one answers, one request at a time, and on being
      // told to stop drops the rest, as `cancel` would.
      if (s.slots.empty()) s.slots.push_back(Slot{std::make_unique<Worker>(s.kernel), {}, false});
      const Cancelled poll = [&] {
        if (!told && cancelled && cancelled()) {
          told = true;
          s.stop = true;
        }
        return s.stop.load(std::memory_order_relaxed);
      };
      s.answer_next(*s.slots[0].worker, lock, poll);
      if (told) {
        s.outstanding -= s.queue.size();
        s.queue.clear();
        s.stop = false;
      }
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    s.changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
    if (s.finished.empty() && s.outstanding != 0) asked();
  }
  if (s.failure) {
    const std::exception_ptr failure = std::exchange(s.failure, nullptr);
    s.stop_all(lock);
    s.outstanding -= s.finished.size();
    s.finished.clear();
    std::rethrow_exception(failure);
  }
  if (s.running == 0) s.join_idle();
  if (told) return {};
  std::vector<FinishedHand> out = std::move(s.finished);
  s.finished.clear();
  s.outstanding -= out.size();
  return out;
}

void ManyHands::cancel() {
  std::unique_lock lock(state_->m);
  state_->stop_all(lock);
}

std::size_t ManyHands::outstanding() const {
  std::lock_guard lock(state_->m);
  return state_->outstanding;
}

bool ManyHands::answer(std::span<const HandRequest> requests, std::span<HandAnswer> answers, std::size_t threads,
                       const Cancelled& cancelled) {
  if (requests.empty()) return true;
  // Whatever an earlier use left outstanding is not this call's.
  cancel();
  collect(std::chrono::milliseconds(0), nullptr);
  const std::uint64_t first = submit(requests, std::min(threads, requests.size()));
  struct Cancels {
    ManyHands& many;
    ~Cancels() { many.cancel(); }
  } cancels{*this};
  bool stopped = false;
  const Cancelled asked = [&] { return stopped || (stopped = cancelled && cancelled()); };
  std::size_t left = requests.size();
  while (left != 0 && !stopped) {
    for (FinishedHand& done : collect(std::chrono::milliseconds(1000), asked)) {
      answers[done.id - first] = std::move(done.answer);
      --left;
    }
  }
  return left == 0;
}

}  // namespace morvel
