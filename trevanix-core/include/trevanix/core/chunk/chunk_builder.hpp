// Turns a stream of atoms into atom chunks and one coordinate block.
// Chunks close at the first residue change once they hold chunk_capacity
// atoms, so a residue never straddles two chunks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/chunk/atom_chunk_stats.hpp"
#include "trevanix/core/chunk/atom_input.hpp"
#include "trevanix/core/column/validity_mask.hpp"
#include "trevanix/core/coords/coordinate_block.hpp"

namespace trevanix::core {

inline constexpr std::uint32_t kChunkCapacity = 4096;
// The builder keeps the residue of every 128th atom of a chunk.
inline constexpr std::uint16_t kParentBlock = 128;

// Present for byte 0, Unknown for byte 1, Absent for any other; a mask of
// rows `rows` (bytes past it are ignored, missing bytes read as Absent).
// AllPresent when every row is present.
ValidityMask compact_validity(std::span<const std::uint8_t> bytes, std::uint32_t rows);

class ChunkBuilder {
 public:
  ChunkBuilder() = default;

  // Room for n positions; ignored once an atom has been pushed.
  void reserve(std::uint32_t n);
  void push(const AtomInput& atom);
  // Pushes residues.size() atoms, with the result of push() on each in
  // order: atom i belongs to residues[i] and `atom(i)` gives its input.
  // Every chunk that both opens and closes within is built on the pool, so
  // `atom` is called from several threads at once.
  void push_side_by_side(std::span<const std::uint32_t> residues,
                         const std::function<AtomInput(std::uint32_t)>& atom);
  // Ends the open chunk; nothing when it holds no atom.
  void close();
  // Closes and hands over the chunks and the coordinate block.
  std::pair<std::vector<AtomChunk>, CoordinateBlock> finish() &&;

  std::uint32_t model() const { return model_; }
  void set_model(std::uint32_t model) { model_ = model; }
  std::uint32_t chunk_capacity() const { return chunk_capacity_; }
  std::span<const AtomChunk> chunks() const { return chunks_; }
  const CoordinateBlock& coordinates() const { return coordinates_; }
  // Atoms in the open chunk.
  std::uint32_t pending_atoms() const { return pending_.rows; }

 private:
  // The open chunk: one buffer per input field, each `room` rows long and
  // filled up to `rows`, kept from chunk to chunk so that a chunk costs no
  // allocation beyond the columns it hands over. Running extremes are plain
  // floats (min at +inf, max at -inf until a value is seen), turned into the
  // chunk's summary when it closes.
  struct Pending {
    AtomChunkStats stats;
    std::uint32_t rows = 0;
    std::uint32_t room = 0;
    std::vector<std::uint8_t> element;
    std::vector<SymbolId> atom_name;
    std::vector<std::uint32_t> auth_atom_name;
    std::vector<std::uint32_t> alternate_component_id;
    std::vector<std::uint32_t> alt_id;
    std::vector<std::uint32_t> residue;
    std::vector<float> occupancy;
    std::vector<std::uint8_t> occupancy_presence;
    std::vector<float> b_factor;
    std::vector<std::uint8_t> b_factor_presence;
    std::vector<std::int8_t> formal_charge;
    std::vector<std::uint8_t> formal_charge_presence;
    std::vector<std::uint32_t> atom_site_id;
    std::vector<std::uint8_t> position_presence;
    // Whether some atom had each stored element byte; the summary's mask
    // is made from it when the chunk closes.
    std::array<std::uint8_t, 256> element_seen{};
    float occupancy_min = 0.0f;
    float occupancy_max = 0.0f;
    float b_factor_min = 0.0f;
    float b_factor_max = 0.0f;
    std::uint32_t first_atom = 0;
    bool occupancy_seen = false;
    bool b_factor_seen = false;
    bool has_auth_atom_name = false;
    bool has_alternate_component = false;
  };

  // Starts the open chunk's summary for its first atom.
  void open_chunk();
  // Lengthens every buffer of the open chunk.
  void grow();

  Pending pending_;
  CoordinateBlock coordinates_;
  std::vector<AtomChunk> chunks_;
  std::uint32_t chunk_capacity_ = kChunkCapacity;
  std::uint32_t model_ = 0;
};

}  // namespace trevanix::core
