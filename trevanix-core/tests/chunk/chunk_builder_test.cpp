/*
 * Builds chunks of atoms from scripted and seeded random input and checks their ranges, columns,
 * validity masks, summaries and positions. Most tests push atoms into a builder, finish it and
 * compare the result with the kept inputs or with a second build. The plain one-atom push is the
 * reference: reserved, side-by-side and batched builds of the same atoms must match it, down to
 * the column encodings and the bits of the floats. Random input comes from fixed seeds, so each
 * run sees the same atoms. finish comes last, called on a moved builder, and closes the chunk
 * still open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "trevanix/core/chunk/batched_chunk_builder.hpp"
#include "trevanix/core/chunk/chunk_builder.hpp"

namespace trevanix::core {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Fills the fields with fixed, present-looking values so that a test changes just the field it is
// about. With equal residues no chunk boundary can arise from capacity alone.
AtomInput atom_of(std::uint32_t residue, Point3 xyz = {1.0f, 2.0f, 3.0f}) {
  AtomInput a;
  a.position = xyz;
  a.element = 6;
  a.atom_name = 42;
  a.residue = residue;
  a.occupancy = 1.0f;
  a.b_factor = 20.0f;
  return a;
}

// Reduces chunks to their atom ranges, which gtest can compare with a literal list in one step.
std::vector<AtomRange> ranges_of(std::span<const AtomChunk> chunks) {
  std::vector<AtomRange> out;
  for (const auto& c : chunks) out.push_back(c.atoms);
  return out;
}

// Capacity is 4096 atoms, but a chunk closes only when a push brings a new residue and the open
// chunk already holds that many. A residue is therefore not split by capacity, and a chunk may
// grow well past 4096.
TEST(ChunkBuilder, ChunksCloseOnlyAtAResidueChangePastCapacity) {
  // A stretch of atoms with one residue number; two runs in a row may share the number and then
  // count as one residue.
  struct Run {
    std::uint32_t residue;
    std::uint32_t atoms;
  };
  struct Case {
    const char* name;
    std::vector<Run> runs;
    std::vector<AtomRange> chunks;
  };
  // In the first case the residue reaches 4096 and takes ten more, so the cut waits until atom
  // 4106. In the second the change comes at 4095, one short, so the chunk stays open and takes all
  // 4115 atoms. In the third 4096 is already enough, and the new residue starts a second chunk.
  const std::vector<Case> cases = {
      {"long residue then a new one", {{0, 4096}, {0, 10}, {1, 1}}, {{0, 4106}, {4106, 4107}}},
      {"change before capacity", {{0, 4095}, {1, 20}}, {{0, 4115}}},
      {"change exactly at capacity", {{0, 4096}, {1, 1}}, {{0, 4096}, {4096, 4097}}},
      {"no atoms", {}, {}},
  };
  for (const auto& c : cases) {
    ChunkBuilder builder;
    for (const auto& run : c.runs) {
      for (std::uint32_t i = 0; i < run.atoms; ++i) builder.push(atom_of(run.residue));
    }
    auto [chunks, block] = std::move(builder).finish();
    EXPECT_EQ(ranges_of(chunks), c.chunks) << c.name;
    // Ranges are end to end from 0, so the end of the last one is the number of atoms in the
    // block.
    const std::uint32_t total = c.chunks.empty() ? 0 : c.chunks.back().end;
    EXPECT_EQ(block.atom_count(), total) << c.name;
    if (total == 0) {
      EXPECT_TRUE(block.lanes().empty());
    }
  }
}

// Closing by hand cuts below capacity. A second close finds no open atoms and must not add an
// empty chunk, and the next push carries on numbering at 2, not at 0.
TEST(ChunkBuilder, CloseTwiceMakesOneChunk) {
  ChunkBuilder builder;
  builder.push(atom_of(0));
  builder.push(atom_of(0));
  builder.close();
  builder.close();
  EXPECT_EQ(builder.chunks().size(), 1u);
  builder.push(atom_of(1));
  auto [chunks, block] = std::move(builder).finish();
  EXPECT_EQ(ranges_of(chunks), (std::vector<AtomRange>{{0, 2}, {2, 3}}));
}

// Random input for every column, kept in a vector so that each stored row can be held against the
// atom it came from.
TEST(ChunkBuilder, ColumnsReadBackWhatWasPushed) {
  std::mt19937 rng(3);
  std::vector<AtomInput> inputs;
  const Presence states[] = {Presence::Present, Presence::Unknown, Presence::Absent};
  ChunkBuilder builder;
  // Set before the first push; the number must then show up both in the chunk and in its summary.
  builder.set_model(7);
  builder.reserve(5000);
  std::uint32_t residue = 10;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    // Residues only grow, about one step in twenty atoms, so a change follows soon after atom 4096
    // and the 5000 atoms split into two chunks.
    if (rng() % 20 == 0) ++residue;
    AtomInput a;
    // About one atom in ten keeps no position, which exercises the coordinate mask and the missing
    // flag below.
    if (rng() % 10 != 0) {
      a.position = Point3{float(rng() % 100) - 50.0f, float(i), 0.5f};
    }
    a.element = static_cast<std::uint8_t>(rng() % 119);
    a.atom_name = rng() % 1000;
    // One single author name among 5000 atoms: a single value is enough to make the column exist,
    // and only in the chunk that holds it.
    a.auth_atom_name = i == 4321 ? 77u : kAbsentSymbol;
    // Absent for all atoms, so neither chunk may store this column.
    a.alternate_component_id = kAbsentSymbol;
    a.alt_id = rng() % 3;
    a.residue = residue;
    a.occupancy = float(rng() % 100) / 100.0f;
    a.occupancy_presence = states[rng() % 3];
    a.b_factor = float(rng() % 1000) / 10.0f;
    a.b_factor_presence = states[rng() % 3];
    // The signed range -3 to 3, so a column that lost the sign would be noticed.
    a.formal_charge = static_cast<std::int8_t>(int(rng() % 7) - 3);
    a.formal_charge_presence = states[rng() % 3];
    a.atom_site_id = 1000 + i;
    inputs.push_back(a);
    builder.push(a);
  }
  auto [chunks, block] = std::move(builder).finish();
  ASSERT_EQ(chunks.size(), 2u);
  ASSERT_EQ(block.atom_count(), 5000u);
  EXPECT_EQ(chunks[0].atoms.start, 0u);
  EXPECT_EQ(chunks[0].atoms.end, chunks[1].atoms.start);
  EXPECT_GE(chunks[0].atoms.size(), 4096u);
  for (const AtomChunk& chunk : chunks) {
    EXPECT_EQ(chunk.model, 7u);
    EXPECT_EQ(chunk.stats.model, 7u);
    // Only the second chunk holds atom 4321, the one author name.
    EXPECT_EQ(chunk.auth_atom_name.has_value(), chunk.atoms.contains(4321));
    EXPECT_FALSE(chunk.alternate_component_id.has_value());
    ASSERT_TRUE(chunk.atom_site_id.has_value());
    // Expected summary values, folded from the inputs. The box starts as a default Aabb, the same
    // empty state a chunk without positions keeps.
    Aabb bounds;
    std::uint32_t rmin = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t rmax = 0;
    bool missing = false;
    for (std::uint32_t g = chunk.atoms.start; g < chunk.atoms.end; ++g) {
      const AtomInput& a = inputs[g];
      // Columns are indexed by row within the chunk, while the coordinate block is indexed by atom
      // number over the whole build. For example, the first atom of the second chunk is row 0
      // there but keeps its global number in block.position.
      const std::uint32_t row = g - chunk.atoms.start;
      EXPECT_EQ(chunk.element_at(row), a.element);
      EXPECT_EQ(chunk.atom_name_at(row), a.atom_name);
      // Value and state are stored apart: the number pushed comes back even when its state is
      // Unknown or Absent.
      EXPECT_EQ(chunk.occupancy_at(row), std::pair(a.occupancy, a.occupancy_presence));
      EXPECT_EQ(chunk.b_factor_at(row), std::pair(a.b_factor, a.b_factor_presence));
      EXPECT_EQ(chunk.formal_charge_at(row), std::pair(a.formal_charge, a.formal_charge_presence));
      EXPECT_EQ(chunk.alt_id.get(row), a.alt_id);
      EXPECT_EQ(chunk.atom_site_id->get(row), a.atom_site_id);
      if (chunk.auth_atom_name) {
        EXPECT_EQ(chunk.auth_atom_name->get(row), a.auth_atom_name);
      }
      EXPECT_EQ(chunk.coord_validity.get(row),
                a.position ? Presence::Present : Presence::Unknown);
      if (a.position) {
        EXPECT_EQ(block.position(g), a.position);
        for (int k = 0; k < 3; ++k) {
          bounds.min[k] = std::min(bounds.min[k], (*a.position)[k]);
          bounds.max[k] = std::max(bounds.max[k], (*a.position)[k]);
        }
      } else {
        missing = true;
      }
      rmin = std::min(rmin, a.residue);
      rmax = std::max(rmax, a.residue);
    }
    EXPECT_EQ(chunk.stats.bounds, bounds);
    EXPECT_EQ(chunk.stats.residue_min, rmin);
    EXPECT_EQ(chunk.stats.residue_max, rmax);
    EXPECT_EQ(chunk.stats.has_missing_coords, missing);
    EXPECT_TRUE(chunk.stats.has_altloc);
    // The first row past the end; the accessors answer with nothing instead of reading beyond the
    // column.
    const std::uint32_t rows = chunk.atoms.size();
    EXPECT_EQ(chunk.element_at(rows), std::nullopt);
    EXPECT_EQ(chunk.atom_name_at(rows), std::nullopt);
    EXPECT_EQ(chunk.occupancy_at(rows), std::nullopt);
    EXPECT_EQ(chunk.b_factor_at(rows), std::nullopt);
    EXPECT_EQ(chunk.formal_charge_at(rows), std::nullopt);
  }
  // Both sides of the boundary, then the last atom and one past it. Ranges are half open, so the
  // start of the second chunk belongs to the second.
  EXPECT_EQ(chunk_of(chunks, 0), 0u);
  EXPECT_EQ(chunk_of(chunks, chunks[1].atoms.start - 1), 0u);
  EXPECT_EQ(chunk_of(chunks, chunks[1].atoms.start), 1u);
  EXPECT_EQ(chunk_of(chunks, 4999), 1u);
  EXPECT_EQ(chunk_of(chunks, 5000), std::nullopt);
}

// The element set has a bit per number, so hydrogen, number 1, is the mask value 2. A number past
// the mask wraps around: 200 sets bit 200 % 128 = 72.
TEST(ChunkBuilder, ElementStatistics) {
  ChunkBuilder builder;
  AtomInput h = atom_of(0);
  h.element = 1;
  builder.push(h);
  AtomInput odd = atom_of(0);
  odd.element = 200;
  builder.push(odd);
  auto [chunks, block] = std::move(builder).finish();
  const AtomChunkStats& stats = chunks.at(0).stats;
  EXPECT_TRUE(stats.has_hydrogen);
  EXPECT_TRUE(stats.has_element(1));
  EXPECT_EQ(stats.elements & ElementMask{2}, ElementMask{2});
  EXPECT_TRUE(stats.has_element(200 % 128));
  EXPECT_EQ(chunks[0].element_at(0), 1);
  EXPECT_EQ(chunks[0].element_at(1), 0);  // a stored 200 is no element
  EXPECT_EQ(chunks[0].element.get(1), 200);
}

// A value counts towards the extremes only if it is both Present and finite. Of 0.5, an Unknown
// 2.0 and a Present NaN, just 0.5 remains and is both ends. The NaN still keeps its Present state
// in the mask, since validity follows the pushed state and not the number.
TEST(ChunkBuilder, OccupancyExtremesTakeOnlyPresentFiniteValues) {
  ChunkBuilder builder;
  for (auto [value, state] : {std::pair{0.5f, Presence::Present}, {2.0f, Presence::Unknown},
                              {kNaN, Presence::Present}}) {
    AtomInput a = atom_of(0);
    a.occupancy = value;
    a.occupancy_presence = state;
    builder.push(a);
  }
  auto [chunks, block] = std::move(builder).finish();
  EXPECT_EQ(chunks.at(0).stats.occupancy, (Extremes{0.5f, 0.5f}));
  EXPECT_EQ(chunks[0].stats.b_factor, (Extremes{20.0f, 20.0f}));
  EXPECT_EQ(chunks[0].occupancy_validity.get(1), Presence::Unknown);
  EXPECT_EQ(chunks[0].occupancy_validity.get(2), Presence::Present);
}

// A mask with no exceptions holds just a row count. 300 rows also means the count has to come from
// the chunk, since no bits are there to count.
TEST(ChunkBuilder, FullyPresentColumnsStoreNoBits) {
  ChunkBuilder builder;
  for (int i = 0; i < 300; ++i) builder.push(atom_of(0));
  auto [chunks, block] = std::move(builder).finish();
  const AtomChunk& c = chunks.at(0);
  for (const ValidityMask* mask : {&c.occupancy_validity, &c.b_factor_validity,
                                   &c.formal_charge_validity, &c.coord_validity}) {
    ASSERT_NE(mask->as_all_present(), nullptr);
    EXPECT_EQ(mask->as_all_present()->count, 300u);
  }
  // Each column in the encoding its rule picks: repeated values collapse,
  // names and reals stay plain.
  EXPECT_NE(c.element.as<EncodedColumn<std::uint8_t>::Constant>(), nullptr);
  EXPECT_NE(c.alt_id.as<EncodedColumn<std::uint32_t>::Constant>(), nullptr);
  EXPECT_NE(c.atom_name.as<EncodedColumn<SymbolId>::Plain>(), nullptr);
  EXPECT_NE(c.occupancy.as<EncodedColumn<float>::Plain>(), nullptr);
  EXPECT_NE(c.b_factor.as<EncodedColumn<float>::Plain>(), nullptr);
  EXPECT_FALSE(c.stats.has_missing_coords);
  EXPECT_FALSE(c.stats.has_altloc);
  EXPECT_FALSE(c.stats.has_hydrogen);
}

// A missing position and a present one with odd numbers are different things. The first is Unknown
// and sets the missing flag; the second is Present even with a NaN and an infinity in it.
TEST(ChunkBuilder, MissingPositionIsUnknownNaNAndLeavesBoundsAlone) {
  ChunkBuilder builder;
  builder.push(atom_of(0, {1.0f, -2.0f, 3.0f}));
  AtomInput missing = atom_of(0);
  missing.position.reset();
  builder.push(missing);
  builder.push(atom_of(0, {kNaN, std::numeric_limits<float>::infinity(), 5.0f}));
  auto [chunks, block] = std::move(builder).finish();
  const AtomChunk& c = chunks.at(0);
  EXPECT_EQ(c.coord_validity.get(0), Presence::Present);
  EXPECT_EQ(c.coord_validity.get(1), Presence::Unknown);
  EXPECT_EQ(c.coord_validity.get(2), Presence::Present);
  EXPECT_TRUE(c.stats.has_missing_coords);
  const auto p = block.position(1);
  ASSERT_TRUE(p.has_value());
  // Compared as bits because NaN is not equal to itself, and because the stored pattern must be
  // this exact one.
  for (float v : *p) EXPECT_EQ(std::bit_cast<std::uint32_t>(v), 0x7FC00000u);
  // Bounds skip non-finite numbers axis by axis, not atom by atom: the third atom adds nothing to
  // x and y, yet its z of 5 raises the upper end from 3 to 5.
  EXPECT_EQ(c.stats.bounds.min, (std::array<float, 3>{1.0f, -2.0f, 3.0f}));
  EXPECT_EQ(c.stats.bounds.max, (std::array<float, 3>{1.0f, -2.0f, 5.0f}));
}

// With no number to fold in, the box stays in its default state, which reports itself as empty.
TEST(ChunkBuilder, ChunkWithoutFinitePositionsKeepsEmptyBounds) {
  ChunkBuilder builder;
  AtomInput a = atom_of(0);
  a.position.reset();
  builder.push(a);
  auto [chunks, block] = std::move(builder).finish();
  EXPECT_EQ(chunks.at(0).stats.bounds, Aabb{});
  EXPECT_TRUE(chunks[0].stats.bounds.empty());
}

// Making room may move the storage, so what was pushed before has to be carried along and the
// numbering must go on from it.
TEST(ChunkBuilder, ReserveAfterAPushKeepsThePositions) {
  ChunkBuilder builder;
  builder.push(atom_of(0, {4.0f, 5.0f, 6.0f}));
  builder.reserve(100);
  builder.push(atom_of(0));
  auto [chunks, block] = std::move(builder).finish();
  EXPECT_EQ(block.atom_count(), 2u);
  EXPECT_EQ(block.position(0), (Point3{4.0f, 5.0f, 6.0f}));
  EXPECT_EQ(chunks.at(0).atoms, (AtomRange{0, 2}));
}

// Atoms whose residues run from 1 to 9000 atoms long, so that chunks close
// at many lengths and one chunk outgrows the open chunk's usual room; the
// optional columns and the extremes change from chunk to chunk.
std::vector<AtomInput> varied_atoms() {
  std::mt19937 rng(11);
  const Presence states[] = {Presence::Present, Presence::Unknown, Presence::Absent};
  std::vector<AtomInput> atoms;
  // With a capacity of 4096 these lengths give 22522 atoms in four chunks: 0 to 4108, 4108 to
  // 13111, 13111 to 17213, and 17213 to the end. The second holds the 9000-atom residue after
  // three atoms of the one before. Changing a length moves the boundaries that later tests pick
  // their split points by.
  const std::vector<std::uint32_t> lengths = {1, 7, 4100, 3, 9000, 12, 4090, 8, 1, 300, 5000};
  std::uint32_t residue = 0;
  for (std::uint32_t length : lengths) {
    for (std::uint32_t k = 0; k < length; ++k) {
      const auto i = static_cast<std::uint32_t>(atoms.size());
      AtomInput a;
      // The z of -0.0 equals 0.0 in a plain comparison, so only a comparison by bits shows whether
      // its sign was kept.
      if (rng() % 50 != 0) a.position = Point3{float(rng() % 200) - 100.0f, float(i), -0.0f};
      a.element = static_cast<std::uint8_t>(1 + rng() % 20);
      a.atom_name = rng() % 50;
      // Author names and alternate components only in the first few
      // thousand atoms: later chunks must not inherit them.
      a.auth_atom_name = i < 3000 && rng() % 3 == 0 ? 900u : kAbsentSymbol;
      a.alternate_component_id = i < 5000 && rng() % 100 == 0 ? 901u : kAbsentSymbol;
      a.alt_id = rng() % 40 == 0 ? 1 : 0;
      a.residue = residue;
      // Occupancies fall chunk by chunk, so extremes must not leak forward.
      a.occupancy = i < 9000 ? float(rng() % 100) / 100.0f : -float(rng() % 5);
      a.occupancy_presence = states[rng() % 3];
      // NaN here may carry the state Present, so the extremes must test the value as well as the
      // state.
      a.b_factor = rng() % 97 == 0 ? kNaN : float(rng() % 1000) / 10.0f;
      a.b_factor_presence = rng() % 5 == 0 ? Presence::Unknown : Presence::Present;
      a.formal_charge = static_cast<std::int8_t>(rng() % 8 == 0 ? -1 : 0);
      a.formal_charge_presence = states[rng() % 2];
      a.atom_site_id = 1 + i;
      atoms.push_back(a);
    }
    ++residue;
  }
  return atoms;
}

// Float columns are built plain; compared by their bits, since NaN values
// never compare equal.
bool same_plain_bits(const EncodedColumn<float>& a, const EncodedColumn<float>& b) {
  const auto* x = a.as<EncodedColumn<float>::Plain>();
  const auto* y = b.as<EncodedColumn<float>::Plain>();
  // The sizes are compared before the bytes, so memcmp never reads past the shorter column. A
  // column in another encoding gives a null pointer and counts as different.
  return x != nullptr && y != nullptr && x->values.size() == y->values.size() &&
         std::memcmp(x->values.data(), y->values.data(), x->values.size() * sizeof(float)) == 0;
}

// The chunks and positions of two builds of the same atoms, column by column.
void expect_same_build(std::span<const AtomChunk> chunks, const CoordinateBlock& block,
                       std::span<const AtomChunk> want_chunks, const CoordinateBlock& want_block) {
  // Equal ranges mean equal chunk counts, which keeps the indexing of want_chunks below in bounds.
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(ranges_of(chunks), ranges_of(want_chunks));
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const AtomChunk& got = chunks[c];
    const AtomChunk& want = want_chunks[c];
    // Columns compare variant and contents, so encodings must match too.
    EXPECT_EQ(got.element, want.element);
    EXPECT_EQ(got.atom_name, want.atom_name);
    EXPECT_EQ(got.auth_atom_name, want.auth_atom_name);
    EXPECT_EQ(got.alternate_component_id, want.alternate_component_id);
    EXPECT_EQ(got.alt_id, want.alt_id);
    EXPECT_EQ(got.residue, want.residue);
    EXPECT_TRUE(same_plain_bits(got.occupancy, want.occupancy));
    EXPECT_EQ(got.occupancy_validity, want.occupancy_validity);
    EXPECT_TRUE(same_plain_bits(got.b_factor, want.b_factor));
    EXPECT_EQ(got.b_factor_validity, want.b_factor_validity);
    EXPECT_EQ(got.formal_charge, want.formal_charge);
    EXPECT_EQ(got.formal_charge_validity, want.formal_charge_validity);
    EXPECT_EQ(got.atom_site_id, want.atom_site_id);
    EXPECT_EQ(got.coord_validity, want.coord_validity);
    EXPECT_EQ(got.stats, want.stats);
  }
  ASSERT_EQ(block.atom_count(), want_block.atom_count());
  const auto a = block.flat();
  const auto b = want_block.flat();
  // The length passed to memcmp is that of the first span, so the second must be just as long.
  // Bytes are compared because missing positions are stored as NaN.
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size_bytes()), 0);

}

TEST(ChunkBuilder, EveryReserveGivesTheSameChunksAndPositions) {
  const std::vector<AtomInput> atoms = varied_atoms();
  const auto n = static_cast<std::uint32_t>(atoms.size());
  // Without a value reserve is not called at all, which is not the same case as reserving 0.
  const auto build = [&](std::optional<std::uint32_t> reserve) {
    ChunkBuilder builder;
    if (reserve) builder.reserve(*reserve);
    for (const AtomInput& a : atoms) builder.push(a);
    return std::move(builder).finish();
  };
  const auto [want_chunks, want_block] = build(std::nullopt);
  ASSERT_EQ(want_chunks.size(), 4u);
  ASSERT_EQ(want_block.atom_count(), n);
  // Too few, exact and too many: the reservation only moves storage.
  for (const std::uint32_t reserve : {0u, 1u, n / 2, n - 1, n, n + 1, 4 * n}) {
    SCOPED_TRACE(reserve);
    const auto [chunks, block] = build(reserve);
    expect_same_build(chunks, block, want_chunks, want_block);
  }
}

// Pushing side by side gives what one push after another gives, from any
// open chunk: empty, partly full, full at its last residue, and inside the
// 9000-atom residue; in one call or two, and into a later model.
TEST(ChunkBuilder, PushSideBySideGivesWhatPushGives) {
  const std::vector<AtomInput> atoms = varied_atoms();
  const auto n = static_cast<std::uint32_t>(atoms.size());
  const auto one_by_one = [&](ChunkBuilder& builder, std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) builder.push(atoms[i]);
  };
  std::vector<std::uint32_t> residues;
  for (const AtomInput& a : atoms) residues.push_back(a.residue);
  // The callback gets an index counted from the start of the given residue span, hence begin + i
  // to reach the atom.
  const auto side_by_side = [&](ChunkBuilder& builder, std::uint32_t begin, std::uint32_t end) {
    builder.push_side_by_side(std::span(residues).subspan(begin, end - begin),
                              [&](std::uint32_t i) { return atoms[begin + i]; });
  };
  // Model 0 and a later one, since the model number has to reach chunks made by either way of
  // pushing.
  for (const std::uint32_t model : {0u, 3u}) {
    ChunkBuilder want;
    want.set_model(model);
    want.reserve(n);
    one_by_one(want, 0, n);
    const auto [want_chunks, want_block] = std::move(want).finish();
    ASSERT_EQ(want_chunks.size(), 4u);
    // Split points around the chunk boundaries: at 4108 the open chunk is full and the next atom
    // must close it, at 4111 it holds three atoms and the long residue follows, at 4115 four atoms
    // of that residue are already in. At n nothing is left to push side by side.
    for (const std::uint32_t first : {0u, 1u, 8u, 4108u, 4111u, 4115u, 9000u, n - 1, n}) {
      // With n the second call gets an empty range. Otherwise the rest is cut in half: from first
      // 0 that is atom 11261, inside the 9000-atom residue, so the second call must continue an
      // open residue.
      for (const std::uint32_t second : {n, (first + n) / 2}) {
        SCOPED_TRACE("model " + std::to_string(model) + ", one by one to " +
                     std::to_string(first) + ", side by side to " + std::to_string(second));
        ChunkBuilder builder;
        builder.set_model(model);
        // One split runs with no room reserved, so that growing the storage while pushing side by
        // side is covered too.
        builder.reserve(first == 1 ? 0 : n);
        one_by_one(builder, 0, first);
        side_by_side(builder, first, second);
        side_by_side(builder, second, n);
        const auto [chunks, block] = std::move(builder).finish();
        expect_same_build(chunks, block, want_chunks, want_block);
        for (std::size_t c = 0; c < chunks.size(); ++c) EXPECT_EQ(chunks[c].model, model);
      }
    }
  }
}

TEST(ChunkBuilder, ChunksOfVariedLengthsReadBackTheirOwnAtoms) {
  const std::vector<AtomInput> atoms = varied_atoms();
  ChunkBuilder builder;
  for (const AtomInput& a : atoms) builder.push(a);
  const auto [chunks, block] = std::move(builder).finish();
  for (const AtomChunk& chunk : chunks) {
    SCOPED_TRACE(chunk.atoms.start);
    // The summary and optional columns as one atom at a time would give them.
    AtomChunkStats want;
    want.model = 0;
    // Seeded from the first atom of the chunk, as a start of 0 would be a false minimum for later
    // chunks.
    want.residue_min = atoms[chunk.atoms.start].residue;
    want.residue_max = atoms[chunk.atoms.start].residue;
    bool auth = false;
    bool alternate = false;
    for (std::uint32_t g = chunk.atoms.start; g < chunk.atoms.end; ++g) {
      const AtomInput& a = atoms[g];
      const std::uint32_t row = g - chunk.atoms.start;
      EXPECT_EQ(chunk.atom_name_at(row), a.atom_name);
      EXPECT_EQ(chunk.occupancy_at(row), std::pair(a.occupancy, a.occupancy_presence));
      EXPECT_EQ(chunk.formal_charge_at(row), std::pair(a.formal_charge, a.formal_charge_presence));
      EXPECT_EQ(chunk.atom_site_id->get(row), a.atom_site_id);
      const auto stored = block.position(g);
      ASSERT_TRUE(stored.has_value());
      for (int k = 0; k < 3; ++k) {
        const float want_xyz = a.position ? (*a.position)[k] : kMissingCoordinate;
        // Bits again: the z of -0.0 must keep its sign, and a missing coordinate must equal
        // kMissingCoordinate, which is compared as a bit pattern.
        EXPECT_EQ(std::bit_cast<std::uint32_t>((*stored)[k]), std::bit_cast<std::uint32_t>(want_xyz));
      }
      if (a.position) {
        for (int k = 0; k < 3; ++k) {
          want.bounds.min[k] = std::min(want.bounds.min[k], (*a.position)[k]);
          want.bounds.max[k] = std::max(want.bounds.max[k], (*a.position)[k]);
        }
      } else {
        want.has_missing_coords = true;
      }
      want.elements |= ElementMask{1} << a.element;
      want.has_hydrogen |= a.element == 1;
      want.has_altloc |= a.alt_id != 0;
      want.residue_min = std::min(want.residue_min, a.residue);
      want.residue_max = std::max(want.residue_max, a.residue);
      // No finiteness test is needed here, since varied_atoms makes only finite occupancies; B
      // factors can be NaN and do need it.
      if (a.occupancy_presence == Presence::Present) want.occupancy.widen(a.occupancy);
      if (a.b_factor_presence == Presence::Present && std::isfinite(a.b_factor)) {
        want.b_factor.widen(a.b_factor);
      }
      auth |= a.auth_atom_name != kAbsentSymbol;
      alternate |= a.alternate_component_id != kAbsentSymbol;
    }
    EXPECT_EQ(chunk.stats, want);
    EXPECT_EQ(chunk.auth_atom_name.has_value(), auth);
    EXPECT_EQ(chunk.alternate_component_id.has_value(), alternate);
  }
}

TEST(ChunkBuilder, ExtremesKeepTheFirstOfEqualZeros) {
  // 0.0 and -0.0 compare equal: the one seen first stands for both ends.
  const struct {
    float first;
    float second;
    bool negative;
  } cases[] = {{0.0f, -0.0f, false}, {-0.0f, 0.0f, true}};
  for (const auto& c : cases) {
    ChunkBuilder builder;
    for (float v : {c.first, c.second}) {
      AtomInput a = atom_of(0, {v, v, v});
      a.occupancy = v;
      a.b_factor = v;
      builder.push(a);
    }
    const auto [chunks, block] = std::move(builder).finish();
    const AtomChunkStats& stats = chunks.at(0).stats;
    for (const std::optional<float>& end :
         {stats.occupancy.min, stats.occupancy.max, stats.b_factor.min, stats.b_factor.max}) {
      ASSERT_TRUE(end.has_value());
      // The sign bit is read because 0.0 == -0.0 holds, so comparing values could not tell which
      // of the two was kept.
      EXPECT_EQ(std::signbit(*end), c.negative);
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(std::signbit(stats.bounds.min[k]), c.negative);
      EXPECT_EQ(std::signbit(stats.bounds.max[k]), c.negative);
    }
  }
}

// Byte 0 is Present, 1 is Unknown, and 2 or anything higher is Absent. The row count rules over
// the byte count: rows without a byte are Absent, bytes past the rows have no effect, and no rows
// at all count as all present.
TEST(CompactValidity, Cases) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t rows;
    bool all_present;
    std::vector<Presence> states;
  };
  const std::vector<Case> cases = {
      {{}, 0, true, {}},
      {{0, 0}, 2, true, {Presence::Present, Presence::Present}},
      {{0, 1, 2, 9},
       4,
       false,
       {Presence::Present, Presence::Unknown, Presence::Absent, Presence::Absent}},
      {{0}, 2, false, {Presence::Present, Presence::Absent}},  // missing byte
      {{0, 1}, 1, true, {Presence::Present}},                  // extra byte ignored
      // Bytes are looked at eight at a time: one past the rows in the next
      // word is ignored, one in the tail after the last whole word is not.
      {{0, 0, 0, 0, 0, 0, 0, 0, 1}, 8, true, std::vector<Presence>(8, Presence::Present)},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0},
       16,
       false,
       {Presence::Present, Presence::Present, Presence::Present, Presence::Present,
        Presence::Present, Presence::Present, Presence::Present, Presence::Present,
        Presence::Present, Presence::Present, Presence::Present, Presence::Present,
        Presence::Present, Presence::Absent, Presence::Present, Presence::Present}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 10, false,
       {Presence::Present, Presence::Present, Presence::Present, Presence::Present,
        Presence::Present, Presence::Present, Presence::Present, Presence::Present,
        Presence::Present, Presence::Unknown}},
  };
  for (const auto& c : cases) {
    const ValidityMask mask = compact_validity(c.bytes, c.rows);
    EXPECT_EQ(mask.as_all_present() != nullptr, c.all_present);
    // Walks the expected states, so the case with no rows checks only the encoding.
    for (std::uint32_t i = 0; i < c.states.size(); ++i) {
      EXPECT_EQ(mask.get(i), c.states[i]) << i;
    }
  }
}

TEST(BatchedChunkBuilder, BatchesGiveWhatPushingEachAtomGives) {
  // The varied atoms over and over, each round its own residues, until
  // more than two batches' worth.
  const std::vector<AtomInput> round = varied_atoms();
  std::vector<AtomInput> atoms;
  std::uint32_t residues = 0;
  while (atoms.size() <= 2 * BatchedChunkBuilder::kBatchAtoms + 5000) {
    std::uint32_t most = 0;
    for (AtomInput a : round) {
      most = std::max(most, a.residue);
      // Each round restarts its residues at 0. Adding the offset keeps them rising: a round uses
      // residues 0 to 10, so the next one starts at 11. Without it the same numbers would come
      // back in each round.
      a.residue += residues;
      atoms.push_back(a);
    }
    residues += most + 1;
  }
  const auto n = static_cast<std::uint32_t>(atoms.size());
  ChunkBuilder want;
  for (const AtomInput& a : atoms) want.push(a);
  const auto [want_chunks, want_block] = std::move(want).finish();

  // Batching throughout; asked for the builder in the middle of a batch;
  // batching turned off part way, and on again.
  for (const std::uint32_t look : {0u, 70'000u, 200'000u}) {
    for (const bool pause : {false, true}) {
      SCOPED_TRACE("builder asked for at " + std::to_string(look) + (pause ? ", paused" : ""));
      BatchedChunkBuilder builder;
      builder.set_batching(true);
      for (std::uint32_t i = 0; i < n; ++i) {
        // Checked before atom i is pushed, so exactly i atoms have gone in. Asking for the builder
        // must first hand over those still waiting in the batch, or the count would fall short. A
        // look of 0 means not asking until the end.
        if (look != 0 && i == look) {
          EXPECT_EQ(builder.builder().coordinates().atom_count(), i);
        }
        // Atoms from n / 3 up to n / 2 go in without batching; those still waiting at the switch
        // must land before them, or the order would break.
        if (pause && i == n / 3) builder.set_batching(false);
        if (pause && i == n / 2) builder.set_batching(true);
        builder.push(atoms[i]);
      }
      const auto [chunks, block] = std::move(builder.builder()).finish();
      expect_same_build(chunks, block, want_chunks, want_block);
    }
  }
}

}  // namespace
}  // namespace trevanix::core
