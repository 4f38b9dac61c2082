/*
 * Checks how prepare_model turns a block's entry, cell, entity, sequence and struct_asym items
 * into structure metadata, and how the chains built from atom_site rows get their entities from
 * it. Small CIF texts go through the fixture's parse; a test then reads the PreparedModel directly
 * or lowers atoms on top of it. One test lowers atoms first and brings the entities in later
 * through metadata::refresh. For random blocks the expected tables come from a second, plainly
 * written reading of the same categories, and a last test compares the cost of preparing two block
 * sizes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "lower_fixture.hpp"
#include "support/growth.hpp"
#include "trevanix/cif/lower/metadata.hpp"

namespace trevanix::cif {
namespace {

using core::EntityKind;
using core::PolymerKind;
using testing::lower_atoms;
using testing::parse;

TEST(Metadata, EntryIdFallsBackToTheBlockName) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  };
  // A bare 1234 is read as a number and not as text, so the block name is used instead, while the
  // quoted '1234' is taken as the id. A null entry.id falls back in the same way. With neither an
  // id nor a block name, the id stays unset.
  const std::vector<Case> cases = {
      {"data_1ABC\n_struct.title 'A title'\n", "1ABC"},
      {"data_1ABC\n_entry.id 1234\n", "1ABC"},
      {"data_1ABC\n_entry.id '1234'\n", "1234"},
      {"data_1ABC\n_entry.id ?\n", "1ABC"},
      {"data_\n_struct.title x\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const Document doc = parse(c.text);
    PreparedModel prepared = prepare_model(doc.blocks.front(), false, {});
    EXPECT_EQ(prepared.data.entry.id, c.id) << c.text;
  }
}

TEST(Metadata, EntryFieldsAndCell) {
  const Document doc = parse(R"(data_X
_refine.ls_d_res_high 2
_exptl.method 'X-RAY DIFFRACTION'
_struct.title 'Some protein'
_cell.length_a 10
_cell.length_b 20.5
_cell.length_c 30
_cell.angle_alpha 90
_cell.angle_beta 90
_cell.angle_gamma 120
)");
  PreparedModel prepared = prepare_model(doc.blocks.front(), false, {});
  // The file writes the integer 2, which must still be accepted for a floating-point field.
  EXPECT_EQ(prepared.data.entry.resolution, 2.0f);
  EXPECT_EQ(prepared.data.entry.method, "X-RAY DIFFRACTION");
  EXPECT_EQ(prepared.data.entry.title, "Some protein");
  ASSERT_TRUE(prepared.data.cell.has_value());
  EXPECT_EQ(prepared.data.cell->lengths[1], 20.5);
  EXPECT_EQ(prepared.data.cell->angles[2], 120.0);

  // With metadata skipped, the entry equals a default one, so not even the block name ends up as
  // its id.
  PreparedModel skipped = prepare_model(doc.blocks.front(), true, {});
  EXPECT_EQ(skipped.data.entry, core::EntryMetadata{});
  EXPECT_FALSE(skipped.data.cell.has_value());
}

TEST(Metadata, UnreadableValuesLeaveFieldsUnset) {
  const Document doc = parse(R"(data_X
_refine.ls_d_res_high high
_cell.length_a 10
_cell.length_b 20
_cell.length_c 30
_cell.angle_alpha 90
_cell.angle_beta 90
_cell.angle_gamma ?
)");
  // The word "high" is no number, so the resolution stays unset. The cell needs all six values:
  // the null gamma angle drops the whole cell although the other five can be read.
  PreparedModel prepared = prepare_model(doc.blocks.front(), false, {});
  EXPECT_FALSE(prepared.data.entry.resolution.has_value());
  EXPECT_FALSE(prepared.data.cell.has_value());
}

TEST(Metadata, EntitiesKindsSequencesAndLinks) {
  const Document doc = parse(R"(data_X
loop_
_entity.id
_entity.type
_entity.pdbx_description
1 polymer 'Protein one'
2 Polymer ?
3 non-polymer 'A ligand'
4 water .
loop_
_entity_poly_seq.entity_id
_entity_poly_seq.num
_entity_poly_seq.mon_id
1 2 GLY
'1' 1 ALA
2 1 SER
1 3 XYZ
loop_
_struct_asym.id
_struct_asym.entity_id
A 1
B 9
A 3
)");
  PreparedModel prepared = prepare_model(doc.blocks.front(), false, {});
  const core::EntityTable& entities = prepared.data.topology.entities;
  // Four entity rows give five entities, because struct_asym row B names entity 9, which has no
  // row of its own and is appended at the end.
  ASSERT_EQ(entities.len(), 5u);
  EXPECT_EQ(entities.kind[0], EntityKind::Polymer);
  // The type is compared with its case, so "Polymer" is not taken for "polymer".
  EXPECT_EQ(entities.kind[1], EntityKind::Unknown);
  EXPECT_EQ(entities.kind[2], EntityKind::NonPolymer);
  EXPECT_EQ(entities.kind[3], EntityKind::Water);
  EXPECT_EQ(entities.kind[4], EntityKind::Unknown);
  EXPECT_EQ(prepared.data.resolve(entities.id[4].raw()), "9");
  EXPECT_EQ(prepared.data.resolve(entities.description[0].raw()), "Protein one");
  // A null description stays unset and does not become the text "?".
  EXPECT_FALSE(entities.description[1].has_value());
  std::vector<std::string_view> sequence;
  // Residues keep the order of their rows, not that of num: the rows for entity 1 have num 2, 1, 3
  // and give GLY, ALA, XYZ. The quoted '1' names the same entity as the bare 1, and a monomer name
  // such as XYZ is kept as written.
  for (const auto id : entities.sequence(0)) sequence.push_back(*prepared.data.resolve(id));
  EXPECT_EQ(sequence, (std::vector<std::string_view>{"GLY", "ALA", "XYZ"}));
  // Links follow the struct_asym rows one to one. The second row for chain A is kept as well, so A
  // points to entity 0 first and to entity 2 later, with B at entity 4 between them.
  ASSERT_EQ(prepared.asym_entities.size(), 3u);
  EXPECT_EQ(prepared.asym_entities[0].entity, 0u);
  EXPECT_EQ(prepared.asym_entities[1].entity, 4u);
  EXPECT_EQ(prepared.asym_entities[2].entity, 2u);
}

TEST(Metadata, ChainsTakeTheFirstStructAsymEntity) {
  const Document doc = parse(R"(data_X
loop_
_entity.id
_entity.type
1 polymer
2 water
loop_
_struct_asym.id
_struct_asym.entity_id
A 1
W 2
loop_
_atom_site.label_atom_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_seq_id
_atom_site.type_symbol
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
CA ALA A 1 C 0 0 0
O HOH W . O 0 0 0
O HOH Z . O 0 0 0
)");
  LoweredModel model = lower_atoms(doc, {});
  const core::ChainTable& chains = model.data.topology.chains;
  ASSERT_EQ(chains.len(), 3u);
  // Chain A belongs to a polymer entity, but no entity_poly row gives its type, so its kind is
  // Other. The water chain W gets None.
  EXPECT_EQ(chains.entity[0], 0u);
  EXPECT_EQ(chains.polymer_kind[0], PolymerKind::Other);
  EXPECT_EQ(chains.entity[1], 1u);
  EXPECT_EQ(chains.polymer_kind[1], PolymerKind::None);
  // A chain without any entity information gets the shared entity without id.
  EXPECT_EQ(chains.entity[2], 2u);
  EXPECT_FALSE(model.data.topology.entities.id[2].has_value());
}

TEST(Metadata, RefreshRelinksChainsLoweredBeforeTheirEntities) {
  const std::string atoms = R"(data_X
loop_
_atom_site.label_atom_id
_atom_site.label_comp_id
_atom_site.label_asym_id
_atom_site.label_seq_id
_atom_site.type_symbol
_atom_site.Cartn_x
_atom_site.Cartn_y
_atom_site.Cartn_z
CA ALA A 1 C 0 0 0
CA GLY B 1 C 0 0 0
)";
  // This text has atoms but no entity or struct_asym rows, so both chains are lowered without a
  // known entity and their polymer kind is None.
  const Document early = parse(atoms);
  LoweredModel model = lower_atoms(early, {});
  ASSERT_EQ(model.data.topology.chains.len(), 2u);
  EXPECT_EQ(model.data.topology.chains.polymer_kind[0], PolymerKind::None);

  // The same atoms are followed by the metadata, as when a reader meets those categories after
  // atom_site. Only chain A has a struct_asym row.
  const Document complete = parse(atoms + R"(
_entry.id 9XYZ
loop_
_entity.id
_entity.type
1 polymer
loop_
_struct_asym.id
_struct_asym.entity_id
A 1
)");
  core::Diagnostics diagnostics;
  // The refresh changes the lowered model in place and reads the metadata from the completed
  // block; the atom rows are not lowered again.
  metadata::refresh(complete.blocks.front(), false, model.data, diagnostics);
  const core::ChainTable& chains = model.data.topology.chains;
  const core::EntityTable& entities = model.data.topology.entities;
  ASSERT_EQ(chains.len(), 2u);
  EXPECT_EQ(model.data.entry.id, "9XYZ");
  // The link is checked through the entity's id rather than its index, since the table already
  // held an entity without id before the refresh.
  EXPECT_EQ(model.data.resolve(entities.id[chains.entity[0]].raw()), "1");
  EXPECT_EQ(chains.polymer_kind[0], PolymerKind::Other);
  // Chain B still has no link, so it keeps an entity without id and the kind None.
  EXPECT_FALSE(entities.id[chains.entity[1]].has_value());
  EXPECT_EQ(chains.polymer_kind[1], PolymerKind::None);
  // Relinking must leave the residue layout alone: chain A has one residue, so chain B still
  // starts at residue 1.
  EXPECT_EQ(chains.first_residue[1], 1u);
  EXPECT_TRUE(diagnostics.retained().empty());
}

// A literal transcription of the entity and struct_asym reading: every
// entity scans every sequence row, every link scans the entity table.
struct Transcribed {
  // The links hold indices into this data's entity table, in the order of the struct_asym rows.
  core::StructureData data = core::StructureData::empty();
  std::vector<AsymEntity> links;
};

// Symbols must be interned in the same order as in prepare_model, because the caller compares the
// tables by symbol id and not by text. For each entity the order is id, description, then
// monomers; after all entities, each link adds its chain id and then its entity id.
Transcribed transcribe(const DataBlock& block) {
  Transcribed t;
  // A missing item or a null value gives an empty identifier, which the callers test for.
  // Comparing identifiers instead of raw values lets a bare 1 match a quoted '1'. The category
  // pointer must not be null.
  const auto ident = [](const Category* c, std::string_view item, std::size_t r) {
    const CifValue* v = c->value(item, r);
    return v ? v->as_identifier() : Identifier();
  };
  if (const Category* entity = block.category("entity")) {
    const Category* seq = block.category("entity_poly_seq");
    for (std::size_t r = 0; r < entity->row_count(); ++r) {
      const Identifier id = ident(entity, "id", r);
      // A row without an id is left out before anything is interned, so it leaves no trace in the
      // dictionary.
      if (!id) continue;
      const EntityKind kind = metadata::entity_kind(entity->value("type", r));
      const core::SymbolId symbol = *t.data.dictionary.intern(id.view());
      core::OptionalSymbol description;
      // A description that is absent or not text leaves the field unset and adds no symbol.
      if (const CifValue* d = entity->value("pdbx_description", r); d && d->as_text()) {
        description = *t.data.dictionary.intern(*d->as_text());
      }
      std::vector<core::SymbolId> sequence;
      // Without an entity_poly_seq category the loop does not run, and the entity gets an empty
      // sequence.
      for (std::size_t s = 0; seq && s < seq->row_count(); ++s) {
        const Identifier e = ident(seq, "entity_id", s);
        if (!e || e.view() != id.view()) continue;
        const Identifier mon = ident(seq, "mon_id", s);
        if (mon) sequence.push_back(*t.data.dictionary.intern(mon.view()));
      }
      (void)t.data.topology.entities.push_with_optional_id(symbol, kind, description, sequence);
    }
  }
  if (const Category* asym = block.category("struct_asym")) {
    for (std::size_t r = 0; r < asym->row_count(); ++r) {
      const Identifier a = ident(asym, "id", r);
      const Identifier e = ident(asym, "entity_id", r);
      // A link needs both ids. With either one null, the row adds neither a symbol nor a link.
      if (!a || !e) continue;
      const core::SymbolId as = *t.data.dictionary.intern(a.view());
      const core::SymbolId es = *t.data.dictionary.intern(e.view());
      auto entity = t.data.topology.entities.find_by_id(es);
      // An entity id that no entity row declared gets a new entity of unknown kind. Later links
      // with the same id find this one, so it is added once.
      if (!entity) {
        entity = *t.data.topology.entities.push_with_optional_id(es, EntityKind::Unknown,
                                                                std::nullopt, {});
      }
      t.links.push_back(AsymEntity{as, *entity});
    }
  }
  return t;
}

TEST(Metadata, RandomBlocksMatchALiteralTranscription) {
  // The fixed seed makes the generator give the same numbers on each run, so a failure can be
  // repeated.
  std::mt19937 random(7);
  // Gives a number from 0 to n - 1; n must be above zero.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Both arrays are indexed with pick(6), so their length and that argument have to change
  // together. They mix usual values with a type in the wrong case, a null and a quoted number.
  const char* kinds[] = {"polymer", "non-polymer", "water", "branched", "Polymer", "?"};
  const char* monomers[] = {"ALA", "GLY", "XYZ", "?", "'1'", "DA"};
  for (int trial = 0; trial < 200; ++trial) {
    std::string text = "data_R\nloop_\n_entity.id\n_entity.type\n_entity.pdbx_description\n";
    // Each row count can come out as 0, so loops without rows are tried too.
    const int entities = pick(6);
    for (int e = 0; e < entities; ++e) {
      // About one id in eight is null and the others lie between 0 and 4, so up to five rows often
      // repeat an id.
      text += (pick(8) == 0 ? std::string("?") : std::to_string(pick(5))) + " " + kinds[pick(6)] +
              " " + (pick(2) ? "desc" + std::to_string(pick(3)) : "?") + "\n";
    }
    text += "loop_\n_entity_poly_seq.entity_id\n_entity_poly_seq.mon_id\n";
    const int seq_rows = pick(12);
    for (int s = 0; s < seq_rows; ++s) {
      // Half of the ids are quoted, to test that quoting does not matter for the match. They reach
      // 5, which no entity row uses, so some sequence rows belong to no entity.
      text += (pick(2) ? "'" + std::to_string(pick(6)) + "'" : std::to_string(pick(6))) + " " +
              monomers[pick(6)] + "\n";
    }
    text += "loop_\n_struct_asym.id\n_struct_asym.entity_id\n";
    const int asym_rows = pick(6);
    for (int a = 0; a < asym_rows; ++a) {
      // Three chain names over up to five rows give repeated chains. Entity ids 5 and 6 are never
      // declared above, so these links add entities of unknown kind.
      text += std::string(1, static_cast<char>('A' + pick(3))) + " " +
              (pick(6) == 0 ? std::string("?") : std::to_string(pick(7))) + "\n";
    }
    const Document doc = parse(text);
    // Metadata is skipped here, which leaves out the entry and the cell but still reads entities,
    // sequences and links.
    const PreparedModel ours = prepare_model(doc.blocks.front(), true, {});
    const Transcribed theirs = transcribe(doc.blocks.front());
    const core::EntityTable& a = ours.data.topology.entities;
    const core::EntityTable& b = theirs.data.topology.entities;
    EXPECT_EQ(a.kind, b.kind) << text;
    // Ids, descriptions and sequences hold symbol ids, so these checks also fail when the texts
    // agree but were interned in another order.
    EXPECT_EQ(a.id, b.id) << text;
    EXPECT_EQ(a.description, b.description) << text;
    EXPECT_EQ(a.sequence_span, b.sequence_span) << text;
    EXPECT_EQ(a.sequence_pool, b.sequence_pool) << text;
    EXPECT_EQ(ours.asym_entities, theirs.links) << text;
    // Equal counts show that prepare_model interns no symbol beyond those the transcription needs.
    EXPECT_EQ(ours.data.dictionary.local_count(), theirs.data.dictionary.local_count()) << text;
  }
}

// A block of `count` polymer entities, each with one sequence residue and
// one struct_asym row naming it.
Document many_entities(int count) {
  Document doc;
  DataBlock& block = doc.add_block("BIG");
  // The block is built in memory, so there is no source text for a span to point to and an empty
  // one is used.
  const core::ByteSpan span{};
  Category& entity = block.category_mut("entity", span);
  Category& seq = block.category_mut("entity_poly_seq", span);
  Category& asym = block.category_mut("struct_asym", span);
  // Each pass pushes one value to each column, which keeps the columns of a category equally long.
  // Entity i therefore sits at index i and is named by sequence row i and struct_asym row i.
  for (int i = 0; i < count; ++i) {
    const std::string id = std::to_string(i);
    entity.column_mut("id").push(CifValue::parse(id), Quoting::Bare);
    entity.column_mut("type").push(CifValue::text("polymer"), Quoting::Bare);
    seq.column_mut("entity_id").push(CifValue::parse(id), Quoting::Bare);
    seq.column_mut("mon_id").push(CifValue::text("ALA"), Quoting::Bare);
    asym.column_mut("id").push(CifValue::text("C" + id), Quoting::Bare);
    asym.column_mut("entity_id").push(CifValue::parse(id), Quoting::Bare);
  }
  return doc;
}

TEST(Metadata, ManyEntitiesLowerInLinearTime) {
  // A scan per entity makes the time quadratic: twice the entities would
  // cost four times as much.
  const int counts[2] = {12'500, 25'000};
  Document docs[2] = {many_entities(counts[0]), many_entities(counts[1])};
  // Checks the results at both sizes first, so that the timing below measures work that was really
  // done.
  for (int k = 0; k < 2; ++k) {
    const int count = counts[k];
    const PreparedModel prepared = prepare_model(docs[k].blocks[0], false, {});
    EXPECT_EQ(prepared.data.topology.entities.len(), static_cast<std::size_t>(count));
    EXPECT_EQ(prepared.asym_entities.size(), static_cast<std::size_t>(count));
    // Ids run from 0 to count - 1 in row order, so the last link must name the last entity, for
    // example 24,999 in the larger block.
    EXPECT_EQ(prepared.asym_entities.back().entity, static_cast<core::EntityIndex>(count - 1));
    EXPECT_EQ(prepared.data.topology.entities.sequence(count - 1).size(), 1u);
  }
  // Both documents were built beforehand, so the timed calls contain the preparation and not the
  // building of the blocks.
  test_support::expect_proportional(
      [&] { (void)prepare_model(docs[0].blocks[0], false, {}); },
      [&] { (void)prepare_model(docs[1].blocks[0], false, {}); });
}

}  // namespace
}  // namespace trevanix::cif
