/*
 * Gives Python the solver type, built on a kernel that several objects can share, and its outlook
 * method. A call binds its arguments, claims the object, checks every argument, then runs the
 * solver with the interpreter lock released and turns the answer into a tuple. The claim lasts
 * until the call returns. Failures in callbacks are noted in flags during the run and acted on
 * afterwards.
 */
#include "binding/kernel_methods.hpp"
#include "binding/solver_methods.hpp"
#include "binding/unlocked.hpp"
#include "companion/types.hpp"

namespace morvel::py {

// `bound` points at four slots: tegawari, shanten_down, extra and closed. A null slot is an
// argument not given and keeps its default. After a false return `out` may be partly filled and an
// exception is set.
bool changes_arguments(PyObject* const* bound, std::uint8_t num_melds, Changes& out) {
  out = Changes{};
  // Without melds the hand counts as closed, so num_melds 0 gives true and 1 gives false. An
  // explicit `closed` replaces this below, while None leaves it as it is.
  out.closed = num_melds == 0;
  if (bound[0] != nullptr && !flag_of(bound[0], "tegawari", out.tegawari)) return false;
  if (bound[1] != nullptr && !flag_of(bound[1], "shanten_down", out.shanten_down)) return false;
  if (bound[2] != nullptr) {
    // A Python bool is also an int, so without the second test True would pass as 1.
    if (!PyLong_Check(bound[2]) || PyBool_Check(bound[2])) {
      PyErr_Format(PyExc_TypeError, "extra must be a whole number, got %R", bound[2]);
      return false;
    }
    int overflow = 0;
    const long long extra = PyLong_AsLongLongAndOverflow(bound[2], &overflow);
    // A result of -1 can be a real value, an error or an overflow, and only an error sets an
    // exception. An overflow passes on to the clamp below: 2**70 becomes INT64_MAX and -2**70
    // becomes INT64_MIN.
    if (extra == -1 && PyErr_Occurred()) return false;
    // Past the range of a long long it is out of the core's range too.
    out.extra = overflow != 0 ? (overflow > 0 ? INT64_MAX : INT64_MIN) : extra;
  }
  if (bound[3] != nullptr && bound[3] != Py_None && !flag_of(bound[3], "closed", out.closed)) return false;
  return true;
}

namespace {

constexpr SolverClass kClass{solver_type, "Solver", "this Solver is in use by another call"};
using Slots = SolverSlots<kClass>;

// Parses the payload before allocating, so a refused payload never makes an object.
PyObject* solver_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // A Tables payload yields the kernel it already holds, so solvers made from it share one copy;
    // other payloads are parsed into a new kernel.
    auto kernel = payload_kernel(kClass.name, args, kwargs);
    if (!kernel) return nullptr;
    return solver_object(type, std::move(kernel));
  });
}

// The cast checks nothing, so `self` must have passed check_receiver first, as it has in
// `outlook`.
SolverObject* as_solver(PyObject* self) { return reinterpret_cast<SolverObject*>(self); }

PyObject* outlook(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    // The order fixes the slots read below: 6 is progress, pricing starts at 7, 11 is cancel, and
    // 12 to 15 go to changes_arguments. A name put in the middle shifts the later ones, and the
    // offsets must follow. Of these, the first 4 are required and the first 6 may be given by
    // position.
    static constexpr const char* names[] = {"counts", "num_melds", "max_draws", "visible", "player_count", "beam",
                                            "progress", "pricing", "red", "seen_red", "price", "cancel",
                                            "tegawari", "shanten_down", "extra", "closed"};
    PyObject* bound[16];
    if (!bind({"outlook", names, 4, 6}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, solver_type(), kClass.name)) return nullptr;
    // Claimed after the receiver check, because it reads a field of the object, and held until
    // return. The interpreter lock alone would not keep a second thread out of the solver's
    // caches, since it is released during the run.
    Access access(as_solver(self)->access, kClass.busy);
    if (!access) return nullptr;
    std::vector<std::uint8_t> counts, visible;
    CurveArguments a;
    PyObject* progress = nullptr;
    if (!curve_arguments(bound, counts, visible, a) || !progress_argument(bound[6], progress)) return nullptr;
    PricingArguments pricing;
    if (!pricing_arguments(bound + 7, pricing)) return nullptr;
    const std::atomic<bool>* cancel = nullptr;
    if (!cancel_argument(bound[11], cancel)) return nullptr;
    Changes changes;
    if (!changes_arguments(bound + 12, a.num_melds, changes)) return nullptr;
    // Declared outside the run so that they outlast it; the code that returns to Python reads them
    // once the lock is held again.
    bool signalled = false, progress_raised = false, price_raised = false;
    const auto result = Unlocked::run([&](Unlocked& unlocked) {
      // The totals cache and the pricer live for this one run, so no priced result carries over to
      // a call with other pricing.
      scoring::TotalsCache totals;
      CallPricer pricer(pricing, unlocked, totals);
      // The solver is given a stop test that turns true on a signal or on a cancel from another
      // thread. A relaxed load is enough because the flag guards no other data. A null `cancel`
      // leaves signals as the one cause.
      auto answer = as_solver(self)->solver.outlook(counts, a.num_melds, a.max_draws, visible, a.player_count, a.beam,
                                                    [&] { return unlocked.signalled() || (cancel && cancel->load(std::memory_order_relaxed)); },
                                                    progress_to(unlocked, progress, progress_raised), pricer.get(),
                                                    changes);
      // Copied out here because the pricer ends with this lambda.
      signalled = unlocked.was_signalled();
      price_raised = pricer.raised();
      return answer;
    });
    // In these three cases a Python exception is already pending, so it is passed on as it is.
    // This must come before the tests of `result`: a run stopped by Ctrl-C with a `cancel` given
    // would otherwise be reported as Cancelled.
    if (signalled || progress_raised || price_raised) return nullptr;
    // With the flags ruled out above, an interrupted run that was given a `cancel` was stopped by
    // it. Other errors take the general path on the next line.
    if (!result && result.error().code == Code::interrupted && cancel) return raise_cancelled();
    if (!result) return raise_outlook_error(result.error());
    Ref shanten(PyLong_FromLong(result->shanten));
    if (!shanten) return nullptr;
    Ref after(probe_list(result->after_draw));
    if (!after) return nullptr;
    Ref ready(float_list(result->ready));
    if (!ready) return nullptr;
    Ref win(float_list(result->win));
    if (!win) return nullptr;
    // The tuple has 4 items without pricing and 7 with it. PyTuple_Pack takes its own references,
    // so each Ref still releases the one it holds.
    if (!pricing.priced()) return PyTuple_Pack(4, shanten.get(), after.get(), ready.get(), win.get());
    Ref points[3];
    if (!points_items(result->points, false, points)) return nullptr;
    return PyTuple_Pack(7, shanten.get(), after.get(), ready.get(), win.get(), points[0].get(), points[1].get(),
                        points[2].get());
  });
}

// Made on first use, when every method table it copies is in place.
PyMethodDef* methods() {
  // Static because the type's method objects keep pointers into the table, which must therefore
  // outlive them. The first three entries are copies of those shared through SolverSlots, and the
  // null entry marks the end.
  static PyMethodDef table[] = {
      Slots::methods[0],
      Slots::methods[1],
      Slots::methods[2],
      {"outlook", fast(outlook), METH_FASTCALL | METH_KEYWORDS,
       MORVEL_SIGNATURE_DOC("outlook",
                            "($self, counts, num_melds, max_draws, visible, player_count=4, beam=None, *, "
                            "progress=None, pricing=None, red=None, seen_red=None, price=None, cancel=None, "
                            "tegawari=False, shanten_down=False, extra=1, closed=None)",
                            "A resting hand's `(shanten, after_draw, ready, win)`: its shanten, the shanten\n"
                            "after drawing each kind (None where four are held), and the curves `solve`\n"
                            "gives. The whole request is checked before any work; the interpreter lock is\n"
                            "released while it works, and Ctrl-C stops it, as does `cancel` (a Cancel)\n"
                            "cancelled from another thread, which raises Cancelled.\n"
                            "\n"
                            "`progress`, if given, is called on this thread as `progress(done, total)`\n"
                            "after each depth of a graph it builds and after each draw step; `total` is\n"
                            "the graph's depths (the shanten, 0 to `max_draws`, plus one) and `max_draws`\n"
                            "together. An exception it raises abandons the call and propagates.\n"
                            "\n"
                            "With `pricing` (a Pricing; `red` and `seen_red` the red fives of m, p, s in\n"
                            "the hand and among the visible tiles beside the melds), or with `price`\n"
                            "called as `price(ready_counts, kind)`, every completion is priced and the\n"
                            "tuple adds, per draw, the points to expect of the play that maximises them,\n"
                            "its chance of winning and the mean points of its win. A scored completion\n"
                            "without a yaku is no win, in the chances too.\n"
                            "\n"
                            "With `tegawari` a draw that keeps the shanten may be kept, with any discard\n"
                            "that keeps it; with `shanten_down` a drawn hand may give up any tile. Both\n"
                            "hold while the hand holds fewer than `extra` (0 to 3) tiles beyond the start\n"
                            "and its shanten together, above the start's shanten, and until a closed hand\n"
                            "(`closed`: by default, one without melds) declares riichi by keeping a ready\n"
                            "hand. The graph is then built for the call, and told as one depth.")},
      {nullptr, nullptr, 0, nullptr},
  };
  return table;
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

// The static pointer lasts between calls, giving heap_type one place to keep the type object.
PyTypeObject* solver_type() {
  static PyObject* type = nullptr;
  return heap_type<SolverObject>(type, {"morvel_analysis._outlook.Solver", kDoc, solver_new, methods()});
}

}  // namespace morvel::py
