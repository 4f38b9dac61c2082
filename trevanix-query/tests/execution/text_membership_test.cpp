// Text membership on symbol columns is answered by symbol: each symbol judged
// once, then a scan by symbol. It must select exactly the atoms whose own
// text, read atom by atom, a pattern matches.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/built_structure.hpp"
#include "support/evaluate.hpp"
#include "support/read_file.hpp"
#include "trevanix/query/language/glob.hpp"
#include "trevanix/query/language/predicate/helpers.hpp"
#include "trevanix/query/language/predicate/membership.hpp"
#include "trevanix/query/language/predicate/scan.hpp"
#include "trevanix/query/language/predicate/values.hpp"

namespace trevanix::query {
namespace {

std::vector<std::uint32_t> members(const core::AtomSelection& s) {
  std::vector<std::uint32_t> out;
  for (const std::uint32_t a : s) out.push_back(a);
  return out;
}

// The atoms of `domain` whose text a glob matches, read one atom at a time.
std::vector<std::uint32_t> by_text(const core::StructureData& data,
                                   const core::AtomSelection& domain, Column column,
                                   const std::vector<Glob>& globs) {
  std::vector<std::uint32_t> out;
  walk(data, domain, [&](const AtomRow& row) {
    const auto text = text_resolved(data, row, column);
    if (!text) return;
    for (const Glob& g : globs) {
      if (g.matches(*text)) {
        out.push_back(row.atom);
        return;
      }
    }
  });
  return out;
}

TEST(TextMembership, BySymbolSelectsWhatTheTextsSelect) {
  const Column columns[] = {
      Column::LabelChain,        Column::AuthChain,     Column::LabelResidueName,
      Column::AuthResidueName,   Column::LabelAtomName, Column::AuthAtomName,
      Column::AlternateLocation, Column::Entity,        Column::InsertionCode};
  std::size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(VX_TESTDATA_DIR)) {
    const std::string file = entry.path().filename().string();
    if (!testing::readable(file)) continue;
    const auto structure = testing::read_structure(file);
    if (!structure) continue;
    const core::StructureData& data = structure->data();
    if (data.coords.as_ragged() != nullptr) continue;
    const std::uint32_t n = data.atom_count();
    // All atoms, one block, and a scattered domain.
    std::vector<std::uint32_t> every_third;
    for (std::uint32_t a = 0; a < n; a += 3) every_third.push_back(a);
    const core::AtomSelection domains[] = {core::AtomSelection::all(n),
                                           core::AtomSelection::range(n / 4, n / 2 + 1),
                                           core::AtomSelection::from_sorted(every_third)};
    for (const Column column : columns) {
      std::set<std::string> texts;
      walk(data, core::AtomSelection::all(n), [&](const AtomRow& row) {
        if (const auto t = text_resolved(data, row, column); t && !t->empty()) {
          texts.insert(std::string(*t));
        }
      });
      std::vector<std::vector<std::string>> value_lists = {{"ZZQ"}, {"C*"}, {"?"}, {"[A-C]*"}};
      std::size_t k = 0;
      for (const auto& t : texts) {
        if (k++ % 5 == 0) value_lists.push_back({t, "ZZQ"});
      }
      for (const auto& values : value_lists) {
        std::vector<Glob> globs;
        for (const auto& v : values) globs.emplace_back(v);
        for (const auto& domain : domains) {
          const auto got = text_membership(data, domain, column, globs, false);
          EXPECT_EQ(members(got), by_text(data, domain, column, globs))
              << file << " " << column.name() << " " << values[0];
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 100u);
}

// Author names laid over label names are read in place, 64 atoms at a
// time: the author name where one is stored, the label name elsewhere, in
// whole words and in the bits before and after them. The readers rarely
// give this mix (a PDB file stores every author name, an mmCIF file those
// that differ), so it is built here.
TEST(TextMembership, AuthorNamesOverLabelNamesInWholeWords) {
  const char* names[] = {"N", "CA", "C", "O", "CB", "CG", "CD", "CE", "NZ", "OG"};
  testing::ChainSpec chain;
  for (std::int32_t r = 0; r < 20; ++r) {
    testing::ResidueSpec residue;
    residue.seq = r + 1;
    for (std::size_t k = 0; k < 10; ++k) {
      const std::size_t atom = static_cast<std::size_t>(r) * 10 + k;
      testing::AtomSpec a;
      a.name = names[k];
      // Word 1 has an author name on every atom, words 0, 2 and 3 on
      // some, one of them the label name of another atom.
      if (atom >= 64 && atom < 128) {
        a.auth_name = names[(k + 1) % 10];
      } else if (atom % 7 == 0) {
        a.auth_name = atom % 2 == 0 ? "XX" : "CA";
      }
      residue.atoms.push_back(a);
    }
    chain.residues.push_back(residue);
  }
  const core::StructureData data = testing::build({chain});
  ASSERT_EQ(data.atom_count(), 200U);
  std::vector<std::uint32_t> every_third;
  for (std::uint32_t a = 0; a < 200; a += 3) every_third.push_back(a);
  const core::AtomSelection domains[] = {core::AtomSelection::all(200),
                                         core::AtomSelection::range(5, 197),
                                         core::AtomSelection::from_sorted(every_third)};
  const std::vector<std::vector<std::string>> value_lists = {
      {"CA"}, {"XX"}, {"CA", "XX"}, {"N", "CB"},
      // More values than the four-at-a-time compare takes.
      {"N", "CA", "C", "O", "CB", "CG", "CD", "CE", "NZ"}};
  std::size_t selected = 0;
  for (const Column column : {Column::AuthAtomName, Column::LabelAtomName}) {
    for (const auto& values : value_lists) {
      std::vector<Glob> globs(values.begin(), values.end());
      for (const auto& domain : domains) {
        const auto expected = by_text(data, domain, column, globs);
        EXPECT_EQ(members(text_membership(data, domain, column, globs, false)), expected)
            << column.name() << " " << values[0] << " domain of " << domain.len();
        selected += expected.size();
      }
    }
  }
  // The plan path for the query text, over all atoms.
  const struct {
    const char* text;
    std::vector<std::string> values;
  } queries[] = {{"name XX", {"XX"}},
                 {"name CA XX", {"CA", "XX"}},
                 {"name N CA C O CB CG CD CE NZ", value_lists.back()}};
  for (const auto& q : queries) {
    const auto plan = testing::plan(data, q.text);
    ASSERT_TRUE(plan.atoms) << q.text;
    const std::vector<Glob> globs(q.values.begin(), q.values.end());
    EXPECT_EQ(*plan.atoms, by_text(data, domains[0], Column::AuthAtomName, globs)) << q.text;
  }
  EXPECT_GT(selected, 500U);
}

}  // namespace
}  // namespace trevanix::query
