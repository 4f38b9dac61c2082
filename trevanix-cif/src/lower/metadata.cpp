/*
 * Reads the entry, cell, entity and struct_asym categories of a block into structure data, and can
 * do so again for a record that already has chains. Entities come before asym links, because a
 * link resolves its entity id to a row of the entity table and adds a row of unknown kind when it
 * finds none. A refresh replaces the entity table, so it first notes each chain's entity id and
 * afterwards rebuilds the chain table against the new rows. SharedRefresh tries to read the block
 * once and reuse the result for each record it is applied to.
 */
#include "trevanix/cif/lower/metadata.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "trevanix/core/topology/table_error.hpp"

namespace trevanix::cif {

using core::Code;
using core::Diagnostic;
using core::EntityIndex;
using core::EntityKind;
using core::SymbolId;

namespace detail {

// The first entity row per id, kept in step with the pushes made here.
class EntityIndexById {
 public:
  // Rows without an id are left out, and a repeated id keeps its lowest row: the ids A, B, A give
  // A row 0 and B row 1.
  explicit EntityIndexById(const core::EntityTable& table) {
    const auto ids = table.id.values();
    for (std::size_t e = 0; e < ids.size(); ++e) {
      if (ids[e].has_value()) first_.try_emplace(ids[e].raw(), static_cast<EntityIndex>(e));
    }
  }
  std::optional<EntityIndex> find(SymbolId id) const {
    const auto found = first_.find(id);
    return found == first_.end() ? std::nullopt : std::optional<EntityIndex>(found->second);
  }
  // An id that is already present keeps its row, so an added row cannot displace an earlier one.
  void add(SymbolId id, EntityIndex e) { first_.try_emplace(id, e); }

 private:
  std::unordered_map<SymbolId, EntityIndex> first_;
};

}  // namespace detail

using detail::EntityIndexById;

namespace {

const CifValue* first_value(const DataBlock& block, std::string_view category,
                            std::string_view item) {
  const Category* c = block.category(category);
  return c ? c->value(item, 0) : nullptr;
}

Identifier identifier_at(const Category& category, std::string_view item, std::uint64_t row) {
  const CifValue* v = category.value(item, row);
  return v ? v->as_identifier() : Identifier();
}

// The float reading is tried first and the integer one second, so a cell length held as the
// integer 50 still gives 50.0.
std::optional<double> number(const CifValue* v) {
  if (!v) return std::nullopt;
  if (const auto f = v->as_float()) return *f;
  if (const auto i = v->as_integer()) return static_cast<double>(*i);
  return std::nullopt;
}

// The is_transparent member, together with std::equal_to<> as the comparison, lets a map with
// std::string keys be searched by string_view without building a string for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// May grow both the dictionary and the entity table. On entry by_id must match data's entity
// table; it is updated with each row pushed here, so that two asym rows naming the same unlisted
// entity share one new row.
std::vector<AsymEntity> read_links(const DataBlock& block, core::StructureData& data,
                                   core::Diagnostics& diagnostics, EntityIndexById& by_id) {
  std::vector<AsymEntity> links;
  const Category* asym = block.category("struct_asym");
  if (!asym) return links;
  const std::size_t rows = asym->row_count();
  for (std::size_t r = 0; r < rows; ++r) {
    const Identifier asym_text = identifier_at(*asym, "id", r);
    const Identifier entity_text = identifier_at(*asym, "entity_id", r);
    // Tested before anything is interned, so a row with only one of the two ids leaves no text in
    // the dictionary.
    if (!asym_text || !entity_text) continue;
    const auto asym_id = data.dictionary.intern(asym_text.view());
    if (!asym_id) continue;
    const auto entity_id = data.dictionary.intern(entity_text.view());
    if (!entity_id) continue;
    std::optional<EntityIndex> entity = by_id.find(*entity_id);
    if (!entity) {
      auto pushed = data.topology.entities.push_with_optional_id(*entity_id, EntityKind::Unknown,
                                                                 std::nullopt, {});
      if (!pushed) {
        diagnostics.push(Diagnostic(Code::E(3001)));
        continue;
      }
      entity = *pushed;
      by_id.add(*entity_id, *pushed);
    }
    links.push_back(AsymEntity{*asym_id, *entity});
  }
  return links;
}

}  // namespace

// The findings passed in are pushed first and so come before those made here. skip_metadata leaves
// out only the entry and the cell; entities and links are read either way.
PreparedModel prepare_model(const DataBlock& block, bool skip_metadata,
                            std::vector<Diagnostic> findings) {
  core::Diagnostics diagnostics = core::Diagnostics::with_capacity(findings.size());
  for (Diagnostic& finding : findings) diagnostics.push(std::move(finding));
  core::StructureData data = core::StructureData::empty();
  if (!skip_metadata) {
    metadata::read_entry(block, data);
    metadata::read_cell(block, data);
  }
  metadata::read_entities(block, data, diagnostics);
  std::vector<AsymEntity> links = metadata::read_asym_entities(block, data, diagnostics);
  return PreparedModel{std::move(data), std::move(diagnostics), std::move(links)};
}

namespace metadata {

// The comparison is exact, case included. A missing value, one that gives no text and any text not
// listed here all become Unknown.
EntityKind entity_kind(const CifValue* type) {
  const auto text = type ? type->as_text() : std::nullopt;
  if (!text) return EntityKind::Unknown;
  if (*text == "polymer") return EntityKind::Polymer;
  if (*text == "non-polymer") return EntityKind::NonPolymer;
  if (*text == "water") return EntityKind::Water;
  if (*text == "branched") return EntityKind::Branched;
  return EntityKind::Unknown;
}

// A field is written only when its item yields a value, and otherwise keeps what data already
// held. A caller that reuses a record must therefore clear the entry first, as refresh does.
void read_entry(const DataBlock& block, core::StructureData& data) {
  const CifValue* id = first_value(block, "entry", "id");
  // The block's name stands in when the entry id gives no text; if the name is empty too, the id
  // is left alone.
  if (const auto text = id ? id->as_text() : std::nullopt) {
    data.entry.id = std::string(*text);
  } else if (!block.name.empty()) {
    data.entry.id = block.name;
  }
  const CifValue* title = first_value(block, "struct", "title");
  if (const auto text = title ? title->as_text() : std::nullopt) data.entry.title = std::string(*text);
  if (const auto resolution = number(first_value(block, "refine", "ls_d_res_high"))) {
    data.entry.resolution = static_cast<float>(*resolution);
  }
  const CifValue* method = first_value(block, "exptl", "method");
  if (const auto text = method ? method->as_text() : std::nullopt) data.entry.method = std::string(*text);
}

// The cell is all or nothing: the numbers gather in a local array and data.cell is assigned after
// the sixth, so a single missing angle leaves it untouched.
void read_cell(const DataBlock& block, core::StructureData& data) {
  if (!block.category("cell")) return;
  static constexpr std::string_view kItems[6] = {"length_a",    "length_b",   "length_c",
                                                 "angle_alpha", "angle_beta", "angle_gamma"};
  double values[6];
  for (int i = 0; i < 6; ++i) {
    const auto v = number(first_value(block, "cell", kItems[i]));
    if (!v) return;
    values[i] = *v;
  }
  data.cell = core::UnitCell{{values[0], values[1], values[2]}, {values[3], values[4], values[5]}};
}

void read_entities(const DataBlock& block, core::StructureData& data,
                   core::Diagnostics& diagnostics) {
  const Category* entity = block.category("entity");
  if (!entity) return;

  // The entity_poly_seq rows of each entity id, in row order, gathered in one
  // pass so that no entity scans the whole category.
  std::unordered_map<std::string, std::vector<std::size_t>, TextHash, std::equal_to<>> monomer_rows;
  const Category* poly_seq = block.category("entity_poly_seq");
  if (poly_seq) {
    const std::size_t rows = poly_seq->row_count();
    for (std::size_t r = 0; r < rows; ++r) {
      const Identifier id = identifier_at(*poly_seq, "entity_id", r);
      if (!id) continue;
      // Searching by view first means a key string is built only for the first row of an entity
      // id. Rows with the ids A, A, B give A the rows 0 and 1, and B the row 2.
      auto found = monomer_rows.find(id.view());
      if (found == monomer_rows.end()) {
        found = monomer_rows.emplace(std::string(id.view()), std::vector<std::size_t>()).first;
      }
      found->second.push_back(r);
    }
  }

  std::vector<SymbolId> sequence;
  const std::size_t rows = entity->row_count();
  for (std::size_t r = 0; r < rows; ++r) {
    const Identifier id_text = identifier_at(*entity, "id", r);
    if (!id_text) continue;
    const EntityKind kind = entity_kind(entity->value("type", r));
    const auto id = data.dictionary.intern(id_text.view());
    if (!id) continue;
    core::OptionalSymbol description;
    if (const CifValue* d = entity->value("pdbx_description", r)) {
      if (const auto text = d->as_text()) {
        if (const auto symbol = data.dictionary.intern(*text)) description = *symbol;
      }
    }
    // The buffer is reused from entity to entity. Without this an entity that has no monomer rows
    // would be given the sequence of the one before it.
    sequence.clear();
    // A hit here implies that poly_seq is not null, since the map is filled from that category
    // alone.
    if (const auto found = monomer_rows.find(id_text.view()); found != monomer_rows.end()) {
      for (const std::size_t row : found->second) {
        const Identifier mon = identifier_at(*poly_seq, "mon_id", row);
        // A row without a usable mon_id is dropped and the sequence closes up, so a position in
        // the sequence may be lower than the row's place among the entity's rows.
        if (!mon) continue;
        if (const auto symbol = data.dictionary.intern(mon.view())) sequence.push_back(*symbol);
      }
    }
    // A failed push ends the reading: entities pushed so far stay and later rows are not tried. In
    // read_links a failed push costs only its own row.
    if (!data.topology.entities.push_with_optional_id(*id, kind, description, sequence)) {
      diagnostics.push(Diagnostic(Code::E(3001)));
      return;
    }
  }
}

// The index is built from the entity table as it stands now, so read_entities has to run first;
// otherwise each linked entity would be pushed with an unknown kind.
std::vector<AsymEntity> read_asym_entities(const DataBlock& block, core::StructureData& data,
                                           core::Diagnostics& diagnostics) {
  EntityIndexById by_id(data.topology.entities);
  return read_links(block, data, diagnostics, by_id);
}

namespace {

// What is kept of a chain while the entity table is replaced. The entity is held by id, because
// its row number loses its meaning with the old table. The residues are a half-open range: first
// 10 and count 5 give an end of 15.
struct ChainSnapshot {
  SymbolId label_asym_id;
  core::OptionalSymbol auth_asym_id;
  std::uint32_t first_residue;
  std::uint32_t end_residue;
  std::optional<SymbolId> entity_id;
};

// The chains of a lowered record with the ids of their entities.
std::vector<ChainSnapshot> chain_snapshots(const core::StructureData& data) {
  std::vector<ChainSnapshot> snapshots;
  const core::ChainTable& chains = data.topology.chains;
  const core::EntityTable& old_entities = data.topology.entities;
  const std::size_t chain_rows = chains.len();
  for (std::size_t c = 0; c < chain_rows; ++c) {
    const auto label = chains.label_asym_id.get(c);
    const auto first = chains.first_residue.get(c);
    const auto count = chains.residue_count.get(c);
    const auto entity = chains.entity.get(c);
    // A chain with one of these values unreadable gets no snapshot, and so is absent from the
    // rebuilt table as well.
    if (!label || !first || !count || !entity) continue;
    // The sum is taken in 64 bits so that it cannot wrap before the test. A first residue of
    // 4294967290 with a count of 10 gives 4294967300, above the limit of 4294967295, and the chain
    // is left out.
    if (std::uint64_t{*first} + *count > std::numeric_limits<std::uint32_t>::max()) continue;
    ChainSnapshot snapshot{*label, chains.auth_asym_id.get(c).value_or(core::OptionalSymbol()),
                           *first, *first + *count, std::nullopt};
    // An entity without an id leaves entity_id empty, which sends relink_chains to the asym link
    // instead.
    if (const auto id = old_entities.id.get(*entity); id && id->has_value()) {
      snapshot.entity_id = id->raw();
    }
    snapshots.push_back(snapshot);
  }
  return snapshots;
}

// The first entity row without an id, if any.
std::optional<EntityIndex> first_without_id(const core::EntityTable& entities) {
  const auto ids = entities.id.values();
  for (std::size_t e = 0; e < entities.len(); ++e) {
    // A row beyond the end of the id column counts as one without an id.
    if (e >= ids.size() || !ids[e].has_value()) return static_cast<EntityIndex>(e);
  }
  return std::nullopt;
}

// The entity lookups of a refresh: a record's entities and struct_asym links
// as read from the block (possibly shared), plus the entities one record
// added for chains whose entity ids the block lacks.
struct EntityLookup {
  // Both pointers are borrowed and must outlive the lookup. They are const because the read they
  // point to may serve other records too; new rows are noted in `added`.
  const EntityIndexById* read;
  const std::unordered_map<SymbolId, EntityIndex>* of_asym;
  EntityIndexById added{core::EntityTable{}};
  std::optional<EntityIndex> find(SymbolId id) const {
    if (const auto e = read->find(id)) return e;
    return added.find(id);
  }
};

// Steps after the block's entities and links are in `data`: entities for
// chain entity ids the block lacks, then the chain table rebuilt.
// `without_id` is the first entity without an id among those read, if any.
void relink_chains(const std::vector<ChainSnapshot>& snapshots, EntityLookup& lookup,
                   std::optional<EntityIndex> without_id, core::StructureData& data,
                   core::Diagnostics& diagnostics) {
  // The first pass gives each missing entity id its row before a chain is rebuilt. As find also
  // looks in `added`, two chains with the same missing id share one row.
  for (const ChainSnapshot& snapshot : snapshots) {
    if (!snapshot.entity_id || lookup.find(*snapshot.entity_id)) continue;
    auto pushed = data.topology.entities.push_with_optional_id(
        *snapshot.entity_id, EntityKind::Unknown, std::nullopt, {});
    if (!pushed) {
      diagnostics.push(Diagnostic(Code::E(3001)));
      continue;
    }
    lookup.added.add(*snapshot.entity_id, *pushed);
  }

  core::ChainTable rebuilt;
  // The second pass settles a chain's entity in order of preference: the row of its former entity
  // id, then the row linked to its label_asym_id, then the common row without an id. A chain that
  // had entity 2 therefore keeps entity 2 even if struct_asym now links its label to entity 1.
  for (const ChainSnapshot& snapshot : snapshots) {
    std::optional<EntityIndex> entity;
    if (snapshot.entity_id) entity = lookup.find(*snapshot.entity_id);
    if (!entity) {
      const auto link = lookup.of_asym->find(snapshot.label_asym_id);
      if (link != lookup.of_asym->end()) entity = link->second;
    }
    if (!entity) {
      // Entities added above all carry ids, so the first one without an id
      // is among those read, or pushed here once.
      if (!without_id) {
        auto pushed = data.topology.entities.push_with_optional_id(
            std::nullopt, EntityKind::Unknown, std::nullopt, {});
        if (!pushed) {
          diagnostics.push(Diagnostic(Code::E(3001)).with_context("cause", pushed.error().text()));
          continue;
        }
        // Remembered so that later chains with no entity use this row instead of pushing one each.
        without_id = *pushed;
      }
      entity = without_id;
    }
    // The snapshot carries no polymer kind, so a polymer chain restarts as Other. A finer kind set
    // before has to be read again after this step.
    const auto kind = data.topology.entities.kind.get(*entity);
    core::ChainRow row;
    row.label_asym_id = snapshot.label_asym_id;
    row.auth_asym_id = snapshot.auth_asym_id;
    row.entity = *entity;
    row.polymer_kind = kind == EntityKind::Polymer ? core::PolymerKind::Other
                                                   : core::PolymerKind::None;
    // A chain that cannot be pushed is reported and dropped, and the ones after it are still
    // tried.
    if (!rebuilt.push(row, snapshot.first_residue, snapshot.end_residue)) {
      diagnostics.push(Diagnostic(Code::E(3001)));
    }
  }
  data.topology.chains = std::move(rebuilt);
}

// The first link of an asym id wins: with A linked to row 0 and then to row 3, A maps to row 0.
std::unordered_map<SymbolId, EntityIndex> entity_of_asym(const std::vector<AsymEntity>& links) {
  std::unordered_map<SymbolId, EntityIndex> map;
  for (const AsymEntity& link : links) map.try_emplace(link.asym, link.entity);
  return map;
}

}  // namespace

// Brings a record that already has chains in line with the block. Only the entity and chain tables
// are replaced, plus the entry and cell unless skip_metadata is set; the dictionary is kept, so
// the symbols in the snapshots still hold.
void refresh(const DataBlock& block, bool skip_metadata, core::StructureData& data,
             core::Diagnostics& diagnostics) {
  if (!skip_metadata) {
    // The readers leave a field alone when the block has no value for it, so without these two
    // resets old values would survive.
    data.entry = core::EntryMetadata{};
    data.cell.reset();
    read_entry(block, data);
    read_cell(block, data);
  }
  // Has to come before the entity table is emptied, because the chains' entity rows are turned
  // into ids through the old table.
  const std::vector<ChainSnapshot> snapshots = chain_snapshots(data);

  data.topology.entities = core::EntityTable{};
  read_entities(block, data, diagnostics);
  EntityIndexById by_id(data.topology.entities);
  const std::vector<AsymEntity> links = read_links(block, data, diagnostics, by_id);
  const auto of_asym = entity_of_asym(links);
  // by_id already includes the rows pushed by read_links, so those count as read from the block
  // and are not pushed again.
  EntityLookup lookup{&by_id, &of_asym};
  relink_chains(snapshots, lookup, first_without_id(data.topology.entities), data, diagnostics);
}

// The result of one reading of the block. The row numbers in by_id, of_asym and without_id refer
// to `entities`, so they hold only for a record that starts from a copy of that table.
struct SharedRefresh::Read {
  core::EntryMetadata entry;
  std::optional<core::UnitCell> cell;
  core::EntityTable entities;
  EntityIndexById by_id{core::EntityTable{}};
  std::unordered_map<SymbolId, EntityIndex> of_asym;
  std::optional<EntityIndex> without_id;
};

// Reads into a clone, so base itself is not changed, and sets read_ only if the result can be
// shared. The block is kept by pointer and must outlive this object, since apply may read it
// again.
SharedRefresh::SharedRefresh(const DataBlock& block, bool skip_metadata,
                             const core::StructureData& base)
    : block_(&block), skip_metadata_(skip_metadata) {
  core::StructureData read = base.clone();
  read.topology.chains = core::ChainTable{};
  if (!skip_metadata) {
    read.entry = core::EntryMetadata{};
    read.cell.reset();
    read_entry(block, read);
    read_cell(block, read);
  }
  // Neither read_entry nor read_cell interns a text, so a count that differs later comes from the
  // entities or links. With 40 texts here and 41 afterwards, the new symbol is unknown to the base
  // and the read is not shared.
  const std::uint32_t known = read.dictionary.local_count();
  core::Diagnostics findings;
  read.topology.entities = core::EntityTable{};
  read_entities(block, read, findings);
  EntityIndexById by_id(read.topology.entities);
  const std::vector<AsymEntity> links = read_links(block, read, findings, by_id);
  // Shared only when every text was already known to the base record (so
  // every model that began from it gives it the same symbol) and reading
  // made no finding.
  const bool made_findings = findings.size() != 0 || findings.suppressed() != 0;
  // Returning with read_ unset makes apply run a full refresh for each record.
  if (read.dictionary.local_count() != known || made_findings) return;
  auto shared = std::make_shared<Read>();
  shared->entry = std::move(read.entry);
  shared->cell = read.cell;
  shared->entities = read.topology.entities;
  shared->by_id = std::move(by_id);
  shared->of_asym = entity_of_asym(links);
  shared->without_id = first_without_id(read.topology.entities);
  read_ = std::move(shared);
}

SharedRefresh::~SharedRefresh() = default;

// With a shared read, the entry, cell and entities are copied into the record and only the
// relinking of chains is done per record. The order is that of refresh: snapshots first, then the
// new entities.
void SharedRefresh::apply(core::StructureData& data, core::Diagnostics& diagnostics) const {
  if (!read_) return refresh(*block_, skip_metadata_, data, diagnostics);
  if (!skip_metadata_) {
    data.entry = read_->entry;
    data.cell = read_->cell;
  }
  const std::vector<ChainSnapshot> snapshots = chain_snapshots(data);
  data.topology.entities = read_->entities;
  // The lookup is local to the call, so rows added for this record's chains stay out of the shared
  // read.
  EntityLookup lookup{&read_->by_id, &read_->of_asym};
  relink_chains(snapshots, lookup, read_->without_id, data, diagnostics);
}

}  // namespace metadata
}  // namespace trevanix::cif
