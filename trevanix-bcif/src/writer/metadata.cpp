/*
 * Builds the descriptive categories of a structure: entry, experiment, resolution, cell, entities
 * and sequence references. encode runs the steps in a fixed order, and each fills column builders,
 * hands them to a CategoryBuilder and appends the finished category to a shared list. Categories
 * without source data are left out. A shared `failure` slot links the steps: once it is set, later
 * ones add nothing, and encode returns the diagnostic in place of the list.
 */
#include "trevanix/bcif/writer/metadata.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "trevanix/bcif/writer/float_column.hpp"
#include "trevanix/bcif/writer/integer_column.hpp"
#include "trevanix/bcif/writer/text_column.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/sequence_references.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::bcif::writer::metadata {

using core::err;

namespace {

// Collects the columns of one category; the first builder finding sticks
// and later columns are dropped.
class CategoryBuilder {
 public:
  CategoryBuilder(std::string_view name, std::uint64_t rows)
      : category_{std::string(name), rows, {}} {}

  // Consumes the builder and appends its column, so the order of the calls is the order of the
  // columns. After a failure the remaining builders are not even encoded.
  template <class Builder>
  void add(Builder&& builder) {
    if (failure_) return;
    auto column = std::move(builder).finish();
    if (!column) {
      failure_ = std::move(column).error();
      return;
    }
    category_.columns.push_back(std::move(column).value());
  }

  // Appends the category to `out`; false after a finding, left in `failure`.
  bool finish_into(std::vector<EncodedCategory>& out, std::optional<core::Diagnostic>& failure) && {
    // On failure `out` is left untouched, so a category with missing columns does not reach the
    // list.
    if (failure_) {
      failure = std::move(failure_);
      return false;
    }
    out.push_back(std::move(category_));
    return true;
  }

 private:
  EncodedCategory category_;
  std::optional<core::Diagnostic> failure_;
};

// Missing and empty text are treated alike: both become the given absent marker. Callers that need
// to keep an empty string push it directly.
void push_text(TextColumnBuilder& b, std::optional<std::string_view> text, Absent absent) {
  if (text && !text->empty()) {
    b.push(*text);
  } else {
    b.push(absent);
  }
}

std::optional<std::string_view> symbol_text(const core::StructureData& data,
                                            std::optional<core::OptionalSymbol> id) {
  // There are two ways to have no symbol: no entry at all, or an entry that holds no value. Both
  // must be ruled out before raw() is used.
  if (!id || !id->has_value()) return std::nullopt;
  return data.resolve(id->raw());
}

void one_text(std::vector<EncodedCategory>& out, std::optional<core::Diagnostic>& failure,
              std::string_view category, std::string_view item,
              const core::SharedText& text) {
  if (failure || !text) return;
  CategoryBuilder c(category, 1);
  TextColumnBuilder b(item, 1);
  b.push(*text);  // present even when empty
  c.add(std::move(b));
  std::move(c).finish_into(out, failure);
}

// The entity rows, and the sequence references, come from the record that
// holds them: a ragged ensemble keeps them in its members, not in the outer
// record that only lists the models.
const core::StructureData& entity_source(const core::Structure& structure) {
  const core::StructureData& data = structure.data();
  // The outer record wins whenever it has entities. Otherwise only the first model is consulted,
  // and with no models the empty outer record is returned, from which entities() writes nothing.
  if (!data.topology.entities.is_empty()) return data;
  if (const auto* ragged = data.coords.as_ragged(); ragged && !ragged->models.empty()) {
    return ragged->models.front().data();
  }
  return data;
}

std::shared_ptr<const core::SequenceReferences> references_of(const core::Structure& structure) {
  // Looked up separately from the entities, so the references may come from the outer record while
  // the entities come from the first model. Null when neither holds any.
  auto own = structure->extensions.get_as<core::SequenceReferences>(core::SequenceReferences::kKey);
  if (own) return own;
  if (const auto* ragged = structure->coords.as_ragged(); ragged && !ragged->models.empty()) {
    return ragged->models.front()->extensions.get_as<core::SequenceReferences>(
        core::SequenceReferences::kKey);
  }
  return nullptr;
}

// The valid span of an entity's sequence: empty when it is reversed or
// leaves the pool.
std::span<const core::SymbolId> sequence_of(const core::EntityTable& entities, std::uint32_t row) {
  const auto span = entities.sequence_span.get(row);
  const auto pool = entities.sequence_pool.values();
  // The order is checked before the subtraction below, which has no valid length for a reversed
  // span. The end is exclusive and may equal the pool size: 3 to 6 yields the three symbols at 3,
  // 4 and 5.
  if (!span || span->end < span->start || span->end > pool.size()) return {};
  return pool.subspan(span->start, span->end - span->start);
}

std::optional<std::string_view> entity_type(std::optional<core::EntityKind> kind) {
  if (!kind) return std::nullopt;
  switch (*kind) {
    case core::EntityKind::Polymer:
      return "polymer";
    case core::EntityKind::NonPolymer:
      return "non-polymer";
    case core::EntityKind::Water:
      return "water";
    case core::EntityKind::Branched:
      return "branched";
    default:
      // Kinds without a name here are written as unknown, just like a missing kind.
      return std::nullopt;
  }
}

void entities(const core::StructureData& data, std::vector<EncodedCategory>& out,
              std::optional<core::Diagnostic>& failure) {
  const core::EntityTable& table = data.topology.entities;
  const std::uint64_t n = table.len();
  if (failure || n == 0) return;
  {
    CategoryBuilder c("_entity", n);
    TextColumnBuilder id("id", n);
    TextColumnBuilder type("type", n);
    TextColumnBuilder description("pdbx_description", n);
    for (std::uint32_t e = 0; e < n; ++e) {
      // In CIF a dot means not applicable and a question mark means unknown, hence the different
      // markers per column.
      push_text(id, symbol_text(data, table.id.get(e)), Absent::Dot);
      push_text(type, entity_type(table.kind.get(e)), Absent::Question);
      push_text(description, symbol_text(data, table.description.get(e)), Absent::Dot);
    }
    c.add(std::move(id));
    c.add(std::move(type));
    c.add(std::move(description));
    // Stops before the sequence rows are gathered if the entity category failed.
    if (!std::move(c).finish_into(out, failure)) return;
  }
  // Rows are counted first because the category and its builders need the total up front. The
  // count and the fill below both go through sequence_of, so an invalid span adds nothing to
  // either and the totals agree.
  std::uint64_t residues = 0;
  for (std::uint32_t e = 0; e < n; ++e) residues += sequence_of(table, e).size();
  if (residues == 0) return;
  CategoryBuilder c("_entity_poly_seq", residues);
  TextColumnBuilder entity_id("entity_id", residues);
  IntegerColumnBuilder num("num", residues);
  TextColumnBuilder mon_id("mon_id", residues);
  for (std::uint32_t e = 0; e < n; ++e) {
    const auto sequence = sequence_of(table, e);
    // Resolved once per entity and repeated on each of its rows.
    const auto id = symbol_text(data, table.id.get(e));
    for (std::size_t k = 0; k < sequence.size(); ++k) {
      push_text(entity_id, id, Absent::Dot);
      // Numbering starts at 1 and restarts with each entity: sequences of 3 and 2 residues give 1,
      // 2, 3, 1, 2.
      num.push(static_cast<std::int64_t>(k + 1));
      push_text(mon_id, data.resolve(sequence[k]), Absent::Dot);
    }
  }
  c.add(std::move(entity_id));
  c.add(std::move(num));
  c.add(std::move(mon_id));
  std::move(c).finish_into(out, failure);
}

void references(const core::SequenceReferences& refs, std::vector<EncodedCategory>& out,
                std::optional<core::Diagnostic>& failure) {
  // The two categories are independent: with no reference sequences, the alignments below are
  // still written.
  if (!failure && !refs.sequences.empty()) {
    const std::uint64_t n = refs.sequences.size();
    CategoryBuilder c("_struct_ref", n);
    TextColumnBuilder id("id", n);
    TextColumnBuilder entity_id("entity_id", n);
    TextColumnBuilder db_name("db_name", n);
    TextColumnBuilder db_code("db_code", n);
    TextColumnBuilder accession("pdbx_db_accession", n);
    TextColumnBuilder one_letter("pdbx_seq_one_letter_code", n);
    for (const core::ReferenceSequence& r : refs.sequences) {
      // The two identifiers are pushed as they are, even when empty, while the remaining fields
      // turn an empty string into a question mark.
      id.push(r.id);
      entity_id.push(r.entity_id);
      push_text(db_name, r.db_name, Absent::Question);
      push_text(db_code, r.db_code, Absent::Question);
      push_text(accession, r.pdbx_db_accession, Absent::Question);
      push_text(one_letter, r.pdbx_seq_one_letter_code, Absent::Question);
    }
    c.add(std::move(id));
    c.add(std::move(entity_id));
    c.add(std::move(db_name));
    c.add(std::move(db_code));
    c.add(std::move(accession));
    c.add(std::move(one_letter));
    if (!std::move(c).finish_into(out, failure)) return;
  }
  if (failure || refs.alignments.empty()) return;
  const std::uint64_t n = refs.alignments.size();
  CategoryBuilder c("_struct_ref_seq", n);
  TextColumnBuilder align_id("align_id", n);
  TextColumnBuilder ref_id("ref_id", n);
  TextColumnBuilder strands("pdbx_strand_id", n);
  IntegerColumnBuilder seq_beg("seq_align_beg", n);
  IntegerColumnBuilder seq_end("seq_align_end", n);
  IntegerColumnBuilder db_beg("db_align_beg", n);
  IntegerColumnBuilder db_end("db_align_end", n);
  std::string joined;
  for (const core::ReferenceAlignment& r : refs.alignments) {
    align_id.push(r.align_id);
    ref_id.push(r.ref_id);
    // Reused from row to row, so it must be emptied first or the strands of earlier alignments
    // would pile up.
    joined.clear();
    // Strands A and B become "A,B". An alignment without strands leaves the text empty, which
    // push_text turns into a question mark.
    for (std::size_t i = 0; i < r.pdbx_strand_id.size(); ++i) {
      if (i > 0) joined += ',';
      joined += r.pdbx_strand_id[i];
    }
    push_text(strands, joined, Absent::Question);
    // The braces make the compiler reject a field type that could lose range on the way to 64
    // bits.
    seq_beg.push(std::int64_t{r.seq_align_beg});
    seq_end.push(std::int64_t{r.seq_align_end});
    db_beg.push(std::int64_t{r.db_align_beg});
    db_end.push(std::int64_t{r.db_align_end});
  }
  c.add(std::move(align_id));
  c.add(std::move(ref_id));
  c.add(std::move(strands));
  c.add(std::move(seq_beg));
  c.add(std::move(seq_end));
  c.add(std::move(db_beg));
  c.add(std::move(db_end));
  std::move(c).finish_into(out, failure);
}

}  // namespace

double round_4(double value) {
  // The largest double below one half: adding exactly 0.5 would carry
  // values just under a half up to the next whole number.
  constexpr double kHalf = 0.49999999999999994;
  const double scaled = value * 10000.0;
  // The half takes the sign of the value because trunc cuts towards zero; -1.23456 thus gives
  // -1.2346, mirroring the positive case.
  return std::trunc(scaled + std::copysign(kHalf, scaled)) / 10000.0;
}

EncodeResult<std::vector<EncodedCategory>> encode(const core::Structure& structure) {
  const core::StructureData& data = structure.data();
  std::vector<EncodedCategory> out;
  std::optional<core::Diagnostic> failure;
  // An absent text leaves out its whole category, while an empty one still produces a row.
  one_text(out, failure, "_entry", "id", data.entry.id);
  one_text(out, failure, "_struct", "title", data.entry.title);
  one_text(out, failure, "_exptl", "method", data.entry.method);
  if (!failure && data.entry.resolution) {
    CategoryBuilder c("_refine", 1);
    FloatColumnBuilder b("ls_d_res_high", 1);
    // Rounding after widening also removes single-precision noise: a float 2.1 widens to about
    // 2.0999999 and comes back as 2.1.
    b.push(round_4(static_cast<double>(*data.entry.resolution)));
    c.add(std::move(b));
    std::move(c).finish_into(out, failure);
  }
  if (!failure && data.cell) {
    CategoryBuilder c("_cell", 1);
    static constexpr std::array<std::string_view, 6> kItems = {
        "length_a", "length_b", "length_c", "angle_alpha", "angle_beta", "angle_gamma"};
    // Must stay in the same order as kItems, since the loop pairs names and values by index alone.
    const std::array<double, 6> values = {data.cell->lengths[0], data.cell->lengths[1],
                                          data.cell->lengths[2], data.cell->angles[0],
                                          data.cell->angles[1],  data.cell->angles[2]};
    for (std::size_t i = 0; i < kItems.size(); ++i) {
      FloatColumnBuilder b(kItems[i], 1);
      b.push(round_4(values[i]));
      c.add(std::move(b));
    }
    // The result can be ignored, because a finding is kept in `failure` and tested by the steps
    // that follow.
    std::move(c).finish_into(out, failure);
  }
  entities(entity_source(structure), out, failure);
  if (const auto refs = references_of(structure)) references(*refs, out, failure);
  // One finding discards the categories already built, so the caller gets the complete list or an
  // error.
  if (failure) return err(std::move(*failure));
  return out;
}

}  // namespace trevanix::bcif::writer::metadata
