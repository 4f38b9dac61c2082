// Structures of every other reader, written as BinaryCIF and read back with
// the BinaryCIF reader: each model must come back atom for atom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/write_bcif.hpp"

namespace trevanix {
namespace {

using testing::read_testdata;
using testing::texts;

// Halves away from zero, as the writer rounds.
double rounded(double value, int decimals) {
  // A worked case with an exact half: 0.125 at 2 places scales to 12.5, rounds to 13 and gives
  // 0.13, while -0.125 gives -0.13.
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

// The writer keeps `decimals` places; the reader stores 32-bit floats.
bool written_as(std::optional<float> original, std::optional<float> decoded, int decimals) {
  // Presence has to agree before values are looked at. Once this check and the next have passed,
  // both optionals hold a value and may be dereferenced.
  if (original.has_value() != decoded.has_value()) return false;
  if (!original) return true;
  // An unrecorded position is written absent and read back as NaN.
  if (!std::isfinite(*original)) return !std::isfinite(*decoded);
  // The original is rounded before comparing, so the digits the writer drops do not count as a
  // difference.
  const double expected = rounded(*original, decimals);
  // The allowance is 1e-6 up to magnitude 1 and grows with the value above it, because a 32-bit
  // float spaces its values wider there: 50.25 gets about 5e-5. A decoded NaN against a finite
  // original makes the comparison false and so counts as a mismatch.
  return std::abs(*decoded - expected) <= 1e-6 * std::max(1.0, std::abs(expected));
}

std::string shown(std::optional<float> value) { return value ? std::to_string(*value) : "none"; }

// The chain row of every residue of a model.
std::vector<std::size_t> chain_of_residue(const core::StructureData& data) {
  const core::ChainTable& chains = data.topology.chains;
  // Each residue starts at chains.len(), one past the last row, which stands for "in no chain".
  // Users of this vector must test for that value before indexing the chain table.
  std::vector<std::size_t> out(data.topology.residues.len(), chains.len());
  for (std::size_t c = 0; c < chains.len(); ++c) {
    // The sum is taken in std::size_t and clamped to the residue count, so a chain range running
    // past the table cannot write beyond the vector. First residue 3 with count 4 fills rows 3 to
    // 6.
    const std::size_t end = std::min<std::size_t>(
        std::size_t{chains.first_residue[c]} + chains.residue_count[c], out.size());
    // Where two chains claim the same residue, the later row wins.
    for (std::size_t r = chains.first_residue[c]; r < end; ++r) out[r] = c;
  }
  return out;
}

// What the writer keeps of one atom beside its position, occupancy and B.
struct AtomFacts {
  // The views own no text, so the structure they were taken from has to outlive these facts.
  std::optional<std::string_view> name, alt, component, ins_code, auth_chain;
  std::optional<std::uint8_t> element;
  core::OptionalI32 label_seq, auth_seq;
  bool het = false;

  // The defaulted comparison covers each field, so a new field joins the check by itself. An
  // absent text and a present but empty one are unequal.
  friend bool operator==(const AtomFacts&, const AtomFacts&) = default;
};

std::string describe(const AtomFacts& f) {
  // Present text is quoted and absent text is a bare none, so an empty string stays
  // distinguishable in a failure message.
  const auto text = [](std::optional<std::string_view> t) {
    return t ? "'" + std::string(*t) + "'" : "none";
  };
  const auto number = [](core::OptionalI32 n) {
    return n.has_value() ? std::to_string(n.raw()) : "none";
  };
  return "name " + text(f.name) + " alt " + text(f.alt) + " component " + text(f.component) +
         " element " + (f.element ? std::to_string(*f.element) : "none") + " seq " +
         number(f.label_seq) + "/" + number(f.auth_seq) + " ins " + text(f.ins_code) +
         " auth chain " + text(f.auth_chain) + (f.het ? " het" : "");
}

// The chains argument must come from chain_of_residue on this same structure, since it is indexed
// by residue row.
AtomFacts facts_of(const core::Structure& s, const std::vector<std::size_t>& chains,
                   core::AtomIndex atom) {
  const core::AtomRef ref(s, atom);
  // Values are given by position in the field order of AtomFacts, so reordering those fields needs
  // the same change here. An atom without a residue keeps the blanks.
  AtomFacts f{ref.name(), ref.alt_label(), ref.component_name(), {}, {}, {}, {}, {}, false};
  const auto chunks = s->chunk_list();
  // Elements are stored per chunk and indexed from the chunk's start: atom 130 in a chunk starting
  // at 100 is its element 30.
  if (const auto at = core::chunk_of(chunks, atom))
    f.element = chunks[*at].element_at(atom - chunks[*at].atoms.start);
  if (const auto residue = ref.residue()) {
    const std::uint32_t r = residue->index();
    const core::ResidueTable& residues = s->topology.residues;
    f.label_seq = residues.label_seq_id[r];
    // Author values are compared as reading gives them: where none is kept
    // apart, the label's (the writer writes that one).
    f.auth_seq = residues.auth_seq_id[r].has_value() ? residues.auth_seq_id[r] : f.label_seq;
    f.ins_code = residue->ins_code();
    f.het = residues.het.get(r);
    // The second test rejects the "in no chain" value set by chain_of_residue, which leaves the
    // author chain absent.
    if (r < chains.size() && chains[r] < s->topology.chains.len()) {
      const core::ChainRef chain(s, static_cast<core::ChainIndex>(chains[r]));
      f.auth_chain = chain.auth_label();
      // A blank PDB chain id is an empty author label, which counts as none.
      if (!f.auth_chain || f.auth_chain->empty()) f.auth_chain = chain.label();
    }
  }
  return f;
}

std::optional<std::string_view> chain_label(const core::Structure& s,
                                            const std::vector<std::size_t>& chains,
                                            core::AtomIndex atom) {
  // An atom without a residue, or whose residue is in no chain, yields no label instead of an
  // out-of-range chain lookup.
  const auto residue = core::AtomRef(s, atom).residue();
  if (!residue || residue->index() >= chains.size() ||
      chains[residue->index()] >= s->topology.chains.len()) {
    return std::nullopt;
  }
  return core::ChainRef(s, static_cast<core::ChainIndex>(chains[residue->index()])).label();
}

// Whether an earlier chain of the model carries the atom's chain label: the
// writer gives such a chain, and a chain without label, a generated label.
bool keeps_its_label(const core::Structure& s, const std::vector<std::size_t>& chains,
                     core::AtomIndex atom) {
  const auto residue = core::AtomRef(s, atom).residue();
  if (!residue || residue->index() >= chains.size()) return false;
  const std::size_t c = chains[residue->index()];
  const core::ChainTable& table = s->topology.chains;
  if (c >= table.len()) return false;
  const auto label = s.resolve(table.label_asym_id[c]);
  if (!label || label->empty()) return false;
  // Only the first chain with a given label keeps it. With labels A, B, A, rows 0 and 1 return
  // true and row 2 returns false.
  for (std::size_t earlier = 0; earlier < c; ++earlier) {
    if (table.label_asym_id[earlier] == table.label_asym_id[c]) return false;
  }
  return true;
}

using BondKey = std::tuple<core::AtomIndex, core::AtomIndex, core::BondOrder>;

// Polymeric has no struct_conn spelling and is read back Unknown.
std::vector<BondKey> bonds_of(const core::StructureData& data) {
  std::vector<BondKey> out;
  for (std::size_t k = 0; k < data.bonds.size(); ++k) {
    const core::AtomIndex a = data.bonds.atom_a()[k];
    const core::AtomIndex b = data.bonds.atom_b()[k];
    core::BondOrder order = data.bonds.order()[k];
    if (order == core::BondOrder::Polymeric) order = core::BondOrder::Unknown;
    // The smaller atom index goes first, so a bond stored as 7-3 and one stored as 3-7 give the
    // same key.
    out.emplace_back(std::min(a, b), std::max(a, b), order);
  }
  // Sorting removes the influence of table order. Duplicates stay, so a bond that comes back twice
  // still makes the lists differ.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<core::ModelSnapshot> models_of(const core::Structure& s) {
  std::vector<core::ModelSnapshot> out;
  // A structure with an empty model table is still asked for model 0.
  const std::size_t count = std::max<std::size_t>(1, s->topology.models.len());
  for (std::uint32_t m = 0; m < count; ++m) {
    // A model that yields no snapshot is skipped, so an index into the result is a position in
    // this list. The test compares list lengths before pairing entries.
    if (auto snapshot = s.model_snapshot(m)) out.push_back(std::move(*snapshot));
  }
  return out;
}

// A failed ASSERT in here returns from this function only, so the test goes on to the next model.
void expect_same_model(const core::ModelSnapshot& original, const core::ModelSnapshot& decoded,
                       const std::string& where) {
  const core::Structure& a = original.structure;
  const core::Structure& b = decoded.structure;
  ASSERT_EQ(a.atom_count(), b.atom_count()) << where;
  const auto chains_a = chain_of_residue(a.data());
  const auto chains_b = chain_of_residue(b.data());
  const auto pa = a.model_positions(original.model);
  const auto pb = b.model_positions(decoded.model);
  ASSERT_TRUE(pa && pb) << where;
  // The axis loop below indexes both position arrays by atom, so each must cover the whole atom
  // count. Longer arrays are accepted.
  ASSERT_GE(pa->size(), a.atom_count()) << where;
  ASSERT_GE(pb->size(), b.atom_count()) << where;
  int failures = 0;
  // Reporting stops after five differing atoms per model, which keeps a systematic error readable.
  // All differences of one atom are gathered into a single failure.
  for (core::AtomIndex i = 0; i < a.atom_count() && failures < 5; ++i) {
    std::string wrong;
    AtomFacts fa = facts_of(a, chains_a, i);
    const AtomFacts fb = facts_of(b, chains_b, i);
    // A chain without label or author label is written with a generated
    // label, which its author label then repeats.
    if ((!fa.auth_chain || fa.auth_chain->empty()) && !keeps_its_label(a, chains_a, i)) {
      // The generated label cannot be known beforehand, so the expected author chain is taken from
      // the decoded label. What is checked is that the two agree on the decoded side.
      fa.auth_chain = chain_label(b, chains_b, i);
    }
    if (!(fa == fb)) wrong += "\n  was  " + describe(fa) + "\n  read " + describe(fb);
    const auto label = chain_label(b, chains_b, i);
    // A kept label must return exactly. For a generated one only its presence is required, as its
    // spelling is the writer's choice.
    if (keeps_its_label(a, chains_a, i) ? chain_label(a, chains_a, i) != label
                                        : !label || label->empty()) {
      wrong += "\n  chain label " + std::string(label.value_or("none"));
    }
    // Both columns are held to two places: a B factor of 20.375 has to come back as 20.38.
    for (const auto& [name, x, y] :
         {std::tuple("occupancy", core::AtomRef(a, i).occupancy(), core::AtomRef(b, i).occupancy()),
          std::tuple("B", core::AtomRef(a, i).b_factor(), core::AtomRef(b, i).b_factor())}) {
      if (!written_as(x, y, 2))
        wrong += std::string("\n  ") + name + " " + shown(x) + " read " + shown(y);
    }
    // Coordinates are held to three places, so 1.0625 has to come back as 1.063.
    for (int k = 0; k < 3; ++k) {
      const float u = (*pa)[i][k];
      const float v = (*pb)[i][k];
      if (!written_as(u, v, 3))
        wrong += "\n  axis " + std::to_string(k) + " " + shown(u) + " read " + shown(v);
    }
    if (!wrong.empty()) {
      ADD_FAILURE() << where << " atom " << i << wrong;
      ++failures;
    }
  }
  // Bond keys hold atom indices, so this comparison relies on atom order surviving the round trip.
  EXPECT_EQ(bonds_of(a.data()), bonds_of(b.data())) << where;
}

struct Case {
  const char* file;
  core::Format format;
};

TEST(ReaderRoundTrip, EveryReaderStructureComesBackFromBinaryCif) {
  using core::Format;
  const std::vector<Case> cases = {
      {"1aki.pdb", Format::Pdb},
      {"1l2y.pdb", Format::Pdb},
      {"2axd.pdb", Format::Pdb},
      {"2d0f.pdb", Format::Pdb},
      {"3o5r.pdb", Format::Pdb},
      {"5ugo.pdb", Format::Pdb},
      {"edge_hetatm.pdb", Format::Pdb},
      {"adk_open.pqr", Format::Pqr},
      {"pdbqt_inputpdbqt.pdbqt", Format::Pdbqt},
      {"173D.mmtf", Format::Mmtf},
      {"1aki.mmtf", Format::Mmtf},
      {"1l2y.mmtf", Format::Mmtf},
      {"1ubq-less-optional.mmtf", Format::Mmtf},
      {"2axd.mmtf", Format::Mmtf},
      {"2d0f.mmtf", Format::Mmtf},
      {"3NJW-onlyrequired.mmtf", Format::Mmtf},
      {"3o5r.mmtf", Format::Mmtf},
      {"5ugo.mmtf", Format::Mmtf},
      {"1GBT.xml", Format::Pdbml},
  };
  for (const Case& c : cases) {
    // Adds the file name to failures raised in this iteration, including those from the helpers.
    SCOPED_TRACE(c.file);
    core::ReadOptions options;
    // The source format is stated explicitly here, while the read back further down runs on
    // default options.
    options.format = c.format;
    auto read = read_buffer(read_testdata(c.file), c.file, options);
    // This ASSERT sits in the test body, so a file that cannot be read ends the whole test and the
    // later files are not tried.
    ASSERT_TRUE(read.ok()) << texts(read.error());
    const core::Structure& original = read->structure;

    auto bytes = write_bcif_for_engine(handle::Structure(original));
    ASSERT_TRUE(bytes.ok()) << texts(bytes.error());
    // Read back as the engine reads it, inferring again the bonds the
    // writer left out.
    auto again = read_buffer(std::span<const std::uint8_t>(*bytes), "structure.bcif", core::ReadOptions{});
    ASSERT_TRUE(again.ok()) << texts(again.error());
    const core::Structure& decoded = again->structure;
    // A read can succeed and still carry findings, so a lost bond has to be looked for here.
    for (const core::Diagnostic& d : again->findings) {
      EXPECT_NE(d.code, core::Code::E(3006)) << "a bond was lost: " << d.text();
    }

    // Either both sides hold ragged coordinates or neither does.
    EXPECT_EQ(original->coords.as_ragged() != nullptr, decoded->coords.as_ragged() != nullptr);
    const auto numbers = [](const core::Structure& s) {
      const auto values = s->topology.models.model_num.values();
      return std::vector<std::int32_t>(values.begin(), values.end());
    };
    EXPECT_EQ(numbers(original), numbers(decoded));
    const auto before = models_of(original);
    const auto after = models_of(decoded);
    ASSERT_EQ(before.size(), after.size());
    // Two empty lists would pass the size check without a single atom being compared.
    ASSERT_FALSE(before.empty());
    for (std::size_t m = 0; m < before.size(); ++m) {
      expect_same_model(before[m], after[m], std::string(c.file) + " model " + std::to_string(m));
    }
  }
}

}  // namespace
}  // namespace trevanix
