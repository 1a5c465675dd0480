// The companion package's extension: what goes beyond morvel_native's two classes, built from
// the same core and binding layer. Single-phase, main interpreter only, like morvel_native.
#include "companion/types.hpp"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "morvel_analysis._outlook", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;

// The main interpreter's id, the only one given the process-wide module and type (see
// morvel_native's module initialisation).
constexpr std::int64_t kMainInterpreter = 0;

}  // namespace

const char* const morvel::py::kPanicName = "morvel_analysis._outlook.InternalFault";

PyMODINIT_FUNC PyInit__outlook(void) {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return nullptr;
  if (interpreter != kMainInterpreter) {
    PyErr_SetString(PyExc_ImportError, "morvel_analysis._outlook does not support sub-interpreters");
    return nullptr;
  }
  if (the_module != nullptr) return Py_NewRef(the_module);

  morvel::py::Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  PyTypeObject* type = morvel::py::discard_ranker_type();
  if (type == nullptr || PyModule_AddObjectRef(module.get(), "DiscardRanker", reinterpret_cast<PyObject*>(type)) != 0)
    return nullptr;
  the_module = Py_NewRef(module.get());
  return module.release();
}
