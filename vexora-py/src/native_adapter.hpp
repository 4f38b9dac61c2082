// The native structure adapter: a structure object of the structure module
// read once through its capsule ("trevanix.StructureSource.v2") and offered
// to the scene as a `MolecularProvider`. The topology is copied into shared
// arrays; coordinates and their generation are read in place from the
// capsule record, which the structure module keeps unchanged while the
// capsule lives; the full structure is decoded from the record's BinaryCIF
// encoding on first request, once for all copies.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "trevanix/capsule/structure_source.hpp"
#include "trevanix/front/structure_handle.hpp"
#include "vexora/core/structure/source.hpp"

namespace vexora::py {

// One strong reference to the capsule object. Copies and the last release
// may happen on a thread that is not attached to the interpreter (an asset
// dropped at the end of a render that released it): a copy attaches for the
// increment, a release there is handed to the interpreter to run when a
// thread next attaches.
class CapsuleRef {
 public:
  CapsuleRef() = default;
  // Takes over an owned reference; called with the interpreter held.
  explicit CapsuleRef(PyObject* owned) : object_(owned) {}
  CapsuleRef(const CapsuleRef& other);
  CapsuleRef& operator=(const CapsuleRef&) = delete;
  CapsuleRef(CapsuleRef&& other) noexcept;
  CapsuleRef& operator=(CapsuleRef&&) = delete;
  ~CapsuleRef();

  PyObject* get() const { return object_; }

 private:
  PyObject* object_ = nullptr;
};

// The capsule object with the record it carries.
struct NativeStructureSource {
  CapsuleRef capsule;
  const trevanix::capsule::StructureSourceV2* record = nullptr;

  trevanix::capsule::NativeStructureSource view() const {
    return trevanix::capsule::NativeStructureSource(record);
  }
};

// Filled once, from empty to a structure or to none, never back.
struct DecodedCell {
  std::once_flag once;
  std::optional<trevanix::handle::Structure> structure;
};

class NativeProvider final : public core::MolecularProvider {
 public:
  // Reads `structure` through its `_trevanix_source_v2` capsule; nullptr
  // with the Python error set when the method fails, its result is no
  // capsule of the right name, the ABI is not 2 or an atomic number does
  // not fit 8 bits. Called with the interpreter held.
  static std::optional<NativeProvider> import(PyObject* structure);

  std::string debug_text() const override;
  std::uint64_t identity() const override { return identity_; }
  std::span<const math::Vec3> coordinates() const override;
  std::uint64_t coordinate_revision() const override;
  core::SourceTopology topology() const override { return topology_; }
  core::CoreResult<core::AtomSelection> select(std::string_view text) const override;
  core::CoreResult<core::AtomSelection> select_compiled(
      const trevanix::query::Query& query) const override;
  std::optional<trevanix::handle::Structure> trevanix() const override;

  // The BinaryCIF bytes the record's encode callback produces, asked anew
  // at each call.
  trevanix::core::Result<std::vector<std::uint8_t>, trevanix::capsule::SourceError> encode_bcif()
      const {
    return source_.view().encode_bcif();
  }
  PyObject* capsule() const { return source_.capsule.get(); }

 private:
  NativeProvider(NativeStructureSource source, core::SourceTopology topology,
                 std::uint64_t identity)
      : source_(std::move(source)),
        topology_(std::move(topology)),
        decoded_(std::make_shared<DecodedCell>()),
        identity_(identity) {}

  NativeStructureSource source_;
  core::SourceTopology topology_;
  std::shared_ptr<DecodedCell> decoded_;
  std::uint64_t identity_ = 0;
};

namespace native_adapter {

// A new shared handle to a copy of `provider`: the arrays and the decoded
// cell are shared, the capsule gains one reference. Attaches to the
// interpreter for the increment when the calling thread is not attached.
core::MolecularSource source(const NativeProvider& provider);

// The identity of a topology: SipHash-1-3 with the zero key over the atom
// count, each atom's element and residue, each offset array with its length
// and each bond (the value 2, its two atoms, its aromatic flag), integers
// little-endian. Coordinates take no part.
std::uint64_t identity(const core::SourceTopology& topology);

}  // namespace native_adapter
}  // namespace vexora::py
