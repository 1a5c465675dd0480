// The small binding layer both extension modules are built from: argument binding for fast
// calls with keywords, conversions to plain C++ values, and error raising. Only the binding
// folders include Python, and only the stable ABI.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvel::py {

// A method's parameter list: names in order; the first `required` must be given.
struct Signature {
  const char* function;
  std::span<const char* const> names;
  std::size_t required;
  // How many of the names may be given by position; the rest are keyword-only.
  std::size_t positional = SIZE_MAX;
};

// Fills `out` (one slot per name, nullptr where omitted) with borrowed references.
// Returns false with TypeError set on a binding failure.
bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** out);
// The same for the tuple-and-dict form the constructor slot receives.
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Up to 34 counts on the stack; a longer sequence is still counted, so that the caller can
// report its true length.
struct CountsBuffer {
  std::uint8_t data[34];
  std::size_t count = 0;
  void clear() { count = 0; }
  void reserve(std::size_t) {}
  void push_back(std::uint8_t v) {
    if (count < sizeof data) data[count] = v;
    ++count;
  }
  template <class It>
  void assign(It first, It last) {
    for (count = 0; first != last; ++first) push_back(static_cast<std::uint8_t>(*first));
  }
  std::size_t size() const { return count; }
};

// Conversions return false with the interpreter's error set.
bool to_counts(PyObject* obj, const char* name, std::vector<std::uint8_t>& out);
bool to_counts(PyObject* obj, const char* name, CountsBuffer& out);
bool to_i64(PyObject* obj, const char* name, std::int64_t& out);
bool to_u8(PyObject* obj, const char* name, std::uint8_t& out);
bool to_optional_u32(PyObject* obj, const char* name, std::optional<std::uint32_t>& out);
bool to_doubles(PyObject* obj, const char* name, std::vector<double>& out);

// Whether `obj` is an instance of `type` (or of a subtype); raises TypeError if not.
bool check_receiver(PyObject* obj, PyTypeObject* type, const char* type_name);

PyObject* raise_value_error(const std::string& message);
// The module's exception for broken internal invariants; derived from BaseException so that
// `except Exception` does not swallow it. Made on first use and kept for the process.
PyObject* raise_panic(const char* message);
PyObject* panic_type();
// Names that exception ("package.module.InternalFault"). Each module's init function calls it
// before it makes anything that could raise; every shared object has its own copy of this
// layer, so the name is that module's alone.
void set_panic_name(const char* qualified_name);

// Runs `body` and keeps C++ exceptions from crossing into the interpreter. A thread the
// interpreter ends while it finalizes (pthread_exit, when a daemon thread takes the lock back)
// is unwound by force up to its start; that unwind is no C++ exception (current_exception()
// cannot hold it) and passes through. Hence no noexcept here, nor on any frame of ours
// between the lock and the interpreter.
template <class Body>
PyObject* guarded(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_panic(e.what());
  } catch (...) {
    if (!std::current_exception()) throw;
    return raise_panic("unknown internal fault");
  }
}

// A new reference released at scope exit.
class Ref {
 public:
  explicit Ref(PyObject* obj = nullptr) noexcept : obj_(obj) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : obj_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Ref() { Py_XDECREF(obj_); }
  PyObject* get() const noexcept { return obj_; }
  void reset(PyObject* obj) noexcept {
    Py_XDECREF(obj_);
    obj_ = obj;
  }
  PyObject* release() noexcept {
    PyObject* o = obj_;
    obj_ = nullptr;
    return o;
  }
  explicit operator bool() const noexcept { return obj_ != nullptr; }

 private:
  PyObject* obj_;
};

// A method of the fast-call-with-keywords form as the method table stores it.
template <class F>
PyCFunction fast(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

// A constructor's single `payload` argument, bound by position or keyword (borrowed); false
// with the error set.
bool payload_argument(const char* type_name, PyObject* args, PyObject* kwargs, PyObject*& out);
// The raw bytes of a payload, which must be a `bytes` object; false with the error set.
bool payload_bytes(PyObject* payload, std::span<const std::uint8_t>& out);
// Both at once.
bool payload_argument(const char* type_name, PyObject* args, PyObject* kwargs,
                      std::span<const std::uint8_t>& out);

// A new instance from the type's allocation slot, its C++ part built by `init` in place.
template <class Obj, class Init>
PyObject* allocate(PyTypeObject* type, Init&& init) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self != nullptr) init(reinterpret_cast<Obj*>(self));
  return self;
}

// Destroys what `allocate` built, frees the object through the type's free slot and drops
// the reference to the type that instances of heap types own.
template <class Obj>
void deallocate(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<Obj*>(self)->~Obj();
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  Py_DECREF(type);
}

// Exclusive use of one object for the length of a call, through its access word (0 free, -1
// held). Taken before any argument is converted, since conversion can run Python code that
// calls back into the same object; a busy object raises RuntimeError with `busy`.
class Access {
 public:
  Access(std::atomic<long>& word, const char* busy) : word_(word) {
    long expected = 0;
    held_ = word_.compare_exchange_strong(expected, -1);
    if (!held_) PyErr_SetString(PyExc_RuntimeError, busy);
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;
  ~Access() {
    if (held_) word_.store(0);
  }
  explicit operator bool() const { return held_; }

 private:
  std::atomic<long>& word_;
  bool held_;
};

// A new list of Python floats, or nullptr with the error set.
PyObject* float_list(std::span<const double> values);
// The same values as bytes of native doubles (`memoryview(b).cast('d')` reads them).
PyObject* packed_doubles(std::span<const double> values);

// True in the main interpreter. Elsewhere false, with ImportError "{module} does not support
// sub-interpreters" set (or the interpreter's own error): module and type objects are made once
// per process, in the main interpreter, and no other may be handed them.
bool in_main_interpreter(const char* module);

// Adds `type` to `module` as `name`; false with the error set, also when `type` is nullptr.
bool add_type(PyObject* module, const char* name, PyTypeObject* type);

// The parts that tell one class of instances `Obj` from another. The name must outlive the
// type (before 3.11 the type points at it), so it is a literal; the rest is copied.
struct TypeParts {
  const char* qualified_name;
  const char* doc;  // in the signature form
  newfunc make;
  PyMethodDef* methods;
};

// A heap type of instances `Obj` (destroyed by `deallocate<Obj>`), made the first time it is
// asked for and kept for the process in `slot`.
PyTypeObject* heap_type(PyObject*& slot, const TypeParts& parts, int basic_size, destructor dealloc);
template <class Obj>
PyTypeObject* heap_type(PyObject*& slot, const TypeParts& parts) {
  return heap_type(slot, parts, static_cast<int>(sizeof(Obj)), deallocate<Obj>);
}

// Text of a type docstring or method docstring in the interpreter's signature form.
#define MORVEL_SIGNATURE_DOC(name, signature, doc) name signature "\n--\n\n" doc

}  // namespace morvel::py
