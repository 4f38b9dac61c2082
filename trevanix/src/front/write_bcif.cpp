/*
 * Serialises a structure to BinaryCIF bytes, either as it stands or amended for an engine that
 * needs distinct chain labels and source ids. write_bcif hands the structure straight to the
 * writer with default options. write_bcif_for_engine first makes a clone, fills in labels and ids
 * there, and sets options for connections and the block id. Both end in write_with, which holds
 * the writer to kBcifWorkspaceLimit and returns either the bytes or the error.
 */
#include "trevanix/front/write_bcif.hpp"

#include <optional>
#include <algorithm>
#include <set>
#include <vector>
#include <string>
#include <utility>

#include "trevanix/bcif/writer/structure.hpp"
#include "trevanix/bcif/writer/write_options.hpp"

namespace trevanix {

using core::err;

namespace {

// On failure only the error is returned, and anything already put into `output` is discarded with
// it.
BcifBytes write_with(const core::Structure& structure, const bcif::writer::CifWriteOptions& options) {
  std::vector<std::uint8_t> output;
  auto written = bcif::writer::write_structure_to_with_memory_limit(structure, options, output, kBcifWorkspaceLimit);
  if (!written) return err(std::move(written).error());
  return output;
}

// Accepts printable ASCII without the space, less five characters: "1ABC" passes, while an empty
// id, "my id" or any non-ASCII byte does not.
bool is_block_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) return false;
    if (c == '"' || c == '#' || c == '\'' || c == '[' || c == ']') return false;
  }
  return true;
}

// "A".."Z", then "AA", "AB", ...: bijective base 26.
std::string chain_label(std::uint64_t n) {
  std::string label;
  // There is no zero digit, hence the step up here and the step down in each turn. For n = 27 the
  // value becomes 28, then 27: 27 % 26 = 1 gives B and 27 / 26 = 1 remains, which gives A, so the
  // label is "AB".
  ++n;
  while (n > 0) {
    --n;
    label.insert(label.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return label;
}

// Gives every chain without a label, and every chain whose label an earlier
// chain of the same model already carries, the first generated label that no
// chain uses: readers join chains that share a label, and the engine matches
// atoms by index, so chains must stay apart.
void fill_chain_labels(core::StructureData& data) {
  core::ChainTable& chains = data.topology.chains;
  const core::ModelTable& models = data.topology.models;
  // Labels of all models are gathered before any is generated, so a new label cannot clash with a
  // chain further on.
  std::set<std::string, std::less<>> used;
  for (std::size_t i = 0; i < chains.len(); ++i) {
    const auto text = data.resolve(chains.label_asym_id[i]);
    if (text && !text->empty()) used.emplace(*text);
  }
  std::vector<bool> relabel(chains.len(), false);
  bool any = false;
  // `seen` starts empty for each model, so the same label in two models is no duplicate. Within a
  // model the first chain keeps its label and later ones are marked.
  const auto mark = [&](std::size_t first, std::size_t end) {
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = first; i < end; ++i) {
      const auto text = data.resolve(chains.label_asym_id[i]);
      if (!text || text->empty() || !seen.emplace(*text).second) {
        relabel[i] = true;
        any = true;
      }
    }
  };
  // Without a model table, all chains are treated as belonging to one model.
  if (models.len() == 0) {
    mark(0, chains.len());
  } else {
    for (std::size_t m = 0; m < models.len(); ++m) {
      // Both ends are held to the chain count, which keeps the indexing of `relabel` within
      // bounds.
      const std::size_t first = std::min<std::size_t>(models.first_chain[m], chains.len());
      const std::size_t end = std::min<std::size_t>(first + models.chain_count[m], chains.len());
      mark(first, end);
    }
  }
  if (!any) return;
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < chains.len(); ++i) {
    if (!relabel[i]) continue;
    // `next` carries on from chain to chain. With A and C in use, two marked chains get B and D.
    std::string label = chain_label(next++);
    while (used.contains(label)) label = chain_label(next++);
    used.insert(label);
    auto symbol = data.dictionary.intern(label);
    // A full dictionary leaves the chain as it was; the writer then refuses it.
    if (symbol) chains.label_asym_id.make_unique()[i] = *symbol;
  }
}

// An id of 0 counts as missing. A chunk without an id column lacks ids only if it has atoms.
bool lacks_source_id(const core::AtomChunk& chunk) {
  if (!chunk.atom_site_id) return chunk.atoms.size() > 0;
  for (std::uint32_t row = 0; row < chunk.atoms.size(); ++row) {
    const auto id = chunk.atom_site_id->get(row);
    if (!id || *id == 0) return true;
  }
  return false;
}

// Numbers every atom index + 1 when any atom lacks a source id.
void fill_source_ids(core::StructureData& data) {
  const auto chunks = data.chunk_list();
  bool lacking = false;
  for (const core::AtomChunk& chunk : chunks) lacking = lacking || lacks_source_id(chunk);
  if (!lacking) return;
  // All chunks are renumbered, including those with complete ids, because a generated number could
  // otherwise repeat an id that was kept.
  std::vector<core::AtomChunk> renumbered(chunks.begin(), chunks.end());
  for (core::AtomChunk& chunk : renumbered) {
    std::vector<std::uint32_t> ids(chunk.atoms.size());
    // `atoms.start` makes numbering run on across chunks: row 0 of a chunk starting at atom 100
    // gets 101.
    for (std::uint32_t row = 0; row < ids.size(); ++row) ids[row] = chunk.atoms.start + row + 1;
    chunk.atom_site_id = core::EncodedColumn<std::uint32_t>::encode(ids);
  }
  data.set_chunks(std::move(renumbered));
}

core::Structure amended_for_engine(const core::Structure& structure) {
  core::StructureData data = structure->clone();
  fill_chain_labels(data);
  fill_source_ids(data);
  // Ragged coordinates hold a complete structure for each model, with chains and atoms of its own,
  // so each is amended in the same way.
  if (const auto* ragged = data.coords.as_ragged()) {
    core::CoordinateStore::Ragged models;
    models.models.reserve(ragged->models.size());
    for (const core::Structure& model : ragged->models) models.models.push_back(amended_for_engine(model));
    data.coords = core::CoordinateStore(std::move(models));
  }
  return core::Structure(std::move(data));
}

}  // namespace

BcifBytes write_bcif(const handle::Structure& structure) {
  return write_with(structure.core(), bcif::writer::CifWriteOptions{});
}

BcifBytes write_bcif_for_engine(const handle::Structure& structure) {
  bcif::writer::CifWriteOptions options;
  options.generated_connection_ids = true;
  options.connection_type = "covale";
  const auto& entry_id = structure.core()->entry.id;
  // An entry id that is missing or fails is_block_id is replaced by a fixed block name.
  if (!entry_id || !is_block_id(*entry_id)) options = options.with_block_id("structure");
  return write_with(amended_for_engine(structure.core()), options);
}

}  // namespace trevanix
