#include <atomic>
#include <utility>

#include "outlook/solver.hpp"
#include "types.hpp"

namespace morvel::py {
namespace {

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

SolverObject* as_solver(PyObject* self) { return reinterpret_cast<SolverObject*>(self); }

constexpr char kBusy[] = "this OutlookSolver is in use by another call";

PyObject* raise_solver_error(const SolverError& error) {
  return error.fault ? raise_panic(error.message.c_str()) : raise_value_error(error.message);
}

// Parses the payload before allocating, so a refused payload never makes an object.
PyObject* solver_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::span<const std::uint8_t> payload;
    if (!payload_argument("OutlookSolver", args, kwargs, payload)) return nullptr;
    auto kernel = Kernel::from_payload(payload);
    if (!kernel) return raise_value_error(kernel.error());
    Solver solver(std::move(*kernel));
    return allocate<SolverObject>(type, [&](SolverObject* obj) {
      new (&obj->solver) Solver(std::move(solver));
      new (&obj->scratch) Scratch();
      new (&obj->access) std::atomic<long>(0);
    });
  });
}

PyObject* solve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds", "max_draws", "visible", "player_count", "beam"};
    PyObject* bound[6];
    if (!bind({"solve", names, 4}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, outlook_solver_type(), "OutlookSolver")) return nullptr;
    Access access(as_solver(self)->access, kBusy);
    if (!access) return nullptr;
    std::vector<std::uint8_t>& counts = as_solver(self)->scratch.counts;
    std::vector<std::uint8_t>& visible = as_solver(self)->scratch.visible;
    std::uint8_t melds = 0, players = 4;
    std::int64_t max_draws = 0;
    Beam beam;
    if (!to_counts(bound[0], "counts", counts) || !to_u8(bound[1], "num_melds", melds) ||
        !to_i64(bound[2], "max_draws", max_draws) || !to_counts(bound[3], "visible", visible) ||
        (bound[4] != nullptr && !to_u8(bound[4], "player_count", players)) ||
        !to_optional_u32(bound[5], "beam", beam))
      return nullptr;
    const auto result = as_solver(self)->solver.solve(counts, melds, max_draws, visible, players, beam);
    if (!result) return raise_solver_error(result.error());
    Ref ready(float_list(result->first));
    if (!ready) return nullptr;
    Ref win(float_list(result->second));
    if (!win) return nullptr;
    return PyTuple_Pack(2, ready.get(), win.get());
  });
}

PyObject* pricing_entries(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds", "depth", "player_count", "beam"};
    PyObject* bound[5];
    if (!bind({"pricing_entries", names, 3}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, outlook_solver_type(), "OutlookSolver")) return nullptr;
    Access access(as_solver(self)->access, kBusy);
    if (!access) return nullptr;
    std::vector<std::uint8_t>& counts = as_solver(self)->scratch.counts;
    std::uint8_t melds = 0, players = 4;
    std::int64_t depth = 0;
    Beam beam;
    if (!to_counts(bound[0], "counts", counts) || !to_u8(bound[1], "num_melds", melds) ||
        !to_i64(bound[2], "depth", depth) ||
        (bound[3] != nullptr && !to_u8(bound[3], "player_count", players)) ||
        !to_optional_u32(bound[4], "beam", beam))
      return nullptr;
    const auto entries = as_solver(self)->solver.pricing_entries(counts, melds, depth, players, beam);
    if (!entries) return raise_solver_error(entries.error());
    Ref list(PyList_New(static_cast<Py_ssize_t>(entries->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const PricingEntry& e = (*entries)[i];
      Ref hand(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(e.counts.data()),
                                         static_cast<Py_ssize_t>(e.counts.size())));
      if (!hand) return nullptr;
      Ref kind(PyLong_FromLong(e.kind));
      if (!kind) return nullptr;
      PyObject* pair = PyTuple_Pack(2, hand.get(), kind.get());
      if (pair == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair) < 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* points_curve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds", "max_draws", "visible",
                                            "worths", "player_count", "beam"};
    PyObject* bound[7];
    if (!bind({"points_curve", names, 5}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, outlook_solver_type(), "OutlookSolver")) return nullptr;
    Access access(as_solver(self)->access, kBusy);
    if (!access) return nullptr;
    Scratch& scratch = as_solver(self)->scratch;
    std::uint8_t melds = 0, players = 4;
    std::int64_t max_draws = 0;
    Beam beam;
    if (!to_counts(bound[0], "counts", scratch.counts) || !to_u8(bound[1], "num_melds", melds) ||
        !to_i64(bound[2], "max_draws", max_draws) || !to_counts(bound[3], "visible", scratch.visible) ||
        !to_doubles(bound[4], "worths", scratch.worths) ||
        (bound[5] != nullptr && !to_u8(bound[5], "player_count", players)) ||
        !to_optional_u32(bound[6], "beam", beam))
      return nullptr;
    const auto result = as_solver(self)->solver.points_curve(scratch.counts, melds, max_draws, scratch.visible,
                                                             scratch.worths, players, beam);
    if (!result) return raise_solver_error(result.error());
    return float_list(*result);
  });
}

PyMethodDef methods[] = {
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

constexpr char kDoc[] = MORVEL_SIGNATURE_DOC(
    "OutlookSolver", "(payload)",
    "The single-player outlook solver, a native port of `morvel.analysis.ev`.\n"
    "\n"
    "Construct it with the decompressed bytes of `shanten_blocks.bin`. It keeps\n"
    "its own graph and expansion caches, so one long-lived instance should serve\n"
    "a process. Pricing stays with the caller: `pricing_entries` lists the\n"
    "completions a graph can win with, and `points_curve` takes their worths\n"
    "back in the same order.");

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(solver_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<SolverObject>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec spec = {"morvel_native.OutlookSolver", sizeof(SolverObject), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};

}  // namespace

PyTypeObject* outlook_solver_type() {
  static PyObject* type = nullptr;
  return lazy_type(type, spec);
}

}  // namespace morvel::py
