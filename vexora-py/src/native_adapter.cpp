/*
 * Turns a Python structure object into a provider the scene can read without touching Python
 * objects. Import checks the capsule, copies atoms, bonds and offset arrays out of its record,
 * hashes them into an identity, and keeps a capsule reference beside the raw record pointer.
 * Coordinates and text selections then go back to that record, so the reference must live as long
 * as the provider. A selection that fails is tried again on the fully decoded structure to obtain
 * a more precise message. Reference counting on the capsule works from threads with or without the
 * interpreter.
 */
#include "native_adapter.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/text/utf8.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/py/binding.hpp"
#include "vexora/api/hash/siphash.hpp"

namespace vexora::py {
namespace {

using trevanix::capsule::NativeAtom;
using trevanix::capsule::NativeBond;
using trevanix::capsule::StructureSourceV2;
using trevanix::py::Ref;

// `coordinates` reinterprets the record's rows as `Vec3`; padding in the type would shift every
// row after the first.
static_assert(sizeof(math::Vec3) == 3 * sizeof(float),
              "coordinate rows are viewed in place as Vec3");

// Runs as a pending call with the interpreter held, which the decrement needs. Returning 0 tells
// Python that no exception was raised.
int release_deferred(void* object) {
  Py_DECREF(static_cast<PyObject*>(object));
  return 0;
}

// A copy of `count` records from the record's array. A producer gives a null
// array only when it is empty; a null array with rows is refused rather
// than read.
template <class T>
bool copy_array(const T* data, std::uint64_t count, std::vector<T>* out) {
  // `out` is left as it came, which in `import` is an empty vector.
  if (count == 0) return true;
  if (data == nullptr) {
    PyErr_SetString(PyExc_ValueError, "Trevanix native source holds a null array");
    return false;
  }
  out->assign(data, data + count);
  return true;
}

constexpr std::string_view kEvaluationFailed = "Trevanix query evaluation failed";

// The little-endian byte stream the identity hashes.
class Stream {
 public:
  // The wider writers split values by shifting, so the bytes do not depend on the host's byte
  // order: `u32(0x01020304)` appends 04, 03, 02, 01.
  void u8(std::uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::string_view bytes() const { return bytes_; }
  void reserve(std::size_t n) { bytes_.reserve(n); }

 private:
  std::string bytes_;
};

// Runs the text through the capsule and reduces the index list to the simplest selection. With 5
// atoms, no indices give `empty()`, 5 indices give `all()`, and 2 indices are kept as a list. The
// comparison by count relies on the indices being distinct.
core::CoreResult<core::AtomSelection> select_text(const NativeStructureSource& source,
                                                  std::string_view text) {
  auto indices = source.view().select(text);
  if (!indices) return trevanix::core::err(core::CoreError::invalid_selection(kEvaluationFailed));
  std::vector<std::uint32_t> atoms = std::move(indices).value();
  if (atoms.empty()) return core::AtomSelection::empty();
  if (atoms.size() == source.record->atom_count) return core::AtomSelection::all();
  // Kept as the callback wrote them; it hands over ascending indices.
  return core::AtomSelection::sorted(std::move(atoms));
}

}  // namespace

// A reference count may be changed only with the interpreter held, so an unattached thread
// attaches just for the increment. `other` keeps the object alive during the wait.
CapsuleRef::CapsuleRef(const CapsuleRef& other) : object_(other.object_) {
  if (object_ == nullptr) return;
  if (PyGILState_Check()) {
    Py_INCREF(object_);
    return;
  }
  PyGILState_STATE state = PyGILState_Ensure();
  Py_INCREF(object_);
  PyGILState_Release(state);
}

// The source is left null, so its destructor returns at once. The count does not change, and a
// move therefore needs no interpreter.
CapsuleRef::CapsuleRef(CapsuleRef&& other) noexcept
    : object_(std::exchange(other.object_, nullptr)) {}

CapsuleRef::~CapsuleRef() {
  if (object_ == nullptr) return;
  if (PyGILState_Check()) {
    Py_DECREF(object_);
    return;
  }
  // Waiting here for the interpreter could deadlock a thread that holds it
  // and waits for this one; the interpreter runs the release when a thread
  // next attaches. Only when its queue is full does this thread attach.
  if (Py_AddPendingCall(release_deferred, object_) == 0) return;
  PyGILState_STATE state = PyGILState_Ensure();
  Py_DECREF(object_);
  PyGILState_Release(state);
}

// Each check that fails returns with a Python error set, and nothing of the record beyond its
// version is read until the version matches.
std::optional<NativeProvider> NativeProvider::import(PyObject* structure) {
  Ref name(PyUnicode_FromString("_trevanix_source_v2"));
  if (!name) return std::nullopt;
  Ref capsule(PyObject_CallMethodObjArgs(structure, name.get(), nullptr));
  if (!capsule) return std::nullopt;
  if (!PyCapsule_CheckExact(capsule.get())) {
    Ref type_name(PyType_GetName(Py_TYPE(capsule.get())));
    if (type_name) {
      PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", type_name.get(),
                   "PyCapsule");
    }
    return std::nullopt;
  }
  // Python compares the capsule's own name with the one given here and returns null with an error
  // set when they differ.
  auto* record = static_cast<const StructureSourceV2*>(
      PyCapsule_GetPointer(capsule.get(), trevanix::capsule::kCapsuleName));
  if (record == nullptr) return std::nullopt;
  // The version comes first because the layout of the remaining fields depends on it.
  if (record->abi_version != trevanix::capsule::kAbiVersion) {
    PyErr_Format(PyExc_ValueError, "unsupported Trevanix native source ABI %u",
                 static_cast<unsigned>(record->abi_version));
    return std::nullopt;
  }

  std::vector<NativeAtom> native_atoms;
  std::vector<std::uint32_t> residue_atom_start;
  std::vector<std::uint32_t> chain_residue_start;
  std::vector<std::uint32_t> model_chain_start;
  std::vector<NativeBond> native_bonds;
  // The chain stops at the first refused array, so the error that it set is the one the caller
  // sees.
  if (!copy_array(record->atoms, record->atom_count, &native_atoms) ||
      !copy_array(record->residue_atom_start, record->residue_atom_start_len,
                  &residue_atom_start) ||
      !copy_array(record->chain_residue_start, record->chain_residue_start_len,
                  &chain_residue_start) ||
      !copy_array(record->model_chain_start, record->model_chain_start_len, &model_chain_start) ||
      !copy_array(record->bonds, record->bond_count, &native_bonds)) {
    return std::nullopt;
  }

  std::vector<core::SourceAtom> atoms;
  atoms.reserve(native_atoms.size());
  for (const NativeAtom& atom : native_atoms) {
    // The narrowing below keeps 8 bits: without this test, 256 would silently become element 0.
    if (atom.element > 255) {
      PyErr_SetString(PyExc_ValueError, "atomic number exceeds the renderer format");
      return std::nullopt;
    }
    atoms.push_back(core::SourceAtom{static_cast<std::uint8_t>(atom.element), atom.residue});
  }
  std::vector<core::SourceBond> bonds;
  bonds.reserve(native_bonds.size());
  for (const NativeBond& bond : native_bonds) {
    bonds.push_back(core::SourceBond{{bond.a, bond.b}, bond.aromatic != 0});
  }

  // The arrays are immutable and held by shared pointers, so the topology that `topology()`
  // returns by value shares them instead of copying.
  core::SourceTopology topology;
  topology.atoms = std::make_shared<const std::vector<core::SourceAtom>>(std::move(atoms));
  topology.residue_atom_start =
      std::make_shared<const std::vector<std::uint32_t>>(std::move(residue_atom_start));
  topology.chain_residue_start =
      std::make_shared<const std::vector<std::uint32_t>>(std::move(chain_residue_start));
  topology.model_chain_start =
      std::make_shared<const std::vector<std::uint32_t>>(std::move(model_chain_start));
  topology.bonds = std::make_shared<const std::vector<core::SourceBond>>(std::move(bonds));
  // Must be computed before the next statement moves the topology away.
  const std::uint64_t identity = native_adapter::identity(topology);
  // `release` hands the one owned reference to `CapsuleRef`, so the record stays valid after the
  // local `capsule` is gone.
  return NativeProvider(NativeStructureSource{CapsuleRef(capsule.release()), record},
                        std::move(topology), identity);
}

std::string NativeProvider::debug_text() const {
  return "NativeProvider { source: " + source_.view().debug_text() +
         ", topology: " + core::debug_text(topology_) + ", identity: " + std::to_string(identity_) +
         ", decoded: .. }";
}

// The span points into the record and is valid only while a reference to the capsule is held; a
// caller must not keep it past the provider's life.
std::span<const math::Vec3> NativeProvider::coordinates() const {
  const StructureSourceV2& record = *source_.record;
  if (record.coordinates == nullptr) return {};
  return std::span<const math::Vec3>(reinterpret_cast<const math::Vec3*>(record.coordinates),
                                     static_cast<std::size_t>(record.coordinate_rows));
}

std::uint64_t NativeProvider::coordinate_revision() const {
  return source_.record->coordinate_generation;
}

// The second evaluation serves only to word the error. If the decoded structure accepts the text,
// its selection is dropped and the capsule's failure is returned.
core::CoreResult<core::AtomSelection> NativeProvider::select(std::string_view text) const {
  auto selected = select_text(source_, text);
  if (selected) return selected;
  // The capsule says only that evaluation failed. The cause is the finding
  // the same text draws from the decoded structure: looked up only on this
  // failure path, where it names what the structure lacks.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  if (!::trevanix::core::is_utf8(bytes)) return selected;  // refused as text, not evaluated
  if (const auto full = trevanix()) {
    auto again = full->select(text);
    if (!again && !again.error().empty()) {
      std::string lines;
      // One line per finding, with a newline between them and none at the end.
      for (const auto& finding : again.error()) {
        if (!lines.empty()) lines += '\n';
        lines += finding.line();
      }
      return trevanix::core::err(core::CoreError::invalid_selection(lines));
    }
  }
  return selected;
}

// The compiled form is not used: the capsule evaluates text only.
core::CoreResult<core::AtomSelection> NativeProvider::select_compiled(
    const trevanix::query::Query& query) const {
  return select(query.source());
}

// Decoded once for every copy; a failure is kept as none and never retried.
std::optional<trevanix::handle::Structure> NativeProvider::trevanix() const {
  // Threads that ask at the same time wait here for the first one to finish. An early return in
  // the lambda still counts as the single run and leaves the cell empty.
  DecodedCell& cell = *decoded_;
  std::call_once(cell.once, [&] {
    auto bytes = encode_bcif();
    if (!bytes) return;
    auto read = ::trevanix::read_buffer(std::span<const std::uint8_t>(*bytes), "structure.bcif",
                                        ::trevanix::core::ReadOptions{});
    if (!read) return;
    cell.structure.emplace(std::move(read.value().structure));
  });
  return cell.structure;
}

namespace native_adapter {

core::MolecularSource source(const NativeProvider& provider) {
  return std::make_shared<const NativeProvider>(provider);
}

std::uint64_t identity(const core::SourceTopology& topology) {
  const std::span<const core::SourceAtom> atoms = core::view(topology.atoms);
  const std::span<const core::SourceBond> bonds = core::view(topology.bonds);
  const std::span<const std::uint32_t> offsets[] = {core::view(topology.residue_atom_start),
                                                    core::view(topology.chain_residue_start),
                                                    core::view(topology.model_chain_start)};
  Stream stream;
  // The exact stream length, so the buffer is allocated once: 8 bytes for the atom count, 1 + 4
  // per atom, 8 + 4 + 4 + 1 per bond, and 8 plus 4 per entry for each offset array. Two atoms, one
  // bond and three arrays of two entries give 8 + 10 + 17 + 48 = 83.
  std::size_t size = 8 + atoms.size() * 5 + bonds.size() * 17;
  for (const auto& array : offsets) size += 8 + array.size() * 4;
  stream.reserve(size);
  stream.u64(atoms.size());
  for (const core::SourceAtom& atom : atoms) {
    stream.u8(atom.element);
    stream.u32(atom.residue);
  }
  for (const auto& array : offsets) {
    // The length keeps neighbouring arrays apart; without it {0, 1}, {2} and {0}, {1, 2} would
    // produce the same bytes.
    stream.u64(array.size());
    for (std::uint32_t value : array) stream.u32(value);
  }
  // No bond count precedes the bonds: each bond opens with the value 2.
  for (const core::SourceBond& bond : bonds) {
    stream.u64(2);
    stream.u32(bond.atoms[0]);
    stream.u32(bond.atoms[1]);
    stream.u8(bond.aromatic ? 1 : 0);
  }
  return api::siphash13_zero_key(stream.bytes());
}

}  // namespace native_adapter
}  // namespace vexora::py
