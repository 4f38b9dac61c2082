// The lowering of a long range of typed-column rows on the pool. It gives
// exactly what the row-by-row lowering gives, and takes only ranges whose
// rows raise no finding of their own, so that nothing depends on the order
// in which rows are seen except what is settled here in row order: which
// text is interned first, and where residues and chains begin.
//
// The scan, on the pool per block of rows: checks that every row is plain,
//   marks where residues and chains begin, and notes for each distinct text
//   the first (row, step) at which the row-by-row lowering would intern it.
// The residues, on the pool: each row's residue, and no atom name and
//   alternate id twice within a residue.
// The interning, here: the texts interned in that order. On the pool: the
//   residue rows. Here: the chains, chain start by chain start.
// The atoms, on the pool: chunk by chunk.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "atom_values.hpp"
#include "column_reads.hpp"
#include "trevanix/cif/atom_site/columnar_row.hpp"
#include "trevanix/cif/lower/atom_builder.hpp"
#include "trevanix/core/element/element.hpp"
#include "trevanix/core/parallel/pool_threads.hpp"

namespace trevanix::cif {

using core::kAbsentSymbol;
using core::SymbolId;
using lower_detail::Column;
using lower_detail::integer_at;
using lower_detail::present_at;
using lower_detail::sequence_number;

namespace {

using Kind = ColumnarAtomRow::Kind;

// Class numbers of a row's text: one per distinct text over every column
// that takes part, so that equal numbers mean equal texts, and so equal
// symbols, across columns too.
constexpr std::uint32_t kNoValue = 0xFFFF'FFFF;  // the row holds no value
constexpr std::uint32_t kBadText = 0xFFFF'FFFE;  // past the dictionary, or a null entry
constexpr std::uint64_t kBlockRows = std::uint64_t{1} << 14;
constexpr std::uint64_t kNoStep = std::numeric_limits<std::uint64_t>::max();

// The steps of one row at which the row-by-row lowering interns a text, in
// its order: the atom name, the alternate id, the chain label, the
// insertion code, at a chain's start its author label and entity, at a
// residue's start its component and author component, and last the author
// atom name.
enum Step : std::uint64_t {
  kName = 0,
  kAlt = 1,
  kAsym = 2,
  kIns = 3,
  kAuthAsym = 4,
  kEntity = 5,
  kComp = 6,
  kAuthComp = 7,
  kAuthName = 8,
};
constexpr int kStepBits = 4;

struct Classes {
  std::vector<std::string_view> texts;
  std::unordered_map<std::string_view, std::uint32_t> numbers;
};

// One text column with the class of each dictionary entry.
struct ClassColumn {
  const Column* column = nullptr;
  std::vector<std::uint32_t> classes;
};

[[gnu::always_inline]] inline std::uint32_t class_at(const ClassColumn& k, std::size_t r) {
  const Column& c = *k.column;
  if (!present_at(c, r)) return kNoValue;
  const auto i = ColumnarAtomRow::stored_index(c, r);
  if (!i || *i >= k.classes.size()) return kBadText;
  return k.classes[*i];
}

// What decides a residue boundary, and its component.
struct RowKey {
  std::uint32_t asym = kNoValue;
  std::uint32_t ins = kNoValue;
  std::int32_t label_seq = 0;
  std::int32_t auth_seq = 0;
  friend bool operator==(const RowKey&, const RowKey&) = default;
};

struct Columns {
  ClassColumn name, alt, asym, ins, comp, auth_comp, auth_name;
  const Column* label_seq = nullptr;
  const Column* auth_seq = nullptr;
  const Column* type = nullptr;
  const Column* model = nullptr;

  RowKey key(std::size_t r) const {
    return RowKey{class_at(asym, r), class_at(ins, r),
                  sequence_number(integer_at(*label_seq, r)),
                  sequence_number(integer_at(*auth_seq, r))};
  }
};

constexpr std::uint8_t kResidueStart = 1;
constexpr std::uint8_t kChainStart = 2;

template <class Body>
void for_blocks(std::size_t blocks, const Body& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t b = range.begin(); b != range.end(); ++b) body(b);
                    });
}

}  // namespace

bool AtomBuilder::lower_side_by_side(ColumnarAtomRow& r, std::uint64_t first,
                                     std::uint64_t last) {
  if (last <= first || last - first < side_by_side_rows_ ||
      last - first >= std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  // A fresh builder of one model: every later model, expected atom and
  // signature is compared atom by atom.
  if (current_model_ || atom_position_ != 0 || residue_count_ != 0 || open_chain_ ||
      expected_ || model_filter_ || record_signatures_ || chunks_.pending_atoms() != 0 ||
      !chunks_.chunks().empty() || data_.topology.residues.len() != 0 ||
      options_->skip_hydrogens || !plain_floats_) {
    return false;
  }
  if (core::usable_pool_threads() < 2) return false;

  // The text columns: each absent or of dictionary indices.
  Classes classes;
  const auto classify = [&](Field field, ClassColumn& out) {
    const Column& c = r.column(field);
    out.column = &c;
    if (c.kind == Kind::None) return true;
    const std::vector<SharedText>* dictionary = r.dictionary(field);
    if (dictionary == nullptr) return false;
    out.classes.resize(dictionary->size());
    for (std::size_t i = 0; i < dictionary->size(); ++i) {
      const SharedText& text = (*dictionary)[i];
      if (!text) {
        out.classes[i] = kBadText;
        continue;
      }
      const auto [at, added] = classes.numbers.try_emplace(
          std::string_view(*text), static_cast<std::uint32_t>(classes.texts.size()));
      if (added) classes.texts.push_back(at->first);
      out.classes[i] = at->second;
    }
    return true;
  };
  Columns k;
  if (!classify(Field::LabelAtomId, k.name) || !classify(Field::LabelAltId, k.alt) ||
      !classify(Field::LabelAsymId, k.asym) || !classify(Field::PdbxPdbInsCode, k.ins) ||
      !classify(Field::LabelCompId, k.comp) || !classify(Field::AuthCompId, k.auth_comp) ||
      !classify(Field::AuthAtomId, k.auth_name)) {
    return false;
  }
  if (classes.texts.size() >= kBadText) return false;
  // Whether a row's group is "HETATM", by group dictionary entry.
  const Column& group = r.column(Field::GroupPdb);
  std::vector<std::uint8_t> hetero_entry;
  if (group.kind != Kind::None) {
    const std::vector<SharedText>* dictionary = r.dictionary(Field::GroupPdb);
    if (dictionary == nullptr) return false;
    for (const SharedText& text : *dictionary) hetero_entry.push_back(text && *text == "HETATM");
  }
  const auto hetero_at = [&](std::size_t i) {
    if (!present_at(group, i)) return false;
    const auto e = ColumnarAtomRow::stored_index(group, i);
    return e && *e < hetero_entry.size() && hetero_entry[*e] != 0;
  };
  k.label_seq = &r.column(Field::LabelSeqId);
  k.auth_seq = &r.column(Field::AuthSeqId);
  k.type = &r.column(Field::TypeSymbol);
  k.model = &r.column(Field::PdbxPdbModelNum);

  // Every type_symbol entry's element, as the row-by-row lowering would
  // find it; a row without one is inferred, with a finding.
  if (element_dictionary_ == nullptr) return false;
  for (std::size_t i = 0; i < elements_.size(); ++i) (void)element_of_entry(i);

  // One model: the first row's number, which every row repeats or, from a
  // number of at least 1, leaves out.
  const std::optional<std::int64_t> number = integer_at(*k.model, first);
  const std::int64_t model = number ? *number : 1;
  if (model < std::numeric_limits<std::int32_t>::min() ||
      model > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }

  const std::uint64_t n = last - first;
  const std::size_t blocks = static_cast<std::size_t>((n + kBlockRows - 1) / kBlockRows);
  std::vector<std::uint8_t> starts(n);
  std::vector<std::atomic<std::uint64_t>> first_step(classes.texts.size());
  for (auto& step : first_step) step.store(kNoStep, std::memory_order_relaxed);
  struct Block {
    std::vector<std::uint32_t> chain_starts;  // rows, from `first`
    std::uint32_t residue_starts = 0;
    bool plain = true;
  };
  std::vector<Block> scanned(blocks);

  // The scan.
  for_blocks(blocks, [&](std::size_t b) {
    Block& block = scanned[b];
    const auto note = [&](std::uint32_t c, std::uint64_t row, Step step) {
      const std::uint64_t at = (row << kStepBits) | step;
      std::atomic<std::uint64_t>& slot = first_step[c];
      std::uint64_t seen = slot.load(std::memory_order_relaxed);
      while (at < seen && !slot.compare_exchange_weak(seen, at, std::memory_order_relaxed)) {
      }
    };
    const std::uint64_t begin = b * kBlockRows;
    const std::uint64_t end = std::min(n, begin + kBlockRows);
    RowKey previous;
    std::uint32_t previous_comp = kNoValue;
    if (begin > 0) {
      previous = k.key(first + begin - 1);
      previous_comp = class_at(k.comp, first + begin - 1);
    }
    for (std::uint64_t a = begin; a < end; ++a) {
      const std::size_t i = static_cast<std::size_t>(first + a);
      const std::uint32_t name = class_at(k.name, i);
      const std::uint32_t comp = class_at(k.comp, i);
      const std::uint32_t alt = class_at(k.alt, i);
      const std::uint32_t auth_comp = class_at(k.auth_comp, i);
      const std::uint32_t auth_name = class_at(k.auth_name, i);
      const RowKey key = k.key(i);
      bool plain = name < kBadText && comp < kBadText && alt != kBadText &&
                   auth_comp != kBadText && auth_name != kBadText && key.asym != kBadText &&
                   key.ins != kBadText;
      if (present_at(*k.type, i)) {
        const auto t = ColumnarAtomRow::stored_index(*k.type, i);
        plain = plain && t && *t < elements_.size() && elements_[*t] != kNoElement;
      } else {
        plain = false;
      }
      const std::optional<std::int64_t> m = integer_at(*k.model, i);
      plain = plain && (m ? *m == model : model >= 1);
      const bool residue_start = a == 0 || !(key == previous);
      const bool chain_start = a == 0 || key.asym != previous.asym;
      // A second component within a residue is a finding.
      plain = plain && (residue_start || comp == previous_comp);
      if (!plain) {
        block.plain = false;
        return;
      }
      starts[a] = static_cast<std::uint8_t>((residue_start ? kResidueStart : 0) |
                                            (chain_start ? kChainStart : 0));
      note(name, a, kName);
      if (alt != kNoValue && !classes.texts[alt].empty()) note(alt, a, kAlt);
      if (key.asym != kNoValue) note(key.asym, a, kAsym);
      if (key.ins != kNoValue) note(key.ins, a, kIns);
      if (residue_start) {
        ++block.residue_starts;
        note(comp, a, kComp);
        if (auth_comp != kNoValue) note(auth_comp, a, kAuthComp);
      }
      if (chain_start) block.chain_starts.push_back(static_cast<std::uint32_t>(a));
      if (auth_name != kNoValue && auth_name != name) note(auth_name, a, kAuthName);
      previous = key;
      previous_comp = comp;
    }
  });
  std::vector<std::uint32_t> residue_offset(blocks);
  std::uint64_t residue_total = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (!scanned[b].plain) return false;
    residue_offset[b] = static_cast<std::uint32_t>(residue_total);
    residue_total += scanned[b].residue_starts;
  }

  // The pair a residue holds once: the atom name and the alternate id's
  // class plus one, 0 for none.
  const auto alt_of = [&](std::size_t i) {
    const std::uint32_t alt = class_at(k.alt, i);
    return alt == kNoValue || classes.texts[alt].empty() ? 0u : alt + 1;
  };

  // The residues.
  std::vector<std::uint32_t> residue_of(n);
  std::vector<std::uint8_t> unique(blocks, 1);
  for_blocks(blocks, [&](std::size_t b) {
    const std::uint64_t begin = b * kBlockRows;
    const std::uint64_t end = std::min(n, begin + kBlockRows);
    std::uint32_t residue = residue_offset[b];
    for (std::uint64_t a = begin; a < end; ++a) {
      if (starts[a] & kResidueStart) ++residue;
      residue_of[a] = residue - 1;
    }
    // The residues that start in this block, to their ends.
    ResidueNames names;
    std::uint64_t a = begin;
    while (a < end && !(starts[a] & kResidueStart)) ++a;
    while (a < end) {
      names.clear();
      do {
        const std::size_t i = static_cast<std::size_t>(first + a);
        const std::uint32_t name = class_at(k.name, i);
        const std::uint32_t alt = alt_of(i);
        if (names.contains(name, alt)) {
          unique[b] = 0;
          return;
        }
        names.insert(name, alt);
        ++a;
      } while (a < n && !(starts[a] & kResidueStart));
    }
  });
  if (std::find(unique.begin(), unique.end(), 0) != unique.end()) return false;

  // The interning: the texts, in the order the row-by-row lowering interns
  // them.
  struct Intern {
    std::uint64_t at = 0;
    std::uint32_t text_class = kNoValue;  // kNoValue: `text` instead
    std::string text;
  };
  std::vector<Intern> order;
  std::uint64_t bytes = 0;
  for (std::uint32_t c = 0; c < first_step.size(); ++c) {
    const std::uint64_t at = first_step[c].load(std::memory_order_relaxed);
    if (at == kNoStep) continue;
    order.push_back(Intern{at, c, {}});
    bytes += classes.texts[c].size();
  }
  for (const Block& block : scanned) {
    for (const std::uint32_t a : block.chain_starts) {
      r.set_row(first + a);
      const std::uint64_t row = std::uint64_t{a} << kStepBits;
      if (const Identifier auth = r.identifier(Field::AuthAsymId)) {
        order.push_back(Intern{row | kAuthAsym, kNoValue, std::string(auth.view())});
        bytes += auth.view().size();
      }
      if (const Identifier entity = r.identifier(Field::LabelEntityId)) {
        order.push_back(Intern{row | kEntity, kNoValue, std::string(entity.view())});
        bytes += entity.view().size();
      }
    }
  }
  // A failed intern is a finding of its row: none may fail here.
  if (!data_.dictionary.has_room(order.size(), bytes)) return false;
  std::sort(order.begin(), order.end(),
            [](const Intern& a, const Intern& b) { return a.at < b.at; });
  std::vector<SymbolId> symbols(classes.texts.size(), kAbsentSymbol);
  for (const Intern& text : order) {
    if (text.text_class == kNoValue) {
      intern(text.text);
    } else {
      symbols[text.text_class] = intern(classes.texts[text.text_class]);
    }
  }
  const auto symbol_of = [&](std::uint32_t c) {
    return c < kBadText ? symbols[c] : kAbsentSymbol;
  };

  // The residue rows, each made from its first row as the row-by-row
  // lowering makes it, on the pool; then the chains, start by start, here.
  current_model_ = model;
  model_numbers_.push_back(static_cast<std::int32_t>(model));
  core::ResidueTable& residues = data_.topology.residues;
  const auto sized = [&](auto& column) {
    auto& values = column.make_unique();
    values.resize(residue_total);
    return values.data();
  };
  std::uint32_t* const first_atom = sized(residues.first_atom);
  std::uint32_t* const atom_count = sized(residues.atom_count);
  SymbolId* const label_comp = sized(residues.label_comp_id);
  core::OptionalSymbol* const auth_comp = sized(residues.auth_comp_id);
  core::OptionalI32* const label_seq = sized(residues.label_seq_id);
  core::OptionalI32* const auth_seq = sized(residues.auth_seq_id);
  core::OptionalSymbol* const ins = sized(residues.ins_code);
  std::vector<std::uint8_t> het(residue_total);
  for_blocks(blocks, [&](std::size_t b) {
    const std::uint64_t begin = b * kBlockRows;
    const std::uint64_t end = std::min(n, begin + kBlockRows);
    for (std::uint64_t a = begin; a < end; ++a) {
      if (!(starts[a] & kResidueStart)) continue;
      const std::size_t i = static_cast<std::size_t>(first + a);
      const std::uint32_t row = residue_of[a];
      const RowKey key = k.key(i);
      first_atom[row] = static_cast<std::uint32_t>(a);
      label_comp[row] = symbol_of(class_at(k.comp, i));
      auth_comp[row] = core::OptionalSymbol::from_raw(symbol_of(class_at(k.auth_comp, i)));
      label_seq[row] = core::OptionalI32::from_raw(key.label_seq);
      auth_seq[row] = core::OptionalI32::from_raw(key.auth_seq);
      ins[row] = core::OptionalSymbol::from_raw(symbol_of(key.ins));
      het[row] = hetero_at(i) ? 1 : 0;
    }
  });
  // A residue's atom count is settled when the next one starts; the open
  // one's when it closes.
  for (std::uint64_t row = 0; row + 1 < residue_total; ++row) {
    atom_count[row] = first_atom[row + 1] - first_atom[row];
  }
  for (const std::uint8_t bit : het) residues.het.push(bit != 0);
  for (const Block& block : scanned) {
    for (const std::uint32_t a : block.chain_starts) {
      // The residues before the chain's first.
      residue_count_ = residue_of[a];
      close_chain();
      const std::size_t i = static_cast<std::size_t>(first + a);
      r.set_row(i);
      open_chain(r, symbol_of(class_at(k.asym, i)));
    }
  }
  residue_count_ = static_cast<std::uint32_t>(residue_total);
  const std::size_t last_start = static_cast<std::size_t>(first + first_atom[residue_total - 1]);
  const RowKey last_key = k.key(last_start);
  open_residue_ = ResidueKey{model, symbol_of(last_key.asym), last_key.label_seq,
                             last_key.auth_seq, symbol_of(last_key.ins)};

  // The atoms.
  const Column& charge = r.column(Field::PdbxFormalCharge);
  const Column& atom_id = r.column(Field::AtomId);
  const std::array<const float*, 5> floats = float_values_;
  const std::vector<std::uint8_t>& elements = elements_;
  chunks_.push_side_by_side(residue_of, [&](std::uint32_t a) {
    const std::size_t i = static_cast<std::size_t>(first + a);
    core::AtomInput atom;
    atom.element = elements[*ColumnarAtomRow::stored_index(*k.type, i)];
    const std::uint32_t name = class_at(k.name, i);
    atom.atom_name = symbols[name];
    if (const std::uint32_t alt = alt_of(i); alt != 0) atom.alt_id = symbols[alt - 1] + 1;
    atom.residue = residue_of[a];
    // The same widening (and, in the setters, narrowing) as the row-by-row
    // lowering, for the same bits.
    const auto value = [&](std::size_t f) { return static_cast<double>(floats[f][i]); };
    lower_detail::set_position(atom, value(0), value(1), value(2));
    const std::uint32_t auth_name = class_at(k.auth_name, i);
    if (auth_name != kNoValue && auth_name != name) atom.auth_atom_name = symbols[auth_name];
    lower_detail::set_occupancy(atom, value(3));
    lower_detail::set_b_factor(atom, value(4));
    lower_detail::set_formal_charge(atom, integer_at(charge, i));
    lower_detail::set_atom_site_id(atom, integer_at(atom_id, i));
    return atom;
  });
  atom_position_ = static_cast<std::uint32_t>(n);

  // The open residue's pairs, for rows that may follow.
  residue_names_.clear();
  std::uint64_t a = n;
  while (a > 0 && !(starts[a - 1] & kResidueStart)) --a;
  for (a = a > 0 ? a - 1 : 0; a < n; ++a) {
    const std::size_t i = static_cast<std::size_t>(first + a);
    const std::uint32_t alt = alt_of(i);
    residue_names_.insert(symbols[class_at(k.name, i)], alt == 0 ? 0 : symbols[alt - 1] + 1);
  }
  return true;
}

}  // namespace trevanix::cif
