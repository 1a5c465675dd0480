// The companion package's extension: what goes beyond morvel_native's two classes, built from
// the same core and binding library. Single-phase, main interpreter only, like morvel_native.
#include "binding/kernel_methods.hpp"
#include "companion/notation.hpp"
#include "companion/types.hpp"
#include "outlook/changes.hpp"

namespace {

// None for every text the scan does not take, so that the Python parser gives its message.
PyObject* scan_notation(PyObject*, PyObject* text) {
  return morvel::py::guarded([&]() -> PyObject* {
    if (!PyUnicode_Check(text)) Py_RETURN_NONE;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {  // a lone surrogate: not the notation either
      // Clears the encoding error, since returning a value with an exception still set makes the
      // interpreter raise SystemError.
      PyErr_Clear();
      Py_RETURN_NONE;
    }
    // The view carries the length, so a NUL inside the text does not cut it short: the scan meets
    // it as one more character it does not take and refuses the text.
    const auto counts = morvel::scan_notation({utf8, static_cast<std::size_t>(size)});
    if (!counts) Py_RETURN_NONE;
    // Copies the counts into the bytes object, one byte per kind in the order m, p, s, z. For
    // `19m0p` bytes 0 and 8 are 1 from the m tiles, and byte 13 (9 + 5 - 1) is 1 from the `0`.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(counts->data()),
                                     static_cast<Py_ssize_t>(counts->size()));
  });
}

PyMethodDef functions[] = {
    {"scan_notation", scan_notation, METH_O,
     MORVEL_SIGNATURE_DOC("scan_notation", "(text, /)",
                          "The 34 counts of a hand in plain notation (ASCII digits, suit letters\n"
                          "m, p, s, z in either case, spaces; `0` counted as a five) as bytes, or\n"
                          "None for any other text, which the Python parser then explains.")},
    {"score_hand", morvel::py::fast(morvel::py::score_hand), METH_FASTCALL,
     MORVEL_SIGNATURE_DOC("score_hand",
                          "(hand, win, melds, closed_kans, tsumo, riichi, double_riichi, ippatsu, last_tile, "
                          "after_kan, robbing_kan, first_draw, seat_wind, round_wind, dora, ura, honba, "
                          "riichi_sticks, rules, /)",
                          "`morvel_analysis.score` with every argument given in order: the hand and\n"
                          "tiles in the notation, the flags True or False, the winds, the counters and\n"
                          "a ScoringRules. Returns a Score; raises ScoringError (a ValueError) for a hand\n"
                          "that is no win or breaks the rules, TypeError for an argument of another kind.")},
    {"score_classes", morvel::py::fast(morvel::py::score_classes), METH_FASTCALL,
     MORVEL_SIGNATURE_DOC("score_classes", "(score, payments, /)",
                          "The classes `score_hand` makes its results of, given once by the package.")},
    {"discard_classes", morvel::py::fast(morvel::py::discard_classes), METH_FASTCALL,
     MORVEL_SIGNATURE_DOC("discard_classes", "(discard, outlook, /)",
                          "The classes `DiscardRanker.discards` makes its results of, given once by the\n"
                          "package.")},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "morvel_analysis._outlook", "", 0, functions, nullptr, nullptr, nullptr, nullptr,
};

// Null until an import has run to its end, then one reference kept for the life of the process. It
// is set after the last attribute is in place, so a failed import leaves it null and the next
// attempt builds a new module.
PyObject* the_module = nullptr;

}  // namespace

PyMODINIT_FUNC PyInit__outlook(void) {
  if (!morvel::py::in_main_interpreter("morvel_analysis._outlook")) return nullptr;
  // A repeated init call gets the same module with a new reference, as the caller owns what it is
  // given.
  if (the_module != nullptr) return Py_NewRef(the_module);
  morvel::py::set_panic_name("morvel_analysis._outlook.InternalFault");

  // The Ref owns the module until release() at the end, so an early return below drops the
  // half-built one.
  morvel::py::Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  // The fault exception is a module attribute here, so that callers can name it.
  PyObject* fault = morvel::py::panic_type();
  // This is the very type the argument readers raise, so `except ScoringError` on the module's
  // attribute catches their refusals.
  PyObject* scoring_error = morvel::py::scoring_error_type();
  PyObject* cancelled = morvel::py::cancelled_type();
  // The chain stops at the first failure, with that step's exception left for the importer.
  // PyModule_AddObjectRef takes a reference of its own and leaves the caller's alone, so the
  // failure path has nothing to give back.
  if (fault == nullptr || PyModule_AddObjectRef(module.get(), "InternalFault", fault) < 0 ||
      scoring_error == nullptr || PyModule_AddObjectRef(module.get(), "ScoringError", scoring_error) < 0 ||
      cancelled == nullptr || PyModule_AddObjectRef(module.get(), "Cancelled", cancelled) < 0 ||
      !morvel::py::add_type(module.get(), "Tables", morvel::py::tables_type()) ||
      !morvel::py::add_type(module.get(), "Solver", morvel::py::solver_type()) ||
      !morvel::py::add_type(module.get(), "DiscardRanker", morvel::py::discard_ranker_type()) ||
      !morvel::py::add_type(module.get(), "ManyHands", morvel::py::many_hands_type()) ||
      !morvel::py::add_type(module.get(), "Pricing", morvel::py::pricing_type()) ||
      !morvel::py::add_type(module.get(), "Cancel", morvel::py::cancel_type()))
    return nullptr;
  morvel::py::Ref probe_values(morvel::py::packed_probe_values());
  if (!probe_values || PyModule_AddObjectRef(module.get(), "PACKED_PROBE_VALUES", probe_values.get()) < 0)
    return nullptr;
  if (PyModule_AddIntConstant(module.get(), "MOST_EXTRA", static_cast<long>(morvel::kMostExtra)) < 0) return nullptr;
  // Two references leave here: one stays in `the_module` for later init calls, the other goes to
  // the importer through release().
  the_module = Py_NewRef(module.get());
  return module.release();
}
