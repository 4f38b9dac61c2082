#include "trevanix/core/validate/validate.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>

#include <charconv>
#include <exception>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "trevanix/core/structure/handles.hpp"

namespace trevanix::core {

namespace {

constexpr std::uint64_t kU32Limit = std::uint64_t{1} << 32;

constexpr Code kIndexOverflow = Code::E(3001);
constexpr Code kMissingRange = Code::E(3002);
constexpr Code kSharedRange = Code::E(3003);
constexpr Code kAtomRange = Code::E(3004);
constexpr Code kMissingEntity = Code::E(3005);
constexpr Code kBondEndpoint = Code::E(3006);
constexpr Code kSelfBond = Code::E(3007);
constexpr Code kNonFinitePosition = Code::E(3008);
constexpr Code kOccupancyRange = Code::E(3009);
constexpr Code kFrameCount = Code::E(3010);
constexpr Code kAnnotationRows = Code::E(3011);
constexpr Code kAtomCount = Code::E(3401);

// first + count when both exist and the end fits 32 bits.
std::optional<std::pair<std::uint32_t, std::uint32_t>> run_of(
    const SharedColumn<std::uint32_t>& first_column,
    const SharedColumn<std::uint32_t>& count_column, std::size_t row) {
  const auto first = first_column.get(row);
  const auto count = count_column.get(row);
  if (!first || !count) return std::nullopt;
  const std::uint64_t end = std::uint64_t{*first} + *count;
  if (end >= kU32Limit) return std::nullopt;
  return std::pair{*first, static_cast<std::uint32_t>(end)};
}

std::size_t rows_below_u32(std::size_t rows) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(rows, kU32Limit));
}

// The rows a mask can mark present: below the count of an all-present mask,
// below the length of a mixed mask's present bits.
std::uint32_t mask_rows(const ValidityMask& mask) {
  if (const auto* all = mask.as_all_present()) return all->count;
  return mask.as_mixed()->present.len();
}

// The shortest decimal text that reads back to the same float.
std::string float_text(float value) {
  if (std::isnan(value)) return "NaN";
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

void check_models(const StructureData& s, Diagnostics& into) {
  const ModelTable& models = s.topology.models;
  const std::size_t chain_rows = s.topology.chains.len();
  const bool dense = s.coords.as_dense() != nullptr;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dense_range;
  std::uint32_t largest_end = 0;
  const std::size_t rows = rows_below_u32(models.len());
  for (std::size_t m = 0; m < rows; ++m) {
    const auto run = run_of(models.first_chain, models.chain_count, m);
    if (!run) {
      into.push(Diagnostic(kMissingRange)
                    .with_message("a model has no chain range")
                    .with_context("model", m));
      continue;
    }
    const auto [first, end] = *run;
    if (end > chain_rows) {
      into.push(Diagnostic(kMissingRange)
                    .with_message("a model's chains run past the chain table")
                    .with_context("model", m));
    }
    if (dense) {
      if (!dense_range) {
        dense_range = *run;
      } else if (*dense_range != *run) {
        into.push(Diagnostic(kSharedRange)
                      .with_message("dense models do not share one chain range")
                      .with_context("model", m));
      }
    } else {
      if (first < largest_end) {
        into.push(
            Diagnostic(kSharedRange).with_message("models share chains").with_context("model", m));
      }
      largest_end = std::max(largest_end, end);
    }
  }
}

void check_chains(const StructureData& s, Diagnostics& into) {
  const ChainTable& chains = s.topology.chains;
  const std::size_t residue_rows = s.topology.residues.len();
  std::uint32_t largest_end = 0;
  const std::size_t rows = rows_below_u32(chains.len());
  for (std::size_t c = 0; c < rows; ++c) {
    const auto run = run_of(chains.first_residue, chains.residue_count, c);
    if (!run) {
      into.push(Diagnostic(kMissingRange)
                    .with_message("a chain has no residue range")
                    .with_context("chain", c));
      continue;
    }
    const auto [first, end] = *run;
    if (end > residue_rows) {
      into.push(Diagnostic(kMissingRange)
                    .with_message("a chain's residues run past the residue table")
                    .with_context("chain", c));
    }
    if (first < largest_end) {
      into.push(
          Diagnostic(kSharedRange).with_message("chains share residues").with_context("chain", c));
    }
    largest_end = std::max(largest_end, end);
  }
}

void check_residues(const StructureData& s, std::uint32_t atom_count, Diagnostics& into) {
  const ResidueTable& residues = s.topology.residues;
  if (residues.len() >= kU32Limit) {
    into.push(Diagnostic(kIndexOverflow).with_context("residues", "exceeds u32"));
    return;
  }
  std::uint32_t expected = 0;
  for (std::size_t r = 0; r < residues.len(); ++r) {
    const auto run = run_of(residues.first_atom, residues.atom_count, r);
    if (!run) {
      into.push(Diagnostic(kAtomRange)
                    .with_message("a residue has no atom range")
                    .with_context("residue", r));
      continue;
    }
    const auto [first, end] = *run;
    if (first != expected) {
      into.push(Diagnostic(kAtomRange)
                    .with_message("residues do not cover the atoms contiguously")
                    .with_context("residue", r)
                    .with_context("expected first atom", expected));
    }
    expected = std::max(expected, end);
  }
  if (expected != atom_count) {
    into.push(Diagnostic(kAtomCount)
                  .with_message("the residue table and the atom chunks disagree on the atom count")
                  .with_context("residues account for", expected)
                  .with_context("chunks hold", atom_count));
  }
}

void check_entities(const StructureData& s, Diagnostics& into) {
  const ChainTable& chains = s.topology.chains;
  const std::size_t entity_rows = s.topology.entities.len();
  const std::size_t rows = rows_below_u32(chains.len());
  for (std::size_t c = 0; c < rows; ++c) {
    const auto entity = chains.entity.get(c);
    if (!entity) {
      into.push(
          Diagnostic(kMissingEntity).with_context("chain", c).with_context("entity", "missing"));
    } else if (*entity >= entity_rows) {
      into.push(
          Diagnostic(kMissingEntity).with_context("chain", c).with_context("entity", *entity));
    }
  }
}

void check_bonds(const StructureData& s, std::uint32_t atom_count, Diagnostics& into) {
  const BondTable& bonds = s.bonds;
  const auto atom_a = bonds.atom_a();
  const auto atom_b = bonds.atom_b();
  const std::size_t n = bonds.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (atom_a[i] == atom_b[i]) into.push(Diagnostic(kSelfBond).with_context("bond", i));
    check_bond_endpoint(i, atom_a[i], atom_count, into);
    check_bond_endpoint(i, atom_b[i], atom_count, into);
  }
}

void check_annotations(const StructureData& s, std::uint32_t atom_count, Diagnostics& into) {
  for (const auto& [name, annotation] : s.annotations.columns()) {
    const std::uint32_t rows =
        std::visit([](const auto& column) { return column.rows(); }, annotation);
    if (rows != atom_count) {
      into.push(Diagnostic(kAnnotationRows)
                    .with_context("annotation", name)
                    .with_context("column rows", rows)
                    .with_context("atoms", atom_count));
    }
  }
}

// Below this many chunks (some 260,000 atoms) the per-atom checks run on
// the calling thread alone: waking the pool would cost about what it saves.
constexpr std::size_t kParallelChunks = 64;

// Whether `check(chunk, nullptr)` finds nothing in any chunk, asked on the
// pool when the chunks hold many atoms. A chunk check called without a
// collector stops at its first finding and says whether it had one; only
// when some chunk has one do the chunks run again in order with the
// collector, so the findings and their order are those of one thread.
template <class Check>
bool chunks_clean_in_parallel(std::span<const AtomChunk> chunks, const Check& check) {
  if (tbb::this_task_arena::max_concurrency() <= 1) return false;
  if (chunks.size() < kParallelChunks) return false;
  // The pool failing to take the work leaves it to the calling thread.
  try {
    return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, chunks.size(), 16), true,
      [&](const tbb::blocked_range<std::size_t>& range, bool clean) {
        for (std::size_t c = range.begin(); clean && c != range.end(); ++c) {
          clean = !check(chunks[c], nullptr);
        }
        return clean;
      },
      [](bool a, bool b) { return a && b; });
  } catch (const std::exception&) {
    return false;
  }
}

// Occupancies outside [0, 1] in one chunk; true when it found one.
bool check_chunk_occupancies(const AtomChunk& chunk, Diagnostics* into) {
  bool found = false;
  const std::uint64_t rows = chunk.occupancy.len();
  // Occupancies are built plain: their values are read in place, and the
  // mask asked only about a value out of range.
  const auto* plain = chunk.occupancy.as<EncodedColumn<float>::Plain>();
  for (std::uint64_t i = 0; i < rows && i < kU32Limit; ++i) {
    const auto row = static_cast<std::uint32_t>(i);
    // A NaN fails both comparisons and so is out of range.
    if (plain != nullptr && plain->values[i] >= 0.0f && plain->values[i] <= 1.0f) continue;
    const auto value = chunk.occupancy_at(row);
    if (!value || value->second != Presence::Present) continue;
    if (value->first >= 0.0f && value->first <= 1.0f) continue;
    found = true;
    if (into == nullptr) return true;
    const std::uint64_t atom = std::uint64_t{chunk.atoms.start} + i;
    if (atom >= kU32Limit) {
      into->push(Diagnostic(kIndexOverflow).with_context("atom", "index overflow"));
    } else {
      into->push(Diagnostic(kOccupancyRange)
                     .with_context("atom", atom)
                     .with_context("occupancy", float_text(value->first)));
    }
  }
  return found;
}

void check_occupancies(const StructureData& s, Diagnostics& into) {
  const auto chunks = s.chunk_list();
  if (chunks_clean_in_parallel(chunks, check_chunk_occupancies)) return;
  for (const AtomChunk& chunk : chunks) check_chunk_occupancies(chunk, &into);
}

// Non-finite recorded positions of one chunk's atoms in `block`; true when
// it found one.
bool check_chunk_coordinates(const AtomChunk& chunk, const CoordinateBlock& block,
                             std::uint32_t model, Diagnostics* into) {
  const std::uint32_t positions = block.atom_count();
  const bool lanes_hold_all =
      std::uint64_t{block.lanes().size()} * kLaneAtoms >= std::uint64_t{positions};
  bool found = false;
  const std::uint32_t rows = mask_rows(chunk.coord_validity);
  const std::span<const float> flat = block.flat();
  // Atoms whose index fits 32 bits and whose positions the block holds:
  // their positions are read in place, and the mask asked only about a
  // non-finite one. The rest take the careful path below.
  const std::uint64_t start = chunk.atoms.start;
  const std::uint64_t held = lanes_hold_all ? positions : 0;
  std::uint32_t i = 0;
  for (; i < rows && start + i < held; ++i) {
    const float* xyz = flat.data() + (start + i) * 3;
    if (std::isfinite(xyz[0]) && std::isfinite(xyz[1]) && std::isfinite(xyz[2])) continue;
    if (!marks_present(chunk.coord_validity, i)) continue;
    found = true;
    if (into == nullptr) return true;
    into->push(Diagnostic(kNonFinitePosition)
                   .with_context("model", model)
                   .with_context("atom", start + i));
  }
  for (; i < rows; ++i) {
    if (!marks_present(chunk.coord_validity, i)) continue;
    const std::uint64_t atom = std::uint64_t{chunk.atoms.start} + i;
    if (atom >= kU32Limit) {
      found = true;
      if (into == nullptr) return true;
      into->push(Diagnostic(kIndexOverflow)
                     .with_context("model", model)
                     .with_context("atom", "index overflow"));
      continue;
    }
    // Atoms beyond the block are the count check's to report.
    if (!lanes_hold_all || atom >= positions) continue;
    const auto xyz = block.position(static_cast<std::uint32_t>(atom));
    if (xyz &&
        (!std::isfinite((*xyz)[0]) || !std::isfinite((*xyz)[1]) || !std::isfinite((*xyz)[2]))) {
      found = true;
      if (into == nullptr) return true;
      into->push(
          Diagnostic(kNonFinitePosition).with_context("model", model).with_context("atom", atom));
    }
  }
  return found;
}

// Carries a finished list's worst severity into a collector without pushing
// a finding for it, so that a severity only the list remembers (one that was
// suppressed at its ceiling) still counts.
void fold_worst(Diagnostics& into, std::optional<Severity> worst) {
  if (!worst) return;
  // A list made from one finding remembers that finding's severity as its
  // worst; emptied, it carries only that severity.
  Diagnostic carrier(Code::W(1901));
  carrier.severity = *worst;
  Findings severity_only = Findings::from(std::move(carrier));
  severity_only.items().clear();
  into.extend(std::move(severity_only));
}

}  // namespace

void check_bond_endpoint(std::uint64_t bond, AtomIndex atom, std::uint32_t atom_count,
                         Diagnostics& into) {
  if (atom >= atom_count) {
    into.push(Diagnostic(kBondEndpoint).with_context("bond", bond).with_context("atom", atom));
  }
}

void check_coordinate_counts(const StructureData& structure, std::uint32_t atom_count,
                             Diagnostics& into) {
  if (const auto* single = structure.coords.as_single()) {
    if (single->block.atom_count() != atom_count) {
      into.push(Diagnostic(kAtomCount)
                    .with_context("positions", single->block.atom_count())
                    .with_context("atoms", atom_count));
    }
  } else if (const auto* dense = structure.coords.as_dense()) {
    for (std::size_t i = 0; i < dense->frames.size(); ++i) {
      const std::uint32_t positions = dense->frames[i].atom_count();
      if (positions != atom_count) {
        into.push(Diagnostic(kFrameCount)
                      .with_context("model", i)
                      .with_context("positions", positions)
                      .with_context("atoms", atom_count));
      }
    }
  }
}

void check_coordinates(const StructureData& structure, Diagnostics& into) {
  const auto chunks = structure.chunk_list();
  if (const auto* single = structure.coords.as_single()) {
    check_coordinate_block(chunks, single->block, 0, into);
  } else if (const auto* dense = structure.coords.as_dense()) {
    for (std::size_t i = 0; i < dense->frames.size(); ++i) {
      if (i >= kU32Limit) {
        into.push(Diagnostic(kIndexOverflow).with_context("model", "exceeds u32"));
        break;
      }
      check_coordinate_block(chunks, dense->frames[i], static_cast<std::uint32_t>(i), into);
    }
  } else if (const auto* ragged = structure.coords.as_ragged()) {
    for (std::size_t k = 0; k < ragged->models.size(); ++k) {
      Findings findings = validate(ragged->models[k].data());
      const std::optional<Severity> worst = findings.worst();
      for (Diagnostic& finding : findings.items()) {
        finding.with_context("ragged model", k);
        into.push(std::move(finding));
      }
      fold_worst(into, worst);
    }
  }
}

void check_coordinate_block(std::span<const AtomChunk> chunks, const CoordinateBlock& block,
                            std::uint32_t model, Diagnostics& into) {
  const auto check = [&](const AtomChunk& chunk, Diagnostics* to) {
    return check_chunk_coordinates(chunk, block, model, to);
  };
  if (chunks_clean_in_parallel(chunks, check)) return;
  for (const AtomChunk& chunk : chunks) check(chunk, &into);
}

Findings validate(const StructureData& structure) {
  Diagnostics into;
  const std::uint32_t atom_count = structure.atom_count();
  check_models(structure, into);
  check_chains(structure, into);
  check_residues(structure, atom_count, into);
  check_entities(structure, into);
  check_bonds(structure, atom_count, into);
  check_annotations(structure, atom_count, into);
  check_coordinate_counts(structure, atom_count, into);
  check_coordinates(structure, into);
  check_occupancies(structure, into);
  return std::move(into).finish();
}

}  // namespace trevanix::core
