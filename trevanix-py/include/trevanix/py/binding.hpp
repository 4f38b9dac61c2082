// The small layer between CPython and the classes of both extension modules
// (`trevanix._native` and `vexora._engine`): owned references, class and
// module attributes, and the argument-error texts every entry point shares.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

namespace trevanix::py {

// One owned reference; released on destruction.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* owned) : p_(owned) {}
  static Ref borrow(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return Ref(borrowed);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(p_);
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// The type name CPython shows in argument errors ("int", "str").
inline const char* type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

// TypeError "'{}' object is not an instance of '{}'" with the short name of
// the object's type, or "'None' is not an instance of '{}'" for None.
// Returns nullptr.
PyObject* instance_error(PyObject* object, const char* expected);

// TypeError for an argument of the wrong type, worded as CPython's own
// argument parser words it: "f() argument 'x' must be ..., not int".
inline PyObject* argument_type_error(const char* function, const char* argument,
                                     const char* expected, PyObject* got) {
  PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", function, argument,
               expected, type_name(got));
  return nullptr;
}

// Splits `(first, *, name=None)`: one required positional argument and one
// optional keyword-only argument. Returns false with a TypeError set.
bool parse_one_and_name(const char* function, const char* first_name, PyObject* args,
                        PyObject* kwargs, PyObject** first, PyObject** name);

// An unsigned 32-bit integer argument: any object with `__index__`. A wrong
// type is a TypeError, a value outside 32 bits an OverflowError, both naming
// the function and the argument. Returns false with the error set.
bool u32_argument(const char* function, const char* argument, PyObject* value, std::uint32_t* out);

// The UTF-8 text of a str, borrowed from the object; false with the error set
// when it cannot be encoded.
bool utf8_view(PyObject* text, std::string_view* out);

// A C++ value held inside a Python object. The object is allocated by
// CPython, so the value is constructed and destroyed in place.
template <class T, class... A>
void construct(T* slot, A&&... args) {
  ::new (static_cast<void*>(slot)) T(std::forward<A>(args)...);
}

// A class made from `spec` the first time it is needed and kept for the
// life of the process, so that every module object (one per interpreter or
// re-import) shares it. Borrowed; nullptr with the error set when it cannot
// be made. Runs with the interpreter lock held.
PyTypeObject* shared_type(PyObject*& cell, PyType_Spec& spec);

// Sets the attribute `name` of a module and appends the name to the
// module's `__all__`, which the first addition creates; so `__all__` lists
// the additions in their order. Does not steal `value`. False with the
// error set, also when `__all__` exists but is no list.
bool add_listed(PyObject* module, const char* name, PyObject* value);

// A plain module object added to `parent` by `add_listed`. It is never
// entered in the interpreter's table of modules, so it is reachable only as
// an attribute and cannot be imported by its dotted name. Its `__name__` is
// `name`; the attribute is the part after the last ".". New reference, or
// nullptr with the error set.
PyObject* attach_namespace(PyObject* parent, const char* name);

// Frees an instance of a heap type whose value was destroyed already; heap
// type instances own a reference to their type.
inline void free_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace trevanix::py
