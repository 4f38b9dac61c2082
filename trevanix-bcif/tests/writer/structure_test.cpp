/*
 * Builds small structures from StructureSpec values, passes them to the BinaryCIF writer and
 * checks either the bytes that come out or the reason for refusal. Specs are edited before the
 * build; where the stored data itself has to be altered, build_data yields a StructureData that is
 * changed before a core::Structure is made from it. Successful output goes through ReadBack, so
 * block headers and category names are compared as decoded. The later tests take the writer's
 * steps apart: plan_structure counts the rows, emitters supply the columns, and a memory limit
 * decides between writing and refusing.
 */
#include "trevanix/bcif/writer/structure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "trevanix/bcif/writer/integer_column.hpp"
#include "writer/structure_fixture.hpp"

namespace {

using namespace writer_test;
using namespace trevanix::bcif;
using namespace trevanix::bcif::writer;

// The valid baseline that the cases below spoil in one respect each, so that a refusal can be
// traced to that change. Its atoms are numbered 0 and 1, the positions quoted in the expected
// reasons.
StructureSpec two_atoms() {
  StructureSpec spec;
  spec.chains = {chain_of(2)};
  return spec;
}

TEST(StructureWriter, FileBeginsWithTheRootAndTheEntryIdAsHeader) {
  const Bytes out = write_file(build(two_atoms()));
  // MessagePack headers: 0x83 opens a map of three entries and 0xA7 announces a text of 7 bytes,
  // "version". In the list below, the bytes paired with a text are the headers that follow it, so
  // 0xAE after "encoder" announces the 14 bytes of "trevanix 0.1.1", and 0x91, 0x82, 0xA6 open one
  // block, its map of two entries and the 6-byte key "header".
  Bytes prefix = {0x83, 0xA7};
  for (const auto& [text, next] : std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{
           {"version", {0xA5}},
           {"0.3.0", {0xA7}},
           {"encoder", {0xAE}},
           {"trevanix 0.1.1", {0xAA}},
           {"dataBlocks", {0x91, 0x82, 0xA6}},
           {"header", {0xA4}},
           {"1abc", {}}}) {
    prefix.insert(prefix.end(), text.begin(), text.end());
    prefix.insert(prefix.end(), next.begin(), next.end());
  }
  // Has to be an ASSERT: the next line forms an iterator prefix.size() bytes into `out`, which
  // would be undefined on shorter output.
  ASSERT_GE(out.size(), prefix.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(prefix.size())), prefix);
  const ReadBack file{Bytes(out)};
  EXPECT_EQ(file.block().header, "1abc");
}

// Each case must yield exactly one expected reason text. The case where an explicit block id
// overrides the unusable entry id expects "(written)", meaning that nothing was refused.
TEST(StructureWriter, ValidationReasons) {
  struct Case {
    const char* name;
    std::function<void(StructureSpec&)> spec;
    std::function<void(core::StructureData&)> data;  // after building, may be empty
    CifWriteOptions options;
    std::string reason;
  };
  // The loop calls `data` for every case, and calling an empty std::function throws, so cases with
  // nothing to alter after the build pass this no-op.
  const auto no_data = [](core::StructureData&) {};
  const std::vector<Case> cases = {
      {"no entry id",
       [](StructureSpec& s) { s.entry_id.reset(); },
       no_data,
       {},
       "canonical CIF needs `_entry.id` or an explicit `CifWriteOptions::with_block_id`"},
      {"block id with a space",
       [](StructureSpec& s) { s.entry_id = "1 abc"; },
       no_data,
       {},
       "`1 abc` is not a valid CIF block id"},
      {"explicit id replaces a bad entry id", [](StructureSpec& s) { s.entry_id = "1 abc"; },
       no_data, CifWriteOptions{}.with_block_id("mine"), "(written)"},
      {"empty model table",
       [](StructureSpec& s) { s.model_numbers.clear(); },
       no_data,
       {},
       "model at position 0 has no deposited number"},
      {"stored id 0",
       [](StructureSpec& s) { s.chains[0].residues[0].atoms[0].id = 0; },
       no_data,
       {},
       "atom 0 has no source `_atom_site.id`"},
      {"empty chain label, no atoms",
       [](StructureSpec& s) {
         // A chain without atoms is still checked for its label. It goes first, so the position
         // reported for it is 0, the index at which its atoms would have begun and which the next
         // chain's first atom holds.
         ChainSpec empty;
         empty.label = "";
         s.chains.insert(s.chains.begin(), empty);
       },
       no_data,
       {},
       "atom 0 has no required `label_asym_id`"},
      {"empty chain label reported at its first atom",
       [](StructureSpec& s) {
         // The first chain holds atoms 0 and 1, so the unlabelled second chain begins at atom 2,
         // the index the reason must name.
         ChainSpec second = chain_of(2, 10);
         second.label = "";
         s.chains.push_back(second);
       },
       no_data,
       {},
       "atom 2 has no required `label_asym_id`"},
      {"empty atom name",
       [](StructureSpec& s) { s.chains[0].residues[1].atoms[0].name = ""; },
       no_data,
       {},
       "atom 1 has no required `label_atom_id`"},
      {"empty component",
       [](StructureSpec& s) { s.chains[0].residues[0].comp = ""; },
       no_data,
       {},
       "atom 0 has no required `label_comp_id`"},
      {"a bond under default options",
       [](StructureSpec& s) { s.bonds = {{0, 1}}; },
       no_data,
       {},
       "canonical connectivity requires explicit generated connection identifiers"},
      {"a bond without a connection type", [](StructureSpec& s) { s.bonds = {{0, 1}}; }, no_data,
       with_connections(""),
       "canonical connectivity requires an explicit `_struct_conn.conn_type_id`"},
      {"a bond to an absent atom", [](StructureSpec& s) { s.bonds = {{0, 1}, {1, 7}}; }, no_data,
       with_connections(), "bond 1 refers to absent atom 7"},
      {"dense frames beyond the model rows",
       [](StructureSpec&) {},
       [](core::StructureData& d) {
         // Two frames of two points each match the two atoms, so the coordinates themselves fit
         // the topology. Frame 0 finds its model number and frame 1 has no row left, hence
         // position 1 in the reason.
         core::CoordinateStore::Dense dense;
         for (int i = 0; i < 2; ++i) {
           core::CoordinateBlock block;
           block.push({0, 0, 0});
           block.push({1, 1, 1});
           dense.frames.push_back(block);
         }
         d.coords = dense;
       },
       {},
       "model at position 1 has no deposited number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh spec per case keeps one case's change out of the next. The order matters: `spec`
    // edits the description before the build, `data` edits the built result, and only then is the
    // structure made and written.
    StructureSpec spec = two_atoms();
    c.spec(spec);
    core::StructureData data = build_data(spec);
    c.data(data);
    EXPECT_EQ(refusal(core::Structure(std::move(data)), c.options), c.reason);
  }
}

TEST(StructureWriter, RaggedMemberWithoutModelRowIsRefusedAtItsPosition) {
  StructureSpec with_row = two_atoms();
  StructureSpec without_row = two_atoms();
  // Only the second member loses its model row. The outer structure lists numbers for both
  // positions, so the refusal shows that a ragged member is judged by its own table and reported
  // at its index in the list.
  without_row.model_numbers.clear();
  StructureSpec outer_spec;
  outer_spec.model_numbers = {1, 2};
  core::StructureData outer = build_data(outer_spec);
  outer.coords = core::CoordinateStore::Ragged{{build(with_row), build(without_row)}};
  EXPECT_EQ(refusal(core::Structure(std::move(outer))),
            "model at position 1 has no deposited number");
}

TEST(StructureWriter, CategoriesAreMetadataThenAtomSiteThenStructConn) {
  StructureSpec spec = two_atoms();
  spec.bonds = {{0, 1}};
  const ReadBack with_bonds(write_file(build(spec), with_connections()));
  EXPECT_EQ(with_bonds.category_names(),
            (std::vector<std::string>{"_entry", "_atom_site", "_struct_conn"}));

  // The connection options stay the same and only the bonds go, so the missing `_struct_conn`
  // follows from there being no bonds rather than from the options.
  spec.bonds.clear();
  const ReadBack without(write_file(build(spec), with_connections()));
  EXPECT_EQ(without.category_names(), (std::vector<std::string>{"_entry", "_atom_site"}));
  // "categories" announces metadata + 1 in a fixed array header.
  const std::string key = "categories";
  // Finds the first occurrence of the key's bytes; the byte right after it is the array header.
  // With `_entry` as the one metadata category plus `_atom_site` the count is 2, and a fixed array
  // header is 0x90 + 2 = 0x92.
  auto at = std::search(without.bytes.begin(), without.bytes.end(), key.begin(), key.end());
  ASSERT_NE(at, without.bytes.end());
  EXPECT_EQ(*(at + static_cast<std::ptrdiff_t>(key.size())), 0x92);
}

// Emitters that write the structure's metadata but hand over an atom_site
// column longer than the rows the validation pass counted.
class LongColumn : public BlockEmitters {
 public:
  EncodeResult<std::vector<EncodedCategory>> metadata() override {
    return std::vector<EncodedCategory>{};
  }
  EncodeResult<std::optional<EncodedCategory>> struct_conn() override {
    return std::optional<EncodedCategory>();
  }
  // Hands over eight values, 1 to 8, and declares eight rows, whereas the plan in the test below
  // has counted five atoms.
  WriteResult<void> atom_site(AtomColumns<ByteVectorSink>& columns) override {
    IntegerColumnBuilder b("id", 8);
    for (int i = 0; i < 8; ++i) b.push(i + 1);
    return columns.push(*std::move(b).finish(), 8);
  }
};

TEST(StructureWriter, AColumnLongerThanTheWalkedRowsIsRefused) {
  StructureSpec spec;
  spec.chains = {chain_of(5)};
  auto plan = plan_structure(build(spec), {});
  ASSERT_TRUE(plan.ok());
  // Pins the count the emitter is about to contradict; without it the test could pass with a plan
  // of some other size.
  ASSERT_EQ(plan->atom_rows, 5u);
  LongColumn emitters;
  Bytes out;
  auto r = write_block_with_memory_limit(*plan, emitters, out, 100'000'000);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);
  EXPECT_EQ(r.error()[0].code, core::Code::E(1401));
  EXPECT_EQ(r.error()[0].message,
            "error[TREVANIX-E4105]: structure cannot be projected to canonical BinaryCIF");
  // Planning has already succeeded and the mismatch appears only when the emitter delivers its
  // column, yet the caller's buffer must still be left empty.
  EXPECT_TRUE(out.empty());
}

// Within the limit the rows are gathered by the validation walk itself;
// past it they are only validated. Either way a structure that cannot be
// projected is refused for its reason before the memory check, and one that
// can is refused by the memory check alone.
TEST(StructureWriter, ProjectionReasonsComeBeforeTheMemoryCheck) {
  // Captureless lambdas convert to plain function pointers, which is enough for `spec` here. In
  // chain_of(10) residue 3 holds atom 3, which is why the empty atom name is reported there.
  const struct {
    const char* name;
    void (*spec)(StructureSpec&);
    const char* reason;  // nullptr: projectable
  } cases[] = {
      {"projectable", [](StructureSpec&) {}, nullptr},
      {"no entry id", [](StructureSpec& s) { s.entry_id.reset(); },
       "canonical CIF needs `_entry.id` or an explicit `CifWriteOptions::with_block_id`"},
      {"empty atom name", [](StructureSpec& s) { s.chains[0].residues[3].atoms[0].name = ""; },
       "atom 3 has no required `label_atom_id`"},
      {"empty chain label", [](StructureSpec& s) { s.chains[0].label = ""; },
       "atom 0 has no required `label_asym_id`"},
      {"a bond under default options", [](StructureSpec& s) { s.bonds = {{0, 1}}; },
       "canonical connectivity requires explicit generated connection identifiers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StructureSpec spec;
    spec.chains = {chain_of(10)};
    c.spec(spec);
    const core::Structure structure = build(spec);
    // Ten rows need 400 bytes, 40 per row, so 400 just fits and 399 is one byte short. Running
    // every case at both limits covers the gathering walk and the walk that only validates.
    for (const std::uint64_t limit : {std::uint64_t{400}, std::uint64_t{399}}) {
      Bytes out;
      auto r = write_structure_to_with_memory_limit(structure, {}, out, limit);
      // The one combination that may succeed; every other pairing of case and limit falls through
      // to the refusal checks.
      if (c.reason == nullptr && limit == 400) {
        EXPECT_TRUE(r.ok());
        continue;
      }
      ASSERT_FALSE(r.ok()) << limit;
      ASSERT_EQ(r.error().size(), 1u);
      EXPECT_TRUE(out.empty());
      if (c.reason == nullptr) {
        EXPECT_EQ(r.error()[0].code, core::Code::E(7901));
      } else {
        EXPECT_EQ(r.error()[0].code, core::Code::E(4105)) << limit;
        // A projection refusal carries a single context item, the reason, and must be identical at
        // both limits. The memory refusal checked in the next test carries two.
        ASSERT_EQ(r.error()[0].context.size(), 1u);
        EXPECT_EQ(r.error()[0].context[0].value, c.reason) << limit;
      }
    }
  }
}

TEST(StructureWriter, MemoryLimitCountsWalkedRows) {
  StructureSpec spec;
  spec.chains = {chain_of(10)};
  const core::Structure structure = build(spec);
  Bytes out;
  // The limit is inclusive: a need of exactly 400 bytes passes.
  EXPECT_TRUE(write_structure_to_with_memory_limit(structure, {}, out, 400).ok());
  Bytes refused;
  auto r = write_structure_to_with_memory_limit(structure, {}, refused, 399);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 1u);
  EXPECT_EQ(r.error()[0].code, core::Code::E(7901));
  ASSERT_EQ(r.error()[0].context.size(), 2u);
  // The first context item is the memory needed, 10 rows at 40 bytes, and the second is the limit
  // that was given.
  EXPECT_EQ(r.error()[0].context[0].value, "400");
  EXPECT_EQ(r.error()[0].context[1].value, "399");
  EXPECT_TRUE(refused.empty());
}

}  // namespace
