/*
 * Matches the arguments of a Python call to the parameters of a signature, and turns single
 * objects into C++ values. Both call styles end in one matcher: bind_call lays a tuple and a dict
 * out flat and hands them to bind, which fills one slot per parameter or raises TypeError. The
 * slots hold borrowed references, so the caller's arguments must outlive their use. The converters
 * take one object each and return false on failure; except for plain_bool, an exception is then
 * set, which note_parameter can extend with the parameter's name.
 */
#include "trevanix/py/arguments.hpp"

#include <cassert>
#include <cstring>
#include <vector>

namespace trevanix::py {
namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": how CPython lists the names of
// missing arguments.
std::string listed_names(const std::string_view* names, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    // With three names, i = 1 is preceded by a comma and i = 2, the last, by a comma and "and";
    // two names get "and" without a comma.
    if (i > 0) out += count == 2 ? " and " : (i + 1 == count ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

}  // namespace

std::string Signature::qualified_name() const {
  std::string out;
  if (!owner_.empty()) {
    out += owner_;
    out += '.';
  }
  out += name_;
  return out;
}

// Fills the slots from the positional values and then from the keywords; a slot that is not
// nullptr counts as taken. Surplus and missing arguments are checked only afterwards, so f(1, 2,
// x=3) on f(a) reports the unknown x, not the surplus 2. On failure some slots may already be
// filled.
bool Signature::bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     std::span<PyObject*> out) const {
  // The checks run in the order CPython runs them for a function written in
  // Python, so the first problem reported is the one it would report.
  assert(out.size() == count_);
  // Must come first: the duplicate test and the search for missing arguments both read nullptr as
  // not given.
  for (PyObject*& slot : out) slot = nullptr;
  const std::size_t given = static_cast<std::size_t>(nargs);
  // With two positional parameters and three values, bound is 2, so the surplus value cannot spill
  // into a keyword-only slot; it is reported further down.
  const std::size_t bound = given < positional_ ? given : positional_;
  for (std::size_t i = 0; i < bound; ++i) out[i] = args[i];

  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(keyword, &size);
    // A keyword that cannot be encoded matches no parameter name.
    if (utf8 == nullptr) PyErr_Clear();
    // One past the last valid index, standing for no match.
    std::size_t found = count_;
    if (utf8 != nullptr) {
      const std::string_view text(utf8, static_cast<std::size_t>(size));
      for (std::size_t i = 0; i < count_; ++i) {
        if (parameters_[i].name == text) found = i;
      }
    }
    if (found == count_) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'",
                   qualified_name().c_str(), keyword);
      return false;
    }
    // For f(a), the call f(1, a=2) ends here, because the positional value already filled slot 0.
    if (out[found] != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%S'",
                   qualified_name().c_str(), keyword);
      return false;
    }
    // Keyword values follow the positional ones in args, in the order of kwnames.
    out[found] = args[nargs + k];
  }

  if (given > positional_) {
    // For f(a, b=1, *, c) called with three positional values and c=4, both counts are 1 and the
    // text reads "f() takes from 1 to 2 positional arguments but 3 positional arguments (and 1
    // keyword-only argument) were given".
    std::size_t defaults = 0;
    for (std::size_t i = 0; i < positional_; ++i) defaults += parameters_[i].required ? 0 : 1;
    std::size_t keyword_only_given = 0;
    for (std::size_t i = positional_; i < count_; ++i) keyword_only_given += out[i] ? 1 : 0;
    std::string takes;
    bool plural = positional_ != 1;
    if (defaults > 0) {
      takes =
          "from " + std::to_string(positional_ - defaults) + " to " + std::to_string(positional_);
      plural = true;
    } else {
      takes = std::to_string(positional_);
    }
    std::string also;
    if (keyword_only_given > 0) {
      also = " positional argument" + std::string(given != 1 ? "s" : "") + " (and " +
             std::to_string(keyword_only_given) + " keyword-only argument" +
             (keyword_only_given != 1 ? "s" : "") + ")";
    }
    PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zd%s %s given",
                 qualified_name().c_str(), takes.c_str(), plural ? "s" : "", nargs, also.c_str(),
                 given == 1 && keyword_only_given == 0 ? "was" : "were");
    return false;
  }

  // Positional parameters are searched first, so a call lacking both kinds names only the
  // positional ones.
  for (const bool keyword_only : {false, true}) {
    std::array<std::string_view, kMaxParameters> missing{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      const Parameter& p = parameters_[i];
      if (p.keyword_only == keyword_only && p.required && out[i] == nullptr)
        missing[count++] = p.name;
    }
    if (count > 0) {
      PyErr_Format(PyExc_TypeError, "%s() missing %zu required %s argument%s: %s",
                   qualified_name().c_str(), count, keyword_only ? "keyword-only" : "positional",
                   count == 1 ? "" : "s", listed_names(missing.data(), count).c_str());
      return false;
    }
  }
  return true;
}

bool Signature::bind_call(PyObject* args, PyObject* kwargs, std::span<PyObject*> out) const {
  // Laid out as a vectorcall: positional values, then keyword values with
  // their names in a tuple. Only the names tuple is owned here.
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  const Py_ssize_t keywords = kwargs == nullptr ? 0 : PyDict_GET_SIZE(kwargs);
  std::vector<PyObject*> flat(static_cast<std::size_t>(nargs + keywords));
  for (Py_ssize_t i = 0; i < nargs; ++i)
    flat[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
  // Stays null without keywords, which bind reads as no keyword names.
  Ref names;
  if (keywords > 0) {
    names = Ref(PyTuple_New(keywords));
    if (!names) return false;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (Py_ssize_t k = 0; PyDict_Next(kwargs, &position, &key, &value); ++k) {
      // PyTuple_SET_ITEM steals a reference while PyDict_Next only lends one, hence the Py_NewRef.
      // Name k must match value nargs + k, since bind pairs them that way.
      PyTuple_SET_ITEM(names.get(), k, Py_NewRef(key));
      flat[static_cast<std::size_t>(nargs + k)] = value;
    }
  }
  return bind(flat.data(), nargs, names.get(), out);
}

namespace {

// The argument's own error matters more than a failure to annotate it, so
// such a failure is dropped.
void add_note(PyObject* exception, const char* name) {
  Ref note(PyUnicode_FromFormat("while processing '%s'", name));
  Ref added(note ? PyObject_CallMethod(exception, "add_note", "O", note.get()) : nullptr);
  if (!added) PyErr_Clear();
}

}  // namespace

bool note_parameter(const char* name) {
#if PY_VERSION_HEX >= 0x030C0000
  // Taking the exception out clears the error indicator, so add_note can call into Python and drop
  // its own errors without losing this one.
  PyObject* raised = PyErr_GetRaisedException();
  if (raised != nullptr) add_note(raised, name);
  PyErr_SetRaisedException(raised);
#else
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // The fetched value need not be an exception instance yet; normalizing makes it one, so that
  // add_note can be called on it.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    add_note(value, name);
  }
  PyErr_Restore(type, value, traceback);
#endif
  return false;
}

bool to_f32(PyObject* value, float* out) {
  const double d = PyFloat_AsDouble(value);
  // -1.0 is also a proper result, so only a pending exception marks a failure.
  if (d == -1.0 && PyErr_Occurred()) return false;
  *out = static_cast<float>(d);
  return true;
}

bool to_text(PyObject* value, std::string* out) {
  if (!PyUnicode_Check(value)) {
    instance_error(value, "str");
    return false;
  }
  std::string_view text;
  if (!utf8_view(value, &text)) return false;
  // Copied, because the view points into the str object's own buffer.
  out->assign(text);
  return true;
}

bool tuple_length_error(Py_ssize_t expected, Py_ssize_t got) {
  PyErr_Format(PyExc_ValueError, "expected tuple of length %zd, but got tuple of length %zd",
               expected, got);
  return false;
}

bool sequence_length_error(Py_ssize_t expected, Py_ssize_t got) {
  PyErr_Format(PyExc_ValueError, "expected a sequence of length %zd (got %zd)", expected, got);
  return false;
}

bool plain_bool(PyObject* value, bool* out) {
  if (PyBool_Check(value)) {
    *out = value == Py_True;
    return true;
  }
  // NumPy 1 names its boolean scalar type "numpy.bool_", NumPy 2 "numpy.bool".
  const char* name = Py_TYPE(value)->tp_name;
  if (std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0) {
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) {
      // A failed truth test counts as not a boolean, and out stays untouched.
      PyErr_Clear();
      return false;
    }
    *out = truth != 0;
    return true;
  }
  return false;
}

}  // namespace trevanix::py
