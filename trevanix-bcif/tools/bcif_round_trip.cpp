// Test tool: reads an mmCIF or BinaryCIF file (gzip-compressed BinaryCIF
// too), writes it as BinaryCIF with generated connection ids of type
// "covale", reads the written file back and prints what the re-read holds
// per model as one line of JSON: model numbers, then per model the atom
// names, author atom names (the label name where none is kept apart),
// component ids, chain labels and coordinates in atom_site order.
//   bcif_round_trip IN OUT.bcif
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/bcif/reader/read.hpp"
#include "trevanix/bcif/writer/structure.hpp"
#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/structure/coordinate_store.hpp"
#include "trevanix/core/structure/handles.hpp"

namespace {

namespace core = trevanix::core;
using Bytes = std::vector<std::uint8_t>;

// Replaces `bytes` with their decompressed content and returns true only if the end of the gzip
// stream was reached. Once inflation has begun, `bytes` is overwritten even on failure, so a
// caller must drop it when the result is false.
bool gunzip(Bytes& bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer in place of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  Bytes out;
  std::array<std::uint8_t, 1 << 16> buffer{};
  z.next_in = bytes.data();
  z.avail_in = static_cast<uInt>(bytes.size());
  int status = Z_OK;
  // The input is set once and inflate advances through it; only the output buffer is renewed each
  // round. Truncated input ends the loop too: with nothing left to read, inflate returns
  // Z_BUF_ERROR, which is not Z_STREAM_END.
  while (status == Z_OK) {
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    status = inflate(&z, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so only the filled front of the buffer is appended.
    out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
  }
  inflateEnd(&z);
  bytes = std::move(out);
  return status == Z_STREAM_END;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string number(float v) {
  // JSON has no NaN, so an unknown coordinate is printed as null.
  if (std::isnan(v)) return "null";
  char buffer[32];
  // Nine significant digits are enough to recover any finite float exactly.
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
  return buffer;
}

// The atoms of one model structure in chain, residue and atom order.
std::string model_json(const core::Structure& model, std::optional<core::Positions> positions) {
  const core::StructureData& data = model.data();
  const auto& chains = data.topology.chains;
  const auto& residues = data.topology.residues;
  std::string names, auth_names, comps, asyms, coords;
  for (std::uint32_t c = 0; c < chains.len(); ++c) {
    const auto asym = data.resolve(chains.label_asym_id[c]).value_or("");
    // Chains and residues store a first index and a count, so both loops run over half-open ranges
    // of the flat residue and atom tables.
    for (std::uint32_t r = chains.first_residue[c];
         r < chains.first_residue[c] + chains.residue_count[c]; ++r) {
      for (std::uint32_t a = residues.first_atom[r];
           a < residues.first_atom[r] + residues.atom_count[r]; ++a) {
        const core::AtomRef atom(data, a);
        // Decides the comma for all five lists at once. `names` is empty only before the first
        // atom, because even an empty name adds its two quotes, so this must be read before
        // `names` grows.
        const char* sep = names.empty() ? "" : ",";
        names += sep + quoted(atom.name().value_or(""));
        auth_names += sep + quoted(atom.auth_name().value_or(atom.name().value_or("")));
        comps += sep + quoted(atom.component_name().value_or(""));
        asyms += sep + quoted(asym);
        // Missing positions, or fewer of them than atoms, give NaN and so nulls; the coordinate
        // list keeps the same length as the name lists.
        const bool known = positions && a < positions->size();
        const core::Point3 p = known ? (*positions)[a] : core::Point3{NAN, NAN, NAN};
        coords +=
            std::string(sep) + "[" + number(p[0]) + "," + number(p[1]) + "," + number(p[2]) + "]";
      }
    }
  }
  return "{\"atom_name\":[" + names + "],\"auth_atom_name\":[" + auth_names + "],\"res_name\":[" +
         comps + "],\"chain_id\":[" + asyms + "],\"coord\":[" + coords + "]}";
}

}  // namespace

// Exits with 2 on wrong usage, 1 when reading, writing or re-reading fails, and 0 after printing
// the JSON. Messages go to stderr, which leaves stdout to the JSON line.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN OUT.bcif\n", argv[0]);
    return 2;
  }
  const std::string in_path = argv[1];
  std::ifstream in(in_path, std::ios::binary);
  Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stream buffer iterators leave the stream's state flags alone, so what this catches is mainly a
  // failed open, which sets failbit without eofbit.
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  if (in_path.ends_with(".gz") && !gunzip(input)) {
    std::fprintf(stderr, "cannot gunzip %s\n", argv[1]);
    return 1;
  }
  const core::ReadOptions options;
  std::optional<core::Structure> structure;
  // A path ending in ".bcif" does not match, because its last four characters are "bcif" without
  // the dot. A ".gz" path does not match either, so its unpacked content is always read as
  // BinaryCIF.
  if (in_path.ends_with(".cif")) {
    auto r = trevanix::cif::read_with_metadata(
        std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), options);
    if (!r) {
      std::fprintf(stderr, "read failed: %s\n",
                   r.error().empty() ? "" : r.error()[0].text().c_str());
      return 1;
    }
    structure = r->structure;
  } else {
    auto r = trevanix::bcif::read(input, options);
    if (!r) {
      std::fprintf(stderr, "read failed: %s\n",
                   r.error().empty() ? "" : r.error()[0].text().c_str());
      return 1;
    }
    structure = r->structure;
  }

  trevanix::bcif::writer::CifWriteOptions write_options;
  // A structure with bonds is refused unless connection ids may be generated and a connection type
  // is given, so both are set for any input.
  write_options.generated_connection_ids = true;
  write_options.connection_type = "covale";
  Bytes written;
  // Room for the atom-column workspace of 25 million rows: the read
  // benches write tiled files of several million atoms with this tool.
  auto w = trevanix::bcif::writer::write_structure_to_with_memory_limit(*structure, write_options,
                                                                        written, 1'000'000'000);
  if (!w) {
    std::fprintf(stderr, "write failed: %s\n", w.error()[0].text().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(written.data()),
            static_cast<std::streamsize>(written.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }

  // Decodes the bytes still held in memory, not the file on disk.
  auto again = trevanix::bcif::read(written, options);
  if (!again) {
    std::fprintf(stderr, "re-read failed: %s\n",
                 again.error().empty() ? "" : again.error()[0].text().c_str());
    return 1;
  }
  const core::Structure& s = again->structure;
  std::string numbers, models;
  // Appends a model to both lists together, so number and model stay at matching positions. Each
  // list supplies its own comma, being empty only before its first entry.
  const auto add = [&](std::int32_t n, const std::string& json) {
    numbers += (numbers.empty() ? "" : ",") + std::to_string(n);
    models += (models.empty() ? "" : ",") + json;
  };
  if (const auto* ragged = s->coords.as_ragged()) {
    for (const core::Structure& m : ragged->models) {
      // A ragged member is a full structure with its own atoms and its own model table, so its
      // number and positions both sit at index 0.
      add(m->topology.models.model_num.get(0).value_or(0), model_json(m, m.model_positions(0)));
    }
  } else {
    // Dense frames share one topology and differ only in positions, so the same names are printed
    // again for each frame. Without dense frames there is a single model. A missing model number
    // is printed as 0.
    const std::size_t count = s->coords.as_dense() ? s->coords.as_dense()->frames.size() : 1;
    for (std::size_t p = 0; p < count; ++p) {
      add(s->topology.models.model_num.get(p).value_or(0),
          model_json(s, s.model_positions(static_cast<std::uint32_t>(p))));
    }
  }
  std::printf("{\"model_numbers\":[%s],\"models\":[%s]}\n", numbers.c_str(), models.c_str());
  return 0;
}
