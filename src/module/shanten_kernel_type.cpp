#include "binding/kernel_methods.hpp"
#include "module/types.hpp"

namespace morvel::py {
namespace {

constexpr KernelClass kClass{shanten_kernel_type, "ShantenKernel"};
using Slots = KernelSlots<kClass>;

constexpr char kDoc[] = MORVEL_SIGNATURE_DOC(
    "ShantenKernel", "(payload)",
    "The table-driven shanten kernel, parsed from the shipped table payload.\n"
    "\n"
    "Construct it with the decompressed bytes of `shanten_blocks.bin`. Counts\n"
    "beyond four copies of a kind are refused with a `ValueError`; the caller\n"
    "routes those to the pure path.");

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(Slots::new_object)},
    {Py_tp_dealloc, reinterpret_cast<void*>(deallocate<KernelObject>)},
    {Py_tp_methods, Slots::methods},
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
