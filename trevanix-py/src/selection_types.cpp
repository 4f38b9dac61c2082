#include "selection_types.hpp"

namespace trevanix::py {
namespace {

struct SelectionObject {
  PyObject_HEAD
};

struct QueryObject {
  PyObject_HEAD
};

constexpr unsigned kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;

PyType_Slot selection_slots[] = {
    {0, nullptr},
};
PyType_Slot query_slots[] = {
    {Py_tp_doc, const_cast<char*>("Query(source)\n--\n\n")},
    {0, nullptr},
};
PyType_Spec selection_spec = {"trevanix._native.Selection", sizeof(SelectionObject), 0, kFlags,
                              selection_slots};
PyType_Spec query_spec = {"trevanix._native.Query", sizeof(QueryObject), 0, kFlags, query_slots};

PyObject* shared_type(PyObject*& slot, PyType_Spec* spec) {
  if (slot == nullptr) slot = PyType_FromSpec(spec);
  Py_XINCREF(slot);
  return slot;
}

}  // namespace

PyObject* selection_type() {
  static PyObject* type = nullptr;
  return shared_type(type, &selection_spec);
}

PyObject* query_type() {
  static PyObject* type = nullptr;
  return shared_type(type, &query_spec);
}

}  // namespace trevanix::py
