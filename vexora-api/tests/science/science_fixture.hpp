// A real core store with small hand-made structures whose selections come
// from a table, and the maps a resolution hands to the science lowering.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/library_provider.hpp"
#include "vexora/api/science/lower.hpp"
#include "vexora/core/dataset/asset.hpp"

namespace vexora::api::testing {

// Positions given by hand; `select` answers from a table of query texts and
// counts its calls.
class TableProvider final : public core::MolecularProvider {
 public:
  // Members initialise in declaration order, not in the order written here, so `coordinates_` is
  // already filled when the topology is built from it. Keep it declared before `topology_`. The
  // second argument to `plain_provider` holds one entry per position, each set to 6, so its length
  // matches the coordinates.
  TableProvider(std::vector<math::Vec3> coordinates,
                std::map<std::string, core::AtomSelection> table)
      : coordinates_(std::move(coordinates)),
        topology_(core::testing::plain_provider(
                      coordinates_, std::vector<std::uint8_t>(coordinates_.size(), 6))
                      ->topology()),
        table_(std::move(table)) {}

  std::string debug_text() const override { return "TableProvider"; }
  std::uint64_t identity() const override { return 11; }
  std::span<const math::Vec3> coordinates() const override { return coordinates_; }
  std::uint64_t coordinate_revision() const override { return 0; }
  core::SourceTopology topology() const override { return topology_; }
  core::CoreResult<core::AtomSelection> select(std::string_view text) const override {
    // Counted before the lookup, so a query that misses the table counts as a call too.
    ++select_calls;
    // The text must match a table key exactly; nothing is parsed, so a different spelling of the
    // same selection is a miss.
    const auto it = table_.find(std::string(text));
    if (it == table_.end()) {
      return trevanix::core::err(core::CoreError::invalid_selection("no such table entry"));
    }
    return it->second;
  }
  // Refuses whatever query it gets and leaves `select_calls` alone, so lowering against this
  // provider has to go through the text form.
  core::CoreResult<core::AtomSelection> select_compiled(
      const trevanix::query::Query&) const override {
    return trevanix::core::err(core::CoreError::invalid_selection("not compiled here"));
  }
  std::optional<trevanix::handle::Structure> trevanix() const override { return std::nullopt; }

  // Mutable because `select` is const and `place` hands out a pointer to a const provider.
  mutable int select_calls = 0;

 private:
  std::vector<math::Vec3> coordinates_;
  core::SourceTopology topology_;
  std::map<std::string, core::AtomSelection> table_;
};

// The store being built and the maps of one resolution.
struct LoweringWorld {
  core::Scene store;
  SceneSpec document;
  ScienceBindings bindings;
  std::map<StructureId, core::MolecularSource> providers;
  std::map<StructureId, core::StructureHandle> placed;
  std::map<std::string, core::SelectionHandle> selections;

  lower::Context context() {
    return lower::Context{store, document, bindings, providers, placed, selections};
  }

  // Registers one structure under `id` in the store, the provider and placement maps and the
  // document, so the maps agree. A second call with the same id overwrites the map entries but
  // still adds another asset to the store.
  std::shared_ptr<const TableProvider> place(StructureId id, std::vector<math::Vec3> coordinates,
                                             std::map<std::string, core::AtomSelection> table,
                                             math::Mat4 placement = math::Mat4::identity()) {
    auto provider = std::make_shared<const TableProvider>(std::move(coordinates), std::move(table));
    auto asset = core::StructureAsset::from_source(provider, store.next_dataset_id());
    EXPECT_TRUE(asset.ok());
    const core::StructureHandle h = store.add_asset(std::move(asset).value());
    store.structure(h)->placement = placement;
    providers[id] = provider;
    placed[id] = h;
    document.structures[id] = StructureSource{};
    // Returned so a test can read `select_calls` after lowering.
    return provider;
  }
};

inline Anchor world(float x, float y, float z) { return Anchor{WorldAnchor{{x, y, z}}}; }
inline Anchor selected(std::uint64_t structure, std::string text) {
  return Anchor{SelectionAnchor{StructureId{structure}, Selection(std::move(text))}};
}

}  // namespace vexora::api::testing
