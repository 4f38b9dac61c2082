// The structure content hash: the exact byte stream it digests, that every
// hashed value changes it, and the names of a full structure, read from a
// small mmCIF text and from 1aki.
#include "vexora/api/scene/hashing.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scene/fake_provider.hpp"
#include "support/library_provider.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/read_buffer.hpp"

namespace vexora::api {
namespace {

namespace tc = trevanix::core;
using core::SourceAtom;
using core::SourceBond;
using math::Vec3;
using testing::FakeProvider;

// The stream written out by hand, independently of the hasher's own writer.
struct Bytes {
  std::string out;

  Bytes& u8(std::uint8_t v) {
    out.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  Bytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  Bytes& text(std::string_view t) {
    u64(t.size());
    out.append(t);
    return *this;
  }
  Bytes& absent() { return u64(0); }
};

// The atom count, coordinates, atoms and bonds: the part of the stream that
// every provider gives.
Bytes prefix_of(const core::MolecularProvider& provider) {
  Bytes b;
  b.u64(provider.coordinates().size());
  for (const Vec3& p : provider.coordinates()) b.f32(p.x).f32(p.y).f32(p.z);
  const core::SourceTopology topology = provider.topology();
  for (const SourceAtom& a : core::view(topology.atoms)) b.u8(a.element).u32(a.residue);
  for (const SourceBond& bond : core::view(topology.bonds)) {
    b.u32(bond.atoms[0]).u32(bond.atoms[1]).u8(bond.aromatic ? 1 : 0);
  }
  return b;
}

std::string hash_of(std::vector<Vec3> coordinates, std::vector<SourceAtom> atoms,
                    std::vector<SourceBond> bonds) {
  return structure_hash(FakeProvider(std::move(coordinates), std::move(atoms), std::move(bonds)));
}

TEST(StructureHash, NothingHashesTheEightZeroBytesOfTheAtomCount) {
  EXPECT_EQ(hash_of({}, {}, {}), sha256_hex(std::string(8, '\0')));
  EXPECT_EQ(hash_of({}, {}, {}),
            "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
}

TEST(StructureHash, AtomsAndBondsAreDigestedAsFixedLittleEndianRecords) {
  const float nan_with_payload = std::bit_cast<float>(0x7fc01234u);
  const FakeProvider provider({{1.5f, -0.0f, nan_with_payload}, {-2.25f, 3e-39f, 1e30f}},
                              {{8, 0}, {26, 70000}}, {{{0, 1}, true}, {{1, 0}, false}});
  Bytes expected;
  expected.u64(2)
      .f32(1.5f)
      .f32(-0.0f)
      .u32(0x7fc01234u)
      .f32(-2.25f)
      .f32(3e-39f)
      .f32(1e30f)
      .u8(8)
      .u32(0)
      .u8(26)
      .u32(70000)
      .u32(0)
      .u32(1)
      .u8(1)
      .u32(1)
      .u32(0)
      .u8(0);
  EXPECT_EQ(structure_hash(provider), sha256_hex(expected.out));
}

// More atoms than one staging buffer holds: the digest is that of the whole
// stream, however it was cut.
TEST(StructureHash, LongStreamsDigestAsOnePiece) {
  std::vector<Vec3> coordinates;
  std::vector<SourceAtom> atoms;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    coordinates.push_back({static_cast<float>(i), 0.5f, -static_cast<float>(i)});
    atoms.push_back({static_cast<std::uint8_t>(i % 100), i});
  }
  const FakeProvider provider(coordinates, atoms, {});
  EXPECT_EQ(structure_hash(provider), sha256_hex(prefix_of(provider).out));
}

TEST(StructureHash, EveryHashedValueChangesTheHash) {
  const std::vector<Vec3> coordinates{{1, 2, 3}, {4, 5, 6}, {0, 0, 0}};
  const std::vector<SourceAtom> atoms{{6, 0}, {7, 0}, {8, 1}};
  const std::vector<SourceBond> bonds{{{0, 1}, false}, {{1, 2}, false}};
  const std::string base = hash_of(coordinates, atoms, bonds);
  EXPECT_EQ(base, hash_of(coordinates, atoms, bonds));

  struct Case {
    const char* change;
    std::vector<Vec3> coordinates;
    std::vector<SourceAtom> atoms;
    std::vector<SourceBond> bonds;
  };
  auto moved = coordinates;
  moved[1].y = std::nextafter(5.0f, 6.0f);
  auto negative_zero = coordinates;
  negative_zero[2].x = -0.0f;
  const Case cases[] = {
      {"bonds swapped", coordinates, atoms, {bonds[1], bonds[0]}},
      {"atoms of a bond swapped", coordinates, atoms, {{{1, 0}, false}, bonds[1]}},
      {"aromatic", coordinates, atoms, {{{0, 1}, true}, bonds[1]}},
      {"coordinate one ulp up", moved, atoms, bonds},
      {"negative zero", negative_zero, atoms, bonds},
      {"element", coordinates, {{6, 0}, {7, 0}, {9, 1}}, bonds},
      {"residue", coordinates, {{6, 0}, {7, 1}, {8, 1}}, bonds},
      {"bond dropped", coordinates, atoms, {bonds[0]}},
  };
  for (const Case& c : cases) {
    EXPECT_NE(hash_of(c.coordinates, c.atoms, c.bonds), base) << c.change;
  }
}

// An mmCIF entry whose atom-site loop holds `rows`, with every column the
// hash reads.
std::string atom_site_entry(std::string_view rows) {
  return std::string(R"(data_T
loop_
_atom_site.group_PDB
_atom_site.id
_atom_site.type_symbol
_atom_site.label_atom_id
_atom_site.label_alt_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_entity_id
_atom_site.label_seq_id
_atom_site.pdbx_PDB_ins_code
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
_atom_site.occupancy
_atom_site.B_iso_or_equiv
_atom_site.auth_seq_id
_atom_site.auth_comp_id
_atom_site.auth_asym_id
_atom_site.auth_atom_id
_atom_site.pdbx_PDB_model_num
)") + std::string(rows);
}

// One chain (label A, author B) of a glycine with an alternate location on
// its CA, and a water in chain C (author B) without a sequence number.
constexpr std::string_view kSmallRows =
    "ATOM   1 N N  . GLY A 1 1 ? 1.0 2.0 3.0 1.00 0.00 10 GLY B N   1\n"
    "ATOM   2 C CA A GLY A 1 1 ? 2.0 2.0 3.0 0.50 0.00 10 GLY B CA  1\n"
    "HETATM 3 O O  . HOH C 2 . ? 5.0 5.0 5.0 1.00 0.00 20 HOH B OW  1\n";

tc::Structure small_structure() {
  const std::string text = atom_site_entry(kSmallRows);
  auto read = trevanix::read_buffer(text, "small.cif", tc::ReadOptions{});
  EXPECT_TRUE(read.ok());
  return read.ok() ? std::move(read).value().structure : tc::Structure(tc::StructureData::empty());
}

TEST(StructureHash, FullStructureAddsChainResidueAndAtomNames) {
  const tc::Structure structure = small_structure();
  ASSERT_EQ(structure.atom_count(), 3u);
  const core::testing::LibraryProvider provider(structure, 1);

  Bytes names;
  names.text("A").text("B");                                    // chain 0
  names.text("GLY").text("GLY").absent().i32(1).i32(10).u8(0);  // its glycine
  // Author names equal to label names are not stored; an atom without an
  // alternate location has no text for it.
  names.text("N").absent().absent();
  names.text("CA").absent().text("A");
  names.text("C").text("B");  // chain 1
  names.text("HOH").text("HOH").absent().i32(INT32_MIN).i32(20).u8(1);
  names.text("O").text("OW").absent();

  EXPECT_EQ(structure_hash(provider), sha256_hex(prefix_of(provider).out + names.out));
  // The same atoms and bonds without a full structure stop after the bonds.
  const core::SourceTopology topology = provider.topology();
  const FakeProvider bare(
      std::vector<Vec3>(provider.coordinates().begin(), provider.coordinates().end()),
      *topology.atoms, *topology.bonds);
  EXPECT_EQ(structure_hash(bare), sha256_hex(prefix_of(provider).out));
  EXPECT_NE(structure_hash(bare), structure_hash(provider));
}

// The names of the small structure's first chain, which the changes below
// leave alone.
Bytes glycine_chain() {
  Bytes names;
  names.text("A").text("B").text("GLY").text("GLY").absent().i32(1).i32(10).u8(0);
  names.text("N").absent().absent();
  names.text("CA").absent().text("A");
  return names;
}

// A copy of the small structure's record with one change made to it.
template <class Change>
std::string hash_with(Change&& change) {
  const tc::Structure structure = small_structure();
  tc::StructureData data = structure.data().clone();
  change(data);
  return structure_hash(core::testing::LibraryProvider(tc::Structure(std::move(data)), 1));
}

TEST(StructureHash, EmptyAndAbsentNamesHashAlike) {
  auto set_first_author_chain = [](tc::OptionalSymbol value) {
    return [value](tc::StructureData& data) {
      std::vector<tc::OptionalSymbol> column(data.topology.chains.auth_asym_id.begin(),
                                             data.topology.chains.auth_asym_id.end());
      column[0] = value;
      data.topology.chains.auth_asym_id = tc::SharedColumn<tc::OptionalSymbol>(column);
    };
  };
  const std::string absent = hash_with(set_first_author_chain(tc::OptionalSymbol()));
  const std::string empty = hash_with([&](tc::StructureData& data) {
    auto id = data.dictionary.intern("");
    ASSERT_TRUE(id.ok());
    set_first_author_chain(tc::OptionalSymbol(id.value()))(data);
  });
  // An id the dictionary does not hold reads as absent too.
  const std::string unknown = hash_with(set_first_author_chain(tc::OptionalSymbol(1'000'000u)));
  EXPECT_EQ(empty, absent);
  EXPECT_EQ(unknown, absent);
  EXPECT_NE(absent, hash_with([](tc::StructureData&) {}));
}

TEST(StructureHash, AtomsPastTheLastChunkWriteThreeAbsentNames) {
  const tc::Structure structure = small_structure();
  const core::testing::LibraryProvider provider(structure, 1);
  // The water's run grows by two atoms that no chunk holds.
  const std::string grown = hash_with([](tc::StructureData& data) {
    std::vector<std::uint32_t> counts(data.topology.residues.atom_count.begin(),
                                      data.topology.residues.atom_count.end());
    counts.back() += 2;
    data.topology.residues.atom_count = tc::SharedColumn<std::uint32_t>(counts);
  });
  Bytes names = glycine_chain();
  names.text("C").text("B").text("HOH").text("HOH").absent().i32(INT32_MIN).i32(20).u8(1);
  names.text("O").text("OW").absent();
  names.absent().absent().absent().absent().absent().absent();
  EXPECT_EQ(grown, sha256_hex(prefix_of(provider).out + names.out));
}

// A chunk without the author-name column hashes all three names of each of
// its atoms as absent, the atom and alternate-location names too.
TEST(StructureHash, ChunkWithoutAuthorNamesHashesNoNamesOfItsAtoms) {
  const tc::Structure structure = small_structure();
  const core::testing::LibraryProvider provider(structure, 1);
  const std::string without = hash_with([](tc::StructureData& data) {
    std::vector<tc::AtomChunk> chunks(data.chunk_list().begin(), data.chunk_list().end());
    for (tc::AtomChunk& chunk : chunks) chunk.auth_atom_name.reset();
    data.set_chunks(std::move(chunks));
  });
  Bytes names;
  names.text("A").text("B").text("GLY").text("GLY").absent().i32(1).i32(10).u8(0);
  names.absent().absent().absent();  // N
  names.absent().absent().absent();  // CA, its alternate location too
  names.text("C").text("B").text("HOH").text("HOH").absent().i32(INT32_MIN).i32(20).u8(1);
  names.absent().absent().absent();  // O
  EXPECT_EQ(without, sha256_hex(prefix_of(provider).out + names.out));
}

// One chain of one residue of one atom, every value of the stream written
// out by hand: the atom count, the coordinates, the element and residue,
// no bonds, then the names.
TEST(StructureHash, OneAtomStructureIsItsStreamWrittenByHand) {
  const std::string one_atom =
      atom_site_entry("ATOM 1 N N B GLY A 1 5 X 1.5 -2.0 3.25 1.00 0.00 7 GLY Q NX 1\n");
  auto read = trevanix::read_buffer(one_atom, "one.cif", tc::ReadOptions{});
  ASSERT_TRUE(read.ok());
  const core::testing::LibraryProvider provider(std::move(read).value().structure, 1);
  Bytes stream;
  stream.u64(1).f32(1.5f).f32(-2.0f).f32(3.25f);  // coordinates
  stream.u8(7).u32(0);                            // nitrogen of residue 0; no bonds
  stream.text("A").text("Q");                     // the chain
  stream.text("GLY").text("GLY").text("X").i32(5).i32(7).u8(0);
  stream.text("N").text("NX").text("B");
  EXPECT_EQ(structure_hash(provider), sha256_hex(stream.out));
}

// A provider over a copy of the small structure with one change made to its
// record; the expected stream starts with that provider's own atoms.
template <class Change>
std::shared_ptr<const core::testing::LibraryProvider> changed(Change&& change) {
  tc::StructureData data = small_structure().data().clone();
  change(data);
  return std::make_shared<core::testing::LibraryProvider>(tc::Structure(std::move(data)), 1);
}

template <class T>
tc::SharedColumn<T> first_rows(const tc::SharedColumn<T>& column, std::size_t rows) {
  return tc::SharedColumn<T>(std::vector<T>(column.begin(), column.begin() + rows));
}

template <class T>
void set_row(tc::SharedColumn<T>& column, std::size_t row, T value) {
  std::vector<T> values(column.begin(), column.end());
  values[row] = value;
  column = tc::SharedColumn<T>(values);
}

// The water's chain or residue given rows the tables lack, or runs whose
// end just fits in u32 and one further (which gives no run at all).
TEST(StructureHash, MissingRowsAndRunsPastU32) {
  constexpr std::uint32_t kLast = 0xFFFF'FFFEu;  // kLast + 1 is the largest u32
  struct Case {
    const char* what;
    std::function<void(tc::StructureData&)> change;
    Bytes water_chain;
  };
  auto water = [] { return Bytes().text("C").text("B"); };
  auto water_residue = [&] {
    return water().text("HOH").text("HOH").absent().i32(INT32_MIN).i32(20).u8(1);
  };
  auto no_row_residue = [](Bytes b) {
    return b.absent().absent().absent().i32(INT32_MIN).i32(INT32_MIN).u8(0);
  };
  const Case cases[] = {
      {"residue rows and hetero flags end before the water",
       [](tc::StructureData& d) {
         tc::ResidueTable& r = d.topology.residues;
         r.label_comp_id = first_rows(r.label_comp_id, 1);
         r.auth_comp_id = first_rows(r.auth_comp_id, 1);
         r.ins_code = first_rows(r.ins_code, 1);
         r.label_seq_id = first_rows(r.label_seq_id, 1);
         r.auth_seq_id = first_rows(r.auth_seq_id, 1);
         r.het = tc::BitVec::repeat(false, 1);
       },
       no_row_residue(water()).text("O").text("OW").absent()},
      {"atom rows end before the water",
       [](tc::StructureData& d) {
         d.topology.residues.first_atom = first_rows(d.topology.residues.first_atom, 1);
       },
       water_residue()},
      {"chain run ends at the largest u32",
       [](tc::StructureData& d) {
         set_row(d.topology.chains.first_residue, 1, kLast);
         set_row(d.topology.chains.residue_count, 1, 1u);
       },
       no_row_residue(water())},
      {"chain run one past it",
       [](tc::StructureData& d) {
         set_row(d.topology.chains.first_residue, 1, kLast);
         set_row(d.topology.chains.residue_count, 1, 2u);
       },
       water()},
      {"atom run ends at the largest u32",
       [](tc::StructureData& d) {
         set_row(d.topology.residues.first_atom, 1, kLast);
         set_row(d.topology.residues.atom_count, 1, 1u);
       },
       water_residue().absent().absent().absent()},
      {"atom run one past it",
       [](tc::StructureData& d) {
         set_row(d.topology.residues.first_atom, 1, kLast);
         set_row(d.topology.residues.atom_count, 1, 2u);
       },
       water_residue()},
  };
  for (const Case& c : cases) {
    const auto provider = changed(c.change);
    EXPECT_EQ(structure_hash(*provider),
              sha256_hex(prefix_of(*provider).out + glycine_chain().out + c.water_chain.out))
        << c.what;
  }
}

template <class T>
tc::EncodedColumn<T> rows_of(const tc::EncodedColumn<T>& column, std::uint32_t first,
                             std::uint32_t end) {
  std::vector<T> values;
  for (std::uint32_t row = first; row < end; ++row) values.push_back(column.get(row).value_or(T{}));
  return tc::EncodedColumn<T>::encode(values);
}

// Each atom's names come from the chunk that holds it, wherever that chunk
// lies in the list; an atom that falls between two chunks has none.
TEST(StructureHash, AtomsAreFoundInTheirChunks) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> parts;  // atom ranges
    Bytes glycine_atoms;
  };
  const Case cases[] = {
      {"one chunk per atom",
       {{0, 1}, {1, 2}, {2, 3}},
       Bytes().text("N").absent().absent().text("CA").absent().text("A")},
      {"the CA between two chunks",
       {{0, 1}, {2, 3}},
       Bytes().text("N").absent().absent().absent().absent().absent()},
  };
  for (const Case& c : cases) {
    const auto provider = changed([&](tc::StructureData& data) {
      const tc::AtomChunk whole = data.chunk_list()[0];
      std::vector<tc::AtomChunk> parts;
      for (const auto& [first, end] : c.parts) {
        tc::AtomChunk part = whole;
        part.atoms = {first, end};
        part.element = rows_of(whole.element, first, end);
        part.atom_name = rows_of(whole.atom_name, first, end);
        part.auth_atom_name = rows_of(*whole.auth_atom_name, first, end);
        part.alt_id = rows_of(whole.alt_id, first, end);
        parts.push_back(std::move(part));
      }
      data.set_chunks(std::move(parts));
    });
    Bytes names;
    names.text("A").text("B").text("GLY").text("GLY").absent().i32(1).i32(10).u8(0);
    names.out += c.glycine_atoms.out;
    names.text("C").text("B").text("HOH").text("HOH").absent().i32(INT32_MIN).i32(20).u8(1);
    names.text("O").text("OW").absent();
    EXPECT_EQ(structure_hash(*provider), sha256_hex(prefix_of(*provider).out + names.out))
        << c.what;
  }
}

TEST(StructureHash, RealEntryHashesAlikeFromTwoReads) {
  const auto first = core::testing::provider_for("1aki.cif", 1);
  const auto second = core::testing::provider_for("1aki.cif", 2);
  ASSERT_GT(first->coordinates().size(), 1000u);
  const std::string hash = structure_hash(*first);
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(structure_hash(*second), hash);
}

TEST(HashText, TextIsItsLengthThenItsBytesAndNoneIsEmpty) {
  const auto digest = [](std::optional<std::string_view> text) {
    Sha256 hasher;
    hash_text(hasher, text);
    return hasher.finish_hex();
  };
  EXPECT_EQ(digest("ab"), sha256_hex(Bytes().text("ab").out));
  EXPECT_EQ(digest(std::nullopt), sha256_hex(std::string(8, '\0')));
  EXPECT_EQ(digest(""), digest(std::nullopt));
}

}  // namespace
}  // namespace vexora::api
