/*
 * Builds molecular providers for tests, either from a structure file or from hand-made atoms. A
 * file is read into a structure, and the LibraryProvider constructor copies its positions, atoms,
 * bonds and level offsets once into the forms the provider interface returns. Selections are not
 * precomputed: they run on the kept structure handle, and as_selection turns their result into an
 * AtomSelection. PlainProvider has no such handle, so its selections return the error that a
 * failed query gives.
 */
#include "support/library_provider.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "trevanix/front/read_buffer.hpp"
#include "trevanix/front/selection_ops.hpp"

namespace vexora::core::testing {

namespace {

namespace tc = trevanix::core;

// Offsets of runs over the next level down; a run that is not described or
// whose end overflows 32 bits is empty at the previous end.
std::shared_ptr<const std::vector<std::uint32_t>> run_offsets(
    const tc::SharedColumn<std::uint32_t>& first, const tc::SharedColumn<std::uint32_t>& count,
    std::size_t rows) {
  // The result has one more entry than there are rows, and row r spans the entries r to r + 1.
  // With first {0, 3, 3} and count {3, 0, 2} it is {0, 3, 3, 5}. No rows give {0}.
  auto offsets = std::make_shared<std::vector<std::uint32_t>>();
  offsets->reserve(rows + 1);
  std::uint32_t end = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const bool described = r < first.size() && r < count.size();
    const std::uint64_t start = described ? first[r] : 0;
    const std::uint64_t len = described ? count[r] : 0;
    // The sum is formed in 64 bits, so an end beyond 32 bits is noticed here and does not wrap to
    // a small offset. A run of length zero also takes this path, and its stored start is ignored.
    if (!described || len == 0 || start + len > std::numeric_limits<std::uint32_t>::max()) {
      offsets->push_back(end);
      continue;
    }
    offsets->push_back(static_cast<std::uint32_t>(start));
    end = static_cast<std::uint32_t>(start + len);
  }
  offsets->push_back(end);
  return offsets;
}

}  // namespace

LibraryProvider::LibraryProvider(tc::Structure structure, std::uint64_t identity)
    : handle_(std::move(structure)), identity_(identity) {
  // The structure argument has been moved from by now, so everything below reads it through the
  // handle.
  const tc::Structure& s = handle_.core();
  const tc::StructureData& data = s.data();
  const std::uint32_t n = s.atom_count();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // An atom without a position stays NaN. The vector still has one entry per atom, so its indices
  // agree with the atom table.
  coordinates_.assign(n, math::Vec3{kNaN, kNaN, kNaN});
  if (const tc::CoordinateBlock* block = data.coords.primary_block()) {
    for (std::uint32_t i = 0; i < n && i < block->atom_count(); ++i) {
      if (auto p = block->position(i)) coordinates_[i] = {(*p)[0], (*p)[1], (*p)[2]};
    }
  }
  auto atoms = std::make_shared<std::vector<SourceAtom>>(n);
  for (const tc::AtomChunk& chunk : data.chunk_list()) {
    // Chunk ranges use atom numbers of the whole structure, while the chunk's columns are read by
    // row within the chunk. The test against n keeps a range that runs too far from writing past
    // the table.
    for (std::uint32_t atom = chunk.atoms.start; atom < chunk.atoms.end && atom < n; ++atom) {
      const std::uint32_t row = atom - chunk.atoms.start;
      (*atoms)[atom].element = chunk.element_at(row).value_or(0);
      (*atoms)[atom].residue = chunk.residue_at(row, data.topology.residues).value_or(0);
    }
  }
  auto bonds = std::make_shared<std::vector<SourceBond>>();
  for (std::size_t i = 0; i < data.bonds.size(); ++i) {
    bonds->push_back({{data.bonds.atom_a()[i], data.bonds.atom_b()[i]},
                      data.bonds.order()[i] == tc::BondOrder::Aromatic});
  }
  const tc::Topology& t = data.topology;
  topology_ = SourceTopology{
      std::move(atoms),
      std::move(bonds),
      run_offsets(t.residues.first_atom, t.residues.atom_count, t.residues.len()),
      run_offsets(t.chains.first_residue, t.chains.residue_count, t.chains.len()),
      run_offsets(t.models.first_chain, t.models.chain_count, t.models.len()),
  };
}

std::string LibraryProvider::debug_text() const {
  return "LibraryProvider { atoms: " + std::to_string(coordinates_.size()) + " }";
}

std::uint64_t LibraryProvider::coordinate_revision() const {
  return handle_.core().data().generation;
}

// Replaces the findings of a failed query with one fixed message. An empty result is tested before
// a full one, so a structure without atoms yields empty() although its count matches too. A list
// as long as the atom count becomes all(), and other results keep their indices.
CoreResult<AtomSelection> LibraryProvider::as_selection(
    tc::Result<trevanix::selection::Selection, tc::Findings> result) const {
  if (!result.ok()) {
    return tc::err(CoreError::invalid_selection("Trevanix query evaluation failed"));
  }
  std::vector<std::uint32_t> atoms = trevanix::selection::indices(result.value());
  if (atoms.empty()) return AtomSelection::empty();
  if (atoms.size() == handle_.core().atom_count()) return AtomSelection::all();
  return AtomSelection::sorted(std::move(atoms));
}

CoreResult<AtomSelection> LibraryProvider::select(std::string_view text) const {
  return as_selection(handle_.select(text));
}

CoreResult<AtomSelection> LibraryProvider::select_compiled(
    const trevanix::query::Query& query) const {
  return as_selection(handle_.select(query));
}

// A file that cannot be opened supplies no bytes to the reader, and a failed read returns an empty
// structure without an error. A wrong file name may therefore first show as missing atoms in a
// test.
tc::Structure read_structure(std::string_view file_name, bool file_bonds_only) {
  const std::string path = std::string(VX_TESTDATA_DIR) + "/" + std::string(file_name);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  tc::ReadOptions options;
  options.file_bonds_only = file_bonds_only;
  auto read = trevanix::read_buffer(bytes, file_name, options);
  if (!read.ok()) return tc::Structure(tc::StructureData::empty());
  return std::move(read).value().structure;
}

std::shared_ptr<const LibraryProvider> provider_for(std::string_view file_name,
                                                    std::uint64_t identity) {
  return std::make_shared<LibraryProvider>(read_structure(file_name), identity);
}

// The identity is fixed at 1, the same as the default of provider_for, so providers from both
// functions can share an identity.
std::shared_ptr<const LibraryProvider> file_bonds_provider_for(std::string_view file_name) {
  return std::make_shared<LibraryProvider>(read_structure(file_name, true), 1);
}

CoreResult<AtomSelection> PlainProvider::select(std::string_view) const {
  return tc::err(CoreError::invalid_selection("Trevanix query evaluation failed"));
}
CoreResult<AtomSelection> PlainProvider::select_compiled(const trevanix::query::Query&) const {
  return tc::err(CoreError::invalid_selection("Trevanix query evaluation failed"));
}

// Positions and elements pair up by index. For three elements the residue offsets are {0, 3}, and
// the chain and model offsets {0, 1} each name a single child. Without elements the one residue
// remains, with the empty range {0, 0}.
std::shared_ptr<const PlainProvider> plain_provider(std::vector<math::Vec3> coordinates,
                                                    std::vector<std::uint8_t> elements) {
  auto atoms = std::make_shared<std::vector<SourceAtom>>();
  for (std::uint8_t z : elements) atoms->push_back({z, 0});
  const auto n = static_cast<std::uint32_t>(elements.size());
  SourceTopology topology{
      std::move(atoms),
      std::make_shared<std::vector<SourceBond>>(),
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, n}),
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1}),
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{0, 1}),
  };
  return std::make_shared<PlainProvider>(std::move(coordinates), std::move(topology));
}

}  // namespace vexora::core::testing
