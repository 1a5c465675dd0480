/*
 * Provides the token that lets one thread stop another's long call, and the exception such a call
 * raises. The token is one atomic flag that starts false and that nothing here resets once it is
 * set. `cancel_argument` hands out a pointer to the flag itself, so the work can poll it without
 * the interpreter lock.
 */
#include "companion/types.hpp"

namespace morvel::py {
namespace {

struct CancelObject {
  PyObject_HEAD
  std::atomic<bool> set;
};

CancelObject* as_cancel(PyObject* self) { return reinterpret_cast<CancelObject*>(self); }

PyObject* cancel_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* none[1];
    if (!bind({"Cancel", {}, 0}, args, kwargs, none)) return nullptr;
    return allocate<CancelObject>(type, [](CancelObject* obj) { new (&obj->set) std::atomic<bool>(false); });
  });
}

PyObject* cancel(PyObject* self, PyObject*) {
  // Relaxed order is enough because the flag announces no other data; a reader acts on its value
  // alone.
  as_cancel(self)->set.store(true, std::memory_order_relaxed);
  Py_RETURN_NONE;
}

PyObject* cancelled(PyObject* self, PyObject*) {
  return PyBool_FromLong(as_cancel(self)->set.load(std::memory_order_relaxed) ? 1 : 0);
}

PyMethodDef methods[] = {
    {"cancel", cancel, METH_NOARGS,
     MORVEL_SIGNATURE_DOC("cancel", "($self, /)",
                          "Stops every call given this token, from any thread, within a few\n"
                          "milliseconds; each then raises Cancelled. Calls given it later stop at once.")},
    {"cancelled", cancelled, METH_NOARGS,
     MORVEL_SIGNATURE_DOC("cancelled", "($self, /)", "Whether `cancel` has been called.")},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* kDoc = MORVEL_SIGNATURE_DOC(
    "Cancel", "()",
    "A token that stops the rankings and outlooks given it (`cancel=`) from another thread: they\n"
    "poll it as they poll for Ctrl-C, without the interpreter lock, and raise Cancelled.");

}  // namespace

PyTypeObject* cancel_type() {
  static PyObject* type = nullptr;
  return heap_type<CancelObject>(type, {"morvel_analysis._outlook.Cancel", kDoc, cancel_new, methods});
}

PyObject* cancelled_type() {
  static PyObject* type = nullptr;
  // Made on first use and then kept. If creation fails, `type` stays null and the next call tries
  // again.
  if (type == nullptr)
    type = PyErr_NewException("morvel_analysis._outlook.Cancelled", PyExc_Exception, nullptr);
  return type;
}

bool cancel_argument(PyObject* obj, const std::atomic<bool>*& out) {
  out = nullptr;
  // An omitted argument and None both succeed with a null `out`, so the caller must test the
  // pointer before it polls.
  if (obj == nullptr || obj == Py_None) return true;
  PyTypeObject* type = cancel_type();
  if (type == nullptr) return false;
  // Must precede the cast below; instances of subclasses pass as well.
  if (!PyObject_TypeCheck(obj, type)) {
    PyErr_Format(PyExc_TypeError, "cancel must be a Cancel or None, got %R", obj);
    return false;
  }
  // Points into `obj` and takes no reference, so the caller must keep `obj` alive for as long as
  // the flag is polled.
  out = &as_cancel(obj)->set;
  return true;
}

PyObject* raise_cancelled() {
  // If the exception type cannot be made, the error from that attempt stays set, so the null
  // result comes with an exception either way.
  if (PyObject* type = cancelled_type()) PyErr_SetString(type, "cancelled");
  return nullptr;
}

}  // namespace morvel::py
