/*
 * Runs selection texts through the structure handle and through select_with_options, which also
 * returns warnings, and checks the atoms or errors that come back. Structures are read from test
 * data, parsed from a small mmCIF text built in memory, or made empty. Distance queries on real
 * files are compared with a plain loop over atom pairs, and the two-atom text has positions chosen
 * so that only periodic wrapping brings them within range. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/structure_handle.hpp"

namespace trevanix {
namespace {

using testing::context;
using testing::read_testdata;
using testing::texts;

core::Structure read_file_select(const std::string& name) {
  auto read = read_buffer(read_testdata(name), name, core::ReadOptions{});
  EXPECT_TRUE(read.ok()) << name;
  return std::move(read).value().structure;
}

std::vector<std::uint32_t> members_select(const core::AtomSelection& selection) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t atom : selection.iter()) out.push_back(atom);
  return out;
}

TEST(Select, NameCaOnLysozyme) {
  const handle::Structure lysozyme(read_file_select("1aki.cif"));
  auto selected = lysozyme.select("name CA");
  ASSERT_TRUE(selected.ok()) << texts(selected.error());
  EXPECT_EQ(selected->atoms.len(), 129U);
  // The result has to refer to the same record as the handle and carry its generation, so the
  // selected indices apply to the structure the caller already holds.
  EXPECT_TRUE(selected->structure.core().same_record(lysozyme.core()));
  EXPECT_EQ(selected->generation, lysozyme.core()->generation);
}

// The atoms of the residue plus every positioned atom within `radius` of
// one of them, by squared single-precision distance.
std::vector<std::uint32_t> brute_within(const core::Structure& s, std::string_view component, float radius) {
  std::vector<std::uint32_t> targets;
  for (std::uint32_t i = 0; i < s.atom_count(); ++i) {
    if (s.atom(i).component_name() == component) targets.push_back(i);
  }
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < s.atom_count(); ++i) {
    // Atoms of the component itself count as members from the start, even when they have no
    // position.
    bool near = s.atom(i).component_name() == component;
    const auto p = s.atom(i).position();
    // The scan ends at the first target in range. An atom without a position skips it and is left
    // out unless it belongs to the component.
    for (std::size_t t = 0; !near && p && t < targets.size(); ++t) {
      const auto q = s.atom(targets[t]).position();
      if (!q) continue;
      const float dx = (*p)[0] - (*q)[0];
      const float dy = (*p)[1] - (*q)[1];
      const float dz = (*p)[2] - (*q)[2];
      // Comparing squares avoids a root, and the limit is inclusive: offsets 3, 4, 0 give 25,
      // which is within radius 5. Double precision here could decide an atom right at the limit
      // differently.
      near = dx * dx + dy * dy + dz * dz <= radius * radius;
    }
    if (near) out.push_back(i);
  }
  return out;
}

TEST(Select, WithinMatchesBruteForce) {
  struct Case {
    std::string file;
    std::string query;
    std::string component;
    float radius;
  };
  // Component and radius repeat what the query text says, so the three have to be changed
  // together.
  for (const Case& c : {Case{"1GBT.cif", "within 5 of resname GBS", "GBS", 5.0F},
                        Case{"2d0f.cif", "within 4 of resname GLC", "GLC", 4.0F}}) {
    const core::Structure s = read_file_select(c.file);
    auto selected = handle::Structure(s).select(c.query);
    ASSERT_TRUE(selected.ok()) << c.query << "\n" << texts(selected.error());
    const auto expected = brute_within(s, c.component, c.radius);
    // Rules out a match between two empty results.
    EXPECT_GT(expected.size(), 0U) << c.file;
    EXPECT_EQ(members_select(selected->atoms), expected) << c.query;
  }
}

std::string two_atoms(bool with_cell) {
  std::string text = "data_P\n_entry.id P\n";
  // The cell is a cube with edge 10, and leaving it out gives the same atoms with no periodic box.
  if (with_cell) {
    text += "_cell.length_a 10\n_cell.length_b 10\n_cell.length_c 10\n_cell.angle_alpha 90\n"
            "_cell.angle_beta 90\n_cell.angle_gamma 90\n";
  }
  // The twelve column names must stay in the order of the twelve values in each atom row. The
  // atoms differ only in x, 0.5 and 9.5: they lie 9 apart directly but 1 apart across the cell
  // boundary.
  text += "loop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n_atom_site.label_atom_id\n"
          "_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_entity_id\n"
          "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
          "_atom_site.pdbx_PDB_model_num\n"
          "HETATM 1 C A1 LIG A 1 1 0.5 5 5 1\nHETATM 2 C A2 LIG A 1 1 9.5 5 5 1\n";
  return text;
}

TEST(Select, PeriodicSwitch) {
  // No name is passed, so the reader has just the text and default options to go by.
  auto with_cell = read_buffer(two_atoms(true), std::nullopt, core::ReadOptions{});
  ASSERT_TRUE(with_cell.ok()) << texts(with_cell.error());
  // Checked first, because without a cell the periodic query below would fail for an unrelated
  // reason.
  ASSERT_TRUE(with_cell->structure->cell.has_value());
  const handle::Structure boxed(with_cell->structure);

  auto plain = boxed.select("within 2 of name A1");
  ASSERT_TRUE(plain.ok()) << texts(plain.error());
  // With the default policy the cell is ignored: the direct distance of 9 exceeds 2, so just A1
  // itself is selected.
  EXPECT_EQ(members_select(plain->atoms), (std::vector<std::uint32_t>{0}));

  SelectPolicy periodic = default_select_policy();
  periodic.periodic = true;
  auto wrapped = boxed.select("within 2 of name A1", periodic);
  ASSERT_TRUE(wrapped.ok()) << texts(wrapped.error());
  // With wrapping on, the distance of 1 across the boundary brings in the second atom.
  EXPECT_EQ(members_select(wrapped->atoms), (std::vector<std::uint32_t>{0, 1}));

  auto without_cell = read_buffer(two_atoms(false), std::nullopt, core::ReadOptions{});
  ASSERT_TRUE(without_cell.ok());
  // Asking for periodic distances without a cell has to be an error, not a silent fall back to
  // direct distances.
  auto refused = handle::Structure(without_cell->structure).select("within 2 of name A1", periodic);
  ASSERT_FALSE(refused.ok());
  ASSERT_EQ(refused.error().size(), 1U);
  EXPECT_EQ(refused.error()[0].code, core::Code::E(5004));
  EXPECT_TRUE(refused.error()[0].context.empty());
}

TEST(Select, CompileFailureAndWarnings) {
  const core::Structure s = read_file_select("1aki.cif");
  auto bad = handle::Structure(s).select("resname");
  ASSERT_FALSE(bad.ok());
  ASSERT_EQ(bad.error().size(), 1U);
  EXPECT_EQ(bad.error()[0].code, core::Code::E(4001));
  EXPECT_EQ(bad.error()[0].effective_message(), "selection column requires at least one value");
  // The offset is kept as text in the diagnostic's context; 0 is where the lone word "resname"
  // begins.
  EXPECT_EQ(context(bad.error()[0], "offset"), "0");

  auto compiled = query::Query::compile("name CA and x == 1 or all");
  ASSERT_TRUE(compiled.ok());
  core::ExecutionContext execution;
  auto selected = select_with_options(s, *compiled, default_select_policy(), query::Groups{}, execution);
  ASSERT_TRUE(selected.ok()) << texts(selected.error());
  EXPECT_EQ(selected->atoms.len(), s.atom_count());
  // Only the first two warnings are pinned, so further ones may follow them.
  ASSERT_GE(selected->warnings.size(), 2U);
  EXPECT_EQ(selected->warnings[0].code, core::Code::W(4001));
  EXPECT_EQ(selected->warnings[1].code, core::Code::W(4002));

  // The handle's select succeeds and reports none of them.
  auto quiet = handle::Structure(s).select("name CA and x == 1 or all");
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(quiet->atoms.len(), s.atom_count());
}

TEST(Select, StructureWithoutAtomsSelectsNothing) {
  core::StructureData data = core::StructureData::empty();
  const handle::Structure empty{core::Structure(std::move(data))};
  // The last text also covers a distance query whose target set is empty, which must succeed with
  // no atoms.
  for (const char* text : {"all", "name CA", "within 3 of all"}) {
    auto selected = empty.select(text);
    ASSERT_TRUE(selected.ok()) << text << "\n" << texts(selected.error());
    EXPECT_TRUE(selected->atoms.is_empty()) << text;
  }
}

}  // namespace
}  // namespace trevanix
