/*
 * Turns the arguments of a Python call into plain C++ values, and C++ results and failures back
 * into Python objects and exceptions. Both bind forms clear the output slots, place the positional
 * arguments, then the keywords, and last check the required slots; the conversions then read the
 * borrowed references left there. Failure travels up as false or nullptr with the Python error
 * set, so a caller can return at once. Interned names and the fault exception are built on first
 * use and kept in statics, so callers must hold the interpreter lock.
 */
#include "binding/binding.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace morvel::py {
namespace {

// A signature's names as interned strings, made on its first call and kept for the process:
// keywords arrive interned, so most are found by identity, not by comparing texts. Only
// threads holding the interpreter lock bind, and the lock guards this.
const std::vector<PyObject*>& interned(const Signature& sig) {
  static std::unordered_map<const char* const*, std::vector<PyObject*>> names;
  // The key is the address of the names array, not its text, so that array must stay in place and
  // unchanged for the life of the process.
  auto [it, added] = names.try_emplace(sig.names.data());
  if (added) {
    for (const char* name : sig.names) it->second.push_back(PyUnicode_InternFromString(name));
    // A name that could not be made is found by its text below.
    if (std::find(it->second.begin(), it->second.end(), nullptr) != it->second.end()) PyErr_Clear();
  }
  // The reference stays valid when later signatures are added: growing an unordered_map does not
  // move its elements.
  return it->second;
}

// Returns -1 for an unknown name without setting an error; place_keyword raises it.
Py_ssize_t slot_of(const Signature& sig, PyObject* key) {
  const std::vector<PyObject*>& same = interned(sig);
  for (std::size_t i = 0; i < same.size(); ++i)
    if (same[i] == key) return static_cast<Py_ssize_t>(i);
  // Reached by a key that equals a name but is another object, such as a string built at run time,
  // and by unknown names.
  for (std::size_t i = 0; i < sig.names.size(); ++i)
    if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) == 0) return static_cast<Py_ssize_t>(i);
  return -1;
}

// Needs `out` already cleared by place_positional, since a slot that is not null is taken to mean
// that the argument was given before.
bool place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** out) {
  // Must come before slot_of, whose text comparison accepts only str objects.
  if (!PyUnicode_Check(key)) {
    PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", sig.function);
    return false;
  }
  const Py_ssize_t slot = slot_of(sig, key);
  if (slot < 0) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function, key);
    return false;
  }
  if (out[slot] != nullptr) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.function,
                 sig.names[static_cast<std::size_t>(slot)]);
    return false;
  }
  out[slot] = value;
  return true;
}

// Clears every slot, not just those it fills, so `out` needs room for all names; the keyword step
// and check_required both read null as "not given".
bool place_positional(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject** out) {
  const auto total = static_cast<Py_ssize_t>(sig.names.size());
  for (Py_ssize_t i = 0; i < total; ++i) out[i] = nullptr;
  // The default SIZE_MAX becomes the number of names: with three names the limit is 3, while
  // `positional` = 1 leaves the other two keyword-only.
  const auto positional = static_cast<Py_ssize_t>(std::min(sig.positional, sig.names.size()));
  if (nargs > positional) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zd arguments (%zd given)", sig.function,
                 positional, nargs);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  return true;
}

bool check_required(const Signature& sig, PyObject** out) {
  for (std::size_t i = 0; i < sig.required; ++i)
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", sig.function,
                   sig.names[i], i + 1);
      return false;
    }
  return true;
}

// The type's name for messages; the limited API has no direct access to tp_name.
Ref type_name(PyObject* obj) {
  return Ref(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__"));
}

// Always false, so that a converter can return it directly. If the type's name cannot be read, the
// error from that lookup stands instead.
bool not_a_sequence(PyObject* obj, const char* name, const char* of) {
  Ref tname = type_name(obj);
  if (tname) PyErr_Format(PyExc_TypeError, "%s must be a sequence of %s, not %S", name, of, tname.get());
  return false;
}

// Iterates a general sequence, calling `each` on every item (a borrowed reference).
template <class Each>
bool for_each_item(PyObject* obj, Each&& each) {
  Ref iter(PyObject_GetIter(obj));
  if (!iter) return false;
  while (true) {
    Ref item(PyIter_Next(iter.get()));
    // PyIter_Next gives null both at the end and on failure; only a pending error tells them
    // apart.
    if (!item) return PyErr_Occurred() == nullptr;
    if (!each(item.get())) return false;
  }
}

// Integer value of `obj` through the interpreter's index protocol, as a wide C integer.
bool index_value(PyObject* obj, long long& out, int& overflow) {
  // Declared outside the branch because `obj` may point at the converted integer, which must live
  // until it is read below.
  Ref index;
  if (!PyLong_Check(obj)) {
    index.reset(PyNumber_Index(obj));
    if (!index) return false;
    obj = index.get();
  }
  overflow = 0;
  out = PyLong_AsLongLongAndOverflow(obj, &overflow);
  // True also when the value does not fit, so callers must test `overflow` before they use `out`.
  // A result of -1 is ambiguous: it is the real value -1 if no error is pending, and a failure if
  // one is.
  return !(out == -1 && overflow == 0 && PyErr_Occurred());
}

bool item_u8(PyObject* item, const char* name, std::uint8_t& out) {
  long long value = 0;
  int overflow = 0;
  if (!index_value(item, value, overflow)) return false;
  if (overflow != 0 || value < 0 || value > 255) {
    PyErr_Format(PyExc_OverflowError, "%s items must be 0 to 255", name);
    return false;
  }
  out = static_cast<std::uint8_t>(value);
  return true;
}

}  // namespace

bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** out) {
  if (!place_positional(sig, args, nargs, out)) return false;
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_Size(kwnames);
    // Keyword values follow the positional ones in `args`: for f(a, b, x=c), nargs is 2, kwnames
    // is ("x",) and the value of x is args[2].
    for (Py_ssize_t i = 0; i < count; ++i)
      if (!place_keyword(sig, PyTuple_GetItem(kwnames, i), args[nargs + i], out)) return false;
  }
  // Comes last because a required argument may also arrive by keyword.
  return check_required(sig, out);
}

bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  const Py_ssize_t nargs = PyTuple_Size(args);
  // A negative size means an error is already set; cast to size_t below it would ask for a huge
  // vector.
  if (nargs < 0) return false;
  std::vector<PyObject*> positional(static_cast<std::size_t>(nargs));
  for (Py_ssize_t i = 0; i < nargs; ++i) positional[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  if (!place_positional(sig, positional.data(), nargs, out)) return false;
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value))
      if (!place_keyword(sig, key, value, out)) return false;
  }
  return check_required(sig, out);
}

namespace {

// Shared by the vector and the stack buffer, which offer the same few methods. Any length is
// accepted here, leaving that check to the caller, and after a failure `out` may hold the items
// read so far.
template <class Out>
bool counts_into(PyObject* obj, const char* name, Out& out) {
  out.clear();
  // Tested first because str is itself a sequence and would otherwise fail later with a less
  // helpful message about its items.
  if (PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s must be a sequence of integers, not str", name);
    return false;
  }
  if (PyBytes_Check(obj)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(obj, &data, &size) < 0) return false;
    // Bytes need no range check. Where char is signed, the byte 255 reads as -1 and the conversion
    // to uint8_t makes it 255 again.
    out.assign(data, data + size);
    return true;
  }
  if (PyByteArray_Check(obj)) {
    const char* data = PyByteArray_AsString(obj);
    out.assign(data, data + PyByteArray_Size(obj));
    return true;
  }
  std::uint8_t value = 0;
  if (PyList_Check(obj)) {
    out.reserve(static_cast<std::size_t>(PyList_Size(obj)));
    // The size is read every round, and other items are held while converted: an item's
    // __index__ may change the list. Exact ints run no Python code, so they are read borrowed.
    for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i) {
      PyObject* item = PyList_GetItem(obj, i);
      if (PyLong_CheckExact(item)) {
        if (!item_u8(item, name, value)) return false;
      } else {
        Ref held(Py_NewRef(item));
        if (!item_u8(held.get(), name, value)) return false;
      }
      out.push_back(value);
    }
    return true;
  }
  // A tuple cannot change size or drop items while an __index__ runs, so one size read and
  // borrowed items are enough, unlike for a list.
  if (PyTuple_Check(obj)) {
    const Py_ssize_t size = PyTuple_Size(obj);
    out.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (!item_u8(PyTuple_GetItem(obj, i), name, value)) return false;
      out.push_back(value);
    }
    return true;
  }
  // Refuses iterables without positions, such as sets and generators, which for_each_item alone
  // would accept.
  if (!PySequence_Check(obj)) return not_a_sequence(obj, name, "integers");
  return for_each_item(obj, [&](PyObject* item) {
    if (!item_u8(item, name, value)) return false;
    out.push_back(value);
    return true;
  });
}

}  // namespace

bool to_counts(PyObject* obj, const char* name, std::vector<std::uint8_t>& out) {
  return counts_into(obj, name, out);
}

bool to_counts(PyObject* obj, const char* name, CountsBuffer& out) { return counts_into(obj, name, out); }

bool to_i64(PyObject* obj, const char* name, std::int64_t& out) {
  long long value = 0;
  int overflow = 0;
  if (!index_value(obj, value, overflow)) return false;
  if (overflow != 0) {
    PyErr_Format(PyExc_OverflowError, "%s must fit in a signed 64-bit integer", name);
    return false;
  }
  out = value;
  return true;
}

bool to_u8(PyObject* obj, const char* name, std::uint8_t& out) {
  long long value = 0;
  int overflow = 0;
  if (!index_value(obj, value, overflow)) return false;
  if (overflow != 0 || value < 0 || value > 255) {
    PyErr_Format(PyExc_OverflowError, "%s must be 0 to 255", name);
    return false;
  }
  out = static_cast<std::uint8_t>(value);
  return true;
}

bool to_optional_u32(PyObject* obj, const char* name, std::optional<std::uint32_t>& out) {
  // nullptr is the slot of an omitted argument and None an explicit one; both give an empty
  // optional.
  if (obj == nullptr || obj == Py_None) {
    out.reset();
    return true;
  }
  long long value = 0;
  int overflow = 0;
  if (!index_value(obj, value, overflow)) return false;
  if (overflow != 0 || value < 0 || value > 4294967295LL) {
    PyErr_Format(PyExc_OverflowError, "%s must be 0 to 4294967295", name);
    return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool to_doubles(PyObject* obj, const char* name, std::vector<double>& out) {
  out.clear();
  if (PyUnicode_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "%s must be a sequence of numbers, not str", name);
    return false;
  }
  if (!PySequence_Check(obj)) return not_a_sequence(obj, name, "numbers");
  return for_each_item(obj, [&](PyObject* item) {
    const double value = PyFloat_AsDouble(item);
    // -1.0 is also a valid number, so only a pending error makes it a failure. NaN and infinities
    // pass through.
    if (value == -1.0 && PyErr_Occurred()) return false;
    out.push_back(value);
    return true;
  });
}

bool payload_argument(const char* type_name, PyObject* args, PyObject* kwargs, PyObject*& out) {
  // Static because interned() keeps the array's address as its key. All types share the one entry,
  // as type_name serves only for messages.
  static constexpr const char* names[] = {"payload"};
  PyObject* bound[1];
  if (!bind({type_name, names, 1}, args, kwargs, bound)) return false;
  out = bound[0];
  return true;
}

// The span points into the bytes object without a copy, so it is valid only while the caller keeps
// `payload` alive.
bool payload_bytes(PyObject* payload, std::span<const std::uint8_t>& out) {
  if (!PyBytes_Check(payload)) {
    PyErr_SetString(PyExc_TypeError, "payload must be bytes");
    return false;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(payload, &data, &size) < 0) return false;
  out = {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
  return true;
}

bool payload_argument(const char* type_name, PyObject* args, PyObject* kwargs,
                      std::span<const std::uint8_t>& out) {
  PyObject* payload = nullptr;
  return payload_argument(type_name, args, kwargs, payload) && payload_bytes(payload, out);
}

// Returns a borrowed pointer, as `slot` keeps the reference. If creation fails, `slot` stays null,
// the error is set, and the next call tries again.
PyTypeObject* heap_type(PyObject*& slot, const TypeParts& parts, int basic_size, destructor dealloc) {
  if (slot == nullptr) {
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(parts.doc)},
        {Py_tp_new, reinterpret_cast<void*>(parts.make)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_methods, parts.methods},
        {0, nullptr},
    };
    PyType_Spec spec = {parts.qualified_name, basic_size, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    slot = PyType_FromSpec(&spec);
  }
  return reinterpret_cast<PyTypeObject*>(slot);
}

bool check_receiver(PyObject* obj, PyTypeObject* type, const char* type_name_text) {
  if (obj != nullptr && PyObject_TypeCheck(obj, type)) return true;
  PyErr_Format(PyExc_TypeError, "the receiver must be a %s", type_name_text);
  return false;
}

bool in_main_interpreter(const char* module) {
  // The main interpreter's id is always 0. Refusing by id rather than by whoever imported
  // first keeps a sub-interpreter that imports first from locking the main one out.
  const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return false;
  if (interpreter == 0) return true;
  PyErr_Format(PyExc_ImportError, "%s does not support sub-interpreters", module);
  return false;
}

bool add_type(PyObject* module, const char* name, PyTypeObject* type) {
  if (type == nullptr) return false;
  // Adds a reference of the module's own, so the one kept in the type's slot is untouched.
  return PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type)) == 0;
}

PyObject* float_list(std::span<const double> values) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyFloat_FromDouble(values[i]);
    // PyList_SetItem takes over the item's reference even when it fails, so the item is not
    // released here; on an early return `list` frees what was filled.
    if (item == nullptr || PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item) < 0) return nullptr;
  }
  return list.release();
}

// Eight bytes per value in the machine's own byte order, so three values give 24 bytes and an
// empty span gives empty bytes.
PyObject* packed_doubles(std::span<const double> values) {
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                   static_cast<Py_ssize_t>(values.size_bytes()));
}

// Always returns nullptr, so a method can raise and return in one statement.
PyObject* raise_value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

namespace {

// Only the pointer is kept, so the text must outlive the first call of panic_type.
const char* panic_name = nullptr;

}  // namespace

void set_panic_name(const char* qualified_name) { panic_name = qualified_name; }

PyObject* panic_type() {
  // Created on first use and kept for the life of the process, like the type objects.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    if (panic_name == nullptr) {
      PyErr_SetString(PyExc_SystemError, "the extension's fault exception has no name");
      return nullptr;
    }
    type = PyErr_NewExceptionWithDoc(
        panic_name, "A broken internal invariant of the extension; never raised for bad input.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

PyObject* raise_panic(const char* message) {
  PyObject* type = panic_type();
  // Without a type, the error panic_type has set is left to propagate.
  if (type != nullptr) PyErr_SetString(type, message);
  return nullptr;
}

}  // namespace morvel::py
