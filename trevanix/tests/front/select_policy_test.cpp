// The selection entry's fixed policies, geometric selections through the
// plan path against the tree evaluator with the same kind of resolver, and
// the order of the warnings it returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/structure_handle.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"

namespace trevanix {
namespace {

using testing::texts;

TEST(SelectPolicies, DefaultsAreTheTables) {
  // The expected numbers are spelled out as literals, so changing a default makes this test fail
  // until the literal is changed too.
  const SelectPolicy select = default_select_policy();
  EXPECT_EQ(select.analysis.namespace_mode, 1U);
  EXPECT_FALSE(select.periodic);
  EXPECT_EQ(select.analysis.relative_tolerance, 1e-9);
  EXPECT_EQ(select.analysis.absolute_tolerance, 1e-12);

  const spatial::SpatialPolicy s = default_spatial_policy();
  EXPECT_EQ(s.brute_force_pair_limit, 250'000U);
  EXPECT_EQ(s.kd_target_minimum, 20'000U);
  EXPECT_EQ(s.kd_query_ratio, 8U);
  // The F suffix matters in an exact comparison: 0.2F and the double 0.2 are different values. The
  // minimum of 0.5 is exact in both types.
  EXPECT_EQ(s.neighbor_skin.cutoff_ratio, 0.2F);
  EXPECT_EQ(s.neighbor_skin.minimum, 0.5F);
  EXPECT_EQ(s.cell_grid.maximum_cell_count, 1'000'000U);
  EXPECT_EQ(s.cell_grid.edge_growth_factor, 2.0F);
  EXPECT_EQ(s.kd_periodic.maximum_image_count, 4096U);
  EXPECT_EQ(s.backend, spatial::SpatialBackend::Automatic);
}

core::Structure read_file(const std::string& name) {
  // Only the file name and default options go with the bytes, so no format is stated here although
  // the cases mix .cif, .mmtf and .pdb files.
  auto read = read_buffer(testing::read_testdata(name), name, core::ReadOptions{});
  EXPECT_TRUE(read.ok()) << name;
  return std::move(read).value().structure;
}

// Members are copied in iteration order, so comparing two of these vectors checks order as well as
// content.
std::vector<std::uint32_t> members_select_policy(const core::AtomSelection& s) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t a : s) out.push_back(a);
  return out;
}

// The tree evaluator over all atoms with a resolver built as the front door
// builds its own.
std::vector<std::uint32_t> tree_path_select_policy(const core::Structure& s,
                                                   const std::string& text) {
  // Taking value() directly requires a text that compiles. The test meets this by asserting that
  // select accepted the same text before it calls this function.
  const query::Query q = query::Query::compile(text).value();
  core::ExecutionContext execution;
  // The context below receives this resolver by address, so it has to stay alive until eval has
  // returned.
  const spatial::StructureSpatial resolver(s, execution, std::nullopt, default_spatial_policy());
  const SelectPolicy policy = default_select_policy();
  const query::Groups groups;
  query::Context context(s.data(), policy.analysis, groups, &resolver, q.warnings());
  auto r = context.eval(q.expression(), core::AtomSelection::all(s.atom_count()));
  // The streamed message is evaluated only when the check fails, so the error is not touched on
  // success.
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().text();
  // A failed evaluation has already been reported above. The empty vector merely lets the caller
  // finish its comparison.
  return r.ok() ? members_select_policy(*r) : std::vector<std::uint32_t>{};
}

TEST(SelectPolicies, GeometricFormsMatchTheTreeEvaluator) {
  struct Case {
    std::string file;
    std::string text;
    bool some;  // the selection is known to hold atoms
  };
  // Forms whose operands the plan keeps in source order, then forms whose
  // geometric operand it runs after a cheaper one.
  const std::vector<Case> cases = {
      {"1GBT.cif", "within 5 of resname GBS", true},
      {"1GBT.cif", "name CA and within 5 of resname GBS", false},
      {"1GBT.cif", "within 5 of resname GBS or name CA", true},
      {"1GBT.cif", "around 4 resname GBS", true},
      {"1GBT.cif", "byres within 4 of resname GBS", true},
      {"1GBT.cif", "same residue as (around 3.5 resname GBS)", true},
      {"1GBT.cif", "not within 8 of resname GBS", true},
      {"1GBT.cif", "beyond 20 of resname GBS", true},
      {"1GBT.cif", "sphzone 6 resname GBS", true},
      {"1GBT.cif", "sphlayer 3 6 resname GBS", true},
      {"1GBT.cif", "isolayer 2 4 resname GBS", true},
      {"1GBT.cif", "cyzone 6 3 -3 resname GBS", true},
      {"1GBT.cif", "cylayer 2 6 3 -3 resname GBS", true},
      {"1GBT.cif", "name CA and within 6 of (global resname GBS)", true},
      {"2d0f.cif", "within 4 of resname GLC", true},
      {"2d0f.cif", "protein and around 4 (global resname GLC)", true},
      {"2d0f.mmtf", "within 4 of resname GLC", true},
      {"1l2y.pdb", "within 3 of index 0", true},
      {"1GBT.cif", "within 5 of resname GBS and name CA", true},
      {"1GBT.cif", "around 4 resname GBS and protein", true},
      {"1GBT.cif", "isolayer 2 4 resname GBS and element C", true},
      {"1GBT.cif", "sphzone 6 resname GBS and not resname GBS", true},
      {"2d0f.cif", "within 4 of resname GLC and protein and name CA", true},
  };
  for (const Case& c : cases) {
    // The file is read anew for each case, so no case depends on what an earlier selection did to
    // a structure.
    const core::Structure s = read_file(c.file);
    auto selected = handle::Structure(s).select(c.text);
    // This must come before the tree path runs, both because the atoms are read from the result
    // and because that path assumes a valid text.
    ASSERT_TRUE(selected.ok()) << c.text << "\n" << texts(selected.error());
    const std::vector<std::uint32_t> plan = members_select_policy(selected->atoms);
    // Both paths work on the same structure, so their atom indices can be compared directly.
    EXPECT_EQ(plan, tree_path_select_policy(s, c.text)) << c.file << ": " << c.text;
    // Two empty results compare equal, so a form that finds nothing on either path would pass
    // without this check. The one case marked false leaves out the emptiness check but still has
    // to match.
    if (c.some) {
      EXPECT_FALSE(plan.empty()) << c.file << ": " << c.text;
    }
  }
}

TEST(SelectPolicies, WarningsOfEveryStageSortedByCode) {
  const core::Structure s = read_file("1aki.cif");
  // Compiling gives W4002 then W4001; lowering adds W4003 for XYZ.
  const query::Query q = query::Query::compile("x == 1 and name XYZ or all").value();
  ASSERT_EQ(q.warnings().size(), 2U);
  // The larger code comes first at this point, which is what gives the sorting check at the end
  // something to prove.
  ASSERT_EQ(q.warnings()[0].code, core::Code::W(4002));
  core::ExecutionContext execution;
  // The query is compiled beforehand and passed in, so its two compile warnings can be inspected
  // first and then expected again in the result.
  auto selected = select_with_options(s, q, default_select_policy(), query::Groups{}, execution);
  ASSERT_TRUE(selected.ok()) << texts(selected.error());
  // The trailing "or all" applies to the whole "and" term, so each atom is selected even though
  // the left side contributes nothing needed.
  EXPECT_EQ(selected->atoms.len(), s.atom_count());
  std::vector<core::Code> codes;
  for (const core::Diagnostic& d : selected->warnings) codes.push_back(d.code);
  // The whole vector is compared, so a missing, repeated or additional warning fails as surely as
  // a wrong order. Message texts are not compared.
  EXPECT_EQ(codes, (std::vector<core::Code>{core::Code::W(4001), core::Code::W(4002),
                                            core::Code::W(4003)}));
}

}  // namespace
}  // namespace trevanix
