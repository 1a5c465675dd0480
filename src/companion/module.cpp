// The companion package's extension: what goes beyond morvel_native's two classes, built from
// the same core and binding layer. Single-phase, first interpreter only, like morvel_native.
#include "companion/types.hpp"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "morvel_analysis._outlook", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;
std::int64_t first_interpreter = -1;

}  // namespace

const char* const morvel::py::kPanicName = "morvel_analysis._outlook.InternalFault";

PyMODINIT_FUNC PyInit__outlook(void) {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return nullptr;
  if (first_interpreter >= 0 && interpreter != first_interpreter) {
    PyErr_SetString(PyExc_ImportError, "morvel_analysis._outlook does not support sub-interpreters");
    return nullptr;
  }
  if (the_module != nullptr) return Py_NewRef(the_module);

  morvel::py::Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  PyTypeObject* type = morvel::py::discard_ranker_type();
  if (type == nullptr || PyModule_AddObjectRef(module.get(), "DiscardRanker", reinterpret_cast<PyObject*>(type)) != 0)
    return nullptr;
  first_interpreter = interpreter;
  the_module = Py_NewRef(module.get());
  return module.release();
}
