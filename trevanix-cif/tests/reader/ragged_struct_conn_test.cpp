// struct_conn over a ragged ensemble: every row reaches every model, each
// model keeps the bonds whose partners it holds, and a partner that no model
// holds is reported once per model. The expected texts were taken from the
// reader that judged every row in every model, so that sharing the row index
// between models is shown to change nothing but the cost.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif {
namespace {

// Four models of different composition. Model 1 holds a hydrogen; model 2 a
// GLY CA in two alternate locations; model 3 two GLY N atoms under one key;
// model 4 only a water of chain B (author chain W).
const char* const kRaggedStructConnAtoms[] = {
    "1 N N . ALA A 1 1 A",  "1 CA C . ALA A 1 1 A", "1 C C . ALA A 1 1 A",  "1 O O . ALA A 1 1 A",
    "1 H H . ALA A 1 1 A",  "1 N N . GLY A 2 2 A",  "2 N N . ALA A 1 1 A",  "2 CA C . ALA A 1 1 A",
    "2 N N . GLY A 2 2 A",  "2 CA C A GLY A 2 2 A", "2 CA C B GLY A 2 2 A", "3 N N . ALA A 1 1 A",
    "3 CA C . ALA A 1 1 A", "3 C C . ALA A 1 1 A",  "3 N N . GLY A 2 2 A",  "3 N N . GLY A 2 2 A",
    "4 O O . HOH B . 5 W",
};

// Partner 1 then partner 2: label asym, comp, seq, atom, alt, auth asym, auth
// seq, symmetry.
const char* const kConnections[] = {
    "covale A ALA 1 N . A 1 1_555 A ALA 1 CA . A 1 1_555",    // in models 1-3
    "covale A ALA 1 C . A 1 1_555 A ALA 1 O . A 1 1_555",     // O in model 1 only
    "covale A ALA 1 CA . A 1 1_555 A GLY 2 N . A 2 1_555",    // not in model 4
    "covale A ALA 1 N . A 1 1_555 A ZZZ 9 X . A 9 1_555",     // partner 2 nowhere
    "covale A ALA 1 N . A 1 1_555 A ALA 1 C . A 1 2_555",     // a symmetry mate
    "hydrog A ALA 1 N . A 1 1_555 A ALA 1 CA . A 1 1_555",    // not covalent
    "covale A GLY 2 CA A A 2 1_555 A GLY 2 N . A 2 1_555",    // model 2 only
    "covale A GLY 2 CA . A 2 1_555 A ALA 1 N . A 1 1_555",    // no CA without alt
    "covale A GLY 2 N . A 2 1_555 A ALA 1 CA . A 1 1_555",    // ambiguous in model 3
    "metalc ? HOH ? O . W 5 1_555 A ALA 1 N . A 1 1_555",     // by author, apart
    "disulf A ALA 1 H . A 1 1_555 A ALA 1 N . A 1 1_555",     // a hydrogen
    "covale A ALA 1 N . A 1 . A ALA 1 CA . A 1 .",            // null symmetry
    "covale A ALA 1 N . A 1 1_555 A ALA 1 N Q A 1 1_555",     // unknown alt text
};

std::string file_of(const std::vector<std::string>& atoms, const std::vector<std::string>& conns) {
  std::string text =
      "data_T\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.pdbx_PDB_model_num\n"
      "_atom_site.label_atom_id\n_atom_site.type_symbol\n_atom_site.label_alt_id\n"
      "_atom_site.label_comp_id\n_atom_site.label_asym_id\n_atom_site.label_seq_id\n"
      "_atom_site.auth_seq_id\n_atom_site.auth_asym_id\n_atom_site.Cartn_x\n"
      "_atom_site.Cartn_y\n_atom_site.Cartn_z\n";
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    text += "ATOM " + std::to_string(i + 1) + " " + atoms[i] + " " + std::to_string(i) +
            ".0 1.0 2.0\n";
  }
  text +=
      "loop_\n_struct_conn.id\n_struct_conn.conn_type_id\n"
      "_struct_conn.ptnr1_label_asym_id\n_struct_conn.ptnr1_label_comp_id\n"
      "_struct_conn.ptnr1_label_seq_id\n_struct_conn.ptnr1_label_atom_id\n"
      "_struct_conn.pdbx_ptnr1_label_alt_id\n_struct_conn.ptnr1_auth_asym_id\n"
      "_struct_conn.ptnr1_auth_seq_id\n_struct_conn.ptnr1_symmetry\n"
      "_struct_conn.ptnr2_label_asym_id\n_struct_conn.ptnr2_label_comp_id\n"
      "_struct_conn.ptnr2_label_seq_id\n_struct_conn.ptnr2_label_atom_id\n"
      "_struct_conn.pdbx_ptnr2_label_alt_id\n_struct_conn.ptnr2_auth_asym_id\n"
      "_struct_conn.ptnr2_auth_seq_id\n_struct_conn.ptnr2_symmetry\n";
  for (std::size_t i = 0; i < conns.size(); ++i) {
    text += "c" + std::to_string(i + 1) + " " + conns[i] + "\n";
  }
  return text;
}

// Each model's bonds as atom pairs, then every finding.
std::string outcome(std::string_view text, const core::ReadOptions& options) {
  const auto result = read_with_metadata(text, options);
  if (!result.ok()) return "failed " + core::debug_text(result.error());
  std::string out;
  const auto* ragged = result->structure.data().coords.as_ragged();
  if (ragged == nullptr) return "not ragged";
  for (const core::Structure& model : ragged->models) {
    out += "[";
    const auto& bonds = model.data().bonds;
    for (std::size_t b = 0; b < bonds.size(); ++b) {
      out += " " + std::to_string(bonds.atom_a()[b]) + "-" + std::to_string(bonds.atom_b()[b]);
    }
    out += " ]";
  }
  for (const core::Diagnostic& d : result->findings) {
    // The struct_conn findings are the many; the rest name their category.
    const std::string category = d.category.value_or("");
    const std::string code = d.code.text().substr(d.code.text().find('-') + 1);
    out += " " + code + (category == "struct_conn" ? "" : "@" + category) + ":" +
           std::to_string(d.row);
  }
  return out;
}

TEST(RaggedStructConn, EachModelKeepsWhatItHoldsAndFindingsStayAsTheyWere) {
  const std::vector<std::string> atoms(std::begin(kRaggedStructConnAtoms),
                                       std::end(kRaggedStructConnAtoms));
  const std::vector<std::string> conns(std::begin(kConnections), std::end(kConnections));
  struct Case {
    const char* name;
    bool skip_hydrogens;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"four models", false,
       "[ 0-1 0-4 1-5 2-3 ][ 0-1 1-2 2-3 ][ 0-1 ][ ]"
       " E3006:2 E3006:6 E3006:8 E3006:3 E3006:7 E3006:9 E3006:12 E3006:3 E3006:7"
       " E3006:9 E3006:12 E3006:3 E3006:7 E3006:9 E3006:12 E3006:3 E3006:7 E3006:9"
       " E3006:12 E3015@atom_site:15"},
      {"hydrogens skipped", true,
       "[ 0-1 1-4 2-3 ][ 0-1 1-2 2-3 ][ 0-1 ][ ]"
       " E3006:2 E3006:6 E3006:8 E3006:3 E3006:7 E3006:9 E3006:12 E3006:3 E3006:7"
       " E3006:9 E3006:10 E3006:12 E3006:3 E3006:7 E3006:9 E3006:10 E3006:12 E3006:3"
       " E3006:7 E3006:9 E3006:10 E3006:12 E3015@atom_site:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::ReadOptions options;
    options.strictness = core::Strictness::Recover;
    options.skip_hydrogens = c.skip_hydrogens;
    EXPECT_EQ(outcome(file_of(atoms, conns), options), c.expected);
  }
}

// More unresolved rows than the ceiling of findings: which ones are kept, and
// how many are counted as suppressed, stays as it was.
TEST(RaggedStructConn, FindingsAtTheCeilingStayAsTheyWere) {
  std::vector<std::string> atoms;
  for (int m = 1; m <= 3; ++m) {
    for (int k = 0; k < m; ++k) {
      atoms.push_back(std::to_string(m) + " N N . ALA A " + std::to_string(k + 1) + " " +
                      std::to_string(k + 1) + " A");
    }
  }
  std::vector<std::string> conns;
  for (int r = 0; r < 9'000; ++r) {
    const std::string seq = std::to_string(r % 5 + 1);
    conns.push_back("covale A ALA " + seq + " N . A " + seq + " 1_555 A ALA 1 N . A 1 1_555");
  }
  core::ReadOptions options;
  options.strictness = core::Strictness::Recover;
  const auto result = read_with_metadata(file_of(atoms, conns), options);
  ASSERT_TRUE(result.ok()) << core::debug_text(result.error());
  const core::Findings& findings = result->findings;
  std::uint64_t rows = 0;
  std::uint64_t mix = 0;
  for (const core::Diagnostic& d : findings) {
    const std::uint64_t row = d.row;
    rows += row;
    mix = mix * 1'000'003 + row + 1;
  }
  EXPECT_EQ(findings.size(), 10'001u);  // the ceiling and the suppression note
  EXPECT_EQ(findings.suppressed(), 803u);
  EXPECT_EQ(rows, 42'189'009u);
  EXPECT_EQ(mix, 1'447'871'687'216'482'648u);
}

}  // namespace
}  // namespace trevanix::cif
