#include "binding/solver_methods.hpp"
#include "companion/types.hpp"

namespace morvel::py {
namespace {

constexpr SolverClass kClass{solver_type, "Solver", "this Solver is in use by another call"};
using Slots = SolverSlots<kClass>;

// Parses the payload before allocating, so a refused payload never makes an object.
PyObject* solver_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto kernel = payload_kernel(kClass.name, args, kwargs);
    if (!kernel) return nullptr;
    return solver_object(type, std::move(kernel));
  });
}

constexpr char kDoc[] = MORVEL_SIGNATURE_DOC(
    "Solver", "(payload)",
    "The single-player outlook solver, as `morvel_native.OutlookSolver`, on tables\n"
    "it may share.\n"
    "\n"
    "Construct it with the decompressed bytes of `shanten_blocks.bin`, or with a\n"
    "`Tables`, whose kernel it then shares. It keeps its own graph and expansion\n"
    "caches, so one long-lived instance should serve a thread; a call made while\n"
    "another runs on the same object raises `RuntimeError`.");

}  // namespace

PyTypeObject* solver_type() {
  static PyObject* type = nullptr;
  return heap_type<SolverObject>(type, {"morvel_analysis._outlook.Solver", kDoc, solver_new, Slots::methods});
}

}  // namespace morvel::py
