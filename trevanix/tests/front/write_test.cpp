/*
 * Checks what the canonical BinaryCIF writer refuses and what the engine writer keeps. The refusal
 * tests build or read a structure and pass it to write_bcif; refusal takes out the single finding,
 * and reason adds the checks shared by the projection cases and returns the text that differs. The
 * round-trip test goes from file to structure to bytes and back, splits both structures into model
 * snapshots and compares them pairwise, with small lookup helpers for element and chain label.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/write_bcif.hpp"

namespace trevanix {
namespace {

using testing::context;
using testing::read_testdata;
using testing::texts;

core::Structure read_text(const std::string& text) {
  auto read = read_buffer(text, std::nullopt, core::ReadOptions{});
  EXPECT_TRUE(read.ok()) << texts(read.error());
  return std::move(read).value().structure;
}

// No id and an empty id are different cases: nullopt is reported as a missing `_entry.id`, an
// empty string as an invalid block id. The base is cloned and stays usable for the next case.
core::Structure with_entry_id(const core::Structure& base, std::optional<std::string> id) {
  core::StructureData data = base->clone();
  data.entry.id = std::move(id);
  return core::Structure(std::move(data));
}

// The single finding of a refused write.
core::Diagnostic refusal(const core::Structure& structure) {
  auto written = write_bcif(handle::Structure(structure));
  EXPECT_FALSE(written.ok());
  // There is no finding to return when the write passed. Code E(1) matches neither 4105 nor 7901,
  // which the callers expect, so the case fails there as well.
  if (written.ok()) return core::Diagnostic(core::Code::E(1));
  EXPECT_EQ(written.error().size(), 1U);
  return written.error()[0];
}

std::string reason(const core::Structure& structure) {
  const core::Diagnostic d = refusal(structure);
  EXPECT_EQ(d.code, core::Code::E(4105));
  EXPECT_EQ(d.effective_message(), "structure cannot be projected to canonical BinaryCIF");
  return context(d, "reason");
}

TEST(WriteBcif, ProjectionReasonsInOrder) {
  const core::Structure base = read_text(testing::atom_site_cif(3, true));
  ASSERT_TRUE(write_bcif(handle::Structure(base)).ok());

  EXPECT_EQ(reason(with_entry_id(base, std::nullopt)),
            "canonical CIF needs `_entry.id` or an explicit `CifWriteOptions::with_block_id`");
  // The last id but one is split into two literals because a hex escape takes in all hex digits
  // that follow it: a B written straight after \x84 would become part of the escape.
  for (const std::string id : {"1 AB", "1#AB", "1[AB", "1]AB", "1\"AB", "1'AB", "1\xC3\x84" "B", ""}) {
    EXPECT_EQ(reason(with_entry_id(base, id)), "`" + id + "` is not a valid CIF block id") << id;
  }
  EXPECT_TRUE(write_bcif(handle::Structure(with_entry_id(base, "1AKI"))).ok());

  core::StructureData bare = core::StructureData::empty();
  // With an id set, the check for the missing id does not answer first, and the refusal reaches
  // the missing model number.
  bare.entry.id = "1ABC";
  EXPECT_EQ(reason(core::Structure(std::move(bare))), "model at position 0 has no deposited number");

  EXPECT_EQ(reason(read_text(testing::atom_site_cif(3, true, "TEST", "0"))),
            "atom 0 has no source `_atom_site.id`");

  auto lysozyme = read_buffer(read_testdata("1aki.cif"), std::nullopt, core::ReadOptions{});
  ASSERT_TRUE(lysozyme.ok());
  EXPECT_EQ(reason(lysozyme->structure), "canonical connectivity requires explicit generated connection identifiers");
}

// `frames` copies of the base's only frame, one model row each.
core::Structure dense(const core::Structure& base, std::size_t frames) {
  core::StructureData data = base->clone();
  const core::CoordinateBlock block = *base->coords.primary_block();
  const auto chains = static_cast<std::uint32_t>(base->topology.chains.len());
  data.topology.models = core::ModelTable{};
  core::CoordinateStore::Dense store;
  store.frames.assign(frames, block);
  for (std::size_t k = 0; k < frames; ++k) EXPECT_TRUE(data.topology.models.push(static_cast<std::int32_t>(k + 1), chains).ok());
  data.coords = core::CoordinateStore(std::move(store));
  return core::Structure(std::move(data));
}

// The limit itself is allowed: 2,500,000 rows of 40 bytes need 100,000,000 bytes, the same figure
// the next test reads back as the limit, and the write must pass.
TEST(WriteBcif, WorkspaceLimitAtFortyBytesPerRow) {
  // 250,000 atoms x 10 frames = 2,500,000 rows = exactly 100,000,000 bytes.
  const core::Structure wide = dense(read_text(testing::atom_site_cif(250'000, true)), 10);
  auto passes = write_bcif(handle::Structure(wide));
  ASSERT_TRUE(passes.ok()) << texts(passes.error());
  EXPECT_FALSE(passes->empty());
}

TEST(WriteBcif, WorkspaceLimitOneRowOver) {
  // 7 atoms x 357,143 frames = 2,500,001 rows.
  const core::Structure over = dense(read_text(testing::atom_site_cif(7, true)), 357'143);
  const core::Diagnostic d = refusal(over);
  EXPECT_EQ(d.code, core::Code::E(7901));
  EXPECT_EQ(d.effective_message(), "BinaryCIF atom-column workspace exceeds the output policy");
  // 2,500,001 x 40 = 100,000,040, so the excess is the 40 bytes of a single row.
  EXPECT_EQ(context(d, "required"), "100000040");
  EXPECT_EQ(context(d, "limit"), "100000000");
}

// Per model of the original: the models' structures in order.
std::vector<core::ModelSnapshot> models_of_write(const core::Structure& s) {
  std::vector<core::ModelSnapshot> out;
  // A structure with an empty model table is still asked for model 0, so its atoms are compared if
  // a snapshot exists. Models without one are left out, which makes the result shorter than the
  // count.
  const std::size_t count = std::max<std::size_t>(1, s->topology.models.len());
  for (std::uint32_t m = 0; m < count; ++m) {
    auto snapshot = s.model_snapshot(m);
    if (snapshot) out.push_back(std::move(*snapshot));
  }
  return out;
}

std::optional<std::uint8_t> element_of(const core::Structure& s, std::uint32_t atom) {
  const auto chunks = s->chunk_list();
  const auto at = core::chunk_of(chunks, atom);
  if (!at) return std::nullopt;
  return chunks[*at].element_at(atom - chunks[*at].atoms.start);
}

// Finds the chain by its half-open residue range: first_residue 10 with residue_count 5 takes
// residues 10 to 14. An atom without a residue, or one whose residue no chain covers, gives
// nullopt.
std::optional<std::string_view> chain_label_of(const core::Structure& s, std::uint32_t atom) {
  const auto residue = s.atom(atom).residue();
  if (!residue) return std::nullopt;
  const core::ChainTable& chains = s->topology.chains;
  for (std::size_t c = 0; c < chains.len(); ++c) {
    if (chains.first_residue[c] <= residue->index() &&
        residue->index() < chains.first_residue[c] + chains.residue_count[c]) {
      return s.resolve(chains.label_asym_id[c]);
    }
  }
  return std::nullopt;
}

// True when the atom's chain is the first chain carrying its label.
bool first_chain_with_label(const core::Structure& s, std::uint32_t atom) {
  const auto residue = s.atom(atom).residue();
  if (!residue) return false;
  const core::ChainTable& chains = s->topology.chains;
  for (std::size_t c = 0; c < chains.len(); ++c) {
    if (chains.first_residue[c] <= residue->index() &&
        residue->index() < chains.first_residue[c] + chains.residue_count[c]) {
      // For labels A, B, A the atoms of the first two chains give true and those of the third
      // false.
      for (std::size_t earlier = 0; earlier < c; ++earlier) {
        if (chains.label_asym_id[earlier] == chains.label_asym_id[c]) return false;
      }
      return true;
    }
  }
  return false;
}

void expect_same_atoms(const core::ModelSnapshot& original, const core::ModelSnapshot& decoded, const std::string& where) {
  const core::Structure& a = original.structure;
  const core::Structure& b = decoded.structure;
  // The ASSERT macros leave only this function, so the caller goes on with the next model. Equal
  // counts are needed first because one index runs over both structures.
  ASSERT_EQ(a.atom_count(), b.atom_count()) << where;
  const auto pa = a.model_positions(original.model);
  const auto pb = b.model_positions(decoded.model);
  for (std::uint32_t i = 0; i < a.atom_count(); ++i) {
    const core::AtomRef x = a.atom(i);
    const core::AtomRef y = b.atom(i);
    ASSERT_EQ(x.name(), y.name()) << where << " atom " << i;
    ASSERT_EQ(element_of(a, i), element_of(b, i)) << where << " atom " << i;
    ASSERT_EQ(x.component_name(), y.component_name()) << where << " atom " << i;
    const auto label_a = chain_label_of(a, i);
    const auto label_b = chain_label_of(b, i);
    // A chain keeps its label unless the label is empty or an earlier chain
    // already carries it; then it gets a generated one.
    if (label_a && !label_a->empty() && first_chain_with_label(a, i)) {
      ASSERT_EQ(label_a, label_b) << where << " atom " << i;
    } else {
      ASSERT_TRUE(label_b && !label_b->empty()) << where << " atom " << i;
    }
    if (pa && pb && i < pa->size() && i < pb->size()) {
      const auto u = (*pa)[i];
      const auto v = (*pb)[i];
      for (int k = 0; k < 3; ++k) {
        // NaN and infinite coordinates of the original are not compared. The tolerance is half of
        // 0.001, so a value rounded to three decimals passes: 1.2344 against 1.234 differs by
        // 0.0004.
        if (std::isfinite(u[k])) {
          ASSERT_NEAR(u[k], v[k], 0.0005) << where << " atom " << i;
        }
      }
    }
  }
  ASSERT_EQ(a->bonds.size(), b->bonds.size()) << where;
  for (std::size_t k = 0; k < a->bonds.size(); ++k) {
    ASSERT_EQ(a->bonds.atom_a()[k], b->bonds.atom_a()[k]) << where << " bond " << k;
    ASSERT_EQ(a->bonds.atom_b()[k], b->bonds.atom_b()[k]) << where << " bond " << k;
    // Only being aromatic or not has to survive: two different orders that are both not aromatic
    // count as equal here.
    ASSERT_EQ(a->bonds.order()[k] == core::BondOrder::Aromatic, b->bonds.order()[k] == core::BondOrder::Aromatic)
        << where << " bond " << k;
  }
}

TEST(WriteBcifForEngine, EveryTestdataStructureRoundTrips) {
  const std::vector<std::string> files = {
      "173D.mmtf", "1GBT.cif", "1GBT.xml", "1aki.bcif", "1aki.cif", "1aki.mmtf", "1aki.pdb", "1l2y.bcif",
      "1l2y.cif", "1l2y.mmtf", "1l2y.pdb", "1ubq-less-optional.mmtf", "2axd.bcif", "2axd.cif", "2axd.mmtf",
      "2axd.pdb", "2d0f.bcif", "2d0f.cif", "2d0f.mmtf", "2d0f.pdb", "3NJW-onlyrequired.mmtf", "3o5r.bcif",
      "3o5r.cif", "3o5r.mmtf", "3o5r.pdb", "5ugo.bcif", "5ugo.cif", "5ugo.mmtf", "5ugo.pdb", "adk_open.pqr",
      "edge_altloc.cif", "edge_hetatm.pdb", "edge_res_ids.cif", "pdbqt_inputpdbqt.pdbqt"};
  for (const std::string& name : files) {
    auto read = read_buffer(read_testdata(name), name, core::ReadOptions{});
    ASSERT_TRUE(read.ok()) << name;
    auto bytes = write_bcif_for_engine(handle::Structure(read->structure));
    // The failure text is built only when the check fails, so error() is not called on a good
    // result. A failed write or second read goes on to the next file, while a failed first read
    // above ends the test.
    EXPECT_TRUE(bytes.ok()) << name << "\n" << texts(bytes.error());
    if (!bytes.ok()) continue;
    auto again = read_buffer(*bytes, "structure.bcif", core::ReadOptions{});
    EXPECT_TRUE(again.ok()) << name << "\n" << texts(again.error());
    if (!again.ok()) continue;
    const auto before = models_of_write(read->structure);
    const auto after = models_of_write(again->structure);
    ASSERT_EQ(before.size(), after.size()) << name;
    for (std::size_t m = 0; m < before.size(); ++m) {
      expect_same_atoms(before[m], after[m], name + " model " + std::to_string(m));
    }
  }
}

}  // namespace
}  // namespace trevanix
