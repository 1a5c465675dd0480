/*
 * Makes the Python type of the outlook solver. Its methods come from the shared `SolverSlots`
 * template, to which `kClass` gives the type's getter, its name and the message for a solver
 * already in use; only construction is written here. `solver_new` takes the payload from the
 * arguments, parses it into a kernel and hands that kernel to the new object.
 */
#include "binding/kernel_methods.hpp"
#include "binding/solver_methods.hpp"
#include "module/types.hpp"

namespace morvel::py {
namespace {

constexpr SolverClass kClass{outlook_solver_type, "OutlookSolver", "this OutlookSolver is in use by another call"};
using Slots = SolverSlots<kClass>;

// Parses the payload before allocating, so a refused payload never makes an object.
PyObject* solver_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::span<const std::uint8_t> payload;
    // Returning nullptr tells Python an exception is set, so each step that fails here must have
    // set one.
    if (!payload_argument(kClass.name, args, kwargs, payload)) return nullptr;
    auto kernel = parse_tables(payload);
    if (!kernel) return nullptr;
    return solver_object(type, std::move(kernel));
  });
}

constexpr char kDoc[] = MORVEL_SIGNATURE_DOC(
    "OutlookSolver", "(payload)",
    "The single-player outlook solver, a native port of `morvel.analysis.ev`.\n"
    "\n"
    "Construct it with the decompressed bytes of `shanten_blocks.bin`. It keeps\n"
    "its own graph and expansion caches, so one long-lived instance should serve\n"
    "a process. Pricing stays with the caller: `pricing_entries` lists the\n"
    "completions a graph can win with, and `points_curve` takes their worths\n"
    "back in the same order.");

}  // namespace

PyTypeObject* outlook_solver_type() {
  static PyObject* type = nullptr;
  return heap_type<SolverObject>(type, {"morvel_native.OutlookSolver", kDoc, solver_new, Slots::methods});
}

}  // namespace morvel::py
