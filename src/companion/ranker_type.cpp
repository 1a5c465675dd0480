#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <span>
#include <utility>

#include "binding/kernel_methods.hpp"
#include "binding/solver_methods.hpp"
#include "binding/unlocked.hpp"
#include "companion/types.hpp"
#include "outlook/ranking.hpp"

namespace morvel::py {
namespace {

struct RankerObject {
  PyObject_HEAD
  Ranker ranker;
  // What each complete hand scores, for the next call under the same pricing.
  scoring::TotalsCache totals;
  std::atomic<long> access;  // 0 free, -1 while a call holds the object
};

RankerObject* as_ranker(PyObject* self) { return reinterpret_cast<RankerObject*>(self); }

// Parses the payload before allocating, so a refused payload never makes an object.
PyObject* ranker_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto kernel = payload_kernel("DiscardRanker", args, kwargs);
    if (!kernel) return nullptr;
    Ranker ranker(std::move(kernel));
    return allocate<RankerObject>(type, [&](RankerObject* obj) {
      new (&obj->ranker) Ranker(std::move(ranker));
      new (&obj->totals) scoring::TotalsCache();
      new (&obj->access) std::atomic<long>(0);
    });
  });
}

}  // namespace

bool order_argument(PyObject* obj, std::optional<Order>& out) {
  out.reset();
  if (obj == nullptr || obj == Py_None) return true;
  if (PyUnicode_Check(obj)) {
    if (PyUnicode_CompareWithASCIIString(obj, "win") == 0) {
      out = Order::win;
      return true;
    }
    if (PyUnicode_CompareWithASCIIString(obj, "points") == 0) {
      out = Order::points;
      return true;
    }
  }
  PyErr_Format(PyExc_ValueError, "order must be None, 'win' or 'points', got %R", obj);
  return false;
}

bool points_items(const PointsCurves& points, bool packed, Ref (&out)[3]) {
  const std::vector<double>* curves[] = {&points.expected, &points.win, &points.mean};
  for (std::size_t i = 0; i < 3; ++i) {
    out[i].reset(packed ? packed_doubles(*curves[i]) : float_list(*curves[i]));
    if (!out[i]) return false;
  }
  return true;
}

namespace {

PyObject* rank(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds", "max_draws", "visible", "player_count", "beam",
                                            "progress", "after_draw", "order", "packed", "pricing", "red",
                                            "seen_red", "price", "cancel", "tegawari", "shanten_down", "extra",
                                            "closed"};
    PyObject* bound[19];
    if (!bind({"rank", names, 4, 6}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, discard_ranker_type(), "DiscardRanker")) return nullptr;
    RankerObject* obj = as_ranker(self);
    Access access(obj->access, "this DiscardRanker is in use by another call");
    if (!access) return nullptr;
    std::vector<std::uint8_t> counts, visible;
    CurveArguments a;
    PyObject* progress = nullptr;
    if (!curve_arguments(bound, counts, visible, a) || !progress_argument(bound[6], progress)) return nullptr;
    const int with_probes = bound[7] == nullptr ? 0 : PyObject_IsTrue(bound[7]);
    if (with_probes < 0) return nullptr;
    std::optional<Order> order;
    if (!order_argument(bound[8], order)) return nullptr;
    const int packed = bound[9] == nullptr ? 0 : PyObject_IsTrue(bound[9]);
    if (packed < 0) return nullptr;
    PricingArguments pricing;
    if (!pricing_arguments(bound + 10, pricing)) return nullptr;
    const std::atomic<bool>* cancel = nullptr;
    if (!cancel_argument(bound[14], cancel)) return nullptr;
    Changes changes;
    if (!changes_arguments(bound + 15, a.num_melds, changes)) return nullptr;
    const bool priced = pricing.priced();
    bool signalled = false, progress_raised = false, price_raised = false;
    const auto result = Unlocked::run([&](Unlocked& unlocked) {
      CallPricer pricer(pricing, unlocked, obj->totals);
      auto ranked = obj->ranker.rank(counts, a.num_melds, a.max_draws, visible, a.player_count, a.beam,
                                     [&] { return unlocked.signalled() || (cancel && cancel->load(std::memory_order_relaxed)); },
                                     progress_to(unlocked, progress, progress_raised), pricer.get(), changes);
      signalled = unlocked.was_signalled();
      price_raised = pricer.raised();
      if (ranked && order) order_best_first(*ranked, *order);
      return ranked;
    });
    // The signal handler's exception (KeyboardInterrupt for Ctrl-C), or the one `progress` or
    // `price` raised.
    if (signalled || progress_raised || price_raised) return nullptr;
    if (!result && result.error().code == Code::interrupted && cancel) return raise_cancelled();
    if (!result) return raise_outlook_error(result.error());
    Ref list(PyList_New(static_cast<Py_ssize_t>(result->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < result->size(); ++i) {
      const RankedDiscard& r = (*result)[i];
      Ref items[7];
      Py_ssize_t count = 0;
      items[count++].reset(PyLong_FromLong(r.kind));
      items[count++].reset(packed ? packed_doubles(r.ready) : float_list(r.ready));
      items[count++].reset(packed ? packed_doubles(r.win) : float_list(r.win));
      if (with_probes) items[count++].reset(packed ? packed_probe(r.after_draw) : probe_list(r.after_draw));
      if (priced) {
        Ref points[3];
        if (!points_items(r.points, packed, points)) return nullptr;
        for (auto& p : points) items[count++].reset(p.release());
      }
      Ref row(PyTuple_New(count));
      if (!row) return nullptr;
      for (Py_ssize_t k = 0; k < count; ++k) {
        if (!items[k] || PyTuple_SetItem(row.get(), k, items[k].release()) < 0) return nullptr;
      }
      if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row.release()) < 0) return nullptr;
    }
    return list.release();
  });
}

PyMethodDef methods[] = {
    {"rank", fast(rank), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("rank",
                          "($self, counts, num_melds, max_draws, visible, player_count=4, beam=None, *, "
                          "progress=None, after_draw=False, order=None, packed=False, pricing=None, red=None, "
                          "seen_red=None, price=None, cancel=None, tegawari=False, shanten_down=False, extra=1, closed=None)",
                          "Every discard of a drawn hand that keeps its shanten, in kind order, as\n"
                          "`(kind, ready, win)`: the curves `OutlookSolver.solve` gives for the hand\n"
                          "less that tile, with the tile counted as visible. The interpreter lock is\n"
                          "released while it works; Ctrl-C stops it, and so does `cancel` (a Cancel)\n"
                          "cancelled from another thread, which raises Cancelled.\n"
                          "\n"
                          "`progress`, if given, is called on this thread as `progress(done, total)`\n"
                          "after each depth of the discards' shared graph and after each discard\n"
                          "(`total` counts both); an exception it raises abandons the call and propagates.\n"
                          "With `after_draw` true each row adds `after_draw`, the shanten of the hand less\n"
                          "that tile after drawing each kind, as `Tables.probe_shantens(..., +1)` gives\n"
                          "it. With `order` 'win' the rows come best first: the higher last chance of\n"
                          "having won, then of being ready, then the lower kind; with 'points' the more\n"
                          "points to expect first, then so. With `packed` true the curves come as bytes\n"
                          "of native doubles (`memoryview(b).cast('d')` reads them) and `after_draw` as\n"
                          "34 bytes, each the shanten plus one, 255 for None (PACKED_PROBE_VALUES reads\n"
                          "them).\n"
                          "\n"
                          "With `pricing` (a Pricing; `red` and `seen_red` the red fives of m, p, s in\n"
                          "the hand and among the visible tiles beside the melds) every completion is\n"
                          "priced by the scorer, or with `price` by `price(ready_counts, kind)`, and each\n"
                          "row ends with the points of the play that maximises them: the points to\n"
                          "expect, its chance of winning and the mean points of its win, per draw. A\n"
                          "scored completion without a yaku is no win, in the chances too.\n"
                          "\n"
                          "`tegawari`, `shanten_down`, `extra` and `closed` add hand changes as in\n"
                          "`Solver.outlook`, each discard's curves those of the hand it leaves; `progress`\n"
                          "is then told after each discard alone.")},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kDoc[] = MORVEL_SIGNATURE_DOC(
    "DiscardRanker", "(payload)",
    "The outlook of every discard of a drawn hand in one call, sharing the work of\n"
    "the discards' overlapping graphs.\n"
    "\n"
    "Construct it with the decompressed bytes of `shanten_blocks.bin`, or with a\n"
    "`Tables`, whose kernel it then shares. It keeps the graph of the last hand it\n"
    "ranked, so asking again for the same hand runs only the curves.");

}  // namespace

PyTypeObject* discard_ranker_type() {
  static PyObject* type = nullptr;
  return heap_type<RankerObject>(type, {"morvel_analysis._outlook.DiscardRanker", kDoc, ranker_new, methods});
}

}  // namespace morvel::py
