// Reading the test files with the library's own readers, and a plain
// snapshot of what a structure says about its models, atoms, bonds and
// metadata, with the precision the BinaryCIF writer keeps.
#pragma once

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/bcif/writer/atoms.hpp"
#include "trevanix/bcif/writer/metadata.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/structure/handles.hpp"
#include "trevanix/core/structure/sequence_references.hpp"
#include "writer/structure_fixture.hpp"

namespace writer_test {

// Loads test data into core::Structure values and flattens a structure into plain values that
// compare with ==. read_test_file picks the reader from the file name's suffix, and ReadOutcome
// carries either a structure or the text of why there is none. snapshot first walks the atoms of
// each model position through chains and residues, then takes the bonds of each bond source, then
// the entry fields, cell, entities and references. With `written` true it applies the writer's
// rounding and its loss of some bond orders to the source, so that the result can be compared
// exactly with a snapshot of the structure read back.
inline std::optional<Bytes> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Unpacks one gzip stream in pieces of 64 KiB. Gives nullopt unless zlib reports the end of the
// stream, so truncated or damaged input never yields partial bytes.
inline std::optional<Bytes> gunzip(const Bytes& packed) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // zlib format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  Bytes out;
  std::array<std::uint8_t, 1 << 16> buffer{};
  // zlib's next_in is a pointer to non-const by default, but inflate only reads through it, so the
  // cast does not lead to a write into `packed`.
  z.next_in = const_cast<Bytes::value_type*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  // Truncated input cannot loop forever: once inflate can make no more progress it returns
  // Z_BUF_ERROR, which ends the loop.
  while (status == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&z, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so the difference is what it wrote: 65536 - 65000 =
    // 536 bytes for a last, short piece.
    out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
  }
  // Comes before the status check so that zlib's state is freed on failure as well.
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

struct ReadOutcome {
  std::optional<core::Structure> structure;
  core::Findings findings;
  std::string failure;  // why there is no structure
};

inline core::ReadOptions standard_options() {
  core::ReadOptions options;
  options.strictness = core::Strictness::Standard;
  return options;
}

inline ReadOutcome read_bcif(const Bytes& bytes,
                             const core::ReadOptions& options = standard_options()) {
  auto r = trevanix::bcif::read(bytes, options);
  // On failure the error is itself the list of findings. It may be empty, so it is tested before
  // its first entry supplies the failure text.
  if (!r) return {std::nullopt, r.error(), r.error().empty() ? "no finding" : r.error()[0].text()};
  return {r->structure, r->findings, ""};
}

// A test file by name: mmCIF text, BinaryCIF, or gzip-compressed BinaryCIF.
inline ReadOutcome read_test_file(const std::string& name) {
  const std::string path = std::string(VX_TESTDATA_DIR) + "/" + name;
  auto bytes = file_bytes(path);
  if (!bytes) return {std::nullopt, {}, "cannot open " + path};
  // A packed file goes on to read_bcif below, because its name ends in .gz and not in .cif; the
  // content is therefore taken as BinaryCIF whatever stands before .gz.
  if (name.ends_with(".gz")) {
    bytes = gunzip(*bytes);
    if (!bytes) return {std::nullopt, {}, "cannot gunzip " + path};
  }
  if (name.ends_with(".cif")) {
    // A view into `bytes`, which has to stay alive and unchanged until the reader returns.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto r = trevanix::cif::read_with_metadata(text, standard_options());
    if (!r)
      return {std::nullopt, r.error(), r.error().empty() ? "no finding" : r.error()[0].text()};
    return {r->structure, r->findings, ""};
  }
  return read_bcif(*bytes);
}

// One atom of one model as the written file keeps it.
struct AtomSnapshot {
  std::int32_t model = 0;
  // Text that is absent is stored as an empty string, so a comparison does not tell an absent
  // value from an empty one.
  std::string label_asym_id, auth_asym_id, entity_id, label_comp_id, auth_comp_id, ins_code;
  std::optional<std::int32_t> label_seq_id, auth_seq_id;
  bool het = false;
  std::string name, alt;
  std::uint8_t element = 0;
  std::uint32_t atom_site_id = 0;
  // Empty when the atom has no recorded position or when one of the three coordinates is NaN.
  std::optional<std::array<float, 3>> position;
  std::optional<float> occupancy, b_factor;

  // Compares floats exactly, without a tolerance. This works only because snapshot has rounded the
  // source's values and turned NaN into nullopt.
  friend bool operator==(const AtomSnapshot&, const AtomSnapshot&) = default;
};

// Used in failure messages. A missing sequence number prints as -999, while a missing position,
// occupancy or B is left out altogether.
inline std::ostream& operator<<(std::ostream& os, const AtomSnapshot& a) {
  os << "model " << a.model << " " << a.label_asym_id << "/" << a.auth_asym_id << " entity "
     << a.entity_id << " " << a.label_comp_id << "/" << a.auth_comp_id << " seq "
     << a.label_seq_id.value_or(-999) << "/" << a.auth_seq_id.value_or(-999) << a.ins_code
     << (a.het ? " het " : " ") << a.name << " alt '" << a.alt << "' Z " << int(a.element) << " id "
     << a.atom_site_id;
  if (a.position)
    os << " xyz " << (*a.position)[0] << "," << (*a.position)[1] << "," << (*a.position)[2];
  if (a.occupancy) os << " occ " << *a.occupancy;
  if (a.b_factor) os << " B " << *a.b_factor;
  return os;
}

// Atom indices count within the bond's own source. Equality takes the partners in order, so 0-1
// and 1-0 are different bonds.
struct BondSnapshot {
  std::uint32_t a = 0, b = 0;
  core::BondOrder order = core::BondOrder::Unknown;
  core::BondProvenance provenance = core::BondProvenance::File;
  friend bool operator==(const BondSnapshot&, const BondSnapshot&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const BondSnapshot& b) {
  return os << b.a << "-" << b.b << " order " << int(b.order) << " provenance "
            << int(b.provenance);
}

struct EntitySnapshot {
  std::string id, description;
  core::EntityKind kind = core::EntityKind::Unknown;
  std::vector<std::string> sequence;
  friend bool operator==(const EntitySnapshot&, const EntitySnapshot&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const EntitySnapshot& e) {
  return os << "entity " << e.id << " kind " << int(e.kind) << " '" << e.description << "' "
            << e.sequence.size() << " residues";
}

struct Snapshot {
  std::size_t form = 0;  // the coordinate store's variant index
  std::vector<std::int32_t> model_numbers;
  std::vector<std::vector<AtomSnapshot>> atoms;  // per model position
  // A single or dense structure has one list here whatever its number of frames; a ragged one has
  // a list for each member.
  std::vector<std::vector<BondSnapshot>> bonds;  // per bond source
  std::optional<std::string> entry_id, title, method;
  std::optional<float> resolution;
  std::optional<std::array<double, 6>> cell;
  std::vector<EntitySnapshot> entities;
  std::optional<core::SequenceReferences> references;
};

// Three kinds of absence end as an empty string: no entry in the column, an entry without a
// symbol, and a symbol that does not resolve.
inline std::string text_of(const core::StructureData& data,
                           std::optional<core::OptionalSymbol> id) {
  if (!id || !id->has_value()) return "";
  return std::string(data.resolve(id->raw()).value_or(""));
}

// Calls the writer's own round_to, so the expected values follow the same arithmetic as the
// written ones. NaN counts as missing.
inline std::optional<float> rounded(std::optional<float> v, double scale) {
  if (!v || std::isnan(*v)) return std::nullopt;
  return static_cast<float>(
      trevanix::bcif::writer::atoms::round_to(static_cast<double>(*v), scale));
}

// `written`: the values as the writer rounds them (for the structure that
// was written), else as stored (for the structure read back).
inline Snapshot snapshot(const core::Structure& structure, bool written) {
  using trevanix::bcif::writer::metadata::round_4;
  // A scale of 0.0 is a marker for `keep` below: take the value as it is, without calling
  // round_to.
  const double coordinate_scale = written ? 1000.0 : 0.0;
  const double value_scale = written ? 100.0 : 0.0;
  // Both branches turn NaN into nullopt. NaN is unequal to itself, so one left in a snapshot would
  // make two matching atoms compare as different.
  const auto keep = [](std::optional<float> v, double scale) -> std::optional<float> {
    if (scale == 0.0) return (v && !std::isnan(*v)) ? v : std::nullopt;
    return rounded(v, scale);
  };

  Snapshot s;
  const core::StructureData& top = structure.data();
  s.form = top.coords.variant().index();
  for (std::int32_t n : top.topology.models.model_num) s.model_numbers.push_back(n);
  // These three lists run in parallel, one entry per model position. For a dense store the same
  // structure is entered once per frame and only its positions and model number change.
  std::vector<core::Structure> members;
  std::vector<std::optional<core::Positions>> frames;
  std::vector<std::int32_t> numbers;
  if (const auto* ragged = top.coords.as_ragged()) {
    for (const core::Structure& m : ragged->models) {
      members.push_back(m);
      frames.push_back(m.model_positions(0));
      // The number comes from the member's own model table, not from the outer structure; -1
      // stands for a member that has none.
      numbers.push_back(m->topology.models.model_num.get(0).value_or(-1));
    }
  } else {
    const std::size_t count = top.coords.as_dense() ? top.coords.as_dense()->frames.size() : 1;
    for (std::size_t p = 0; p < count; ++p) {
      members.push_back(structure);
      frames.push_back(structure.model_positions(static_cast<std::uint32_t>(p)));
      numbers.push_back(top.topology.models.model_num.get(p).value_or(-1));
    }
  }
  for (std::size_t p = 0; p < members.size(); ++p) {
    const core::StructureData& data = members[p].data();
    const auto& chains = data.topology.chains;
    const auto& residues = data.topology.residues;
    std::vector<AtomSnapshot> atoms;
    // Atoms are listed in the order of the chain and residue walk, which need not be the order of
    // their indices. The index itself is not kept, so structures that number their atoms
    // differently can still compare equal.
    for (std::uint32_t c = 0; c < chains.len(); ++c) {
      for (std::uint32_t r = chains.first_residue[c];
           r < chains.first_residue[c] + chains.residue_count[c]; ++r) {
        for (std::uint32_t i = residues.first_atom[r];
             i < residues.first_atom[r] + residues.atom_count[r]; ++i) {
          const core::AtomRef atom(data, i);
          AtomSnapshot a;
          a.model = numbers[p];
          a.label_asym_id = std::string(data.resolve(chains.label_asym_id[c]).value_or(""));
          a.auth_asym_id = text_of(data, chains.auth_asym_id.get(c));
          a.entity_id = text_of(data, data.topology.entities.id.get(chains.entity[c]));
          a.label_comp_id = std::string(atom.component_name().value_or(""));
          a.auth_comp_id = text_of(data, residues.auth_comp_id.get(r));
          a.ins_code = text_of(data, residues.ins_code.get(r));
          a.label_seq_id = residues.label_seq_id[r].get();
          a.auth_seq_id = residues.auth_seq_id[r].get();
          a.het = residues.is_het(r);
          a.name = std::string(atom.name().value_or(""));
          a.alt = std::string(atom.alt_label().value_or(""));
          const auto chunks = data.chunk_list();
          // Chunk columns count from the start of the chunk: in a chunk that starts at atom 100,
          // atom 103 is entry 3. The chunk lookup is dereferenced directly, so each atom must lie
          // in some chunk.
          const auto& chunk = chunks[*core::chunk_of(chunks, i)];
          a.element = chunk.element_at(i - chunk.atoms.start).value_or(0);
          a.atom_site_id =
              chunk.atom_site_id ? chunk.atom_site_id->get(i - chunk.atoms.start).value_or(0) : 0;
          // The validity marks belong to the chunk, not to a frame: an atom marked as unrecorded
          // has no position in any frame. Positions missing in single frames show up as NaN
          // instead.
          const bool recorded = core::marks_present(chunk.coord_validity, i - chunk.atoms.start);
          if (frames[p] && i < frames[p]->size() && recorded) {
            const core::Point3 xyz = (*frames[p])[i];
            const auto x = keep(xyz[0], coordinate_scale), y = keep(xyz[1], coordinate_scale),
                       z = keep(xyz[2], coordinate_scale);
            // A position is kept whole or not at all; one missing coordinate drops the other two.
            if (x && y && z) a.position = std::array<float, 3>{*x, *y, *z};
          }
          a.occupancy = keep(atom.occupancy(), value_scale);
          a.b_factor = keep(atom.b_factor(), value_scale);
          atoms.push_back(std::move(a));
        }
      }
    }
    s.atoms.push_back(std::move(atoms));
  }

  // Bonds are collected per source and not per model position, since the frames of a dense store
  // share one bond table.
  std::vector<core::Structure> sources;
  if (const auto* ragged = top.coords.as_ragged()) {
    sources = ragged->models;
  } else {
    sources = {structure};
  }
  for (const core::Structure& source : sources) {
    const core::BondTable& table = source->bonds;
    std::vector<BondSnapshot> bonds;
    for (std::size_t i = 0; i < table.size(); ++i) {
      core::BondOrder order = table.order()[i];
      // Neither a polymer link nor an unknown order has a written form.
      if (written && order == core::BondOrder::Polymeric) order = core::BondOrder::Unknown;
      bonds.push_back({table.atom_a()[i], table.atom_b()[i], order, table.provenance()[i]});
    }
    s.bonds.push_back(std::move(bonds));
  }

  s.entry_id = top.entry.id.to_optional();
  s.title = top.entry.title.to_optional();
  s.method = top.entry.method.to_optional();
  s.resolution = top.entry.resolution;
  // round_4 works in double and the result is narrowed to float afterwards, the type in which the
  // snapshot holds the resolution.
  if (written && s.resolution)
    s.resolution = static_cast<float>(round_4(static_cast<double>(*s.resolution)));
  if (top.cell) {
    std::array<double, 6> cell = {top.cell->lengths[0], top.cell->lengths[1], top.cell->lengths[2],
                                  top.cell->angles[0],  top.cell->angles[1],  top.cell->angles[2]};
    if (written) {
      for (double& v : cell) v = round_4(v);
    }
    s.cell = cell;
  }
  // A ragged ensemble keeps entities and references in its members.
  const core::Structure& described = top.coords.as_ragged() &&
                                             !top.coords.as_ragged()->models.empty() &&
                                             top.topology.entities.is_empty()
                                         ? top.coords.as_ragged()->models.front()
                                         : structure;
  // For a ragged ensemble without entities of its own, the entities and references below are those
  // of its first member.
  const core::StructureData& d = described.data();
  for (std::uint32_t e = 0; e < d.topology.entities.len(); ++e) {
    EntitySnapshot entity;
    entity.id = text_of(d, d.topology.entities.id.get(e));
    entity.description = text_of(d, d.topology.entities.description.get(e));
    entity.kind = d.topology.entities.kind[e];
    // A monomer that does not resolve is entered as an empty string, so the sequence keeps its
    // length and later residues keep their places.
    for (core::SymbolId monomer : d.topology.entities.sequence(e)) {
      entity.sequence.emplace_back(d.resolve(monomer).value_or(""));
    }
    s.entities.push_back(std::move(entity));
  }
  if (auto refs = d.extensions.get_as<core::SequenceReferences>(core::SequenceReferences::kKey)) {
    s.references = *refs;
  }
  return s;
}

}  // namespace writer_test
