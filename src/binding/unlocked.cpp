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
  retake();
  if (PyErr_CheckSignals() < 0) signalled_ = true;
  release();
  return signalled_;
}

}  // namespace morvel::py
