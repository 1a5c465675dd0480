// Type objects of the module, each created on first use and kept for the life of the process.
#pragma once

#include "binding/binding.hpp"

namespace morvel::py {

PyTypeObject* shanten_kernel_type();
PyTypeObject* outlook_solver_type();

}  // namespace morvel::py
