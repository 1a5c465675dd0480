// Type objects of the companion extension, each created on first use and kept for the process.
#pragma once

#include <memory>

#include "binding/binding.hpp"
#include "shanten/kernel.hpp"

namespace morvel::py {

PyTypeObject* tables_type();
PyTypeObject* solver_type();
PyTypeObject* discard_ranker_type();
PyTypeObject* many_hands_type();

// score_hand(concealed, win, red, melds, situation, rules): the core's scorer (METH_FASTCALL).
PyObject* score_hand(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// price_completions(entries, start, start_red, visible, visible_red, melds, situation, rules,
// options): each completion's expected points as a self-drawn win (METH_FASTCALL).
PyObject* price_completions(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

// The kernel a constructor's `payload` gives: a `Tables`' own, shared, or one parsed from
// `bytes`. nullptr with the error set (TypeError for anything else, as for a payload that
// must be bytes).
std::shared_ptr<const Kernel> payload_kernel(const char* type_name, PyObject* args, PyObject* kwargs);

}  // namespace morvel::py
