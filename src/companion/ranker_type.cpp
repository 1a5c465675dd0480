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
                                            "progress", "after_draw", "best_first", "packed", "pricing"};
    PyObject* bound[11];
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
    // The pricing as `price_completions` takes it, the red fives held and seen first.
    std::optional<scoring::Pricing> pricing;
    std::array<std::uint8_t, 3> red{}, seen_red{};
    if (bound[10] != nullptr && bound[10] != Py_None) {
      PyObject* p = bound[10];
      if (!PyTuple_Check(p) || PyTuple_Size(p) != 6) {
        PyErr_SetString(PyExc_TypeError, "pricing must be (red, seen_red, melds, situation, rules, options)");
        return nullptr;
      }
      pricing.emplace();
      if (!reds_of(PyTuple_GetItem(p, 0), "red", red) || !reds_of(PyTuple_GetItem(p, 1), "seen_red", seen_red) ||
          !pricing_of(PyTuple_GetItem(p, 2), PyTuple_GetItem(p, 3), PyTuple_GetItem(p, 4), PyTuple_GetItem(p, 5),
                      *pricing))
        return nullptr;
    }
    // Each discard's resting hand: the tile leaves the hand for the visible tiles, a plain five
    // before a red one.
    scoring::TotalsCache totals;  // the discards share most completions
    std::optional<std::string> refused;  // the scorer's message, when it refused a completion
    const PriceCompletions price = [&](std::uint8_t kind, std::span<const PricingEntry> entries,
                                       std::vector<double>& worths) -> Outcome<void> {
      scoring::Counts rest{}, seen{};
      std::copy(counts.begin(), counts.end(), rest.begin());
      std::copy(visible.begin(), visible.end(), seen.begin());
      --rest[kind];
      ++seen[kind];
      std::array<std::uint8_t, 3> kept{};
      for (std::size_t s = 0; s < 3; ++s) kept[s] = std::min(red[s], rest[9 * s + 4]);
      const scoring::CompletionPricer pricer(*pricing, rest, kept, seen, seen_red, &totals);
      worths.reserve(entries.size());
      for (const PricingEntry& e : entries) {
        const auto worth = pricer.worth(e.counts, e.kind);
        if (!worth) {
          refused = worth.error();
          return Unexpected(refusal(worth.error()));
        }
        worths.push_back(*worth);
      }
      return {};
    };
    bool signalled = false, progress_raised = false;
    const auto result = Unlocked::run([&](Unlocked& unlocked) {
      auto ranked = as_ranker(self)->ranker.rank(counts, a.num_melds, a.max_draws, visible, a.player_count, a.beam,
                                                 [&] { return unlocked.signalled(); },
                                                 progress_to(unlocked, progress, progress_raised),
                                                 pricing ? price : nullptr);
      signalled = unlocked.was_signalled();
      if (ranked && best_first) order_best_first(*ranked);
      return ranked;
    });
    // The signal handler's exception (KeyboardInterrupt for Ctrl-C) or the one `progress` raised.
    if (signalled || progress_raised) return nullptr;
    if (!result && refused) {
      raise_scoring_error(*refused);
      return nullptr;
    }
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
      Ref points(!pricing ? nullptr : packed ? packed_doubles(r.points) : float_list(r.points));
      if (pricing && !points) return nullptr;
      PyObject* row = nullptr;
      if (with_probes && pricing)
        row = PyTuple_Pack(5, kind.get(), ready.get(), win.get(), after.get(), points.get());
      else if (with_probes)
        row = PyTuple_Pack(4, kind.get(), ready.get(), win.get(), after.get());
      else if (pricing)
        row = PyTuple_Pack(4, kind.get(), ready.get(), win.get(), points.get());
      else
        row = PyTuple_Pack(3, kind.get(), ready.get(), win.get());
      if (row == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row) < 0) return nullptr;
    }
    return list.release();
  });
}

PyMethodDef methods[] = {
    {"rank", fast(rank), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("rank",
                          "($self, counts, num_melds, max_draws, visible, player_count=4, beam=None, *, "
                          "progress=None, after_draw=False, best_first=False, packed=False, pricing=None)",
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
                          "`after_draw` as 34 bytes, each the shanten plus one, 255 for None.\n"
                          "\n"
                          "`pricing`, `(red, seen_red, melds, situation, rules, options)` (the red fives\n"
                          "held and seen, then as `price_completions` takes them), adds each discard's\n"
                          "points curve as the last item of its row: the one `OutlookSolver.points_curve`\n"
                          "gives with the worths `price_completions` gives its completions.")},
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
