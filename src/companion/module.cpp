// The companion package's extension: what goes beyond morvel_native's two classes, built from
// the same core and binding library. Single-phase, main interpreter only, like morvel_native.
#include "companion/notation.hpp"
#include "companion/types.hpp"

namespace {

// None for every text the scan does not take, so that the Python parser gives its message.
PyObject* scan_notation(PyObject*, PyObject* text) {
  return morvel::py::guarded([&]() -> PyObject* {
    if (!PyUnicode_Check(text)) Py_RETURN_NONE;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {  // a lone surrogate: not the notation either
      PyErr_Clear();
      Py_RETURN_NONE;
    }
    const auto counts = morvel::scan_notation({utf8, static_cast<std::size_t>(size)});
    if (!counts) Py_RETURN_NONE;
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
     MORVEL_SIGNATURE_DOC("score_hand", "(concealed, win, red, melds, situation, rules, /)",
                          "Scores a complete hand: concealed counts (the winning tile among them),\n"
                          "the winning kind, red fives per suit, melds as (type, kind, red) with\n"
                          "types chi, pon, open kan, closed kan, added kan as 0 to 4, the situation\n"
                          "(flags, seat wind, round wind, dora indicators, ura indicators, honba,\n"
                          "riichi sticks) and the rules (flags, red fives per suit, players).\n"
                          "Returns (yaku, han, fu, fu parts, limit, yakuman, base, (ron, dealer,\n"
                          "others, total)); raises ValueError for a hand that is no win.")},
    {"price_completions", morvel::py::fast(morvel::py::price_completions), METH_FASTCALL,
     MORVEL_SIGNATURE_DOC("price_completions",
                          "(entries, start, start_red, visible, visible_red, melds, situation, rules, options, /)",
                          "The mean points of each pricing entry (hand, kind) won by self-draw:\n"
                          "the start hand's counts and red fives, the visible counts (meld tiles\n"
                          "and dora indicators among them) and red fives, the melds as for\n"
                          "score_hand, the situation (flags, seat, round, dora indicators, honba,\n"
                          "riichi sticks), the rules, and options (1: a closed hand is taken as\n"
                          "riichi, 2: ura dora expected). 0.0 for a completion without a yaku.")},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "morvel_analysis._outlook", "", 0, functions, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;

}  // namespace

PyMODINIT_FUNC PyInit__outlook(void) {
  if (!morvel::py::in_main_interpreter("morvel_analysis._outlook")) return nullptr;
  if (the_module != nullptr) return Py_NewRef(the_module);
  morvel::py::set_panic_name("morvel_analysis._outlook.InternalFault");

  morvel::py::Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  // The fault exception is a module attribute here, so that callers can name it.
  PyObject* fault = morvel::py::panic_type();
  PyObject* scoring_error = morvel::py::scoring_error_type();
  if (fault == nullptr || PyModule_AddObjectRef(module.get(), "InternalFault", fault) < 0 ||
      scoring_error == nullptr || PyModule_AddObjectRef(module.get(), "ScoringError", scoring_error) < 0 ||
      !morvel::py::add_type(module.get(), "Tables", morvel::py::tables_type()) ||
      !morvel::py::add_type(module.get(), "Solver", morvel::py::solver_type()) ||
      !morvel::py::add_type(module.get(), "DiscardRanker", morvel::py::discard_ranker_type()) ||
      !morvel::py::add_type(module.get(), "ManyHands", morvel::py::many_hands_type()))
    return nullptr;
  the_module = Py_NewRef(module.get());
  return module.release();
}
