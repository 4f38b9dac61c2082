/*
 * Lowers atom_site rows, in file order, into topology tables, atom chunks and one coordinate frame
 * per model. A row passes through model selection, element, symbols, residue placement and
 * measurements before its atom is stored. The open residue and chain are completed when their
 * successor starts, when the model changes, or in finish(), which comes last and consumes the
 * builder. Rows of later models add no residues: their atom position finds the first model's
 * residue. That position restarts at 0 with each model and ties atoms, residues and signatures
 * together.
 */
#include "trevanix/cif/lower/atom_builder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "atom_values.hpp"
#include "column_reads.hpp"
#include "trevanix/cif/atom_site/columnar_row.hpp"
#include "trevanix/cif/reader/atom_row.hpp"
#include "trevanix/core/element/element.hpp"
#include "trevanix/core/symbol/canonical.hpp"
#include "trevanix/core/topology/table_error.hpp"

namespace trevanix::cif {

using core::Code;
using core::Diagnostic;
using core::EntityIndex;
using core::kAbsentSymbol;
using core::Presence;
using core::Severity;
using core::SymbolId;

namespace {

constexpr std::string_view kCategory = "atom_site";

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The table has 27 slots per first letter, and slot 0 of each group is the one-letter symbol: 'C'
// is 2 * 27 = 54. The argument must be an ASCII letter, or the index leaves the table.
std::uint8_t one_letter(char c) {
  return core::ELEMENT_BY_SYMBOL[static_cast<std::size_t>(upper(c) - 'A') * 27];
}

// Slots 1 to 26 of a group stand for the second letter, so "Ca" is 2 * 27 + 1 = 55. Case does not
// matter, but both arguments must be ASCII letters. A result of 0 means no such element.
std::uint8_t two_letters(char a, char b) {
  return core::ELEMENT_BY_SYMBOL[static_cast<std::size_t>(upper(a) - 'A') * 27 +
                                 static_cast<std::size_t>(lower(b) - 'a' + 1)];
}

// The standard amino acids and nucleotides, whose atom names never spell a
// two-letter element.
bool is_standard_polymer_component(std::string_view component) {
  // A component outside the canonical table counts as not standard.
  const auto id = core::canonical::lookup().find(component);
  if (!id) return false;
  // The ranges are positions in the canonical table, so a change to its order has to be carried
  // over here.
  return (*id >= 118 && *id <= 143) || (*id >= 147 && *id <= 155) ||
         *id == core::canonical::ids::C || *id == 91 /* U */ || *id == 52 /* I */;
}

Diagnostic at_row(Code code, std::uint64_t row) {
  return Diagnostic(code).with_category(kCategory).with_row(row);
}

// Replaces the severity the code brought with it, so a finding can break the read whatever its
// default is.
Diagnostic breaking(Diagnostic finding) {
  finding.severity = Severity::Breaking;
  return finding;
}

// Presence is compared before the value, so an absent number and a stored one differ even if both
// hold the same float.
bool same_float(std::optional<std::pair<float, Presence>> expected, float value,
                Presence presence) {
  if (!expected || expected->second != presence) return false;
  // NaN never equals anything, itself included.
  return expected->first == value;
}

using lower_detail::Column;
using lower_detail::float_at;
using lower_detail::integer_at;
using lower_detail::kNoSequence;
using lower_detail::present_at;
using lower_detail::sequence_number;
using lower_detail::set_atom_site_id;
using lower_detail::set_b_factor;
using lower_detail::set_formal_charge;
using lower_detail::set_occupancy;
using lower_detail::set_position;
using Kind = ColumnarAtomRow::Kind;

// The dictionary index of the row's text exactly when ColumnarAtomRow::text
// has one.
[[gnu::always_inline]] inline std::optional<std::uint32_t> text_index_at(const Column& c,
                                                                        std::size_t r) {
  // A column without a dictionary holds no texts to index, so the caller has to go through the row
  // instead.
  if (!present_at(c, r) || c.dictionary == nullptr) return std::nullopt;
  const auto i = ColumnarAtomRow::stored_index(c, r);
  // An index past the dictionary's end and a null entry both count as no text, which keeps the
  // callers' later dereference of the entry valid.
  if (!i || *i >= c.dictionary->size() || !(*c.dictionary)[*i]) return std::nullopt;
  return static_cast<std::uint32_t>(*i);
}

// A row's values, read from its typed columns in the lowering over rows
// (kMemo), else through the row's own answers.
template <bool kMemo, class Row>
[[gnu::always_inline]] inline std::optional<std::int64_t> read_integer(const Row& r, Field field,
                                                                       std::size_t at) {
  // The branch not taken is discarded at compile time, so a row type without typed columns can
  // still be used with kMemo false.
  if constexpr (kMemo) {
    return integer_at(r.column(field), at);
  } else {
    return r.integer(field);
  }
}

template <bool kMemo, class Row>
[[gnu::always_inline]] inline std::optional<double> read_float(const Row& r, Field field,
                                                                std::size_t at) {
  if constexpr (kMemo) {
    return float_at(r.column(field), at);
  } else {
    return r.float_value(field);
  }
}

// The dictionary index of a memoised field's text; none without a memo or
// a text. The memo has one entry per dictionary entry, so its size bounds
// the index, and a known symbol vouches for the entry's text.
template <bool kMemo, class Row, class Memos>
[[gnu::always_inline]] inline std::optional<std::uint32_t> memo_index_of(const Row& r,
                                                                        const Memos& memos,
                                                                        Field field,
                                                                        std::size_t at) {
  if constexpr (kMemo) {
    const auto& memo = memos[field.index()];
    // A null dictionary marks a column that has no memo, and the caller then reads the row's
    // identifier itself.
    if (memo.dictionary == nullptr) return std::nullopt;
    const Column& c = r.column(field);
    if (!present_at(c, at)) return std::nullopt;
    const auto i = ColumnarAtomRow::stored_index(c, at);
    if (!i || *i >= memo.symbols.size()) return std::nullopt;
    // kAbsentSymbol marks an entry not interned yet.
    if (memo.symbols[*i] == core::kAbsentSymbol && !(*memo.dictionary)[*i]) return std::nullopt;
    return static_cast<std::uint32_t>(*i);
  } else {
    return std::nullopt;
  }
}

// The symbol a memo holds for the row's text; none without a memo, a text
// or a symbol interned yet (kAbsentSymbol marks an entry not interned).
template <bool kMemo, class Memos>
[[gnu::always_inline]] inline std::optional<SymbolId> known_symbol(
    const Memos& memos, Field field, std::optional<std::uint32_t> index) {
  if constexpr (kMemo) {
    if (index) {
      const SymbolId id = memos[field.index()].symbols[*index];
      if (id != core::kAbsentSymbol) return id;
    }
  }
  return std::nullopt;
}

// The symbol of the row's value in `field`: a known memo entry, or none for
// a memoised column without a text here, inline; else the call of
// `unknown`.
template <bool kMemo, class Memos, class Unknown>
[[gnu::always_inline]] inline SymbolId symbol_of(const Memos& memos, Field field,
                                                 std::optional<std::uint32_t> index,
                                                 bool empty_when_absent, const Unknown& unknown) {
  if constexpr (kMemo) {
    if (index) {
      const SymbolId id = memos[field.index()].symbols[*index];
      if (id != core::kAbsentSymbol) return id;
    } else if (memos[field.index()].dictionary != nullptr && !empty_when_absent) {
      // A text column without a text here has no identifier either.
      return core::kAbsentSymbol;
    }
  }
  return unknown(field, index, empty_when_absent);
}

}  // namespace

// The two-letter reading is tried first, unless the component is a standard one with a name other
// than the atom's. So "CA" alone is looked up as calcium, but "CA" within a standard amino acid
// falls through to its first letter and becomes carbon. The result is 0 when nothing fits.
std::uint8_t infer_element(std::string_view name, std::optional<std::string_view> component) {
  const bool two_letter_names = !component || !is_standard_polymer_component(*component) ||
                                *component == name;
  if (two_letter_names && name.size() >= 2 && is_letter(name[0]) && is_letter(name[1])) {
    // A pair that spells no element is no failure: the name then falls back to its first letter.
    if (const std::uint8_t z = two_letters(name[0], name[1]); z != 0) return z;
  }
  // Leading digits and signs are passed over, so "1HB" gives hydrogen. The first letter decides
  // alone: if it is no element, the result is 0 and later letters are not tried.
  for (const char c : name) {
    if (is_letter(c)) return one_letter(c);
  }
  return 0;
}

// ResidueNames ------------------------------------------------------------

void ResidueNames::index(std::uint64_t pair) {
  // The set is built from pairs_ on the first call and extended afterwards. That first call does
  // not insert the argument separately, so the pair must already be in pairs_.
  if (set_) {
    set_->insert(pair);
  } else {
    set_.emplace(pairs_.begin(), pairs_.end(), pairs_.size());
  }
}

// The set has to go together with the pairs, or names of the previous residue would still count as
// duplicates in the next one.
void ResidueNames::clear() {
  pairs_.clear();
  set_.reset();
}

// AtomBuilder -------------------------------------------------------------

struct AtomBuilder::RowAtom {
  // This part alone goes to the chunk builder. The fields below serve residue and chain boundaries
  // and the comparison between models.
  core::AtomInput input;
  SymbolId label_asym_id = kAbsentSymbol;
  std::int32_t label_seq_id = kNoSequence;
  std::int32_t auth_seq_id = kNoSequence;
  SymbolId ins_code = kAbsentSymbol;
  // The component the atom itself belongs to: the residue's name, or the alternate component where
  // the row names another one.
  SymbolId component = 0;
};

// The options are held by pointer and must outlive the builder.
AtomBuilder::AtomBuilder(core::StructureData data, core::Diagnostics diagnostics,
                         const core::ReadOptions& options, std::vector<AsymEntity> asym_entities)
    : data_(std::move(data)), diagnostics_(std::move(diagnostics)), options_(&options) {
  // The entities are read from data_, because the parameter has already been moved from.
  links_ = std::make_shared<const EntityLinks>(asym_entities, data_.topology.entities);
}

AtomBuilder::AtomBuilder(std::shared_ptr<const EntityLinks> links, core::StructureData data,
                         core::Diagnostics diagnostics, const core::ReadOptions& options)
    : data_(std::move(data)),
      diagnostics_(std::move(diagnostics)),
      options_(&options),
      links_(std::move(links)) {}

// Lets several builders use one set of entity links without rebuilding it. The links give indexes
// that are used directly in the entity table, so they must have been made for the same entities
// that data holds.
AtomBuilder AtomBuilder::sharing(core::StructureData data, core::Diagnostics diagnostics,
                                 const core::ReadOptions& options,
                                 std::shared_ptr<const EntityLinks> links) {
  return AtomBuilder(std::move(links), std::move(data), std::move(diagnostics), options);
}

// A full dictionary is reported and answered with symbol 0, so the lowering can go on with the
// row. Callers that must tell this failure from a real symbol use try_intern.
SymbolId AtomBuilder::intern(std::string_view text) {
  // As try_intern, without a call: the row-at-a-time lowering interns
  // several texts per atom.
  const bool short_text = text.size() <= ShortTextCache::kMaxLength;
  // The 0 for a long text is never looked up or stored, since both uses are guarded by short_text.
  const std::uint64_t key = short_text ? ShortTextCache::key(text) : 0;
  if (short_text) {
    if (const auto cached = recent_symbols_.find(key)) return *cached;
  }
  auto id = data_.dictionary.intern(text);
  if (id) {
    if (short_text) recent_symbols_.store(key, *id);
    return *id;
  }
  push(Diagnostic(Code::E(1901)).with_message("the dictionary is full"));
  return 0;
}

std::optional<SymbolId> AtomBuilder::try_intern(std::string_view text) {
  // A text keeps its symbol once interned, so a cached one is the answer;
  // a failure (a full dictionary) is never cached.
  const bool short_text = text.size() <= ShortTextCache::kMaxLength;
  const std::uint64_t key = short_text ? ShortTextCache::key(text) : 0;
  if (short_text) {
    if (const auto cached = recent_symbols_.find(key)) return *cached;
  }
  auto id = data_.dictionary.intern(text);
  if (!id) return std::nullopt;
  if (short_text) recent_symbols_.store(key, *id);
  return *id;
}

// True proves that the text has this symbol, but false only means that the cache cannot tell. A
// caller must then compare the texts.
bool AtomBuilder::is_cached_as(std::string_view text, SymbolId id) const {
  if (text.size() > ShortTextCache::kMaxLength) return false;
  const auto cached = recent_symbols_.find(ShortTextCache::key(text));
  return cached && *cached == id;
}

// An absent identifier becomes kAbsentSymbol, while one that is present but empty is interned like
// other texts.
SymbolId AtomBuilder::intern_optional(const Identifier& text) {
  return text ? intern(text.view()) : kAbsentSymbol;
}

void AtomBuilder::row(const AtomSiteRow& r) { lower_row<AtomSiteRow, false>(r); }

void AtomBuilder::row(const AtomRow& r) { lower_row<AtomRow, false>(r); }

// A single columnar row goes without memos, because only rows() prepares them for the row's
// dictionaries.
void AtomBuilder::row(const ColumnarAtomRow& r) { lower_row<ColumnarAtomRow, false>(r); }

// The range is half open, and first and last are absolute row numbers in the columns. The memos
// must match the row's dictionaries before any row is lowered with kMemo.
void AtomBuilder::rows(ColumnarAtomRow& r, std::uint64_t first, std::uint64_t last) {
  prepare_memos(r);
  // The five float columns, when every row of the range has a 32-bit value
  // in each, are read without the checks and the kind switch.
  static constexpr std::array<Field::Id, 5> kFloats = {
      Field::CartnX, Field::CartnY, Field::CartnZ, Field::Occupancy, Field::BIsoOrEquiv};
  plain_floats_ = true;
  for (std::size_t k = 0; k < kFloats.size(); ++k) {
    const ColumnarAtomRow::Column& c = r.column(kFloats[k]);
    // Values are read by absolute row number, so the column must reach last, not just the length
    // of the range: rows 100 to 200 need 200 values. A mask rules the column out, because the fast
    // path does not look at it.
    const bool plain = c.kind == Kind::F32 && c.mask == nullptr && c.size >= last;
    plain_floats_ = plain_floats_ && plain;
    // Single pointers may be null here; they are read only while plain_floats_ says that all five
    // are set.
    float_values_[k] = plain ? static_cast<const float*>(c.values) : nullptr;
  }
  // A false result has to mean that no row was lowered, since the loop below then starts again at
  // first.
  lowered_side_by_side_ = lower_side_by_side(r, first, last);
  if (!lowered_side_by_side_) {
    for (std::uint64_t i = first; i < last; ++i) {
      // The row must be moved first, because lower_row takes its column index from r.row().
      r.set_row(i);
      lower_row<ColumnarAtomRow, true>(r);
    }
  }
  // The float pointers belong to this row's columns, so the fast path is switched off before the
  // call ends.
  plain_floats_ = false;
}

// Memos outlive one call of rows(), so ranges that share a dictionary intern each of its texts
// once. They are kept while address and size of the dictionary stay the same; otherwise the
// entries start again as unseen.
void AtomBuilder::prepare_memos(const ColumnarAtomRow& r) {
  // Only the fields interned once per atom or residue: the chain's fields
  // are read once per chain and gain nothing.
  static constexpr std::array<Field::Id, 7> kMemoised = {
      Field::LabelAtomId, Field::AuthAtomId, Field::LabelAltId,    Field::LabelCompId,
      Field::AuthCompId,  Field::LabelAsymId, Field::PdbxPdbInsCode};
  for (const Field::Id field : kMemoised) {
    const std::vector<SharedText>* dictionary = r.dictionary(field);
    TextMemo& memo = memos_[field];
    // A field without a dictionary gets an empty memo and a null pointer, which sends readers to
    // the row's own identifier.
    const std::size_t size = dictionary ? dictionary->size() : 0;
    if (memo.dictionary == dictionary && memo.symbols.size() == size) continue;
    memo.dictionary = dictionary;
    memo.symbols.assign(size, TextMemo::kUnseen);
  }
  // Type symbols have a memo of their own, as it holds atomic numbers and not symbols.
  const std::vector<SharedText>* types = r.dictionary(Field::TypeSymbol);
  const std::size_t size = types ? types->size() : 0;
  if (element_dictionary_ != types || elements_.size() != size) {
    element_dictionary_ = types;
    elements_.assign(size, kUnseenElement);
  }
}

// Parses an entry's text at its first use and keeps the answer. A null entry or unknown symbol is
// kept as kNoElement, distinct from kUnseenElement, so that it is not parsed again for each row.
// The entry must be within the dictionary.
std::uint8_t AtomBuilder::element_of_entry(std::size_t entry) {
  std::uint8_t& slot = elements_[entry];
  if (slot == kUnseenElement) {
    const SharedText& text = (*element_dictionary_)[entry];
    const auto e = text ? core::Element::from_symbol(*text) : std::nullopt;
    slot = e ? e->z : kNoElement;
  }
  return slot;
}

// The atom name and component of one row as texts: read up front row by
// row; with the memos only where a memo cannot answer, at first use.
template <class Row, bool kMemo>
class AtomBuilder::RowTexts {
 public:
  // With memos the two texts stay empty here and are fetched by name() and component(), so a row
  // whose symbols are all known never builds them.
  RowTexts(const Row& r, const std::array<TextMemo, Field::kCount>& memos, std::size_t at)
      : r_(r),
        name_(kMemo ? Identifier() : r.identifier(Field::LabelAtomId)),
        component_(kMemo ? Identifier() : r.identifier(Field::LabelCompId)),
        name_index(memo_index_of<kMemo>(r, memos, Field::LabelAtomId, at)),
        component_index(memo_index_of<kMemo>(r, memos, Field::LabelCompId, at)) {}

  // Reads the text from the row at the first call, so the row must still stand where it stood at
  // construction. The reference lives as long as this object.
  [[gnu::always_inline]] const Identifier& name() {
    if constexpr (kMemo) {
      if (!name_loaded_) {
        name_ = r_.identifier(Field::LabelAtomId);
        name_loaded_ = true;
      }
    }
    return name_;
  }
  [[gnu::always_inline]] const Identifier& component() {
    if constexpr (kMemo) {
      if (!component_loaded_) {
        component_ = r_.identifier(Field::LabelCompId);
        component_loaded_ = true;
      }
    }
    return component_;
  }

 private:
  const Row& r_;
  Identifier name_;
  Identifier component_;
  // Without memos the constructor has read both texts, so they count as loaded from the start.
  [[maybe_unused]] bool name_loaded_ = !kMemo;
  [[maybe_unused]] bool component_loaded_ = !kMemo;

 public:
  // Memo entries of the two texts (none without a memo).
  const std::optional<std::uint32_t> name_index;
  const std::optional<std::uint32_t> component_index;
};

// The slow path behind field_symbol. With an index it interns the dictionary entry and fills the
// memo; a memoised column without a text gives the absent or empty symbol; otherwise the row's
// identifier is read and interned.
template <class Row, bool kMemo>
SymbolId AtomBuilder::intern_unknown(const Row& r, Field field, std::optional<std::uint32_t> index,
                                     bool empty_when_absent) {
  if (index) {
    TextMemo& memo = memos_[field.index()];
    // A failure leaves the memo entry unseen. Storing the 0 returned below would make later rows
    // take it for the text's real symbol.
    if (const auto id = try_intern(*(*memo.dictionary)[*index])) {
      memo.symbols[*index] = *id;
      return *id;
    }
    push(Diagnostic(Code::E(1901)).with_message("the dictionary is full"));
    return 0;
  }
  // A text column without a text here has no identifier either.
  if (kMemo && memos_[field.index()].dictionary != nullptr) {
    return empty_when_absent ? intern(std::string_view()) : kAbsentSymbol;
  }
  // Reached by rows lowered without memos and by columns that have no dictionary.
  const Identifier value = r.identifier(field);
  if (value) return intern(value.view());
  return empty_when_absent ? intern(std::string_view()) : kAbsentSymbol;
}

// Keeps the known-symbol case inline and leaves the rest to intern_unknown. With empty_when_absent
// a row without a text gets the symbol of the empty string instead of kAbsentSymbol.
template <class Row, bool kMemo>
SymbolId AtomBuilder::field_symbol(const Row& r, Field field, std::optional<std::uint32_t> index,
                                   bool empty_when_absent) {
  return symbol_of<kMemo>(memos_, field, index, empty_when_absent,
                          [&](Field f, std::optional<std::uint32_t> i, bool empty) {
                            return intern_unknown<Row, kMemo>(r, f, i, empty);
                          });
}

// Decides whether the row belongs to the output and starts a new frame when the model number
// changes. Numbers are compared with the current model only, so the sequence 1, 2, 1 makes three
// models. False means that the row is to be left out.
template <class Row, bool kMemo>
bool AtomBuilder::enter_model(const Row& r, std::size_t at) {
  // A row without a number stays in the current model if that is above 1, and otherwise counts as
  // model 1: after model 3 it belongs to 3, and at the start of the input to 1.
  const std::optional<std::int64_t> number = read_integer<kMemo>(r, Field::PdbxPdbModelNum, at);
  const std::int64_t m =
      number ? *number : (current_model_ && *current_model_ > 1 ? *current_model_ : 1);
  // Rows of other models are dropped here without being recorded as skipped, unlike those below.
  if (model_filter_ && m != *model_filter_) return false;
  if (current_model_ && m == *current_model_) return true;
  // The current model is left as it is, so further rows with the first model's number are still
  // taken.
  if (current_model_ && options_->first_model_only) {
    skipped_.record(r);
    return false;
  }
  // The finished model must be closed before the new one takes over the atom position and the
  // chunk builder.
  if (current_model_) begin_later_model();
  current_model_ = m;
  // The table stores 32-bit numbers. A number outside that range is reported and stored as the
  // largest one, while current_model_ keeps the full value, so the rows that follow still match
  // it.
  if (m >= std::numeric_limits<std::int32_t>::min() &&
      m <= std::numeric_limits<std::int32_t>::max()) {
    model_numbers_.push_back(static_cast<std::int32_t>(m));
  } else {
    push(Diagnostic(Code::E(1202))
             .with_message("model number is outside the supported integer range")
             .with_category(kCategory));
    model_numbers_.push_back(std::numeric_limits<std::int32_t>::max());
  }
  return true;
}

// Takes the element from type_symbol if that can be read, else from the atom name if the options
// allow it. The fallback is reported for each such row, even when inference is off and the element
// stays 0.
template <class Row, bool kMemo>
std::uint8_t AtomBuilder::row_element(const Row& r, std::size_t at, RowTexts<Row, kMemo>& texts) {
  std::uint8_t element = 0;
  // Kept apart from the element, whose 0 can also be the outcome of a failed inference.
  bool typed = false;
  bool type_settled = false;
  if constexpr (kMemo) {
    if (element_dictionary_ != nullptr) {
      // Without a dictionary text the row has no type_symbol text either.
      if (const auto i = text_index_at(r.column(Field::TypeSymbol), at)) {
        const std::uint8_t z = element_of_entry(*i);
        typed = z != kNoElement;
        if (typed) element = z;
      }
      // Set even if the text named no element, because reading the same text again through the row
      // would give no other answer.
      type_settled = true;
    }
  }
  if (!type_settled) {
    if (const auto type = r.text(Field::TypeSymbol)) {
      if (const auto e = core::Element::from_symbol(*type)) {
        element = e->z;
        typed = true;
      }
    }
  }
  if (!typed) {
    if (texts.name() && options_->infer_elements) {
      element = infer_element(texts.name().view(), texts.component().as_optional());
    }
    push(at_row(Code::W(3203), r.row()).with_context("inferred", core::ELEMENT_SYMBOLS[element]));
  }
  return element;
}

// Fills in the symbols and sequence numbers that identify the atom and its residue. False means
// that the alternate id cannot be stored; the finding is already pushed and the row is to be
// dropped.
template <class Row, bool kMemo>
bool AtomBuilder::intern_atom_keys(const Row& r, std::size_t at, RowTexts<Row, kMemo>& texts,
                                   RowAtom& atom) {
  // The atom name is needed even when the row has none, so an absent one becomes the symbol of the
  // empty string.
  if (texts.name_index) {
    atom.input.atom_name = field_symbol<Row, kMemo>(r, Field::LabelAtomId, texts.name_index, true);
  } else {
    atom.input.atom_name = intern(texts.name() ? texts.name().view() : std::string_view());
  }
  // A memoised alternate id is a text already interned, so not empty.
  const auto alt_index = memo_index_of<kMemo>(r, memos_, Field::LabelAltId, at);
  std::optional<SymbolId> alt_symbol = known_symbol<kMemo>(memos_, Field::LabelAltId, alt_index);
  // A memoised column without a text here has no identifier either.
  const bool alt_settled =
      alt_symbol || (kMemo && !alt_index && memos_[Field::LabelAltId].dictionary != nullptr);
  if (!alt_settled) {
    // An empty alternate id counts as none, so that it does not split off a separate set of
    // alternates.
    if (const Identifier alt = r.identifier(Field::LabelAltId); alt && !alt.view().empty()) {
      alt_symbol = alt_index ? field_symbol<Row, kMemo>(r, Field::LabelAltId, alt_index, false)
                             : intern(alt.view());
    }
  }
  if (alt_symbol) {
    // The marker for an absent symbol is no symbol itself and must not be shifted into an
    // alternate id.
    if (*alt_symbol == kAbsentSymbol) {
      push(Diagnostic(Code::E(1901)).with_message("alternate-location identifier exceeds its encoding"));
      return false;
    }
    // Stored one higher than the symbol, so that 0 can mean no alternate location: symbol 6 is
    // kept as 7. Code that resolves the id has to subtract 1 again.
    atom.input.alt_id = *alt_symbol + 1;
  }
  if constexpr (kMemo) {
    const auto asym_index = memo_index_of<kMemo>(r, memos_, Field::LabelAsymId, at);
    atom.label_asym_id = field_symbol<Row, kMemo>(r, Field::LabelAsymId, asym_index, false);
    const auto ins_index = memo_index_of<kMemo>(r, memos_, Field::PdbxPdbInsCode, at);
    atom.ins_code = field_symbol<Row, kMemo>(r, Field::PdbxPdbInsCode, ins_index, false);
  } else {
    atom.label_asym_id = intern_optional(r.identifier(Field::LabelAsymId));
    atom.ins_code = intern_optional(r.identifier(Field::PdbxPdbInsCode));
  }
  atom.label_seq_id = sequence_number(read_integer<kMemo>(r, Field::LabelSeqId, at));
  atom.auth_seq_id = sequence_number(read_integer<kMemo>(r, Field::AuthSeqId, at));
  return true;
}

// Completes the previous residue, changes the chain if label_asym_id differs, and adds the new
// residue's row. Chains follow runs of that id: A, A, B, A makes three chains.
template <class Row, bool kMemo>
void AtomBuilder::open_residue(const Row& r, std::size_t at, RowTexts<Row, kMemo>& texts,
                               const RowAtom& atom, const ResidueKey& key) {
  // Both closing steps must come before the new row is added: close_residue writes to the last
  // residue in the table, and close_chain takes residue_count_ as the end of its range.
  close_residue();
  if (!open_chain_ || open_chain_->label_asym_id != atom.label_asym_id) {
    close_chain();
    open_chain(r, atom.label_asym_id);
  }
  // The key is kept to compare with the next row, and the names start empty so that only repeats
  // within this residue count as duplicates.
  open_residue_ = key;
  residue_names_.clear();
  core::ResidueRow row;
  if (texts.component_index) {
    row.label_comp_id =
        field_symbol<Row, kMemo>(r, Field::LabelCompId, texts.component_index, true);
  } else {
    row.label_comp_id = intern(texts.component() ? texts.component().view() : std::string_view());
  }
  if constexpr (kMemo) {
    const auto auth_comp_index = memo_index_of<kMemo>(r, memos_, Field::AuthCompId, at);
    row.auth_comp_id = core::OptionalSymbol::from_raw(
        field_symbol<Row, kMemo>(r, Field::AuthCompId, auth_comp_index, false));
  } else {
    row.auth_comp_id =
        core::OptionalSymbol::from_raw(intern_optional(r.identifier(Field::AuthCompId)));
  }
  row.label_seq_id = core::OptionalI32::from_raw(atom.label_seq_id);
  row.auth_seq_id = core::OptionalI32::from_raw(atom.auth_seq_id);
  row.ins_code = core::OptionalSymbol::from_raw(atom.ins_code);
  // A row without a group is not marked as a hetero residue.
  const auto group = r.text(Field::GroupPdb);
  row.het = group && *group == "HETATM";
  // The residue starts with an empty atom range at the current position, and close_residue fills
  // in the count later. residue_count_ rises only if the table took the row, so residue_count_ - 1
  // stays the index of the last one.
  if (data_.topology.residues.push(row, atom_position_, atom_position_)) {
    ++residue_count_;
  } else {
    push(Diagnostic(Code::E(3001)));
  }
}

// Returns the index of the atom's residue and opens a new one where the identifiers change or an
// atom repeats. No value means that the row must be dropped; the finding has then been pushed.
template <class Row, bool kMemo>
std::optional<std::uint32_t> AtomBuilder::place_in_residue(const Row& r, std::size_t at,
                                                           RowTexts<Row, kMemo>& texts,
                                                           const RowAtom& atom) {
  if (later_model_) {
    // A later model shares the first one's residues, so the position alone decides and the row's
    // identifiers are left to check_model_consistency.
    const auto found = residue_of_later_atom();
    if (!found) {
      push(Diagnostic(Code::E(3401))
               .with_message("a later model has more atoms than the first")
               .with_row(r.row()));
    }
    return found;
  }
  // Has to be asked before open_residue clears the names. The alternate id is part of the pair, so
  // one atom name with alternates A and B is no duplicate.
  const bool duplicate = residue_names_.contains(atom.input.atom_name, atom.input.alt_id);
  const ResidueKey key{*current_model_, atom.label_asym_id, atom.label_seq_id, atom.auth_seq_id,
                       atom.ins_code};
  bool starts_residue = !(open_residue_ && *open_residue_ == key);
  if (!starts_residue && duplicate) {
    // The identifiers leave the boundary open: a repeated atom starts the
    // next residue.
    if (options_->file_order_boundaries) {
      // A file that relies on its row order may repeat atoms in many residues, so the warning is
      // given once per builder.
      if (!boundary_warned_) {
        push(at_row(Code::W(3011), r.row()));
        boundary_warned_ = true;
      }
    } else {
      // Without the option each repeat is reported as an error, but the new residue is started all
      // the same.
      push(at_row(Code::E(3015), r.row()));
    }
    starts_residue = true;
  }
  if (starts_residue) open_residue(r, at, texts, atom, key);
  // Must follow open_residue, which would otherwise wipe out the name of the residue's first atom.
  residue_names_.insert(atom.input.atom_name, atom.input.alt_id);
  // Holds only while the table has refused every residue so far; going on would make the index
  // below wrap around.
  if (residue_count_ == 0) {
    push(Diagnostic(Code::E(1901))
             .with_message("atom row could not be assigned to a residue")
             .with_row(r.row()));
    return std::nullopt;
  }
  return residue_count_ - 1;
}

// Handles a residue position that more than one component shares. The residue keeps the name of
// the row that opened it, and an atom with another component carries that one as its alternate.
// The atom's residue index must be set before the call.
template <class Row, bool kMemo>
void AtomBuilder::note_alternate_component(const Row& r, RowTexts<Row, kMemo>& texts,
                                           RowAtom& atom) {
  const SymbolId residue_name =
      data_.topology.residues.label_comp_id.get(atom.input.residue).value_or(0);
  atom.component = residue_name;
  // Equal texts intern to one symbol: a component whose symbol is cached
  // or memoised as the residue's needs no look-up of the residue's text.
  const auto component_symbol =
      known_symbol<kMemo>(memos_, Field::LabelCompId, texts.component_index);
  // No symbol here does not mean a different component, only that the cheap test cannot decide.
  const bool same_component = component_symbol && *component_symbol == residue_name;
  // A row without a component is taken to belong to the residue's own.
  if (same_component || !texts.component() ||
      is_cached_as(texts.component().view(), residue_name)) {
    return;
  }
  const auto residue_text = data_.resolve(residue_name);
  // The texts decide in the end, since the cache may have lost the symbol and the memo may not
  // have it yet.
  if (!residue_text || *residue_text == texts.component().view()) return;
  push(at_row(Code::W(3012), r.row())
           .with_context("component", *residue_text)
           .with_context("alternate component", texts.component().view()));
  atom.input.alternate_component_id =
      texts.component_index
          ? field_symbol<Row, kMemo>(r, Field::LabelCompId, texts.component_index, true)
          : intern(texts.component().view());
  atom.component = atom.input.alternate_component_id;
}

// Reads the numbers that may differ between models and passes them on with their absence intact,
// so the setters can tell an absent value from a zero.
template <class Row, bool kMemo>
void AtomBuilder::read_measurements(const Row& r, std::size_t at, RowAtom& atom) {
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> z;
  std::optional<double> occupancy;
  std::optional<double> b;
  // The positions 0 to 4 follow the order of the field list in rows(): x, y, z, occupancy, B
  // factor. The two must be changed together.
  if (kMemo && plain_floats_) {
    x = static_cast<double>(float_values_[0][at]);
    y = static_cast<double>(float_values_[1][at]);
    z = static_cast<double>(float_values_[2][at]);
    occupancy = static_cast<double>(float_values_[3][at]);
    b = static_cast<double>(float_values_[4][at]);
  } else {
    x = read_float<kMemo>(r, Field::CartnX, at);
    y = read_float<kMemo>(r, Field::CartnY, at);
    z = read_float<kMemo>(r, Field::CartnZ, at);
    occupancy = read_float<kMemo>(r, Field::Occupancy, at);
    b = read_float<kMemo>(r, Field::BIsoOrEquiv, at);
  }
  // The atom is kept although a coordinate failed, so the positions of the atoms after it do not
  // shift against the other models.
  if (!set_position(atom.input, x, y, z)) {
    push(at_row(Code::E(1202), r.row()).with_message("a coordinate could not be read"));
  }
  set_occupancy(atom.input, occupancy);
  set_b_factor(atom.input, b);
  set_formal_charge(atom.input, read_integer<kMemo>(r, Field::PdbxFormalCharge, at));
  set_atom_site_id(atom.input, read_integer<kMemo>(r, Field::AtomId, at));
}

// Stores the author's atom name only where it differs from the label name; an unset field
// therefore covers both an equal name and an absent one. Symbols are compared if both are known,
// and texts otherwise.
template <class Row, bool kMemo>
void AtomBuilder::set_auth_atom_name(const Row& r, std::size_t at, RowTexts<Row, kMemo>& texts,
                                     RowAtom& atom) {
  // Two memoised symbols are equal exactly when their texts are.
  const auto auth_index = memo_index_of<kMemo>(r, memos_, Field::AuthAtomId, at);
  const auto auth_symbol = known_symbol<kMemo>(memos_, Field::AuthAtomId, auth_index);
  const auto label_symbol = auth_symbol
                                ? known_symbol<kMemo>(memos_, Field::LabelAtomId, texts.name_index)
                                : std::nullopt;
  if (auth_symbol && label_symbol) {
    if (*auth_symbol != *label_symbol) atom.input.auth_atom_name = *auth_symbol;
    return;
  }
  const Identifier auth = r.identifier(Field::AuthAtomId);
  if (!auth) return;
  // Without a label name there is nothing to be equal to, so the author's name is stored.
  if (!(texts.name() && ShortTextCache::same_text(auth.view(), texts.name().view()))) {
    atom.input.auth_atom_name =
        auth_index ? field_symbol<Row, kMemo>(r, Field::AuthAtomId, auth_index, false)
                   : intern(auth.view());
  } else if (auth_index && texts.name_index) {
    // The same text as the atom name, which this row interned: its
    // symbol, if the interning succeeded, is the auth name's too.
    if (const auto label = known_symbol<kMemo>(memos_, Field::LabelAtomId, texts.name_index)) {
      memos_[Field::AuthAtomId].symbols[*auth_index] = *label;
    }
  }
}

// Compares the atom with the expected structure if there is one, else with the atom at the same
// position of the first model. It must run before atom_position_ moves on, as the position is the
// index for both.
void AtomBuilder::check_model_consistency(std::uint64_t row, const RowAtom& atom) {
  if (expected_) {
    check_expected(atom);
    return;
  }
  if (!record_signatures_) return;
  // Coordinates, occupancy, B factor and charge are left out, since a difference in them does not
  // change the topology.
  const AtomSignature signature{atom.label_asym_id, atom.label_seq_id,    atom.auth_seq_id,
                                atom.ins_code,      atom.input.atom_name, atom.input.auth_atom_name,
                                atom.component,     atom.input.alt_id,    atom.input.element};
  if (!later_model_) {
    // One signature is added per stored atom of the first model, so entry k belongs to atom k. A
    // later model that runs past the end fails the size test before the entry is read.
    signatures_.push_back(signature);
  } else if (atom_position_ >= signatures_.size() || signatures_[atom_position_] != signature) {
    push(breaking(at_row(Code::E(3010), row)
                      .with_message("a later model does not describe the same atom topology")));
  }
}

// Takes one row from model selection to the stored atom. The order matters: the keys are needed to
// find the residue, the residue to compare components, and the component for the consistency
// check. An early return stores no atom and leaves atom_position_ unchanged.
template <class Row, bool kMemo>
void AtomBuilder::lower_row(const Row& r) {
  [[maybe_unused]] const std::size_t at = static_cast<std::size_t>(r.row());
  if (!enter_model<Row, kMemo>(r, at)) return;
  RowTexts<Row, kMemo> texts(r, memos_, at);
  RowAtom atom;
  atom.input.element = row_element(r, at, texts);
  // Element 1 is hydrogen. Skipping it before the keys are interned keeps a residue made up of
  // hydrogens alone from being opened.
  if (atom.input.element == 1 && options_->skip_hydrogens) {
    skipped_.record(r);
    return;
  }
  if (!intern_atom_keys(r, at, texts, atom)) return;
  const auto residue = place_in_residue(r, at, texts, atom);
  if (!residue) return;
  atom.input.residue = *residue;
  note_alternate_component(r, texts, atom);
  read_measurements<Row, kMemo>(r, at, atom);
  set_auth_atom_name(r, at, texts, atom);
  check_model_consistency(r.row(), atom);
  // The push and the step of the position belong together: the position is the number of atoms
  // stored in the current model and the index of the next one.
  chunks_.push(atom.input);
  ++atom_position_;
}

// Ends the current frame and resets the state for the next model. The topology tables are kept,
// because later models use the same residues and chains.
void AtomBuilder::begin_later_model() {
  // Closing needs the old atom position for the last residue's count, so both calls stand before
  // the reset. After a later model they change nothing.
  close_chain();
  close_residue();
  // Runs while later_model_ still describes the model being closed, so the first model is not
  // checked against a count that has not been set.
  verify_frame_len();
  // finish() gives the chunks and the coordinates separately, and uses up the builder, hence the
  // fresh one on the next line.
  auto [chunks, block] = std::move(chunks_).finish();
  chunks_ = core::ChunkBuilder();
  // Only the first model's chunks are kept. A later model adds just its coordinate block, which
  // has to follow the same atom order.
  if (data_.chunk_list().empty()) data_.set_chunks(std::move(chunks));
  frames_.push_back(std::move(block));
  if (!later_model_) first_model_atoms_ = atom_position_;
  // Every later model of a dense ensemble repeats the first one's atoms.
  chunks_.reserve(first_model_atoms_);
  later_model_ = true;
  atom_position_ = 0;
  // Without this, state from the earlier model could be carried into the next.
  open_residue_.reset();
  open_chain_.reset();
}

// Finds the entity in falling order of precision: the row's own entity id, then the link from the
// chain's label_asym_id, then the shared unknown entity. The chain is only noted here and reaches
// the table in close_chain.
void AtomBuilder::open_chain(const AtomSiteRow& r, SymbolId label_asym_id) {
  OpenChain chain;
  chain.label_asym_id = label_asym_id;
  // The residue that causes the chain to open is added after this call, so its index is the
  // present count.
  chain.first_residue = residue_count_;
  chain.auth_asym_id = intern_optional(r.identifier(Field::AuthAsymId));
  if (const Identifier entity = r.identifier(Field::LabelEntityId)) {
    chain.entity = entity_for_id(intern(entity.view()));
  } else if (const auto link = links_->of_asym(label_asym_id)) {
    chain.entity = *link;
  } else {
    chain.entity = unknown_entity();
  }
  open_chain_ = chain;
}

// Looks in the shared links, then among the entities this builder has added, and adds a new one of
// unknown kind if both fail. No value means that the table refused it, and the finding has been
// pushed.
std::optional<EntityIndex> AtomBuilder::entity_for_id(SymbolId id) {
  if (const auto found = links_->by_id(id)) return *found;
  if (const auto found = added_entities_.find(id); found != added_entities_.end()) {
    return found->second;
  }
  auto pushed = data_.topology.entities.push_with_optional_id(id, core::EntityKind::Unknown,
                                                              std::nullopt, {});
  if (!pushed) {
    push(Diagnostic(Code::E(3001)).with_context("cause", pushed.error().text()));
    return std::nullopt;
  }
  // The links are constant and may be shared with other builders, so additions are kept in a map
  // of this builder's own.
  added_entities_.emplace(id, *pushed);
  return *pushed;
}

// Gives one entity for all chains that name none. An entity without an id that is already in the
// table is used before a new one is added, and the choice is remembered.
std::optional<EntityIndex> AtomBuilder::unknown_entity() {
  if (unknown_entity_) return unknown_entity_;
  const core::EntityTable& entities = data_.topology.entities;
  const auto ids = entities.id.values();
  for (std::size_t e = 0; e < entities.len(); ++e) {
    // The id column may be shorter than the table; an entity beyond its end has no id.
    if (e >= ids.size() || !ids[e].has_value()) {
      unknown_entity_ = static_cast<EntityIndex>(e);
      return unknown_entity_;
    }
  }
  auto pushed = data_.topology.entities.push_with_optional_id(
      std::nullopt, core::EntityKind::Unknown, std::nullopt, {});
  if (!pushed) {
    push(Diagnostic(Code::E(3001)).with_context("cause", pushed.error().text()));
    return std::nullopt;
  }
  unknown_entity_ = *pushed;
  return unknown_entity_;
}

// Sets the last residue's atom count from the current position. A second call at the same position
// writes the same count, so callers need not know whether the residue was closed before.
void AtomBuilder::close_residue() {
  // A later model only reads the first model's residues; its atom count
  // must not rewrite them.
  if (later_model_ || residue_count_ == 0) return;
  const std::uint32_t r = residue_count_ - 1;
  core::ResidueTable& residues = data_.topology.residues;
  if (residues.first_atom.size() <= r || residues.atom_count.size() <= r) {
    push(Diagnostic(Code::E(3001)).with_context("cause", core::missing_row_text("residue")));
    return;
  }
  const std::uint32_t first = residues.first_atom[r];
  // The numbers are unsigned, so the difference below would wrap to a huge count if the position
  // lay before the residue's first atom.
  if (atom_position_ < first) {
    push(Diagnostic(Code::E(3001))
             .with_context("cause", core::TableError::reversed_range("residue").text()));
    return;
  }
  // A residue that began at atom 5 and is closed at position 9 holds atoms 5 to 8, so its count is
  // 4.
  residues.atom_count.make_unique()[r] = atom_position_ - first;
}

// Writes the open chain with the residues from its first up to the present count. Without an open
// chain it does nothing, which makes repeated calls harmless.
void AtomBuilder::close_chain() {
  if (!open_chain_) return;
  const OpenChain chain = *open_chain_;
  open_chain_.reset();
  // No residue was stored since the chain opened, so there is no range to write.
  if (residue_count_ <= chain.first_residue) return;
  // An id that could not be added leaves the chain without an entity, and the unknown one takes
  // its place. If that fails too, the chain is not written.
  const std::optional<EntityIndex> entity = chain.entity ? chain.entity : unknown_entity();
  if (!entity) return;
  const auto kind = data_.topology.entities.kind.get(*entity);
  core::ChainRow row;
  row.label_asym_id = chain.label_asym_id;
  row.auth_asym_id = core::OptionalSymbol::from_raw(chain.auth_asym_id);
  row.entity = *entity;
  // The entity tells only whether this is a polymer and not which sort, so Other stands for any
  // polymer.
  row.polymer_kind = kind == core::EntityKind::Polymer ? core::PolymerKind::Other
                                                       : core::PolymerKind::None;
  if (!data_.topology.chains.push(row, chain.first_residue, residue_count_)) {
    push(Diagnostic(Code::E(3001)));
  }
}

// Catches a later model that ends too early, which the check on single atoms cannot see: with 100
// atoms in the first model and 90 in the second, all 90 may match. With an expected structure this
// comparison is not made.
void AtomBuilder::verify_frame_len() {
  if (expected_ || !later_model_ || atom_position_ == first_model_atoms_) return;
  push(breaking(Diagnostic(Code::E(3010))
                    .with_message("a later model has a different atom count")
                    .with_category(kCategory)));
}

// Finds the last residue that starts at or before the position and checks that its range reaches
// that far. With first atoms 0, 5, 9 and counts 5, 4, 3, position 7 gives residue 1, while
// position 12 lies past 9 + 3 and gives none.
std::optional<std::uint32_t> AtomBuilder::residue_of_later_atom() const {
  const auto first = data_.topology.residues.first_atom.values();
  const auto counts = data_.topology.residues.atom_count.values();
  // The search needs first atoms in rising order, which holds because residues are added as the
  // atom position grows.
  auto after = std::upper_bound(first.begin(), first.end(), atom_position_);
  if (after == first.begin()) return std::nullopt;
  const auto r = static_cast<std::size_t>(after - first.begin() - 1);
  if (r >= counts.size()) return std::nullopt;
  // The sum is taken in 64 bits, as two 32-bit values could overflow.
  if (std::uint64_t{atom_position_} >= std::uint64_t{first[r]} + counts[r]) return std::nullopt;
  return static_cast<std::uint32_t>(r);
}

// Compares the atom with the expected structure's atom at the same position; coordinates are not
// part of it. The first difference clears matches for good, and later calls return at once. No
// finding is pushed, so the result is in the flag alone.
void AtomBuilder::check_expected(const RowAtom& atom) {
  ExpectedAtoms& expected = *expected_;
  if (!expected.matches) return;
  const auto chunks = expected.chunks.values();
  // The cursor only moves forward, so atoms must come in rising position. A position before the
  // cursor's chunk fails the test below and counts as a difference.
  while (expected.cursor < chunks.size() && chunks[expected.cursor].atoms.end <= atom_position_) {
    ++expected.cursor;
  }
  if (expected.cursor >= chunks.size() || !chunks[expected.cursor].atoms.contains(atom_position_)) {
    expected.matches = false;
    return;
  }
  const core::AtomChunk& chunk = chunks[expected.cursor];
  // Columns of a chunk are indexed from its own start: atom 1003 in a chunk that starts at 1000 is
  // row 3.
  const std::uint32_t row = atom_position_ - chunk.atoms.start;
  const core::Topology& topology = expected.topology;

  // Symbols of two dictionaries cannot be compared by number in general, so the texts decide
  // unless one of the shortcuts applies.
  const auto same_symbol = [&](std::optional<std::uint32_t> theirs, std::uint32_t ours) {
    if (!theirs) return false;
    // The absent marker has no text to resolve, so it matches only itself.
    if (*theirs == kAbsentSymbol || ours == kAbsentSymbol) return *theirs == ours;
    // Without a separate dictionary the numbers mean the same on both sides, and so do those below
    // kCanonicalCount.
    if (!expected.dictionary || (*theirs < core::kCanonicalCount && ours < core::kCanonicalCount)) {
      return *theirs == ours;
    }
    const auto a = expected.dictionary->resolve(*theirs);
    const auto b = data_.resolve(ours);
    return a && b && *a == *b;
  };
  // A chunk without the column has no value for any of its rows, which equals an absent symbol on
  // our side.
  const auto optional_column = [&](const std::optional<core::EncodedColumn<std::uint32_t>>& column) {
    return column ? column->get(row) : std::optional<std::uint32_t>(kAbsentSymbol);
  };

  const auto residue = chunk.residue_at(row, topology.residues);
  bool same = residue && *residue == atom.input.residue;
  if (same) {
    const auto chain = topology.chains.containing(*residue);
    same = chain && same_symbol(topology.chains.label_asym_id.get(*chain), atom.label_asym_id);
  }
  if (same) {
    const auto& residues = topology.residues;
    const auto ins = residues.ins_code.get(*residue);
    const auto label_seq = residues.label_seq_id.get(*residue);
    const auto auth_seq = residues.auth_seq_id.get(*residue);
    const auto alternate = optional_column(chunk.alternate_component_id);
    const auto residue_name = residues.label_comp_id.get(*residue);
    // Mirrors note_alternate_component: the alternate counts if there is one, else the residue's
    // name.
    std::optional<std::uint32_t> their_component =
        alternate && *alternate != kAbsentSymbol ? alternate : residue_name;
    same = ins && same_symbol(ins->raw(), atom.ins_code) && label_seq &&
           label_seq->raw() == atom.label_seq_id && auth_seq && auth_seq->raw() == atom.auth_seq_id &&
           alternate && same_symbol(their_component, atom.component) &&
           same_symbol(alternate, atom.input.alternate_component_id) &&
           same_symbol(chunk.atom_name_at(row), atom.input.atom_name) &&
           same_symbol(optional_column(chunk.auth_atom_name), atom.input.auth_atom_name) &&
           chunk.element_at(row) == std::optional<std::uint8_t>(atom.input.element);
  }
  if (same) {
    // Alternate ids are stored as symbol + 1, so 1 is taken off before the symbols are compared.
    // With a 0 on either side the raw values are compared instead, since subtracting from 0 would
    // wrap around.
    const auto alt = chunk.alt_id.get(row);
    same = alt && ((*alt == 0 || atom.input.alt_id == 0)
                       ? *alt == atom.input.alt_id
                       : same_symbol(*alt - 1, atom.input.alt_id - 1));
  }
  if (same) {
    const auto charge = chunk.formal_charge_at(row);
    same = same_float(chunk.occupancy_at(row), atom.input.occupancy, atom.input.occupancy_presence) &&
           same_float(chunk.b_factor_at(row), atom.input.b_factor, atom.input.b_factor_presence) &&
           charge && charge->first == atom.input.formal_charge &&
           charge->second == atom.input.formal_charge_presence;
  }
  if (!same) expected.matches = false;
}

// Closes what is still open, stores the last frame and hands over all results. The members are
// moved out, so the builder must not be used afterwards.
LoweredModel AtomBuilder::finish() && {
  close_residue();
  close_chain();
  verify_frame_len();
  auto [chunks, block] = std::move(chunks_).finish();
  // With a single model its chunks are set here; otherwise begin_later_model has already stored
  // the first model's chunks.
  if (data_.chunk_list().empty()) data_.set_chunks(std::move(chunks));
  frames_.push_back(std::move(block));

  std::uint32_t chain_count = 0;
  if (data_.topology.chains.len() > 0xFFFF'FFFFull) {
    push(Diagnostic(Code::E(1901)).with_message("the chain table exceeds the supported index range"));
  } else {
    chain_count = static_cast<std::uint32_t>(data_.topology.chains.len());
  }
  // The models share one topology, so each is written with the full chain count. That is why they
  // are added only after the last chain has been closed.
  for (const std::int32_t number : model_numbers_) {
    if (!data_.topology.models.push(number, chain_count)) push(Diagnostic(Code::E(3001)));
  }

  core::CoordinateStore coordinates;
  // At least one frame exists, because the last block was added above even if it holds no atoms.
  if (frames_.size() == 1) {
    coordinates = core::CoordinateStore::Single{std::move(frames_.front())};
  } else {
    coordinates = core::CoordinateStore::Dense{std::move(frames_)};
  }
  return LoweredModel{std::move(data_), std::move(diagnostics_), std::move(coordinates),
                      std::move(skipped_)};
}

}  // namespace trevanix::cif
