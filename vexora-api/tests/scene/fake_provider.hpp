// A structure provider of hand-made atoms and bonds, with or without a full
// structure behind them, whose identity and coordinate revision the test
// sets. It counts every call made of it, and apart how often its topology
// is read: building a structure asset reads it once, and so does hashing
// the structure. Selections take every atom.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexora/core/structure/source.hpp"

namespace vexora::api::testing {

class FakeProvider final : public core::MolecularProvider {
 public:
  FakeProvider(std::vector<math::Vec3> coordinates, std::vector<core::SourceAtom> atoms,
               std::vector<core::SourceBond> bonds = {},
               std::optional<trevanix::handle::Structure> full = std::nullopt)
      : coordinates_(std::move(coordinates)),
        topology_{std::make_shared<std::vector<core::SourceAtom>>(std::move(atoms)),
                  std::make_shared<std::vector<core::SourceBond>>(std::move(bonds)),
                  std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{
                      0, static_cast<std::uint32_t>(coordinates_.size())}),
                  std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1}),
                  std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1})},
        full_(std::move(full)) {}

  std::string debug_text() const override {
    ++calls;
    return "FakeProvider";
  }
  std::uint64_t identity() const override {
    ++calls;
    return identity_value;
  }
  std::span<const math::Vec3> coordinates() const override {
    ++calls;
    return coordinates_;
  }
  std::uint64_t coordinate_revision() const override {
    ++calls;
    return revision;
  }
  core::SourceTopology topology() const override {
    ++calls;
    ++topology_reads;
    return topology_;
  }
  core::CoreResult<core::AtomSelection> select(std::string_view) const override {
    ++calls;
    return core::AtomSelection::all();
  }
  core::CoreResult<core::AtomSelection> select_compiled(
      const trevanix::query::Query&) const override {
    ++calls;
    return core::AtomSelection::all();
  }
  std::optional<trevanix::handle::Structure> trevanix() const override {
    ++calls;
    return full_;
  }

  std::uint64_t identity_value = 1;
  std::uint64_t revision = 0;
  mutable int topology_reads = 0;
  mutable int calls = 0;

 private:
  std::vector<math::Vec3> coordinates_;
  core::SourceTopology topology_;
  std::optional<trevanix::handle::Structure> full_;
};

}  // namespace vexora::api::testing
