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

// The kernel a constructor's `payload` gives: a `Tables`' own, shared, or one parsed from
// `bytes`. nullptr with the error set (TypeError for anything else, as for a payload that
// must be bytes).
std::shared_ptr<const Kernel> payload_kernel(const char* type_name, PyObject* args, PyObject* kwargs);

}  // namespace morvel::py
