#include "trevanix/bcif/writer/structure.hpp"

#include "trevanix/bcif/writer/atoms.hpp"
#include "trevanix/bcif/writer/connections.hpp"
#include "trevanix/bcif/writer/metadata.hpp"
#include "trevanix/bcif/writer/row_walk.hpp"

namespace trevanix::bcif::writer {

using core::err;

namespace {

// The emitters of one structure, in the order the block needs them.
class StructureEmitters final : public BlockEmitters {
 public:
  StructureEmitters(const core::Structure& structure, const CifWriteOptions& options,
                    std::uint64_t rows)
      : structure_(structure), options_(options), rows_(rows) {}

  EncodeResult<std::vector<EncodedCategory>> metadata() override {
    return metadata::encode(structure_);
  }
  EncodeResult<std::optional<EncodedCategory>> struct_conn() override {
    return connections::encode(structure_, options_);
  }
  WriteResult<void> atom_site(AtomColumns<ByteVectorSink>& columns) override {
    return atoms::visit_columns(structure_, rows_, [&columns](atoms::BuiltColumn built) {
      return columns.push(std::move(built.column), built.rows);
    });
  }

 private:
  const core::Structure& structure_;
  const CifWriteOptions& options_;
  std::uint64_t rows_;
};

}  // namespace

core::Result<BlockPlan, ProjectionReason> plan_structure(const core::Structure& structure,
                                                         const CifWriteOptions& options) {
  const auto& entry_id = structure->entry.id;
  auto block_id = canonical_block_id(
      entry_id ? std::optional<std::string_view>(*entry_id) : std::nullopt, options);
  if (!block_id) return err(std::move(block_id).error());

  std::uint64_t rows = 0;
  bool overflow = false;
  auto failed = walk_rows(
      structure,
      [&](const AtomRowView&) { overflow = __builtin_add_overflow(rows, 1, &rows) || overflow; },
      [&](const WalkModel&, std::uint64_t repeated) {
        overflow = __builtin_add_overflow(rows, repeated, &rows) || overflow;
      });
  if (failed) return err(std::move(*failed));
  if (overflow) return err(ProjectionReason(reason::RowCountOverflow{}));

  if (auto refused = check_connection_options(connections::has_bonds(structure), options)) {
    return err(std::move(*refused));
  }
  if (auto bad = connections::check_bonds(structure)) return err(std::move(*bad));
  return BlockPlan{std::move(block_id).value(), rows};
}

core::Result<void, core::Findings> write_structure_to_with_memory_limit(
    const core::Structure& structure, const CifWriteOptions& options,
    std::vector<std::uint8_t>& output, std::uint64_t memory_limit) {
  auto plan = plan_structure(structure, options);
  if (!plan) return err(core::Findings::from(projection_diagnostic(plan.error())));
  StructureEmitters emitters(structure, options, plan->atom_rows);
  return write_block_with_memory_limit(*plan, emitters, output, memory_limit);
}

}  // namespace trevanix::bcif::writer
