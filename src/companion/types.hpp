// Type objects of the companion extension, each created on first use and kept for the process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "binding/binding.hpp"
#include "scoring/pricing.hpp"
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
// The pricing that `price_completions`' melds, situation, rules and options describe, and a count
// of red fives per suit; false with the error set.
bool pricing_of(PyObject* melds, PyObject* situation, PyObject* rules, PyObject* options,
                scoring::Pricing& pricing);
// ScoringError, the ValueError of a hand or situation the scorer refuses; nullptr with the
// error set if it cannot be made.
PyObject* scoring_error_type();
void raise_scoring_error(const std::string& message);
bool reds_of(PyObject* obj, const char* name, std::array<std::uint8_t, 3>& out);

// The kernel a constructor's `payload` gives: a `Tables`' own, shared, or one parsed from
// `bytes`. nullptr with the error set (TypeError for anything else, as for a payload that
// must be bytes).
std::shared_ptr<const Kernel> payload_kernel(const char* type_name, PyObject* args, PyObject* kwargs);

}  // namespace morvel::py
