// A provider over a structure of the structure library, standing in for the
// engine module's native provider in these tests: model-0 coordinates, the
// structure's tables, selections in the native provider's result forms and
// the structure itself as the full structure.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "trevanix/core/structure/structure.hpp"
#include "vexora/core/structure/source.hpp"

namespace vexora::core::testing {

class LibraryProvider final : public MolecularProvider {
 public:
  LibraryProvider(trevanix::core::Structure structure, std::uint64_t identity);

  std::string debug_text() const override;
  std::uint64_t identity() const override { return identity_; }
  std::span<const math::Vec3> coordinates() const override { return coordinates_; }
  std::uint64_t coordinate_revision() const override;
  SourceTopology topology() const override { return topology_; }
  CoreResult<AtomSelection> select(std::string_view text) const override;
  CoreResult<AtomSelection> select_compiled(const trevanix::query::Query& query) const override;
  std::optional<trevanix::handle::Structure> trevanix() const override { return handle_; }

 private:
  CoreResult<AtomSelection> as_selection(
      trevanix::core::Result<trevanix::selection::Selection, trevanix::core::Findings> result)
      const;

  trevanix::handle::Structure handle_;
  std::uint64_t identity_;
  std::vector<math::Vec3> coordinates_;
  SourceTopology topology_;
};

// A structure file of the shared test data read through the front door;
// `file_bonds_only` keeps the bonds the file lists and infers none.
trevanix::core::Structure read_structure(std::string_view file_name, bool file_bonds_only = false);
std::shared_ptr<const LibraryProvider> provider_for(std::string_view file_name,
                                                    std::uint64_t identity = 1);
std::shared_ptr<const LibraryProvider> file_bonds_provider_for(std::string_view file_name);

// Another provider's answers without its full structure: the base of test
// providers that change one answer (positions, identity) of a real one.
class ForwardingProvider : public MolecularProvider {
 public:
  explicit ForwardingProvider(MolecularSource base) : base_(std::move(base)) {}

  std::string debug_text() const override { return "ForwardingProvider"; }
  std::uint64_t identity() const override { return base_->identity(); }
  std::span<const math::Vec3> coordinates() const override { return base_->coordinates(); }
  std::uint64_t coordinate_revision() const override { return base_->coordinate_revision(); }
  SourceTopology topology() const override { return base_->topology(); }
  CoreResult<AtomSelection> select(std::string_view text) const override {
    return base_->select(text);
  }
  CoreResult<AtomSelection> select_compiled(const trevanix::query::Query& query) const override {
    return base_->select_compiled(query);
  }
  std::optional<trevanix::handle::Structure> trevanix() const override { return std::nullopt; }

 protected:
  MolecularSource base_;
};

// A provider of hand-made positions and topology, without a full structure
// and with selections that always fail.
class PlainProvider final : public MolecularProvider {
 public:
  PlainProvider(std::vector<math::Vec3> coordinates, SourceTopology topology)
      : coordinates_(std::move(coordinates)), topology_(std::move(topology)) {}

  std::string debug_text() const override { return "PlainProvider"; }
  std::uint64_t identity() const override { return 7; }
  std::span<const math::Vec3> coordinates() const override { return coordinates_; }
  std::uint64_t coordinate_revision() const override { return 0; }
  SourceTopology topology() const override { return topology_; }
  CoreResult<AtomSelection> select(std::string_view) const override;
  CoreResult<AtomSelection> select_compiled(const trevanix::query::Query&) const override;
  std::optional<trevanix::handle::Structure> trevanix() const override { return std::nullopt; }

 private:
  std::vector<math::Vec3> coordinates_;
  SourceTopology topology_;
};

// Atoms with these elements, all in residue 0 of one chain of one model.
std::shared_ptr<const PlainProvider> plain_provider(std::vector<math::Vec3> coordinates,
                                                    std::vector<std::uint8_t> elements);

}  // namespace vexora::core::testing
