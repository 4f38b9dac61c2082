/*
 * Checks how a document's blocks, categories and columns are built up, first through the mutable
 * accessors and then through DocumentSink. The accessors find or create an entry by exact name,
 * and the tests pin what must survive repeated use: first-use order, the first span and the
 * address of each entry. The sink tests append raw texts with their quoting and look at the
 * resulting columns, including which values share one string allocation. A block has to be added
 * before appended values are kept.
 */
#include "trevanix/cif/document/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trevanix::cif {
namespace {

core::ByteSpan span_at(std::uint64_t offset) { return core::ByteSpan{core::Position{offset, 1, offset + 1}, offset + 3}; }

std::vector<std::string> column_names(const Category& c) {
  std::vector<std::string> out;
  for (const auto& e : c.columns) out.push_back(e.key);
  return out;
}

TEST(Document, CategoryMutKeepsTheFirstSpan) {
  DataBlock block;
  Category& a = block.category_mut("entity", span_at(10));
  // The name exists by now, so this call must return the same object and ignore the new span at
  // 99.
  Category& b = block.category_mut("entity", span_at(99));
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(block.categories.size(), 1u);
  EXPECT_EQ(b.span, span_at(10));
  EXPECT_EQ(b.name, "entity");
}

TEST(Document, ColumnsIterateInFirstUseOrder) {
  Category c;
  c.column_mut("b").push(CifValue::integer(1), Quoting::Bare);
  c.column_mut("a").push(CifValue::integer(2), Quoting::Bare);
  c.column_mut("b").push(CifValue::integer(3), Quoting::Bare);
  // Creates a column without pushing to it. It takes its place in the order, yet reading row 0 of
  // it gives null, just as a missing column does.
  c.column_mut("c");
  c.column_mut("a").push(CifValue::integer(4), Quoting::Bare);
  EXPECT_EQ(column_names(c), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(c.column("b")->size(), 2u);
  EXPECT_EQ(c.row_count(), 2u);
  EXPECT_EQ(c.value("c", 0), nullptr);
  EXPECT_EQ(c.value("missing", 0), nullptr);
  EXPECT_EQ(*c.value("a", 1), CifValue::integer(4));
  EXPECT_EQ(c.value("a", 2), nullptr);
}

// Names are matched byte for byte. Two spellings of a category give two categories, and Cartn_x
// and cartn_x are two columns within one of them.
TEST(Document, NamesDifferingInCaseAreDistinct) {
  DataBlock block;
  block.category_mut("atom_site", span_at(0)).column_mut("Cartn_x");
  block.category_mut("ATOM_SITE", span_at(5)).column_mut("cartn_x");
  block.category_mut("atom_site", span_at(0)).column_mut("cartn_x");
  EXPECT_EQ(block.categories.size(), 2u);
  EXPECT_EQ(column_names(*block.category("atom_site")), (std::vector<std::string>{"Cartn_x", "cartn_x"}));
  EXPECT_EQ(block.category("Atom_site"), nullptr);
}

// Past a handful of entries the maps switch to a hash index; order, lookups
// and the stability of references must not change.
TEST(Document, ManyNamesKeepOrderAndReferences) {
  Category c;
  std::vector<model::Column*> first;
  // The addresses are taken while the map is still growing, so any later insertion that moved a
  // column would show in the backward pass that follows.
  for (int i = 0; i < 500; ++i) first.push_back(&c.column_mut("item_" + std::to_string(i)));
  for (int i = 499; i >= 0; --i) EXPECT_EQ(&c.column_mut("item_" + std::to_string(i)), first[i]);
  std::size_t i = 0;
  for (const auto& e : c.columns) EXPECT_EQ(e.key, "item_" + std::to_string(i++));
  EXPECT_EQ(c.columns.size(), 500u);
  EXPECT_EQ(c.column("item_500"), nullptr);
  EXPECT_EQ(c.column(""), nullptr);

  // A copy is independent and answers the same.
  Category copy = c;
  // Pushing to the copy must reach the copy's own column. An index that still led to the
  // original's storage would leave this size at 0 or raise the one in c.
  copy.column_mut("item_7").push(CifValue::integer(1), Quoting::Bare);
  EXPECT_EQ(copy.column("item_7")->size(), 1u);
  EXPECT_EQ(c.column("item_7")->size(), 0u);
  EXPECT_EQ(column_names(copy), column_names(c));
}

TEST(DocumentSink, EqualTextsShareOneAllocation) {
  DocumentSink sink;
  sink.append("entity", "id", "ignored", Quoting::Bare, span_at(0));  // no block yet: dropped
  EXPECT_TRUE(sink.document.blocks.empty());

  sink.add_block("1ABC");
  sink.append("struct", "title", "abc", Quoting::Bare, span_at(0));
  // The quoting differs from the first abc but the text is the same, so both values are expected
  // to hold one string.
  sink.append("struct", "title", "abc", Quoting::Single, span_at(7));
  sink.append("struct", "title", "?", Quoting::Bare, span_at(9));
  // Quoting decides the kind here: the bare ? above becomes Unknown, while this quoted one stays
  // the text "?".
  sink.append("struct", "title", "?", Quoting::Double, span_at(11));
  sink.append("struct", "title", "010", Quoting::Bare, span_at(13));
  sink.append("other", "x", "abc", Quoting::TextField, span_at(20));
  Document doc = std::move(sink).finish();

  ASSERT_EQ(doc.blocks.size(), 1u);
  EXPECT_EQ(doc.blocks[0].name, "1ABC");
  const Category* s = doc.blocks[0].category("struct");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->span, span_at(0));
  const model::Column& col = *s->column("title");
  ASSERT_EQ(col.size(), 5u);
  EXPECT_EQ(col.quoting,
            (std::vector<Quoting>{Quoting::Bare, Quoting::Single, Quoting::Bare, Quoting::Double, Quoting::Bare}));
  EXPECT_EQ(col.values[0].kind(), ValueKind::Text);
  EXPECT_EQ(col.values[1].kind(), ValueKind::Text);
  EXPECT_EQ(col.values[0].shared_text().get(), col.values[1].shared_text().get());
  EXPECT_EQ(col.values[2].kind(), ValueKind::Unknown);
  EXPECT_EQ(col.values[3], CifValue::text("?"));
  // The bare 010 is the integer 10, but as an identifier it keeps its leading zero.
  EXPECT_EQ(col.values[4].as_integer(), 10);
  EXPECT_EQ(col.values[4].as_identifier(), std::string_view("010"));
  // Sharing reaches across categories, and a text field shares with a bare word.
  const CifValue& other = doc.blocks[0].category("other")->column("x")->values[0];
  EXPECT_EQ(other.shared_text().get(), col.values[0].shared_text().get());
}

TEST(DocumentSink, HeldTextIsReusedWhenNew) {
  DocumentSink sink;
  sink.add_block("x");
  // The caller already owns this string. The sink should adopt that allocation for the first value
  // and find it again when the same text arrives as plain characters.
  auto held = std::make_shared<const std::string>("line1\nline2");
  sink.append("c", "i", held, Quoting::TextField, span_at(0));
  sink.append("c", "i", "line1\nline2", Quoting::Bare, span_at(5));
  const auto& col = *sink.document.blocks[0].category("c")->column("i");
  EXPECT_EQ(col.values[0].shared_text().get(), held.get());
  EXPECT_EQ(col.values[1].shared_text().get(), held.get());
}

}  // namespace
}  // namespace trevanix::cif
