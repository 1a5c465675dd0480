/*
 * Makes the Python type of the shanten kernel, whose constructor and methods both come from the
 * shared `KernelSlots` template.
 */
#include "binding/kernel_methods.hpp"
#include "module/types.hpp"

namespace morvel::py {
namespace {

// Names the getter before its body below, which works because module/types.hpp declares it.
constexpr KernelClass kClass{shanten_kernel_type, "ShantenKernel"};
using Slots = KernelSlots<kClass>;

constexpr char kDoc[] = MORVEL_SIGNATURE_DOC(
    "ShantenKernel", "(payload)",
    "The table-driven shanten kernel, parsed from the shipped table payload.\n"
    "\n"
    "Construct it with the decompressed bytes of `shanten_blocks.bin`. Counts\n"
    "beyond four copies of a kind are refused with a `ValueError`; the caller\n"
    "routes those to the pure path.");

}  // namespace

PyTypeObject* shanten_kernel_type() {
  static PyObject* type = nullptr;
  return heap_type<KernelObject>(type, {"morvel_native.ShantenKernel", kDoc, Slots::new_object, Slots::methods});
}

}  // namespace morvel::py
