#include "trevanix/bcif/reader/read.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/bcif/columns/decoded_column.hpp"
#include "trevanix/bcif/container/direct_file.hpp"
#include "trevanix/bcif/reader/slot_decode.hpp"

namespace trevanix::bcif {

using core::Code;
using core::Diagnostic;
using core::Findings;
using core::Limits;
using core::err;

namespace {

// Atom rows are counted in 32 bits from here on.
constexpr std::uint64_t kMaxAtomRows = std::numeric_limits<std::uint32_t>::max();

using codec::ValueBudget;

std::string_view stripped(std::string_view name) {
  const std::size_t first = name.find_first_not_of('_');
  return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

bool is_metadata(std::string_view name) {
  return std::find(METADATA_CATEGORIES.begin(), METADATA_CATEGORIES.end(), name) != METADATA_CATEGORIES.end();
}

ReadResult fail(Diagnostic finding) { return err(Findings::from(std::move(finding))); }

Diagnostic duplicate_item(std::string_view name) {
  return Diagnostic(Code::E(1401))
      .with_message("a BinaryCIF category contains a duplicate item")
      .with_context("item", name);
}

// The first category, over every block, whose declared rows pass the limit.
// The input-length bound keeps a few bytes from declaring billions of rows
// that later steps would size by; atom rows, which build a structure of
// about a hundred bytes each, have a tighter one.
std::optional<Diagnostic> check_rows(const DirectFile& file, const Limits& limits, std::uint64_t bound,
                                     std::uint64_t atom_bound) {
  const std::uint64_t limit = std::min(limits.rows_per_category, bound);
  for (const DirectBlock& block : file.data_blocks) {
    for (const DirectCategory& category : block.categories) {
      std::uint64_t effective = limit;
      if (stripped(category.name) == "atom_site") effective = std::min({effective, kMaxAtomRows, atom_bound});
      if (category.row_count > effective) return Limits::exceeded("rows per category", category.row_count);
    }
  }
  return std::nullopt;
}

// Draws the rows from the budget before decoding anything.
core::Result<codec::Decoded, Diagnostic> decode_data(const DirectData& data, std::uint64_t rows,
                                                     std::uint64_t bound, ValueBudget& budget) {
  if (auto overdrawn = budget.take(rows)) return err(std::move(*overdrawn));
  return codec::decode_stage(codec::Stage::bytes(data.data), data.encoding, rows, bound, &budget);
}

std::size_t decoded_count(const codec::Decoded& d) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, codec::Decoded::Strings>) {
          return v.column.size();
        } else {
          return v.values.size();
        }
      },
      d.value);
}

cif::CifValue value_at(const codec::Decoded& d, std::size_t row) {
  return std::visit(
      [row](const auto& v) -> cif::CifValue {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, codec::Decoded::Integers>) {
          return cif::CifValue::integer(v.values[row]);
        } else if constexpr (std::is_same_v<V, codec::Decoded::Floats>) {
          return cif::CifValue::floating(v.values[row]);
        } else {
          // Shared with the column's dictionary, not copied.
          return cif::CifValue::text((*v.column.dictionary)[(*v.column.indices)[row]]);
        }
      },
      d.value);
}

// A category decoded into a document category named `name`.
core::Result<cif::Category, Diagnostic> decode_category(const DirectCategory& source, std::string_view name,
                                                        std::uint64_t bound, ValueBudget& budget) {
  cif::Category category;
  category.name = std::string(name);
  const std::uint64_t rows = source.row_count;
  for (const DirectColumn& column : source.columns) {
    auto values = decode_data(column.data, rows, bound, budget);
    if (!values.ok()) return err(std::move(values).error());
    const std::size_t count = decoded_count(*values);
    if (count != rows) return err(column::length_error(count, rows));
    std::optional<std::vector<std::int64_t>> mask;
    if (column.mask) {
      auto decoded_mask = decode_data(*column.mask, rows, bound, budget);
      if (!decoded_mask.ok()) return err(std::move(decoded_mask).error());
      auto* ints = std::get_if<codec::Decoded::Integers>(&decoded_mask->value);
      if (!ints) return err(Diagnostic(Code::E(1403)).with_message("a BinaryCIF mask is not an integer array"));
      if (ints->values.size() != rows) return err(column::length_error(ints->values.size(), rows));
      mask = std::move(ints->values);
    }
    // A repeated item name continues the earlier column. Only a new column
    // is sized exactly: a continuation grows geometrically, as reserving
    // each one's count would copy the whole column every time.
    cif::model::Column& out = category.column_mut(column.name);
    if (out.values.empty()) {
      out.values.reserve(count);
      out.quoting.reserve(count);
    }
    for (std::size_t r = 0; r < count; ++r) {
      const std::int64_t m = mask ? (*mask)[r] : 0;
      switch (m) {
        case 0: out.push(value_at(*values, r), cif::Quoting::Bare); break;
        case 1: out.push(cif::CifValue::inapplicable(), cif::Quoting::Bare); break;
        case 2: out.push(cif::CifValue::unknown(), cif::Quoting::Bare); break;
        default: return err(Diagnostic(Code::E(1401)).with_context("mask value", m));
      }
    }
  }
  return category;
}

}  // namespace

ReadResult read_with_metadata(std::span<const std::uint8_t> input, const core::ReadOptions& options,
                              const KeepCategory& keep_category) {
  return read_with_metadata(input, options, keep_category, {});
}

ReadResult read_with_metadata(std::span<const std::uint8_t> input, const core::ReadOptions& options,
                              const KeepCategory& keep_category, const std::function<void()>& release_input) {
  const Limits& limits = options.limits;
  if (input.size() > limits.input_bytes) return fail(Limits::exceeded("input bytes", input.size()));

  auto parsed = parse(input);
  if (!parsed.ok()) return fail(std::move(parsed).error());
  DirectFile file = std::move(parsed).value();

  const std::uint64_t bound = codec::declared_rows_bound(input.size());
  if (auto exceeded = check_rows(file, limits, bound, codec::atom_rows_bound(input.size()))) {
    return fail(std::move(*exceeded));
  }
  // Shared by every category, column and mask decoded from here on.
  ValueBudget budget(codec::decoded_values_bound(input.size()));

  if (file.data_blocks.empty()) return fail(Diagnostic(Code::E(1106)));
  // Later blocks are released unread.
  DirectBlock block = std::move(file.data_blocks.front());
  file = {};

  cif::Document document;
  cif::DataBlock& out = document.add_block(block.header);
  std::optional<DirectCategory> atom_site;
  for (DirectCategory& category : block.categories) {
    const std::string_view name = stripped(category.name);
    bool decode = is_metadata(name);
    if (!decode) {
      const bool keep = keep_category && keep_category(name);
      if (name == "atom_site") {
        if (atom_site) {
          return fail(Diagnostic(Code::E(1401))
                          .with_message("a BinaryCIF block contains duplicate atom_site categories"));
        }
        atom_site = std::move(category);
        continue;
      }
      decode = keep;
    }
    if (!decode) {
      category = {};
      continue;
    }
    auto decoded = decode_category(category, name, bound, budget);
    if (!decoded.ok()) return fail(std::move(decoded).error());
    // A category met again replaces the earlier one in its place.
    out.category_mut(name, core::ByteSpan{}) = std::move(decoded).value();
    category = {};
  }

  if (!atom_site) {
    return fail(Diagnostic(Code::E(2001))
                    .with_message("the block contains no coordinates")
                    .with_category("atom_site"));
  }

  Projection projection;
  projection.columns.rows = atom_site->row_count;
  projection.output_bound = bound;
  std::unordered_set<std::string_view> seen;
  // Slots are claimed in file order first; a duplicate item ends the
  // category there, after the columns before it have been decoded.
  std::vector<SlotJob> jobs;
  jobs.reserve(atom_site->columns.size());
  std::vector<std::size_t> extra;
  std::array<bool, cif::Field::kCount> claimed{};
  std::optional<Diagnostic> duplicate;
  for (std::size_t i = 0; i < atom_site->columns.size(); ++i) {
    const DirectColumn& column = atom_site->columns[i];
    const std::string_view name = column.name;
    if (!seen.insert(name).second) {
      duplicate = duplicate_item(name);
      break;
    }
    const std::optional<cif::Field> field = field_index(name);
    if (!field) {
      // Moved once the names in `seen` are no longer needed.
      extra.push_back(i);
      continue;
    }
    if (claimed[field->index()]) {
      duplicate = duplicate_item(name);
      break;
    }
    claimed[field->index()] = true;
    jobs.push_back(SlotJob{&column, field->index(), is_float_slot(*field)});
  }
  seen.clear();
  if (auto failed = decode_slots(jobs, atom_site->row_count, bound, budget, projection.columns)) {
    return fail(std::move(*failed));
  }
  if (duplicate) return fail(std::move(*duplicate));
  projection.extra_columns.reserve(extra.size());
  for (const std::size_t i : extra) projection.extra_columns.push_back(std::move(atom_site->columns[i]));
  atom_site.reset();
  // The undecoded columns read their own copies from here on; they live as
  // long as the projection, which ends in this call.
  std::vector<std::vector<std::uint8_t>> kept_bytes;
  if (release_input) {
    const auto keep = [&](DirectData& data) {
      kept_bytes.emplace_back(data.data.begin(), data.data.end());
      data.data = kept_bytes.back();
    };
    kept_bytes.reserve(2 * projection.extra_columns.size());
    for (DirectColumn& column : projection.extra_columns) {
      keep(column.data);
      if (column.mask) keep(*column.mask);
    }
    release_input();
  }
  projection.budget = budget;
  projection.document = std::move(document);
  projection.options = options;
  return finish_projection(std::move(projection));
}

ReadResult read(std::span<const std::uint8_t> input, const core::ReadOptions& options) {
  return read_with_metadata(input, options, [](std::string_view) { return false; });
}

}  // namespace trevanix::bcif
