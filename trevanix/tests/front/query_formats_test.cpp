// Selections over structures of every file format the front door reads: the
// tree evaluator and the plan path give the files' own counts whatever the
// format, every symbol column resolves to its text, and the two paths agree
// on random queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "query_maker.hpp"
#include "support/front_support.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/structure_handle.hpp"
#include "trevanix/query/execution/context.hpp"
#include "trevanix/query/execution/query.hpp"
#include "trevanix/query/language/predicate/helpers.hpp"
#include "trevanix/query/language/predicate/scan.hpp"
#include "trevanix/query/language/predicate/values.hpp"
#include "trevanix/spatial/planning/structure_spatial.hpp"

namespace trevanix {
namespace {

using query::Column;
using testing::texts;

// Gives the parsed structure of a test file. std::map never moves its nodes, so a returned
// reference stays good while later files are added. A read that fails is reported once and cached
// as an empty structure, so callers still get something to work on, and their own checks then fail
// as well.
const core::Structure& loaded(const std::string& name) {
  // Each file is read once for the whole test binary.
  static std::map<std::string, core::Structure> cache;
  auto found = cache.find(name);
  if (found == cache.end()) {
    auto read = read_buffer(testing::read_testdata(name), name, core::ReadOptions{});
    EXPECT_TRUE(read.ok()) << name << "\n" << (read.ok() ? "" : texts(read.error()));
    core::Structure s = read.ok() ? std::move(read).value().structure
                                  : core::Structure(core::StructureData::empty());
    found = cache.emplace(name, std::move(s)).first;
  }
  return found->second;
}

// What either path produced, in a form the two can be compared in. Both path functions set exactly
// one of atoms and finding.
struct Outcome {
  std::optional<std::vector<std::uint32_t>> atoms;
  std::optional<core::Diagnostic> finding;
  std::size_t warnings = 0;
};

std::vector<std::uint32_t> members(const core::AtomSelection& s) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t a : s) out.push_back(a);
  return out;
}

query::Query compiled(const std::string& text) {
  auto q = query::Query::compile(text);
  EXPECT_TRUE(q.ok()) << text;
  return std::move(q).value();
}

// Evaluates the expression directly in a Context, starting from all atoms, without query::select.
// The random test takes this result as the reference for the plan path. Without a resolver, as in
// the count tables, nothing is handed over to answer spatial terms.
Outcome tree_path(const core::StructureData& data, const std::string& text,
                  const query::SpatialResolver* resolver = nullptr) {
  const query::Query q = compiled(text);
  const query::AnalysisPolicy policy;
  const query::Groups groups;
  query::Context context(data, policy, groups, resolver, q.warnings());
  auto r = context.eval(q.expression(), core::AtomSelection::all(data.atom_count()));
  Outcome out;
  // Counted before the result is looked at, so a failed evaluation still shows how many warnings
  // came first. plan_path can count them only on success.
  out.warnings = context.warnings.size();
  if (r) {
    out.atoms = members(*r);
  } else {
    out.finding = r.error();
  }
  return out;
}

// Runs the same text through query::select with default policy and no groups, as tree_path does,
// so a difference in outcome comes from the path and not from the settings.
Outcome plan_path(const core::StructureData& data, const std::string& text,
                  const query::SpatialResolver* resolver = nullptr) {
  const query::Query q = compiled(text);
  auto r = query::select(q, data, query::AnalysisPolicy{}, query::Groups{}, resolver);
  Outcome out;
  if (r) {
    out.atoms = members(r->selection);
    out.warnings = r->warnings.size();
  } else {
    out.finding = r.error();
  }
  return out;
}

// One expectation: in each of the files, the text selects this many atoms.
struct Count {
  std::vector<std::string> files;
  std::string text;
  std::size_t atoms;
};

// The ASSERT leaves this function at the first query that fails outright, skipping the rest of the
// table, while a wrong count is only recorded. The message may read o.finding because it is built
// only when atoms is absent, and then finding is set.
void expect_counts(const std::vector<Count>& table, bool tree) {
  for (const Count& c : table) {
    for (const std::string& file : c.files) {
      const core::StructureData& data = loaded(file).data();
      const Outcome o = tree ? tree_path(data, c.text) : plan_path(data, c.text);
      ASSERT_TRUE(o.atoms) << file << ": " << c.text << ": " << o.finding->text();
      EXPECT_EQ(o.atoms->size(), c.atoms) << (tree ? "tree " : "plan ") << file << ": " << c.text;
    }
  }
}

// The same entry in several formats. One expected number for the whole list makes a reader that
// drops or relabels atoms stand out.
const std::vector<std::string> kAki = {"1aki.cif", "1aki.bcif", "1aki.pdb", "1aki.mmtf"};
const std::vector<std::string> kUgo = {"5ugo.cif", "5ugo.bcif", "5ugo.pdb", "5ugo.mmtf"};
const std::vector<std::string> kGbt = {"1GBT.cif", "1GBT.xml"};

// Several rows check each other. In 3o5r, altloc A (144) and none (1182) add up to NONE A (1326);
// in 1l2y, hydrogen (150) and heavy (154) add up to the 304 atoms of modelindex 37. In 1GBT, resid
// 184 gives 4 atoms and 184A gives 12, so a number without an insertion code does not take in the
// residues that have one. A model number that does not exist selects nothing and is no error.
const std::vector<Count>& counts() {
  static const std::vector<Count> table = {
      {kAki, "name CA", 129},
      {kAki, "protein", 1001},
      {kAki, "water", 78},
      {kAki, "hetero", 78},
      {kUgo, "name CA", 335},
      {kUgo, "element Ca", 2},
      {kUgo, "element C*", 1995},
      {kUgo, "nucleic", 651},
      {kUgo, "protein", 2674},
      {kUgo, "ligand", 11},
      {kUgo, "chain A", 2967},
      {{"3o5r.cif", "3o5r.pdb"}, "altloc A", 144},
      {{"3o5r.cif", "3o5r.pdb"}, "altloc none", 1182},
      {{"3o5r.cif", "3o5r.pdb"}, "altloc NONE A", 1326},
      {kGbt, "resid 184A", 12},
      {kGbt, "resid 184", 4},
      {kGbt, "resid 184-188", 41},
      {{"1l2y.cif"}, "hydrogen", 150},
      {{"1l2y.cif"}, "heavy", 154},
      {{"1l2y.cif"}, "modelindex 37", 304},
      {{"1l2y.cif"}, "model 39", 0},
      {{"adk_open.pqr"}, "protein", 3341},
      {{"edge_hetatm.pdb"}, "ligand", 5},
  };
  return table;
}

TEST(QueryFormats, TreePathCountsInEveryFormat) { expect_counts(counts(), true); }

TEST(QueryFormats, PlanPathCountsInEveryFormat) {
  expect_counts(counts(), false);
  // The icode wildcard selects all 1761 atoms of 1GBT, so it also matches atoms without an
  // insertion code. The 4 atoms of "same resid" equal the count for resid 184 alone, so residue
  // 184A is not drawn in. Asking for 100000 bond steps gives 5 atoms where 2 steps give 3: the
  // walk ends when there is nothing more to reach.
  expect_counts({{kGbt, "icode *", 1761},
                 {kGbt, "same resid as (name CA and resid 184)", 4},
                 {{"3o5r.cif"}, "altloc *", 1470},
                 {{"edge_altloc.cif"}, "label_resname PRO", 14},
                 {{"edge_altloc.cif"}, "label_resname SER", 20},
                 {{"edge_hetatm.pdb"}, "bonded 2 index 0", 3},
                 {{"edge_hetatm.pdb"}, "bonded 100000 index 0", 5}},
                false);
  // The file lists no bonds: with only the file's bonds there is no bond
  // graph; with the bonds it implies, the first N has its CA and three H.
  core::ReadOptions file_bonds_only;
  file_bonds_only.file_bonds_only = true;
  // Read here and not through loaded(), whose cache holds structures read with default options
  // under the same name.
  auto bare = read_buffer(testing::read_testdata("1l2y.pdb"), "1l2y.pdb", file_bonds_only);
  ASSERT_TRUE(bare.ok());
  const Outcome o = plan_path(bare->structure.data(), "bonded index 0");
  ASSERT_TRUE(o.finding);
  EXPECT_EQ(o.finding->code, core::Code::E(4003));
  EXPECT_EQ(o.finding->context_value("required"), "bond graph");
  // The count includes the starting atom itself: N, CA and three H make 5.
  expect_counts({{{"1l2y.pdb"}, "bonded index 0", 5}}, false);
}

std::vector<std::string> structure_files() {
  std::vector<std::string> names;
  // Lists the directory, so a new test file is covered without an edit here. Packed files are left
  // out because the front door refuses them. The sort gives a fixed order, which
  // directory_iterator does not promise.
  for (const auto& entry : std::filesystem::directory_iterator(VX_TESTDATA_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name != "README.md" && !name.ends_with(".gz")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each model of a ragged ensemble is a structure of its own.
std::vector<const core::StructureData*> parts(const core::Structure& s) {
  // The pointers refer into s, so s must outlive the result; the cached structures from loaded()
  // do.
  if (const auto* ragged = s->coords.as_ragged()) {
    std::vector<const core::StructureData*> out;
    for (const auto& model : ragged->models) out.push_back(&model.data());
    return out;
  }
  return {&s.data()};
}

TEST(QueryFormats, SymbolsResolveToTheirTextsInEveryFile) {
  const Column columns[] = {Column::LabelChain,        Column::AuthChain,
                            Column::LabelResidueName,  Column::AuthResidueName,
                            Column::LabelAtomName,     Column::AuthAtomName,
                            Column::AlternateLocation, Column::Entity,
                            Column::SegmentId,         Column::InsertionCode};
  const std::vector<std::string> files = structure_files();
  // Guards against a wrong or nearly empty directory, with which the loop below would pass having
  // checked little.
  ASSERT_GT(files.size(), 30u);
  for (const std::string& file : files) {
    std::size_t atoms = 0;
    // Counts for the whole file, not for each column: the first five mismatches are printed and
    // later ones add no message, the file having failed already.
    std::size_t failures = 0;
    for (const core::StructureData* data : parts(loaded(file))) {
      query::walk(
          *data, core::AtomSelection::all(data->atom_count()), [&](const query::AtomRow& row) {
            ++atoms;
            for (const Column column : columns) {
              const auto id = query::symbol_value(*data, row, column);
              const auto text = query::text_resolved(*data, row, column);
              bool good = false;
              if (id) {
                // has_value() is needed beside the comparison, since two empty optionals compare
                // equal and an id that resolves to nothing would pass.
                good = text.has_value() && data->resolve(*id) == text;
              } else if (column == Column::AlternateLocation || column == Column::InsertionCode) {
                // No id: no alternate location or insertion code, the empty text.
                good = text == std::string_view();
              } else {
                // For the other columns a missing id has to go with a missing text; an empty text
                // is not accepted in its place.
                good = !text.has_value();
              }
              // One message per file and column is enough to find the fault.
              if (!good && failures++ < 5) {
                ADD_FAILURE() << file << " atom " << row.atom << " " << column.name() << ": id "
                              << (id ? std::string(data->resolve(*id).value_or("<unresolved>"))
                                     : "none")
                              << ", text " << (text ? std::string(*text) : "none");
              }
            }
          });
    }
    EXPECT_GT(atoms, 0u) << file;
  }
}

TEST(QueryFormats, PlanSelectsWhatTheTreeSelectsInEveryFormat) {
  // Checked locally with thousands of seeds; this many run in about a second.
  constexpr std::uint32_t kSeeds = 40;
  const char* files[] = {"1aki.cif",  "1aki.bcif", "1aki.pdb",  "1aki.mmtf", "3o5r.cif",
                         "3o5r.bcif", "3o5r.pdb",  "3o5r.mmtf", "5ugo.cif",  "5ugo.bcif",
                         "5ugo.pdb",  "5ugo.mmtf", "1GBT.cif",  "1GBT.xml",  "edge_altloc.cif"};
  for (const char* file : files) {
    const core::Structure& structure = loaded(file);
    const core::StructureData& data = structure.data();
    core::ExecutionContext execution;
    // Built once per file and given to both paths for every seed, so spatial terms are answered by
    // the same resolver on either side.
    const spatial::StructureSpatial resolver(structure, execution, std::nullopt,
                                             default_spatial_policy());
    std::size_t compared = 0;
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
      // The query depends on the seed, which the failure messages print, so a failing case can be
      // run again on its own.
      query::testing::QueryMaker maker(data, seed, true, 5);
      const std::string text = maker.query();
      const Outcome tree = tree_path(data, text, &resolver);
      // Only forms that raise nothing on this file.
      if (!tree.atoms || tree.warnings != 0) continue;
      const Outcome plan = plan_path(data, text, &resolver);
      // Running a cheaper operand first can reach an operand that the written
      // order skips after an empty result, and that one may fail: a centroid
      // of an empty target, bonds on a file without them.
      if (!plan.atoms) {
        EXPECT_TRUE(plan.finding->code == core::Code::E(5003) ||
                    plan.finding->code == core::Code::E(4003))
            << file << " seed " << seed << ": " << text << ": " << plan.finding->text();
        continue;
      }
      // Compares the atoms themselves, not just how many there are.
      EXPECT_EQ(*plan.atoms, *tree.atoms) << file << " seed " << seed << ": " << text;
      ++compared;
    }
    // Most queries raise nothing; the comparison must not be skipped wholesale.
    EXPECT_GT(compared, kSeeds / 8) << file;
  }
}

}  // namespace
}  // namespace trevanix
