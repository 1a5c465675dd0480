#include <atomic>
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
      new (&obj->access) std::atomic<long>(0);
    });
  });
}

PyObject* rank(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds", "max_draws", "visible", "player_count", "beam",
                                            "progress", "after_draw", "best_first", "packed"};
    PyObject* bound[10];
    if (!bind({"rank", names, 4, 6}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, discard_ranker_type(), "DiscardRanker")) return nullptr;
    Access access(as_ranker(self)->access, "this DiscardRanker is in use by another call");
    if (!access) return nullptr;
    std::vector<std::uint8_t> counts, visible;
    CurveArguments a;
    PyObject* progress = nullptr;
    if (!curve_arguments(bound, counts, visible, a) || !progress_argument(bound[6], progress)) return nullptr;
    const int with_probes = bound[7] == nullptr ? 0 : PyObject_IsTrue(bound[7]);
    if (with_probes < 0) return nullptr;
    const int best_first = bound[8] == nullptr ? 0 : PyObject_IsTrue(bound[8]);
    if (best_first < 0) return nullptr;
    const int packed = bound[9] == nullptr ? 0 : PyObject_IsTrue(bound[9]);
    if (packed < 0) return nullptr;
    bool signalled = false, progress_raised = false;
    const auto result = Unlocked::run([&](Unlocked& unlocked) {
      auto ranked = as_ranker(self)->ranker.rank(counts, a.num_melds, a.max_draws, visible, a.player_count, a.beam,
                                                 [&] { return unlocked.signalled(); },
                                                 progress_to(unlocked, progress, progress_raised));
      signalled = unlocked.was_signalled();
      if (ranked && best_first) order_best_first(*ranked);
      return ranked;
    });
    // The signal handler's exception (KeyboardInterrupt for Ctrl-C) or the one `progress` raised.
    if (signalled || progress_raised) return nullptr;
    if (!result) return raise_solver_error(result.error());
    Ref list(PyList_New(static_cast<Py_ssize_t>(result->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < result->size(); ++i) {
      const RankedDiscard& r = (*result)[i];
      Ref kind(PyLong_FromLong(r.kind));
      if (!kind) return nullptr;
      Ref ready(packed ? packed_doubles(r.ready) : float_list(r.ready));
      if (!ready) return nullptr;
      Ref win(packed ? packed_doubles(r.win) : float_list(r.win));
      if (!win) return nullptr;
      Ref after(!with_probes ? nullptr : packed ? packed_probe(r.after_draw) : probe_list(r.after_draw));
      if (with_probes && !after) return nullptr;
      PyObject* row = with_probes ? PyTuple_Pack(4, kind.get(), ready.get(), win.get(), after.get())
                                  : PyTuple_Pack(3, kind.get(), ready.get(), win.get());
      if (row == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row) < 0) return nullptr;
    }
    return list.release();
  });
}

PyMethodDef methods[] = {
    {"rank", fast(rank), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("rank",
                          "($self, counts, num_melds, max_draws, visible, player_count=4, beam=None, *, "
                          "progress=None, after_draw=False, best_first=False, packed=False)",
                          "Every discard of a drawn hand that keeps its shanten, in kind order, as\n"
                          "`(kind, ready, win)`: the curves `OutlookSolver.solve` gives for the hand\n"
                          "less that tile, with the tile counted as visible. The interpreter lock is\n"
                          "released while it works; Ctrl-C stops it.\n"
                          "\n"
                          "`progress`, if given, is called on this thread as `progress(done, total)`\n"
                          "once the discards' shared graph is built (done 0) and after each discard\n"
                          "(done 1 to total); an exception it raises abandons the call and propagates.\n"
                          "With `after_draw` true each row is `(kind, ready, win, after_draw)`, the last\n"
                          "the shanten of the hand less that tile after drawing each kind, as\n"
                          "`Tables.probe_shantens(..., +1)` gives it. With `best_first` true the rows\n"
                          "come in the ranking's order instead: the higher last chance of having won,\n"
                          "then of being ready, then the lower kind. With `packed` true the curves come\n"
                          "as bytes of native doubles (`memoryview(b).cast('d')` reads them) and\n"
                          "`after_draw` as 34 bytes, each the shanten plus one, 255 for None.")},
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
