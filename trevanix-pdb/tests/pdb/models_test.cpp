// MODEL and ENDMDL, dense frames and ragged ensembles.
#include <gtest/gtest.h>

#include <functional>

#include "test_support.hpp"
#include "trevanix/core/validate/validate.hpp"
#include "trevanix/pdb/pdb/header_records.hpp"

namespace trevanix::pdb::test {
namespace {

// Right-aligns the serial in the four columns after the ten-character record start: "1" gets three
// blanks before it. A longer serial is written whole.
std::string model_line(std::string_view serial) {
  std::string line = "MODEL     ";
  std::string s(serial);
  line += std::string(s.size() < 4 ? 4 - s.size() : 0, ' ') + s;
  return line + "\n";
}

// Two atoms in one residue; `shift` moves the coordinates only.
std::string atoms(double shift, const std::function<void(AtomLine&, AtomLine&)>& edit = {}) {
  AtomLine a;
  AtomLine b;
  b.serial = 2;
  b.name = " CB ";
  char x[16];
  std::snprintf(x, sizeof x, "%.3f", 1.0 + shift);
  a.x = x;
  b.x = x;
  // The edit runs last, so it can also replace the coordinate just set.
  if (edit) edit(a, b);
  return a.text() + b.text();
}

// The edit reaches the second model alone. Its x is 2.000 against 1.000 in the first, so without
// an edit the models differ in coordinates and nothing else.
std::string two_models(const std::function<void(AtomLine&, AtomLine&)>& edit = {}) {
  return model_line("1") + atoms(0.0) + "ENDMDL\n" + model_line("2") + atoms(1.0, edit) +
         "ENDMDL\nEND\n";
}

TEST(PdbModels, NoModelRecordsGiveModelOne) {
  const auto r = read_text(atoms(0.0));
  ASSERT_TRUE(r.ok());
  const auto& s = r.value().structure;
  ASSERT_TRUE(s->coords.as_single());
  ASSERT_EQ(s->topology.models.len(), 1u);
  EXPECT_EQ(s->topology.models.model_num[0], 1);
  EXPECT_EQ(s->topology.models.chain_count[0], 1u);
}

// Frames share one topology: the two atoms, their residue and their chain are counted once,
// however many models there are, and each frame adds positions only. The second model still
// reports one chain, the shared one.
TEST(PdbModels, IdenticalModelsAreDenseFrames) {
  const auto r = read_text(two_models());
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  const auto& s = r.value().structure;
  const auto* dense = s->coords.as_dense();
  ASSERT_NE(dense, nullptr);
  ASSERT_EQ(dense->frames.size(), 2u);
  EXPECT_EQ(s.atom_count(), 2u);
  EXPECT_EQ(s->topology.residues.len(), 1u);
  EXPECT_EQ(s->topology.chains.len(), 1u);
  EXPECT_EQ(s.model_positions(0)->flat()[0], 1.0f);
  EXPECT_EQ(s.model_positions(1)->flat()[0], 2.0f);
  EXPECT_EQ(s->topology.models.model_num[1], 2);
  EXPECT_EQ(s->topology.models.chain_count[1], 1u);
}

// Each case changes one property in the second model, and that alone must rule out dense frames.
// Residue and chain properties are changed on both atoms, so the pair stays together in one
// residue and nothing but the named property differs. Turning a record into REMARK removes the
// atom.
TEST(PdbModels, AnyDifferenceMakesARaggedEnsemble) {
  using Edit = std::function<void(AtomLine&, AtomLine&)>;
  const std::pair<std::string_view, Edit> cases[] = {
      {"b-factor", [](AtomLine&, AtomLine& b) { b.b_factor = "11.00"; }},
      {"occupancy", [](AtomLine& a, AtomLine&) { a.occupancy = "0.99"; }},
      {"occupancy recorded", [](AtomLine& a, AtomLine&) { a.occupancy = ""; }},
      {"serial", [](AtomLine&, AtomLine& b) { b.serial = 3; }},
      {"name", [](AtomLine&, AtomLine& b) { b.name = " CG "; }},
      {"element", [](AtomLine&, AtomLine& b) { b.element = " N"; }},
      {"alt loc", [](AtomLine& a, AtomLine&) { a.alt = 'A'; }},
      {"residue name", [](AtomLine& a, AtomLine& b) { a.res_name = b.res_name = "GLY"; }},
      {"residue number", [](AtomLine& a, AtomLine& b) { a.res_num = b.res_num = "2"; }},
      {"insertion code", [](AtomLine& a, AtomLine& b) { a.ins = b.ins = 'A'; }},
      {"chain", [](AtomLine& a, AtomLine& b) { a.chain = b.chain = 'B'; }},
      {"hetero", [](AtomLine& a, AtomLine& b) { a.record = b.record = "HETATM"; }},
      {"one atom less", [](AtomLine&, AtomLine& b) { b.record = "REMARK"; }},
  };
  for (const auto& [what, edit] : cases) {
    const auto r = read_text(two_models(edit));
    ASSERT_TRUE(r.ok()) << what << describe(findings_of(r));
    const auto& s = r.value().structure;
    const auto* ragged = s->coords.as_ragged();
    ASSERT_NE(ragged, nullptr) << what;
    ASSERT_EQ(ragged->models.size(), 2u) << what;
    EXPECT_EQ(s->topology.models.len(), 2u);
    // In the ragged form the outer structure keeps the list of models but has no chains or atoms
    // of its own; these live in the structures under `ragged->models`.
    EXPECT_EQ(s->topology.models.chain_count[1], 0u);
    EXPECT_EQ(s->topology.models.model_num[1], 2);
    EXPECT_EQ(s->topology.chains.len(), 0u);
    EXPECT_EQ(s.atom_count(), 0u);
    EXPECT_EQ(ragged->models[0].atom_count(), 2u) << what;
    EXPECT_EQ(ragged->models[1]->topology.models.model_num[0], 2);
    // The x of the second model shows that its own coordinates were kept, not a copy of the first
    // model's.
    EXPECT_EQ(ragged->models[1].positions()[0][0], 2.0f) << what;
  }
  // One atom more in the second model.
  const auto more = read_text(model_line("1") + atoms(0.0) + model_line("2") + atoms(1.0) +
                              atoms(2.0));
  ASSERT_TRUE(more.ok());
  ASSERT_TRUE(more.value().structure->coords.as_ragged());
  // No MODEL or ENDMDL record separates the last two blocks, so both belong to model 2: 2 + 2
  // atoms.
  EXPECT_EQ(more.value().structure->coords.as_ragged()->models[1].atom_count(), 4u);
}

// A serial that cannot be read becomes 0 with one finding, and the read goes on at strictness 2.
// The letter form "A000" is not accepted here. "99999" gives 9999 because the field is four
// columns wide and the fifth digit lies outside it. The expected number 0 also marks the cases
// that must raise the finding.
TEST(PdbModels, ModelSerials) {
  const std::pair<std::string_view, std::int32_t> cases[] = {
      {"-3", -3}, {"+12", 12}, {"A000", 0}, {"", 0}, {"1.5", 0}, {"-", 0}, {"99999", 9999}};
  for (const auto& [serial, number] : cases) {
    std::string line = "MODEL     " + std::string(serial) + "\n";
    const auto r = read_text(line + atoms(0.0), options(2));
    ASSERT_TRUE(r.ok()) << serial;
    EXPECT_EQ(r.value().structure->topology.models.model_num[0], number) << serial;
    const auto bad = with_message(r, "MODEL serial is absent or outside the supported range");
    EXPECT_EQ(bad.size(), number == 0 ? 1u : 0u) << serial;
    if (!bad.empty()) {
      EXPECT_EQ(bad[0]->code, core::Code::E(1202));
    }
  }
}

// Models after the first are skipped, so the renamed atom in model 5 cannot make the ensemble
// ragged. Their MODEL records are still checked, and CONECT records after them still bond the
// atoms that were kept.
TEST(PdbModels, FirstModelOnly) {
  core::ReadOptions o = options();
  o.first_model_only = true;
  const std::string text = model_line("4") + atoms(0.0) + "ENDMDL\n" + model_line("5") +
                           atoms(1.0, [](AtomLine&, AtomLine& b) { b.name = " XX "; }) +
                           "MODEL     bad\n" + atoms(2.0) + "CONECT    1    2\n";
  const auto r = read_text(text, o);
  ASSERT_FALSE(r.ok());  // the bad serial still raises its finding
  o.strictness = core::Strictness::Recover;
  const auto kept = read_text(text, o);
  ASSERT_TRUE(kept.ok());
  const auto& s = kept.value().structure;
  ASSERT_TRUE(s->coords.as_single());
  EXPECT_EQ(s.atom_count(), 2u);
  ASSERT_EQ(s->topology.models.len(), 1u);
  // The first model keeps the serial from the file; it is not renumbered to 1.
  EXPECT_EQ(s->topology.models.model_num[0], 4);
  EXPECT_EQ(s->bonds.size(), 1u);
  EXPECT_EQ(with_code(kept, core::Code::E(1202)).size(), 1u);
}

TEST(PdbModels, AtomsAfterEndmdl) {
  // Dense: the atoms still belong to the model just ended.
  const auto dense = read_text(model_line("1") + atoms(0.0) + "ENDMDL\n" + model_line("2") +
                               atoms(1.0) + "ENDMDL\n");
  ASSERT_TRUE(dense.value().structure->coords.as_dense());
  const auto first_pass =
      read_text(model_line("1") + atoms(0.0) + "ENDMDL\n" + model_line("2") +
                atoms(1.0, [](AtomLine&, AtomLine& b) { b.record = "REMARK"; }) + "ENDMDL\n" +
                atoms(2.0, [](AtomLine& a, AtomLine&) { a.record = "REMARK"; }));
  // Model 2 is one atom short before ENDMDL and complete after it; in the
  // first pass that counts as a match.
  ASSERT_TRUE(first_pass.ok());
  ASSERT_TRUE(first_pass.value().structure->coords.as_dense());

  // Ragged: the atoms after ENDMDL form a model of their own, numbered 1.
  const auto ragged = read_text(model_line("7") + atoms(0.0) + "ENDMDL\n" + model_line("8") +
                                atoms(1.0, [](AtomLine&, AtomLine& b) { b.b_factor = "1.0"; }) +
                                "ENDMDL\n" + atoms(2.0));
  ASSERT_TRUE(ragged.ok()) << describe(findings_of(ragged));
  const auto& s = ragged.value().structure;
  ASSERT_TRUE(s->coords.as_ragged());
  // Two MODEL records but three models: the changed B-factor in model 8 rules out dense frames,
  // and the trailing atoms then have no model to join.
  ASSERT_EQ(s->coords.as_ragged()->models.size(), 3u);
  EXPECT_EQ(s->topology.models.model_num[0], 7);
  EXPECT_EQ(s->topology.models.model_num[1], 8);
  EXPECT_EQ(s->topology.models.model_num[2], 1);
}

// Model 1 has no atoms, and the atoms of model 2 do not make up for it.
TEST(PdbModels, EmptyModelFailsTheRead) {
  const auto r = read_text(model_line("1") + model_line("2") + atoms(0.0) + "ENDMDL\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(with_message(r, "the file contains no coordinate records").size(), 1u);
}

// The changed B-factor forces the ragged form, where each model is a structure of its own. Bonds,
// entry id, cell and header records that come after the last ENDMDL must therefore be given to
// each of them, and the entry id, cell and headers to the outer structure as well. Serial 9
// belongs to no atom, so that CONECT pair stays unresolved in both models.
TEST(PdbModels, HeadersAndConectAfterTheLastModelReachEveryModel) {
  const std::string text =
      model_line("1") + atoms(0.0) + "ENDMDL\n" + model_line("2") +
      atoms(1.0, [](AtomLine&, AtomLine& b) { b.b_factor = "1.0"; }) + "ENDMDL\n" +
      "CONECT    1    2\nCONECT    1    9\n" + "HEADER" + std::string(56, ' ') + "1ABC\n" +
      "CRYST1   10.000   20.000   30.000  90.00  90.00  90.00 P 1\n";
  const auto r = read_text(text, options(2));
  ASSERT_TRUE(r.ok()) << describe(findings_of(r));
  const auto& s = r.value().structure;
  const auto* ragged = s->coords.as_ragged();
  ASSERT_TRUE(ragged);
  for (const auto& m : ragged->models) {
    EXPECT_EQ(m->bonds.size(), 1u);
    EXPECT_EQ(m->entry.id, std::optional<std::string>("1ABC"));
    ASSERT_TRUE(m->cell);
    EXPECT_EQ(m->extensions.get_as<PdbHeaders>(kPdbHeadersKey)->records().size(), 2u);
  }
  EXPECT_EQ(s->entry.id, std::optional<std::string>("1ABC"));
  EXPECT_EQ(s->cell, ragged->models[0]->cell);
  EXPECT_NE(s->extensions.get_as<PdbHeaders>(kPdbHeadersKey), nullptr);
  // Each model reports its own unresolved pair; the first pass's are gone.
  EXPECT_EQ(with_code(r, core::Code::E(3006)).size(), 2u);
}

// The last atoms follow without a new MODEL record, so model 2 has four atoms against two and the
// ensemble is ragged. One failing model fails the whole read, although the first is sound, and its
// finding must appear exactly once.
TEST(PdbModels, RaggedModelFailureFailsTheRead) {
  // The second model's bad coordinate fails that model at strictness 1.
  const auto r = read_text(model_line("1") + atoms(0.0) + model_line("2") +
                           atoms(1.0, [](AtomLine&, AtomLine& b) { b.x = "?"; }) + atoms(3.0));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(with_message(r, "a coordinate could not be read").size(), 1u);
}

// A blank coordinate leaves the atom without a position. Missing in one model only, it counts as a
// difference and the result is ragged; missing for the same atom in both, the models still match
// and stay dense. Strictness 1 refuses the file in each case.
TEST(PdbModels, AnUnrecordedPositionInOneModelMakesItRagged) {
  using Edit = std::function<void(AtomLine&, AtomLine&)>;
  const Edit blank = [](AtomLine&, AtomLine& b) { b.x = ""; };
  const Edit none = {};
  const struct {
    const char* what;
    Edit first, second;
    bool dense;
  } cases[] = {
      {"in the second model", none, blank, false},
      {"in the first model", blank, none, false},
      {"in both", blank, blank, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = model_line("1") + atoms(0.0, c.first) + "ENDMDL\n" + model_line("2") +
                             atoms(1.0, c.second) + "ENDMDL\n";
    EXPECT_FALSE(read_text(text, options(1)).ok());
    const auto r = read_text(text, options(2));
    ASSERT_TRUE(r.ok()) << describe(findings_of(r));
    const auto& s = r.value().structure;
    EXPECT_EQ(s->coords.as_dense() != nullptr, c.dense);
    EXPECT_TRUE(core::validate(s.data()).empty()) << describe(core::validate(s.data()));
    if (const auto* ragged = s->coords.as_ragged()) {
      ASSERT_EQ(ragged->models.size(), 2u);
      // An empty function converts to false, so `!c.first` is true for a model that was not
      // edited, which is where the second atom must have its position.
      EXPECT_EQ(core::AtomRef(ragged->models[0], 1).position().has_value(), !c.first);
      EXPECT_EQ(core::AtomRef(ragged->models[1], 1).position().has_value(), !c.second);
      // The blank belongs to the second atom; the first atom of the same model keeps its x of 2.0.
      EXPECT_EQ(ragged->models[1].positions()[0][0], 2.0f);
    }
  }
}

}  // namespace
}  // namespace trevanix::pdb::test
