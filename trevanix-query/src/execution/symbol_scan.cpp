#include "execution/symbol_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "execution/block_runs.hpp"
#include "execution/run_selection.hpp"
#include "trevanix/query/language/predicate/helpers.hpp"
#include "trevanix/query/language/predicate/scan.hpp"

namespace trevanix::query {
namespace {

constexpr std::uint32_t kNoValue = core::kAbsentSymbol;

// Every row of a chunk column as 32-bit values; kNoValue where the column
// gives none. Plain, constant and run-length columns are copied in bulk,
// the others row by row.
template <class T>
void decode(const core::EncodedColumn<T>& column, std::uint32_t rows,
            std::vector<std::uint32_t>& out) {
  out.assign(rows, kNoValue);
  if (const auto* plain = column.template as<typename core::EncodedColumn<T>::Plain>()) {
    const std::size_t n = std::min<std::size_t>(rows, plain->values.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint32_t>(plain->values[i]);
  } else if (const auto* constant =
                 column.template as<typename core::EncodedColumn<T>::Constant>()) {
    std::fill_n(out.begin(), std::min(rows, constant->len),
                static_cast<std::uint32_t>(constant->value));
  } else if (const auto* runs = column.template as<typename core::EncodedColumn<T>::RunLength>()) {
    std::uint32_t begin = 0;
    for (std::size_t k = 0; k < runs->run_ends.size() && k < runs->values.size(); ++k) {
      const std::uint32_t end = std::min(runs->run_ends[k], rows);
      for (std::uint32_t i = begin; i < end; ++i) {
        out[i] = static_cast<std::uint32_t>(runs->values[k]);
      }
      begin = std::max(begin, end);
    }
  } else {
    for (std::uint32_t i = 0; i < rows; ++i) {
      if (const auto v = column.get(i)) out[i] = static_cast<std::uint32_t>(*v);
    }
  }
}

// The symbol (or element code) of every row of a chunk, as `symbol_value`
// reads it for the column.
void chunk_values(const core::AtomChunk& chunk, Column column, std::vector<std::uint32_t>& out,
                  std::vector<std::uint32_t>& scratch) {
  const std::uint32_t rows = chunk.atoms.size();
  switch (column) {
    case Column::Element:
      decode(chunk.element, rows, out);
      for (auto& z : out) {
        if (z != kNoValue && z > core::kMaxAtomicNumber) z = 0;
      }
      return;
    case Column::AlternateLocation:
      decode(chunk.alt_id, rows, out);
      for (auto& e : out) e = (e == kNoValue || e == 0) ? kNoValue : e - 1;
      return;
    case Column::AuthAtomName:
      decode(chunk.atom_name, rows, out);
      if (chunk.auth_atom_name) {
        decode(*chunk.auth_atom_name, rows, scratch);
        for (std::uint32_t i = 0; i < rows; ++i) {
          if (scratch[i] != kNoValue) out[i] = scratch[i];
        }
      }
      return;
    default:  // LabelAtomName
      decode(chunk.atom_name, rows, out);
      return;
  }
}

// A chunk's atom names read in place, where they need no conversion: a
// plain name column and, for author names, either no author column or a
// plain one laid over it (an absent author name falls back to the label
// name). Readers that store every author name, as the PDB reader does, take
// the second form, so it must not cost a decode of both columns per chunk.
struct InPlace {
  const std::uint32_t* names = nullptr;
  const std::uint32_t* author = nullptr;  // null: no overlay
};

std::optional<InPlace> in_place(const core::AtomChunk& chunk, Column column) {
  if (column != Column::LabelAtomName && column != Column::AuthAtomName) return std::nullopt;
  const auto* plain = chunk.atom_name.as<core::EncodedColumn<core::SymbolId>::Plain>();
  if (plain == nullptr || plain->values.size() < chunk.atoms.size()) return std::nullopt;
  InPlace in{plain->values.data(), nullptr};
  if (column == Column::AuthAtomName && chunk.auth_atom_name) {
    const auto* author = chunk.auth_atom_name->as<core::EncodedColumn<std::uint32_t>::Plain>();
    if (author == nullptr || author->values.size() < chunk.atoms.size()) return std::nullopt;
    in.author = author->values.data();
  }
  return in;
}

// The membership bits of 64 consecutive values.
template <class InSet>
std::uint64_t word_of(const std::uint32_t* v, InSet& in_set) {
  std::uint64_t word = 0;
  for (std::uint32_t b = 0; b < 64; ++b) word |= std::uint64_t{in_set(v[b])} << b;
  return word;
}

// A set of at most eight values, tested by comparing four values at once
// where the processor has the instructions; empty for a larger set.
class FewValues {
 public:
  static constexpr std::size_t kMax = 8;

  explicit FewValues(const std::vector<std::uint32_t>& symbols) {
    if (symbols.size() <= kMax) {
      count_ = symbols.size();
      std::copy(symbols.begin(), symbols.end(), values_.begin());
    }
  }
  bool empty() const { return count_ == 0; }

  std::uint64_t word_of(const std::uint32_t* v) const {
    std::uint64_t word = 0;
#if defined(__SSE2__)
    // Sixteen values per step: four compares narrowed to one byte mask.
    for (std::uint32_t b = 0; b < 64; b += 16) {
      __m128i hit[4];
      for (int q = 0; q < 4; ++q) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + b + 4 * q));
        hit[q] = _mm_cmpeq_epi32(four, _mm_set1_epi32(static_cast<int>(values_[0])));
        for (std::size_t k = 1; k < count_; ++k) {
          hit[q] = _mm_or_si128(
              hit[q], _mm_cmpeq_epi32(four, _mm_set1_epi32(static_cast<int>(values_[k]))));
        }
      }
      const __m128i bytes =
          _mm_packs_epi16(_mm_packs_epi32(hit[0], hit[1]), _mm_packs_epi32(hit[2], hit[3]));
      word |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(bytes)))
              << b;
    }
#else
    for (std::uint32_t b = 0; b < 64; ++b) {
      bool hit = false;
      for (std::size_t k = 0; k < count_; ++k) hit = hit || v[b] == values_[k];
      word |= std::uint64_t{hit} << b;
    }
#endif
    return word;
  }

 private:
  std::array<std::uint32_t, kMax> values_{};
  std::size_t count_ = 0;
};

bool from_chunk(Column c) {
  return c == Column::LabelAtomName || c == Column::AuthAtomName || c == Column::Element ||
         c == Column::AlternateLocation;
}

// Columns whose value is the same for every atom of a residue.
bool per_residue(Column c) {
  return c == Column::LabelChain || c == Column::AuthChain || c == Column::AuthResidueName ||
         c == Column::InsertionCode || c == Column::Entity;
}

// The domain as one block of atoms, when it is all atoms or one range.
std::optional<core::IndexRange> block_of(const core::AtomSelection& domain) {
  if (const auto all = domain.all_count()) return core::IndexRange{0, *all};
  if (const auto range = domain.as_range()) return core::IndexRange{range->start, range->end};
  return std::nullopt;
}

}  // namespace

core::AtomSelection symbol_scan(const core::StructureData& structure,
                                const core::AtomSelection& domain, Column column,
                                const std::vector<std::uint32_t>& symbols) {
  if (symbols.empty() || domain.is_empty()) return core::AtomSelection::empty();
  // Membership by bit; every value past the largest wanted id (the absent
  // marker included) is clamped onto `limit`, whose bit is clear, so the
  // test needs no branch.
  const std::uint32_t limit = symbols.back() + 1;
  std::vector<std::uint64_t> wanted(limit / 64 + 1, 0);
  for (const std::uint32_t id : symbols) wanted[id / 64] |= std::uint64_t{1} << (id % 64);
  const auto in_set = [&](std::uint32_t id) -> std::uint32_t {
    const std::uint32_t w = std::min(id, limit);
    return static_cast<std::uint32_t>((wanted[w / 64] >> (w % 64)) & 1u);
  };

  const auto chunks = structure.chunk_list();

  if (from_chunk(column)) {
    const FewValues few(symbols);
    const FewValues no_value(std::vector<std::uint32_t>{kNoValue});
    // The covered domain atoms as maximal runs: the residue walk's runs,
    // joined where they touch.
    RunCollector covered;
    if (const auto block = block_of(domain)) {
      block_runs(
          structure, block->start, block->end, false, [](core::ChainIndex) { return true; },
          [](std::uint32_t) { return true; }, covered);
    } else {
      walk_runs(structure, domain, [&](const AtomRun& run) { covered.add(run.first, run.end); });
    }
    const std::vector<core::IndexRange>& runs = covered.runs();
    if (runs.empty()) return core::AtomSelection::empty();
    std::vector<std::uint64_t> words((std::uint64_t{runs.back().end} + 63) / 64, 0);
    // Whole chunks without a wanted element are passed over on the strength
    // of their element mask; an unknown element (code 0) is not reliably in
    // the masks, so asking for it disables the skip.
    const bool by_mask = column == Column::Element && !in_set(0);
    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> scratch;
    std::size_t k = 0;
    std::size_t decoded = chunks.size();
    for (const core::IndexRange& run : runs) {
      std::uint32_t a = run.start;
      while (a < run.end) {
        while (k < chunks.size() && chunks[k].atoms.end <= a) ++k;
        if (k == chunks.size()) break;
        const core::AtomChunk& chunk = chunks[k];
        if (chunk.atoms.start > a) {
          a = std::min(run.end, chunk.atoms.start);
          continue;
        }
        const std::uint32_t stop = std::min(run.end, chunk.atoms.end);
        const bool skip = by_mask && std::none_of(symbols.begin(), symbols.end(), [&](auto z) {
                            return chunk.stats.has_element(static_cast<std::uint8_t>(z));
                          });
        if (!skip) {
          const std::optional<InPlace> direct = in_place(chunk, column);
          if (!direct && decoded != k) {
            chunk_values(chunk, column, values, scratch);
            decoded = k;
          }
          const std::uint32_t* row_values = direct ? direct->names : values.data();
          const std::uint32_t* author = direct ? direct->author : nullptr;
          const std::uint32_t base = chunk.atoms.start;
          const auto bit = [&](std::uint32_t i) -> std::uint64_t {
            const std::uint32_t row = i - base;
            const std::uint32_t v =
                author != nullptr && author[row] != kNoValue ? author[row] : row_values[row];
            return std::uint64_t{in_set(v)} << (i % 64);
          };
          const auto hits = [&](const std::uint32_t* v) {
            return few.empty() ? word_of(v, in_set) : few.word_of(v);
          };
          std::uint32_t i = a;
          // Bit by bit up to a word boundary, then whole words.
          for (; i < stop && i % 64 != 0; ++i) words[i / 64] |= bit(i);
          if (author == nullptr) {
            for (; stop - i >= 64; i += 64) words[i / 64] = hits(row_values + (i - base));
          } else {
            // The author name where there is one, else the label name: the
            // label names are looked at only in words with an absent
            // author name.
            for (; stop - i >= 64; i += 64) {
              const std::uint64_t absent = no_value.word_of(author + (i - base));
              std::uint64_t word = hits(author + (i - base));
              if (absent != 0) word |= hits(row_values + (i - base)) & absent;
              words[i / 64] = word;
            }
          }
          for (; i < stop; ++i) words[i / 64] |= bit(i);
        }
        a = stop;
      }
    }
    return selection_of_bits(std::move(words));
  }
  if (per_residue(column)) {
    RunCollector selected;
    if (const auto block = block_of(domain)) {
      // Judged once per chain, or read straight from the residue column.
      const auto& residues = structure.topology.residues;
      const bool by_residue =
          column == Column::AuthResidueName || column == Column::InsertionCode;
      const auto names = column == Column::InsertionCode ? residues.ins_code.values()
                                                         : residues.auth_comp_id.values();
      block_runs(
          structure, block->start, block->end, by_residue,
          [&](core::ChainIndex c) {
            if (by_residue) return true;
            const auto id = symbol_value(structure, AtomRow{0, 0, c, nullptr}, column);
            return id && in_set(*id) != 0;
          },
          [&, one = symbols.size() == 1 ? symbols.front() : core::kAbsentSymbol](std::uint32_t r) {
            if (r >= names.size()) return false;
            // One wanted name (the usual case) is one comparison.
            const std::uint32_t raw = names[r].raw();
            return one != core::kAbsentSymbol ? raw == one : in_set(raw) != 0;
          },
          selected);
      return std::move(selected).finish();
    }
    walk_runs(structure, domain, [&](const AtomRun& run) {
      const auto id =
          symbol_value(structure, AtomRow{run.first, run.residue, run.chain, nullptr}, column);
      if (id && in_set(*id)) selected.add(run.first, run.end);
    });
    return std::move(selected).finish();
  }
  // Written without bounds checks: at most one entry per domain atom.
  const auto capacity = static_cast<std::size_t>(domain.len());
  const auto buffer = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
  std::size_t count = 0;
  walk(structure, domain, [&](const AtomRow& row) {
    const auto id = symbol_value(structure, row, column);
    if (id && in_set(*id)) buffer[count++] = row.atom;
  });
  if (count == 0) return core::AtomSelection::empty();
  return core::AtomSelection::from_sorted(
      std::vector<std::uint32_t>(buffer.get(), buffer.get() + count));
}

}  // namespace trevanix::query
