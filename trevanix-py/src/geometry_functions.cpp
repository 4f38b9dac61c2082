#include "geometry_functions.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL trevanix_native_numpy_api
#define NO_IMPORT_ARRAY
#include <numpy/arrayobject.h>

#include "selection_types.hpp"
#include "structure_types.hpp"
#include "trevanix/geometry/atom_contacts.hpp"
#include "trevanix/geometry/measures.hpp"
#include "trevanix/geometry/superposition.hpp"

namespace trevanix::py {
namespace {

using geometry::GeometryError;
using geometry::Point3;
using geometry::PointSet;

// Pairs are copied into the (k, 2) uint32 result as they lie in memory.
static_assert(sizeof(geometry::AtomPair) == 2 * sizeof(std::uint32_t));

PyObject* geometry_error(const GeometryError& error) {
  PyErr_SetString(PyExc_ValueError, error.message().c_str());
  return nullptr;
}

PyArrayObject* as_array(const Ref& ref) { return reinterpret_cast<PyArrayObject*>(ref.get()); }

// The atoms a Structure or a Selection stands for: the structure's model-0
// coordinates as the read-only float32 (n, 3) array `Structure.coordinates`
// gives, and the chosen rows of it, ascending. A Selection's atoms without
// a model-0 coordinate are left out, as `Selection.to_coordinates` leaves
// them out.
struct AtomSource {
  Ref rows;
  std::vector<std::uint32_t> atoms;
};

// Fills `source` when `value` is a Structure or a Selection; false (with no
// error set) for anything else. On failure `source.rows` stays empty and a
// Python error is set.
bool atom_source(PyObject* value, AtomSource& source) {
  if (structure_of(value) != nullptr) {
    source.rows = Ref(PyObject_GetAttrString(value, "coordinates"));
    if (source.rows) {
      const auto n = static_cast<std::uint32_t>(PyArray_DIM(as_array(source.rows), 0));
      source.atoms.resize(n);
      for (std::uint32_t i = 0; i < n; ++i) source.atoms[i] = i;
    }
    return true;
  }
  if (const selection::Selection* selected = native_selection_of(value)) {
    // A Structure over the selection's structure, so the model-0 rows come
    // from the one place that knows the coordinate layouts.
    Ref structure(make_structure(selected->structure.core()));
    if (structure) source.rows = Ref(PyObject_GetAttrString(structure.get(), "coordinates"));
    if (source.rows) {
      const auto n = static_cast<std::uint64_t>(PyArray_DIM(as_array(source.rows), 0));
      for (const std::uint32_t atom : selected->atoms.iter()) {
        if (atom >= n) break;
        source.atoms.push_back(atom);
      }
    }
    return true;
  }
  return false;
}

const spatial::Point* positions_of(const AtomSource& source) {
  return static_cast<const spatial::Point*>(PyArray_DATA(as_array(source.rows)));
}

// An (n, 3) C-ordered float64 array from a Structure (model-0
// coordinates), a Selection (its atoms' model-0 coordinates) or anything
// NumPy turns into such an array. nullptr with TypeError (naming the
// argument) or ValueError set.
Ref coordinate_rows(const char* function, const char* argument, PyObject* value) {
  if (!numpy_ready()) return Ref();
  AtomSource source;
  if (atom_source(value, source)) {
    if (!source.rows) return Ref();
    npy_intp dims[2] = {static_cast<npy_intp>(source.atoms.size()), 3};
    Ref array(PyArray_SimpleNew(2, dims, NPY_FLOAT64));
    if (!array) return Ref();
    const spatial::Point* positions = positions_of(source);
    auto* out = static_cast<Point3*>(PyArray_DATA(as_array(array)));
    for (const std::uint32_t atom : source.atoms) {
      const spatial::Point& p = positions[atom];
      *out++ = Point3{p[0], p[1], p[2]};
    }
    return array;
  }
  Ref array(PyArray_FROMANY(value, NPY_FLOAT64, 0, 0, NPY_ARRAY_IN_ARRAY));
  if (!array) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Clear();
      argument_type_error(function, argument, "a Structure, a Selection or an (n, 3) array", value);
    }
    return Ref();
  }
  if (PyArray_NDIM(as_array(array)) != 2 || PyArray_DIM(as_array(array), 1) != 3) {
    PyErr_Format(PyExc_ValueError, "%s() argument '%s' must hold (n, 3) coordinates", function,
                 argument);
    return Ref();
  }
  return array;
}

PointSet points_of(const Ref& array) {
  return PointSet(static_cast<const Point3*>(PyArray_DATA(as_array(array))),
                  static_cast<std::size_t>(PyArray_DIM(as_array(array), 0)));
}

// --- geometry ---------------------------------------------------------------

PyObject* centroid(PyObject*, PyObject* args, PyObject* kwargs) {
  char* keywords[] = {const_cast<char*>("coordinates"), nullptr};
  PyObject* coordinates = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:centroid", keywords, &coordinates)) {
    return nullptr;
  }
  Ref rows = coordinate_rows("centroid", "coordinates", coordinates);
  if (!rows) return nullptr;
  auto mean = geometry::centroid(points_of(rows));
  if (!mean) return geometry_error(mean.error());
  npy_intp dims[1] = {3};
  if (!numpy_ready()) return nullptr;
  Ref out(PyArray_SimpleNew(1, dims, NPY_FLOAT64));
  if (!out) return nullptr;
  std::memcpy(PyArray_DATA(as_array(out)), mean->data(), sizeof(Point3));
  return out.release();
}

PyObject* distance_matrix(PyObject*, PyObject* args, PyObject* kwargs) {
  char* keywords[] = {const_cast<char*>("a"), const_cast<char*>("b"), nullptr};
  PyObject* a = nullptr;
  PyObject* b = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:distance_matrix", keywords, &a, &b)) {
    return nullptr;
  }
  Ref rows_a = coordinate_rows("distance_matrix", "a", a);
  if (!rows_a) return nullptr;
  Ref rows_b =
      b == Py_None ? Ref::borrow(rows_a.get()) : coordinate_rows("distance_matrix", "b", b);
  if (!rows_b) return nullptr;
  const PointSet points_a = points_of(rows_a);
  const PointSet points_b = points_of(rows_b);
  if (points_a.empty() || points_b.empty()) {
    return geometry_error(GeometryError::EmptyInput{});
  }
  // Made before the distances are computed, so a matrix too large for
  // memory fails here as a MemoryError.
  npy_intp dims[2] = {static_cast<npy_intp>(points_a.size()),
                      static_cast<npy_intp>(points_b.size())};
  if (!numpy_ready()) return nullptr;
  Ref out(PyArray_SimpleNew(2, dims, NPY_FLOAT64));
  if (!out) return nullptr;
  std::span<double> cells(static_cast<double*>(PyArray_DATA(as_array(out))),
                          static_cast<std::size_t>(PyArray_SIZE(as_array(out))));
  auto filled = geometry::distance_matrix(points_a, points_b, cells);
  if (!filled) return geometry_error(filled.error());
  return out.release();
}

PyObject* rmsd(PyObject*, PyObject* args, PyObject* kwargs) {
  char* keywords[] = {const_cast<char*>("a"), const_cast<char*>("b"), nullptr};
  PyObject* a = nullptr;
  PyObject* b = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:rmsd", keywords, &a, &b)) return nullptr;
  Ref rows_a = coordinate_rows("rmsd", "a", a);
  if (!rows_a) return nullptr;
  Ref rows_b = coordinate_rows("rmsd", "b", b);
  if (!rows_b) return nullptr;
  auto deviation = geometry::superposed_rmsd(points_of(rows_a), points_of(rows_b));
  if (!deviation) return geometry_error(deviation.error());
  return PyFloat_FromDouble(*deviation);
}

// --- analysis ---------------------------------------------------------------

PyObject* atom_contacts(PyObject*, PyObject* args, PyObject* kwargs) {
  char* keywords[] = {const_cast<char*>("source"), const_cast<char*>("cutoff"), nullptr};
  PyObject* source = nullptr;
  double cutoff = 0.0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od:atom_contacts", keywords, &source, &cutoff)) {
    return nullptr;
  }
  AtomSource atoms;
  if (!atom_source(source, atoms)) {
    return argument_type_error("atom_contacts", "source", "a Structure or a Selection", source);
  }
  if (!atoms.rows) return nullptr;
  const spatial::Positions positions(
      positions_of(atoms), static_cast<std::size_t>(PyArray_DIM(as_array(atoms.rows), 0)));
  core::ExecutionContext context;
  auto pairs = geometry::atom_contacts(positions, atoms.atoms, static_cast<float>(cutoff), context);
  if (!pairs) return geometry_error(pairs.error());
  npy_intp dims[2] = {static_cast<npy_intp>(pairs->size()), 2};
  if (!numpy_ready()) return nullptr;
  Ref out(PyArray_SimpleNew(2, dims, NPY_UINT32));
  if (!out) return nullptr;
  if (!pairs->empty()) {
    std::memcpy(PyArray_DATA(as_array(out)), pairs->data(),
                pairs->size() * sizeof(geometry::AtomPair));
  }
  return out.release();
}

// The numeric code allocates with the standard library; running out of
// memory there becomes MemoryError instead of crossing into the interpreter.
template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
PyObject* guarded(PyObject* self, PyObject* args, PyObject* kwargs) {
  try {
    return F(self, args, kwargs);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
PyCFunction entry() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<F>));
}

PyMethodDef geometry_defs[] = {
    {"centroid", entry<centroid>(), METH_VARARGS | METH_KEYWORDS, "centroid(coordinates)\n--\n\n"},
    {"distance_matrix", entry<distance_matrix>(), METH_VARARGS | METH_KEYWORDS,
     "distance_matrix(a, b=None)\n--\n\n"},
    {"rmsd", entry<rmsd>(), METH_VARARGS | METH_KEYWORDS, "rmsd(a, b)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef analysis_defs[] = {
    {"atom_contacts", entry<atom_contacts>(), METH_VARARGS | METH_KEYWORDS,
     "atom_contacts(source, cutoff)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

bool add_functions(PyObject* namespace_module, PyMethodDef* defs) {
  Ref name(PyModule_GetNameObject(namespace_module));
  if (!name) return false;
  for (PyMethodDef* def = defs; def->ml_name != nullptr; ++def) {
    Ref function(PyCFunction_NewEx(def, namespace_module, name.get()));
    if (!function || PyModule_AddObjectRef(namespace_module, def->ml_name, function.get()) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool add_geometry_functions(PyObject* geometry, PyObject* analysis) {
  return add_functions(geometry, geometry_defs) && add_functions(analysis, analysis_defs);
}

}  // namespace trevanix::py
