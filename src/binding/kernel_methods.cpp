/*
 * Turns Python calls into kernel questions and the kernel's answers into Python objects. A method
 * binds its arguments, checks the receiver, converts the arguments in parameter order and only
 * then asks the kernel, whose refusal becomes a ValueError. Construction runs from payload to
 * shared kernel to object, so an instance is made only around a kernel that parsed. The methods
 * reach the kernel through a const reference and, unlike the solver's methods, hold no access word
 * while they run.
 */
#include "binding/kernel_methods.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace morvel::py {
namespace {

// The cast checks nothing, so `check_receiver` must have passed first: a `self` of another type
// would be read with the wrong layout.
const Kernel& kernel_of(PyObject* self) { return *reinterpret_cast<KernelObject*>(self)->kernel; }

// Converts counts and checks the 34-entry length, which comes after every other conversion.
bool counts_array(const CountsBuffer& raw, Counts& out) {
  // Must stay ahead of the copy, which reads kKinds entries whatever the size: 33 entries would be
  // read past their end, and 35 would silently lose the last.
  if (raw.size() != kKinds) {
    raise_value_error("counts must have 34 entries, got " + std::to_string(raw.size()));
    return false;
  }
  std::copy(raw.data, raw.data + kKinds, out.begin());
  return true;
}

}  // namespace

std::shared_ptr<const Kernel> parse_tables(std::span<const std::uint8_t> payload) {
  auto kernel = Kernel::from_payload(payload);
  if (!kernel) {
    raise_value_error(kernel.error().message);
    return nullptr;
  }
  // Moves the parsed kernel into shared ownership, so that later holders share one set of tables
  // instead of copying it.
  return std::make_shared<const Kernel>(std::move(*kernel));
}

PyObject* kernel_object(PyTypeObject* type, std::shared_ptr<const Kernel> kernel) {
  return allocate<KernelObject>(type, [&](KernelObject* obj) {
    // Placement new starts the pointer's lifetime; a plain assignment would first try to release
    // whatever the unconstructed bytes seemed to hold.
    new (&obj->kernel) std::shared_ptr<const Kernel>(std::move(kernel));
  });
}

PyObject* kernel_new(const KernelClass& cls, PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    std::span<const std::uint8_t> payload;
    if (!payload_argument(cls.name, args, kwargs, payload)) return nullptr;
    auto kernel = parse_tables(payload);
    if (!kernel) return nullptr;
    return kernel_object(type, std::move(kernel));
  });
}

// `ask` points to a Kernel member function, so each method that yields one shanten value can reuse
// this binding, conversion and error handling.
PyObject* shanten_question(const KernelClass& cls, const char* name, ShantenQuestion ask, PyObject* self,
                           PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds"};
    PyObject* bound[2];
    if (!bind({name, names, 2}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, cls.type(), cls.name)) return nullptr;
    CountsBuffer raw;
    std::int64_t melds = 0;
    // The conversions stop at the first failure, so the leftmost bad argument is the one reported.
    // The length comes last: 33 counts together with an unconvertible `num_melds` reports
    // `num_melds`.
    if (!to_counts(bound[0], "counts", raw) || !to_i64(bound[1], "num_melds", melds)) return nullptr;
    Counts counts;
    if (!counts_array(raw, counts)) return nullptr;
    const auto result = (kernel_of(self).*ask)(counts, melds);
    if (!result) return raise_value_error(result.error().message);
    return PyLong_FromLongLong(*result);
  });
}

PyObject* shanten_counts(const KernelClass& cls, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return shanten_question(cls, "shanten_counts", &Kernel::shanten_counts, self, args, nargs, kwnames);
}

PyObject* probe_shantens(const KernelClass& cls, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"counts", "num_melds", "delta"};
    PyObject* bound[3];
    if (!bind({"probe_shantens", names, 3}, args, nargs, kwnames, bound)) return nullptr;
    if (!check_receiver(self, cls.type(), cls.name)) return nullptr;
    CountsBuffer raw;
    std::int64_t melds = 0, delta = 0;
    if (!to_counts(bound[0], "counts", raw) || !to_i64(bound[1], "num_melds", melds) ||
        !to_i64(bound[2], "delta", delta))
      return nullptr;
    Counts counts;
    if (!counts_array(raw, counts)) return nullptr;
    const auto result = kernel_of(self).probe_shantens(counts, melds, delta);
    if (!result) return raise_value_error(result.error().message);
    return probe_list(*result);
  });
}

PyObject* probe_list(const ProbeResult& probe) {
  Ref list(PyList_New(kKinds));
  if (!list) return nullptr;
  for (std::size_t j = 0; j < kKinds; ++j) {
    const auto& entry = probe[j];
    // Tests whether a value is present, not what it is, so a shanten of 0 stays an int and does
    // not become None.
    PyObject* item = entry ? PyLong_FromLong(*entry) : Py_NewRef(Py_None);
    // PyList_SetItem takes over `item` even when it fails, so there is nothing to release here;
    // `list` drops the partly filled list on the early return.
    if (item == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(j), item) < 0) return nullptr;
  }
  return list.release();
}

PyObject* packed_probe(const ProbeResult& probe) {
  char bytes[kKinds];
  // Adding one lets -1 fit in a byte as 0, and 3 becomes 4. A present value must lie between -1
  // and 253, since 254 would pack as 255 and read as absent.
  for (std::size_t j = 0; j < kKinds; ++j)
    bytes[j] = static_cast<char>(probe[j] ? static_cast<unsigned char>(*probe[j] + 1) : kPackedNone);
  return PyBytes_FromStringAndSize(bytes, kKinds);
}

PyObject* packed_probe_values() {
  Ref values(PyTuple_New(256));
  if (!values) return nullptr;
  for (unsigned b = 0; b < 256; ++b) {
    // Undoes the shift of `packed_probe`: byte 0 gives -1, byte 4 gives 3, byte 254 gives 253, and
    // byte 255 gives None. The two must change together.
    PyObject* item = b == kPackedNone ? Py_NewRef(Py_None) : PyLong_FromLong(static_cast<long>(b) - 1);
    if (item == nullptr || PyTuple_SetItem(values.get(), static_cast<Py_ssize_t>(b), item) < 0) return nullptr;
  }
  return values.release();
}

}  // namespace morvel::py
