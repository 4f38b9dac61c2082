#include "authoring_binding.hpp"

#include <utility>

#include "binding.hpp"

namespace vexora::py::authoring_binding {
namespace {

// Immutable and holding no Python object, so outside garbage collection.
PyType_Slot scalar_property_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::dealloc<api::ScalarProperty>)},
    {0, nullptr},
};

PyType_Spec scalar_property_spec = {
    "_engine.ScalarProperty", sizeof(binding::Holder<api::ScalarProperty>), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    scalar_property_slots};

PyObject* scalar_property_cell = nullptr;

}  // namespace

PyTypeObject* scalar_property_type() {
  return trevanix::py::shared_type(scalar_property_cell, scalar_property_spec);
}

PyObject* make_scalar_property(api::ScalarProperty property) {
  return binding::wrap(scalar_property_type(), std::move(property));
}

const api::ScalarProperty* scalar_property_of(PyObject* object) {
  return binding::unwrap<api::ScalarProperty>(scalar_property_type(), object);
}

}  // namespace vexora::py::authoring_binding
