/*
 * Reads one entry, 1GBT, from both mmCIF and PDBML and checks that the two structures agree. The
 * mmCIF text goes through read_with_metadata in one call, while the XML is taken step by step
 * through parse_pdbml_document, lower_model and the finish call of the options. Each atom is
 * turned into a line of text by describe and compared, followed by the residue, chain and bond
 * counts. The test needs both files in VX_TESTDATA_DIR.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "trevanix/cif/lower/lower_model.hpp"
#include "trevanix/cif/pdbml/parse_pdbml.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif {
namespace {

// A file that cannot be opened gives an empty string and no error, which the test takes as a
// reason to skip.
std::string read_file_pdbml_lowering(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Chunks number their elements from their own first atom, so the start is subtracted: in a chunk
// starting at atom 100, atom 103 is element 3. No chunk holding the atom gives nullopt.
std::optional<std::uint8_t> element_of(const core::Structure& s, std::uint32_t atom) {
  const auto chunks = s->chunk_list();
  const auto found = core::chunk_of(chunks, atom);
  if (!found) return std::nullopt;
  return chunks[*found].element_at(atom - chunks[*found].atoms.start);
}

// Everything the two formats must agree on for one atom, as text.
std::string describe(const core::Structure& s, std::uint32_t atom) {
  std::ostringstream out;
  const core::AtomRef a = s.atom(atom);
  // Absent values print as fixed marks, so that an item missing in one format shows up as a
  // difference. The cast to int makes the element print as a number, not as a character.
  out << a.name().value_or("-") << ' ' << int(element_of(s, atom).value_or(255)) << ' '
      << a.component_name().value_or("-") << ' ' << a.alt_label().value_or("-");
  if (const auto r = a.residue()) {
    const auto& residues = s->topology.residues;
    out << " res" << r->index() << ' ' << residues.label_seq_id.get(r->index())->raw() << ' '
        << residues.auth_seq_id.get(r->index())->raw();
    if (const auto chain = s->topology.chains.containing(r->index())) {
      out << " chain " << s.chain(*chain).label().value_or("-") << '/'
          << s.chain(*chain).auth_label().value_or("-");
    }
  }
  if (const auto p = a.position()) out << " at " << (*p)[0] << ',' << (*p)[1] << ',' << (*p)[2];
  out << " occ " << a.occupancy().value_or(-1) << " b " << a.b_factor().value_or(-1);
  return out.str();
}

TEST(PdbmlLowering, SameEntryAsMmcifAndPdbmlGivesTheSameAtoms) {
  const std::string xml = read_file_pdbml_lowering(std::string(VX_TESTDATA_DIR) + "/1GBT.xml");
  const std::string cif = read_file_pdbml_lowering(std::string(VX_TESTDATA_DIR) + "/1GBT.cif");
  if (xml.empty() || cif.empty()) GTEST_SKIP() << "no 1GBT files";

  const core::ReadOptions options;
  const auto from_cif = read_with_metadata(cif, options);
  ASSERT_TRUE(from_cif.ok());

  const auto doc = parse_pdbml_document(xml);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  ASSERT_EQ(doc->blocks.size(), 1u);
  const DataBlock& block = doc->blocks.front();
  EXPECT_EQ(block.name, "1GBT");
  const Category* atom_site = block.category("atom_site");
  ASSERT_NE(atom_site, nullptr);
  // Both formats use the same options, so a difference cannot come from the settings.
  auto [lowered, findings] = lower_model(block, *atom_site, options, std::nullopt);
  auto gated = options.finish(std::move(lowered), std::move(findings));
  ASSERT_TRUE(gated.ok());
  const core::Structure& from_xml = gated->structure;

  const core::Structure& expected = from_cif->structure;
  // Both counts are asserted first because the loop below uses one index for both structures.
  ASSERT_EQ(from_xml.atom_count(), 1761u);
  ASSERT_EQ(expected.atom_count(), 1761u);
  for (std::uint32_t i = 0; i < expected.atom_count(); ++i) {
    // ASSERT stops at the first atom that differs instead of reporting up to 1761 of them.
    ASSERT_EQ(describe(from_xml, i), describe(expected, i)) << "atom " << i;
  }
  EXPECT_EQ(from_xml->topology.residues.len(), expected->topology.residues.len());
  EXPECT_EQ(from_xml->topology.chains.len(), expected->topology.chains.len());
  EXPECT_EQ(from_xml->bonds.size(), 13u);
  EXPECT_EQ(expected->bonds.size(), 13u);
  EXPECT_EQ(from_xml->entry.id, "1GBT");
}

}  // namespace
}  // namespace trevanix::cif
