// The interpreter lock released around work that needs no Python, so that other threads go on.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "binding/binding.hpp"

namespace morvel::py {

// While the work runs the lock is released; it is taken back for a moment whenever the work
// asks whether to stop (so that Ctrl-C, a pending signal, ends it) or has Python code to run.
//
// A daemon thread that takes the lock back while the interpreter finalizes never gets it: the
// interpreter ends the thread by pthread_exit, and the forced unwind that follows must reach
// the thread's start untouched. So no frame here is noexcept, none retakes the lock or calls
// Python while that unwind passes, and an exception from the work is held until the lock is
// back, so that the retake that may end the thread never runs while another unwind does.
class Unlocked {
 public:
  // Runs `body(unlocked)` without the lock and returns its result once the lock is back;
  // an exception from `body` is raised again then.
  template <class Body>
  static auto run(Body&& body) {
    Unlocked unlocked;
    std::optional<decltype(body(unlocked))> result;
    std::exception_ptr failure;
    unlocked.release();
    try {
      result.emplace(body(unlocked));
    } catch (...) {
      // A forced unwind is no C++ exception, so nothing can hold it: it goes on at once.
      failure = std::current_exception();
      if (!failure) throw;
    }
    unlocked.retake();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

  // Whether a signal handler has raised (KeyboardInterrupt for Ctrl-C), in this poll or an
  // earlier one; its exception then stays set for the caller to return. The lock is taken
  // back to look only once kPollEvery has passed since the last look: a clock read costs far
  // less, and a signal then waits at most that long.
  bool signalled();
  static constexpr std::chrono::milliseconds kPollEvery{5};
  bool was_signalled() const { return signalled_; }

  // Runs `body` with the lock held, on this thread, and releases it again.
  template <class Body>
  auto locked(Body&& body) {
    retake();
    try {
      auto result = body();
      release();
      return result;
    } catch (...) {
      if (std::current_exception()) {
        release();
      } else {
        // Python code in `body` let the lock go and was ended taking it back: the lock is not
        // this thread's to release.
        forced_unwind_enters();
      }
      throw;
    }
  }

 private:
  Unlocked() = default;
  void release() { state_ = PyEval_SaveThread(); }
  void retake();
  // Where a forced unwind enters our frames. AddressSanitizer clears a thread's stack poison
  // before a throw but knows nothing of a forced unwind, so the frames it abandons would stay
  // poisoned and the sanitizer's own calls from the cleanups above would fault there.
  static void forced_unwind_enters();

  PyThreadState* state_ = nullptr;
  bool signalled_ = false;
  std::chrono::steady_clock::time_point last_look_ = std::chrono::steady_clock::now();
};

// The `progress` keyword of a long call: nullptr for None, else a callable; false with
// TypeError set for anything else.
bool progress_argument(PyObject* obj, PyObject*& callable);

// The core's progress for `callable` (nullptr: none): called as `callable(done, total)` on this
// thread with the lock held; it abandons the call once the callable raises, and `raised` then
// says its exception is set.
std::function<bool(std::size_t, std::size_t)> progress_to(Unlocked& unlocked, PyObject* callable, bool& raised);

}  // namespace morvel::py
