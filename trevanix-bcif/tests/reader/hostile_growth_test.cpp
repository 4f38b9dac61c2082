// Crafted files at two sizes: each shape must cost about twice as much at
// twice the size (counted in allocated bytes, which do not depend on the
// machine's load), and give the same structure or finding at both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "reader/bcif_file.hpp"
#include "support/alloc_counter.hpp"
#include "support/growth.hpp"
#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace {

using namespace bcif_test;
using trevanix::core::Code;

constexpr std::size_t kSmall = 100'000;
constexpr std::size_t kLarge = 200'000;

Bytes run_length_step(std::uint64_t rows) {
  Bytes b;
  b.map(3).str("kind").str("RunLength").str("srcType").uint(3).str("srcSize").u32(static_cast<std::uint32_t>(rows));
  return b;
}

// `rows` copies of `value`: one run-length pair.
EncodedData run_data(std::int32_t value, std::uint64_t rows) {
  Bytes chain;
  chain.arr(2).add(run_length_step(rows)).add(byte_array_step(3));
  return EncodedData{chain, le<std::int32_t>({value, static_cast<std::int32_t>(rows)})};
}

// 1, 2, ... rows: a run of ones, summed.
EncodedData counting_data(std::uint64_t rows) {
  Bytes chain;
  chain.arr(3).map(3).str("kind").str("Delta").str("origin").uint(0).str("srcType").uint(3);
  chain.add(run_length_step(rows)).add(byte_array_step(3));
  return EncodedData{chain, le<std::int32_t>({1, static_cast<std::int32_t>(rows)})};
}

// `rows` copies of value / 1000.
EncodedData run_float_data(std::int32_t thousandths, std::uint64_t rows) {
  EncodedData d = run_data(thousandths, rows);
  Bytes chain;
  chain.arr(3).map(3).str("kind").str("FixedPoint").str("factor").uint(1000).str("srcType").uint(32);
  chain.add(run_length_step(rows)).add(byte_array_step(3));
  d.chain = chain;
  return d;
}

// `rows` copies of one text: a StringArray over run-length indices.
EncodedData run_text_data(const std::string& text, std::uint64_t rows) {
  Bytes step;
  step.map(5).str("kind").str("StringArray");
  step.str("dataEncoding").add(run_data(0, rows).chain);
  step.str("stringData").str(text);
  step.str("offsetEncoding").add(byte_array_chain(3));
  step.str("offsets").bin(le<std::int32_t>({0, static_cast<std::int32_t>(text.size())}));
  Bytes chain;
  chain.arr(1).add(step);
  return EncodedData{chain, le<std::int32_t>({0, static_cast<std::int32_t>(rows)})};
}

// An unread category whose one payload brings the file to `size` bytes.
CategorySpec padding_to(std::size_t size, const std::vector<CategorySpec>& others) {
  CategorySpec padding{"pdbx_padding", 1, {}};
  padding.columns.push_back(ColumnSpec{"v", EncodedData{byte_array_chain(4), {}}, std::nullopt});
  std::vector<CategorySpec> all = others;
  all.push_back(padding);
  const std::size_t bare = bcif_file({all}).bytes().size();
  // The bin header widens once the payload passes 255 and 65,535 bytes.
  std::size_t payload = size > bare + 5 ? size - bare - 5 : 0;
  padding.columns[0].data.payload.assign(payload, 0);
  all.back() = padding;
  const std::size_t built = bcif_file({all}).bytes().size();
  if (built < size) padding.columns[0].data.payload.resize(payload + (size - built), 0);
  return padding;
}

// Columns of one category, as many as fit in about `size` bytes.
CategorySpec columns_to(std::size_t size, CategorySpec category, const std::function<ColumnSpec()>& column) {
  const std::size_t empty = bcif_file({{category}}).bytes().size();
  category.columns.push_back(column());
  const std::size_t one = bcif_file({{category}}).bytes().size() - empty;
  while (empty + one * category.columns.size() < size) category.columns.push_back(column());
  return category;
}

struct Cost {
  std::string outcome;
  std::size_t allocated = 0;
  std::size_t input = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> file;  // to read it again
};

std::string outcome_of(const trevanix::bcif::ReadResult& r) {
  if (r.ok()) return "atoms " + std::to_string(r->structure.atom_count());
  const auto& d = r.error()[0];
  return "E" + std::to_string(d.code.number) + " " + std::string(d.context_value("limit").value_or("")) + " " +
         std::string(d.context_value("value").value_or("")) + " " + d.message.value_or("");
}

Cost cost_of(const Bytes& file) {
  Cost c;
  c.input = file.bytes().size();
  AllocationProbe probe;
  const auto r = trevanix::bcif::read(file.span(), {});
  c.allocated = probe.bytes();
  c.outcome = outcome_of(r);
  c.file =
      std::make_shared<const std::vector<std::uint8_t>>(file.span().begin(), file.span().end());
  return c;
}

void expect_linear(const Cost& small, const Cost& large) {
  EXPECT_GT(large.input, small.input * 19 / 10);
  EXPECT_LT(large.input, small.input * 21 / 10);
  test_support::expect_proportional([&] { (void)trevanix::bcif::read(*small.file, {}); },
                                    [&] { (void)trevanix::bcif::read(*large.file, {}); });
}

// Short run-length columns in one metadata category: every column expands
// to the category's rows, so the values grow as rows x columns unless the
// file as a whole has a budget.
Bytes run_length_columns(std::size_t size) {
  int n = 0;
  return bcif_file({{columns_to(size, CategorySpec{"entity", 60'000, {}}, [&n] {
    return ColumnSpec{"c" + std::to_string(10'000 + n++), run_data(1, 60'000), std::nullopt};
  })}});
}

TEST(HostileGrowth, RunLengthColumnsMeetTheFilesValueBudget) {
  const Cost small = cost_of(run_length_columns(kSmall));
  const Cost large = cost_of(run_length_columns(kLarge));
  for (const Cost& c : {small, large}) {
    // The budget stops the expansion at the first column that would
    // overdraw it; unbounded, each input byte would cost kilobytes.
    const std::uint64_t budget = trevanix::bcif::codec::decoded_values_bound(c.input);
    const std::uint64_t asked = 60'000 * (budget / 60'000 + 1);
    EXPECT_EQ(c.outcome, "E1901 rows per category " + std::to_string(asked) + " ");
    EXPECT_LT(c.allocated, 1000 * c.input);
  }
  expect_linear(small, large);
}

// One item name repeated in every column of exptl: each continues the same
// document column, which must grow geometrically, not by each column's rows.
Bytes repeated_item(std::size_t size) {
  return bcif_file({{columns_to(size, CategorySpec{"exptl", 4, {}},
                                [] { return int_column("method", {1, 2, 3, 4}); })}});
}

TEST(HostileGrowth, RepeatedItemNameGrowsItsColumnGeometrically) {
  const Cost small = cost_of(repeated_item(kSmall));
  const Cost large = cost_of(repeated_item(kLarge));
  // Every value is decoded; the block has no atoms.
  EXPECT_EQ(small.outcome, "E2001   the block contains no coordinates");
  EXPECT_EQ(large.outcome, small.outcome);
  expect_linear(small, large);
}

// Junk entries in encoding steps, in each place a step can hold them.
Bytes junk_entries(std::size_t size, int where) {
  const auto step = [&](std::size_t junk) {
    Bytes b;
    const auto fill = [&](Bytes& into) {
      into.raw({0xDD}).raw({static_cast<std::uint8_t>(junk >> 24), static_cast<std::uint8_t>(junk >> 16),
                           static_cast<std::uint8_t>(junk >> 8), static_cast<std::uint8_t>(junk)});
      for (std::size_t i = 0; i < junk; ++i) into.uint(0);
    };
    if (where == 0) {  // an unknown key after the kind
      b.map(3).str("kind").str("ByteArray").str("type").uint(3).str("junk");
      fill(b);
    } else if (where == 1) {  // before it
      b.map(3).str("junk");
      fill(b);
      b.str("kind").str("ByteArray").str("type").uint(3);
    } else if (where == 2) {  // another kind's field, before the kind
      b.map(3).str("offsets");
      fill(b);
      b.str("kind").str("ByteArray").str("type").uint(3);
    } else if (where == 3) {  // elements past the variant's fields
      b.arr(3).str("ByteArray").uint(3);
      fill(b);
    } else {  // an unknown key of a step nested in a StringArray
      Bytes inner;
      inner.map(3).str("kind").str("ByteArray").str("type").uint(3).str("junk");
      fill(inner);
      b.map(5).str("kind").str("StringArray").str("dataEncoding").arr(1).add(inner);
      b.str("stringData").str("A").str("offsetEncoding").add(byte_array_chain(3));
      b.str("offsets").bin(le<std::int32_t>({0, 1}));
    }
    return b;
  };
  const auto file_with = [&](std::size_t junk) {
    Bytes chain;
    chain.arr(1).add(step(junk));
    // One value: 1, or index 0 of the StringArray's one text.
    const std::int32_t value = where == 4 ? 0 : 1;
    CategorySpec entity{"entity", 1, {ColumnSpec{"id", EncodedData{chain, le<std::int32_t>({value})}, std::nullopt}}};
    return bcif_file({{entity}});
  };
  const std::size_t base = file_with(0).bytes().size();
  return file_with(size - base);
}

TEST(HostileGrowth, JunkEntriesOfAnEncodingStepAreNotBuilt) {
  const std::string no_atoms = "E2001   the block contains no coordinates";
  const std::string too_long = "E1401   invalid length 2, expected 1 element in sequence";
  for (int where = 0; where < 5; ++where) {
    SCOPED_TRACE(where);
    const Cost small = cost_of(junk_entries(kSmall, where));
    const Cost large = cost_of(junk_entries(kLarge, where));
    EXPECT_EQ(small.input, kSmall);
    EXPECT_EQ(small.outcome, where == 3 ? too_long : no_atoms);
    EXPECT_EQ(large.outcome, small.outcome);
    // Buffered, each junk byte would cost a buffered value of ~100 bytes.
    EXPECT_LT(small.allocated, small.input);
    expect_linear(small, large);
  }
}

// An atom_site at the atom bound of its input length, each column one
// run-length pair: each atom a CA of its own glycine.
Bytes atoms_at_bound(std::size_t size, std::int64_t beyond = 0) {
  const auto site = [](std::uint64_t rows) {
    return CategorySpec{"atom_site",
                        rows,
                        {ColumnSpec{"label_atom_id", run_text_data("CA", rows), std::nullopt},
                         ColumnSpec{"label_comp_id", run_text_data("GLY", rows), std::nullopt},
                         ColumnSpec{"label_seq_id", counting_data(rows), std::nullopt},
                         ColumnSpec{"Cartn_x", run_float_data(1000, rows), std::nullopt},
                         ColumnSpec{"Cartn_y", run_float_data(2000, rows), std::nullopt},
                         ColumnSpec{"Cartn_z", run_float_data(3000, rows), std::nullopt}}};
  };
  // Every count here is written at a fixed width, so the length does not
  // depend on the rows.
  const CategorySpec probe = site(70'000);
  const CategorySpec padding = padding_to(size, {probe});
  const std::uint64_t rows = trevanix::bcif::codec::atom_rows_bound(bcif_file({{probe, padding}}).bytes().size());
  return bcif_file({{site(static_cast<std::uint64_t>(static_cast<std::int64_t>(rows) + beyond)), padding}});
}

TEST(HostileGrowth, AtomsAtTheInputBound) {
  const Cost small = cost_of(atoms_at_bound(kSmall));
  const Cost large = cost_of(atoms_at_bound(kLarge));
  EXPECT_EQ(small.outcome, "atoms " + std::to_string(trevanix::bcif::codec::atom_rows_bound(small.input)));
  EXPECT_EQ(large.outcome, "atoms " + std::to_string(trevanix::bcif::codec::atom_rows_bound(large.input)));
  expect_linear(small, large);
  // What the atoms may cost per input byte: the old bound of 64 rows per
  // byte let each byte build kilobytes.
  EXPECT_LT(large.allocated, 500 * large.input);

  const Cost over = cost_of(atoms_at_bound(kSmall, 1));
  EXPECT_EQ(over.outcome,
            "E1901 rows per category " + std::to_string(trevanix::bcif::codec::atom_rows_bound(over.input) + 1) + " ");
  EXPECT_LT(over.allocated, std::size_t{4} << 20);
}

// The largest BinaryCIF file of the test data stays within every bound.
TEST(HostileGrowth, LargestRealFilePassesTheBounds) {
  const std::filesystem::path path = std::filesystem::path(VX_TESTDATA_DIR) / "2axd.bcif";
  std::ifstream in(path, std::ios::binary);
  if (!in) GTEST_SKIP() << path << " is missing";
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto r = trevanix::bcif::read(bytes, {});
  ASSERT_TRUE(r.ok()) << outcome_of(r);
  // Every model's atoms, as the file lists them.
  const auto& s = r->structure;
  std::uint64_t atoms = 0;
  if (const auto* ragged = s->coords.as_ragged()) {
    for (const auto& m : ragged->models) atoms += m.atom_count();
  } else if (const auto* dense = s->coords.as_dense()) {
    atoms = std::uint64_t{s.atom_count()} * dense->frames.size();
  } else {
    atoms = s.atom_count();
  }
  EXPECT_EQ(atoms, 15'323u);
}

}  // namespace
