/*
 * Ranks the discards of a drawn hand for Python, through one object that holds the ranking engine
 * and a cache of hand scores from call to call. `rank` is the full path: it reads its arguments
 * under the interpreter lock, works without it, and turns the result into tuples. `discards` is
 * the short path for plain requests, which builds the package's own result objects and answers
 * None where the full path should take over. Both claim the object through `access` for the length
 * of the work, and `discards` needs `discard_classes` to have been called first.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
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

// The members after the head are C++ objects in memory Python allocates, so ranker_new builds each
// one in place. Ranker and totals change during a call, which is why a call must hold `access`
// before it touches them.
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
      // A new member of RankerObject needs a line of its own here, because no constructor of the
      // struct runs to set it up.
      new (&obj->ranker) Ranker(std::move(ranker));
      new (&obj->totals) scoring::TotalsCache();
      new (&obj->access) std::atomic<long>(0);
    });
  });
}

}  // namespace

// Reads the order by exact, case-sensitive comparison. None or an argument left out gives no
// order, and rank then leaves the rows as the ranker returned them.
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

// Converts the three curves in the fixed order expected, win, mean, which is the order in which
// they end a row of `rank`. On false an exception is set, and the items already made belong to the
// caller's Refs.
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
                                            "closed", "threads"};
    PyObject* bound[20];
    // The 4 is the number of required arguments and the 6 how many may be given by position,
    // matching the star in the documented signature. The numbered slots used below follow the
    // order of `names`, so a name put in the middle moves every slot after it.
    if (!bind({"rank", names, 4, 6}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, discard_ranker_type(), "DiscardRanker")) return nullptr;
    RankerObject* obj = as_ranker(self);
    // Claimed before the remaining arguments are read and held until the rows are built. The lock
    // is released during the work, so another thread can enter `rank` meanwhile, and a `progress`
    // or `price` callback may call back into this same object; both are refused.
    Access access(obj->access, "this DiscardRanker is in use by another call");
    if (!access) return nullptr;
    std::vector<std::uint8_t> counts, visible;
    CurveArguments a;
    PyObject* progress = nullptr;
    if (!curve_arguments(bound, counts, visible, a) || !progress_argument(bound[6], progress)) return nullptr;
    // PyObject_IsTrue gives -1 when the object's own truth test raises, so the answer stays an int
    // until that is ruled out.
    const int with_probes = bound[7] == nullptr ? 0 : PyObject_IsTrue(bound[7]);
    if (with_probes < 0) return nullptr;
    std::optional<Order> order;
    if (!order_argument(bound[8], order)) return nullptr;
    const int packed = bound[9] == nullptr ? 0 : PyObject_IsTrue(bound[9]);
    if (packed < 0) return nullptr;
    PricingArguments pricing;
    // Slots 10 to 13 are pricing, red, seen_red and price, the order pricing_arguments expects.
    if (!pricing_arguments(bound + 10, pricing)) return nullptr;
    const std::atomic<bool>* cancel = nullptr;
    if (!cancel_argument(bound[14], cancel)) return nullptr;
    Changes changes;
    // Slots 15 to 18 hold tegawari, shanten_down, extra and closed. The number of melds is needed
    // too, so this has to follow curve_arguments.
    if (!changes_arguments(bound + 15, a.num_melds, changes)) return nullptr;
    std::size_t threads = 1;
    if (bound[19] != nullptr && !threads_of(bound[19], threads)) return nullptr;
    // Set on each call, with 1 when the argument is left out, because the ranker lives on and
    // would otherwise keep the number from the call before.
    obj->ranker.set_threads(threads);
    const bool priced = pricing.priced();
    // Declared outside the lambda since they are read after it has ended and the pricer in it is
    // gone. They tell an exception already set in Python from a failure that still needs one.
    bool signalled = false, progress_raised = false, price_raised = false;
    const auto result = Unlocked::run([&](Unlocked& unlocked) {
      // Given the object's own totals, a scored pricer can use again what an earlier call worked
      // out. It lives inside the lambda, so raised() has to be read before the lambda returns.
      CallPricer pricer(pricing, unlocked, obj->totals);
      auto ranked = obj->ranker.rank(counts, a.num_melds, a.max_draws, visible, a.player_count, a.beam,
                                     [&] { return unlocked.signalled() || (cancel && cancel->load(std::memory_order_relaxed)); },
                                     progress_to(unlocked, progress, progress_raised), pricer.get(), changes);
      signalled = unlocked.was_signalled();
      price_raised = pricer.raised();
      // Sorts while the interpreter lock is still released, as the rows are plain C++ data at this
      // point.
      if (ranked && order) order_best_first(*ranked, *order);
      return ranked;
    });
    // The signal handler's exception (KeyboardInterrupt for Ctrl-C), or the one `progress` or
    // `price` raised.
    if (signalled || progress_raised || price_raised) return nullptr;
    // The order of these tests matters. A signal or a callback's exception has returned above, so
    // an interruption that remains while a Cancel was given is reported as Cancelled; other errors
    // go on to the general translation.
    if (!result && result.error().code == Code::interrupted && cancel) return raise_cancelled();
    if (!result) return raise_outlook_error(result.error());
    Ref list(PyList_New(static_cast<Py_ssize_t>(result->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < result->size(); ++i) {
      const RankedDiscard& r = (*result)[i];
      // Seven is the longest row: kind, ready and win, then the probes, then the three points
      // curves. A plain call fills 3, one with after_draw 4, a priced one 6, and one with both 7.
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
        // Failed conversions are caught here for all items at once: a null item means its maker
        // has set the exception. release() hands the reference to the tuple, which takes it over
        // whether or not the call succeeds.
        if (!items[k] || PyTuple_SetItem(row.get(), k, items[k].release()) < 0) return nullptr;
      }
      if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), row.release()) < 0) return nullptr;
    }
    return list.release();
  });
}

// Both classes are null until `discard_classes` stores them, and `discards` refuses to run before
// that.
PyObject* discard_class = nullptr;
PyObject* outlook_class = nullptr;
// The fields `discards` fills: an outlook's melds, shanten, players and _parts, a discard's
// kind and outlook.
constexpr const char* kFieldNames[] = {"melds", "shanten", "players", "_parts", "kind", "outlook"};
// Interned forms of kFieldNames at the same indexes: `discards` uses 0 to 3 for the outlook's dict
// and 4 and 5 for the discard's, so the two lists must change together.
PyObject* field_names[std::size(kFieldNames)] = {};

// An exact int in [lowest, highest]; false for anything else, no error set.
bool plain_whole(PyObject* obj, long lowest, long highest, long& out) {
  // The exact check keeps out bool and other subclasses of int, which are left to the full path.
  if (!PyLong_CheckExact(obj)) return false;
  int overflow = 0;
  out = PyLong_AsLongAndOverflow(obj, &overflow);
  if (out == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return overflow == 0 && out >= lowest && out <= highest;
}

// The counts of a plain argument: an exact str in the plain notation, exact bytes, list or
// tuple of 34 counts of at most four (exact ints), or for `empty` an empty list or tuple; false
// for anything else, no error set.
bool plain_counts(PyObject* obj, bool empty, Counts& out) {
  if (PyUnicode_CheckExact(obj)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text == nullptr) {
      PyErr_Clear();
      return false;
    }
    const auto counts = scan_notation({text, static_cast<std::size_t>(size)});
    if (!counts) return false;
    out = *counts;
    return true;
  }
  if (PyBytes_CheckExact(obj)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(obj, &data, &size) < 0) {
      PyErr_Clear();
      return false;
    }
    if (size != kKinds) return false;
    // Bytes over 127 become 128 to 255 as unsigned counts, so the test for at most four refuses
    // them along with the other large ones.
    std::copy(data, data + size, out.begin());
    return std::all_of(out.begin(), out.end(), [](std::uint8_t c) { return c <= 4; });
  }
  const bool list = PyList_CheckExact(obj);
  if (!list && !PyTuple_CheckExact(obj)) return false;
  const Py_ssize_t size = list ? PyList_Size(obj) : PyTuple_Size(obj);
  // Only the visible tiles are read with `empty` true. An empty hand falls through to the length
  // check and is refused.
  if (size == 0 && empty) {
    out = {};
    return true;
  }
  if (size != kKinds) return false;
  // Exact ints run no Python code, so the items are read borrowed.
  for (Py_ssize_t k = 0; k < size; ++k) {
    long count = 0;
    if (!plain_whole(list ? PyList_GetItem(obj, k) : PyTuple_GetItem(obj, k), 0, 4, count)) return false;
    out[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(count);
  }
  return true;
}

// An instance of a package class with its dict filled in order, as `object.__new__` and the
// instance's dict make it.
PyObject* instance(PyObject* cls, std::initializer_list<std::pair<PyObject*, PyObject*>> fields) {
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  // Allocates straight through the type's slot, so neither `__new__` nor `__init__` of the class
  // runs. Whatever those would set up must therefore be among the fields given here.
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  Ref obj(alloc(type, 0));
  if (!obj) return nullptr;
  Ref dict(PyObject_GenericGetDict(obj.get(), nullptr));
  if (!dict) return nullptr;
  // A null value counts as a failure whose exception its maker has already set. The dict takes
  // references of its own, so the caller keeps and releases those it passed in.
  for (const auto& [name, value] : fields)
    if (value == nullptr || PyDict_SetItem(dict.get(), name, value) < 0) return nullptr;
  return obj.release();
}

// Answers in three ways: a list of Discard objects, None without an exception when the full path
// should handle the request, and an exception for a wrong number of arguments, missing classes, a
// busy object or a signal. The request is checked in full before the object is claimed.
PyObject* discards(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> PyObject* {
    if (nargs != 6) {
      PyErr_SetString(PyExc_TypeError, "discards takes (hand, max_draws, visible, player_count, beam, threads)");
      return nullptr;
    }
    if (!check_receiver(self, discard_ranker_type(), "DiscardRanker")) return nullptr;
    if (discard_class == nullptr || outlook_class == nullptr) {
      PyErr_SetString(PyExc_RuntimeError, "discards needs discard_classes first");
      return nullptr;
    }
    // Anything but the plain request goes to the caller's full path, which explains it.
    Counts hand{}, seen{};
    long draws = 0, players = 0, beam_value = 0, threads = 0;
    if (!plain_counts(args[0], false, hand) || !plain_counts(args[2], true, seen) ||
        !plain_whole(args[1], 0, 1L << 30, draws) || !plain_whole(args[3], 3, 4, players) ||
        !plain_whole(args[5], 1, 1L << 30, threads))
      return Py_NewRef(Py_None);
    Beam beam;
    if (args[4] != Py_None) {
      // The upper bound is the largest 32-bit unsigned number, so the cast in the next line loses
      // nothing. None leaves the beam at its default.
      if (!plain_whole(args[4], 1, 4294967295L, beam_value)) return Py_NewRef(Py_None);
      beam = static_cast<std::uint32_t>(beam_value);
    }
    int total = 0;
    for (std::size_t k = 0; k < kKinds; ++k) {
      total += hand[k];
      // A kind has four tiles, so 3 in the hand and 2 seen make 5 and are refused. With three
      // players the kinds 1 to 7, which are 2m to 8m, must not occur at all, in the hand or among
      // the visible tiles.
      if (hand[k] + seen[k] > 4 || (players == 3 && k >= 1 && k <= 7 && hand[k] + seen[k] != 0))
        return Py_NewRef(Py_None);
    }
    // A drawn hand without melds has 14 tiles. `rank` below is told 0 melds, so a shorter hand
    // cannot be meant here.
    if (total != 14) return Py_NewRef(Py_None);

    RankerObject* obj = as_ranker(self);
    Access access(obj->access, "this DiscardRanker is in use by another call");
    if (!access) return nullptr;
    bool signalled = false;
    std::int64_t shanten = 0;
    obj->ranker.set_threads(static_cast<std::size_t>(threads));
    const auto result = Unlocked::run([&](Unlocked& unlocked) {
      auto ranked = obj->ranker.rank(hand, 0, draws, seen, static_cast<std::uint8_t>(players), beam,
                                     [&] { return unlocked.signalled(); });
      signalled = unlocked.was_signalled();
      if (ranked) {
        order_best_first(*ranked, Order::win);
        // Taken from the full 14 tiles, before a discard, and shared by all the outlooks below. It
        // is read from the ranker's own kernel while the object is still claimed; if the kernel
        // gives no value, 0 is used.
        shanten = obj->ranker.kernel().shanten_counts(hand, 0).value_or(0);
      }
      return ranked;
    });
    // Has to come before the test of the result: a signal's exception is pending by now, and
    // returning None on top of it would be an error of its own.
    if (signalled) return nullptr;
    if (!result) return Py_NewRef(Py_None);

    PyObject* const* names = field_names;
    // The counts, the visible tiles, the melds, the shanten and the player count are the same for
    // each discard, so they are made once and every outlook takes references to them.
    Ref counts(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(hand.data()), kKinds));
    Ref visible(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(seen.data()), kKinds));
    Ref melds(PyLong_FromLong(0)), level(PyLong_FromLongLong(shanten)), count(PyLong_FromLong(players));
    Ref list(PyList_New(static_cast<Py_ssize_t>(result->size())));
    if (!counts || !visible || !melds || !level || !count || !list) return nullptr;
    for (std::size_t i = 0; i < result->size(); ++i) {
      const RankedDiscard& r = (*result)[i];
      Ref kind(PyLong_FromLong(r.kind));
      Ref ready(packed_doubles(r.ready)), win(packed_doubles(r.win)), after(packed_probe(r.after_draw));
      if (!kind || !ready || !win || !after) return nullptr;
      Ref row(PyTuple_Pack(4, kind.get(), ready.get(), win.get(), after.get()));
      if (!row) return nullptr;
      // The outlook's `_parts` are (hand counts, visible counts, discarded kind, row), and the row
      // is (kind, ready, win, after-draw probes), the last three packed as bytes. PyTuple_Pack
      // takes its own references, so the Refs still release theirs.
      Ref parts(PyTuple_Pack(4, counts.get(), visible.get(), kind.get(), row.get()));
      if (!parts) return nullptr;
      Ref view(instance(outlook_class,
                        {{names[0], melds.get()}, {names[1], level.get()}, {names[2], count.get()}, {names[3], parts.get()}}));
      if (!view) return nullptr;
      // Kept as a plain pointer because PyList_SetItem takes the reference over, on failure too.
      // The outlook stays alive through the discard's dict once `view` lets go of it.
      PyObject* discard = instance(discard_class, {{names[4], kind.get()}, {names[5], view.get()}});
      if (discard == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), discard) < 0) return nullptr;
    }
    return list.release();
  });
}

PyMethodDef methods[] = {
    {"discards", fast(discards), METH_FASTCALL,
     MORVEL_SIGNATURE_DOC("discards", "($self, hand, max_draws, visible, player_count, beam, threads, /)",
                          "`Analyst.rank_discards` of a plain request, its Discard objects made here: the\n"
                          "hand and visible tiles as plain notation or 34 counts (visible also empty), no\n"
                          "melds, nothing priced, no hand changes, best first by the chance of winning.\n"
                          "None for any other request, and for one the ranker refuses, which the full\n"
                          "path then explains.")},
    {"rank", fast(rank), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("rank",
                          "($self, counts, num_melds, max_draws, visible, player_count=4, beam=None, *, "
                          "progress=None, after_draw=False, order=None, packed=False, pricing=None, red=None, "
                          "seen_red=None, price=None, cancel=None, tegawari=False, shanten_down=False, extra=1, closed=None, "
                          "threads=1)",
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
                          "is then told after each discard alone.\n"
                          "\n"
                          "Up to `threads` threads, this one among them, share a far hand's work when it\n"
                          "has no hand changes: each depth of its graph of 16384 hands or more and,\n"
                          "unpriced, its discards' curves once the graph has that many. The answers are\n"
                          "the same whatever the number, bit for bit; a nearer hand stays on this thread.")},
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

PyObject* discard_classes(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> PyObject* {
    // The names first: classes given are used at once.
    for (std::size_t i = 0; i < std::size(kFieldNames); ++i)
      if (field_names[i] == nullptr && (field_names[i] = PyUnicode_InternFromString(kFieldNames[i])) == nullptr)
        return nullptr;
    // Stores both classes or returns with an exception set. With the names already interned,
    // `discards` can index field_names without a null check once it has found the classes.
    if (!set_classes(args, nargs, "discard_classes takes (Discard, Outlook)", discard_class, outlook_class))
      return nullptr;
    Py_RETURN_NONE;
  });
}

PyTypeObject* discard_ranker_type() {
  static PyObject* type = nullptr;
  return heap_type<RankerObject>(type, {"morvel_analysis._outlook.DiscardRanker", kDoc, ranker_new, methods});
}

}  // namespace morvel::py
