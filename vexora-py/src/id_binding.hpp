// The id classes of the engine module: seven small immutable classes, one
// per typed scene identifier, each holding one unsigned 64-bit value. Only
// the engine makes them (calling a class raises TypeError). They convert to
// int and serve as an index; equality and hashing stay those of plain
// objects, so callers compare `value`.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "vexora/api/ids.hpp"

namespace vexora::py::id_binding {

enum class IdKind : std::uint8_t {
  Representation,
  Structure,
  Volume,
  Annotation,
  Measurement,
  ScientificInteraction,
  Trajectory,
};

// Adds the seven classes in the order of `IdKind`; false with the error set
// at the first failed addition.
bool register_classes(PyObject* module);

// A new id object of `kind` holding `value`; nullptr with the error set.
PyObject* make(IdKind kind, std::uint64_t value);
inline PyObject* make(api::StructureId id) { return make(IdKind::Structure, id.value); }
inline PyObject* make(api::RepresentationId id) { return make(IdKind::Representation, id.value); }

// The value of a `StructureId` (or `RepresentationId`); any other object
// fails with TypeError "'{}' object is not an instance of 'StructureId'"
// (for None "'None' is not an instance of 'StructureId'"), naming no
// argument. False with the error set.
bool structure_id(PyObject* object, std::uint64_t* out);
bool representation_id(PyObject* object, std::uint64_t* out);

}  // namespace vexora::py::id_binding
