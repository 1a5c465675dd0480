/*
 * Gives Python an object that answers batches of hands on C++ threads. Request tuples become plain
 * `HandRequest` values while the interpreter lock is held, the core works on those alone, and its
 * `HandAnswer`s are turned back into tuples afterwards. `answer` does the whole trip in one call;
 * `submit` queues and `collect` later takes what has finished, the two sharing `unfit` to remember
 * which numbers had counts of the wrong length. Every method checks its receiver and then takes
 * the object's `access` before touching the core, so a call that cannot have it fails.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "binding/kernel_methods.hpp"
#include "binding/solver_methods.hpp"
#include "binding/unlocked.hpp"
#include "companion/many.hpp"
#include "companion/types.hpp"

namespace morvel::py {
namespace {

// `PyObject_HEAD` has to stay first, since the object is reached by casting a `PyObject*`. The
// members after it are C++ objects in memory Python hands out raw, so a new member also needs its
// own construction in `many_new`.
struct ManyObject {
  PyObject_HEAD
  ManyHands many;
  std::atomic<long> access;  // 0 free, -1 while a call holds the object
  // Submitted requests whose counts or visible tiles were not 34 long: answered None.
  std::unordered_set<std::uint64_t> unfit;
};

// The cast checks nothing: call it only after `check_receiver` has accepted `self`.
ManyObject* as_many(PyObject* self) { return reinterpret_cast<ManyObject*>(self); }

// The kernel and the `ManyHands` are made before the Python object is allocated, so a bad payload
// fails with no half-built object to undo.
PyObject* many_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto kernel = payload_kernel("ManyHands", args, kwargs);
    if (!kernel) return nullptr;
    ManyHands many(std::move(kernel));
    return allocate<ManyObject>(type, [&](ManyObject* obj) {
      // Placement new, because the memory has had no constructor run on it. The move hands over
      // only the pointer to the state, which keeps its address, as its workers and the fork
      // registry point to it.
      new (&obj->many) ManyHands(std::move(many));
      new (&obj->access) std::atomic<long>(0);
      new (&obj->unfit) std::unordered_set<std::uint64_t>();
    });
  });
}

// 34 counts into `out`; a sequence of another length leaves `fits` false, for the core to refuse.
bool counts_of(PyObject* obj, const char* name, Counts& out, bool& fits) {
  CountsBuffer buffer;
  if (!to_counts(obj, name, buffer)) return false;
  // `fits` is only ever lowered: `request_of` passes the same flag for counts and visible, so 34
  // counts with 33 visible end as false, and a good second sequence cannot hide a bad first one.
  fits = fits && buffer.size() == kKinds;
  // On another length `out` keeps the zeros it was made with; copying would read past a short
  // buffer.
  if (buffer.size() == kKinds) std::copy(buffer.data, buffer.data + kKinds, out.begin());
  return true;
}

// One request: (counts, num_melds, visible, drawn, max_draws, player_count, beam), with a
// pricing (pricing, red, seen_red, order) after them, and then, for hand changes, one tuple
// (tegawari, shanten_down, extra, closed).
bool request_of(PyObject* item, HandRequest& out, bool& fits) {
  // Anything but a tuple gets size 0, which the next test refuses, so one message covers both
  // mistakes.
  const Py_ssize_t size = PyTuple_Check(item) ? PyTuple_Size(item) : 0;
  // 7 is the plain request, 8 adds the changes tuple, 11 adds the four pricing items and 12 adds
  // both. The parity and `size < 11` tests below rest on these four sizes.
  if (size != 7 && size != 8 && size != 11 && size != 12) {
    PyErr_SetString(PyExc_TypeError,
                    "a request is (counts, num_melds, visible, drawn, max_draws, player_count, beam), with a "
                    "pricing (pricing, red, seen_red, order) after them, and then hand changes (tegawari, "
                    "shanten_down, extra, closed)");
    return false;
  }
  // Truth testing can run Python code and raise, which gives -1; hence the int, tested before it
  // becomes a bool.
  const int drawn = PyObject_IsTrue(PyTuple_GetItem(item, 3));
  if (drawn < 0) return false;
  out.drawn = drawn != 0;
  // The chain stops at the first failure, so that converter's exception is the one the caller
  // sees. A wrong length is no failure here: it only clears `fits`.
  if (!counts_of(PyTuple_GetItem(item, 0), "counts", out.counts, fits) ||
      !to_u8(PyTuple_GetItem(item, 1), "num_melds", out.num_melds) ||
      !counts_of(PyTuple_GetItem(item, 2), "visible", out.visible, fits) ||
      !to_i64(PyTuple_GetItem(item, 4), "max_draws", out.max_draws) ||
      !to_u8(PyTuple_GetItem(item, 5), "player_count", out.player_count) ||
      !to_optional_u32(PyTuple_GetItem(item, 6), "beam", out.beam))
    return false;
  out.changes = Changes{};
  // Without a changes tuple, a hand counts as closed just when it has no melds. This reads
  // `num_melds`, so it must follow the conversions above.
  out.changes.closed = out.num_melds == 0;
  // Only the even sizes, 8 and 12, carry changes, and then as the last item: index 7 or 11.
  if (size % 2 == 0) {
    PyObject* changes = PyTuple_GetItem(item, size - 1);
    if (!PyTuple_Check(changes) || PyTuple_Size(changes) != 4) {
      PyErr_SetString(PyExc_TypeError, "hand changes are (tegawari, shanten_down, extra, closed)");
      return false;
    }
    PyObject* const bound[4] = {PyTuple_GetItem(changes, 0), PyTuple_GetItem(changes, 1),
                                PyTuple_GetItem(changes, 2), PyTuple_GetItem(changes, 3)};
    if (!changes_arguments(bound, out.num_melds, out.changes)) return false;
  }
  // Sizes 7 and 8 stop here with `pricing` still null, which is how the worker knows to answer
  // unpriced.
  if (size < 11) return true;
  std::optional<Order> order;
  if (!pricing_argument(PyTuple_GetItem(item, 7), out.pricing) ||
      !reds_argument(PyTuple_GetItem(item, 8), "red", out.red) ||
      !reds_argument(PyTuple_GetItem(item, 9), "seen_red", out.seen_red) ||
      !order_argument(PyTuple_GetItem(item, 10), order))
    return false;
  // When the argument leaves `order` empty, the rows are ranked by win.
  out.order = order.value_or(Order::win);
  return true;
}

// A drawn hand's (shanten, rows) with the rows packed and best first, as `DiscardRanker.rank`
// gives them with `after_draw`, `order` and `packed`; a resting hand's (shanten, after_draw,
// ready, win), the points curves after them where priced, as `Solver.outlook` gives them.
PyObject* answer_object(const HandAnswer& answer, bool priced) {
  // Each new object sits in a `Ref`, so the early returns drop what was already built.
  // `PyTuple_Pack` takes references of its own, which lets the `Ref`s release theirs on success
  // too.
  Ref shanten(PyLong_FromLong(answer.shanten));
  if (!shanten) return nullptr;
  if (!answer.drawn) {
    Ref after(probe_list(answer.outlook.after_draw));
    if (!after) return nullptr;
    Ref ready(float_list(answer.outlook.ready));
    if (!ready) return nullptr;
    Ref win(float_list(answer.outlook.win));
    if (!win) return nullptr;
    if (!priced) return PyTuple_Pack(4, shanten.get(), after.get(), ready.get(), win.get());
    Ref points[3];
    if (!points_items(answer.outlook.points, false, points)) return nullptr;
    return PyTuple_Pack(7, shanten.get(), after.get(), ready.get(), win.get(), points[0].get(), points[1].get(),
                        points[2].get());
  }
  Ref rows(PyList_New(static_cast<Py_ssize_t>(answer.discards.size())));
  if (!rows) return nullptr;
  // The worker has already put the discards in the request's order, so the rows keep the order of
  // the vector.
  for (std::size_t i = 0; i < answer.discards.size(); ++i) {
    const RankedDiscard& r = answer.discards[i];
    Ref kind(PyLong_FromLong(r.kind));
    Ref ready(packed_doubles(r.ready));
    Ref win(packed_doubles(r.win));
    Ref after(packed_probe(r.after_draw));
    if (!kind || !ready || !win || !after) return nullptr;
    PyObject* row = nullptr;
    if (priced) {
      Ref points[3];
      if (!points_items(r.points, true, points)) return nullptr;
      row = PyTuple_Pack(7, kind.get(), ready.get(), win.get(), after.get(), points[0].get(), points[1].get(),
                         points[2].get());
    } else {
      row = PyTuple_Pack(4, kind.get(), ready.get(), win.get(), after.get());
    }
    // `PyList_SetItem` takes over the reference to `row` even when it fails, so `row` must not be
    // released here.
    if (row == nullptr || PyList_SetItem(rows.get(), static_cast<Py_ssize_t>(i), row) < 0) return nullptr;
  }
  return PyTuple_Pack(2, shanten.get(), rows.get());
}

// The requests of a sequence, and which of them have 34 counts and 34 visible.
bool requests_of(PyObject* sequence, std::vector<HandRequest>& requests, std::vector<bool>& fits) {
  // A list of our own, so the borrowed items stay alive and the length stays fixed even if a
  // conversion runs Python code that alters the caller's sequence.
  Ref items(PySequence_List(sequence));
  if (!items) return false;
  const auto count = static_cast<std::size_t>(PyList_Size(items.get()));
  requests.assign(count, HandRequest{});
  fits.assign(count, true);
  for (std::size_t i = 0; i < count; ++i) {
    bool ok = true;
    // One malformed request fails the whole sequence. Callers convert everything before handing it
    // to the core, so nothing is queued by then.
    if (!request_of(PyList_GetItem(items.get(), static_cast<Py_ssize_t>(i)), requests[i], ok)) return false;
    fits[i] = ok;
  }
  return true;
}

// An answer as Python gives it: None for a refusal; nullptr with the error set for a fault.
PyObject* answer_or_none(const HandAnswer& answer, bool fits) {
  // An unfit request went to the core with zeros in place of the bad counts, so whatever came back
  // is not an answer to what was asked and None is given. A fault is still raised, even for an
  // unfit request.
  if (!fits || answer.error) {
    if (answer.error && answer.error->code == Code::fault) return raise_solver_error(*answer.error);
    return Py_NewRef(Py_None);
  }
  // Whether it was priced is read from the answer, as `collect` no longer has the request at hand.
  return answer_object(answer, answer.priced);
}

// Blocks until the batch is done or a signal stops it. Requests and answers share an index
// throughout, so entry i of the list belongs to request i; an empty sequence starts no thread and
// gives an empty list.
PyObject* answer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"requests", "threads"};
    PyObject* bound[2];
    if (!bind({"answer", names, 2}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, many_hands_type(), "ManyHands")) return nullptr;
    Access access(as_many(self)->access, "this ManyHands is in use by another call");
    if (!access) return nullptr;
    std::size_t threads = 0;
    if (!threads_of(bound[1], threads)) return nullptr;
    std::vector<HandRequest> requests;
    std::vector<bool> fits;
    if (!requests_of(bound[0], requests, fits)) return nullptr;
    const std::size_t count = requests.size();
    std::vector<HandAnswer> answers(count);
    bool signalled = false;
    // The lambda runs without the interpreter lock, so it may touch only C++ values: the requests
    // were converted before it and the answers become objects after it.
    const bool done = Unlocked::run([&](Unlocked& unlocked) {
      const bool finished =
          as_many(self)->many.answer(requests, answers, threads, [&] { return unlocked.signalled(); });
      // Kept in a local because `unlocked` is gone once `run` returns, and the code below must
      // tell a signal from a stop nobody asked for.
      signalled = unlocked.was_signalled();
      return finished;
    });
    // The signal handler's exception, KeyboardInterrupt for Ctrl-C.
    if (signalled || !done) return signalled ? nullptr : raise_panic("a batch stopped unasked");
    Ref out(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      PyObject* item = answer_or_none(answers[i], fits[i]);
      if (item == nullptr || PyList_SetItem(out.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
    }
    return out.release();
  });
}

// Returns as soon as the requests are queued; the threads work on copies, so the caller may change
// or drop its sequence at once.
PyObject* submit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"requests", "threads"};
    PyObject* bound[2];
    if (!bind({"submit", names, 2}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, many_hands_type(), "ManyHands")) return nullptr;
    ManyObject* obj = as_many(self);
    Access access(obj->access, "this ManyHands is in use by another call");
    if (!access) return nullptr;
    std::size_t threads = 0;
    if (!threads_of(bound[1], threads)) return nullptr;
    std::vector<HandRequest> requests;
    std::vector<bool> fits;
    if (!requests_of(bound[0], requests, fits)) return nullptr;
    const std::uint64_t first = obj->many.submit(requests, threads);
    // Threads may finish some of these before the loop ends, but `collect` cannot see them without
    // `access`, which is held until this call returns. Numbers run on from `first`: with `first`
    // 10, a bad third request is recorded as 12.
    for (std::size_t i = 0; i < fits.size(); ++i)
      if (!fits[i]) obj->unfit.insert(first + i);
    return PyLong_FromUnsignedLongLong(first);
  });
}

PyObject* collect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"timeout"};
    PyObject* bound[1];
    if (!bind({"collect", names, 1}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, many_hands_type(), "ManyHands")) return nullptr;
    ManyObject* obj = as_many(self);
    Access access(obj->access, "this ManyHands is in use by another call");
    if (!access) return nullptr;
    const double timeout = PyFloat_AsDouble(bound[0]);
    // -1.0 is also what a failed conversion returns, so the error flag decides. A real -1.0 goes
    // on to the range check.
    if (timeout == -1.0 && PyErr_Occurred()) return nullptr;
    // Written as a negation so that NaN, for which every comparison is false, is refused too. The
    // upper bound keeps the cast to whole milliseconds below within range.
    if (!(timeout >= 0.0) || timeout > 86400.0) {
      PyErr_SetString(PyExc_ValueError, "timeout must be between 0 and 86400 seconds");
      return nullptr;
    }
    // Rounded up, so a short positive wait does not become no wait: 0.0002 seconds is 0.2 ms and
    // waits up to 1 ms, while 0 stays 0.
    const auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(timeout * 1000.0)));
    bool signalled = false;
    auto finished = Unlocked::run([&](Unlocked& unlocked) {
      auto out = obj->many.collect(wait, [&] { return unlocked.signalled(); });
      signalled = unlocked.was_signalled();
      return out;
    });
    // The signal handler's exception, KeyboardInterrupt for Ctrl-C; what was finished stays
    // for the next collect.
    if (signalled) return nullptr;
    Ref out(PyList_New(static_cast<Py_ssize_t>(finished.size())));
    if (!out) return nullptr;
    for (std::size_t i = 0; i < finished.size(); ++i) {
      // `erase` returns how many it removed: 0 means the number was never marked, so the request
      // was fit. Looking it up also forgets it, as each number is collected once at most.
      const bool fits = obj->unfit.erase(finished[i].id) == 0;
      Ref id(PyLong_FromUnsignedLongLong(finished[i].id));
      if (!id) return nullptr;
      Ref answer(answer_or_none(finished[i].answer, fits));
      if (!answer) return nullptr;
      PyObject* item = PyTuple_Pack(2, id.get(), answer.get());
      if (item == nullptr || PyList_SetItem(out.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
    }
    return out.release();
  });
}

PyObject* cancel(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    if (!check_receiver(self, many_hands_type(), "ManyHands")) return nullptr;
    ManyObject* obj = as_many(self);
    Access access(obj->access, "this ManyHands is in use by another call");
    if (!access) return nullptr;
    // The core waits here for running threads to reach their next poll, so the interpreter lock is
    // released to let other Python threads go on meanwhile.
    Unlocked::run([&](Unlocked&) {
      obj->many.cancel();
      return true;
    });
    Py_RETURN_NONE;
  });
}

PyMethodDef methods[] = {
    {"answer", fast(answer), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("answer", "($self, requests, threads)",
                          "Answers every request, each a tuple (counts, num_melds, visible, drawn,\n"
                          "max_draws, player_count, beam), with a pricing (pricing, red, seen_red,\n"
                          "order) after them, and then a tuple of hand changes (tegawari,\n"
                          "shanten_down, extra, closed) as `Solver.outlook` takes them, on up to\n"
                          "`threads` threads with the\n"
                          "interpreter lock released; Ctrl-C stops them all. Returns one entry per\n"
                          "request: for a drawn hand (shanten, rows), the rows as\n"
                          "`DiscardRanker.rank(..., after_draw=True, best_first=True, packed=True)`\n"
                          "gives them; for a resting hand (shanten, after_draw, ready, win) as\n"
                          "`Solver.outlook` gives them; None for a request the core refuses, whose\n"
                          "single call then gives the reason.")},
    {"submit", fast(submit), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("submit", "($self, requests, threads)",
                          "Queues the requests (as `answer` takes them) for up to `threads` threads\n"
                          "that run while the caller goes on, and returns the number of the first;\n"
                          "the others follow on. `collect` gives their answers.")},
    {"collect", fast(collect), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("collect", "($self, timeout)",
                          "The answers finished since the last collect, as (number, answer) in the\n"
                          "order they finished, each answer as `answer` gives it. Waits up to\n"
                          "`timeout` seconds for one while some are outstanding, with the\n"
                          "interpreter lock released; a signal's exception (KeyboardInterrupt)\n"
                          "is raised, and what was finished stays for the next collect.")},
    {"cancel", cancel, METH_NOARGS,
     MORVEL_SIGNATURE_DOC("cancel", "($self)",
                          "Drops the queued requests and stops the running ones; returns once no\n"
                          "thread runs. What was finished before stays for `collect`.")},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kDoc[] = MORVEL_SIGNATURE_DOC(
    "ManyHands", "(payload)",
    "Many hands answered on threads of its own, each keeping a ranker and a\n"
    "solver (and their caches) from call to call: all at once with `answer`, or\n"
    "as a stream with `submit` and `collect`.\n"
    "\n"
    "Construct it with the decompressed bytes of `shanten_blocks.bin`, or with a\n"
    "`Tables`, whose kernel it then shares.");

}  // namespace

// Reads a signed value first, so that zero and negative numbers are refused here and never wrap to
// a huge unsigned count.
bool threads_of(PyObject* obj, std::size_t& out) {
  std::int64_t threads = 0;
  if (!to_i64(obj, "threads", threads)) return false;
  if (threads < 1) {
    PyErr_SetString(PyExc_ValueError, "threads must be at least 1");
    return false;
  }
  out = static_cast<std::size_t>(threads);
  return true;
}

// The static pointer outlasts the call and is handed to `heap_type` each time. The methods check
// their receiver against the type returned here.
PyTypeObject* many_hands_type() {
  static PyObject* type = nullptr;
  return heap_type<ManyObject>(type, {"morvel_analysis._outlook.ManyHands", kDoc, many_new, methods});
}

}  // namespace morvel::py
