/*
 * Turns Python input into a parsed Structure, through the function `read` or through a Reader that
 * keeps its bytes for later. Content goes through PythonBytes and parse_content, paths through
 * read_path, and both meet in structure_or_error, which gives a Structure or raises ValueError.
 * Python objects are checked and converted while the interpreter lock is held; the parse then runs
 * without it, on C++ data alone. Whatever the parse looks at must therefore be owned by the call
 * and stay unchanged until the lock is back.
 */
#include "reader.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structure_types.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/read_path.hpp"

namespace trevanix::py {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The bytes a Reader holds: a referenced bytes object, or a copy of a
// bytearray's content (a bytearray may change after the Reader is made).
// Only ever released with the interpreter lock held, since it may own a
// Python reference.
class PythonBytes {
 public:
  // A bytes object is immutable, so holding a reference is enough and its content is not copied. A
  // bytearray can be resized or rewritten by other Python code, even while a parse runs without
  // the lock, so its content is copied first and the view points at the copy.
  static std::shared_ptr<const PythonBytes> of(PyObject* data) {
    auto held = std::make_shared<PythonBytes>();
    if (PyBytes_Check(data)) {
      held->object_ = Ref::borrow(data);
      held->view_ = Bytes(reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(data)),
                          static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
    } else {
      const auto* start = reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(data));
      held->copy_.assign(start, start + PyByteArray_GET_SIZE(data));
      // Set only after the copy is filled, since assign allocates the storage the view points
      // into. Nothing changes `copy_` afterwards, which keeps the view valid.
      held->view_ = Bytes(held->copy_);
    }
    return held;
  }
  Bytes bytes() const { return view_; }

 private:
  Ref object_;
  std::vector<std::uint8_t> copy_;
  Bytes view_;
};

core::ReadOptions read_options(bool file_bonds_only) {
  core::ReadOptions options;
  options.file_bonds_only = file_bonds_only;
  return options;
}

// Takes the outcome by value so that the parsed structure can be moved out of it. It creates
// Python objects, so the interpreter lock must be held.
PyObject* structure_or_error(ReadOutcome outcome) {
  if (!outcome) return findings_error(outcome.error());
  return make_structure(std::move(outcome.value().structure));
}

// Checks `name` (None or str); the UTF-8 text when it is a str.
bool convert_name(const char* function, PyObject* name, std::optional<std::string>* out) {
  // None counts as success and leaves `out` empty, which callers read as no name given. A str is
  // copied into `out`, so the text outlives the Python object and can be read without the lock.
  if (name == Py_None) return true;
  if (!PyUnicode_Check(name)) {
    argument_type_error(function, "name", "str or None", name);
    return false;
  }
  std::string_view text;
  if (!utf8_view(name, &text)) return false;
  out->emplace(text);
  return true;
}

// Owns both arguments for the whole call. `held` is passed by value so that its last reference,
// which may release a Python object, is dropped at return, after the lock has been taken back.
PyObject* parse_content(std::shared_ptr<const PythonBytes> held, std::optional<std::string> name,
                        bool file_bonds_only) {
  // Declared out here because the macro pair below opens and closes a block, and a variable made
  // inside would be gone before the result is used. The empty findings are a placeholder that the
  // parse overwrites.
  ReadOutcome outcome = core::err(core::Findings{});
  Py_BEGIN_ALLOW_THREADS
  std::optional<std::string_view> name_view;
  if (name) name_view = *name;
  outcome = read_buffer(held->bytes(), name_view, read_options(file_bonds_only));
  Py_END_ALLOW_THREADS
  return structure_or_error(std::move(outcome));
}

// The path's final component when it is an ordinary file name.
std::optional<std::string> file_name(const std::string& path) {
  // For "data/1abc.cif" the slash is at 4 and the result is "1abc.cif"; without a slash the whole
  // path is the name. "data/" leaves an empty component and gives no name, as do "." and "..".
  std::size_t slash = path.rfind('/');
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

PyObject* read_path(PyObject* text, bool file_bonds_only) {
  // Gives the path in the file system's encoding. On POSIX systems, bytes that could not be
  // decoded when Python made the str come back unchanged, so such a file can still be opened.
  Ref encoded(PyUnicode_EncodeFSDefault(text));
  if (!encoded) return nullptr;
  // Built with an explicit size so that a null byte inside the path is kept and the check further
  // down can find it; a construction from the bare pointer would cut the path short there.
  std::string path(PyBytes_AS_STRING(encoded.get()),
                   static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
  std::optional<std::string> name = file_name(path);
  if (name) {
    // A name that is not valid UTF-8 is no name at all.
    Ref decoded(PyUnicode_DecodeUTF8(name->data(), static_cast<Py_ssize_t>(name->size()),
                                     "strict"));
    if (!decoded) {
      // The decoding error must be cleared, because the read goes on without a name and a result
      // may not be returned with an error still set.
      PyErr_Clear();
      name.reset();
    }
  }
  if (path.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    return nullptr;
  }

  ReadOutcome outcome = core::err(core::Findings{});
  Py_BEGIN_ALLOW_THREADS
  std::optional<std::string_view> name_view;
  if (name) name_view = *name;
  outcome = trevanix::read_path(path, name_view, read_options(file_bonds_only));
  Py_END_ALLOW_THREADS
  return structure_or_error(std::move(outcome));
}

PyObject* read(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* source = nullptr;
  PyObject* name = Py_None;
  int file_bonds_only = 0;
  char* keywords[] = {const_cast<char*>("source"), const_cast<char*>("name"),
                      const_cast<char*>("file_bonds_only"), nullptr};
  // `$` makes `name` and `file_bonds_only` keyword-only. `p` takes any object and stores its truth
  // value as 0 or 1, so the flag needs no type check.
  if (PyArg_ParseTupleAndKeywords(args, kwargs, "O|$Op:read", keywords, &source, &name,
                                  &file_bonds_only) == 0) {
    return nullptr;
  }
  std::optional<std::string> name_text;
  if (!convert_name("read", name, &name_text)) return nullptr;
  const bool only_file = file_bonds_only != 0;
  if (PyUnicode_Check(source)) return read_path(source, only_file);
  if (PyBytes_Check(source) || PyByteArray_Check(source))
    return parse_content(PythonBytes::of(source), std::move(name_text), only_file);
  // Looked up on the type, as the path protocol does, so an `__fspath__` set on a single instance
  // does not count. The attribute only tells whether the object is path-like; PyOS_FSPath makes
  // the actual call, and its errors are passed on. A path object that yields bytes instead of str
  // falls through to the TypeError below.
  PyObject* fspath = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(source)), "__fspath__");
  if (fspath == nullptr) {
    PyErr_Clear();
  } else {
    Py_DECREF(fspath);
    Ref path(PyOS_FSPath(source));
    if (!path) return nullptr;
    if (PyUnicode_Check(path.get())) return read_path(path.get(), only_file);
  }
  return argument_type_error("read", "source", "str, os.PathLike, bytes or bytearray", source);
}

// Needs static storage: the function object made from it keeps a pointer to this definition and
// does not copy it.
PyMethodDef read_def = {"read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read)),
                        METH_VARARGS | METH_KEYWORDS, "read(source, *, name=None, file_bonds_only=False)\n--\n\n"};

// --- Reader ------------------------------------------------------------------------

struct ReaderObject {
  PyObject_HEAD std::shared_ptr<const PythonBytes> input;
  std::optional<std::string> name;
};

PyObject* reader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* data = nullptr;
  PyObject* name = nullptr;
  if (!parse_one_and_name("Reader", "data", args, kwargs, &data, &name)) return nullptr;
  std::optional<std::string> name_text;
  if (!convert_name("Reader", name, &name_text)) return nullptr;
  if (!PyBytes_Check(data) && !PyByteArray_Check(data))
    return argument_type_error("Reader", "data", "bytes or bytearray", data);
  // Allocated only after the arguments have passed their checks, so those error paths never leave
  // behind an object whose fields reader_dealloc would destroy unconstructed.
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* reader = reinterpret_cast<ReaderObject*>(self);
  construct(&reader->input, PythonBytes::of(data));
  construct(&reader->name, std::move(name_text));
  return self;
}

void reader_dealloc(PyObject* self) {
  auto* reader = reinterpret_cast<ReaderObject*>(self);
  using Input = std::shared_ptr<const PythonBytes>;
  using Name = std::optional<std::string>;
  reader->input.~Input();
  reader->name.~Name();
  free_instance(self);
}

PyObject* reader_read(PyObject* self, PyObject*) {
  auto* reader = reinterpret_cast<ReaderObject*>(self);
  // Passes copies of the shared pointer and the name, so the Reader is not used up: each call
  // parses the same bytes again and returns a new Structure. `file_bonds_only` is fixed to false
  // here; only the function `read` offers it.
  return parse_content(reader->input, reader->name, false);
}

PyObject* reader_byte_length(PyObject* self, void*) {
  return PyLong_FromSize_t(reinterpret_cast<ReaderObject*>(self)->input->bytes().size());
}

PyMethodDef reader_methods[] = {
    {"read", reader_read, METH_NOARGS, "read($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef reader_getset[] = {
    {"byte_length", reader_byte_length, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot reader_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(reader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_methods, reader_methods},
    {Py_tp_getset, reader_getset},
    {Py_tp_doc, const_cast<char*>("Reader(data, *, name=None)\n--\n\n")},
    {0, nullptr},
};
PyType_Spec reader_spec = {"trevanix._native.Reader", sizeof(ReaderObject), 0, Py_TPFLAGS_DEFAULT,
                           reader_slots};

}  // namespace

PyObject* findings_error(const core::Findings& findings) {
  std::string message;
  if (findings.empty()) {
    message = "no findings";
  } else {
    // With three findings the message is the first one's text followed by " (and 2 more)"; a
    // single finding gets no suffix.
    message = findings[0].text();
    if (findings.size() > 1) message += " (and " + std::to_string(findings.size() - 1) + " more)";
  }
  Ref text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  // If the message object could not be made, the error set by that failure stays in place. Either
  // way an error is set when nullptr goes back.
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

PyObject* reader_type() {
  static PyObject* type = nullptr;
  // A failed creation leaves the pointer null, so the next call tries again.
  if (type == nullptr) type = PyType_FromSpec(&reader_spec);
  return type;
}

PyMethodDef* read_definition() { return &read_def; }

}  // namespace trevanix::py
