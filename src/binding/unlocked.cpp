/*
 * Hands the interpreter lock back and forth during long work, to look for signals and to report
 * progress to a Python callable. `signalled` and the function from `progress_to` are entered
 * without the lock and return without it, so they belong inside the body given to `Unlocked::run`.
 */
#include "binding/unlocked.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace morvel::py {

void Unlocked::retake() {
  try {
    PyEval_RestoreThread(state_);
  } catch (...) {
    // Nothing but a forced unwind leaves the interpreter.
    forced_unwind_enters();
    throw;
  }
}

void Unlocked::forced_unwind_enters() {
#if defined(__SANITIZE_ADDRESS__)
  __asan_handle_no_return();
#endif
}

bool Unlocked::signalled() {
  if (signalled_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_look_ < kPollEvery) return false;
  // Polls 3 ms and 6 ms after the last look give one look, at 6 ms. The time is taken before the
  // retake, so waiting for the lock counts towards the next interval.
  last_look_ = now;
  retake();
  if (PyErr_CheckSignals() < 0) signalled_ = true;
  release();
  return signalled_;
}

bool progress_argument(PyObject* obj, PyObject*& callable) {
  callable = obj == Py_None ? nullptr : obj;
  if (callable == nullptr || PyCallable_Check(callable)) return true;
  PyErr_SetString(PyExc_TypeError, "progress must be callable or None");
  return false;
}

std::function<bool(std::size_t, std::size_t)> progress_to(Unlocked& unlocked, PyObject* callable, bool& raised) {
  if (callable == nullptr) return nullptr;
  // Holds two references and a borrowed pointer, so `unlocked`, `callable` and `raised` must
  // outlive the returned function.
  return [&unlocked, callable, &raised](std::size_t done, std::size_t total) {
    return unlocked.locked([&] {
      Ref reply(PyObject_CallFunction(callable, "nn", static_cast<Py_ssize_t>(done), static_cast<Py_ssize_t>(total)));
      // Only an exception stops the work; any returned value, False included, lets it go on.
      raised = !reply;
      return raised;
    });
  };
}

}  // namespace morvel::py
