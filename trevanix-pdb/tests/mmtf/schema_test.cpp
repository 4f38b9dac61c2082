/*
 * Builds small MessagePack inputs byte by byte, passes them to decode_mmtf_file and checks the
 * decoded File or the exact error text. Inputs start from a minimal valid map or from the same
 * fields as a positional array, so a case differs from a good file in one place and its error has
 * one cause. Most failures sit in tables of label, input and text that run through decode_error,
 * which turns success into a marker string. The remaining tests cover accepted value forms,
 * nesting depth, group and entity records, the finding made from a decode error, and real entries
 * from the test data.
 */
#include "trevanix/pdb/mmtf/schema.hpp"

#include <gtest/gtest.h>

#include "mmtf/mmtf_fixtures.hpp"

namespace {

using mmtf_test::Bytes;
using mmtf_test::FileMap;
using namespace trevanix::pdb::mmtf;

// Success becomes the text "<decoded>", so a table can hold accepted and rejected inputs side by
// side and compare both with one string equality.
std::string decode_error(const Bytes& b) {
  auto file = decode_mmtf_file(b.span());
  if (file.ok()) return "<decoded>";
  return file.error().text;
}

// `depth` nested one-element arrays around nil.
Bytes nested(int depth) {
  // A depth of 3 gives three one-element array headers and then nil. Depth 0 gives a bare nil.
  Bytes b;
  for (int i = 0; i < depth; ++i) b.arr(1);
  return b.nil();
}

// Field values of the minimal file in field order, for the array form.
std::vector<Bytes> minimal_elements() {
  // The index is the field's position, which is also its integer key: 9 is numAtoms and 5 is
  // spaceGroup. All 33 slots must be filled, because a slot left as empty Bytes would add no value
  // and shift each later field down by one.
  std::vector<Bytes> e(33);
  e[0].str("1.0");
  e[1].str("test");
  for (int i = 2; i < 8; ++i) e[i].nil();
  for (int i = 8; i < 13; ++i) e[i].uint(i == 8 ? 0 : 1);
  // One group in positional form with nine elements: charges [0], atom names ["CA"], a nil
  // elementList, three empty lists, then the three strings.
  e[13].arr(1).arr(9).arr(1).uint(0).arr(1).str("CA").nil().arr(0).arr(0).arr(0).str("GLY").str("G").str("X");
  for (int i : {14, 15, 16, 20, 21, 22, 23, 26, 27, 29, 32}) e[i].nil();
  e[17].bin(mmtf_test::f32_field({1.0f}));
  e[18].bin(mmtf_test::f32_field({2.0f}));
  e[19].bin(mmtf_test::f32_field({3.0f}));
  e[24].bin(mmtf_test::i32_field({1}));
  e[25].bin(mmtf_test::i32_field({0}));
  e[28].bin(mmtf_test::string_field({"A"}));
  e[30].arr(1).uint(1);
  e[31].arr(1).uint(1);
  return e;
}

// The header announces n and exactly n values follow, so the array is well formed at any length
// and only the field count is under test. Below 33 the tail is cut off; above 33 the extra slots
// are nil, so n = 34 adds one nil.
Bytes array_form(std::size_t n) {
  auto e = minimal_elements();
  Bytes b;
  b.arr(static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) b.add(i < e.size() ? e[i] : Bytes().nil());
  return b;
}

// Two kinds of absence are told apart here: a missing elementList is an empty optional, while an
// empty bond list is a plain empty vector. The x coordinates are compared with the packed field
// bytes, since this step leaves the packing undone.
TEST(MmtfFile, MinimalMapDecodes) {
  auto file = decode_mmtf_file(FileMap::minimal().bytes().span());
  ASSERT_TRUE(file.ok()) << file.error().text;
  EXPECT_EQ(file->mmtf_version, "1.0");
  EXPECT_EQ(file->num_atoms, 1);
  ASSERT_EQ(file->group_list.size(), 1u);
  EXPECT_EQ(file->group_list[0].atom_name_list, std::vector<std::string>{"CA"});
  EXPECT_FALSE(file->group_list[0].element_list.has_value());
  EXPECT_TRUE(file->group_list[0].bond_atom_list.empty());
  EXPECT_FALSE(file->entity_list.has_value());
  EXPECT_FALSE(file->resolution.has_value());
  EXPECT_EQ(file->x_coord_list, mmtf_test::f32_field({1.0f}));
}

// The whole text is compared, so the wording, the quoting and the order in which problems are
// found are all fixed by this table.
TEST(MmtfFile, DecodeErrorTexts) {
  struct Case {
    const char* what;
    Bytes input;
    std::string text;
  };
  // Replaces the value of one key and leaves the rest of the minimal map valid, so the expected
  // error can come only from that value.
  auto with = [](const char* key, Bytes v) { return FileMap::minimal().set(key, std::move(v)).bytes(); };
  std::vector<Case> cases;
  // Missing fields are reported in field order, one at a time: with nothing present it is
  // mmtfVersion, and once that is given it is mmtfProducer.
  cases.push_back({"empty input", Bytes(), "IO error while reading marker: failed to fill whole buffer"});
  cases.push_back({"empty map", Bytes().map(0), "missing field `mmtfVersion`"});
  cases.push_back({"only version", Bytes().map(1).str("mmtfVersion").str("1.0"),
                   "missing field `mmtfProducer`"});
  // The second key fails before its (malformed) value is read.
  cases.push_back({"numAtoms twice",
                   FileMap::minimal().add(Bytes().str("numAtoms"), Bytes().raw({0xC1})).bytes(),
                   "duplicate field `numAtoms`"});
  // Key 9 and the name numAtoms lead to the same field, so mixing the two spellings still counts
  // as a duplicate.
  cases.push_back({"duplicate through an integer key",
                   FileMap::minimal().add(Bytes().uint(9), Bytes().uint(1)).bytes(),
                   "duplicate field `numAtoms`"});
  // 3000000000 fits the unsigned 32-bit encoding but is above the i32 maximum of 2147483647, so it
  // fails as a value and not as a type.
  cases.push_back({"numAtoms u32", with("numAtoms", Bytes().u32(3000000000u)),
                   "invalid value: integer `3000000000`, expected i32"});
  cases.push_back({"numAtoms float", with("numAtoms", Bytes().f64(1.5)),
                   "invalid type: floating point `1.5`, expected i32"});
  // Strings and binaries given for a number are reported by their marker, unlike floats and nil,
  // which are reported by type. "12" is not parsed as a number.
  cases.push_back({"numAtoms fixstr", with("numAtoms", Bytes().str("12")),
                   "wrong msgpack marker FixStr(2)"});
  cases.push_back({"numAtoms bin", with("numAtoms", Bytes().bin("1")), "wrong msgpack marker Bin8"});
  // The encoding of a key matters, not just its number: 5 written as int 8 is refused, while the
  // same 5 written as an unsigned integer selects spaceGroup in KeysAndValueForms.
  cases.push_back({"int8 key", FileMap::minimal().add(Bytes().i8(5), Bytes().str("P 1")).bytes(),
                   "invalid type: integer `5`, expected field identifier"});
  cases.push_back({"negative key", FileMap::minimal().add(Bytes().sint(-1), Bytes().nil()).bytes(),
                   "invalid type: integer `-1`, expected field identifier"});
  cases.push_back({"nil key", FileMap::minimal().add(Bytes().nil(), Bytes().nil()).bytes(),
                   "invalid type: unit value, expected field identifier"});
  // Names match by exact case, so MmtfVersion is skipped as an unknown key and the required field
  // is still missing at the end.
  cases.push_back({"case of a key", FileMap::minimal().remove("mmtfVersion")
                                        .add(Bytes().str("MmtfVersion"), Bytes().str("1.0")).bytes(),
                   "missing field `mmtfVersion`"});
  cases.push_back({"version nil", with("mmtfVersion", Bytes().nil()),
                   "invalid type: unit value, expected a string"});
  // 0xA2 announces two bytes of text. 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot
  // continue it, so the valid part ends at index 0.
  cases.push_back({"version not utf-8", with("mmtfVersion", Bytes().raw({0xA2, 0xC3, 0x28})),
                   "string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"});
  // A binary may stand in for text when its bytes are valid UTF-8. When they are not, the error
  // differs from the one for a str.
  cases.push_back({"version bin not utf-8", with("mmtfVersion", Bytes().bin("\xFF")),
                   "invalid value: byte array, expected a string"});
  // A binary field may also be an array of integers, each of which has to fit one byte: here 1
  // passes and 256 is the first value too large.
  cases.push_back({"byte element 256", with("xCoordList", Bytes().arr(2).uint(1).uint(256)),
                   "invalid value: integer `256`, expected u8"});
  cases.push_back({"byte element nil", with("xCoordList", Bytes().arr(1).nil()),
                   "invalid type: unit value, expected u8"});
  cases.push_back({"byte element str", with("xCoordList", Bytes().arr(1).str("a")),
                   "wrong msgpack marker FixStr(1)"});
  cases.push_back({"binary field as map", with("xCoordList", Bytes().map(0)),
                   "invalid type: map, expected byte array"});
  cases.push_back({"list as integer", with("groupsPerChain", Bytes().uint(1)),
                   "invalid type: integer `1`, expected a sequence"});
  cases.push_back({"reserved byte as value", with("title", Bytes().raw({0xC1})), "wrong msgpack marker Reserved"});
  // 0xA5 promises five bytes of text and one follows; 0xCE in the next case promises four bytes of
  // number and one follows. Running out inside text and inside a number give different messages.
  cases.push_back({"truncated str", Bytes().map(1).str("mmtfVersion").raw({0xA5, 'a'}),
                   "IO error while reading data: unexpected end of file"});
  cases.push_back({"truncated number", Bytes().map(1).str("numAtoms").raw({0xCE, 0}),
                   "IO error while reading data: failed to fill whole buffer"});
  // The reported length is the index of the first required field that is absent, not the element
  // count. With 31 elements that is 31. With 2 elements, fields 2 to 7 are optional and are filled
  // in as absent, so the error comes at 8.
  cases.push_back({"31 elements", array_form(31), "invalid length 31, expected struct File with 33 elements"});
  cases.push_back({"2 elements", array_form(2), "invalid length 8, expected struct File with 33 elements"});
  cases.push_back({"empty array", array_form(0), "invalid length 0, expected struct File with 33 elements"});
  cases.push_back({"34 elements", array_form(34), "array had incorrect length, expected 33"});
  // The quote inside the string comes back escaped in the message.
  cases.push_back({"top-level str", Bytes().str("a\"b"), "invalid type: string \"a\\\"b\", expected struct File"});
  cases.push_back({"top-level nil", Bytes().nil(), "invalid type: unit value, expected struct File"});
  cases.push_back({"top-level reserved", Bytes().raw({0xC1}), "wrong msgpack marker Reserved"});
  // A binary is walked like an array of small integers, so byte 7 is offered to the first field,
  // which wants a string. An empty binary is then a sequence of length 0, and fails as the empty
  // array does.
  cases.push_back({"top-level bin", Bytes().bin("\x07"), "invalid type: integer `7`, expected a string"});
  cases.push_back({"top-level empty bin", Bytes().bin(""), "invalid length 0, expected struct File with 33 elements"});
  cases.push_back({"top-level ext", Bytes().raw({0xD4, 1, 0}), "invalid type: newtype struct, expected struct File"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_error(c.input), c.text);
  }
}

// Each value here is a permitted alternative spelling, and all of them share one file to show that
// they do not disturb one another.
TEST(MmtfFile, KeysAndValueForms) {
  auto m = FileMap::minimal();
  m.add(Bytes().uint(5), Bytes().str("P 21 21 21"));            // integer key: spaceGroup
  // 33 is one past the last field. Its value is a map with nil as a key, which shows that a
  // skipped value may have any well-formed shape.
  m.add(Bytes().uint(33), Bytes().arr(1).map(1).nil().nil());  // skipped with its value
  m.add(Bytes().str("unknownKey"), nested(40));
  m.add(Bytes().bin("title"), Bytes().str("bin key"));
  m.set("resolution", Bytes().nil());
  m.set("xCoordList", Bytes().arr(4).uint(0).uint(0).uint(0).uint(9));
  m.set("yCoordList", Bytes().str("ab"));
  // Bytes in a binary become the integers of the list one for one, so "\x03\x04" is {3, 4}; they
  // are not read as packed 32-bit values.
  m.set("groupsPerChain", Bytes().bin("\x03\x04"));
  // Integers and doubles may be mixed in a float list, and 0.1 is narrowed to the nearest float.
  m.set("unitCell", Bytes().arr(2).uint(3).f64(0.1));
  auto file = decode_mmtf_file(m.bytes().span());
  ASSERT_TRUE(file.ok()) << file.error().text;
  EXPECT_EQ(file->space_group, "P 21 21 21");
  EXPECT_EQ(file->title, "bin key");
  EXPECT_FALSE(file->resolution.has_value());
  EXPECT_EQ(file->x_coord_list, (std::vector<std::uint8_t>{0, 0, 0, 9}));
  EXPECT_EQ(file->y_coord_list, (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(file->groups_per_chain, (std::vector<std::int32_t>{3, 4}));
  EXPECT_EQ(file->unit_cell, (std::vector<float>{3.0f, 0.1f}));
}

TEST(MmtfFile, ArrayFormAndTrailingBytes) {
  auto full = decode_mmtf_file(array_form(33).span());
  ASSERT_TRUE(full.ok()) << full.error().text;
  // The 32-element form drops only the last field, which is optional, so it must equal the full
  // form where that field is nil.
  auto short_form = decode_mmtf_file(array_form(32).span());
  ASSERT_TRUE(short_form.ok()) << short_form.error().text;
  EXPECT_FALSE(short_form->entity_list.has_value());
  EXPECT_EQ(*full, *short_form);
  EXPECT_EQ(full->group_list[0].chem_comp_type, "X");

  Bytes trailing = FileMap::minimal().bytes();
  // 0xC1 is an error wherever a value is read, so success shows that decoding stops after the
  // first complete value.
  trailing.raw({0xC1, 0xC1});
  EXPECT_TRUE(decode_mmtf_file(trailing.span()).ok());
}

TEST(MmtfFile, NestingBudgetIsShared) {
  // The top-level map is level 1: its value may nest 1022 more levels.
  auto at = [](int depth) { return decode_error(FileMap::minimal().add(Bytes().str("x"), nested(depth)).bytes()); };
  // The two depths sit on either side of the limit. The key x names no field, so the limit holds
  // for skipped values as well.
  EXPECT_EQ(at(1022), "<decoded>");
  EXPECT_EQ(at(1023), "depth limit exceeded");
}

TEST(MmtfRecords, GroupAndEntityForms) {
  struct Case {
    const char* what;
    Bytes group_list;
    std::string text;  // "<decoded>" when the list reads
  };
  // Appends one complete positional group to a list already begun. The caller writes the outer
  // array header first, with the right count.
  auto group9 = [](Bytes& b) {
    b.arr(9).arr(0).arr(0).nil().arr(0).arr(0).arr(0).str("G").str("g").str("t");
  };
  Bytes nine;
  group9(nine.arr(1));
  std::vector<Case> cases;
  cases.push_back({"nine elements", nine, "<decoded>"});
  // As with the file, the length names the first required field not reached. Five elements fill 0
  // to 4, field 5 may be left out, and groupName at 6 is missing, hence 6.
  cases.push_back({"five elements", Bytes().arr(1).arr(5).arr(0).arr(0).nil().arr(0).arr(0),
                   "invalid length 6, expected struct Group with 9 elements"});
  cases.push_back({"one element", Bytes().arr(1).arr(1).arr(0), "invalid length 1, expected struct Group with 9 elements"});
  cases.push_back({"seven elements", Bytes().arr(1).arr(7).arr(0).arr(0).nil().arr(0).arr(0).arr(0).str("G"),
                   "invalid length 7, expected struct Group with 9 elements"});
  // This group is also too short, but elements are read in order, so the bad type at index 1 is
  // met before the end of the array.
  cases.push_back({"typed before length", Bytes().arr(1).arr(2).arr(0).uint(3),
                   "invalid type: integer `3`, expected a sequence"});
  Bytes ten;
  ten.arr(1).arr(10).arr(0).arr(0).nil().arr(0).arr(0).arr(0).str("G").str("g").str("t").nil();
  cases.push_back({"ten elements", ten, "array had incorrect length, expected 9"});
  cases.push_back({"empty bin group", Bytes().arr(1).bin(""), "invalid length 0, expected struct Group with 9 elements"});
  // The level at which a binary stands decides the error. As a group, its byte 5 is offered to the
  // first field, a list; as the group list in the next case, the same byte is offered as a whole
  // group.
  cases.push_back({"bin group", Bytes().arr(1).bin("\x05"), "invalid type: integer `5`, expected a sequence"});
  cases.push_back({"list as bin", Bytes().bin("\x05"), "invalid type: integer `5`, expected struct Group"});
  cases.push_back({"empty bin list", Bytes().bin(""), "<decoded>"});
  cases.push_back({"nil list", Bytes().nil(), "invalid type: unit value, expected a sequence"});
  cases.push_back({"group as str", Bytes().arr(1).str("x"), "invalid type: string \"x\", expected struct Group"});
  // The map header has to equal the number of pairs written: four fixed ones, groupName unless it
  // is left out, and extra_entries for those in extra. Two extra pairs with the name give 4 + 1 +
  // 2 = 7.
  auto group_map = [](Bytes extra, std::uint32_t extra_entries, bool with_name = true) {
    Bytes b;
    b.arr(1).map(4 + (with_name ? 1 : 0) + extra_entries);
    b.str("formalChargeList").arr(0).str("atomNameList").arr(0);
    if (with_name) b.str("groupName").str("G");
    b.str("singleLetterCode").str("g").str("chemCompType").str("t");
    return b.add(extra);
  };
  // A nil value still marks the field as seen, so the second elementList is refused although the
  // first held nothing.
  cases.push_back({"elementList nil then again", group_map(Bytes().str("elementList").nil().str("elementList").arr(0), 2),
                   "duplicate field `elementList`"});
  cases.push_back({"integer key 6 twice", group_map(Bytes().uint(6).str("G"), 1), "duplicate field `groupName`"});
  // Group fields have positions 0 to 8, so 9 is the first integer key that is skipped.
  cases.push_back({"integer keys 9 and 1000 skipped", group_map(Bytes().uint(9).nil().u16(1000).arr(1).nil(), 2),
                   "<decoded>"});
  cases.push_back({"key -1", group_map(Bytes().sint(-1).nil(), 1),
                   "invalid type: integer `-1`, expected field identifier"});
  cases.push_back({"key 3 as int 8", group_map(Bytes().i8(3).arr(0), 1),
                   "invalid type: integer `3`, expected field identifier"});
  cases.push_back({"groupName in other case", group_map(Bytes().str("GroupName").str("G"), 1, false),
                   "missing field `groupName`"});
  // The element checks use bondOrderList because group_map already writes formalChargeList, and a
  // second one would fail as a duplicate. 2147483648 is one above the i32 maximum.
  cases.push_back({"charge 2^31", group_map(Bytes().str("bondOrderList").arr(1).u32(2147483648u), 1),
                   "invalid value: integer `2147483648`, expected i32"});
  cases.push_back({"charge 1.0", group_map(Bytes().str("bondOrderList").arr(1).f64(1.0), 1),
                   "invalid type: floating point `1.0`, expected i32"});
  cases.push_back({"charge text", group_map(Bytes().str("bondOrderList").arr(1).str("1"), 1),
                   "wrong msgpack marker FixStr(1)"});
  // Most required fields are missing here too, but a bad value ends the read before missing fields
  // are looked for.
  cases.push_back({"groupName bin not utf-8", Bytes().arr(1).map(1).str("groupName").bin("\xFF"),
                   "invalid value: byte array, expected a string"});
  cases.push_back({"missing atomNameList first", Bytes().arr(1).map(1).str("formalChargeList").arr(0),
                   "missing field `atomNameList`"});
  // A failure in the last group ends the whole list.
  Bytes long_list;
  long_list.arr(3);
  group9(long_list);
  group9(long_list);
  long_list.arr(1).arr(0);
  cases.push_back({"last group fails", long_list, "invalid length 1, expected struct Group with 9 elements"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_error(FileMap::minimal().set("groupList", c.group_list).bytes()), c.text);
  }
}

TEST(MmtfRecords, GroupValues) {
  Bytes list;
  list.arr(1).map(7);
  // Binary bytes are read as unsigned, so 0xFF becomes 255 and not -1.
  list.str("formalChargeList").bin("\x01\xFF");
  list.str("atomNameList").arr(2).str("N").bin("CA");
  list.str("elementList").arr(2).str("N").str("C");
  list.uint(3).arr(2).uint(0).uint(1);  // bondAtomList by position
  list.str("groupName").bin("ALA").str("singleLetterCode").str("AX").str("chemCompType").str("L");
  auto file = decode_mmtf_file(FileMap::minimal().set("groupList", list).bytes().span());
  ASSERT_TRUE(file.ok()) << file.error().text;
  const Group& g = file->group_list.at(0);
  EXPECT_EQ(g.formal_charge_list, (std::vector<std::int32_t>{1, 255}));
  EXPECT_EQ(g.atom_name_list, (std::vector<std::string>{"N", "CA"}));
  EXPECT_EQ(g.element_list, (std::vector<std::string>{"N", "C"}));
  EXPECT_EQ(g.bond_atom_list, (std::vector<std::int32_t>{0, 1}));
  // bondOrderList is left out of the map and reads as an empty list, not as an error.
  EXPECT_TRUE(g.bond_order_list.empty());
  EXPECT_EQ(g.group_name, "ALA");
  EXPECT_EQ(g.single_letter_code, "AX");
}

TEST(MmtfRecords, Entities) {
  struct Case {
    const char* what;
    Bytes entity_list;
    std::string text;
    // Compared only for lists that decode and are not nil; the failing cases leave it at 0.
    std::size_t entities = 0;
  };
  std::vector<Case> cases;
  cases.push_back({"nil is absent", Bytes().nil(), "<decoded>", 0});
  cases.push_back({"empty array", Bytes().arr(0), "<decoded>", 0});
  cases.push_back({"two elements", Bytes().arr(1).arr(2).arr(1).uint(0).str("d"), "<decoded>", 1});
  cases.push_back({"five elements", Bytes().arr(1).arr(5).arr(0).str("").str("").str("").nil(),
                   "array had incorrect length, expected 4"});
  // No entity field is required: an empty map and an empty binary each give an entity with default
  // values, where a group would be refused.
  cases.push_back({"empty map and empty bin", Bytes().arr(2).map(0).bin(""), "<decoded>", 2});
  cases.push_back({"bin entity", Bytes().arr(1).bin("\x02"), "invalid type: integer `2`, expected a sequence"});
  cases.push_back({"entity as integer", Bytes().arr(1).uint(2), "invalid type: integer `2`, expected struct Entity"});
  cases.push_back({"key 4 skipped", Bytes().arr(1).map(2).uint(4).nil().uint(2).str("water"), "<decoded>", 1});
  cases.push_back({"type nil", Bytes().arr(1).map(1).str("type").nil(), "invalid type: unit value, expected a string"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = decode_mmtf_file(FileMap::minimal().set("entityList", c.entity_list).bytes().span());
    if (c.text != "<decoded>") {
      ASSERT_FALSE(file.ok());
      EXPECT_EQ(file.error().text, c.text);
      continue;
    }
    ASSERT_TRUE(file.ok()) << file.error().text;
    // 0xC0 is the nil byte. A nil list must be absent, while an empty array must be present with
    // size 0, and the entity count alone could not tell these apart.
    if (c.entity_list.bytes()[0] == 0xC0) {
      EXPECT_FALSE(file->entity_list.has_value());
      continue;
    }
    ASSERT_TRUE(file->entity_list.has_value());
    EXPECT_EQ(file->entity_list->size(), c.entities);
  }
  auto two = decode_mmtf_file(
      FileMap::minimal().set("entityList", Bytes().arr(1).arr(2).arr(1).uint(0).str("d")).bytes().span());
  ASSERT_TRUE(two.ok());
  // The two elements not given are filled with empty strings.
  EXPECT_EQ(two->entity_list->at(0), (Entity{{0}, "d", "", ""}));
}

// The message stays general, and the decoder's own text travels as the single context value under
// "decoder".
TEST(MmtfFile, DecodeFailureFinding) {
  auto finding = decode_error_finding(DecodeError{"depth limit exceeded"});
  EXPECT_EQ(finding.code.text(), "TREVANIX-E1102");
  EXPECT_EQ(finding.severity, trevanix::core::Severity::Breaking);
  EXPECT_EQ(finding.effective_message(), "MMTF MessagePack could not be decoded");
  ASSERT_EQ(finding.context.size(), 1u);
  EXPECT_EQ(finding.context_value("decoder"), "depth limit exceeded");
  EXPECT_FALSE(finding.span.has_value());
}

// ASSERT inside the loop leaves the whole test at the first bad entry, so later names are not
// tried in that run.
TEST(MmtfFile, CorpusDecodes) {
  for (const char* name : {"173D.mmtf", "1aki.mmtf", "1l2y.mmtf", "1ubq-less-optional.mmtf", "2axd.mmtf",
                           "2d0f.mmtf", "3o5r.mmtf", "5ugo.mmtf", "3NJW-onlyrequired.mmtf"}) {
    SCOPED_TRACE(name);
    const auto bytes = mmtf_test::read_testdata(name);
    ASSERT_FALSE(bytes.empty());
    auto file = decode_mmtf_file(bytes);
    ASSERT_TRUE(file.ok()) << file.error().text;
    EXPECT_FALSE(file->group_list.empty());
    EXPECT_GT(file->num_atoms, 0);
  }
  const auto bytes = mmtf_test::read_testdata("3NJW-onlyrequired.mmtf");
  auto file = decode_mmtf_file(bytes);
  ASSERT_TRUE(file.ok());
  // These are all seventeen optional fields, the same number that minimal_elements sets to nil.
  // They are tested as one expression, so a failure does not say which field was present.
  EXPECT_FALSE(file->structure_id || file->title || file->unit_cell || file->space_group ||
               file->experimental_methods || file->resolution || file->bond_atom_list ||
               file->bond_order_list || file->bond_resonance_list || file->b_factor_list ||
               file->atom_id_list || file->alt_loc_list || file->occupancy_list || file->ins_code_list ||
               file->sequence_index_list || file->chain_name_list || file->entity_list);
}

}  // namespace
