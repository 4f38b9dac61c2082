// The reader's steps in order: limits, container, blocks, metadata
// categories into the document, atom_site into decoded columns.
#include "trevanix/bcif/reader/read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/bcif_file.hpp"

namespace {

using namespace bcif_test;
using trevanix::bcif::read;
using trevanix::bcif::read_with_metadata;
using trevanix::bcif::ReadResult;
using trevanix::core::Code;
using trevanix::core::Diagnostic;
using trevanix::core::ReadOptions;

// EXPECT is used because ASSERT cannot leave a function that returns a value. After a successful
// read or an empty list the caller gets a placeholder warning, whose code differs from the error
// codes the tests expect, and error() is not touched on success.
Diagnostic only_finding(const ReadResult& r) {
  const Diagnostic none(Code::W(1901));
  EXPECT_FALSE(r.ok());
  if (r.ok()) return none;
  EXPECT_EQ(r.error().size(), 1u);
  return r.error().empty() ? none : r.error()[0];
}

std::string context(const Diagnostic& d, std::string_view label) {
  return std::string(d.context_value(label).value_or("<none>"));
}

// A sound category without atoms, for blocks that should fail for lack of coordinates and nothing
// else.
CategorySpec entry_category() { return CategorySpec{"entry", 1, {text_column("id", {"1ABC"})}}; }

// The limit is inclusive: a file of exactly the allowed length is read, and one byte less refuses
// it. The finding reports the length of the input, not the limit.
TEST(BinaryCifRead, InputLengthLimit) {
  const Bytes file = atom_site_of({1, 1}).file();
  const std::uint64_t length = file.bytes().size();
  ReadOptions exact;
  exact.limits.input_bytes = length;
  EXPECT_TRUE(read(file.span(), exact).ok());
  ReadOptions below;
  below.limits.input_bytes = length - 1;
  const Diagnostic d = only_finding(read(file.span(), below));
  EXPECT_EQ(d.code, Code::E(1901));
  EXPECT_EQ(context(d, "limit"), "input bytes");
  EXPECT_EQ(context(d, "value"), std::to_string(length));
}

// The atoms in the first block have 2 rows and pass; the 6 rows in the second block break the
// limit of 5, though that category holds no atoms. Raising the limit to 6 shows that it is
// inclusive and that nothing else is wrong with the file.
TEST(BinaryCifRead, RowLimitCoversEveryBlock) {
  const Bytes file = bcif_file({{atom_site_of({1, 1}).category()},
                                {CategorySpec{"pdbx_other", 6, {int_column("n", {1, 2, 3, 4, 5, 6})}}}});
  ReadOptions options;
  options.limits.rows_per_category = 5;
  const Diagnostic d = only_finding(read(file.span(), options));
  EXPECT_EQ(d.code, Code::E(1901));
  EXPECT_EQ(context(d, "limit"), "rows per category");
  EXPECT_EQ(context(d, "value"), "6");
  options.limits.rows_per_category = 6;
  EXPECT_TRUE(read(file.span(), options).ok());
}

TEST(BinaryCifRead, DeclaredRowsBoundedByInputLength) {
  // A tiny file may not declare more rows than 65,536 + 64 per input byte,
  // even with no columns to back them.
  const Bytes file = bcif_file({{CategorySpec{"atom_site", std::uint64_t{1} << 24, {}}}});
  // 2^24 is 16,777,216 rows. By the bound above, a file would need 261,120 bytes to declare that
  // many: (16,777,216 - 65,536) / 64.
  const Diagnostic d = only_finding(read(file.span(), {}));
  EXPECT_EQ(d.code, Code::E(1901));
  EXPECT_EQ(context(d, "limit"), "rows per category");
  EXPECT_EQ(context(d, "value"), std::to_string(std::uint64_t{1} << 24));
  // Within the bound, an atom_site of rows and no columns lowers (with a
  // finding per unreadable value, so under Recover).
  const Bytes small = bcif_file({{CategorySpec{"atom_site", 3, {}}}});
  ReadOptions recover;
  // Under the default strictness those findings would fail the read instead of accompanying a
  // structure.
  recover.strictness = trevanix::core::Strictness::Recover;
  const ReadResult r = read(small.span(), recover);
  ASSERT_TRUE(r.ok()) << r.error()[0].text();
  EXPECT_EQ(r.value().structure.atom_count(), 3u);
}

// Each file must end in exactly one finding, with its code, message, context and category all
// compared. An empty string in the table means that the finding carries no such text.
TEST(BinaryCifRead, SingleFindingFailures) {
  AtomSite twice = atom_site_of({1});
  // push_back and not set, which would replace the existing Cartn_x instead of repeating it.
  twice.columns.push_back(float_column("Cartn_x", {0.0}));
  // Mask values 0, 1 and 2 mean a value, "." and "?"; 5 has no meaning and is refused.
  CategorySpec bad_mask{"entity", 2, {text_column("id", {"1", "2"}, std::vector<std::int32_t>{0, 5})}};
  // Three values stand under four declared rows, which gives the actual 3 and declared 4 in the
  // context.
  CategorySpec short_conn{"struct_conn", 4, {text_column("id", {"a", "b", "c"})}};
  CategorySpec float_mask{"entity", 1, {text_column("id", {"1"})}};
  float_mask.columns[0].mask = float64_data({0.0});
  struct Case {
    const char* name;
    Bytes file;
    Code code;
    std::string message;
    std::vector<std::pair<std::string, std::string>> context;
    std::string category;
  };
  // Two cases are easy to misread. Category names are case-sensitive, so "Atom_site" is an
  // ordinary category and the block has no atoms. A second atom_site is refused even when the
  // first has no rows. In the last case the first byte, 0x1F, is the integer 31 named in the
  // message.
  const Case cases[] = {
      {"no blocks", bcif_file({}), Code::E(1106), "", {}, ""},
      {"only entry", bcif_file({{entry_category()}}), Code::E(2001), "the block contains no coordinates", {},
       "atom_site"},
      {"capital A", bcif_file({{entry_category(), CategorySpec{"Atom_site", 1, {}}}}), Code::E(2001),
       "the block contains no coordinates", {}, "atom_site"},
      {"two atom_site, first empty",
       bcif_file({{CategorySpec{"atom_site", 0, {}}, atom_site_of({1}).category()}}), Code::E(1401),
       "a BinaryCIF block contains duplicate atom_site categories", {}, ""},
      {"two Cartn_x", twice.file(), Code::E(1401), "a BinaryCIF category contains a duplicate item",
       {{"item", "Cartn_x"}}, ""},
      {"short struct_conn column", bcif_file({{short_conn, atom_site_of({1}).category()}}), Code::E(1401), "",
       {{"actual", "3"}, {"declared", "4"}}, ""},
      // Metadata decodes before atom_site is looked at: sound atoms do not
      // save the read.
      {"mask value 5", bcif_file({{atom_site_of({1}).category(), bad_mask}}), Code::E(1401), "",
       {{"mask value", "5"}}, ""},
      {"float mask", bcif_file({{float_mask, atom_site_of({1}).category()}}), Code::E(1403),
       "a BinaryCIF mask is not an integer array", {}, ""},
      {"container", Bytes().raw({0x1F, 0x8B, 0x08}), Code::E(1401),
       "invalid type: integer `31`, expected struct DirectFile", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Diagnostic d = only_finding(read(c.file.span(), {}));
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.message.value_or(""), c.message);
    // The sizes must match before the loop indexes both lists. Entries are then compared by
    // position, so their order counts as well.
    ASSERT_EQ(d.context.size(), c.context.size());
    for (std::size_t i = 0; i < c.context.size(); ++i) {
      EXPECT_EQ(d.context[i].label, c.context[i].first);
      EXPECT_EQ(d.context[i].value, c.context[i].second);
    }
    EXPECT_EQ(d.category.value_or(""), c.category);
  }
}

// Every leading underscore is removed, not just the first, so all three spellings end up under the
// same name in the document.
TEST(BinaryCifRead, CategoryNamesLoseLeadingUnderscores) {
  for (const char* name : {"entity", "_entity", "__entity"}) {
    SCOPED_TRACE(name);
    const Bytes file = bcif_file({{CategorySpec{name, 1, {text_column("id", {"1"})}}, atom_site_of({1}).category()}});
    const ReadResult r = read(file.span(), {});
    ASSERT_TRUE(r.ok());
    const auto& block = r.value().document.blocks.at(0);
    EXPECT_EQ(block.name, "B0");
    // One category and not two: atom_site goes to the decoded columns and is left out of the
    // document.
    ASSERT_EQ(block.categories.size(), 1u);
    const auto* entity = block.category("entity");
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->name, "entity");
    EXPECT_EQ(entity->value("id", 0)->as_text(), "1");
  }
}

// A repeated item in a metadata category is accepted, unlike the repeated Cartn_x in atom_site
// above: the values of the second method column are appended to those of the first. A repeated
// category is replaced as a whole.
TEST(BinaryCifRead, DocumentValuesMasksAndRepeats) {
  CategorySpec exptl{"exptl",
                     3,
                     {text_column("method", {"X-RAY", "", "NMR"}, std::vector<std::int32_t>{0, 1, 2}),
                      int_column("crystals_number", {4, -2, 7}), float_column("ratio", {0.5, 1.0, -3.25}),
                      text_column("method", {"A", "B", "C"})}};
  CategorySpec first_entry{"entry", 1, {text_column("id", {"OLD"})}};
  CategorySpec second_entry{"entry", 1, {text_column("id", {"NEW"})}};
  const Bytes file = bcif_file({{first_entry, exptl, atom_site_of({1}).category(), second_entry}});
  const ReadResult r = read(file.span(), {});
  ASSERT_TRUE(r.ok());
  const auto& block = r.value().document.blocks.at(0);
  // The second entry replaces the first in its place; atom_site never enters
  // the document.
  ASSERT_EQ(block.categories.size(), 2u);
  // "entry" is still at position 0 although its second copy stands last in the file.
  EXPECT_EQ(block.categories.entry(0).value.name, "entry");
  EXPECT_EQ(block.category("entry")->value("id", 0)->as_text(), "NEW");
  EXPECT_EQ(block.category("atom_site"), nullptr);
  const auto* e = block.category("exptl");
  ASSERT_NE(e, nullptr);
  const auto* method = e->column("method");
  ASSERT_NE(method, nullptr);
  // Two columns named method with three rows each give six values, so index 5 is the "C" of the
  // second column. The category itself has three rows.
  ASSERT_EQ(method->size(), 6u);
  EXPECT_EQ(method->values[0].as_text(), "X-RAY");
  // The mask decides the kind; the empty string stored in this row plays no part.
  EXPECT_EQ(method->values[1].kind(), trevanix::cif::ValueKind::Inapplicable);
  EXPECT_EQ(method->values[2].kind(), trevanix::cif::ValueKind::Unknown);
  EXPECT_EQ(method->values[5].as_text(), "C");
  EXPECT_EQ(method->quoting[0], trevanix::cif::Quoting::Bare);
  EXPECT_EQ(e->value("crystals_number", 1)->as_integer(), -2);
  EXPECT_EQ(e->value("ratio", 2)->as_float(), -3.25);
}

// The predicate sees the names without underscores, in file order, once for each category. It is
// asked about atom_site too, but answering true does not bring the atoms into the document.
TEST(BinaryCifRead, KeepPredicateDecidesOtherCategories) {
  CategorySpec extra{"_pdbx_extra", 1, {text_column("v", {"x"})}};
  const Bytes file = bcif_file({{extra, atom_site_of({1}).category()}});
  std::vector<std::string> asked;
  const ReadResult kept = read_with_metadata(file.span(), {}, [&](std::string_view name) {
    asked.emplace_back(name);
    return true;
  });
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"pdbx_extra", "atom_site"}));
  const auto& block = kept.value().document.blocks.at(0);
  EXPECT_NE(block.category("pdbx_extra"), nullptr);
  EXPECT_EQ(block.category("atom_site"), nullptr);
  const ReadResult plain = read(file.span(), {});
  ASSERT_TRUE(plain.ok());
  // Plain read does not keep pdbx_extra, so the block stays in the document with no categories.
  EXPECT_TRUE(plain.value().document.blocks.at(0).categories.empty());
}

// Both atoms belong to model 1, so there are no models to compare and no need to decode the extra
// column. With several agreeing models the same damage would fail the read.
TEST(BinaryCifRead, UnslottedColumnsAreNotDecoded) {
  AtomSite site = atom_site_of({1, 1});
  site.set(damaged_column("pdbx_unknown_item"));
  // A skipped category is never checked beyond its row count either.
  CategorySpec skipped{"pdbx_skipped", 2, {damaged_column("v")}};
  const Bytes file = bcif_file({{skipped, site.category()}});
  const ReadResult r = read(file.span(), {});
  ASSERT_TRUE(r.ok()) << r.error()[0].text();
  EXPECT_EQ(r.value().structure.atom_count(), 2u);
}

TEST(BinaryCifRead, SlottedColumnFailureIsTheReadsFinding) {
  AtomSite site = atom_site_of({1, 1});
  // label_seq_id has a slot and is therefore always decoded, so its third value under two declared
  // rows fails the read.
  site.set(int_column("label_seq_id", {1, 1, 1}));
  // The temporary file lives until the end of this full expression, and only_finding returns its
  // diagnostic by value, so d stays usable afterwards.
  const Diagnostic d = only_finding(read(site.file().span(), {}));
  EXPECT_EQ(d.code, Code::E(1401));
  EXPECT_EQ(context(d, "actual"), "3");
  EXPECT_EQ(context(d, "declared"), "2");
}

}  // namespace
