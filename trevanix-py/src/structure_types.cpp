/*
 * Exposes an immutable structure to Python as a tree of small read-only objects. Each one holds
 * its own structure handle plus, at most, a row or a row range, so a view stays usable after the
 * object it came from is gone. Attributes and indexing read the shared tables on demand: a range
 * gives items, and an item's table row gives the next range down. Allocation goes through a table
 * of classes filled on first use, and NumPy is loaded only when needed. Bad indexes raise, while
 * missing or undecodable data mostly reads as None or an empty view.
 */
#include "structure_types.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

// Both macros must come before the NumPy header. The first hides the API deprecated before NumPy
// 1.7; the second names the API table symbol, so that several source files can share one table.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL trevanix_native_numpy_api
#include <numpy/arrayobject.h>

#include "editor_types.hpp"
#include "selection_types.hpp"
#include "structure_source.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::py {
namespace {

using core::Structure;

// --- instance layouts -------------------------------------------------------

struct StructureObject {
  // The handle comes straight after the object head in all three layouts. index_view depends on
  // this, because it reads a RangeView through HandleObject.
  PyObject_HEAD Structure structure;
};

// Also the layout of SnapshotOwner and Models: a structure handle only.
using HandleObject = StructureObject;

// A run of consecutive rows in one table. Which table it is follows only from the Python class,
// since Atoms, Residues and Chains share this layout.
struct RangeView {
  PyObject_HEAD Structure structure;
  // Absolute first row in the structure's table, not relative to a parent view.
  std::uint32_t start;
  std::uint32_t len;
};

struct ItemObject {
  PyObject_HEAD Structure structure;
  // Absolute table row; the getters check it against their table before reading, so an item may
  // exist for a row that is absent.
  std::uint32_t index;
};

// An unchecked cast. Slots and getters rely on CPython passing an instance of their own class;
// structure_of tests the type before it casts.
template <class T>
T* as(PyObject* object) {
  return reinterpret_cast<T*>(object);
}

// CPython allocates the raw memory and knows nothing of the C++ member, so the handle's destructor
// is called by hand before the memory goes back.
template <class T>
void dealloc(PyObject* self) {
  as<T>(self)->structure.~Structure();
  free_instance(self);
}

// The order must match specs, because type_of uses the value as an index into it.
enum class Kind { Structure, Snapshot, Atom, Atoms, Residue, Residues, Chain, Chains, Model, Models };
PyTypeObject* type_of(Kind kind);

// T must be the layout whose size the spec for this kind gives. Returns a new reference, or
// nullptr with a Python error set.
template <class T>
T* allocate(Kind kind, const Structure& structure) {
  PyTypeObject* type = type_of(kind);
  if (type == nullptr) return nullptr;
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return nullptr;
  // The memory from tp_alloc holds no live handle yet. It is built at once, since dealloc will
  // destroy it whenever the object is released.
  construct(&as<T>(object)->structure, structure);
  return as<T>(object);
}

// Stores the bounds as given; callers pass a whole table or a span from table_span, whose end fits
// in 32 bits.
PyObject* make_range(Kind kind, const Structure& structure, std::uint32_t start,
                     std::uint32_t len) {
  RangeView* view = allocate<RangeView>(kind, structure);
  if (view == nullptr) return nullptr;
  view->start = start;
  view->len = len;
  return reinterpret_cast<PyObject*>(view);
}

PyObject* make_item(Kind kind, const Structure& structure, std::uint32_t index) {
  ItemObject* item = allocate<ItemObject>(kind, structure);
  if (item == nullptr) return nullptr;
  item->index = index;
  return reinterpret_cast<PyObject*>(item);
}

// --- reading the structure --------------------------------------------------

// A symbol as a new str, or None when it does not resolve to valid UTF-8.
PyObject* symbol_text(const Structure& structure, core::SymbolId id) {
  std::optional<std::string_view> text = structure.resolve(id);
  if (!text) Py_RETURN_NONE;
  PyObject* result = PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()),
                                          "strict");
  if (result == nullptr) {
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  return result;
}

// The ragged case is dereferenced without a test, so a further kind of coordinate store would need
// its own branch before it.
std::size_t coordinate_model_count(const Structure& structure) {
  const auto& coords = structure->coords;
  if (coords.as_single() != nullptr) return 1;
  if (const auto* dense = coords.as_dense()) return dense->frames.size();
  return coords.as_ragged()->models.size();
}

// The model-0 coordinates as packed triples and their row count; none for
// ragged coordinates, a dense store without frames, or a block whose lanes
// hold fewer rows than it claims.
struct Model0 {
  const float* xyz = nullptr;
  std::uint32_t rows = 0;
};
Model0 model0(const Structure& structure) {
  const core::CoordinateBlock* block = structure->coords.primary_block();
  if (block == nullptr) return {};
  auto lanes = block->lanes();
  // The lanes must cover every claimed row. If a lane held 8 rows, 2 lanes would cover 16, and a
  // block claiming 17 would be refused.
  if (std::uint64_t{core::kLaneAtoms} * lanes.size() < block->atom_count()) return {};
  // A block of 0 atoms with no lanes passes the test above (0 < 0 is false), so this keeps the
  // next line from reading a first lane that does not exist.
  if (lanes.empty()) return {};
  return Model0{lanes.data()->xyz.data(), block->atom_count()};
}

// A sub-range of a table, or empty when the row is missing, the count is 0
// or the end would not fit in 32 bits.
struct Span32 {
  std::uint32_t start = 0;
  std::uint32_t len = 0;
};
Span32 table_span(const core::SharedColumn<std::uint32_t>& first,
                  const core::SharedColumn<std::uint32_t>& count, std::uint32_t row) {
  // Each column is checked on its own, since the two may differ in length.
  if (row >= first.size() || row >= count.size()) return {};
  std::uint64_t start = first[row];
  std::uint64_t len = count[row];
  // Added in 64 bits so the sum cannot wrap: start 4294967290 with len 5 ends at 4294967295 and
  // passes, while len 6 is refused.
  if (len == 0 || start + len > std::numeric_limits<std::uint32_t>::max()) return {};
  return Span32{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(len)};
}

// --- Structure ----------------------------------------------------------------

PyObject* structure_repr(PyObject* self) {
  const Structure& s = as<StructureObject>(self)->structure;
  // Models are counted from the coordinates, not from topology.models, so the figure agrees with
  // len() of the models view.
  return PyUnicode_FromFormat("Structure(models=%zu, chains=%zu, residues=%zu, atoms=%u)",
                              coordinate_model_count(s), s->topology.chains.len(),
                              s->topology.residues.len(), s.atom_count());
}

// Shares model 0's memory with NumPy instead of copying it. When model0 finds nothing usable, the
// result has shape (0, 3).
PyObject* structure_coordinates(PyObject* self, void*) {
  const Structure& s = as<StructureObject>(self)->structure;
  // This separate owner keeps the coordinates alive for the array, even after the Structure object
  // itself has been released.
  Ref owner(reinterpret_cast<PyObject*>(allocate<HandleObject>(Kind::Snapshot, s)));
  if (!owner) return nullptr;
  Model0 coords = model0(s);
  npy_intp dims[2] = {static_cast<npy_intp>(coords.rows), 3};
  // Bytes per step: a row is 3 floats of 4 bytes, so 12, and a column is 4.
  npy_intp strides[2] = {12, 4};
  // The array never writes: the memory belongs to an immutable structure.
  void* data = const_cast<float*>(coords.xyz);
  // The PyArray_ calls go through a table that is filled by this call, so it has to come first.
  if (!numpy_ready()) return nullptr;
  Ref array(PyArray_New(&PyArray_Type, 2, dims, NPY_FLOAT32, strides, data, 0, 0, nullptr));
  if (!array) return nullptr;
  // PyArray_SetBaseObject takes over the owner reference even when it fails, so release() is right
  // on both paths.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) != 0)
    return nullptr;
  // The memory may be shared with other views of the same structure, so Python must not be able to
  // write through the array.
  PyArray_CLEARFLAGS(reinterpret_cast<PyArrayObject*>(array.get()), NPY_ARRAY_WRITEABLE);
  return array.release();
}

PyObject* structure_atoms(PyObject* self, void*) {
  const Structure& s = as<StructureObject>(self)->structure;
  return make_range(Kind::Atoms, s, 0, s.atom_count());
}

PyObject* structure_residues(PyObject* self, void*) {
  const Structure& s = as<StructureObject>(self)->structure;
  // A view's length has 32 bits. A larger table is cut to its first 4294967295 rows instead of
  // wrapping to a small number.
  return make_range(Kind::Residues, s, 0,
                    static_cast<std::uint32_t>(std::min<std::size_t>(
                        s->topology.residues.len(), std::numeric_limits<std::uint32_t>::max())));
}

PyObject* structure_chains(PyObject* self, void*) {
  const Structure& s = as<StructureObject>(self)->structure;
  return make_range(Kind::Chains, s, 0,
                    static_cast<std::uint32_t>(std::min<std::size_t>(
                        s->topology.chains.len(), std::numeric_limits<std::uint32_t>::max())));
}

// Models stores no count; models_len and models_subscript work it out from the coordinates at each
// call.
PyObject* structure_models(PyObject* self, void*) {
  return reinterpret_cast<PyObject*>(
      allocate<HandleObject>(Kind::Models, as<StructureObject>(self)->structure));
}

PyObject* structure_source_v2(PyObject* self, PyObject*) {
  return make_structure_source(as<StructureObject>(self)->structure);
}

// Passes the arguments on unparsed; structure_select does the work for this object's structure.
PyObject* structure_select_method(PyObject* self, PyObject* args, PyObject* kwargs) {
  return structure_select(as<StructureObject>(self)->structure, args, kwargs);
}

// The empty setter column makes these attributes read-only. Each read builds a new view object, so
// two reads of the same attribute are not identical. CPython keeps pointers into the table, which
// must therefore outlive the class.
PyGetSetDef structure_getset[] = {
    {"coordinates", structure_coordinates, nullptr, nullptr, nullptr},
    {"atoms", structure_atoms, nullptr, nullptr, nullptr},
    {"residues", structure_residues, nullptr, nullptr, nullptr},
    {"chains", structure_chains, nullptr, nullptr, nullptr},
    {"models", structure_models, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* structure_edit(PyObject* self, PyObject*) {
  return make_editor(as<StructureObject>(self)->structure);
}

// The text before the "--" line is what CPython shows as the signature. The double cast on select
// is needed because its function takes a third argument, kwargs, which the METH_KEYWORDS flag
// makes CPython pass.
PyMethodDef structure_methods[] = {
    {"edit", structure_edit, METH_NOARGS, "edit($self)\n--\n\n"},
    {"_trevanix_source_v2", structure_source_v2, METH_NOARGS,
     "_trevanix_source_v2($self)\n--\n\n"},
    {"select", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(structure_select_method)),
     METH_VARARGS | METH_KEYWORDS, "select($self, query, *, policy=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// --- views --------------------------------------------------------------------

// Steps shared by every view's indexing once the key is an integer: count
// from the end, bounds, then the 32-bit absolute index.
PyObject* index_view(PyObject* self, Kind item_kind, PyObject* integer, std::uint64_t len,
                     std::uint32_t start, const char* overflow) {
  int overflowed = 0;
  // A result of -1 can be a real index, an error or an overflow. The error test comes first; an
  // overflow sets only the flag and no exception, so it gets its own IndexError.
  long long k = PyLong_AsLongLongAndOverflow(integer, &overflowed);
  if (k == -1 && PyErr_Occurred()) return nullptr;
  if (overflowed != 0) {
    PyErr_SetString(PyExc_IndexError, "hierarchy index is out of range");
    return nullptr;
  }
  // With len 5, key -2 becomes 3 and is accepted, while -6 becomes -1 and is rejected below.
  if (k < 0) k += static_cast<long long>(len);
  if (k < 0 || static_cast<std::uint64_t>(k) >= len) {
    PyErr_SetString(PyExc_IndexError, "hierarchy index is out of range");
    return nullptr;
  }
  // Turns the place in the view into a table row: start 10 and k 3 give row 13. Range views end
  // within 32 bits, so the overflow error can arise only for Models, whose count is wider.
  std::uint64_t absolute = std::uint64_t{start} + static_cast<std::uint64_t>(k);
  if (absolute > std::numeric_limits<std::uint32_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, overflow);
    return nullptr;
  }
  return make_item(item_kind, as<HandleObject>(self)->structure,
                   static_cast<std::uint32_t>(absolute));
}

// The integer protocol for Atoms, Residues and Models, naming the argument.
Ref index_key(PyObject* key) {
  Ref integer(PyNumber_Index(key));
  // Only a TypeError is reworded; any other exception raised by the key's __index__ passes
  // through. A slice has no integer form, so it ends here too.
  if (!integer && PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "argument 'index': '%.200s' object cannot be interpreted as an integer",
                 type_name(key));
  }
  return integer;
}

Py_ssize_t range_len(PyObject* self) { return as<RangeView>(self)->len; }

PyObject* atoms_subscript(PyObject* self, PyObject* key) {
  Ref k = index_key(key);
  if (!k) return nullptr;
  RangeView* v = as<RangeView>(self);
  return index_view(self, Kind::Atom, k.get(), v->len, v->start, "atom index overflow");
}

PyObject* residues_subscript(PyObject* self, PyObject* key) {
  Ref k = index_key(key);
  if (!k) return nullptr;
  RangeView* v = as<RangeView>(self);
  return index_view(self, Kind::Residue, k.get(), v->len, v->start, "residue index overflow");
}

// A symbol that does not resolve equals nothing, not even an empty text.
bool symbol_equals(const Structure& s, core::SymbolId id, std::string_view text) {
  std::optional<std::string_view> resolved = s.resolve(id);
  return resolved && *resolved == text;
}

// A str key looks a chain up by name, and any other key is treated as an integer position. Both
// ways give an item that carries the absolute row.
PyObject* chains_subscript(PyObject* self, PyObject* key) {
  RangeView* v = as<RangeView>(self);
  const Structure& s = v->structure;
  if (PyUnicode_Check(key)) {
    std::string_view label;
    if (!utf8_view(key, &label)) {
      // A str that is not valid UTF-8 (lone surrogates) names no chain.
      PyErr_Clear();
    } else {
      const auto& chains = s->topology.chains;
      // The first matching row wins, and both names of a row are tried before the next row. If row
      // 0 has label "A" and author name "B", and row 1 has label "B", then the key "B" gives row
      // 0.
      for (std::uint64_t i = 0; i < v->len; ++i) {
        std::uint64_t row = std::uint64_t{v->start} + i;
        // The view's range is not checked against the table when it is made, so the search stops
        // at the table's real end.
        if (row >= chains.len()) break;
        if (symbol_equals(s, chains.label_asym_id[row], label))
          return make_item(Kind::Chain, s, static_cast<std::uint32_t>(row));
        // The author column may be shorter than the table, and a row may have no value in it;
        // either way only the label counts.
        if (row < chains.auth_asym_id.size()) {
          auto auth = chains.auth_asym_id[row].get();
          if (auth && symbol_equals(s, *auth, label))
            return make_item(Kind::Chain, s, static_cast<std::uint32_t>(row));
        }
      }
    }
    // Reached both when no chain matches and when the key is not valid UTF-8; the key itself
    // becomes the exception's argument.
    PyErr_SetObject(PyExc_KeyError, key);
    return nullptr;
  }
  // Does not use index_key, so a key of the wrong type keeps CPython's own TypeError message.
  Ref k(PyNumber_Index(key));
  if (!k) return nullptr;
  return index_view(self, Kind::Chain, k.get(), v->len, v->start, "chain index overflow");
}

Py_ssize_t models_len(PyObject* self) {
  std::size_t n = coordinate_model_count(as<HandleObject>(self)->structure);
  // A length slot reports failure by returning -1 with an exception set.
  if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
    PyErr_SetString(PyExc_OverflowError, "collection is too large");
    return -1;
  }
  return static_cast<Py_ssize_t>(n);
}

PyObject* models_subscript(PyObject* self, PyObject* key) {
  Ref k = index_key(key);
  if (!k) return nullptr;
  // Models always cover the whole structure, so the start is 0 and the item's index is the model's
  // position.
  std::size_t n = coordinate_model_count(as<HandleObject>(self)->structure);
  return index_view(self, Kind::Model, k.get(), n, 0, "model index overflow");
}

// Iteration indexes from 0 until IndexError; CPython's sequence iterator
// does exactly that through sq_item.
template <PyObject* (*Subscript)(PyObject*, PyObject*)>
PyObject* sequence_item(PyObject* self, Py_ssize_t i) {
  // Wrapping the position in a Python int lets iteration and obj[key] share one subscript
  // function, with the same bounds check and IndexError.
  Ref key(PyLong_FromSsize_t(i));
  if (!key) return nullptr;
  return Subscript(self, key.get());
}

// --- items ----------------------------------------------------------------------

PyObject* item_index(PyObject* self, void*) { return PyLong_FromUnsignedLong(as<ItemObject>(self)->index); }

PyObject* atom_name(PyObject* self, void*) {
  ItemObject* item = as<ItemObject>(self);
  const Structure& s = item->structure;
  // Checked before the AtomRef is made, because the row may come from a residue's span that runs
  // past the atom table.
  if (item->index >= s.atom_count()) Py_RETURN_NONE;
  std::optional<std::string_view> name = core::AtomRef(s, item->index).name();
  if (!name) Py_RETURN_NONE;
  PyObject* text = PyUnicode_DecodeUTF8(name->data(), static_cast<Py_ssize_t>(name->size()),
                                        "strict");
  if (text == nullptr) {
    // A name that is not valid UTF-8 reads as None, so the decoding error must not stay set.
    PyErr_Clear();
    Py_RETURN_NONE;
  }
  return text;
}

// Reads model 0 only, whichever models the structure has, and returns a new list of three Python
// floats.
PyObject* atom_coordinate(PyObject* self, void*) {
  ItemObject* item = as<ItemObject>(self);
  Model0 coords = model0(item->structure);
  if (coords.xyz == nullptr || item->index >= coords.rows) Py_RETURN_NONE;
  // Three floats per atom, so atom 5 starts at offset 15. The index is widened first because three
  // times a large 32-bit row may not fit in 32 bits.
  const float* p = coords.xyz + std::size_t{item->index} * 3;
  return Py_BuildValue("[ddd]", double{p[0]}, double{p[1]}, double{p[2]});
}

PyObject* residue_name(PyObject* self, void*) {
  ItemObject* item = as<ItemObject>(self);
  const auto& residues = item->structure->topology.residues;
  // A row outside the table gives None, as it does for the chain label and the model number.
  if (item->index >= residues.len()) Py_RETURN_NONE;
  return symbol_text(item->structure, residues.label_comp_id[item->index]);
}

PyObject* residue_atoms(PyObject* self, void*) {
  ItemObject* item = as<ItemObject>(self);
  const auto& residues = item->structure->topology.residues;
  // A first atom of 12 and a count of 4 give a view of rows 12 to 15, whose element 1 is atom 13.
  // A missing row or a zero count gives an empty view, not an error.
  Span32 span = table_span(residues.first_atom, residues.atom_count, item->index);
  return make_range(Kind::Atoms, item->structure, span.start, span.len);
}

PyObject* chain_label(PyObject* self, void*) {
  ItemObject* item = as<ItemObject>(self);
  const auto& chains = item->structure->topology.chains;
  if (item->index >= chains.len()) Py_RETURN_NONE;
  return symbol_text(item->structure, chains.label_asym_id[item->index]);
}

PyObject* chain_residues(PyObject* self, void*) {
  ItemObject* item = as<ItemObject>(self);
  const auto& chains = item->structure->topology.chains;
  // Works as in residue_atoms, one level up: the span counts rows of the residue table.
  Span32 span = table_span(chains.first_residue, chains.residue_count, item->index);
  return make_range(Kind::Residues, item->structure, span.start, span.len);
}

PyObject* model_number(PyObject* self, void*) {
  ItemObject* item = as<ItemObject>(self);
  const auto& models = item->structure->topology.models;
  // Model items are counted from the coordinates but numbered from the topology table, so a model
  // beyond that table has no number.
  if (item->index >= models.len()) Py_RETURN_NONE;
  return PyLong_FromLong(models.model_num[item->index]);
}

PyObject* model_chains(PyObject* self, void*) {
  ItemObject* item = as<ItemObject>(self);
  const auto& models = item->structure->topology.models;
  // Uses the same topology row as the number, so a model without a row there has an empty chains
  // view.
  Span32 span = table_span(models.first_chain, models.chain_count, item->index);
  return make_range(Kind::Chains, item->structure, span.start, span.len);
}

// In this and the next three tables, index is the absolute row, not the place in the view: the
// first atom of a residue starting at row 12 reports 12.
PyGetSetDef atom_getset[] = {
    {"index", item_index, nullptr, nullptr, nullptr},
    {"name", atom_name, nullptr, nullptr, nullptr},
    {"coordinate", atom_coordinate, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef residue_getset[] = {
    {"index", item_index, nullptr, nullptr, nullptr},
    {"name", residue_name, nullptr, nullptr, nullptr},
    {"atoms", residue_atoms, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef chain_getset[] = {
    {"index", item_index, nullptr, nullptr, nullptr},
    {"label", chain_label, nullptr, nullptr, nullptr},
    {"residues", chain_residues, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef model_getset[] = {
    {"index", item_index, nullptr, nullptr, nullptr},
    {"number", model_number, nullptr, nullptr, nullptr},
    {"chains", model_chains, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// --- type objects -----------------------------------------------------------------

constexpr unsigned kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION;

template <class T>
PyType_Spec item_spec(const char* name, PyGetSetDef* getset) {
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<T>)},
      {Py_tp_getset, getset},
      {0, nullptr},
  };
  return PyType_Spec{name, sizeof(T), 0, kFlags, slots};
}

PyType_Slot structure_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<StructureObject>)},
    {Py_tp_repr, reinterpret_cast<void*>(structure_repr)},
    {Py_tp_getset, structure_getset},
    {Py_tp_methods, structure_methods},
    {0, nullptr},
};
// Has no attributes or methods, since its one job is to hold a handle as the base of a coordinates
// array.
PyType_Slot snapshot_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<HandleObject>)},
    {0, nullptr},
};
PyType_Slot atom_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<ItemObject>)},
    {Py_tp_getset, atom_getset},
    {0, nullptr},
};
PyType_Slot residue_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<ItemObject>)},
    {Py_tp_getset, residue_getset},
    {0, nullptr},
};
PyType_Slot chain_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<ItemObject>)},
    {Py_tp_getset, chain_getset},
    {0, nullptr},
};
PyType_Slot model_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<ItemObject>)},
    {Py_tp_getset, model_getset},
    {0, nullptr},
};
// The mapping slots serve obj[key] and the sequence slots serve iteration, as there is no iterator
// slot. The other three collection classes follow the same pattern.
PyType_Slot atoms_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<RangeView>)},
    {Py_mp_length, reinterpret_cast<void*>(range_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(atoms_subscript)},
    {Py_sq_length, reinterpret_cast<void*>(range_len)},
    {Py_sq_item, reinterpret_cast<void*>(sequence_item<atoms_subscript>)},
    {0, nullptr},
};
PyType_Slot residues_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<RangeView>)},
    {Py_mp_length, reinterpret_cast<void*>(range_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(residues_subscript)},
    {Py_sq_length, reinterpret_cast<void*>(range_len)},
    {Py_sq_item, reinterpret_cast<void*>(sequence_item<residues_subscript>)},
    {0, nullptr},
};
// A lookup by name comes in through the mapping slot; sequence_item always passes an integer.
PyType_Slot chains_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<RangeView>)},
    {Py_mp_length, reinterpret_cast<void*>(range_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(chains_subscript)},
    {Py_sq_length, reinterpret_cast<void*>(range_len)},
    {Py_sq_item, reinterpret_cast<void*>(sequence_item<chains_subscript>)},
    {0, nullptr},
};
PyType_Slot models_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<HandleObject>)},
    {Py_mp_length, reinterpret_cast<void*>(models_len)},
    {Py_mp_subscript, reinterpret_cast<void*>(models_subscript)},
    {Py_sq_length, reinterpret_cast<void*>(models_len)},
    {Py_sq_item, reinterpret_cast<void*>(sequence_item<models_subscript>)},
    {0, nullptr},
};

// Entries stand in the order of Kind, and each size must be that of the layout its slots cast to.
// The shared flags stop Python code from creating instances, which would hold a handle that was
// never built.
PyType_Spec specs[] = {
    {"trevanix._native.Structure", sizeof(StructureObject), 0, kFlags, structure_slots},
    {"trevanix._native.SnapshotOwner", sizeof(HandleObject), 0, kFlags, snapshot_slots},
    {"trevanix._native.Atom", sizeof(ItemObject), 0, kFlags, atom_slots},
    {"trevanix._native.Atoms", sizeof(RangeView), 0, kFlags, atoms_slots},
    {"trevanix._native.Residue", sizeof(ItemObject), 0, kFlags, residue_slots},
    {"trevanix._native.Residues", sizeof(RangeView), 0, kFlags, residues_slots},
    {"trevanix._native.Chain", sizeof(ItemObject), 0, kFlags, chain_slots},
    {"trevanix._native.Chains", sizeof(RangeView), 0, kFlags, chains_slots},
    {"trevanix._native.Model", sizeof(ItemObject), 0, kFlags, model_slots},
    {"trevanix._native.Models", sizeof(HandleObject), 0, kFlags, models_slots},
};

// Each class is made once, on first use, and shared by every module object
// and every later use.
PyTypeObject* type_of(Kind kind) {
  static PyObject* types[std::size(specs)] = {};
  auto i = static_cast<std::size_t>(kind);
  // A failed creation leaves the entry empty and the Python error set, so the next call tries
  // again. The table keeps its reference for good, and callers get a borrowed pointer.
  if (types[i] == nullptr) types[i] = PyType_FromSpec(&specs[i]);
  return reinterpret_cast<PyTypeObject*>(types[i]);
}

}  // namespace

bool numpy_ready() {
  // Two threads may both load it at first; each stores the same table.
  static std::atomic<bool> loaded{false};
  // The acquire load pairs with the release store below, so a thread that reads true also sees the
  // filled NumPy table.
  if (loaded.load(std::memory_order_acquire)) return true;
  // _import_array leaves the import's error set; the import_array macros
  // would print it to stderr as well.
  if (_import_array() < 0) return false;
  loaded.store(true, std::memory_order_release);
  return true;
}

// Returns the table's own pointer without adding a reference, or nullptr with the error set.
PyObject* structure_type() { return reinterpret_cast<PyObject*>(type_of(Kind::Structure)); }

// Creates any class not made yet and passes it to add with no extra reference. It stops at the
// first failure, and names added before that stay in the module. Structure and SnapshotOwner are
// not in the list.
bool add_hierarchy_types(PyObject* module, bool (*add)(PyObject*, const char*, PyObject*)) {
  static constexpr struct {
    Kind kind;
    const char* name;
  } order[] = {
      {Kind::Atom, "Atom"},         {Kind::Atoms, "Atoms"}, {Kind::Residue, "Residue"},
      {Kind::Residues, "Residues"}, {Kind::Chain, "Chain"}, {Kind::Chains, "Chains"},
      {Kind::Model, "Model"},       {Kind::Models, "Models"},
  };
  for (const auto& entry : order) {
    PyTypeObject* type = type_of(entry.kind);
    if (type == nullptr || !add(module, entry.name, reinterpret_cast<PyObject*>(type)))
      return false;
  }
  return true;
}

// The result points into the object, so it is valid only while the caller keeps that object alive.
const core::Structure* structure_of(PyObject* object) {
  PyTypeObject* type = type_of(Kind::Structure);
  if (type == nullptr) {
    // Drops the creation error, so nullptr from here never comes with an exception set.
    PyErr_Clear();
    return nullptr;
  }
  if (!PyObject_TypeCheck(object, type)) return nullptr;
  return &as<StructureObject>(object)->structure;
}

// Returns a new reference, or nullptr with the error set when the class or the instance cannot be
// made.
PyObject* make_structure(core::Structure structure) {
  return reinterpret_cast<PyObject*>(allocate<StructureObject>(Kind::Structure, structure));
}

}  // namespace trevanix::py
