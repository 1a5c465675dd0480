// The companion package's extension: what goes beyond morvel_native's two classes, built from
// the same core and binding library. Single-phase, main interpreter only, like morvel_native.
#include "companion/types.hpp"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "morvel_analysis._outlook", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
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
  if (fault == nullptr || PyModule_AddObjectRef(module.get(), "InternalFault", fault) < 0 ||
      !morvel::py::add_type(module.get(), "Tables", morvel::py::tables_type()) ||
      !morvel::py::add_type(module.get(), "Solver", morvel::py::solver_type()) ||
      !morvel::py::add_type(module.get(), "DiscardRanker", morvel::py::discard_ranker_type()))
    return nullptr;
  the_module = Py_NewRef(module.get());
  return module.release();
}
