// BinaryCIF bytes of one structure.
#pragma once

#include <cstdint>
#include <vector>

#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/front/structure_handle.hpp"

namespace trevanix {

// The most bytes the atom_site workspace may take, at 40 bytes per row.
inline constexpr std::uint64_t kBcifWorkspaceLimit = 100'000'000;

using BcifBytes = core::Result<std::vector<std::uint8_t>, core::Findings>;

// The canonical file under the writer's default options: a structure that
// cannot be projected onto canonical atom_site rows (no entry id, a chain
// without label, an atom without source id, any bond) is refused with one
// finding; nothing partial is returned.
BcifBytes write_bcif(const handle::Structure& structure);

// The file the engine decodes again into the full structure. Unlike
// write_bcif it writes every structure it can lay out: bonds go to
// _struct_conn with generated identifiers and type "covale", a missing or
// unusable entry id gives the block "structure", empty chain labels get the
// first unused of "A".."Z", "AA", ..., and a model whose atoms lack source
// ids is numbered from 1 in atom order. Atom count and order never change,
// since the engine matches atoms by index.
BcifBytes write_bcif_for_engine(const handle::Structure& structure);

}  // namespace trevanix
