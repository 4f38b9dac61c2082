/*
 * Tests the record that exposes a structure through a plain header: its public fields, its cached
 * BCIF encoding, and selections made through the NativeStructureSource view. Each test parses PDB
 * text, builds a record and works on the header inside it, so the record has to outlive the header
 * pointer and the view. The attempt counter shows whether a call did the encoding or reused an
 * earlier result.
 */
#include "trevanix/capsule/structure_source.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "trevanix/core/io/read_options.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/pdb/pdb/read.hpp"

namespace trevanix::capsule {
namespace {

core::Structure read_pdb(const std::string& text) {
  auto read = pdb::read_as(text, core::ReadOptions{}, core::Format::Pdb);
  EXPECT_TRUE(read.ok());
  return std::move(read.value().structure);
}

std::string file_text(const std::string& name) {
  // Binary mode keeps the bytes as stored, without line-ending translation.
  std::ifstream in(std::string(VX_TESTDATA_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StructureSourceRecord, PublicPartMatchesTheStructure) {
  core::Structure structure = read_pdb(file_text("1l2y.pdb"));
  auto record = StructureSourceRecord::build(structure);
  const StructureSourceV2& h = record->header();
  EXPECT_EQ(h.abi_version, 2u);
  EXPECT_EQ(h.atom_count, structure.atom_count());
  EXPECT_EQ(h.coordinate_rows, structure.atom_count());
  // The start offsets have one entry more than there are residues; the last one closes the last
  // residue and so equals the atom count.
  EXPECT_EQ(h.residue_atom_start_len, structure->topology.residues.len() + 1);
  EXPECT_EQ(h.residue_atom_start[h.residue_atom_start_len - 1], structure.atom_count());
  // Comparing pointers shows that the coordinates are borrowed from the structure, not copied.
  EXPECT_EQ(h.coordinates, structure->coords.primary_block()->lanes().data()->xyz.data());
  // The header must sit at the very start of the record, so both share one address.
  EXPECT_EQ(reinterpret_cast<const void*>(&h), reinterpret_cast<const void*>(record.get()));
  // Every record has its own arrays.
  auto other = StructureSourceRecord::build(structure);
  EXPECT_NE(other->header().atoms, h.atoms);
  EXPECT_EQ(0, std::memcmp(other->header().atoms, h.atoms, h.atom_count * sizeof(NativeAtom)));
  EXPECT_EQ(NativeStructureSource(&h).debug_text(),
            "NativeStructureSource { coordinate_rows: 304, coordinate_generation: 0, .. }");
}

TEST(StructureSourceRecord, ConcurrentFirstCallersEncodeOnce) {
  core::Structure structure = read_pdb(file_text("1l2y.pdb"));
  auto record = StructureSourceRecord::build(structure);
  const StructureSourceV2* h = &record->header();
  // Building a record encodes nothing; the work waits for the first caller.
  EXPECT_EQ(record->encode_attempts(), 0u);
  std::vector<std::int64_t> sizes(8, 0);
  std::vector<std::thread> threads;
  // A null buffer of size zero asks only for the encoded size. Each thread writes its own element
  // of sizes, so the vector needs no lock.
  for (std::size_t i = 0; i < sizes.size(); ++i)
    threads.emplace_back([&, i] { sizes[i] = h->encode_bcif(h, nullptr, 0); });
  for (auto& t : threads) t.join();
  EXPECT_GT(sizes[0], 0);
  for (std::int64_t size : sizes) EXPECT_EQ(size, sizes[0]);
  EXPECT_EQ(record->encode_attempts(), 1u);

  // The view reuses the bytes that the threads caused to be encoded, so the counter stays at 1.
  auto bytes = NativeStructureSource(h).encode_bcif();
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(static_cast<std::int64_t>(bytes.value().size()), sizes[0]);
  EXPECT_EQ(record->encode_attempts(), 1u);
}

TEST(StructureSourceRecord, FailedEncodingSticks) {
  // An atom without a name cannot be written.
  core::Structure structure = read_pdb(
      "ATOM      1      ALA A   1      11.104  13.207   2.100  1.00  0.00           C\n");
  auto record = StructureSourceRecord::build(structure);
  const StructureSourceV2* h = &record->header();
  std::vector<std::uint8_t> buffer(1 << 16, 0);
  // A size query, a call with a real buffer and a repeated query all return -1 after one attempt:
  // a failure is remembered just as a success is.
  EXPECT_EQ(h->encode_bcif(h, nullptr, 0), -1);
  EXPECT_EQ(h->encode_bcif(h, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(h->encode_bcif(h, nullptr, 0), -1);
  EXPECT_EQ(record->encode_attempts(), 1u);
  auto bytes = NativeStructureSource(h).encode_bcif();
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message, "Trevanix BCIF encoding failed");
}

TEST(StructureSourceRecord, SelectThroughTheConsumerView) {
  core::Structure structure = read_pdb(file_text("1l2y.pdb"));
  auto record = StructureSourceRecord::build(structure);
  NativeStructureSource source(&record->header());
  auto ca = source.select("name CA");
  ASSERT_TRUE(ca.ok());
  EXPECT_EQ(ca.value().size(), 20u);
  // Strictly rising indices mean sorted output without duplicates.
  for (std::size_t i = 1; i < ca.value().size(); ++i) EXPECT_LT(ca.value()[i - 1], ca.value()[i]);
  auto failed = source.select("resname");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Trevanix query evaluation failed");
  // A selection that matches nothing is a success with an empty result, unlike the incomplete
  // query above.
  auto none = source.select("none");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

}  // namespace
}  // namespace trevanix::capsule
