// The shanten methods, written once for every class whose instances answer them from a kernel
// (morvel_native.ShantenKernel, the companion's Tables): each such class shares this layout
// and names itself through a `KernelClass`.
#pragma once

#include <memory>

#include "binding/binding.hpp"
#include "shanten/kernel.hpp"

namespace morvel::py {

struct KernelObject {
  PyObject_HEAD
  std::shared_ptr<const Kernel> kernel;  // never changes; solvers and rankers may share it
};

// The class a method serves: its type, for the receiver check, and its name, for messages.
struct KernelClass {
  PyTypeObject* (*type)();
  const char* name;
};

// The tables of a `bytes` payload; nullptr with ValueError (the parser's message) if refused.
std::shared_ptr<const Kernel> parse_tables(std::span<const std::uint8_t> payload);
// A new instance of `type` holding `kernel`, or nullptr with the error set.
PyObject* kernel_object(PyTypeObject* type, std::shared_ptr<const Kernel> kernel);

PyObject* kernel_new(const KernelClass& cls, PyTypeObject* type, PyObject* args, PyObject* kwargs);
// A question of one shanten value, `counts` and `num_melds` bound as `name` binds them.
using ShantenQuestion = Outcome<std::int64_t> (Kernel::*)(const Counts&, std::int64_t) const;
PyObject* shanten_question(const KernelClass& cls, const char* name, ShantenQuestion ask, PyObject* self,
                           PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* shanten_counts(const KernelClass& cls, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames);
PyObject* probe_shantens(const KernelClass& cls, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames);

// A probe as Python sees it: a new list of 34 ints, None where absent; nullptr with the error set.
PyObject* probe_list(const ProbeResult& probe);
// The probe packed, for a caller that converts on first read: 34 bytes, each the shanten plus
// one, kPackedNone where the probe gives None.
inline constexpr unsigned char kPackedNone = 255;
PyObject* packed_probe(const ProbeResult& probe);
// What each byte of a packed probe stands for, as a new tuple of 256 ints and None: the one
// place a reader learns the packing.
PyObject* packed_probe_values();

// The slots of one class, bound to it.
template <const KernelClass& Class>
struct KernelSlots {
  // Parses the payload before allocating, so a refused payload never makes an object.
  static PyObject* new_object(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kernel_new(Class, type, args, kwargs);
  }
  static PyObject* shanten_counts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::shanten_counts(Class, self, args, nargs, kwnames);
  }
  static PyObject* probe_shantens(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::probe_shantens(Class, self, args, nargs, kwnames);
  }

  static inline PyMethodDef methods[] = {
      {"shanten_counts", fast(shanten_counts), METH_FASTCALL | METH_KEYWORDS,
       MORVEL_SIGNATURE_DOC("shanten_counts", "($self, counts, num_melds)",
                            "The shanten of concealed counts given the meld count.")},
      {"probe_shantens", fast(probe_shantens), METH_FASTCALL | METH_KEYWORDS,
       MORVEL_SIGNATURE_DOC("probe_shantens", "($self, counts, num_melds, delta)",
                            "The shanten after changing each kind's count by one tile, for every kind.")},
      {nullptr, nullptr, 0, nullptr},
  };
};

}  // namespace morvel::py
