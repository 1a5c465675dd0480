#include "binding/unlocked.hpp"

namespace morvel::py {

bool Unlocked::signalled() {
  retake();
  if (PyErr_CheckSignals() < 0) signalled_ = true;
  release();
  return signalled_;
}

}  // namespace morvel::py
