// «protein» and «nucleic» follow the polymer type the file gives in
// entity_poly, so modified residues inside polymer chains belong to them;
// chains the file gives no type for fall back on residue names, and so do
// formats without entity_poly.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/front_support.hpp"
#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/structure_handle.hpp"

namespace trevanix {
namespace {

using testing::texts;

// Writes one small set of polymer chains as mmCIF and as PDBML, reads each text and checks which
// atoms the category queries select. Both writers draw on kAtoms and kPolys, so the two formats
// describe the same structure and share one list of expected indices. An expected index is a row
// of kAtoms, which makes the order of that table part of the tests. The mmCIF writer can leave
// entity_poly out, which shows what residue names alone decide.
struct Atom {
  const char* group;
  const char* element;
  const char* name;
  const char* comp;
  const char* asym;
  const char* entity;
  const char* seq;  // "." for none
};

// Atom i is at x = 3i. A protein with the modified residue BP5, a DNA with
// 5CM, an RNA with A23, a protein with CCC and MLY whose type the file does
// not give, and a water.
const std::vector<Atom> kAtoms = {
    {"ATOM", "C", "CA", "ALA", "A", "1", "1"},   {"HETATM", "C", "CA", "BP5", "A", "1", "2"},
    {"ATOM", "C", "CA", "GLY", "A", "1", "3"},   {"ATOM", "P", "P", "DC", "B", "2", "1"},
    {"HETATM", "P", "P", "5CM", "B", "2", "2"},  {"ATOM", "P", "P", "G", "C", "3", "1"},
    {"HETATM", "P", "P", "A23", "C", "3", "2"},  {"ATOM", "C", "CA", "ALA", "D", "4", "1"},
    {"HETATM", "C", "CA", "MLY", "D", "4", "2"}, {"HETATM", "O", "O", "HOH", "E", "5", "."},
};

struct Poly {
  const char* entity;
  const char* type;
};

// Entity 4 is left out on purpose: it is declared a polymer in the entity table but has no polymer
// type, so chain D tests the fallback inside a file that types its other chains.
const std::vector<Poly> kPolys = {
    {"1", "polypeptide(L)"}, {"2", "polydeoxyribonucleotide"}, {"3", "polyribonucleotide"}};

std::string as_mmcif(bool with_entity_poly) {
  std::ostringstream out;
  out << "data_POLY\nloop_\n_entity.id\n_entity.type\n1 polymer\n2 polymer\n3 polymer\n4 polymer\n"
         "5 water\n";
  if (with_entity_poly) {
    out << "loop_\n_entity_poly.entity_id\n_entity_poly.type\n";
    for (const Poly& p : kPolys) out << p.entity << " '" << p.type << "'\n";
  }
  out << "loop_\n";
  // A loop_ assigns values to items by position, so this order must match the order in which the
  // rows below are written.
  for (const char* item : {"group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id",
                           "label_asym_id", "label_entity_id", "label_seq_id", "Cartn_x", "Cartn_y",
                           "Cartn_z", "pdbx_PDB_model_num"}) {
    out << "_atom_site." << item << "\n";
  }
  for (std::size_t i = 0; i < kAtoms.size(); ++i) {
    const Atom& a = kAtoms[i];
    out << a.group << " " << i + 1 << " " << a.element << " " << a.name << " " << a.comp << " "
        << a.asym << " " << a.entity << " " << a.seq << " " << 3 * i << " 0 0 1\n";
  }
  return out.str();
}

std::string as_pdbml() {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PDBx:datablock datablockName=\"POLY\" "
         "xmlns:PDBx=\"http://pdbml.pdb.org/schema/pdbx-v50.xsd\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n<PDBx:entityCategory>\n";
  for (const char* id : {"1", "2", "3", "4"}) {
    out << "<PDBx:entity id=\"" << id << "\"><PDBx:type>polymer</PDBx:type></PDBx:entity>\n";
  }
  out << "<PDBx:entity id=\"5\"><PDBx:type>water</PDBx:type></PDBx:entity>\n"
         "</PDBx:entityCategory>\n<PDBx:atom_siteCategory>\n";
  for (std::size_t i = 0; i < kAtoms.size(); ++i) {
    const Atom& a = kAtoms[i];
    // Values are written without XML escaping, which suffices for the plain names and numbers in
    // kAtoms but not for text with & or <.
    const auto item = [&out](const char* name, const std::string& value) {
      out << "<PDBx:" << name << ">" << value << "</PDBx:" << name << ">\n";
    };
    out << "<PDBx:atom_site id=\"" << i + 1 << "\">\n";
    item("Cartn_x", std::to_string(3 * i));
    item("Cartn_y", "0");
    item("Cartn_z", "0");
    item("group_PDB", a.group);
    item("label_asym_id", a.asym);
    item("label_atom_id", a.name);
    item("label_comp_id", a.comp);
    item("label_entity_id", a.entity);
    // The "." that mmCIF uses for a value that does not apply has no place in a numeric XML
    // element, so the water's sequence number is written as a nil element.
    if (std::string(a.seq) == ".") {
      out << "<PDBx:label_seq_id xsi:nil=\"true\" />\n";
    } else {
      item("label_seq_id", a.seq);
    }
    item("pdbx_PDB_model_num", "1");
    item("type_symbol", a.element);
    out << "</PDBx:atom_site>\n";
  }
  out << "</PDBx:atom_siteCategory>\n<PDBx:entity_polyCategory>\n";
  for (const Poly& p : kPolys) {
    out << "<PDBx:entity_poly entity_id=\"" << p.entity << "\"><PDBx:type>" << p.type
        << "</PDBx:type></PDBx:entity_poly>\n";
  }
  out << "</PDBx:entity_polyCategory>\n</PDBx:datablock>\n";
  return out.str();
}

// Returns the selected atom indices in the order the selection iterates them. A failed read or
// query is recorded with its messages and gives an empty list, so the caller's remaining checks
// still run.
std::vector<std::uint32_t> selected(const std::string& content, const std::string& name,
                                    const std::string& query) {
  // The span only views the string, so content has to outlive the read.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()),
                                            content.size());
  auto read = read_buffer(bytes, name, core::ReadOptions{});
  EXPECT_TRUE(read.ok()) << name << "\n" << (read.ok() ? "" : texts(read.error()));
  if (!read.ok()) return {};
  auto chosen = handle::Structure(read->structure).select(query);
  EXPECT_TRUE(chosen.ok()) << query << "\n" << (chosen.ok() ? "" : texts(chosen.error()));
  if (!chosen.ok()) return {};
  std::vector<std::uint32_t> out;
  for (const std::uint32_t atom : chosen->atoms.iter()) out.push_back(atom);
  return out;
}

using Atoms = std::vector<std::uint32_t>;

TEST(PolymerCategories, EntityPolyTypeDecidesForTheWholeChain) {
  const struct {
    std::string name, content;
  } sources[] = {{"poly.cif", as_mmcif(true)}, {"poly.xml", as_pdbml()}};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    // Chain D has no entity_poly row: its MLY falls back on the name list.
    EXPECT_EQ(selected(source.content, source.name, "protein"), (Atoms{0, 1, 2, 7}));
    // 5CM (4) and A23 (6) are HETATM rows with modified residue names, and are selected because
    // entities 2 and 3 have nucleotide types.
    EXPECT_EQ(selected(source.content, source.name, "nucleic"), (Atoms{3, 4, 5, 6}));
    // MLY (8) counts as polymer though not as protein: its entity is declared a polymer, while its
    // name is not enough for the narrower category. Only the water is left out.
    EXPECT_EQ(selected(source.content, source.name, "polymer"), (Atoms{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(selected(source.content, source.name, "water"), (Atoms{9}));
  }
}

TEST(PolymerCategories, WithoutEntityPolyNamesDecide) {
  const std::string content = as_mmcif(false);
  // Compared with the typed file, BP5 (1) drops out here, and 5CM (4) and A23 (6) drop out of the
  // nucleic atoms below, while the standard residues stay.
  EXPECT_EQ(selected(content, "poly.cif", "protein"), (Atoms{0, 2, 7}));
  EXPECT_EQ(selected(content, "poly.cif", "nucleic"), (Atoms{3, 5}));
}

}  // namespace
}  // namespace trevanix
