/*
 * Checks the validator by building structures that are sound except for chosen damage and
 * comparing the findings, as text, with the full expected list. Most cases start from a consistent
 * structure, replace one table, column or coordinate store, and pass the result to validate. Later
 * tests call the coordinate checks on their own with a separate collector, push the list past its
 * ceiling, and compare a run on all threads with a run on one. Order matters throughout: errors
 * are expected before warnings, whatever order the damage was made in.
 */
#include "trevanix/core/validate/validate.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../structure/structure_fixture.hpp"
#include "trevanix/core/bond/bond_table.hpp"
#include "trevanix/core/chunk/chunk_builder.hpp"

namespace trevanix::core {
namespace {

using testing::consistent;
using testing::plain_atoms;
using testing::with_atoms;

// "<text> {label=value}..." per finding, in list order.
std::vector<std::string> lines(const Findings& findings) {
  std::vector<std::string> out;
  for (const Diagnostic& d : findings) {
    // The text already carries severity, code and message, so only the context items have to be
    // added.
    std::string line = d.text();
    for (const ContextItem& item : d.context) {
      line += " {" + std::string(item.label) + "=" + item.value + "}";
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Passes the pairs on unchecked, so self-bonds and atoms outside the structure reach the table for
// the validator to find.
BondTable bonds_of(std::vector<std::pair<AtomIndex, AtomIndex>> pairs) {
  BondTableBuilder builder;
  for (const auto& [a, b] : pairs) builder.push(a, b, BondOrder::Single, BondProvenance::File);
  return std::move(builder).finish();
}

// Builds one atom per value and puts them all in one residue, one chain, one entity and one model.
// The rest of the structure is then consistent, and the findings come from the occupancies or from
// what a case adds later.
StructureData with_occupancies(std::vector<std::pair<float, Presence>> values) {
  auto atoms = plain_atoms(static_cast<std::uint32_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    atoms[i].occupancy = values[i].first;
    atoms[i].occupancy_presence = values[i].second;
  }
  StructureData data = with_atoms(atoms);
  testing::set_residues(data, {{0, static_cast<std::uint32_t>(values.size())}});
  testing::set_chains(data, {{0, 1}});
  testing::set_entities(data, 1);
  testing::set_models(data, {{0, 1}});
  return data;
}

struct Case {
  const char* name;
  // A function instead of a ready structure, so each case builds its own when its turn comes.
  std::function<StructureData()> build;
  std::vector<std::string> expected;
};

TEST(Validate, FindingsTextContextAndOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {"empty record", [] { return StructureData::empty(); }, {}},
      {"consistent", [] { return consistent(4); }, {}},
      {"gap between residues",
       [] {
         StructureData d = consistent(8);
         // Runs are first and count. Residue 1 holds atoms 3 and 4, so the next run should start
         // at 5, but residue 2 starts at 6. Its end, 6 + 2 = 8, still equals the number of atoms.
         testing::set_residues(d, {{0, 3}, {3, 2}, {6, 2}});
         testing::set_chains(d, {{0, 3}});
         return d;
       },
       {"error[TREVANIX-E3004]: residues do not cover the atoms contiguously {residue=2} "
        "{expected first atom=5}"}},
      {"residues cover fewer atoms than the chunks",
       [] {
         StructureData d = consistent(5);
         // The single run has no gap, but it stops at atom 3 while the chunks hold 5.
         testing::set_residues(d, {{0, 3}});
         return d;
       },
       {"error[TREVANIX-E3401]: the residue table and the atom chunks disagree on the atom count "
        "{residues account for=3} {chunks hold=5}"}},
      {"residue without an atom range",
       [] {
         StructureData d = consistent(3);
         testing::set_residues(d, {{0, 3}, {3, 0}});
         testing::set_chains(d, {{0, 2}});
         // Replaced after the residues are set: row 1 keeps its first atom but loses its count,
         // which leaves the columns with unequal lengths.
         d.topology.residues.atom_count = SharedColumn<std::uint32_t>({3});
         return d;
       },
       {"error[TREVANIX-E3004]: a residue has no atom range {residue=1}"}},
      {"two models share chains in a single store",
       [] {
         StructureData d = consistent(3);
         // Chains 1 and 2 are empty, so three chains fit over one residue without sharing it, and
         // the models are the only ones that share.
         testing::set_chains(d, {{0, 1}, {1, 0}, {1, 0}});
         testing::set_models(d, {{0, 3}, {0, 3}});
         return d;
       },
       {"error[TREVANIX-E3003]: models share chains {model=1}"}},
      {"two models share chains in a dense store",
       [] {
         StructureData d = consistent(3);
         testing::set_chains(d, {{0, 1}, {1, 0}, {1, 0}});
         testing::set_models(d, {{0, 3}, {0, 3}});
         // The frame is copied out before the assignment below replaces the store it is read from.
         // The topology is that of the case before; with a dense store, models over the same
         // chains are expected, so there is no finding.
         CoordinateBlock frame = d.coords.as_single()->block;
         d.coords = CoordinateStore::Dense{{frame, frame}};
         return d;
       },
       {}},
      {"dense models with different chain runs",
       [] {
         StructureData d = consistent(3);
         testing::set_chains(d, {{0, 1}, {1, 0}, {1, 0}});
         // Dense models must name the same chain run. Model 1 stops one chain short of model 0, so
         // it is the one reported.
         testing::set_models(d, {{0, 3}, {0, 2}});
         CoordinateBlock frame = d.coords.as_single()->block;
         d.coords = CoordinateStore::Dense{{frame, frame}};
         return d;
       },
       {"error[TREVANIX-E3003]: dense models do not share one chain range {model=1}"}},
      {"model's chains past the table",
       [] {
         StructureData d = consistent(3);
         testing::set_chains(d, {{0, 1}, {1, 0}, {1, 0}, {1, 0}});
         // The run starts inside the table but ends at 2 + 3 = 5, past the 4 chains.
         testing::set_models(d, {{2, 3}});
         return d;
       },
       {"error[TREVANIX-E3002]: a model's chains run past the chain table {model=0}"}},
      {"chain's residues past the table and shared",
       [] {
         StructureData d = consistent(3);
         // Chain 1 claims residues 0 and 1. Residue 1 does not exist and residue 0 already belongs
         // to chain 0, so one bad run gives two findings.
         testing::set_chains(d, {{0, 1}, {0, 2}});
         return d;
       },
       {"error[TREVANIX-E3002]: a chain's residues run past the residue table {chain=1}",
        "error[TREVANIX-E3003]: chains share residues {chain=1}"}},
      {"chain's entity past the entity table",
       [] {
         StructureData d = consistent(3);
         testing::set_entities(d, 2);
         // Two entities have the indices 0 and 1, so 2 is the first index past the table.
         testing::set_chains(d, {{0, 1}}, 2);
         return d;
       },
       {"error[TREVANIX-E3005]: " + std::string(Code::entry(Code::E(3005))->message) +
        " {chain=0} {entity=2}"}},
      {"chain without an entity value",
       [] {
         StructureData d = consistent(3);
         // The chain row stays while the whole entity column goes, so the context says "missing"
         // instead of giving an index.
         d.topology.chains.entity = SharedColumn<EntityIndex>();
         return d;
       },
       {"error[TREVANIX-E3005]: " + std::string(Code::entry(Code::E(3005))->message) +
        " {chain=0} {entity=missing}"}},
      {"self-bond beyond the atoms",
       [] {
         StructureData d = consistent(3);
         // Both ends are checked on their own, so atom 4 is reported twice, and the bond is
         // reported once more for joining an atom to itself.
         d.bonds = bonds_of({{4, 4}});
         return d;
       },
       {"error[TREVANIX-E3006]: " + std::string(Code::entry(Code::E(3006))->message) +
            " {bond=0} {atom=4}",
        "error[TREVANIX-E3006]: " + std::string(Code::entry(Code::E(3006))->message) +
            " {bond=0} {atom=4}",
        "error[TREVANIX-E3007]: " + std::string(Code::entry(Code::E(3007))->message) +
            " {bond=0}"}},
      {"present positions that are not finite",
       [nan, inf] {
         auto atoms = plain_atoms(4);
         atoms[1].position = Point3{0, nan, 0};
         atoms[2].position.reset();  // stored as NaN, but not recorded
         atoms[3].position = Point3{0, 0, -inf};
         StructureData d = with_atoms(atoms);
         testing::set_residues(d, {{0, 4}});
         testing::set_chains(d, {{0, 1}});
         testing::set_entities(d, 1);
         testing::set_models(d, {{0, 1}});
         return d;
       },
       {"error[TREVANIX-E3008]: " + std::string(Code::entry(Code::E(3008))->message) +
            " {model=0} {atom=1}",
        "error[TREVANIX-E3008]: " + std::string(Code::entry(Code::E(3008))->message) +
            " {model=0} {atom=3}"}},
      {"annotation column of 9 rows on 10 atoms",
       [] {
         StructureData d = consistent(10);
         std::vector<std::pair<double, Presence>> entries(9, {1.0, Presence::Present});
         (void)d.annotations.insert("radius",
                                    AnnotationColumn<double>::from_entries(entries).value());
         // A second column of the right length shows that just the short one is named.
         std::vector<std::pair<double, Presence>> full(10, {1.0, Presence::Present});
         (void)d.annotations.insert("charge", AnnotationColumn<double>::from_entries(full).value());
         return d;
       },
       {"error[TREVANIX-E3011]: " + std::string(Code::entry(Code::E(3011))->message) +
        " {annotation=radius} {column rows=9} {atoms=10}"}},
      {"single block shorter than the atoms",
       [] {
         StructureData d = consistent(3);
         CoordinateBlock block;
         block.push(Point3{0, 0, 0});
         d.coords = CoordinateStore::Single{block};
         return d;
       },
       {"error[TREVANIX-E3401]: " + std::string(Code::entry(Code::E(3401))->message) +
        " {positions=1} {atoms=3}"}},
      {"dense frame of 9 positions for 10 atoms",
       [] {
         StructureData d = consistent(10);
         CoordinateBlock full = d.coords.as_single()->block;
         // The first frame is complete, so the finding must name model 1. A short frame in a dense
         // store has its own code, different from that of a short single block.
         CoordinateBlock short_frame;
         for (int i = 0; i < 9; ++i) short_frame.push(Point3{0, 0, 0});
         d.coords = CoordinateStore::Dense{{full, short_frame}};
         return d;
       },
       {"error[TREVANIX-E3010]: " + std::string(Code::entry(Code::E(3010))->message) +
        " {model=1} {positions=9} {atoms=10}"}},
      {"occupancies outside zero to one, after every invalidating finding",
       [nan] {
         // Zero and one themselves are accepted. A present NaN is reported because it does not lie
         // in the range, while 5.0 and 2.0 give no finding because their presence is Absent and
         // Unknown.
         StructureData d = with_occupancies({{-0.1f, Presence::Present},
                                             {1.0f, Presence::Present},
                                             {1.5f, Presence::Present},
                                             {nan, Presence::Present},
                                             {5.0f, Presence::Absent},
                                             {2.0f, Presence::Unknown},
                                             {0.0f, Presence::Present}});
         // The last of the seven atoms bonded to itself. Its error must come before the warning
         // for atom 0, so severity goes ahead of position.
         d.bonds = bonds_of({{6, 6}});
         return d;
       },
       {"error[TREVANIX-E3007]: " + std::string(Code::entry(Code::E(3007))->message) + " {bond=0}",
        "warning[TREVANIX-E3009]: occupancy outside the zero-to-one range {atom=0} "
        "{occupancy=-0.1}",
        "warning[TREVANIX-E3009]: occupancy outside the zero-to-one range {atom=2} "
        "{occupancy=1.5}",
        "warning[TREVANIX-E3009]: occupancy outside the zero-to-one range {atom=3} "
        "{occupancy=NaN}"}},
      {"self-bond in the second model of a ragged ensemble",
       [] {
         StructureData bonded = consistent(2);
         bonded.bonds = bonds_of({{1, 1}});
         StructureData outer = StructureData::empty();
         // The outer record has no atoms, just two models with empty chain runs, one for each
         // inner structure. The bond is numbered within its inner structure, so the finding also
         // carries the ragged model it came from.
         testing::set_models(outer, {{0, 0}, {0, 0}});
         outer.coords =
             CoordinateStore::Ragged{{Structure(consistent(2)), Structure(std::move(bonded))}};
         return outer;
       },
       {"error[TREVANIX-E3007]: " + std::string(Code::entry(Code::E(3007))->message) +
        " {bond=0} {ragged model=1}"}},
  };
  for (const Case& c : cases) {
    const Findings findings = validate(c.build());
    // Compares whole lists, so an extra finding or a change of order fails the case too.
    EXPECT_EQ(lines(findings), c.expected) << c.name;
  }
}

TEST(Validate, CoordinateChecksRunAlone) {
  // The editor's path: the two coordinate checks into its own collector.
  StructureData d = consistent(3);
  CoordinateBlock block;
  block.push(Point3{0, 0, 0});
  block.push(Point3{std::numeric_limits<float>::infinity(), 0, 0});
  d.coords = CoordinateStore::Single{block};
  Diagnostics into;
  // The count check runs first, but its finding is expected second: finish puts the list in order,
  // not the order of the calls.
  check_coordinate_counts(d, d.atom_count(), into);
  check_coordinates(d, into);
  // Finishing consumes the collector, so no check can add to it afterwards.
  const Findings findings = std::move(into).finish();
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].code, Code::E(3008));
  EXPECT_EQ(findings[0].context_value("atom"), "1");
  EXPECT_EQ(findings[1].code, Code::E(3401));
  EXPECT_EQ(findings[1].context_value("positions"), "2");
}

TEST(Validate, FloodIsCappedAndRemembersItsWorst) {
  // 10,001 distinct self-bonds: one more finding than the ceiling keeps.
  const std::uint32_t n = 10'001;
  StructureData d = consistent(n);
  BondTableBuilder builder;
  for (std::uint32_t i = 0; i < n; ++i) builder.push(i, i, BondOrder::Single, BondProvenance::File);
  d.bonds = std::move(builder).finish();
  const Findings findings = validate(d);
  // The size is 10,000 kept findings plus a closing one that tells how many were suppressed, here
  // 1. That last entry has a warning code, so the worst severity must come from the findings
  // before it.
  ASSERT_EQ(findings.size(), 10'001u);
  EXPECT_EQ(findings.suppressed(), 1u);
  EXPECT_EQ(findings.worst(), Severity::Invalidating);
  EXPECT_EQ(findings.items().back().code, Code::W(1901));
  EXPECT_EQ(findings.items().back().context_value("suppressed"), "1");
}

TEST(Validate, LargeStructuresGiveTheFindingsOfOneThread) {
  // Past some 64 chunks the per-atom checks ask the pool first whether any
  // chunk has a finding; what they report must not depend on it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::uint32_t n = 80 * kChunkCapacity + 17;
  struct Large {
    const char* name;
    // Changes the atoms in place before the structure is built from them.
    std::function<void(std::vector<AtomInput>&)> spoil;
    std::size_t findings;
    // Just the start of the list, since one case has 10,001 findings; the count above covers the
    // rest.
    std::vector<std::string> first;
  };
  const std::vector<Large> cases = {
      {"clean", [](std::vector<AtomInput>&) {}, 0, {}},
      {"one bad position in the last chunk",
       [&](std::vector<AtomInput>& atoms) { atoms[n - 1].position = Point3{0, inf, 0}; },
       1,
       {"error[TREVANIX-E3008]: non-finite coordinate without a validity mark {model=0} {atom=" +
        std::to_string(n - 1) + "}"}},
      {"positions and occupancies in several chunks",
       [&](std::vector<AtomInput>& atoms) {
         // The faults are set out of atom order on purpose. The expected list has the two errors
         // first and then the two warnings, each pair by rising atom.
         atoms[70 * kChunkCapacity].occupancy = 1.5f;
         atoms[3].position = Point3{nan, 0, 0};
         atoms[5].occupancy = -0.25f;
         atoms[40 * kChunkCapacity + 1].position = Point3{0, 0, -inf};
         // Not present: no finding for it.
         atoms[41 * kChunkCapacity].position.reset();
       },
       4,
       {"error[TREVANIX-E3008]: non-finite coordinate without a validity mark {model=0} {atom=3}",
        "error[TREVANIX-E3008]: non-finite coordinate without a validity mark {model=0} {atom=" +
            std::to_string(40 * kChunkCapacity + 1) + "}",
        "warning[TREVANIX-E3009]: occupancy outside the zero-to-one range {atom=5} "
        "{occupancy=-0.25}",
        "warning[TREVANIX-E3009]: occupancy outside the zero-to-one range {atom=" +
            std::to_string(70 * kChunkCapacity) + "} {occupancy=1.5}"}},
      {"more findings than the ceiling, spread over every chunk",
       [&](std::vector<AtomInput>& atoms) {
         // Marks 5 * kChunkCapacity + 2 atoms, which must be more than the ceiling for the
         // expected size of 10,001 to hold: 10,000 warnings and the closing entry.
         for (std::uint32_t i = 0; i < n; i += 16) atoms[i].occupancy = 2.0f;
       },
       10'001,
       {"warning[TREVANIX-E3009]: occupancy outside the zero-to-one range {atom=0} "
        "{occupancy=2}"}},
  };
  for (const Large& c : cases) {
    SCOPED_TRACE(c.name);
    // Residues of 8 atoms: a chunk closes only where a residue ends.
    std::vector<AtomInput> atoms = testing::plain_atoms(n);
    // Must agree with the runs built below: atom 17 gets residue 2, whose run is atoms 16 to 23.
    for (std::uint32_t i = 0; i < n; ++i) atoms[i].residue = i / 8;
    c.spoil(atoms);
    StructureData d = testing::with_atoms(atoms);
    std::vector<testing::Run> residues;
    for (std::uint32_t first = 0; first < n; first += 8) {
      // The last run is cut to the atoms that are left when n is not a multiple of 8.
      residues.push_back({first, std::min<std::uint32_t>(8, n - first)});
    }
    testing::set_residues(d, residues);
    testing::set_chains(d, {{0, static_cast<std::uint32_t>(residues.size())}});
    testing::set_entities(d, 1);
    testing::set_models(d, {{0, 1}});
    // Makes sure the structure is large enough for the check that asks the pool first; with fewer
    // chunks the comparison below could pass without reaching it.
    ASSERT_GE(d.chunk_list().size(), 80u);
    const std::vector<std::string> all_threads = lines(validate(d));
    std::vector<std::string> one_thread;
    {
      // The limit holds while this object lives, so the inner block keeps it to this one run and
      // the next case has all threads again.
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      one_thread = lines(validate(d));
    }
    EXPECT_EQ(all_threads, one_thread);
    // Asserted before the loop, which indexes the list by the expected entries.
    ASSERT_EQ(all_threads.size(), c.findings);
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(all_threads[i], c.first[i]);
  }
}

}  // namespace
}  // namespace trevanix::core
