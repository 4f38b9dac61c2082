// AtomBuilder: turns atom_site rows, one at a time and in file order, into
// topology rows, atom chunks and coordinate blocks. It never fails: every
// problem becomes a finding and a defined substitute value.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "trevanix/cif/atom_site/atom_site_row.hpp"
#include "trevanix/cif/document/shared_text.hpp"
#include "trevanix/cif/lower/asym_entity.hpp"
#include "trevanix/cif/lower/entity_links.hpp"
#include "trevanix/cif/lower/expected_atoms.hpp"
#include "trevanix/cif/lower/lowered_model.hpp"
#include "trevanix/cif/lower/skipped_atoms.hpp"
#include "trevanix/core/chunk/chunk_builder.hpp"
#include "trevanix/core/coords/coordinate_block.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif {

class AtomRow;
class ColumnarAtomRow;

// What the first model records per atom and every later model must repeat.
struct AtomSignature {
  core::SymbolId label_asym_id = core::kAbsentSymbol;
  std::int32_t label_seq_id = 0;
  std::int32_t auth_seq_id = 0;
  core::SymbolId ins_code = core::kAbsentSymbol;
  core::SymbolId atom_name = 0;
  core::SymbolId auth_atom_name = core::kAbsentSymbol;
  // The atom's alternate component when it has one, else its residue's name.
  core::SymbolId component = 0;
  std::uint32_t alt_id = 0;
  std::uint8_t element = 0;

  friend bool operator==(const AtomSignature&, const AtomSignature&) = default;
};

// The (atom name, alternate id) pairs of the open residue: a list scanned
// while the residue is small, with a hash set beside it once it grows past
// kScanLimit pairs.
class ResidueNames {
 public:
  static constexpr std::size_t kScanLimit = 64;

  // Inline: asked once per atom, mostly of a residue of a few dozen atoms.
  bool contains(core::SymbolId name, std::uint32_t alt) const {
    const std::uint64_t pair = pack(name, alt);
    if (set_) return set_->contains(pair);
    for (const std::uint64_t p : pairs_) {
      if (p == pair) return true;
    }
    return false;
  }
  void insert(core::SymbolId name, std::uint32_t alt) {
    const std::uint64_t pair = pack(name, alt);
    pairs_.push_back(pair);
    if (set_ || pairs_.size() > kScanLimit) index(pair);
  }
  void clear();
  std::size_t size() const { return pairs_.size(); }

 private:
  static std::uint64_t pack(core::SymbolId name, std::uint32_t alt) {
    return (std::uint64_t{name} << 32) | alt;
  }
  // Adds `pair` to the hash set, made from every pair once the list grows
  // past kScanLimit.
  void index(std::uint64_t pair);
  std::vector<std::uint64_t> pairs_;
  std::optional<std::unordered_set<std::uint64_t>> set_;
};

// Symbols of recently interned short texts (up to 7 bytes), keyed by the
// bytes themselves: atom_site rows repeat a few dozen atom names, chain
// labels and components, and a hit skips hashing the text into the
// dictionary. A slot holds the last text that hashed to it.
class ShortTextCache {
 public:
  static constexpr std::size_t kMaxLength = 7;

  // The key of a text no longer than kMaxLength; never 0.
  static std::uint64_t key(std::string_view text) {
    // The text's bytes as a copy into the key's low bytes puts them,
    // gathered on little-endian machines with fixed-size loads: a copy of
    // varying length costs a call and a hard-to-predict branch per atom.
    const std::size_t n = text.size();
    std::uint64_t bytes = 0;
    if constexpr (std::endian::native == std::endian::little) {
      const auto* p = reinterpret_cast<const unsigned char*>(text.data());
      if (n >= 4) {
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        bytes = std::uint64_t{head} | (std::uint64_t{tail} << (8 * (n - 4)));
      } else if (n > 0) {
        bytes = std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << (8 * (n / 2)) |
                std::uint64_t{p[n - 1]} << (8 * (n - 1));
      }
    } else if (n > 0) {
      std::memcpy(&bytes, text.data(), n);
    }
    return bytes | (std::uint64_t{n} << 56) | kUsed;
  }
  // Whether two texts are equal, short ones compared by their keys
  // without a call.
  static bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() <= kMaxLength) return key(a) == key(b);
    return a == b;
  }
  std::optional<core::SymbolId> find(std::uint64_t key) const {
    const Slot& slot = slots_[index(key)];
    if (slot.key == key) return slot.id;
    return std::nullopt;
  }
  void store(std::uint64_t key, core::SymbolId id) { slots_[index(key)] = Slot{key, id}; }

 private:
  static constexpr std::uint64_t kUsed = std::uint64_t{1} << 63;
  static constexpr int kBits = 9;
  struct Slot {
    std::uint64_t key = 0;
    core::SymbolId id = 0;
  };
  static std::size_t index(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kBits));
  }
  std::array<Slot, std::size_t{1} << kBits> slots_{};
};

// Element inference from an atom name. Inside the standard amino acids and
// nucleotides only the one-letter rule applies (CA is an alpha carbon, HG a
// hydrogen); two-letter symbols are tried for other components and when the
// name equals the component's (the calcium ion CA). 0 when nothing fits.
std::uint8_t infer_element(std::string_view name, std::optional<std::string_view> component);

class AtomBuilder {
 public:
  AtomBuilder(core::StructureData data, core::Diagnostics diagnostics,
              const core::ReadOptions& options, std::vector<AsymEntity> asym_entities);
  // For a model that starts from a prepared record shared with other models:
  // `links` must have been made from that record and its struct_asym links.
  static AtomBuilder sharing(core::StructureData data, core::Diagnostics diagnostics,
                             const core::ReadOptions& options,
                             std::shared_ptr<const EntityLinks> links);

  // Settings a caller may change before the first row.
  void set_model_filter(std::optional<std::int64_t> model) { model_filter_ = model; }
  void set_expected(std::optional<ExpectedAtoms> expected) { expected_ = std::move(expected); }
  void set_record_signatures(bool record) { record_signatures_ = record; }
  // Ranges of at least this many rows that rows() is given first, on a
  // pool of more than one thread, may be lowered side by side.
  void set_side_by_side_rows(std::uint64_t rows) { side_by_side_rows_ = rows; }
  // The open model's chunk builder, for a caller to reserve positions.
  core::ChunkBuilder& chunk_builder() { return chunks_; }

  // Lowers one row; problems become findings.
  void row(const AtomSiteRow& r);
  // The same for a streamed row, read without a virtual call per value.
  void row(const AtomRow& r);
  // The same for a row of typed columns, read without a virtual call.
  void row(const ColumnarAtomRow& r);
  // Rows [first, last) of `r`'s columns in order, with the result of row()
  // on each: every text is interned once per entry of its column's
  // dictionary, since a text keeps its symbol once interned. Costs the
  // size of the text dictionaries once per builder, so a caller making a
  // builder per short run of rows should call row() instead.
  // A fresh builder of one model without signatures lowers a long range
  // side by side on the pool when its rows need no finding of their own
  // (every atom typed, no repeated atom name in a residue, one component
  // per residue, plain coordinates), with the same result.
  void rows(ColumnarAtomRow& r, std::uint64_t first, std::uint64_t last);
  // Whether the last rows() call lowered its range side by side.
  bool lowered_side_by_side() const { return lowered_side_by_side_; }
  // Closes the open residue, chain and model and hands the result over.
  LoweredModel finish() &&;

  // Interns into the structure's dictionary; a full dictionary gives one
  // E1901 per call and the symbol 0.
  core::SymbolId intern(std::string_view text);

  const core::StructureData& data() const { return data_; }
  const core::Diagnostics& diagnostics() const { return diagnostics_; }
  const std::optional<ExpectedAtoms>& expected() const { return expected_; }
  std::span<const AtomSignature> signatures() const { return signatures_; }
  std::span<const std::int32_t> model_numbers() const { return model_numbers_; }
  const SkippedAtoms& skipped() const { return skipped_; }

 private:
  struct ResidueKey {
    std::int64_t model = 0;
    core::SymbolId label_asym_id = core::kAbsentSymbol;
    std::int32_t label_seq_id = 0;
    std::int32_t auth_seq_id = 0;
    core::SymbolId ins_code = core::kAbsentSymbol;
    friend bool operator==(const ResidueKey&, const ResidueKey&) = default;
  };
  struct OpenChain {
    core::SymbolId label_asym_id = core::kAbsentSymbol;
    core::SymbolId auth_asym_id = core::kAbsentSymbol;
    std::optional<core::EntityIndex> entity;  // none: unresolved
    std::uint32_t first_residue = 0;
  };
  // The values of one row that check_model_consistency compares.
  struct RowAtom;
  // The atom name and component texts of the row being lowered.
  template <class Row, bool kMemo>
  class RowTexts;

  AtomBuilder(std::shared_ptr<const EntityLinks> links, core::StructureData data,
              core::Diagnostics diagnostics, const core::ReadOptions& options);

  // Symbols per dictionary entry of one text column; kUnseen until the
  // entry's text was first interned. A failure (a full dictionary) is never
  // kept, so it pushes its finding every time as row() does.
  struct TextMemo {
    static constexpr core::SymbolId kUnseen = core::kAbsentSymbol;
    const std::vector<SharedText>* dictionary = nullptr;
    std::vector<core::SymbolId> symbols;
  };

  // With `kMemo` (rows() only) texts of dictionary columns go through the
  // memos instead of being read and interned again.
  template <class Row, bool kMemo>
  void lower_row(const Row& r);
  // The steps of lower_row, in its order; a step answering false (or none)
  // has dropped the row, with its finding where it has one. Each is
  // inlined into lower_row, so splitting the row's work costs no call.
  // Opens the row's model, or answers false for a row of a model not read.
  template <class Row, bool kMemo>
  [[gnu::always_inline]] inline bool enter_model(const Row& r, std::size_t at);
  // The row's element: its type_symbol, else inferred from the atom name.
  template <class Row, bool kMemo>
  [[gnu::always_inline]] inline std::uint8_t row_element(const Row& r, std::size_t at,
                                                         RowTexts<Row, kMemo>& texts);
  // The atom name, alternate id, chain label, insertion code and sequence
  // numbers.
  template <class Row, bool kMemo>
  [[gnu::always_inline]] inline bool intern_atom_keys(const Row& r, std::size_t at,
                                                      RowTexts<Row, kMemo>& texts, RowAtom& atom);
  // The residue the atom joins, opened (with its chain) when the row starts
  // one.
  template <class Row, bool kMemo>
  [[gnu::always_inline]] inline std::optional<std::uint32_t> place_in_residue(
      const Row& r, std::size_t at, RowTexts<Row, kMemo>& texts, const RowAtom& atom);
  template <class Row, bool kMemo>
  void open_residue(const Row& r, std::size_t at, RowTexts<Row, kMemo>& texts, const RowAtom& atom,
                    const ResidueKey& key);
  // A component differing from its residue's name, kept as the atom's
  // alternate component.
  template <class Row, bool kMemo>
  [[gnu::always_inline]] inline void note_alternate_component(const Row& r,
                                                              RowTexts<Row, kMemo>& texts,
                                                              RowAtom& atom);
  // Position, occupancy, B factor, formal charge and atom_site id.
  template <class Row, bool kMemo>
  [[gnu::always_inline]] inline void read_measurements(const Row& r, std::size_t at, RowAtom& atom);
  // The author atom name, kept where it differs from the atom name.
  template <class Row, bool kMemo>
  [[gnu::always_inline]] inline void set_auth_atom_name(const Row& r, std::size_t at,
                                                        RowTexts<Row, kMemo>& texts, RowAtom& atom);
  // Against the expected atoms, or the first model's signatures.
  void check_model_consistency(std::uint64_t row, const RowAtom& atom);
  // The symbol of the row's value in `field`: a known memo entry inline,
  // else `intern_unknown`.
  template <class Row, bool kMemo>
  [[gnu::always_inline]] inline core::SymbolId field_symbol(const Row& r, Field field,
                                                            std::optional<std::uint32_t> index,
                                                            bool empty_when_absent);
  // The row's text in `field` interned (and memoised), "" when it has none
  // and `empty_when_absent`, else kAbsentSymbol.
  template <class Row, bool kMemo>
  core::SymbolId intern_unknown(const Row& r, Field field, std::optional<std::uint32_t> index,
                                bool empty_when_absent);
  void prepare_memos(const ColumnarAtomRow& r);
  // The element of entry `entry` of the type_symbol dictionary, found once:
  // Z, or kNoElement for a text that names none.
  std::uint8_t element_of_entry(std::size_t entry);
  // rows() on the pool; false, with nothing changed, when the range needs
  // the lowering row by row.
  bool lower_side_by_side(ColumnarAtomRow& r, std::uint64_t first, std::uint64_t last);
  std::optional<core::SymbolId> try_intern(std::string_view text);
  void begin_later_model();
  void open_chain(const AtomSiteRow& r, core::SymbolId label_asym_id);
  void close_residue();
  void close_chain();
  void verify_frame_len();
  std::optional<core::EntityIndex> unknown_entity();
  std::optional<core::EntityIndex> entity_for_id(core::SymbolId id);
  std::optional<std::uint32_t> residue_of_later_atom() const;
  void check_expected(const RowAtom& atom);
  core::SymbolId intern_optional(const Identifier& text);
  // Whether a short text's cached symbol is `id`; false when not cached.
  bool is_cached_as(std::string_view text, core::SymbolId id) const;
  void push(core::Diagnostic finding) { diagnostics_.push(std::move(finding)); }

  core::StructureData data_;
  core::Diagnostics diagnostics_;
  const core::ReadOptions* options_;
  // First link per struct_asym id, and first entity per id of the prepared
  // record: one lookup per chain instead of a scan, shared between models.
  std::shared_ptr<const EntityLinks> links_;
  // Entities this builder added for ids the prepared record lacked.
  std::unordered_map<core::SymbolId, core::EntityIndex> added_entities_;
  std::optional<core::EntityIndex> unknown_entity_;
  core::ChunkBuilder chunks_;
  std::optional<std::int64_t> model_filter_;
  std::optional<std::int64_t> current_model_;
  std::vector<std::int32_t> model_numbers_;
  std::vector<core::CoordinateBlock> frames_;
  bool later_model_ = false;
  std::uint32_t first_model_atoms_ = 0;
  std::uint32_t atom_position_ = 0;
  std::uint32_t residue_count_ = 0;
  std::optional<ResidueKey> open_residue_;
  ResidueNames residue_names_;
  std::optional<OpenChain> open_chain_;
  bool record_signatures_ = true;
  std::vector<AtomSignature> signatures_;
  std::optional<ExpectedAtoms> expected_;
  bool boundary_warned_ = false;
  SkippedAtoms skipped_;
  ShortTextCache recent_symbols_;
  std::array<TextMemo, Field::kCount> memos_;
  // Per type_symbol dictionary entry: kUnseenElement, kNoElement or Z.
  static constexpr std::uint8_t kUnseenElement = 0xFF;
  static constexpr std::uint8_t kNoElement = 0xFE;
  const std::vector<SharedText>* element_dictionary_ = nullptr;
  std::vector<std::uint8_t> elements_;
  // Within rows(): the x, y, z, occupancy and B columns when each holds a
  // 32-bit value, unmasked, for every row of the range.
  bool plain_floats_ = false;
  std::array<const float*, 5> float_values_{};
  std::uint64_t side_by_side_rows_ = std::uint64_t{1} << 16;
  bool lowered_side_by_side_ = false;
};

}  // namespace trevanix::cif
