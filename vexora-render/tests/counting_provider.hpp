// A provider of hand-made positions that counts how often its coordinates
// are read and whose coordinate revision a test moves, so tests can show
// which calls read coordinates and which reuse a cached result.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "vexora/core/structure/source.hpp"

namespace vexora::render::testing {

// Builds its topology once, from the number of positions, and afterwards returns the stored data.
// Moving `revision` does not alter the coordinates, so a test can signal a change while the values
// stay equal.
class CountingProvider final : public core::MolecularProvider {
 public:
  explicit CountingProvider(std::vector<math::Vec3> coordinates)
      : coordinates_(std::move(coordinates)) {
    // Counts the member, because the parameter has already been moved from.
    const auto n = static_cast<std::uint32_t>(coordinates_.size());
    auto atoms = std::make_shared<std::vector<core::SourceAtom>>(n, core::SourceAtom{6, 0});
    topology_ = core::SourceTopology{
        std::move(atoms),
        std::make_shared<std::vector<core::SourceBond>>(),
        std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, n}),
        std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1}),
        std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1}),
    };
  }

  std::string debug_text() const override { return "CountingProvider"; }
  // Fixed, so two instances report the same identity.
  std::uint64_t identity() const override { return 11; }
  std::span<const math::Vec3> coordinates() const override {
    // Counts calls, not positions read; `reads` is mutable because this accessor is const.
    ++reads;
    return coordinates_;
  }
  std::uint64_t coordinate_revision() const override { return revision; }
  core::SourceTopology topology() const override { return topology_; }
  core::CoreResult<core::AtomSelection> select(std::string_view) const override {
    // The query text is ignored: every selection covers all atoms.
    return core::AtomSelection::all();
  }
  core::CoreResult<core::AtomSelection> select_compiled(
      const trevanix::query::Query&) const override {
    return core::AtomSelection::all();
  }
  std::optional<trevanix::handle::Structure> trevanix() const override { return std::nullopt; }

  mutable std::uint64_t reads = 0;
  std::uint64_t revision = 1;

 private:
  std::vector<math::Vec3> coordinates_;
  core::SourceTopology topology_;
};

}  // namespace vexora::render::testing
