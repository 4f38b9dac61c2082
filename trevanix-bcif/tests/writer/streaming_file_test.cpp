/*
 * Drives the BinaryCIF block writer with scripted category sources and checks the bytes, the
 * parsed result and the diagnostics that come back. A test fills a TestEmitters with categories,
 * an atoms callback or a failure, passes it to write_block_with_memory_limit with a block id and
 * row count, then inspects the output vector. Other tests call the parts beneath that entry point
 * directly: column serialization, write-once wrappers, projection reasons, the choice of block id
 * and the connection options.
 */
#include "trevanix/bcif/writer/streaming_file.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "trevanix/bcif/container/direct_file.hpp"
#include "trevanix/bcif/writer/float_column.hpp"
#include "trevanix/bcif/writer/integer_column.hpp"
#include "trevanix/bcif/writer/text_column.hpp"
#include "writer/support.hpp"

namespace {

using namespace trevanix::bcif;
using namespace trevanix::bcif::writer;
using trevanix::core::Code;
using trevanix::core::Diagnostic;
using trevanix::core::Severity;
using writer_test::Bytes;
using writer_test::Cat;

// Builds a finished column from plain values. The result of finish() is dereferenced without a
// test, so the values must be representable together; a test that wants that failure calls the
// builder itself.
document::EncodedColumn integer_column(std::string_view name, std::vector<std::int64_t> values) {
  IntegerColumnBuilder b(name, values.size());
  for (std::int64_t v : values) b.push(v);
  return *std::move(b).finish();
}

// Emitters as a test describes them: fixed categories, and atom_site columns
// produced by a function of the open column array.
class TestEmitters : public BlockEmitters {
 public:
  std::vector<EncodedCategory> categories;
  std::optional<EncodedCategory> connections;
  // When set, metadata() returns this in place of the categories; struct_conn_failure does the
  // same for the connections.
  std::optional<Diagnostic> metadata_failure;
  std::optional<Diagnostic> struct_conn_failure;
  // Calling an empty std::function throws, so a test must assign this before a write that gets as
  // far as atom_site().
  std::function<WriteResult<void>(AtomColumns<ByteVectorSink>&)> atoms;
  // Counts entries into the three overrides, failing ones included, so zero proves that the writer
  // refused before asking for anything.
  int calls = 0;

  EncodeResult<std::vector<EncodedCategory>> metadata() override {
    ++calls;
    if (metadata_failure) return trevanix::core::err(*metadata_failure);
    return categories;
  }
  EncodeResult<std::optional<EncodedCategory>> struct_conn() override {
    ++calls;
    if (struct_conn_failure) return trevanix::core::err(*struct_conn_failure);
    return connections;
  }
  WriteResult<void> atom_site(AtomColumns<ByteVectorSink>& columns) override {
    ++calls;
    return atoms(columns);
  }
};

// Hands over `count` copies of `column`, each said to have `rows` rows.
std::function<WriteResult<void>(AtomColumns<ByteVectorSink>&)> copies(document::EncodedColumn column,
                                                                     std::uint64_t rows, int count = 20) {
  // The lambda owns its column and is not mutable, so push sees a const value that can be handed
  // over again on the next pass. The default count of 20 equals the number of atom columns the
  // file announces; 19 or 21 makes the write fail.
  return [column = std::move(column), rows, count](AtomColumns<ByteVectorSink>& columns) -> WriteResult<void> {
    for (int i = 0; i < count; ++i) {
      // Stops at the first refused push and passes its error on, so the writer sees the original
      // cause.
      if (auto r = columns.push(column, rows); !r) return r;
    }
    return {};
  };
}

// MessagePack puts small lengths into the low bits of the header byte: 0x83 is the root map of
// three keys, 0x91 an array of one data block, 0x82 its map of two keys. For "1abc" the id's byte
// is 0xA0 | 4 = 0xA4. This short string form ends at 31 bytes, so a longer id would need a
// different header here.
Bytes file_prefix(std::string_view block_id) {
  return Cat()
      .b({0x83, 0xA7}).s("version").b({0xA5}).s("0.3.0").b({0xA7}).s("encoder").b({0xAE}).s("trevanix 0.1.1")
      .b({0xAA}).s("dataBlocks").b({0x91, 0x82, 0xA6}).s("header")
      .b({static_cast<std::uint8_t>(0xA0 | block_id.size())}).s(block_id)
      .out;
}

// Checks one file twice, first against hand-built bytes and then through the parser. The byte
// checks pin the exact header forms, which reading the file back would not show.
TEST(StreamingFile, RootBlockAndCategoriesInOrder) {
  TestEmitters emitters;
  EncodedCategory entry{"_entry", 1, {}};
  TextColumnBuilder id("id", 1);
  id.push("1ABC");
  entry.columns.push_back(*std::move(id).finish());
  EncodedCategory cell{"_cell", 1, {}};
  FloatColumnBuilder a("length_a", 1);
  // A single absent value gives the column a mask, whose one entry must decode to 2 at the end of
  // this test.
  a.push(Absent::Question);
  cell.columns.push_back(*std::move(a).finish());
  emitters.categories = {entry, cell};
  emitters.connections = EncodedCategory{"_struct_conn", 2, {integer_column("id", {1, 2})}};
  emitters.atoms = copies(integer_column("id", {7, 8, 9}), 3);

  Bytes out;
  // The row count given here must match the one passed to copies, because a column of another
  // length is refused.
  ASSERT_TRUE(write_block_with_memory_limit({"1abc", 3}, emitters, out, 100'000'000).ok());
  const Bytes prefix = file_prefix("1abc");
  ASSERT_GE(out.size(), prefix.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(prefix.size())), prefix);
  // "categories" then an array of metadata + atom_site + struct_conn.
  const Bytes categories = Cat().b({0xAA}).s("categories").b({0x94, 0x83, 0xA4}).s("name").b({0xA6}).s("_entry").out;
  // 0x94 announces four categories: two from metadata, then _atom_site and _struct_conn. 0x83
  // opens the first category's map of three keys.
  EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                  out.begin() + static_cast<std::ptrdiff_t>(prefix.size() + categories.size())),
            categories);
  // The atom_site column array announces 20 in its 16-bit form.
  const Bytes atom_site = Cat().s("_atom_site").b({0xA8}).s("rowCount").b({0x03, 0xA7}).s("columns")
                              .b({0xDC, 0x00, 0x14}).out;
  // A one-byte array header holds at most 15 entries, so 20 needs 0xDC and the big-endian bytes
  // 0x00 0x14. The bytes are searched for rather than compared at an offset, because this test
  // does not fix the encoded length of the columns before them.
  EXPECT_NE(std::search(out.begin(), out.end(), atom_site.begin(), atom_site.end()), out.end());

  auto parsed = parse(out);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  ASSERT_EQ(parsed->data_blocks.size(), 1u);
  const DirectBlock& block = parsed->data_blocks[0];
  EXPECT_EQ(block.header, "1abc");
  ASSERT_EQ(block.categories.size(), 4u);
  const std::vector<std::string> names = {"_entry", "_cell", "_atom_site", "_struct_conn"};
  const std::vector<std::uint64_t> rows = {1, 1, 3, 2};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(block.categories[i].name, names[i]);
    EXPECT_EQ(block.categories[i].row_count, rows[i]);
  }
  ASSERT_EQ(block.categories[2].columns.size(), 20u);
  for (const DirectColumn& column : block.categories[2].columns) {
    EXPECT_EQ(column.name, "id");
    EXPECT_FALSE(column.mask.has_value());
    // The parsed column holds views into the file, while the decoding helper takes an owning
    // EncodedData, hence the copy.
    EncodedData data{column.data.encoding, Bytes(column.data.data.begin(), column.data.data.end())};
    EXPECT_EQ(writer_test::decoded_integers(data, 3), (std::vector<std::int64_t>{7, 8, 9}));
  }
  const DirectColumn& length_a = block.categories[1].columns.at(0);
  ASSERT_TRUE(length_a.mask.has_value());
  EncodedData mask{length_a.mask->encoding, Bytes(length_a.mask->data.begin(), length_a.mask->data.end())};
  EXPECT_EQ(writer_test::decoded_integers(mask, 1), std::vector<std::int64_t>{2});
}

// The map header states the number of keys ahead of them, so it has to agree with whether a mask
// key follows. A column without absent values omits the key and counts two.
TEST(StreamingFile, ColumnIsAMapOfTwoWithoutMaskAndThreeWithOne) {
  struct Case {
    document::EncodedColumn column;
    std::uint8_t header;
  };
  IntegerColumnBuilder masked("m", 2);
  masked.push(1);
  masked.push(Absent::Dot);
  const std::vector<Case> cases = {{integer_column("c", {1, 2}), 0x82}, {*std::move(masked).finish(), 0x83}};
  for (const Case& c : cases) {
    Bytes out;
    ByteVectorSink sink(out);
    FileSerializer s(sink, RecordForm::Map);
    // The case is const, so the wrapper receives a copy and the column's name can still be read
    // for the expected bytes below.
    ASSERT_TRUE(serialize(s, Consuming<document::EncodedColumn>(c.column)).ok());
    const Bytes start = Cat().b({c.header, 0xA4}).s("name").b({0xA1}).s(c.column.name).b({0xA4}).s("data").out;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(start.size())), start);
    const Bytes mask_key = Cat().b({0xA4}).s("mask").out;
    EXPECT_EQ(std::search(out.begin(), out.end(), mask_key.begin(), mask_key.end()) != out.end(), c.header == 0x83);
  }
}

// The workspace is counted as 40 bytes a row. 2'500'000 rows need exactly 100'000'000 bytes and
// pass, since the limit itself is allowed; one row more needs 100'000'040 and is refused.
TEST(StreamingFile, MemoryLimitBoundsTheAtomWorkspace) {
  IntegerColumnBuilder zeros("id", 2'500'000);
  for (int i = 0; i < 2'500'000; ++i) zeros.push(0);
  const document::EncodedColumn column = *std::move(zeros).finish();

  TestEmitters passing;
  passing.atoms = copies(column, 2'500'000);
  Bytes out;
  EXPECT_TRUE(write_block_with_memory_limit({"big", 2'500'000}, passing, out, 100'000'000).ok());
  EXPECT_FALSE(out.empty());

  TestEmitters failing;
  // The column still holds 2'500'000 values, but the callback is not reached, so the mismatch
  // plays no part in this failure.
  failing.atoms = copies(column, 2'500'001);
  // Existing content in the output shows that an early refusal neither clears nor extends it.
  Bytes kept = {1, 2, 3};
  auto r = write_block_with_memory_limit({"big", 2'500'001}, failing, kept, 100'000'000);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);
  const Diagnostic& d = r.error()[0];
  EXPECT_EQ(d.code, Code::E(7901));
  EXPECT_EQ(d.message, "BinaryCIF atom-column workspace exceeds the output policy");
  ASSERT_EQ(d.context.size(), 2u);
  EXPECT_EQ(d.context[0].label, "required");
  EXPECT_EQ(d.context[0].value, "100000040");
  EXPECT_EQ(d.context[1].label, "limit");
  EXPECT_EQ(d.context[1].value, "100000000");
  EXPECT_EQ(failing.calls, 0) << "nothing is encoded before the check";
  EXPECT_EQ(kept, (Bytes{1, 2, 3}));

  // Forty times this row count no longer fits 64 bits. The result must stop at the maximum, since
  // a wrapped product would be small and pass the limit.
  EXPECT_EQ(atom_workspace_bytes(UINT64_MAX / 40 + 1), UINT64_MAX);
  EXPECT_FALSE(check_memory(UINT64_MAX, UINT64_MAX - 1).ok());
}

// An error raised while atom columns are streamed reaches the caller as one E1401 diagnostic whose
// message is the text of the underlying error. A projection error therefore keeps its E4105 code
// only inside that message, and its reason is not carried along.
TEST(StreamingFile, StreamingFailuresBecomeOneEncodingFinding) {
  const std::string projection = "error[TREVANIX-E4105]: structure cannot be projected to canonical BinaryCIF";
  struct Case {
    const char* name;
    std::function<WriteResult<void>(AtomColumns<ByteVectorSink>&)> atoms;
    std::string message;
  };
  // Five values match the five rows announced below, so this column isolates the wrong column
  // counts; the eight-value column fails on its length instead.
  const document::EncodedColumn five = integer_column("id", {1, 2, 3, 4, 5});
  const document::EncodedColumn eight = integer_column("id", {1, 2, 3, 4, 5, 6, 7, 8});
  const std::vector<Case> cases = {
      {"a column's projection finding",
       [](AtomColumns<ByteVectorSink>&) -> WriteResult<void> {
         return trevanix::core::err(
             writer_error_of(projection_diagnostic(reason::MissingSourceId{0})));
       },
       projection},
      {"a column of the wrong length", copies(eight, 8), projection},
      {"a column builder's finding",
       [](AtomColumns<ByteVectorSink>& columns) -> WriteResult<void> {
         IntegerColumnBuilder b("id", 5);
         // -1 needs a signed type and 3'000'000'000 lies above the signed 32-bit maximum of
         // 2'147'483'647, so no 32-bit integer type holds both.
         for (std::int64_t v : {-1LL, 3'000'000'000LL, 0LL, 0LL, 0LL}) b.push(v);
         auto column = std::move(b).finish();
         if (!column) return trevanix::core::err(writer_error_of(column.error()));
         return columns.push(*std::move(column), 5);
       },
       "error[TREVANIX-E1401]: integer column cannot be represented"},
      {"too few columns", copies(five, 5, 19),
       "error[TREVANIX-E1401]: atom-site columns do not match the announced count of 20"},
      {"too many columns", copies(five, 5, 21),
       "error[TREVANIX-E1401]: atom-site columns do not match the announced count of 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestEmitters emitters;
    emitters.atoms = c.atoms;
    Bytes out;
    auto r = write_block_with_memory_limit({"1abc", 5}, emitters, out, 100'000'000);
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().size(), 1u);
    EXPECT_EQ(r.error()[0].code, Code::E(1401));
    EXPECT_EQ(r.error()[0].message, c.message);
    EXPECT_TRUE(r.error()[0].context.empty());
    EXPECT_TRUE(out.empty()) << "the partial file is discarded";
  }
}

// Failures from metadata() and struct_conn() come back as the same diagnostic, context included,
// unlike errors from atom_site(), which are folded into E1401.
TEST(StreamingFile, EmitterFindingsAreReturnedUnchanged) {
  const Diagnostic metadata_failure = length_error();
  const Diagnostic connection_failure = projection_diagnostic(reason::ConnectionTypeRequired{});
  for (bool in_metadata : {true, false}) {
    TestEmitters emitters;
    // Twenty empty columns fit a block of zero rows, so the atom columns cannot be the source of
    // the failure.
    emitters.atoms = copies(integer_column("id", {}), 0);
    (in_metadata ? emitters.metadata_failure : emitters.struct_conn_failure) =
        in_metadata ? metadata_failure : connection_failure;
    Bytes out;
    // Zero rows need 0 * 40 = 0 bytes, so even a limit of 0 passes the memory check and the
    // emitter's own failure is what returns.
    auto r = write_block_with_memory_limit({"x", 0}, emitters, out, 0);
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(r.error().size(), 1u);
    EXPECT_EQ(r.error()[0], in_metadata ? metadata_failure : connection_failure);
    EXPECT_TRUE(out.empty());
  }
}

// Writing takes the value out of its wrapper even though the wrapper is const, so a second write
// has nothing to emit and must report an error.
TEST(Consuming, SecondWriteIsRefused) {
  Bytes out;
  ByteVectorSink sink(out);
  FileSerializer s(sink, RecordForm::Map);
  const Consuming<EncodedData> data(EncodedData{});
  const Consuming<document::EncodedColumn> column(integer_column("c", {1}));
  const Consuming<EncodedCategory> category(EncodedCategory{"_x", 0, {}});
  const Consuming<std::vector<document::EncodedColumn>> columns(std::vector<document::EncodedColumn>{});
  const Consuming<std::vector<EncodedCategory>> metadata(std::vector<EncodedCategory>{});
  EXPECT_TRUE(serialize(s, data).ok());
  EXPECT_TRUE(serialize(s, column).ok());
  EXPECT_TRUE(serialize(s, category).ok());
  EXPECT_TRUE(serialize(s, columns).ok());
  EXPECT_TRUE(serialize(s, metadata).ok());
  EXPECT_TRUE(data.empty());
  // Taken before the repeated writes; the same size afterwards shows that a refused write adds no
  // bytes, not even a header.
  const std::size_t size = out.size();
  EXPECT_EQ(serialize(s, data).error().text, "encoded value was already serialized");
  EXPECT_EQ(serialize(s, column).error().text, "encoded value was already serialized");
  EXPECT_EQ(serialize(s, category).error().text, "encoded value was already serialized");
  EXPECT_EQ(serialize(s, columns).error().text, "encoded sequence was already serialized");
  EXPECT_EQ(serialize(s, metadata).error().text, "BinaryCIF metadata was already serialized");
  EXPECT_EQ(out.size(), size);
}

// Code, severity and message are the same for each reason; the detail appears solely in the one
// "reason" context entry. 4294967296 is 2^32, one more than an unsigned 32-bit integer can hold.
TEST(ProjectionDiagnostic, ReasonTexts) {
  const std::vector<std::pair<ProjectionReason, std::string>> cases = {
      {reason::MissingBlockId{}, "canonical CIF needs `_entry.id` or an explicit `CifWriteOptions::with_block_id`"},
      {reason::InvalidBlockId{"1 abc"}, "`1 abc` is not a valid CIF block id"},
      {reason::ModelWithoutNumber{0}, "model at position 0 has no deposited number"},
      {reason::ModelPositionOverflow{4294967296ULL}, "model position 4294967296 exceeds the supported index range"},
      {reason::RowCountOverflow{}, "canonical atom-site row count exceeds the platform range"},
      {reason::MissingRequiredAtomItem{0, "label_asym_id"}, "atom 0 has no required `label_asym_id`"},
      {reason::MissingRequiredAtomItem{12, "label_comp_id"}, "atom 12 has no required `label_comp_id`"},
      {reason::MissingSourceId{0}, "atom 0 has no source `_atom_site.id`"},
      {reason::AbsentBondAtom{3, 99}, "bond 3 refers to absent atom 99"},
      {reason::MissingBondEndpointItem{1, 2, "residue"}, "bond 1 endpoint 2 has no required `residue`"},
      {reason::ConnectionIdsRequired{}, "canonical connectivity requires explicit generated connection identifiers"},
      {reason::ConnectionTypeRequired{}, "canonical connectivity requires an explicit `_struct_conn.conn_type_id`"},
      {reason::ColumnRowMismatch{"id", 8, 5}, "atom-site column `id` has 8 rows, not 5"},
  };
  for (const auto& [why, text] : cases) {
    const Diagnostic d = projection_diagnostic(why);
    EXPECT_EQ(d.code, Code::E(4105));
    EXPECT_EQ(d.severity, Severity::Invalidating);
    EXPECT_EQ(d.message, "structure cannot be projected to canonical BinaryCIF");
    ASSERT_EQ(d.context.size(), 1u);
    EXPECT_EQ(d.context[0].label, "reason");
    EXPECT_EQ(d.context[0].value, text);
    EXPECT_FALSE(d.span.has_value());
    EXPECT_FALSE(d.row_present);
    // The text form leaves the context out, which is why the streaming failures above show the
    // E4105 line without its reason.
    EXPECT_EQ(writer_error_of(d).text,
              "error[TREVANIX-E4105]: structure cannot be projected to canonical BinaryCIF");
  }
}

// An explicit id takes precedence over the entry id and is held to the same rule. The last case
// shows this: "bad id" is refused although "1abc" alone would be accepted, so there is no
// fallback.
TEST(CanonicalBlockId, EntryIdOrExplicitId) {
  struct Case {
    std::optional<std::string_view> entry_id;
    std::optional<std::string> explicit_id;
    std::optional<std::string> header;  // none: refused with `reason`
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"1abc", std::nullopt, "1abc", ""},
      {std::nullopt, std::nullopt, std::nullopt,
       "canonical CIF needs `_entry.id` or an explicit `CifWriteOptions::with_block_id`"},
      {"1 abc", std::nullopt, std::nullopt, "`1 abc` is not a valid CIF block id"},
      {"", std::nullopt, std::nullopt, "`` is not a valid CIF block id"},
      {"a#b", std::nullopt, std::nullopt, "`a#b` is not a valid CIF block id"},
      {"a[1]", std::nullopt, std::nullopt, "`a[1]` is not a valid CIF block id"},
      {"x\"y", std::nullopt, std::nullopt, "`x\"y` is not a valid CIF block id"},
      {"it's", std::nullopt, std::nullopt, "`it's` is not a valid CIF block id"},
      {"caf\xC3\xA9", std::nullopt, std::nullopt, "`caf\xC3\xA9` is not a valid CIF block id"},
      {"a\tb", std::nullopt, std::nullopt, "`a\tb` is not a valid CIF block id"},
      {"!~$_.;", std::nullopt, "!~$_.;", ""},
      {std::nullopt, "mine", "mine", ""},
      {"1abc", "bad id", std::nullopt, "`bad id` is not a valid CIF block id"},
  };
  for (const Case& c : cases) {
    CifWriteOptions options;
    // with_block_id returns the options to use, so its result has to be assigned back.
    if (c.explicit_id) options = options.with_block_id(*c.explicit_id);
    auto r = canonical_block_id(c.entry_id, options);
    // Fatal on a mismatch, so the branch below can dereference c.header whenever the call
    // succeeded.
    ASSERT_EQ(r.ok(), c.header.has_value()) << c.entry_id.value_or("(none)");
    if (r.ok()) {
      EXPECT_EQ(*r, *c.header);
    } else {
      EXPECT_EQ(reason_text(r.error()), c.reason);
    }
  }
}

// The returned value is the reason for a refusal, empty when the options will do. With bonds
// present the generated ids are checked before the type, so default options report the missing ids
// first.
TEST(ConnectionOptions, BondsNeedGeneratedIdsAndAType) {
  EXPECT_FALSE(check_connection_options(false, CifWriteOptions{}).has_value());
  auto defaults = check_connection_options(true, CifWriteOptions{});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(reason_text(*defaults), "canonical connectivity requires explicit generated connection identifiers");
  CifWriteOptions ids;
  ids.generated_connection_ids = true;
  auto no_type = check_connection_options(true, ids);
  ASSERT_TRUE(no_type.has_value());
  EXPECT_EQ(reason_text(*no_type), "canonical connectivity requires an explicit `_struct_conn.conn_type_id`");
  ids.connection_type = "covale";
  EXPECT_FALSE(check_connection_options(true, ids).has_value());
}

}  // namespace
