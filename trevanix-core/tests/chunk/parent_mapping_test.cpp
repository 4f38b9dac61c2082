/*
 * Checks how an atom is traced back to its residue when a chunk stores only part of the answer.
 * Residues are laid end to end from a list of sizes, a ChunkBuilder makes chunks from them, and
 * each way of mapping is compared with a plain search over all residues. The mapping takes the
 * atom's place in the chunk and the chunk's first atom, and needs the residue columns to finish
 * the lookup. Hand-made mappings then cover the inputs that must give no residue.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "trevanix/core/chunk/chunk_builder.hpp"
#include "trevanix/core/chunk/parent_mapping.hpp"

namespace trevanix::core {
namespace {

// The residue columns the mapping reads, for residues of the given sizes
// laid end to end.
struct Residues {
  std::vector<std::uint32_t> first_atom;
  std::vector<std::uint32_t> atom_count;
  std::uint32_t rows() const { return static_cast<std::uint32_t>(first_atom.size()); }
};

// Each start is the sum of the sizes before it: 100, 50, 50 gives starts 0, 100, 150. An empty
// residue gets the same start as the one after it.
Residues residues_of(const std::vector<std::uint32_t>& sizes) {
  Residues r;
  std::uint32_t next = 0;
  for (std::uint32_t size : sizes) {
    r.first_atom.push_back(next);
    r.atom_count.push_back(size);
    next += size;
  }
  return r;
}

std::vector<AtomChunk> build(const Residues& residues) {
  ChunkBuilder builder;
  for (std::uint32_t r = 0; r < residues.rows(); ++r) {
    // An empty residue pushes no atom but still uses up its number, so residue numbers in the
    // chunks keep matching the rows.
    for (std::uint32_t i = 0; i < residues.atom_count[r]; ++i) {
      AtomInput a;
      a.position = Point3{0.0f, 0.0f, 0.0f};
      a.residue = r;
      builder.push(a);
    }
  }
  return std::move(builder).finish().first;
}

// The one residue whose run holds the atom.
std::optional<std::uint32_t> brute_force(const Residues& residues, std::uint32_t atom) {
  for (std::uint32_t r = 0; r < residues.rows(); ++r) {
    // A run of no atoms can hold none, so empty residues are passed over and the match is unique.
    if (residues.first_atom[r] <= atom && atom < residues.first_atom[r] + residues.atom_count[r]) {
      return r;
    }
  }
  return std::nullopt;
}

TEST(ParentMapping, AllVariantsMatchBruteForceOnRandomBuilds) {
  std::mt19937 rng(5);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::uint32_t> sizes;
    std::uint32_t total = 0;
    // A chunk can reach 4095 + 300 = 4395 atoms at most here, so three hold no more than 13185 and
    // every round gives the three chunks asked for below.
    while (total < 15'000) {
      sizes.push_back(rng() % 301);  // 0 to 300 atoms, empty residues included
      total += sizes.back();
    }
    const Residues residues = residues_of(sizes);
    const std::vector<AtomChunk> chunks = build(residues);
    ASSERT_GE(chunks.size(), 3u);
    for (const AtomChunk& chunk : chunks) {
      const auto* blocks = std::get_if<ParentMapping::BlockIndexed>(&chunk.residue.mapping());
      ASSERT_NE(blocks, nullptr);
      EXPECT_EQ(blocks->block, 128);
      // One parent for each started block of 128: 4100 atoms make 32 full blocks and one of 4, so
      // (4100 + 127) / 128 = 33.
      EXPECT_EQ(blocks->parents.size(), (chunk.atoms.size() + 127) / 128);
      ParentMapping::Explicit list;
      for (std::uint32_t g = chunk.atoms.start; g < chunk.atoms.end; ++g) {
        // Every atom pushed lies in some residue, so the search has a value to take.
        list.parents.push_back(*brute_force(residues, g));
      }
      // The builder's own block mapping, the offsets alone and a full list must all agree, though
      // they store very different amounts.
      const ParentMapping variants[] = {chunk.residue, ParentMapping(ParentMapping::OffsetsOnly{}),
                                        ParentMapping(list)};
      for (const ParentMapping& mapping : variants) {
        for (std::uint32_t local = 0; local < chunk.atoms.size(); ++local) {
          const auto got = mapping.resolve(local, chunk.atoms.start, residues.first_atom,
                                           residues.atom_count, residues.rows());
          ASSERT_EQ(got, brute_force(residues, chunk.atoms.start + local))
              << "variant " << mapping.mapping().index() << " atom "
              << chunk.atoms.start + local;
        }
      }
      EXPECT_EQ(chunk.residue_at(chunk.atoms.size(), residues.first_atom, residues.atom_count,
                                 residues.rows()),
                std::nullopt);
      EXPECT_EQ(chunk.residue_at(0, residues.first_atom, residues.atom_count, residues.rows()),
                brute_force(residues, chunk.atoms.start));
    }
  }
}

// Parents are noted for atoms 0 and 128 only. The residues cover 0 to 99, 100 to 149 and 150 to
// 199, so atom 128 belongs to residue 1 and residue 2 is not listed at all.
TEST(ParentMapping, TwoHundredAtomChunkHasTwoParents) {
  const Residues residues = residues_of({100, 50, 50});
  const std::vector<AtomChunk> chunks = build(residues);
  ASSERT_EQ(chunks.size(), 1u);
  const auto& blocks = std::get<ParentMapping::BlockIndexed>(chunks[0].residue.mapping());
  EXPECT_EQ(blocks.parents, (std::vector<std::uint32_t>{0, 1}));
  // Atom 150 starts from residue 1 (that of atom 128) and walks on to 2.
  EXPECT_EQ(chunks[0].residue.resolve(150, 0, residues.first_atom, residues.atom_count, 3), 2u);
}

TEST(ParentMapping, ResolvesThroughTheResidueTable) {
  ResidueTable table;
  std::uint32_t next = 0;
  // The empty second residue matters: atom 100 starts from residue 0 and has to get past row 1 to
  // reach row 2.
  for (std::uint32_t size : {100u, 0u, 50u, 50u}) {
    ASSERT_TRUE(table.push(ResidueRow{}, next, next + size).ok());
    next += size;
  }
  const Residues residues = residues_of({100, 0, 50, 50});
  const std::vector<AtomChunk> chunks = build(residues);
  ASSERT_EQ(chunks.size(), 1u);
  for (std::uint32_t atom = 0; atom < 200; ++atom) {
    EXPECT_EQ(chunks[0].residue.resolve(atom, 0, table), brute_force(residues, atom)) << atom;
    EXPECT_EQ(chunks[0].residue_at(atom, table), brute_force(residues, atom)) << atom;
  }
  EXPECT_EQ(chunks[0].residue_at(200, table), std::nullopt);
  EXPECT_EQ(ParentMapping(ParentMapping::OffsetsOnly{}).resolve(200, 0, table), std::nullopt);
}

TEST(ParentMapping, NoneOutsideTheMapping) {
  const Residues residues = residues_of({3, 2});
  const std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* name;
    ParentMapping mapping;
    std::uint32_t local;
    std::uint32_t start;
  };
  // The residues cover atoms 0 to 2 and 3 to 4. Atom 3 has a residue, but a list of three entries
  // ends before it. Place 7 falls in block 1, whose parent exists, yet the residues end at 5.
  // Start kMax plus 1 would wrap to atom 0 and wrongly find residue 0. In the last case the parent
  // starts at atom 3, after atom 0, and the lookup does not go backwards.
  const std::vector<Case> cases = {
      {"explicit past its list", ParentMapping(ParentMapping::Explicit{{0, 0, 0}}), 3, 0},
      {"blocks past the parents", ParentMapping(ParentMapping::BlockIndexed{4, {0, 1}}), 8, 0},
      {"blocks past the residues", ParentMapping(ParentMapping::BlockIndexed{4, {0, 1}}), 7, 0},
      {"blocks with an overflowing atom", ParentMapping(ParentMapping::BlockIndexed{4, {0}}), 1,
       kMax},
      {"offsets past the residues", ParentMapping(ParentMapping::OffsetsOnly{}), 5, 0},
      {"offsets with an overflowing atom", ParentMapping(ParentMapping::OffsetsOnly{}), 1, kMax},
      {"blocks starting past the atom", ParentMapping(ParentMapping::BlockIndexed{4, {1}}), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mapping.resolve(c.local, c.start, residues.first_atom, residues.atom_count,
                                residues.rows()),
              std::nullopt)
        << c.name;
  }
  // Block size 0 counts as 1.
  EXPECT_EQ(ParentMapping(ParentMapping::BlockIndexed{0, {0, 0, 0, 1, 1}})
                .resolve(4, 0, residues.first_atom, residues.atom_count, residues.rows()),
            1u);
  // A residue run whose end does not fit 32 bits matches nothing.
  const std::vector<std::uint32_t> first{0, 10};
  // The second run would end at 10 + kMax, beyond 32 bits. Atom 12 therefore finds nothing, while
  // atom 5 still resolves to the intact first run.
  const std::vector<std::uint32_t> count{10, kMax};
  EXPECT_EQ(ParentMapping(ParentMapping::OffsetsOnly{}).resolve(12, 0, first, count, 2),
            std::nullopt);
  EXPECT_EQ(ParentMapping(ParentMapping::OffsetsOnly{}).resolve(5, 0, first, count, 2), 0u);
}

}  // namespace
}  // namespace trevanix::core
