/*
 * Defines the Python id classes from a single slot table, so they differ in name alone and share
 * one object layout. Three parallel arrays, indexed by the numeric value of `IdKind`, hold each
 * class's spec, name and type cell. Type lookup runs through `type_of`: registration uses it to
 * add the classes, `make` to wrap a value, and the argument readers to check an object before its
 * value is read.
 */
#include "id_binding.hpp"

#include <array>
#include <cstddef>

#include "binding.hpp"

namespace vexora::py::id_binding {
namespace {

using IdHolder = binding::Holder<std::uint64_t>;

constexpr std::size_t kKinds = 7;

// The cast is unchecked, so `self` must already be known to be an id object; `id_argument` tests
// the type first.
std::uint64_t value_of(PyObject* self) { return reinterpret_cast<IdHolder*>(self)->value; }

PyObject* id_value(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(value_of(self)); }

PyObject* id_int(PyObject* self) { return PyLong_FromUnsignedLongLong(value_of(self)); }

// The class's short name, then the value in full decimal.
PyObject* id_repr(PyObject* self) {
  // Read from the object's own type because the id classes share this function; a `StructureId`
  // holding 42 gives `StructureId(42)`.
  Ref name(PyType_GetName(Py_TYPE(self)));
  if (!name) return nullptr;
  return PyUnicode_FromFormat("%U(%llu)", name.get(),
                              static_cast<unsigned long long>(value_of(self)));
}

void id_dealloc(PyObject* self) { free_instance(self); }

PyGetSetDef id_getset[] = {
    {"value", id_value, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot id_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(id_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(id_repr)},
    {Py_tp_getset, id_getset},
    {Py_nb_int, reinterpret_cast<void*>(id_int)},
    {Py_nb_index, reinterpret_cast<void*>(id_int)},
    {0, nullptr},
};

// Without `Py_TPFLAGS_BASETYPE` Python code cannot subclass these types.
constexpr unsigned kFlags =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE;

// In the order of `IdKind`, which is the order of registration.
std::array<PyType_Spec, kKinds> specs = {{
    {"_engine.RepresentationId", sizeof(IdHolder), 0, kFlags, id_slots},
    {"_engine.StructureId", sizeof(IdHolder), 0, kFlags, id_slots},
    {"_engine.VolumeId", sizeof(IdHolder), 0, kFlags, id_slots},
    {"_engine.AnnotationId", sizeof(IdHolder), 0, kFlags, id_slots},
    {"_engine.MeasurementId", sizeof(IdHolder), 0, kFlags, id_slots},
    {"_engine.ScientificInteractionId", sizeof(IdHolder), 0, kFlags, id_slots},
    {"_engine.TrajectoryId", sizeof(IdHolder), 0, kFlags, id_slots},
}};
constexpr std::array<const char*, kKinds> kNames = {
    "RepresentationId",        "StructureId",  "VolumeId", "AnnotationId", "MeasurementId",
    "ScientificInteractionId", "TrajectoryId",
};
std::array<PyObject*, kKinds> cells{};

// The kind is the index, with no range check: `IdKind::Volume` is 2 and picks `_engine.VolumeId`.
PyTypeObject* type_of(IdKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return trevanix::py::shared_type(cells[i], specs[i]);
}

// `out` is written only on success.
bool id_argument(IdKind kind, PyObject* object, std::uint64_t* out) {
  PyTypeObject* type = type_of(kind);
  if (type == nullptr) return false;
  if (!PyObject_TypeCheck(object, type)) {
    trevanix::py::instance_error(object, kNames[static_cast<std::size_t>(kind)]);
    return false;
  }
  *out = value_of(object);
  return true;
}

}  // namespace

// Classes added before a failure are not taken out of the module again.
bool register_classes(PyObject* module) {
  for (std::size_t i = 0; i < kKinds; ++i) {
    PyTypeObject* type = type_of(static_cast<IdKind>(i));
    if (type == nullptr || !binding::add(module, kNames[i], reinterpret_cast<PyObject*>(type))) {
      return false;
    }
  }
  return true;
}

PyObject* make(IdKind kind, std::uint64_t value) { return binding::wrap(type_of(kind), value); }

bool structure_id(PyObject* object, std::uint64_t* out) {
  return id_argument(IdKind::Structure, object, out);
}

bool representation_id(PyObject* object, std::uint64_t* out) {
  return id_argument(IdKind::Representation, object, out);
}

}  // namespace vexora::py::id_binding
