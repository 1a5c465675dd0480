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

}  // namespace

PyTypeObject* tables_type() {
  static PyObject* type = nullptr;
  return heap_type<KernelObject>(type, {"morvel_analysis._outlook.Tables", kDoc, Slots::new_object, Slots::methods});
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
