// The outlook solver's methods, written once for every class whose instances are one solver
// (morvel_native.OutlookSolver, the companion's Solver): each such class shares this layout
// and names itself through a `SolverClass`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "binding/binding.hpp"
#include "outlook/solver.hpp"

namespace morvel::py {

// Argument buffers reused from call to call; only the holder of the access word touches them.
struct Scratch {
  std::vector<std::uint8_t> counts, visible;
  std::vector<double> worths;
};

struct SolverObject {
  PyObject_HEAD
  Solver solver;
  Scratch scratch;
  std::atomic<long> access;  // 0 free, -1 while a call holds the object
};

// The class a method serves: its type, for the receiver check, its name, for messages, and
// the RuntimeError text of a call that finds the object busy.
struct SolverClass {
  PyTypeObject* (*type)();
  const char* name;
  const char* busy;
};

// A curve request's arguments converted in parameter order from `bound` (counts, num_melds,
// max_draws, visible, player_count, beam; player_count omitted is 4); false with the error set.
struct CurveArguments {
  std::uint8_t num_melds = 0, player_count = 4;
  std::int64_t max_draws = 0;
  Beam beam;
};
bool curve_arguments(PyObject* const* bound, std::vector<std::uint8_t>& counts, std::vector<std::uint8_t>& visible,
                     CurveArguments& out);

// The exception of a request the core refused: ValueError, or the fault exception for a
// broken invariant.
PyObject* raise_solver_error(const Status& error);

// A new instance of `type` holding a solver on `kernel`, or nullptr with the error set.
PyObject* solver_object(PyTypeObject* type, std::shared_ptr<const Kernel> kernel);

PyObject* solve(const SolverClass& cls, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames);
PyObject* pricing_entries(const SolverClass& cls, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames);
PyObject* points_curve(const SolverClass& cls, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames);

// The methods of one class, bound to it.
template <const SolverClass& Class>
struct SolverSlots {
  static PyObject* solve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::solve(Class, self, args, nargs, kwnames);
  }
  static PyObject* pricing_entries(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::pricing_entries(Class, self, args, nargs, kwnames);
  }
  static PyObject* points_curve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::points_curve(Class, self, args, nargs, kwnames);
  }

  static inline PyMethodDef methods[] = {
      {"solve", fast(solve), METH_FASTCALL | METH_KEYWORDS,
       MORVEL_SIGNATURE_DOC("solve", "($self, counts, num_melds, max_draws, visible, player_count=4, beam=None)",
                            "The ready and win curves for a resting hand, over zero to `max_draws`.")},
      {"pricing_entries", fast(pricing_entries), METH_FASTCALL | METH_KEYWORDS,
       MORVEL_SIGNATURE_DOC("pricing_entries", "($self, counts, num_melds, depth, player_count=4, beam=None)",
                            "Every completion the hand's graph can win with, as `(counts, kind)` pairs.")},
      {"points_curve", fast(points_curve), METH_FASTCALL | METH_KEYWORDS,
       MORVEL_SIGNATURE_DOC("points_curve",
                            "($self, counts, num_melds, max_draws, visible, worths, player_count=4, beam=None)",
                            "The points curve, given each pricing entry's worth in entry order.")},
      {nullptr, nullptr, 0, nullptr},
  };
};

}  // namespace morvel::py
