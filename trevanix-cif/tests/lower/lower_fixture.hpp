// Shared helpers of the lowering tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cif_loader.hpp"
#include "trevanix/cif/document/rows.hpp"
#include "trevanix/cif/lower/atom_builder.hpp"
#include "trevanix/cif/lower/metadata.hpp"
#include "trevanix/core/chunk/atom_chunk.hpp"

namespace trevanix::cif::testing {

// Callers go straight to blocks.front(), so the text has to open at least one data block.
inline Document parse(std::string_view text) {
  auto doc = load_cif_text(text);
  EXPECT_TRUE(doc.has_value()) << text;
  EXPECT_FALSE(doc->blocks.empty());
  return doc ? std::move(*doc) : Document{};
}

// Every atom_site row of the first block through one builder.
inline LoweredModel lower_atoms(const Document& doc, const core::ReadOptions& options) {
  const DataBlock& block = doc.blocks.front();
  // Metadata comes before the rows because the builder takes over the prepared data, its
  // diagnostics and the links from chains to entities. A block without atom_site adds no rows and
  // still yields a finished model.
  PreparedModel prepared = prepare_model(block, options.skip_metadata, {});
  AtomBuilder builder(std::move(prepared.data), std::move(prepared.diagnostics), options,
                      std::move(prepared.asym_entities));
  if (const Category* atom_site = block.category("atom_site")) {
    Rows row(*atom_site, 0);
    for (std::size_t r = 0; r < atom_site->row_count(); ++r) {
      row.set_row(r);
      builder.row(row);
    }
  }
  return std::move(builder).finish();
}

// The chunk holding an atom and the atom's row in it.
inline std::pair<const core::AtomChunk*, std::uint32_t> locate(const core::StructureData& data,
                                                              std::uint32_t atom) {
  const auto chunks = data.chunk_list();
  const auto found = core::chunk_of(chunks, atom);
  if (!found) return {nullptr, 0};
  // Atom indices run over the whole structure, so taking off the chunk's start gives the row: atom
  // 70 in a chunk that starts at 64 is row 6.
  return {&chunks[*found], atom - chunks[*found].atoms.start};
}

inline std::vector<const core::Diagnostic*> with_code(const std::vector<core::Diagnostic>& list,
                                                      core::Code code) {
  // The result points into the list, which has to outlive it and stay unchanged.
  std::vector<const core::Diagnostic*> out;
  for (const auto& d : list) {
    if (d.code == code) out.push_back(&d);
  }
  return out;
}

inline std::vector<const core::Diagnostic*> with_code(const core::Findings& list, core::Code code) {
  return with_code(list.items(), code);
}

// An atom_site loop with the given items and rows (each row one line).
inline std::string atom_site(std::string_view items, const std::vector<std::string>& rows) {
  std::string text = "data_test\nloop_\n";
  std::string_view rest = items;
  // Items are split at single spaces: "id Cartn_x" gives the lines _atom_site.id and
  // _atom_site.Cartn_x.
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    text += "_atom_site.";
    text += rest.substr(0, space);
    text += '\n';
    // The last item has no space after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  for (const auto& row : rows) text += row + '\n';
  return text;
}

}  // namespace trevanix::cif::testing
