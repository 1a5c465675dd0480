#include "companion/many.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "outlook/team.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define MORVEL_FORKS 1
#endif

namespace morvel {
namespace {

struct Worker {
  Worker(const std::shared_ptr<const Kernel>& tables, ThreadLender* lender)
      : kernel(tables), ranker(tables), solver(tables) {
    ranker.set_threads(ManyHands::kMostPerHand, Ranker::kThreadedLeast, lender);
  }
  std::shared_ptr<const Kernel> kernel;
  Ranker ranker;
  Solver solver;
  scoring::TotalsCache totals;  // kept while the requests' pricing stays the same

  void answer(const HandRequest& r, HandAnswer& out, const Cancelled& cancelled) {
    out = HandAnswer{};
    out.drawn = r.drawn;
    out.priced = r.pricing != nullptr;
    std::optional<scoring::ScoredPricer> scored;
    if (r.pricing) scored.emplace(*r.pricing, r.red, r.seen_red, &totals);
    Pricer* pricer = scored ? &*scored : nullptr;
    if (r.drawn) {
      const auto shanten = kernel->shanten_counts(r.counts, r.num_melds);
      if (!shanten) {
        out.error = shanten.error();
        return;
      }
      auto ranked =
          ranker.rank(r.counts, r.num_melds, r.max_draws, r.visible, r.player_count, r.beam, cancelled, nullptr, pricer,
                      r.changes);
      if (!ranked) {
        out.error = ranked.error();
        return;
      }
      order_best_first(*ranked, r.order);
      out.shanten = static_cast<std::int8_t>(*shanten);
      out.discards = std::move(*ranked);
      return;
    }
    auto view =
        solver.outlook(r.counts, r.num_melds, r.max_draws, r.visible, r.player_count, r.beam, cancelled, nullptr, pricer,
                       r.changes);
    if (!view) {
      out.error = view.error();
      return;
    }
    out.shanten = view->shanten;
    out.outlook = std::move(*view);
  }
};

// A worker (kept from call to call, so that its caches stay warm) and the thread that runs it.
// Held by pointer: a thread keeps its slot while a later submit adds others.
struct Slot {
  std::unique_ptr<Worker> worker;
  std::thread thread;
  bool busy = false;  // its thread has not yet left the queue
  // The request its worker is answering, on whichever thread, so that a forked child can queue
  // it again.
  std::optional<std::pair<std::uint64_t, HandRequest>> current;
};

constexpr std::chrono::milliseconds kPoll{5};

}  // namespace

struct ManyHands::State final : ThreadLender {
  explicit State(std::shared_ptr<const Kernel> tables);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() override;

  // The latest submit's threads that neither answer a request nor are lent already.
  std::size_t borrow(std::size_t most) override {
    std::lock_guard lock(m);
    const std::size_t held = running + lent;
    const std::size_t take = std::min(most, capacity > held ? capacity - held : 0);
    lent += take;
    return take;
  }
  void give_back(std::size_t count) override {
    std::lock_guard lock(m);
    lent -= std::min(lent, count);
  }

  std::shared_ptr<const Kernel> kernel;
  mutable std::mutex m;
  std::condition_variable changed;  // an answer finished or a thread ended
  std::deque<std::pair<std::uint64_t, HandRequest>> queue;
  std::vector<FinishedHand> finished;
  std::vector<std::unique_ptr<Slot>> slots;
  std::uint64_t next_id = 0;
  std::size_t outstanding = 0;
  std::size_t running = 0;
  std::size_t capacity = 0, lent = 0;  // the latest submit's threads; those far rankings borrow
  std::exception_ptr failure;
  std::atomic<bool> stop{false};

  // Takes the next request and answers it with `slot`'s worker, or says there was none; `lock`
  // is held on entry and on return.
  bool answer_next(Slot& slot, std::unique_lock<std::mutex>& lock, const Cancelled& poll) {
    if (queue.empty() || stop.load(std::memory_order_relaxed)) return false;
    slot.current = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    FinishedHand done{slot.current->first, {}};
    std::exception_ptr caught;
    try {
      slot.worker->answer(slot.current->second, done.answer, poll);
    } catch (...) {
      if (!std::current_exception()) throw;  // a forced unwind goes on
      caught = std::current_exception();
    }
    lock.lock();
    slot.current.reset();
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
    while (answer_next(slot, lock, poll)) {
    }
    slot.busy = false;
    --running;
    changed.notify_all();
  }

  // Joins the threads that have left the queue; `lock` held.
  void join_idle() {
    for (const auto& slot : slots)
      if (!slot->busy && slot->thread.joinable()) slot->thread.join();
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

  // In a child forked while this object's threads ran: none of them exists here, and a worker
  // caught mid-answer may hold its caches half changed. Such workers and every thread handle
  // are let go unused (joining one would wait forever), the requests they were answering go
  // back to the head of the queue, and what is left works as if no thread had started.
  void forget_threads() {
    std::vector<std::unique_ptr<Slot>> kept;
    for (auto& slot : slots) {
      if (slot->thread.joinable()) new std::thread(std::move(slot->thread));  // never joined nor destroyed
      if (slot->current) {
        queue.push_front(std::move(*slot->current));
        (void)slot.release();  // its worker may be mid-change: never used, never destroyed
        continue;
      }
      slot->busy = false;
      kept.push_back(std::move(slot));
    }
    slots = std::move(kept);
    running = 0;
    lent = 0;
    stop = false;
  }
};

namespace {

#ifdef MORVEL_FORKS
// Every live state, so that a fork finds each one's lock free (taken around the fork) and the
// child can forget the threads it did not inherit.
std::mutex registry_lock;
std::vector<ManyHands::State*>& registry() {
  static std::vector<ManyHands::State*> states;
  return states;
}

void before_fork() {
  registry_lock.lock();
  for (ManyHands::State* s : registry()) s->m.lock();
}
void after_fork_in_parent() {
  for (ManyHands::State* s : registry()) s->m.unlock();
  registry_lock.unlock();
}
void after_fork_in_child() {
  for (ManyHands::State* s : registry()) {
    s->forget_threads();
    s->m.unlock();
  }
  registry_lock.unlock();
}
#endif

}  // namespace

ManyHands::State::State(std::shared_ptr<const Kernel> tables) : kernel(std::move(tables)) {
#ifdef MORVEL_FORKS
  static std::once_flag hooked;
  std::call_once(hooked, [] { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); });
  std::lock_guard hold(registry_lock);
  registry().push_back(this);
#endif
}

ManyHands::State::~State() {
  {
    std::unique_lock lock(m);
    stop_all(lock);
  }
#ifdef MORVEL_FORKS
  std::lock_guard hold(registry_lock);
  auto& states = registry();
  states.erase(std::find(states.begin(), states.end(), this));
#endif
}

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
  s.capacity = threads;
  // A thread is started (and its worker made) only for a request it can take at once.
  for (std::size_t t = 0; t < threads && s.running < s.queue.size(); ++t) {
    if (t == s.slots.size()) s.slots.push_back(std::make_unique<Slot>());
    Slot& slot = *s.slots[t];
    if (slot.busy) continue;
    if (!slot.worker) slot.worker = std::make_unique<Worker>(s.kernel, &s);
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
      if (s.slots.empty()) s.slots.push_back(std::make_unique<Slot>());
      Slot& slot = *s.slots[0];
      if (!slot.worker) slot.worker = std::make_unique<Worker>(s.kernel, &s);
      const Cancelled poll = [&] {
        if (!told && cancelled && cancelled()) {
          told = true;
          s.stop = true;
        }
        return s.stop.load(std::memory_order_relaxed);
      };
      s.answer_next(slot, lock, poll);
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
  // All `threads`, not only one a request: those no request holds are lent to far rankings.
  const std::uint64_t first = submit(requests, threads);
  // Answers of earlier submits are not this call's: they wait for the next collect, as they
  // would have without it.
  std::vector<FinishedHand> others;
  struct Restore {
    State& s;
    std::vector<FinishedHand>& others;
    ~Restore() {
      std::lock_guard lock(s.m);
      s.outstanding += others.size();
      s.finished.insert(s.finished.begin(), std::make_move_iterator(others.begin()),
                        std::make_move_iterator(others.end()));
    }
  } restore{*state_, others};
  bool stopped = false;
  const Cancelled asked = [&] { return stopped || (stopped = cancelled && cancelled()); };
  std::size_t left = requests.size();
  while (left != 0 && !stopped) {
    for (FinishedHand& done : collect(std::chrono::milliseconds(1000), asked)) {
      if (done.id < first || done.id - first >= requests.size()) {
        others.push_back(std::move(done));
        continue;
      }
      answers[done.id - first] = std::move(done.answer);
      --left;
    }
  }
  if (left != 0) cancel();
  return left == 0;
}

}  // namespace morvel
