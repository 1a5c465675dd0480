// Module initialisation: single-phase, one module object per process, main interpreter only.
#include "types.hpp"

namespace {

// m_size 0, not -1: the interpreter then calls the init function again on a re-import or
// from a sub-interpreter, instead of copying the module dict, so both cases below are seen.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "morvel_native", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyObject* the_module = nullptr;

// The main interpreter's id is always 0. The module object and the type objects are
// process-wide and made in one interpreter, so no other interpreter may be handed them; and
// refusing by id rather than by whoever came first keeps a sub-interpreter that imports first
// from locking the main interpreter out.
constexpr std::int64_t kMainInterpreter = 0;

bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
  if (type == nullptr) return false;
  return PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) == 0;
}

}  // namespace

const char* const morvel::py::kPanicName = "morvel_native.InternalFault";

PyMODINIT_FUNC PyInit_morvel_native(void) {
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return nullptr;
  if (interpreter != kMainInterpreter) {
    PyErr_SetString(PyExc_ImportError, "morvel_native does not support sub-interpreters");
    return nullptr;
  }
  if (the_module != nullptr) return Py_NewRef(the_module);

  morvel::py::Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  if (!add_type(module.get(), "ShantenKernel", morvel::py::shanten_kernel_type()) ||
      !add_type(module.get(), "OutlookSolver", morvel::py::outlook_solver_type()))
    return nullptr;
  the_module = Py_NewRef(module.get());
  return module.release();
}
