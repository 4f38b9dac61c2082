// atom_site columns decoded side by side on the pool give the slots and the
// finding of one column after another, and a whole read gives the same
// structure on one thread and on all.
#include "trevanix/bcif/reader/slot_decode.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/bcif/writer/structure.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace {

using namespace trevanix::bcif;
using trevanix::core::Diagnostic;

// Checks that decoding atom_site columns in parallel cannot be told apart from decoding them in
// job order. Small hand-encoded columns and the atom_site tables of real files become SlotJobs,
// and decode runs them with a given budget and turns the slots, the finding and the budget left
// over into text, so both ways compare as plain strings. A separate test drives the shared value
// budget directly, showing what it records and when it counts as contended. The last test goes
// through the whole reader: it tiles an mmCIF entry until it is large enough for the pool, writes
// it as BinaryCIF, and compares a read held to one thread with an unrestricted one.
template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Everything a decoded column answers, as text: storage variant and width,
// then each row's value (floats as bits).
std::string shown(const DecodedColumn& column) {
  // Storage details are printed along with the values because two decodes could agree on every
  // number and still differ in the variant or integer width they chose. Such a difference fails
  // the comparison too.
  std::ostringstream out;
  out << "variant " << column.values().v.index() << " size " << column.size();
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ColumnValues::Integers>) out << " width " << int(c.width());
        if constexpr (std::is_same_v<C, ColumnValues::Floats>) out << " width " << int(c.width());
      },
      column.values().v);
  out << (column.mask() ? " masked" : "") << ":";
  for (std::uint64_t r = 0; r < column.size(); ++r) {
    // A row without a value prints "none", which keeps it distinct from an empty text, printed as
    // t''.
    const auto v = column.value(r);
    if (!v) {
      out << " none";
    } else if (const auto i = v->as_integer()) {
      out << " i" << *i;
    } else if (const auto f = v->as_float()) {
      // Printing the bits makes the comparison exact: a NaN matches a NaN with the same payload,
      // 0.0 and -0.0 differ, and no digits are lost to decimal formatting.
      out << " f" << std::bit_cast<std::uint64_t>(*f);
    } else if (const auto t = v->as_text()) {
      out << " t'" << *t << "'";
    } else {
      out << " k" << int(v->kind());
    }
  }
  return out.str();
}

// Empty slots are listed as well, so a column that lands in the wrong slot changes two lines of
// the text instead of going unnoticed.
std::string shown(const AtomColumns& columns) {
  std::string out;
  for (std::size_t i = 0; i < columns.slots.size(); ++i) {
    out += "slot " + std::to_string(i) + ": " + (columns.slots[i] ? shown(*columns.slots[i]) : "empty") + "\n";
  }
  return out;
}

// An empty finding means that the decode succeeded. The slots text is filled in either way, so
// what a failed decode leaves behind in the columns is compared as well.
struct Decoded {
  std::string finding;
  std::string slots;
};

// Builds a fresh budget and fresh columns for each call, so runs do not influence one another and
// the same jobs can be decoded repeatedly with either strategy.
Decoded decode(const std::vector<SlotJob>& jobs, std::uint64_t rows, std::uint64_t budget_values,
               SlotDecoding how) {
  codec::ValueBudget budget(budget_values);
  AtomColumns columns;
  columns.rows = rows;
  const auto failed = decode_slots(jobs, rows, UINT64_MAX, budget, columns, how);
  Decoded out;
  if (failed) out.finding = failed->text() + " " + std::to_string(failed->context.size());
  // When nothing failed, the conditional gives an empty context and the loop does nothing. Its
  // result is a temporary that the range-for keeps alive until the loop ends.
  for (const auto& item : failed ? failed->context : decltype(failed->context){}) {
    out.finding += " " + std::string(item.label) + "=" + item.value;
  }
  out.slots = shown(columns);
  // What is left of the budget shows how much the decode drew from it.
  out.slots += "left " + std::to_string(budget.remaining());
  return out;
}

// Every payload in Columns is laid out for this row count: six ints, six doubles, six mask bytes,
// six string indices, and runs whose counts 4 + 2 add up to six. Changing it means changing all of
// them.
constexpr std::uint64_t kRows = 6;

// The columns of the table below. Every one of six rows.
struct Columns {
  std::vector<std::uint8_t> ints = bytes_of(std::vector<std::int32_t>{1, 2, 300, -4, 5, 6});
  std::vector<std::uint8_t> floats = bytes_of(std::vector<double>{1.5, -2.25, 3, 4, 5, 6.125});
  // (value, count) pairs: 7 x 4, 9 x 2.
  std::vector<std::uint8_t> runs = bytes_of(std::vector<std::int32_t>{7, 4, 9, 2});
  // Rows 1 and 3 carry a nonzero mask, one with 1 and one with 2, so both kinds of absent value
  // that BinaryCIF knows (. and ?) are covered.
  std::vector<std::uint8_t> mask = bytes_of(std::vector<std::int8_t>{0, 1, 0, 2, 0, 0});
  std::vector<std::uint8_t> odd = {1, 2, 3};
  std::vector<std::uint8_t> indices = bytes_of(std::vector<std::int32_t>{0, 1, 0, -1, 1, 0});
  // Three offsets delimit two strings: with "ABCDE", 0 to 2 is "AB" and 2 to 5 is "CDE". The
  // indices then spell AB, CDE, AB, no string for -1, CDE, AB.
  std::vector<std::uint8_t> offsets = bytes_of(std::vector<std::int32_t>{0, 2, 5});

  // The chain is listed in encoding order and is undone from its last step to its first, which is
  // why ByteArray, the step that reads raw bytes, stands at the end of each chain here. Without a
  // mask payload the column has no mask at all.
  DirectColumn of(std::vector<Encoding> chain, const std::vector<std::uint8_t>& payload,
                  const std::vector<std::uint8_t>* mask_payload = nullptr) const {
    std::optional<DirectData> m;
    if (mask_payload) m = DirectData{{ByteArray{DataType::Int8}}, *mask_payload};
    return DirectColumn{"c", DirectData{std::move(chain), payload}, std::move(m)};
  }
  DirectColumn integers() const { return of({ByteArray{DataType::Int32}}, ints); }
  DirectColumn literal_floats() const { return of({ByteArray{DataType::Float64}}, floats); }
  // Pinned to the row count: draws nothing beyond the column's rows.
  DirectColumn run_length() const {
    return of({RunLength{DataType::Int32, kRows}, ByteArray{DataType::Int32}}, runs);
  }
  // Behind IntegerPacking the expansion is not pinned and draws its own
  // size from the budget.
  DirectColumn unpinned_runs() const {
    // Decoding yields the bytes, then the runs 7 7 7 7 9 9, then the packing step, which leaves
    // such small values as they are. The result equals run_length(), but the budget is drawn from
    // twice.
    return of({IntegerPacking{2, false, kRows}, RunLength{DataType::Int32, kRows}, ByteArray{DataType::Int32}},
              runs);
  }
  DirectColumn masked() const { return of({ByteArray{DataType::Int32}}, ints, &mask); }
  DirectColumn text() const {
    StringArray step;
    step.data_encoding = {ByteArray{DataType::Int32}};
    step.string_data = "ABCDE";
    step.offset_encoding = {ByteArray{DataType::Int32}};
    step.offsets = offsets;
    return of({Encoding(std::move(step))}, indices);
  }
  // Int16 over three bytes: E1401.
  DirectColumn broken() const { return of({ByteArray{DataType::Int16}}, odd); }
  // A float slot stored as text: E1403.
  DirectColumn text_in_float_slot() const { return text(); }
};

TEST(SlotDecode, SideBySideGivesTheSlotsAndFindingOfOneAfterAnother) {
  // The jobs below store addresses of the columns in these vectors, so the vectors must neither be
  // resized nor go away while jobs refer to them.
  const Columns c;
  const std::vector<DirectColumn> all = {c.integers(), c.run_length(), c.unpinned_runs(), c.masked(),
                                         c.text(),     c.literal_floats()};
  const std::vector<DirectColumn> failing = {c.integers(), c.broken(), c.masked(), c.text_in_float_slot(),
                                             c.unpinned_runs()};
  // Slots out of field order, floats in the Cartn_x slot.
  const std::vector<std::size_t> slots = {1, 20, 11, 19, 3, 14};
  // Column i, slots[i] and the float flag i belong together. Only the last column holds doubles,
  // and only slot 14 is flagged as a float slot for the first set. The failing set has five
  // columns and uses the first five slots.
  const std::vector<bool> float_slots = {false, false, false, false, false, true};
  struct Case {
    const char* name;
    const std::vector<DirectColumn>* columns;
    std::uint64_t budget;
    std::vector<bool> floats;
  };
  // Draws: 6 per column, 6 more for the mask and for the unpinned runs:
  // 48 values for the first set.
  const Case cases[] = {
      {"every column decodes", &all, 1000, float_slots},
      {"the budget is exactly enough", &all, 48, float_slots},
      {"the budget runs out at a column's rows", &all, 17, float_slots},
      {"the budget runs out at a mask", &all, 29, float_slots},
      {"the budget runs out inside a column's runs", &all, 23, float_slots},
      {"the budget runs out at the last column", &all, 47, float_slots},
      {"a payload that is cut short", &failing, 1000, {false, false, false, true, false}},
      {"a text column in a float slot", &failing, 1000, {false, true, false, true, false}},
      {"no budget at all", &failing, 0, {false, false, false, true, false}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<SlotJob> jobs;
    for (std::size_t i = 0; i < k.columns->size(); ++i) jobs.push_back(SlotJob{&(*k.columns)[i], slots[i], k.floats[i]});
    // Decoding in order gives the reference. It is computed once per case, and each of the
    // parallel runs is held against it.
    const Decoded one = decode(jobs, kRows, k.budget, SlotDecoding::OneAfterAnother);
    // The pool takes the columns in any order, and a column that found the
    // shared budget drawn by later ones is decoded again: every run agrees.
    for (int run = 0; run < 20; ++run) {
      const Decoded side = decode(jobs, kRows, k.budget, SlotDecoding::SideBySide);
      EXPECT_EQ(side.finding, one.finding);
      EXPECT_EQ(side.slots, one.slots);
    }
  }
  // The table reaches each way of ending: success, the budget, the decoder.
  EXPECT_EQ(decode({}, kRows, 0, SlotDecoding::SideBySide).finding, "");
  std::vector<SlotJob> jobs;
  for (std::size_t i = 0; i < all.size(); ++i) jobs.push_back(SlotJob{&all[i], slots[i], float_slots[i]});
  // The loop above only shows that both ways agree, which they would also do if every case failed
  // alike. These checks pin the outcomes themselves: 48 values suffice, 47 end in the budget
  // finding, and the cut-short payload ends in the decoder's.
  EXPECT_EQ(decode(jobs, kRows, 48, SlotDecoding::OneAfterAnother).finding, "");
  EXPECT_NE(decode(jobs, kRows, 47, SlotDecoding::OneAfterAnother).finding.find("TREVANIX-E1901"), std::string::npos);
  jobs.clear();
  for (std::size_t i = 0; i < failing.size(); ++i) jobs.push_back(SlotJob{&failing[i], slots[i], false});
  EXPECT_NE(decode(jobs, kRows, 1000, SlotDecoding::OneAfterAnother).finding.find("TREVANIX-E1401"),
            std::string::npos);
}

// take returns a finding when it is refused and nothing when it succeeds. Starting from 10, taking
// 4 and 6 leaves exactly 0 without contention; the refused take of 1 sets the mark but is neither
// recorded in taken nor subtracted from left.
TEST(SlotDecode, SharedBudgetRecordsItsDrawsAndMarksAContendedOne) {
  std::atomic<std::uint64_t> left{10};
  std::vector<std::uint64_t> taken;
  codec::ValueBudget budget = codec::ValueBudget::shared(left, taken);
  EXPECT_FALSE(budget.take(4).has_value());
  EXPECT_FALSE(budget.take(6).has_value());
  EXPECT_FALSE(budget.contended());
  EXPECT_TRUE(budget.take(1).has_value());
  EXPECT_TRUE(budget.contended());
  EXPECT_EQ(taken, (std::vector<std::uint64_t>{4, 6}));
  EXPECT_EQ(left.load(), 0u);
}

// A file that cannot be opened gives an empty vector rather than a failure here, so it is up to
// the callers to check what they make of the bytes.
std::vector<std::uint8_t> testdata(const std::string& name) {
  std::ifstream in(std::string(VX_TESTDATA_DIR) + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(SlotDecode, EveryTestFilesAtomSiteDecodesAlikeEitherWay) {
  for (const char* name : {"1aki.bcif", "1l2y.bcif", "2axd.bcif", "2d0f.bcif", "3o5r.bcif", "5ugo.bcif"}) {
    SCOPED_TRACE(name);
    const auto bytes = testdata(name);
    auto file = parse(bytes);
    ASSERT_TRUE(file.ok());
    ASSERT_FALSE(file->data_blocks.empty());
    const DirectCategory* atom_site = nullptr;
    for (const DirectCategory& category : file->data_blocks.front().categories) {
      // The category name is accepted with or without its leading underscore.
      if (category.name == "_atom_site" || category.name == "atom_site") atom_site = &category;
    }
    ASSERT_NE(atom_site, nullptr);
    std::vector<SlotJob> jobs;
    for (const DirectColumn& column : atom_site->columns) {
      // Columns whose name has no atom_site field have no slot to go to and are left out of the
      // jobs.
      if (const auto field = field_index(column.name)) {
        jobs.push_back(SlotJob{&column, field->index(), is_float_slot(*field)});
      }
    }
    // Guards against an empty comparison: if the names stopped matching, both ways would decode
    // nothing and agree.
    ASSERT_GE(jobs.size(), 10u);
    const Decoded one = decode(jobs, atom_site->row_count, UINT64_MAX, SlotDecoding::OneAfterAnother);
    const Decoded side = decode(jobs, atom_site->row_count, UINT64_MAX, SlotDecoding::SideBySide);
    EXPECT_EQ(one.finding, "");
    EXPECT_EQ(side.finding, one.finding);
    EXPECT_EQ(side.slots, one.slots);
  }
}

// 1aki.cif with its atom rows repeated `copies` times, each copy its own
// chains and serial numbers.
std::string tiled_1aki(int copies) {
  const auto raw = testdata("1aki.cif");
  std::istringstream lines(std::string(raw.begin(), raw.end()));
  std::string head, rows, tail;
  for (std::string line; std::getline(lines, line);) {
    // Lines before the first atom row form the head, and other lines after it the tail. Atom rows
    // are recognised by how the line starts, with the trailing space keeping longer words from
    // matching.
    if (line.rfind("ATOM ", 0) == 0 || line.rfind("HETATM ", 0) == 0) {
      rows += line + "\n";
    } else if (rows.empty()) {
      head += line + "\n";
    } else {
      tail += line + "\n";
    }
  }
  std::string out = head;
  // The serial runs on across copies, so atom ids stay unique in the whole file.
  std::uint64_t serial = 1;
  for (int copy = 0; copy < copies; ++copy) {
    std::istringstream atoms(rows);
    for (std::string line; std::getline(atoms, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      // Splitting at whitespace and joining with single spaces loses the column alignment, which
      // CIF does not need. The fixed word positions hold only while no value in a row contains a
      // space.
      for (std::string word; words >> word;) w.push_back(word);
      // id, label_asym_id and auth_asym_id of 1aki's atom_site loop.
      w[1] = std::to_string(serial++);
      // The first copy keeps its chain names; in the second, a chain A becomes Ac1, then Ac2, and
      // so on. Without new names the copies would repeat the same chains.
      if (copy != 0) {
        w[6] += "c" + std::to_string(copy);
        w[18] += "c" + std::to_string(copy);
      }
      for (const std::string& word : w) out += word + " ";
      out += "\n";
    }
  }
  return out + tail;
}

// Bonds are written with ids of the writer's own.
writer::CifWriteOptions write_options() {
  writer::CifWriteOptions options;
  options.generated_connection_ids = true;
  options.connection_type = "covale";
  return options;
}

// Coordinates are kept as float bits next to the written file, so a difference in them shows
// whatever the writer does to positions.
struct Read {
  bool ok = false;
  std::string findings;
  std::vector<std::uint8_t> written;
  std::vector<std::uint32_t> coordinates;
};

Read read_once(const std::vector<std::uint8_t>& bytes, std::optional<std::size_t> threads) {
  // The limit holds for as long as the control object lives, so it has to be declared outside the
  // if. It covers the read and the writing below and ends with the function. No thread count means
  // no limit.
  std::optional<tbb::global_control> limit;
  if (threads) limit.emplace(tbb::global_control::max_allowed_parallelism, *threads);
  auto read = trevanix::bcif::read(bytes, trevanix::core::ReadOptions{});
  Read out;
  const auto& findings = read ? read->findings : read.error();
  for (const Diagnostic& d : findings) out.findings += d.text() + "\n";
  if (!read) return out;
  out.ok = true;
  const trevanix::core::Structure& s = read->structure;
  EXPECT_TRUE(writer::write_structure_to_with_memory_limit(s, write_options(), out.written, UINT64_MAX).ok());
  // Only a single-model structure fills in the coordinates; for an ensemble they stay empty.
  if (const auto* single = s->coords.as_single()) {
    for (const float v : single->block.flat()) out.coordinates.push_back(std::bit_cast<std::uint32_t>(v));
  }
  return out;
}

TEST(SlotDecode, TiledFileReadsTheSameOnOneThreadAndOnAll) {
  const std::string cif = tiled_1aki(70);
  auto structure = trevanix::cif::read_with_metadata(cif, trevanix::core::ReadOptions{});
  ASSERT_TRUE(structure.ok());
  std::vector<std::uint8_t> bcif;
  ASSERT_TRUE(
      writer::write_structure_to_with_memory_limit(structure->structure, write_options(), bcif, UINT64_MAX).ok());
  // Large enough for the columns to go to the pool.
  ASSERT_GE(structure->structure.atom_count(), kSideBySideRows);

  const Read one = read_once(bcif, 1);
  const Read all = read_once(bcif, std::nullopt);
  ASSERT_TRUE(one.ok) << one.findings;
  EXPECT_EQ(all.ok, one.ok);
  EXPECT_EQ(all.findings, one.findings);
  EXPECT_TRUE(all.written == one.written) << "the structures differ";
  // Three floats per atom are expected at least. Without this check two empty coordinate lists
  // would compare equal.
  EXPECT_GE(one.coordinates.size(), 3u * structure->structure.atom_count());
  EXPECT_TRUE(all.coordinates == one.coordinates) << "the coordinates differ";
}

}  // namespace
