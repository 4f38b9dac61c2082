// MolecularProvider: how the renderer reads a structure. It never reads a
// structure file; a provider hands over coordinates, topology and selection,
// and the full structure when it can produce one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/result.hpp"
#include "trevanix/front/structure_handle.hpp"
#include "trevanix/query/execution/query.hpp"
#include "vexora/core/selection/atom_selection.hpp"
#include "vexora/core/storage/error.hpp"
#include "vexora/math/vec3.hpp"

namespace vexora::core {

template <class T>
using CoreResult = trevanix::core::Result<T, CoreError>;

struct SourceAtom {
  std::uint8_t element = 0;  // atomic number, 0 when unknown
  std::uint32_t residue = 0;

  friend bool operator==(const SourceAtom&, const SourceAtom&) = default;
};

struct SourceBond {
  std::array<std::uint32_t, 2> atoms{};
  bool aromatic = false;

  friend bool operator==(const SourceBond&, const SourceBond&) = default;
};

// Shared arrays, never copied on the way into an asset. A null array reads
// as empty.
template <class T>
using SharedArray = std::shared_ptr<const std::vector<T>>;

template <class T>
std::span<const T> view(const SharedArray<T>& array) {
  if (!array) return {};
  return std::span<const T>(*array);
}

struct SourceTopology {
  SharedArray<SourceAtom> atoms;
  SharedArray<SourceBond> bonds;
  SharedArray<std::uint32_t> residue_atom_start;   // residues + 1 entries
  SharedArray<std::uint32_t> chain_residue_start;  // chains + 1 entries
  SharedArray<std::uint32_t> model_chain_start;    // models + 1 entries
};

// "SourceTopology { atoms: [..], bonds: [..], residue_atom_start: [..], ... }"
std::string debug_text(const SourceTopology& topology);

class MolecularProvider {
 public:
  virtual ~MolecularProvider() = default;

  virtual std::string debug_text() const = 0;
  virtual std::uint64_t identity() const = 0;
  // One position per atom in Å; valid as long as the provider lives.
  virtual std::span<const math::Vec3> coordinates() const = 0;
  virtual std::uint64_t coordinate_revision() const = 0;
  virtual SourceTopology topology() const = 0;
  virtual CoreResult<AtomSelection> select(std::string_view text) const = 0;
  virtual CoreResult<AtomSelection> select_compiled(const trevanix::query::Query& query) const = 0;
  // The full structure, when it can be produced (possibly built on first
  // call); its atoms are the provider's atoms in the same order.
  virtual std::optional<trevanix::handle::Structure> trevanix() const = 0;
};

using MolecularSource = std::shared_ptr<const MolecularProvider>;

}  // namespace vexora::core
