// The argument binder and the typed conversions of the extension modules.
//
// A function's text signature is the one description of its parameters: it
// is stored (with "\n--\n\n") as the function's documentation, from which
// CPython derives `__text_signature__`, and the binder reads the names, the
// defaults and the keyword-only marker from the same text at compile time,
// so the two cannot drift apart. Binding errors read as CPython's own for a
// function written in Python.
//
// A conversion raises its own exception; `argument` adds the note "while
// processing '{}'" naming the parameter, so a caller sees which argument
// failed without the message being rewritten.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "trevanix/py/binding.hpp"

namespace trevanix::py {

struct Parameter {
  std::string_view name;
  bool required = false;
  bool keyword_only = false;
};

class Signature {
 public:
  static constexpr std::size_t kMaxParameters = 16;

  // `doc` is "name(a, b=..., *, c, d=None)\n--\n\n"; a leading "$self"
  // parameter is the bound object and is not bound here. `owner` names the
  // class of a method, for the messages ("ScalarExpr.clamp()"). A malformed
  // text does not compile.
  consteval explicit Signature(const char* doc, std::string_view owner = {}) : owner_(owner) {
    const std::string_view text(doc);
    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')');
    if (open == 0 || open == std::string_view::npos || close == std::string_view::npos ||
        close < open || text.substr(close + 1) != "\n--\n\n") {
      malformed();
    }
    name_ = text.substr(0, open);
    bool keyword_only = false;
    std::size_t at = open + 1;
    while (at < close) {
      std::size_t end = text.find(',', at);
      if (end == std::string_view::npos || end > close) end = close;
      std::string_view item = text.substr(at, end - at);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      at = end + 1;
      if (item == "*") {
        keyword_only = true;
        continue;
      }
      if (item == "$self" && count_ == 0 && !keyword_only) continue;
      const std::size_t equals = item.find('=');
      const std::string_view name = item.substr(0, equals);
      if (name.empty() || count_ == kMaxParameters) malformed();
      parameters_[count_] = Parameter{name, equals == std::string_view::npos, keyword_only};
      if (!keyword_only) positional_ = count_ + 1;
      ++count_;
    }
  }

  constexpr std::string_view name() const { return name_; }
  constexpr std::string_view owner() const { return owner_; }
  constexpr std::size_t size() const { return count_; }
  // The parameters before the "*", which come first.
  constexpr std::size_t positional() const { return positional_; }
  constexpr const Parameter& operator[](std::size_t i) const { return parameters_[i]; }

  // Binds a vectorcall's arguments (`METH_FASTCALL | METH_KEYWORDS`) to the
  // parameters in their order. `out` has one slot per parameter; it receives
  // borrowed references, and nullptr for an optional parameter not given.
  // False with TypeError set for a missing required argument, an unknown
  // keyword, an argument given twice, or more positional arguments than the
  // signature has before its "*".
  bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
            std::span<PyObject*> out) const;
  // The same for a classic call (`tp_new`): the positional tuple and the
  // keyword dict, or nullptr for no keywords. The references in `out` are
  // borrowed from `args` and `kwargs`.
  bool bind_call(PyObject* args, PyObject* kwargs, std::span<PyObject*> out) const;

 private:
  [[noreturn]] static void malformed() { throw "malformed text signature"; }

  std::string qualified_name() const;

  std::string_view owner_;
  std::string_view name_;
  std::array<Parameter, kMaxParameters> parameters_{};
  std::size_t count_ = 0;
  std::size_t positional_ = 0;
};

// Adds the note "while processing '{name}'" to the exception being raised.
// Always false, so a caller can `return note_parameter(...)`.
bool note_parameter(const char* name);

// Converts one bound argument; on failure the conversion's own exception is
// raised with the note naming the parameter.
template <class T, class Convert>
bool argument(const char* name, PyObject* value, Convert convert, T* out) {
  if (convert(value, out)) return true;
  return note_parameter(name);
}

// --- conversions: false with the conversion's own exception set ------------

// Anything the interpreter converts to a double (float, int, bool, objects
// with `__float__` or `__index__`), narrowed to 32 bits; a value beyond the
// f32 range becomes an infinity. TypeError otherwise.
bool to_f32(PyObject* value, float* out);

// A `str` as UTF-8; TypeError "'{}' object is not an instance of 'str'"
// otherwise (a subclass of str is accepted).
bool to_text(PyObject* value, std::string* out);

// An integer as a `T`: anything with `__index__` (True and False count as 1
// and 0; a float is refused with the interpreter's TypeError). An int
// beyond the signed 64-bit range raises the interpreter's OverflowError;
// any other value outside `T` (every negative value included) raises
// OverflowError "out of range integral type conversion attempted".
template <class T>
bool to_unsigned(PyObject* value, T* out) {
  static_assert(std::numeric_limits<T>::is_integer && !std::numeric_limits<T>::is_signed &&
                sizeof(T) <= 4);
  Ref integer(PyNumber_Index(value));
  if (!integer) return false;
  const long long v = PyLong_AsLongLong(integer.get());
  if (v == -1 && PyErr_Occurred()) return false;
  if (static_cast<unsigned long long>(v) > std::numeric_limits<T>::max()) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  *out = static_cast<T>(v);
  return true;
}

// One 8-bit colour channel, 0 to 255.
inline bool to_channel(PyObject* value, std::uint8_t* out) { return to_unsigned(value, out); }

// ValueError "expected tuple of length {}, but got tuple of length {}".
bool tuple_length_error(Py_ssize_t expected, Py_ssize_t got);
// ValueError "expected a sequence of length {} (got {})".
bool sequence_length_error(Py_ssize_t expected, Py_ssize_t got);

// A tuple (or tuple subclass; never a list) of exactly N elements, each
// converted by `element`: arguments of fixed arity (coordinates, channels,
// domains) are tuples so that a list is never taken for one.
template <std::size_t N, class T, class Element>
bool to_tuple(PyObject* value, std::array<T, N>* out, Element element) {
  if (!PyTuple_Check(value)) {
    instance_error(value, "tuple");
    return false;
  }
  const Py_ssize_t size = PyTuple_GET_SIZE(value);
  if (size != static_cast<Py_ssize_t>(N)) return tuple_length_error(N, size);
  for (std::size_t i = 0; i < N; ++i) {
    if (!element(PyTuple_GET_ITEM(value, i), &(*out)[i])) return false;
  }
  return true;
}

// The length of a sequence given as an argument; -1 with TypeError set for
// anything else. A `str` is refused even though it is a sequence: its
// characters are never meant as the items.
inline Py_ssize_t sequence_size(PyObject* value) {
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "a str is not accepted where a sequence is expected");
    return -1;
  }
  if (!PySequence_Check(value)) {
    instance_error(value, "Sequence");
    return -1;
  }
  return PySequence_Size(value);
}

// Any sequence but a `str` of exactly N elements (list or tuple alike), each
// converted by `element`.
template <std::size_t N, class T, class Element>
bool to_sequence(PyObject* value, std::array<T, N>* out, Element element) {
  const Py_ssize_t size = sequence_size(value);
  if (size < 0) return false;
  if (size != static_cast<Py_ssize_t>(N)) return sequence_length_error(N, size);
  for (std::size_t i = 0; i < N; ++i) {
    Ref item(PySequence_GetItem(value, static_cast<Py_ssize_t>(i)));
    if (!item || !element(item.get(), &(*out)[i])) return false;
  }
  return true;
}

inline bool to_rgb(PyObject* value, std::array<std::uint8_t, 3>* out) {
  return to_tuple(value, out, to_channel);
}

// Whether an object is a Python bool or a NumPy boolean scalar, and its
// value; NumPy is recognised by its type's name, never imported. Sets no
// error.
bool plain_bool(PyObject* value, bool* out);

}  // namespace trevanix::py
