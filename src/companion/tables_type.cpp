/*
 * Gives Python an immutable holder of parsed shanten tables and lets other types of the package
 * build on them. Its questions go through shared kernel helpers, with one more added here for the
 * regular form. The payload function at the end serves constructors: it recognises a holder and
 * shares its kernel, or parses raw bytes into a new one.
 */
#include "binding/kernel_methods.hpp"
#include "companion/types.hpp"

namespace morvel::py {
namespace {

constexpr KernelClass kClass{tables_type, "Tables"};
using Slots = KernelSlots<kClass>;

// The member pointer selects which count the shared helper asks of the kernel; the name is passed
// along with it.
PyObject* regular_shanten(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return shanten_question(kClass, "regular_shanten", &Kernel::regular_shanten_counts, self, args, nargs, kwnames);
}

PyMethodDef methods[] = {
    Slots::methods[0],
    Slots::methods[1],
    {"regular_shanten", fast(regular_shanten), METH_FASTCALL | METH_KEYWORDS,
     MORVEL_SIGNATURE_DOC("regular_shanten", "($self, counts, num_melds)",
                          "The shanten of the four-sets-and-a-pair form alone, leaving out seven pairs\n"
                          "and thirteen orphans; refused as `shanten_counts` refuses.")},
    {nullptr, nullptr, 0, nullptr},
};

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
  return heap_type<KernelObject>(type, {"morvel_analysis._outlook.Tables", kDoc, Slots::new_object, methods});
}

// Gives the kernel for a constructor's single payload argument, or null, which callers must test
// before use.
std::shared_ptr<const Kernel> payload_kernel(const char* type_name, PyObject* args, PyObject* kwargs) {
  PyObject* payload = nullptr;
  if (!payload_argument(type_name, args, kwargs, payload)) return nullptr;
  // The type is made on demand, so it is fetched, and its failure handled, before the payload can
  // be compared with it.
  PyTypeObject* tables = tables_type();
  if (tables == nullptr) return nullptr;
  // Instances of subclasses pass too. Returning the shared_ptr by value adds an owner, so the
  // kernel stays alive even if the Tables object is destroyed first.
  if (PyObject_TypeCheck(payload, tables)) return reinterpret_cast<KernelObject*>(payload)->kernel;
  std::span<const std::uint8_t> bytes;
  if (!payload_bytes(payload, bytes)) return nullptr;
  return parse_tables(bytes);
}

}  // namespace morvel::py
