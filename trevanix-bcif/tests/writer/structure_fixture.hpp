// Structures built in memory from a short description, and the written file
// read back column by column with the reader's own container parser and
// decoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/bcif/container/direct_file.hpp"
#include "trevanix/bcif/writer/structure.hpp"
#include "trevanix/core/bond/bond_table.hpp"
#include "trevanix/core/chunk/chunk_builder.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace writer_test {

namespace core = trevanix::core;
using Bytes = std::vector<std::uint8_t>;

// One atom with defaults that a test overrides as needed. An empty occupancy or b_factor is stored
// as 0 and marked Unknown, which keeps it distinct from a real 0.
struct AtomSpec {
  std::string name = "CA";
  std::uint8_t element = 6;
  std::uint32_t id = 1;
  std::optional<core::Point3> position = core::Point3{1.0f, 2.0f, 3.0f};
  std::optional<float> occupancy = 1.0f;
  std::optional<float> b_factor = 20.0f;
  std::optional<std::string> alt;
  std::optional<std::string> auth_name;
};

// Sequence numbers and author names may be absent independently of each other. The atoms take
// consecutive indices in the order listed here.
struct ResidueSpec {
  std::string comp = "ALA";
  std::optional<std::int32_t> label_seq = 1;
  std::optional<std::int32_t> auth_seq = 1;
  std::optional<std::string> auth_comp = "ALA";
  std::optional<std::string> ins_code;
  bool het = false;
  std::vector<AtomSpec> atoms;
};

// The entity number is copied into the chain row as given; build_data does not compare it with the
// listed entities.
struct ChainSpec {
  std::string label = "A";
  std::optional<std::string> auth = "A";
  std::uint32_t entity = 0;
  std::vector<ResidueSpec> residues;
};

struct EntitySpec {
  std::optional<std::string> id;
  core::EntityKind kind = core::EntityKind::Polymer;
  std::optional<std::string> description;
  std::vector<std::string> sequence;
};

// Both ends are atom indices counted from 0 across all chains in spec order, not AtomSpec::id
// values. The first atom is 0 even when its id is 1.
struct BondSpec {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  core::BondOrder order = core::BondOrder::Single;
};

// The defaults give an entry id and one model but no chains, so a test adds at least the parts it
// wants to see written.
struct StructureSpec {
  std::optional<std::string> entry_id = "1abc";
  std::vector<std::int32_t> model_numbers = {1};
  std::vector<ChainSpec> chains;
  std::vector<EntitySpec> entities;
  std::vector<BondSpec> bonds;
};

// The id refers to this structure's own dictionary, so it must not be carried over to another
// StructureData.
inline core::SymbolId intern(core::StructureData& data, std::string_view text) {
  return data.dictionary.intern(text).value();
}
// Absent text gives an empty symbol, while an empty string is still interned as text. Callers wrap
// a plain std::string in a string_view, because it converts to both overloads' parameters and the
// call would otherwise be ambiguous.
inline core::OptionalSymbol intern(core::StructureData& data, const std::optional<std::string>& text) {
  if (!text) return core::OptionalSymbol();
  return intern(data, std::string_view(*text));
}

// The record of a spec: one chunk list, a single coordinate block, the
// topology tables and the bond table, atom indices in spec order.
inline core::StructureData build_data(const StructureSpec& spec) {
  core::StructureData data = core::StructureData::empty();
  data.entry.id = spec.entry_id;
  core::ChunkBuilder atoms;
  // Both counters run on across chains, so rows hold global half-open ranges. Residues of two and
  // three atoms get the atom ranges [0, 2) and [2, 5).
  std::uint32_t atom = 0;
  std::uint32_t residue = 0;
  for (const ChainSpec& chain : spec.chains) {
    const std::uint32_t first_residue = residue;
    for (const ResidueSpec& r : chain.residues) {
      const std::uint32_t first_atom = atom;
      for (const AtomSpec& a : r.atoms) {
        core::AtomInput in;
        in.position = a.position;
        in.element = a.element;
        in.atom_name = intern(data, std::string_view(a.name));
        in.auth_atom_name = intern(data, a.auth_name).raw();
        // Shifted by one because 0 means no alternate id; symbol 0 is stored as 1.
        in.alt_id = a.alt ? intern(data, std::string_view(*a.alt)) + 1 : 0;
        // Index of the residue row pushed after this loop; the counter must not advance until that
        // row is in place.
        in.residue = residue;
        in.occupancy = a.occupancy.value_or(0.0f);
        in.occupancy_presence = a.occupancy ? core::Presence::Present : core::Presence::Unknown;
        in.b_factor = a.b_factor.value_or(0.0f);
        in.b_factor_presence = a.b_factor ? core::Presence::Present : core::Presence::Unknown;
        in.atom_site_id = a.id;
        atoms.push(in);
        ++atom;
      }
      core::ResidueRow row{intern(data, std::string_view(r.comp)), intern(data, r.auth_comp), r.label_seq,
                           r.auth_seq, intern(data, r.ins_code), r.het};
      // Records a failure without stopping, so a rejected row shows up in the test while the build
      // goes on.
      EXPECT_TRUE(data.topology.residues.push(row, first_atom, atom).ok());
      ++residue;
    }
    core::ChainRow row{intern(data, std::string_view(chain.label)), intern(data, chain.auth), chain.entity,
                       core::PolymerKind::Protein};
    EXPECT_TRUE(data.topology.chains.push(row, first_residue, residue).ok());
  }
  // Each model row is pushed with the total number of chains, so the chains must all be in place
  // by then.
  for (std::int32_t number : spec.model_numbers) {
    EXPECT_TRUE(data.topology.models.push(number, static_cast<std::uint32_t>(spec.chains.size())).ok());
  }
  for (const EntitySpec& e : spec.entities) {
    std::vector<core::SymbolId> sequence;
    for (const std::string& monomer : e.sequence) sequence.push_back(intern(data, std::string_view(monomer)));
    EXPECT_TRUE(data.topology.entities
                    .push_with_optional_id(intern(data, e.id), e.kind, intern(data, e.description), sequence)
                    .ok());
  }
  // finish() consumes the builder and yields the chunks together with their coordinate block; both
  // must go into the same structure.
  auto [chunks, block] = std::move(atoms).finish();
  data.set_chunks(std::move(chunks));
  data.coords = core::CoordinateStore::Single{std::move(block)};
  core::BondTableBuilder bonds;
  for (const BondSpec& b : spec.bonds) bonds.push(b.a, b.b, b.order, core::BondProvenance::File);
  data.bonds = std::move(bonds).finish();
  return data;
}

inline core::Structure build(const StructureSpec& spec) { return core::Structure(build_data(spec)); }

// `count` residues of one atom each, ids 1, 2, ... in one chain "A".
inline ChainSpec chain_of(std::uint32_t count, std::uint32_t first_id = 1) {
  ChainSpec chain;
  for (std::uint32_t i = 0; i < count; ++i) {
    ResidueSpec r;
    // Label and author numbers are equal and start at 1, whatever first_id is.
    r.label_seq = r.auth_seq = static_cast<std::int32_t>(i + 1);
    AtomSpec a;
    // Passing first_id lets a second chain continue the ids: chain_of(3, 4) gives 4, 5 and 6.
    a.id = first_id + i;
    a.position = core::Point3{static_cast<float>(i), 0.5f, -1.0f};
    r.atoms.push_back(a);
    chain.residues.push_back(r);
  }
  return chain;
}

// Sets both options that a structure with bonds requires; leaving out either one gets the write
// refused.
inline trevanix::bcif::writer::CifWriteOptions with_connections(std::string type = "covale") {
  trevanix::bcif::writer::CifWriteOptions options;
  options.generated_connection_ids = true;
  options.connection_type = std::move(type);
  return options;
}

// The file of a structure; a failed write fails the test.
inline Bytes write_file(const core::Structure& structure,
                        const trevanix::bcif::writer::CifWriteOptions& options = {}) {
  Bytes out;
  auto r = trevanix::bcif::writer::write_structure_to_with_memory_limit(structure, options, out, 100'000'000);
  // A failure is reported but does not end the test, so the caller may go on with whatever the
  // output holds.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error()[0].text() + " " +
                                            (r.error()[0].context.empty() ? "" : r.error()[0].context[0].value));
  return out;
}

// The "reason" of the one E4105 finding a write fails with.
inline std::string refusal(const core::Structure& structure,
                           const trevanix::bcif::writer::CifWriteOptions& options = {}) {
  Bytes out;
  auto r = trevanix::bcif::writer::write_structure_to_with_memory_limit(structure, options, out, 100'000'000);
  // A placeholder rather than an empty string, so a test expecting a reason shows plainly that the
  // write succeeded.
  if (r.ok()) return "(written)";
  EXPECT_EQ(r.error().size(), 1u);
  const core::Diagnostic& d = r.error()[0];
  EXPECT_EQ(d.code, core::Code::E(4105));
  EXPECT_EQ(d.message, "structure cannot be projected to canonical BinaryCIF");
  // A refused write must leave nothing in the output.
  EXPECT_TRUE(out.empty());
  return d.context.size() == 1 ? d.context[0].value : "(no reason)";
}

// A written file, parsed; its views borrow `bytes`.
struct ReadBack {
  // Parses the member, not the argument, so the views point into storage that lives as long as
  // this object.
  explicit ReadBack(Bytes written) : bytes(std::move(written)) {
    auto parsed = trevanix::bcif::parse(bytes);
    EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error().text());
    // After a failed parse the file keeps its default state, and block() then throws from at(0) if
    // there is no block.
    if (parsed.ok()) file = std::move(parsed).value();
  }
  // A copy would hold views into the original's bytes. Declaring this also suppresses the implicit
  // move constructor.
  ReadBack(const ReadBack&) = delete;

  const trevanix::bcif::DirectBlock& block() const { return file.data_blocks.at(0); }

  std::vector<std::string> category_names() const {
    std::vector<std::string> out;
    for (const auto& c : block().categories) out.push_back(c.name);
    return out;
  }

  // Returns the first match. A missing name fails the test and yields a static empty category, so
  // the returned reference stays valid.
  const trevanix::bcif::DirectCategory& category(std::string_view name) const {
    for (const auto& c : block().categories) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << "no category " << name;
    static const trevanix::bcif::DirectCategory none;
    return none;
  }

  // Declared before the file so that it is initialized first and destroyed last, outliving the
  // views.
  Bytes bytes;
  trevanix::bcif::DirectFile file;
};

inline std::vector<std::string> column_names(const trevanix::bcif::DirectCategory& category) {
  std::vector<std::string> out;
  for (const auto& c : category.columns) out.push_back(c.name);
  return out;
}

// The result refers into the category passed in, so that category must outlive it.
inline const trevanix::bcif::DirectColumn& column(const trevanix::bcif::DirectCategory& category,
                                                  std::string_view name) {
  for (const auto& c : category.columns) {
    if (c.name == name) return c;
  }
  ADD_FAILURE() << "no column " << name << " in " << category.name;
  static const trevanix::bcif::DirectColumn none;
  return none;
}

// Runs the column's encodings over its raw bytes for the given row count. On failure it returns an
// empty integer result, so texts() and floats() then report a wrong type as well, while integers()
// just returns nothing.
inline trevanix::bcif::codec::Decoded decode(const trevanix::bcif::DirectData& data, std::uint64_t rows) {
  using trevanix::bcif::codec::Stage;
  auto r = trevanix::bcif::codec::decode_stage(Stage::bytes(data.data), data.encoding, rows);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  if (!r.ok()) return trevanix::bcif::codec::Decoded{trevanix::bcif::codec::Decoded::Integers{}};
  return std::move(r).value();
}

// Copies each text out, because the decoded column is destroyed on return.
inline std::vector<std::string> texts(const trevanix::bcif::DirectCategory& category, std::string_view name) {
  auto d = decode(column(category, name).data, category.row_count);
  std::vector<std::string> out;
  if (const auto* s = std::get_if<trevanix::bcif::codec::Decoded::Strings>(&d.value)) {
    for (std::size_t i = 0; i < s->column.size(); ++i) out.emplace_back(s->column.text(i));
  } else {
    ADD_FAILURE() << name << " is not a text column";
  }
  return out;
}

inline std::vector<std::int64_t> integers(const trevanix::bcif::DirectCategory& category, std::string_view name) {
  auto d = decode(column(category, name).data, category.row_count);
  if (const auto* v = std::get_if<trevanix::bcif::codec::Decoded::Integers>(&d.value)) return v->values;
  ADD_FAILURE() << name << " is not an integer column";
  return {};
}

// The decoded type must match exactly; an integer column is reported as a failure, not converted.
inline std::vector<double> floats(const trevanix::bcif::DirectCategory& category, std::string_view name) {
  auto d = decode(column(category, name).data, category.row_count);
  if (const auto* v = std::get_if<trevanix::bcif::codec::Decoded::Floats>(&d.value)) return v->values;
  ADD_FAILURE() << name << " is not a float column";
  return {};
}

// The decoded mask of a column; empty when it has none.
inline std::vector<std::int64_t> mask(const trevanix::bcif::DirectCategory& category, std::string_view name) {
  const auto& c = column(category, name);
  // No mask and a mask of the wrong type both return an empty list, but the second also fails the
  // test.
  if (!c.mask) return {};
  auto d = decode(*c.mask, category.row_count);
  if (const auto* v = std::get_if<trevanix::bcif::codec::Decoded::Integers>(&d.value)) return v->values;
  ADD_FAILURE() << name << " mask is not integers";
  return {};
}

}  // namespace writer_test
