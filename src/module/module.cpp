// Module initialisation: single-phase, one module object per process, first interpreter only.
#include "types.hpp"

namespace {

// m_size 0, not -1: the interpreter then calls the init function again on a re-import or
// from a sub-interpreter, instead of copying the module dict, so both cases below are seen.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "morvel_native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;
std::int64_t first_interpreter = -1;

bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
  if (type == nullptr) return false;
  return PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) == 0;
}

}  // namespace

const char* const morvel::py::kPanicName = "morvel_native.InternalFault";

PyMODINIT_FUNC PyInit_morvel_native(void) {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return nullptr;
  if (first_interpreter >= 0 && interpreter != first_interpreter) {
    PyErr_SetString(PyExc_ImportError, "morvel_native does not support sub-interpreters");
    return nullptr;
  }
  if (the_module != nullptr) return Py_NewRef(the_module);

  morvel::py::Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  if (!add_type(module.get(), "ShantenKernel", morvel::py::shanten_kernel_type()) ||
      !add_type(module.get(), "OutlookSolver", morvel::py::outlook_solver_type()))
    return nullptr;
  first_interpreter = interpreter;
  the_module = Py_NewRef(module.get());
  return module.release();
}
