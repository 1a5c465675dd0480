// Module initialisation: single-phase, one module object per process, main interpreter only.
#include "module/types.hpp"

namespace {

// m_size 0, not -1: the interpreter then calls the init function again on a re-import or
// from a sub-interpreter, instead of copying the module dict, so both cases below are seen.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "morvel_native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;

}  // namespace

PyMODINIT_FUNC PyInit_morvel_native(void) {
  if (!morvel::py::in_main_interpreter("morvel_native")) return nullptr;
  if (the_module != nullptr) return Py_NewRef(the_module);
  // Its fault exception is made on first use and stays off the module, whose surface is its
  // two classes.
  morvel::py::set_panic_name("morvel_native.InternalFault");

  morvel::py::Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  if (!morvel::py::add_type(module.get(), "ShantenKernel", morvel::py::shanten_kernel_type()) ||
      !morvel::py::add_type(module.get(), "OutlookSolver", morvel::py::outlook_solver_type()))
    return nullptr;
  the_module = Py_NewRef(module.get());
  return module.release();
}
