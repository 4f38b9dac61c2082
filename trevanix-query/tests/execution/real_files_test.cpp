// Selections over the shared test files, on the tree path and the plan path,
// with the default policy; counts from the files' own records.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "support/evaluate.hpp"
#include "support/query_maker.hpp"
#include "support/read_file.hpp"
#include "trevanix/query/language/predicate/helpers.hpp"
#include "trevanix/query/language/predicate/scan.hpp"
#include "trevanix/query/language/predicate/values.hpp"

namespace trevanix::query {
namespace {

// One expected count, shared by all listed files: the mmCIF and PDB forms of a structure must give
// the same number.
struct Count {
  std::vector<std::string> files;
  std::string text;
  std::size_t atoms;
};

// The reference stays valid while other files are loaded, because inserting into a std::map does
// not move its existing elements.
const core::StructureData& loaded(const std::string& name) {
  // Each file is read once for the whole test binary.
  static std::map<std::string, core::Structure> cache;
  auto found = cache.find(name);
  if (found == cache.end()) {
    auto s = testing::read_structure(name);
    EXPECT_TRUE(s.has_value()) << name;
    // A failed read is cached as an empty structure. The failure is reported once, and later
    // callers get zero atoms instead of a second read.
    if (!s) s = core::Structure(core::StructureData::empty());
    found = cache.emplace(name, std::move(*s)).first;
  }
  return found->second.data();
}

void expect_counts(const std::vector<Count>& table, bool tree_path) {
  for (const auto& c : table) {
    for (const auto& file : c.files) {
      const auto& data = loaded(file);
      const auto o = tree_path ? testing::tree(data, c.text) : testing::plan(data, c.text);
      // A finding ends this function at once, so the rest of the table is not checked; a wrong
      // count below is only recorded and the loop goes on. The finding is dereferenced only when
      // the assertion fails.
      ASSERT_TRUE(o.atoms) << file << ": " << c.text << ": " << o.finding->text();
      EXPECT_EQ(o.atoms->size(), c.atoms) << file << ": " << c.text;
    }
  }
}

// Several rows check each other. In 3o5r, 144 atoms with altloc A and 1182 with none add up to the
// 1326 of `altloc NONE A`. In 1l2y, 150 hydrogens and 154 heavy atoms make the 304 of one model.
// In 1GBT, `resid 184` takes 4 atoms and leaves the 12 of 184A alone. A model number that does not
// exist is an answer of 0 atoms, not a finding.
const std::vector<Count>& shared_counts() {
  static const std::vector<Count> table = {
      {{"1aki.cif", "1aki.pdb"}, "name CA", 129},
      {{"1aki.cif", "1aki.pdb"}, "protein", 1001},
      {{"1aki.cif", "1aki.pdb"}, "water", 78},
      {{"1aki.cif", "1aki.pdb"}, "hetero", 78},
      {{"5ugo.cif", "5ugo.pdb"}, "name CA", 335},
      {{"5ugo.cif", "5ugo.pdb"}, "element Ca", 2},
      {{"5ugo.cif", "5ugo.pdb"}, "element C*", 1995},
      {{"5ugo.cif", "5ugo.pdb"}, "nucleic", 651},
      {{"5ugo.cif", "5ugo.pdb"}, "protein", 2674},
      {{"5ugo.cif", "5ugo.pdb"}, "ligand", 11},
      {{"5ugo.cif", "5ugo.pdb"}, "chain A", 2967},
      {{"3o5r.cif", "3o5r.pdb"}, "altloc A", 144},
      {{"3o5r.cif", "3o5r.pdb"}, "altloc none", 1182},
      {{"3o5r.cif", "3o5r.pdb"}, "altloc NONE A", 1326},
      {{"1GBT.cif"}, "resid 184A", 12},
      {{"1GBT.cif"}, "resid 184", 4},
      {{"1GBT.cif"}, "resid 184-188", 41},
      {{"1l2y.cif"}, "hydrogen", 150},
      {{"1l2y.cif"}, "heavy", 154},
      {{"1l2y.cif"}, "modelindex 37", 304},
      {{"1l2y.cif"}, "model 39", 0},
      {{"adk_open.pqr"}, "protein", 3341},
      {{"edge_hetatm.pdb"}, "ligand", 5},
  };
  return table;
}

TEST(RealFiles, TreePathCounts) { expect_counts(shared_counts(), true); }

TEST(RealFiles, PlanPathCounts) {
  expect_counts(shared_counts(), false);
  // These rows run on the plan path only. `same resid as` gives the same 4 atoms as `resid 184`,
  // so 184A is again kept apart. The huge bond count must end with the 5 atoms that can be reached
  // from atom 0, against 3 within two bonds.
  expect_counts({{{"1GBT.cif"}, "icode *", 1761},
                 {{"1GBT.cif"}, "same resid as (name CA and resid 184)", 4},
                 {{"3o5r.cif"}, "altloc *", 1470},
                 {{"edge_altloc.cif"}, "label_resname PRO", 14},
                 {{"edge_altloc.cif"}, "label_resname SER", 20},
                 {{"edge_hetatm.pdb"}, "bonded 2 index 0", 3},
                 {{"edge_hetatm.pdb"}, "bonded 100000 index 0", 5}},
                false);
  // This file is loaded without a bond graph, so the query has to fail and name what it lacks; an
  // empty selection would look like a real answer.
  const auto o = testing::plan(loaded("1l2y.pdb"), "bonded index 0");
  ASSERT_TRUE(o.finding);
  EXPECT_EQ(o.finding->code, core::Code::E(4003));
  EXPECT_EQ(o.finding->context_value("required"), "bond graph");
}

TEST(RealFiles, CategoriesThatNeedAnnotationsSayWhichOnes) {
  const auto& data = loaded("1aki.cif");
  const auto o = testing::plan(data, "backbone");
  ASSERT_TRUE(o.finding);
  EXPECT_EQ(o.finding->code, core::Code::E(4003));
  EXPECT_EQ(o.finding->context_value("required"), "CCD component annotations");
}

// Directory order is unspecified, so the names are sorted to visit the files in the same order on
// every machine.
std::vector<std::string> readable_files() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(VX_TESTDATA_DIR)) {
    const std::string name = entry.path().filename().string();
    if (testing::readable(name) && name != "README.md") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each text is read in two ways, through the symbol id and directly, and both must agree.
// Selections by symbol rely on this.
TEST(RealFiles, SymbolsResolveToTheirTexts) {
  const Column columns[] = {Column::LabelChain,        Column::AuthChain,
                            Column::LabelResidueName,  Column::AuthResidueName,
                            Column::LabelAtomName,     Column::AuthAtomName,
                            Column::AlternateLocation, Column::Entity,
                            Column::SegmentId,         Column::InsertionCode};
  const auto check = [&](const std::string& file, const core::StructureData& data) {
    std::size_t checked = 0;
    walk(data, core::AtomSelection::all(data.atom_count()), [&](const AtomRow& row) {
      for (const Column column : columns) {
        const auto id = symbol_value(data, row, column);
        const auto text = text_resolved(data, row, column);
        if (id) {
          EXPECT_EQ(data.resolve(*id), text)
              << file << " atom " << row.atom << " " << column.name();
        } else if (column == Column::AlternateLocation || column == Column::InsertionCode) {
          // No id: no alternate location or insertion code, the empty text.
          EXPECT_EQ(text, std::string_view())
              << file << " atom " << row.atom << " " << column.name();
        } else {
          // In the other columns a missing value must stay missing: an empty string here would
          // make "no value" look like a stored text.
          EXPECT_FALSE(text.has_value()) << file << " atom " << row.atom << " " << column.name();
        }
        ++checked;
      }
    });
    // Without this, a walk that visits no rows would pass with nothing compared.
    EXPECT_GT(checked, 0u) << file;
  };
  for (const auto& file : readable_files()) {
    const auto& data = loaded(file);
    // Symbols and rows have to be read against the data of the model they belong to, so the check
    // gets each model's own data and not the outer structure.
    if (const auto* ragged = data.coords.as_ragged()) {
      // Each model is a structure of its own.
      for (const auto& model : ragged->models) check(file, model.data());
    } else {
      check(file, data);
    }
  }
}

// The tree path serves as the reference for the plan path. Eight files with 200 seeds each give
// 1600 candidate queries, and the seed printed with a failure tells which one broke.
TEST(RealFiles, PlanSelectsWhatTheTreeSelects) {
  constexpr std::uint32_t kSeeds = 200;
  const char* files[] = {"1aki.cif", "1aki.pdb", "3o5r.cif", "3o5r.pdb",
                         "5ugo.cif", "5ugo.pdb", "1GBT.cif", "edge_altloc.cif"};
  std::size_t compared = 0;
  for (const char* file : files) {
    const auto& data = loaded(file);
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
      // No spatial resolver here: the geometric forms are compared through
      // the front door, with the real one.
      testing::QueryMaker maker(data, seed, false, 7);
      const std::string text = maker.term(0) + (seed % 2 ? " and " : " or ") + maker.term(0);
      const auto tree = testing::tree(data, text);
      if (!tree.atoms || !tree.warnings.empty()) continue;  // only forms that raise nothing
      const auto plan = testing::plan(data, text);
      // A cheaper operand run first can reach an operand that the written
      // order skips after an empty result, and that one may fail (bonds on a
      // file without them).
      if (!plan.atoms) {
        // E4003, missing data, is the one failure accepted here; another code fails the test. Such
        // queries are not counted as compared.
        EXPECT_EQ(plan.finding->code, core::Code::E(4003))
            << file << " seed " << seed << ": " << text << ": " << plan.finding->text();
        continue;
      }
      EXPECT_EQ(*plan.atoms, *tree.atoms) << file << " seed " << seed << ": " << text;
      ++compared;
    }
  }
  // Most queries raise nothing; the comparison must not have been skipped wholesale.
  EXPECT_GT(compared, 200u);
}

}  // namespace
}  // namespace trevanix::query

namespace trevanix::query {
namespace {

// Compares two ways of visiting a domain: row by row, and in runs of consecutive atoms. The
// domains are the whole structure, one block that starts and ends inside it, and three random
// picks.
TEST(RealFiles, RunsCoverTheAtomsTheSingleAtomWalkVisits) {
  const auto& data = loaded("1GBT.cif");
  // A fixed seed, so that each run of the test picks the same atoms.
  std::mt19937 rng(7);
  const std::uint32_t n = data.atom_count();
  std::vector<core::AtomSelection> domains = {core::AtomSelection::all(n),
                                              core::AtomSelection::range(100, 900)};
  for (int density : {2, 10, 200}) {
    std::vector<std::uint32_t> picked;
    // Goes ten past the atom count, so a picked domain may hold members that the structure does
    // not have. Both walks must treat those alike.
    for (std::uint32_t a = 0; a < n + 10; ++a) {
      // Keeps about one atom in `density`: 2 gives many short runs, 200 mostly isolated atoms.
      if (rng() % density == 0) picked.push_back(a);
    }
    domains.push_back(core::AtomSelection::from_sorted(std::move(picked)));
  }
  for (const auto& domain : domains) {
    std::vector<std::uint32_t> single;
    walk(data, domain, [&](const AtomRow& row) { single.push_back(row.atom); });
    std::vector<std::uint32_t> runs;
    walk_runs(data, domain, [&](const AtomRun& run) {
      // A run is half-open: first 5 and end 8 stand for atoms 5, 6 and 7.
      for (std::uint32_t a = run.first; a < run.end; ++a) runs.push_back(a);
    });
    // Comparing vectors also catches an atom visited twice or out of order, which comparing sets
    // would miss.
    EXPECT_EQ(runs, single);
    EXPECT_FALSE(single.empty());
  }
}

}  // namespace
}  // namespace trevanix::query
