#include "trevanix/bcif/reader/projection.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "trevanix/bcif/reader/binary_atom_row.hpp"
#include "trevanix/cif/lower/atom_builder.hpp"
#include "trevanix/cif/lower/finish_model.hpp"
#include "trevanix/cif/lower/metadata.hpp"
#include "trevanix/cif/lower/ragged.hpp"
#include "trevanix/core/coords/coordinate_block.hpp"

namespace trevanix::bcif {

using cif::Field;
using core::Code;
using core::Diagnostic;
using core::Findings;
using core::err;

namespace {

// Positions reserved up front when no decoded column vouches for the row
// count (an atom_site of declared rows and no columns): 1 MiB of them.
constexpr std::uint64_t kUnvouchedPositions =
    (std::uint64_t{1} << 20) / sizeof(core::CoordLane) * core::kLaneAtoms;

// Slots the dense test leaves out: positions change between frames by
// design, the model number is what splits the runs, and archive files number
// atoms uniquely across models, so ids would make every ensemble ragged (a
// dense ensemble keeps the first model's ids).
constexpr bool compared_in_dense_test(std::size_t slot) {
  return slot != Field::AtomId && slot != Field::CartnX && slot != Field::CartnY && slot != Field::CartnZ &&
         slot != Field::PdbxPdbModelNum;
}

bool compared_extra(std::string_view name) {
  return name != "Cartn_x" && name != "Cartn_y" && name != "Cartn_z" && name != "pdbx_PDB_model_num";
}

ReadResult no_block() { return err(Findings::from(Diagnostic(Code::E(1106)))); }

ReadResult gate(const core::ReadOptions& options, core::Structure structure, Findings findings,
                cif::Document document) {
  auto gated = options.finish(std::move(structure), std::move(findings));
  if (!gated.ok()) return err(std::move(gated).error());
  core::ReadSuccess success = std::move(gated).value();
  return cif::ReadWithMetadata{std::move(success.structure), std::move(success.findings), std::move(document)};
}

cif::AtomBuilder new_builder(const cif::DataBlock& block, const core::ReadOptions& options) {
  cif::PreparedModel prepared = cif::prepare_model(block, options.skip_metadata, {});
  return cif::AtomBuilder(std::move(prepared.data), std::move(prepared.diagnostics), options,
                          std::move(prepared.asym_entities));
}

// One model (`single`) or a dense ensemble: every row through one builder.
ReadResult lower_together(Projection& p, bool single) {
  if (p.document.blocks.empty()) return no_block();
  const cif::DataBlock& block = p.document.blocks.front();
  const AtomColumns& columns = p.columns;
  cif::AtomBuilder builder = new_builder(block, p.options);
  if (single) {
    // One model has nothing to compare against.
    builder.set_record_signatures(false);
    const bool vouched = std::any_of(columns.slots.begin(), columns.slots.end(),
                                     [&](const auto& s) { return s && s->size() == columns.rows; });
    const std::uint64_t room = vouched ? columns.rows : std::min(columns.rows, kUnvouchedPositions);
    builder.chunk_builder().reserve(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(room, std::numeric_limits<std::uint32_t>::max())));
  }
  BinaryAtomRow row(columns, 0);
  builder.rows(row, 0, columns.rows);
  auto [structure, findings] = cif::entry::finish_model(block, std::move(builder).finish());
  return gate(p.options, std::move(structure), std::move(findings), std::move(p.document));
}

ReadResult lower_ragged(Projection& p, std::size_t run_count) {
  if (p.document.blocks.empty()) return no_block();
  const cif::DataBlock& block = p.document.blocks.front();
  const AtomColumns& columns = p.columns;
  cif::RaggedBuilder ragged(block);
  ragged.models.reserve(run_count);
  ragged.model_numbers.reserve(run_count);
  // Every model starts from the same prepared record: it is read once and
  // each model shares it, paying only for what its own atoms add.
  const cif::PreparedModel prepared = cif::prepare_model(block, p.options.skip_metadata, {});
  const auto links = std::make_shared<const cif::EntityLinks>(prepared.asym_entities,
                                                              prepared.data.topology.entities);
  BinaryAtomRow row(columns, 0);
  for (std::uint64_t r = 0; r < columns.rows; ++r) {
    row.set_row(r);
    const std::int64_t number = model_number(columns, r);
    if (!ragged.current || *ragged.current != number) {
      ragged.close_model();
      ragged.builder.emplace(
          cif::AtomBuilder::sharing(prepared.data.clone(), prepared.diagnostics, p.options, links));
      ragged.current = number;
      ragged.model_numbers.push_back(number);
    }
    ragged.builder->row(row);
  }
  ragged.close_model();
  ragged.connections.report(ragged.diagnostics);
  auto [structure, findings] = cif::assemble_ragged(block, p.options.skip_metadata, std::move(ragged.models),
                                                    ragged.model_numbers, std::move(ragged.diagnostics));
  return gate(p.options, std::move(structure), std::move(findings), std::move(p.document));
}

}  // namespace

std::int64_t model_number(const AtomColumns& columns, std::uint64_t row) {
  const DecodedColumn* c = columns.column(Field::PdbxPdbModelNum);
  if (!c) return 1;
  const auto v = c->value(row);
  if (!v) return 1;
  return v->as_integer().value_or(1);
}

std::vector<ModelRange> model_runs(const AtomColumns& columns) {
  std::vector<ModelRange> runs;
  const auto extend = [&runs](std::uint64_t r, std::int64_t m) {
    if (!runs.empty() && runs.back().model == m) {
      runs.back().end = r + 1;
    } else {
      runs.push_back(ModelRange{m, r, r + 1});
    }
  };
  const DecodedColumn* c = columns.column(Field::PdbxPdbModelNum);
  const auto* integers = c ? std::get_if<ColumnValues::Integers>(&c->values().v) : nullptr;
  if (integers == nullptr) {
    for (std::uint64_t r = 0; r < columns.rows; ++r) extend(r, model_number(columns, r));
    return runs;
  }
  // The integer column read straight, as model_number reads it: a masked
  // row or one past the values has no integer and counts as model 1.
  const std::vector<std::uint8_t>* mask = c->mask() ? &*c->mask() : nullptr;
  std::visit(
      [&](const auto& list) {
        for (std::uint64_t r = 0; r < columns.rows; ++r) {
          const bool masked = mask && r < mask->size() && (*mask)[static_cast<std::size_t>(r)] != 0;
          const bool held = !masked && r < list.size();
          extend(r, held ? static_cast<std::int64_t>(list[static_cast<std::size_t>(r)]) : 1);
        }
      },
      integers->values);
  return runs;
}

namespace {

// Every run's rows against the first run's, row by row, with
// `same_present(a, b)` deciding two rows that the mask leaves present. Two
// values are equal when both are "." or both "?", or both present with
// equal texts, integers or floats (IEEE: 0.0 equals -0.0, NaN nothing); a
// mask byte above 2, or a row without a value, equals nothing.
template <class SamePresent>
bool same_runs(const DecodedColumn& column, std::span<const ModelRange> runs, SamePresent&& same_present) {
  const std::vector<std::uint8_t>* mask = column.mask() ? &*column.mask() : nullptr;
  const auto mask_at = [mask](std::uint64_t row) -> std::uint8_t {
    return mask && row < mask->size() ? (*mask)[static_cast<std::size_t>(row)] : 0;
  };
  const ModelRange& first = runs.front();
  for (const ModelRange& run : runs.subspan(1)) {
    const std::uint64_t n = std::min(first.size(), run.size());
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t a = first.start + i;
      const std::uint64_t b = run.start + i;
      const std::uint8_t ma = mask_at(a);
      const std::uint8_t mb = mask_at(b);
      if (ma > 2 || mb > 2) return false;
      if (ma != 0 || mb != 0) {
        if (ma != mb) return false;
        continue;
      }
      if (!same_present(a, b)) return false;
    }
  }
  return true;
}

template <class List>
bool same_text_runs(const DecodedColumn& column, std::span<const ModelRange> runs, const TextDictionary& dictionary,
                    const List& indices) {
  const auto valid = [&](std::uint64_t row) {
    if (row >= indices.size() || !dictionary) return false;
    const std::size_t i = indices[static_cast<std::size_t>(row)];
    return i < dictionary->size() && static_cast<bool>((*dictionary)[i]);
  };
  return same_runs(column, runs, [&](std::uint64_t a, std::uint64_t b) {
    if (!valid(a) || !valid(b)) return false;
    const std::size_t ia = indices[static_cast<std::size_t>(a)];
    const std::size_t ib = indices[static_cast<std::size_t>(b)];
    return ia == ib || *(*dictionary)[ia] == *(*dictionary)[ib];
  });
}

}  // namespace

bool same_models(const DecodedColumn& column, std::span<const ModelRange> runs) {
  if (runs.size() < 2) return true;
  // Typed loops over the stored values; see same_runs for what is equal.
  return std::visit(
      [&](const auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ColumnValues::Integers> || std::is_same_v<C, ColumnValues::Floats>) {
          return std::visit(
              [&](const auto& list) {
                return same_runs(column, runs, [&](std::uint64_t a, std::uint64_t b) {
                  if (a >= list.size() || b >= list.size()) return false;
                  // Floats compare as doubles: 0.0 equals -0.0, NaN nothing.
                  return list[static_cast<std::size_t>(a)] == list[static_cast<std::size_t>(b)];
                });
              },
              c.values);
        } else if constexpr (std::is_same_v<C, ColumnValues::TextU32>) {
          if (!c.indices) return same_runs(column, runs, [](std::uint64_t, std::uint64_t) { return false; });
          return same_text_runs(column, runs, c.dictionary, *c.indices);
        } else {
          return same_text_runs(column, runs, c.dictionary, c.indices);
        }
      },
      column.values().v);
}

ReadResult finish_projection(Projection p) {
  if (p.options.first_model_only) {
    p.extra_columns = {};
    p.columns.compact_floats_for_lowering();
    return lower_together(p, true);
  }
  std::vector<ModelRange> runs = model_runs(p.columns);
  if (runs.size() < 2) {
    p.extra_columns = {};
    p.columns.compact_floats_for_lowering();
    return lower_together(p, true);
  }
  const std::uint64_t first_len = runs.front().size();
  bool dense = std::all_of(runs.begin(), runs.end(), [&](const ModelRange& r) { return r.size() == first_len; });
  for (std::size_t slot = 0; dense && slot < Field::kCount; ++slot) {
    if (!compared_in_dense_test(slot) || !p.columns.slots[slot]) continue;
    dense = same_models(*p.columns.slots[slot], runs);
  }
  for (DirectColumn& extra : p.extra_columns) {
    if (!dense) break;
    if (!compared_extra(extra.name)) continue;
    // Decoded only now that every earlier test passed, and released right
    // after its comparison.
    auto decoded = DecodedColumn::decode(std::move(extra), p.columns.rows, false, p.output_bound, &p.budget);
    if (!decoded.ok()) return err(Findings::from(std::move(decoded).error()));
    dense = same_models(decoded.value(), runs);
  }
  const std::size_t run_count = runs.size();
  runs = {};
  p.extra_columns = {};
  // After the comparison, so that the test saw the stored 64-bit values.
  p.columns.compact_floats_for_lowering();
  return dense ? lower_together(p, false) : lower_ragged(p, run_count);
}

}  // namespace trevanix::bcif
