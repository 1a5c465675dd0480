#include <utility>

#include "../shanten/kernel.hpp"
#include "types.hpp"

namespace morvel::py {
namespace {

struct KernelObject {
  PyObject_HEAD
  Kernel kernel;
};

KernelObject* as_kernel(PyObject* self) { return reinterpret_cast<KernelObject*>(self); }

// Converts counts and checks the 34-entry length, which comes after every other conversion.
bool counts_array(const CountsBuffer& raw, Counts& out) {
  if (raw.size() != kKinds) {
    raise_value_error("counts must have 34 entries, got " + std::to_string(raw.size()));
    return false;
  }
  std::copy(raw.data, raw.data + kKinds, out.begin());
  return true;
}

// Parses the payload before allocating, so a refused payload never makes an object.
PyObject* kernel_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::span<const std::uint8_t> payload;
    if (!payload_argument("ShantenKernel", args, kwargs, payload)) return nullptr;
    auto kernel = Kernel::from_payload(payload);
    if (!kernel) return raise_value_error(kernel.error());
    return allocate<KernelObject>(type, [&](KernelObject* obj) { new (&obj->kernel) Kernel(std::move(*kernel)); });
  });
}

PyObject* shanten_counts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds"};
    PyObject* bound[2];
    if (!bind({"shanten_counts", names, 2}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, shanten_kernel_type(), "ShantenKernel")) return nullptr;
    CountsBuffer raw;
    std::int64_t melds = 0;
    if (!to_counts(bound[0], "counts", raw) || !to_i64(bound[1], "num_melds", melds)) return nullptr;
    Counts counts;
    if (!counts_array(raw, counts)) return nullptr;
    const auto result = as_kernel(self)->kernel.shanten_counts(counts, melds);
    if (!result) return raise_value_error(result.error());
    return PyLong_FromLongLong(*result);
  });
}

PyObject* probe_shantens(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds", "delta"};
    PyObject* bound[3];
    if (!bind({"probe_shantens", names, 3}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, shanten_kernel_type(), "ShantenKernel")) return nullptr;
    CountsBuffer raw;
    std::int64_t melds = 0, delta = 0;
    if (!to_counts(bound[0], "counts", raw) || !to_i64(bound[1], "num_melds", melds) ||
        !to_i64(bound[2], "delta", delta))
      return nullptr;
    Counts counts;
    if (!counts_array(raw, counts)) return nullptr;
    const auto result = as_kernel(self)->kernel.probe_shantens(counts, melds, delta);
    if (!result) return raise_value_error(result.error());
    Ref list(PyList_New(kKinds));
    if (!list) return nullptr;
    for (std::size_t j = 0; j < kKinds; ++j) {
      const auto& entry = (*result)[j];
      PyObject* item = entry ? PyLong_FromLong(*entry) : Py_NewRef(Py_None);
      if (item == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(j), item) < 0)
        return nullptr;
    }
    return list.release();
  });
}

PyMethodDef methods[] = {
    {"shanten_counts", fast(shanten_counts), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("shanten_counts", "($self, counts, num_melds)",
                          "The shanten of concealed counts given the meld count.")},
    {"probe_shantens", fast(probe_shantens), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("probe_shantens", "($self, counts, num_melds, delta)",
                          "The shanten after changing each kind's count by one tile, for every kind.")},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kDoc[] = MORVEL_SIGNATURE_DOC(
    "ShantenKernel", "(payload)",
    "The table-driven shanten kernel, parsed from the shipped table payload.\n"
    "\n"
    "Construct it with the decompressed bytes of `shanten_blocks.bin`. Counts\n"
    "beyond four copies of a kind are refused with a `ValueError`; the caller\n"
    "routes those to the pure path.");

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(kernel_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<KernelObject>)},
    {Py_tp_methods, methods},
    {0, nullptr},
};

PyType_Spec spec = {"morvel_native.ShantenKernel", sizeof(KernelObject), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};

}  // namespace

PyTypeObject* shanten_kernel_type() {
  static PyObject* type = nullptr;
  return lazy_type(type, spec);
}

}  // namespace morvel::py
