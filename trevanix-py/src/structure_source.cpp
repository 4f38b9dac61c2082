/*
 * Hands a structure over as a named PyCapsule around a newly built record, which the capsule's
 * destructor frees if the name still matches.
 */
#include "structure_source.hpp"

#include "trevanix/capsule/structure_source.hpp"

namespace trevanix::py {
namespace {

void destroy_record(PyObject* capsule) {
  void* pointer = PyCapsule_GetPointer(capsule, capsule::kCapsuleName);
  if (pointer == nullptr) {
    PyErr_Clear();
    return;
  }
  capsule::StructureSourceRecord::adopt(pointer);  // freed here
}

}  // namespace

PyObject* make_structure_source(const core::Structure& structure) {
  void* record =
      capsule::StructureSourceRecord::release(capsule::StructureSourceRecord::build(structure));
  PyObject* result = PyCapsule_New(record, capsule::kCapsuleName, destroy_record);
  // Without a capsule no destructor will ever run, so the record is taken back and freed here.
  if (result == nullptr) capsule::StructureSourceRecord::adopt(record);
  return result;
}

}  // namespace trevanix::py
