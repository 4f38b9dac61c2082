/*
 * Feeds PDBML text to parse_pdbml_document and checks the blocks, categories and columns that come
 * back, or the kind of error. Most inputs are built in memory: atom_sites wraps rows in a category
 * and passes them to document, which adds the datablock around them. Cases that need another outer
 * shape spell out the whole XML. Tests on the resulting category mostly fetch it through
 * atom_site_of. Only the DTD test touches the disk, in a temporary directory that it removes
 * itself.
 */
#include "trevanix/cif/pdbml/parse_pdbml.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace trevanix::cif {
namespace {

using Kind = PdbmlError::Kind;

// Declares both prefixes that the bodies use: PDBx for elements and xsi for nil and
// schemaLocation. The name 1ABC is the block name that BlockCategoryAndRows expects.
constexpr std::string_view kOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<PDBx:datablock datablockName=\"1ABC\" "
    "xmlns:PDBx=\"http://pdbml.pdb.org/schema/pdbx-v50.xsd\"\n"
    "  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
    "  xsi:schemaLocation=\"http://pdbml.pdb.org/schema/pdbx-v50.xsd pdbx-v50.xsd\">\n";
constexpr std::string_view kClose = "</PDBx:datablock>\n";

// A document of one datablock holding `body`.
std::string document(std::string_view body) {
  return std::string(kOpen) + std::string(body) + std::string(kClose);
}

// One atom_site category holding `rows`.
std::string atom_sites(std::string_view rows) {
  return document("<PDBx:atom_siteCategory>\n" + std::string(rows) + "</PDBx:atom_siteCategory>\n");
}

// The result can refer into doc, so doc must outlive it. With no block or no atom_site category it
// refers to one shared empty Category, which is static so that the reference stays valid after the
// return.
const Category& atom_site_of(const Document& doc) {
  static const Category empty;
  if (doc.blocks.empty()) return empty;
  const Category* c = doc.blocks.front().category("atom_site");
  return c ? *c : empty;
}

TEST(ParsePdbml, BlockCategoryAndRows) {
  // The id is given as an attribute of the row and the other items as child elements; both kinds
  // must end up as columns alike.
  const auto doc = parse_pdbml_document(atom_sites(
      "<PDBx:atom_site id=\"1\">\n<PDBx:type_symbol>N</PDBx:type_symbol>\n"
      "<PDBx:B_iso_or_equiv>10.5</PDBx:B_iso_or_equiv>\n</PDBx:atom_site>\n"
      "<PDBx:atom_site id=\"2\">\n<PDBx:type_symbol>C</PDBx:type_symbol>\n</PDBx:atom_site>\n"));
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  ASSERT_EQ(doc->blocks.size(), 1u);
  EXPECT_EQ(doc->blocks[0].name, "1ABC");
  ASSERT_EQ(doc->blocks[0].categories.size(), 1u);
  const Category& c = atom_site_of(*doc);
  EXPECT_EQ(c.row_count(), 2u);
  // Row indexes start at 0, so row 1 is the second atom_site element.
  EXPECT_EQ(c.value("id", 1)->as_integer(), 2);
  EXPECT_EQ(c.value("type_symbol", 1)->as_text(), "C");
  EXPECT_EQ(c.value("B_iso_or_equiv", 0)->as_float(), 10.5);
  // The second row lacks the item: every column keeps the same length.
  ASSERT_NE(c.value("B_iso_or_equiv", 1), nullptr);
  // The cell exists but holds Unknown, which differs from the null pointer checked just above.
  EXPECT_EQ(c.value("B_iso_or_equiv", 1)->kind(), ValueKind::Unknown);
  // Columns in the order their items were first met.
  std::vector<std::string> names;
  for (const auto& e : c.columns) names.push_back(e.key);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "type_symbol", "B_iso_or_equiv"}));
  for (const auto& e : c.columns) {
    // XML values carry no CIF quoting, so every entry is marked Bare, even for text such as the
    // type symbol.
    for (Quoting q : e.value.quoting) EXPECT_EQ(q, Quoting::Bare);
  }
}

TEST(ParsePdbml, ItemsAddedInLaterRowsStartWithUnknowns) {
  // Two rows are complete before occupancy first appears. Its new column has to be filled with two
  // Unknowns first, or 0.5 would land in row 0 instead of row 2. The repeated occupancy in the
  // third row must not add a fourth entry.
  const auto doc = parse_pdbml_document(
      atom_sites("<PDBx:atom_site id=\"1\"/>\n<PDBx:atom_site id=\"2\"/>\n"
                 "<PDBx:atom_site "
                 "id=\"3\"><PDBx:occupancy>0.5</PDBx:occupancy><PDBx:occupancy>0.7</PDBx:occupancy>"
                 "</PDBx:atom_site>\n"));
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  const Category& c = atom_site_of(*doc);
  ASSERT_EQ(c.row_count(), 3u);
  const model::Column* occupancy = c.column("occupancy");
  ASSERT_NE(occupancy, nullptr);
  ASSERT_EQ(occupancy->size(), 3u);
  ASSERT_NE(occupancy->at(1), nullptr);
  EXPECT_EQ(occupancy->at(0)->kind(), ValueKind::Unknown);
  EXPECT_EQ(occupancy->at(1)->kind(), ValueKind::Unknown);
  EXPECT_EQ(occupancy->at(2)->as_float(), 0.5);  // the first of a repeated item wins
}

TEST(ParsePdbml, ItemValues) {
  struct Case {
    std::string item;
    ValueKind kind;
    std::string identifier;  // empty for nulls
  };
  // A nil of true, in either letter case, wins over the content, while false leaves the 5 in
  // place. An empty element without nil is empty text, not Unknown. Trimming also removes the
  // no-break and ideographic spaces around 010, and the leading zero stays in the identifier.
  // Entities are decoded once, CDATA is taken literally, and text on both sides of a comment is
  // joined. The 010 literal is split because a hex escape would otherwise take in the digits after
  // it.
  const std::vector<Case> cases = {
      {"<PDBx:v xsi:nil=\"true\">5</PDBx:v>", ValueKind::Unknown, ""},
      {"<PDBx:v xsi:nil=\"TRUE\">5</PDBx:v>", ValueKind::Unknown, ""},
      {"<PDBx:v xsi:nil=\"false\">5</PDBx:v>", ValueKind::Integer, "5"},
      {"<PDBx:v xsi:nil=\"true\"/>", ValueKind::Unknown, ""},
      {"<PDBx:v/>", ValueKind::Text, ""},
      {"<PDBx:v></PDBx:v>", ValueKind::Text, ""},
      {"<PDBx:v>  1.50 \n</PDBx:v>", ValueKind::Float, "1.50"},
      {"<PDBx:v>\xC2\xA0"
       "010\xE3\x80\x80</PDBx:v>",
       ValueKind::Integer, "010"},
      {"<PDBx:v>?</PDBx:v>", ValueKind::Unknown, ""},
      {"<PDBx:v>.</PDBx:v>", ValueKind::Inapplicable, ""},
      {"<PDBx:v>a &lt;b&gt; &amp; &apos;c&quot;</PDBx:v>", ValueKind::Text, "a <b> & 'c\""},
      {"<PDBx:v>&#65;&#x41;</PDBx:v>", ValueKind::Text, "AA"},
      {"<PDBx:v><![CDATA[x &lt; y]]></PDBx:v>", ValueKind::Text, "x &lt; y"},
      {"<PDBx:v>two<!-- skipped -->parts</PDBx:v>", ValueKind::Text, "twoparts"},
  };
  // Each item stands alone in a single row, so its value is always column v, row 0.
  for (const Case& c : cases) {
    const auto doc =
        parse_pdbml_document(atom_sites("<PDBx:atom_site>" + c.item + "</PDBx:atom_site>\n"));
    ASSERT_TRUE(doc.ok()) << c.item << ": " << doc.error().text();
    const CifValue* v = atom_site_of(*doc).value("v", 0);
    ASSERT_NE(v, nullptr) << c.item;
    EXPECT_EQ(v->kind(), c.kind) << c.item;
    // Nulls are checked by kind alone. For the two empty Text cases the empty identifier is a real
    // expectation.
    if (!v->is_null()) {
      EXPECT_EQ(v->as_identifier(), std::string_view(c.identifier)) << c.item;
    }
  }
  // The table compares the text, where 1.50 keeps its last zero; here the same trimmed content is
  // read as a number.
  const auto doc =
      parse_pdbml_document(atom_sites("<PDBx:atom_site><PDBx:v> 1.50 </PDBx:v></PDBx:atom_site>"));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(atom_site_of(*doc).value("v", 0)->as_float(), 1.5);
}

TEST(ParsePdbml, RowAttributesThatAreNoItems) {
  // Namespace declarations and xsi attributes belong to XML itself and must not become columns. A
  // nil on the row does not blank it either: id still reads 7.
  const auto doc = parse_pdbml_document(atom_sites(
      "<PDBx:atom_site xmlns=\"urn:x\" xmlns:PDBx=\"http://pdbml.pdb.org/schema/pdbx-v50.xsd\" "
      "xsi:schemaLocation=\"urn:x x.xsd\" xsi:nil=\"true\" id=\"7\" label_atom_id=\" CA \"/>\n"));
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  const Category& c = atom_site_of(*doc);
  std::vector<std::string> names;
  for (const auto& e : c.columns) names.push_back(e.key);
  // Comparing the full list of names shows that none of the four other attributes left a column
  // behind.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "label_atom_id"}));
  EXPECT_EQ(c.value("id", 0)->as_integer(), 7);
  // Attribute values are not trimmed.
  EXPECT_EQ(c.value("label_atom_id", 0)->as_text(), " CA ");
}

TEST(ParsePdbml, TwoDatablocksInOrder) {
  // The elements have no prefix and the datablocks sit below a root element, so neither the PDBx
  // prefix nor the outermost position is required. Block A gives its id as an attribute, block B
  // as a child element.
  const std::string text =
      "<root><datablock datablockName=\"A\"><entryCategory><entry "
      "id=\"A\"/></entryCategory></datablock>"
      "<datablock datablockName=\"B\"><entryCategory><entry><id>B</id></entry></entryCategory>"
      "<emptyCategory></emptyCategory></datablock></root>";
  const auto doc = parse_pdbml_document(text);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  ASSERT_EQ(doc->blocks.size(), 2u);
  EXPECT_EQ(doc->blocks[0].name, "A");
  EXPECT_EQ(doc->blocks[1].name, "B");
  EXPECT_EQ(doc->blocks[1].category("entry")->value("id", 0)->as_text(), "B");
  // A category element without rows leaves no category.
  EXPECT_EQ(doc->blocks[1].category("empty"), nullptr);
}

TEST(ParsePdbml, Failures) {
  struct Case {
    std::string text;
    Kind kind;
  };
  // Named entities beyond the predefined ones are refused in text and in attributes, even when the
  // document declares them, as with greet. The three nesting cases put a category inside a row, a
  // category inside a category, and a row inside a row of the same name. A datablock element
  // without datablockName counts as no datablock, just like a root that has none. Input that is
  // not well-formed, including empty input, gives Xml.
  const std::vector<Case> cases = {
      {atom_sites("<PDBx:atom_site><PDBx:v>a&nbsp;b</PDBx:v></PDBx:atom_site>"),
       Kind::UnsupportedEntity},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE datablock [<!ENTITY greet \"hello\">]>\n"
       "<datablock datablockName=\"X\"><aCategory><a><v>&greet;</v></a></aCategory></datablock>",
       Kind::UnsupportedEntity},
      {"<datablock datablockName=\"X\"><aCategory><a v=\"&nbsp;\"/></aCategory></datablock>",
       Kind::UnsupportedEntity},
      {atom_sites("<PDBx:atom_site><PDBx:bCategory></PDBx:bCategory></PDBx:atom_site>"),
       Kind::InvalidNesting},
      {document("<PDBx:aCategory><PDBx:bCategory></PDBx:bCategory></PDBx:aCategory>"),
       Kind::InvalidNesting},
      {document("<PDBx:aCategory><PDBx:a><PDBx:a></PDBx:a></PDBx:a></PDBx:aCategory>"),
       Kind::InvalidNesting},
      {"<root><aCategory><a id=\"1\"/></aCategory></root>", Kind::NoDatablock},
      {"<datablock><aCategory><a id=\"1\"/></aCategory></datablock>", Kind::NoDatablock},
      {"<root/>", Kind::NoDatablock},
      {"<datablock datablockName=\"X\"><aCategory><a id=\"1\"></aCategory></datablock>", Kind::Xml},
      {"not xml at all", Kind::Xml},
      {"", Kind::Xml},
  };
  for (const Case& c : cases) {
    const auto doc = parse_pdbml_document(c.text);
    // Stops here if the text was accepted, since the next check reads the error.
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error().kind, c.kind) << c.text << ": " << doc.error().text();
  }
}

TEST(ParsePdbml, ErrorTexts) {
  EXPECT_EQ(PdbmlError::of(Kind::NoDatablock).text(), "PDBML/XML has no datablock");
  EXPECT_EQ(PdbmlError::of(Kind::InvalidNesting).text(), "invalid PDBML category or row nesting");
  EXPECT_EQ(PdbmlError::of(Kind::UnsupportedEntity).text(),
            "unsupported PDBML XML entity reference");
  EXPECT_EQ(PdbmlError::of(Kind::InvalidUtf8).text(), "PDBML writer produced invalid UTF-8");
  // Write carries a detail, which is appended after the fixed text and a colon.
  EXPECT_EQ((PdbmlError{Kind::Write, "disk full"}).text(), "could not write PDBML/XML: disk full");
  EXPECT_EQ(PdbmlReadError::lowering(3).text(), "PDBML semantic lowering failed with 3 findings");
  // Wrapping a PdbmlError in a PdbmlReadError keeps its text unchanged.
  EXPECT_EQ(PdbmlReadError::from(PdbmlError::of(Kind::NoDatablock)).text(),
            "PDBML/XML has no datablock");

  // The end tag b does not match the open a, so the XML parser itself has to report the error.
  const auto bad = parse_pdbml_document("<datablock datablockName=\"X\"><a></b></datablock>");
  ASSERT_FALSE(bad.ok());
  const std::string text = bad.error().text();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // parser's own wording is left open; the next check only asks that something follows the prefix.
  EXPECT_EQ(text.rfind("invalid PDBML/XML: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string_view("invalid PDBML/XML: ").size()) << text;
}

TEST(ParsePdbml, SelfClosingRowIsARow) {
  // These rows have attributes but neither children nor an end tag of their own, and each must
  // still be closed and counted before the next one starts.
  const auto doc =
      parse_pdbml_document(atom_sites("<PDBx:atom_site id=\"1\"/>\n<PDBx:atom_site id=\"2\"/>\n"));
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  const Category& c = atom_site_of(*doc);
  EXPECT_EQ(c.row_count(), 2u);
  EXPECT_EQ(c.value("id", 1)->as_integer(), 2);
}

TEST(ParsePdbml, ByteOrderMarkIsSkipped) {
  // The three bytes are the UTF-8 byte order mark, placed directly before the XML declaration.
  const auto doc = parse_pdbml_document("\xEF\xBB\xBF" + atom_sites("<PDBx:atom_site id=\"1\"/>"));
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  EXPECT_EQ(atom_site_of(*doc).row_count(), 1u);
}

TEST(ParsePdbml, ExternalDtdIsNeverOpened) {
  // A DTD that would break the read if it were loaded, and that would give
  // the row a defaulted attribute if it were applied.
  const auto dir =
      std::filesystem::temp_directory_path() / ("pdbml-dtd-" + std::to_string(::getpid()));
  // The process id in the directory name keeps test runs in parallel processes apart.
  std::filesystem::create_directories(dir);
  const auto dtd = dir / "broken.dtd";
  {
    // The inner scope closes the stream, so the whole DTD is on disk before the parser runs.
    std::ofstream out(dtd);
    out << "<!ATTLIST a extra CDATA \"from-dtd\">\n<!ELEMENT broken (\n";
  }
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE datablock SYSTEM \"" + dtd.string() +
      "\">\n<datablock datablockName=\"X\"><aCategory><a id=\"1\"/></aCategory></datablock>";
  const auto doc = parse_pdbml_document(text);
  // Removed before the assertions, because a failing ASSERT returns at once and would leave the
  // directory behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(doc.ok()) << doc.error().text();
  const Category* c = doc->blocks.front().category("a");
  ASSERT_NE(c, nullptr);
  // A null column shows that the default value from the ATTLIST line was not applied to the row.
  EXPECT_EQ(c->column("extra"), nullptr);
}

}  // namespace
}  // namespace trevanix::cif
