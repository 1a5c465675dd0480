/*
 * Runs solver requests that arrive from Python. Each method binds its arguments, checks the
 * receiver, takes the object's access word, converts the arguments, asks the solver and builds
 * Python objects from the result. The word must be held before the scratch buffers are touched,
 * because calls on one object share both them and the solver; a call that finds it taken fails
 * with the class's busy text. `points_curve` expects worths in the order in which
 * `pricing_entries` lists its entries, so a caller needs that list first.
 */
#include "binding/solver_methods.hpp"

#include <utility>

namespace morvel::py {
namespace {

SolverObject* as_solver(PyObject* self) { return reinterpret_cast<SolverObject*>(self); }

}  // namespace

// Only `Code::fault` takes the panic path; any other code counts as a refused request. The
// helper's result is passed on, so that a caller can raise and return in one statement.
PyObject* raise_solver_error(const Status& error) {
  return error.code == Code::fault ? raise_panic(error.message.c_str()) : raise_value_error(error.message);
}

PyObject* solver_object(PyTypeObject* type, std::shared_ptr<const Kernel> kernel) {
  // The solver is built before the object, so that running out of memory leaves no half-made one.
  Solver solver(std::move(kernel));
  return allocate<SolverObject>(type, [&](SolverObject* obj) {
    // The fields of a Python object get no constructor calls of their own, so each is built in
    // place; a member added to SolverObject needs its own line here. The access word starts at 0,
    // which means free.
    new (&obj->solver) Solver(std::move(solver));
    new (&obj->scratch) Scratch();
    new (&obj->access) std::atomic<long>(0);
  });
}

// Stops at the first failure, by which time `counts` and `visible` may already be overwritten. A
// null `bound[4]` is an omitted player_count and leaves `out` as it was, so `out` should arrive
// with its default of 4.
bool curve_arguments(PyObject* const* bound, std::vector<std::uint8_t>& counts, std::vector<std::uint8_t>& visible,
                     CurveArguments& out) {
  return to_counts(bound[0], "counts", counts) && to_u8(bound[1], "num_melds", out.num_melds) &&
         to_i64(bound[2], "max_draws", out.max_draws) && to_counts(bound[3], "visible", visible) &&
         (bound[4] == nullptr || to_u8(bound[4], "player_count", out.player_count)) &&
         to_optional_u32(bound[5], "beam", out.beam);
}

PyObject* solve(const SolverClass& cls, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds", "max_draws", "visible", "player_count", "beam"};
    PyObject* bound[6];
    // The 4 is the number of required parameters: `player_count` and `beam` may be left out, and
    // an omitted `player_count` shows up as a null `bound[4]`.
    if (!bind({"solve", names, 4}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, cls.type(), cls.name)) return nullptr;
    // Comes after the receiver check, because the word is read through the solver's layout, and
    // before the conversions, because they write to scratch. It is held until the lambda returns,
    // so it also covers the building of the result.
    Access access(as_solver(self)->access, cls.busy);
    if (!access) return nullptr;
    std::vector<std::uint8_t>& counts = as_solver(self)->scratch.counts;
    std::vector<std::uint8_t>& visible = as_solver(self)->scratch.visible;
    CurveArguments a;
    if (!curve_arguments(bound, counts, visible, a)) return nullptr;
    const auto result = as_solver(self)->solver.solve(counts, a.num_melds, a.max_draws, visible, a.player_count, a.beam);
    if (!result) return raise_solver_error(result.error());
    Ref ready(float_list(result->first));
    if (!ready) return nullptr;
    Ref win(float_list(result->second));
    if (!win) return nullptr;
    // PyTuple_Pack takes references of its own, so `ready` and `win` still release theirs on
    // return.
    return PyTuple_Pack(2, ready.get(), win.get());
  });
}

PyObject* pricing_entries(const SolverClass& cls, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds", "depth", "player_count", "beam"};
    PyObject* bound[5];
    if (!bind({"pricing_entries", names, 3}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, cls.type(), cls.name)) return nullptr;
    Access access(as_solver(self)->access, cls.busy);
    if (!access) return nullptr;
    std::vector<std::uint8_t>& counts = as_solver(self)->scratch.counts;
    // `players` keeps this 4 when `player_count` is omitted, since its conversion is then skipped.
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
      // Copies the counts, so the bytes object outlives `entries`. The number of elements serves
      // as the length in bytes, which holds only while the elements are one byte wide.
      Ref hand(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(e.counts.data()),
                                         static_cast<Py_ssize_t>(e.counts.size())));
      if (!hand) return nullptr;
      Ref kind(PyLong_FromLong(e.kind));
      if (!kind) return nullptr;
      PyObject* pair = PyTuple_Pack(2, hand.get(), kind.get());
      // PyList_SetItem takes over `pair`, even on failure, which is why `pair` is a plain pointer
      // while `hand` and `kind`, which PyTuple_Pack only adds references to, are held by a Ref.
      if (pair == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair) < 0) return nullptr;
    }
    return list.release();
  });
}

PyObject* points_curve(const SolverClass& cls, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds", "max_draws", "visible",
                                            "worths", "player_count", "beam"};
    PyObject* bound[7];
    if (!bind({"points_curve", names, 5}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, cls.type(), cls.name)) return nullptr;
    Access access(as_solver(self)->access, cls.busy);
    if (!access) return nullptr;
    Scratch& scratch = as_solver(self)->scratch;
    std::uint8_t melds = 0, players = 4;
    std::int64_t max_draws = 0;
    Beam beam;
    // `worths` sits at index 4, which moves `player_count` and `beam` to 5 and 6.
    // `curve_arguments` reads them at 4 and 5, so it cannot convert this array.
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

}  // namespace morvel::py
