#include "binding/kernel_methods.hpp"
#include "companion/types.hpp"

namespace morvel::py {
namespace {

constexpr KernelClass kClass{tables_type, "Tables"};
using Slots = KernelSlots<kClass>;

constexpr char kDoc[] = MORVEL_SIGNATURE_DOC(
    "Tables", "(payload)",
    "The shanten tables parsed from the shipped table payload, immutable, and\n"
    "shared by every `Solver` and `DiscardRanker` built from them.\n"
    "\n"
    "Construct it with the decompressed bytes of `shanten_blocks.bin`. It answers\n"
    "the shanten questions as `morvel_native.ShantenKernel` does; any number of\n"
    "threads may ask at once.");

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(Slots::new_object)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<KernelObject>)},
    {Py_tp_methods, Slots::methods},
    {0, nullptr},
};

PyType_Spec spec = {"morvel_analysis._outlook.Tables", sizeof(KernelObject), 0,
                    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};

}  // namespace

PyTypeObject* tables_type() {
  static PyObject* type = nullptr;
  return lazy_type(type, spec);
}

std::shared_ptr<const Kernel> payload_kernel(const char* type_name, PyObject* args, PyObject* kwargs) {
  PyObject* payload = nullptr;
  if (!payload_argument(type_name, args, kwargs, payload)) return nullptr;
  PyTypeObject* tables = tables_type();
  if (tables == nullptr) return nullptr;
  if (PyObject_TypeCheck(payload, tables)) return reinterpret_cast<KernelObject*>(payload)->kernel;
  std::span<const std::uint8_t> bytes;
  if (!payload_bytes(payload, bytes)) return nullptr;
  return parse_tables(bytes);
}

}  // namespace morvel::py
