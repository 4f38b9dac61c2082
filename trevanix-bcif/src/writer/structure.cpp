/*
 * Decides whether a structure can be written and writes it if so. The checks run in a fixed order,
 * block id, atom rows, connection options, then bonds, so the first reason found is the one
 * reported. `plan_structure` does only these checks and returns the block id and row count.
 * `write_structure_to_with_memory_limit` either gathers the columns during the checks or calls
 * `plan_structure`, and then passes a `StructureEmitters` to the block writer, which calls it back
 * for each part.
 */
#include "trevanix/bcif/writer/structure.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "trevanix/bcif/writer/atoms.hpp"
#include "trevanix/bcif/writer/connections.hpp"
#include "trevanix/bcif/writer/metadata.hpp"
#include "trevanix/bcif/writer/row_walk.hpp"
#include "trevanix/core/bond/implied_bonds.hpp"

namespace trevanix::bcif::writer {

using core::err;

namespace {

// The emitters of one structure, in the order the block needs them.
class StructureEmitters final : public BlockEmitters {
 public:
  // `gathered`: the atom_site rows when the validation walk gathered them.
  StructureEmitters(const core::Structure& structure, const CifWriteOptions& options,
                    std::uint64_t rows, std::optional<atoms::AtomSiteRows> gathered)
      : structure_(structure), options_(options), rows_(rows), gathered_(std::move(gathered)) {}

  EncodeResult<std::vector<EncodedCategory>> metadata() override {
    return metadata::encode(structure_);
  }
  EncodeResult<std::optional<EncodedCategory>> struct_conn() override {
    return connections::encode(structure_, options_);
  }
  WriteResult<void> atom_site(AtomColumns<ByteVectorSink>& columns) override {
    const auto push = [&columns](atoms::BuiltColumn built) {
      return columns.push(std::move(built.column), built.rows);
    };
    // Gathered rows were filled during validation. Without them the columns are built from the
    // structure only now, after the memory check has passed.
    if (gathered_) return atoms::visit_gathered(*gathered_, push);
    return atoms::visit_columns(structure_, rows_, push);
  }

 private:
  // The structure and the options are held by reference, so both must outlive the emitters.
  const core::Structure& structure_;
  const CifWriteOptions& options_;
  std::uint64_t rows_;
  std::optional<atoms::AtomSiteRows> gathered_;
};

// The checks after the row walk: the connection options, then every bond.
std::optional<ProjectionReason> connection_reason(const core::Structure& structure,
                                                  const CifWriteOptions& options) {
  // The options are checked ahead of the bonds, so a missing option is reported even when a bond
  // is bad as well.
  if (auto refused = check_connection_options(connections::has_bonds(structure), options)) {
    return refused;
  }
  return connections::check_bonds(structure);
}

}  // namespace

core::Structure written_bonds(const core::Structure& structure, const CifWriteOptions& options) {
  // The checks and the emitters must both work on this result and not on the structure given.
  // `has_bonds` decides whether the connection options are required, and its answer can change
  // once implied bonds are left out.
  return options.inferred_bonds ? structure : core::without_implied_bonds(structure);
}

core::Result<BlockPlan, ProjectionReason> plan_structure(const core::Structure& given,
                                                         const CifWriteOptions& options) {
  const core::Structure structure = written_bonds(given, options);
  const auto& entry_id = structure->entry.id;
  auto block_id = canonical_block_id(
      entry_id ? std::optional<std::string_view>(*entry_id) : std::nullopt, options);
  if (!block_id) return err(std::move(block_id).error());

  std::uint64_t rows = 0;
  bool overflow = false;
  // The first callback counts each projected row, the second adds the rows of a model that repeats
  // the one before. `|| overflow` keeps the flag set, since a later addition to the wrapped sum
  // would succeed and clear it.
  auto failed = walk_rows(
      structure,
      [&](const AtomRowView&) { overflow = __builtin_add_overflow(rows, 1, &rows) || overflow; },
      [&](const WalkModel&, std::uint64_t repeated) {
        overflow = __builtin_add_overflow(rows, repeated, &rows) || overflow;
      });
  if (failed) return err(std::move(*failed));
  if (overflow) return err(ProjectionReason(reason::RowCountOverflow{}));

  if (auto refused = connection_reason(structure, options)) return err(std::move(*refused));
  return BlockPlan{std::move(block_id).value(), rows};
}

core::Result<void, core::Findings> write_structure_to_with_memory_limit(
    const core::Structure& given, const CifWriteOptions& options,
    std::vector<std::uint8_t>& output, std::uint64_t memory_limit) {
  const core::Structure structure = written_bonds(given, options);
  // A structure whose rows fit the limit is walked once: the validation
  // walk gathers the atom_site columns as it projects each row. Any other
  // is validated without gathering, so that the memory check refuses it
  // before its columns exist; its reasons come in the same order either way.
  const std::uint64_t most_rows = memory_limit / kWorkspaceBytesPerRow;
  if (const auto expected = counted_rows(structure, most_rows)) {
    const auto& entry_id = structure->entry.id;
    auto block_id = canonical_block_id(
        entry_id ? std::optional<std::string_view>(*entry_id) : std::nullopt, options);
    if (!block_id) return err(core::Findings::from(projection_diagnostic(block_id.error())));
    auto rows = atoms::gather_rows(structure, *expected);
    if (!rows) return err(core::Findings::from(projection_diagnostic(rows.error())));
    if (auto refused = connection_reason(structure, options)) {
      return err(core::Findings::from(projection_diagnostic(*refused)));
    }
    // The row count is read here because the next statement moves `rows` into the emitters.
    const BlockPlan plan{std::move(block_id).value(), rows->rows()};
    StructureEmitters emitters(structure, options, plan.atom_rows, std::move(rows).value());
    return write_block_with_memory_limit(plan, emitters, output, memory_limit);
  }
  // Reached when the rows exceed the cap or a model could not be resolved. `counted_rows` gives no
  // reason, so the full checks run here to find the first one.
  auto plan = plan_structure(structure, options);
  if (!plan) return err(core::Findings::from(projection_diagnostic(plan.error())));
  StructureEmitters emitters(structure, options, plan->atom_rows, std::nullopt);
  return write_block_with_memory_limit(*plan, emitters, output, memory_limit);
}

}  // namespace trevanix::bcif::writer
