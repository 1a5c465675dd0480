// Type objects of the companion extension, each created on first use and kept for the process.
#pragma once

#include "module/binding.hpp"

namespace morvel::py {

PyTypeObject* discard_ranker_type();

}  // namespace morvel::py
