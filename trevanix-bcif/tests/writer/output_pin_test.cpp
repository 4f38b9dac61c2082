// The exact bytes the writer produces for a set of structures, pinned by
// size and hash: a change in how the writer walks or encodes may make it
// faster, never change a byte. The cases cover every coordinate store, the
// absent kinds of the columns, positions that are missing in some frames
// only, a walk order that differs from atom order, bonds, and test files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/round_trip_support.hpp"
#include "writer/structure_fixture.hpp"

namespace {

using namespace writer_test;

// FNV-1a 64: enough to notice any change of the bytes, not a digest to trust.
std::uint64_t fnv1a(const Bytes& bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ULL;
  return h;
}

std::string hex(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Two chains and two entities, with every absent kind of the columns:
// alternate labels, author names, insertion codes, missing sequence
// numbers, a het residue, iron, element 0, an unrecorded position and
// missing occupancy and B.
StructureSpec varied(std::uint32_t residues) {
  StructureSpec spec;
  spec.entry_id = "PIN1";
  spec.entities = {{"1", core::EntityKind::Polymer, "protein", {"ALA", "GLY"}},
                   {std::nullopt, core::EntityKind::Water, std::nullopt, {}}};
  ChainSpec a;
  a.label = "A";
  a.auth = "X";
  std::uint32_t id = 1;
  for (std::uint32_t r = 0; r < residues; ++r) {
    ResidueSpec residue;
    residue.comp = r % 2 == 0 ? "ALA" : "GLY";
    residue.auth_comp = r % 3 == 0 ? std::optional<std::string>() : residue.comp;
    residue.label_seq = static_cast<std::int32_t>(r + 1);
    residue.auth_seq =
        r % 4 == 3 ? std::optional<std::int32_t>() : static_cast<std::int32_t>(r + 10);
    if (r % 5 == 2) residue.ins_code = "B";
    for (const char* name : {"N", "CA", "C", "O"}) {
      AtomSpec atom;
      atom.name = name;
      atom.element = name[0] == 'N' ? 7 : name[0] == 'O' ? 8 : 6;
      atom.id = id++;
      atom.position =
          core::Point3{0.0625f * static_cast<float>(id), -1.25f + 0.5f * static_cast<float>(r),
                       12.3456f - 0.001f * static_cast<float>(id)};
      atom.occupancy = id % 7 == 0 ? std::optional<float>() : 0.125f * static_cast<float>(id % 8);
      atom.b_factor = id % 9 == 0 ? std::optional<float>() : 10.0f + 0.37f * static_cast<float>(id);
      if (id % 6 == 0) atom.alt = id % 12 == 0 ? "A" : "B";
      if (id % 5 != 0) atom.auth_name = std::string(name);
      if (id == 7) atom.position.reset();
      residue.atoms.push_back(atom);
    }
    a.residues.push_back(residue);
  }
  ChainSpec w;
  w.label = "B";
  w.auth.reset();
  w.entity = 1;
  for (std::uint8_t element : {std::uint8_t{26}, std::uint8_t{0}, std::uint8_t{8}}) {
    ResidueSpec water;
    water.comp = "HOH";
    water.het = true;
    water.label_seq.reset();
    water.auth_seq = static_cast<std::int32_t>(100 + element);
    AtomSpec atom;
    atom.name = element == 26 ? "FE" : "O";
    atom.element = element;
    atom.id = id++;
    atom.position = core::Point3{-3.5f, 4.0f + static_cast<float>(element), 0.0005f};
    water.atoms.push_back(atom);
    w.residues.push_back(water);
  }
  spec.chains = {a, w};
  return spec;
}

// A frame of `atoms` positions that differ from frame to frame; an atom
// whose (frame, atom) pair is picked by `missing` is NaN in that frame.
core::CoordinateBlock frame(std::uint32_t f, std::uint32_t atoms,
                            const std::function<bool(std::uint32_t, std::uint32_t)>& missing) {
  core::CoordinateBlock block = core::CoordinateBlock::with_capacity(atoms);
  for (std::uint32_t a = 0; a < atoms; ++a) {
    if (missing(f, a)) {
      block.push_missing();
      continue;
    }
    const float t = static_cast<float>((f * 31 + a * 17) % 211);
    block.push({0.0625f * t - 3.0f, 0.001f * t * static_cast<float>(a),
                -0.5f * static_cast<float>(f) + 0.0005f});
  }
  return block;
}

core::Structure dense(core::StructureData data, std::uint32_t frames, std::int32_t first_number) {
  const std::uint32_t atoms = data.atom_count();
  const auto chains = static_cast<std::uint32_t>(data.topology.chains.len());
  data.topology.models = core::ModelTable{};
  core::CoordinateStore::Dense store;
  for (std::uint32_t f = 0; f < frames; ++f) {
    store.frames.push_back(
        frame(f, atoms, [](std::uint32_t fr, std::uint32_t a) { return (fr + a) % 13 == 5; }));
    EXPECT_TRUE(
        data.topology.models.push(first_number + 2 * static_cast<std::int32_t>(f), chains).ok());
  }
  data.coords = core::CoordinateStore(std::move(store));
  return core::Structure(std::move(data));
}

core::Structure ragged(std::vector<core::Structure> members) {
  StructureSpec outer_spec;
  outer_spec.entry_id = "PINR";
  outer_spec.model_numbers.clear();
  for (std::size_t m = 0; m < members.size(); ++m)
    outer_spec.model_numbers.push_back(static_cast<std::int32_t>(m + 1));
  core::StructureData outer = build_data(outer_spec);
  outer.coords = core::CoordinateStore::Ragged{std::move(members)};
  return core::Structure(std::move(outer));
}

core::Structure member(std::uint32_t atoms, std::int32_t number, std::uint32_t seed) {
  StructureSpec spec;
  spec.model_numbers = {number};
  spec.chains = {chain_of(atoms, 1), chain_of(2, atoms + 1)};
  spec.chains[1].label = "B";
  for (std::uint32_t i = 0; i < atoms; ++i) {
    auto& atom = spec.chains[0].residues[i].atoms[0];
    atom.position = core::Point3{0.25f * static_cast<float>(i + seed),
                                 1.0f / static_cast<float>(seed + 3), -2.0f};
    if ((i + seed) % 4 == 0) atom.alt = "A";
  }
  spec.bonds = {
      {0, 1}, {1, 2, core::BondOrder::Double}, {atoms, atoms + 1, core::BondOrder::Aromatic}};
  if (seed % 2 == 1) spec.bonds.push_back({2, 3, core::BondOrder::Unknown});
  return build(spec);
}

// Chains walked in another order than their atoms: the first chain row
// covers the waters at the end of the atom list, the second the protein.
core::StructureData chains_against_atom_order(const StructureSpec& spec) {
  core::StructureData data = build_data(spec);
  core::ChainTable& chains = data.topology.chains;
  auto& first = chains.first_residue.make_unique();
  auto& count = chains.residue_count.make_unique();
  std::swap(first[0], first[1]);
  std::swap(count[0], count[1]);
  return data;
}

struct Pin {
  std::size_t size;
  const char* hash;
};

struct Case {
  const char* name;
  std::function<core::Structure()> structure;
  trevanix::bcif::writer::CifWriteOptions options;
  Pin pin;
};

TEST(WriterOutputPins, BuiltStructures) {
  const std::vector<Case> cases = {
      {"single, every absent kind",
       [] { return build(varied(6)); },
       {},
       {5369, "b840d24a85277e4b"}},
      {"dense, 25 frames, positions missing in some frames",
       [] { return dense(build_data(varied(5)), 25, 3); },
       {},
       {22772, "ecf705f3c4abbf39"}},
      {"dense, 40 frames, with bonds",
       [] {
         StructureSpec spec = varied(4);
         spec.bonds = {{0, 1}, {1, 2}, {2, 3, core::BondOrder::Double}, {16, 17}};
         return dense(build_data(spec), 40, 1);
       },
       with_connections(),
       {32240, "ca2b7e29058e7bcf"}},
      {"dense, chains walked against atom order",
       [] { return dense(chains_against_atom_order(varied(6)), 7, 1); },
       {},
       {10757, "d5f1ff7c6246426b"}},
      {"single, chains walked against atom order",
       [] { return core::Structure(chains_against_atom_order(varied(6))); },
       {},
       {5388, "c5e3263a7f8fb23e"}},
      {"ragged, 10, 12 and 9 atoms, with bonds",
       [] {
         return ragged({member(10, 1, 0), member(12, 2, 1), member(9, 3, 2)});
       },
       with_connections(),
       {7553, "72b8a797819cdcc4"}},
      {"ragged, one member record twice",
       [] {
         const core::Structure shared = member(8, 5, 4);
         return ragged({shared, member(6, 6, 5), shared});
       },
       with_connections(),
       {7471, "2313bf2b5033bdeb"}},
      {"dense, one frame",
       [] { return dense(build_data(varied(3)), 1, 9); },
       {},
       {4801, "9c9155fa82264658"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = write_file(c.structure(), c.options);
    EXPECT_EQ(out.size(), c.pin.size);
    EXPECT_EQ(hex(fnv1a(out)), c.pin.hash);
  }
}

// A Ragged member listed twice in a row is written from the rows of its
// first listing; a copy of it in another record is walked afresh. Both
// files must be the same.
TEST(WriterOutputPins, RepeatedMemberWritesLikeACopy) {
  const core::Structure shared = member(8, 5, 4);
  const core::Structure copy = core::Structure(shared->clone());
  ASSERT_FALSE(copy.same_record(shared));
  const Bytes repeated =
      write_file(ragged({shared, shared, member(6, 6, 5), shared}), with_connections());
  const Bytes copied =
      write_file(ragged({shared, copy, member(6, 6, 5), copy}), with_connections());
  ASSERT_FALSE(repeated.empty());
  EXPECT_EQ(repeated, copied);
}

TEST(WriterOutputPins, TestFiles) {
  const std::vector<std::pair<const char*, Pin>> cases = {
      {"1l2y.cif", {333595, "c55f6571ff4ebb0d"}},
      {"2axd.cif", {439562, "dd7380a461cf6584"}},
      {"2d0f.cif", {225453, "fdc7396c7b35168b"}},
      {"1GBT.cif", {78914, "21d7c405e56f01a2"}},
      {"5ugo.bcif", {152827, "7df294d8a042fb72"}},
      {"edge_altloc.cif", {4868, "fb82738c06849a1e"}},
      {"edge_res_ids.cif", {13503, "b68fc302d4027a1e"}},
      {"1l2y.bcif", {333595, "c55f6571ff4ebb0d"}},
  };
  for (const auto& [name, pin] : cases) {
    SCOPED_TRACE(name);
    const ReadOutcome read = read_test_file(name);
    ASSERT_TRUE(read.structure) << read.failure;
    const Bytes out = write_file(*read.structure, with_connections());
    EXPECT_EQ(out.size(), pin.size);
    EXPECT_EQ(hex(fnv1a(out)), pin.hash);
  }
}

}  // namespace
