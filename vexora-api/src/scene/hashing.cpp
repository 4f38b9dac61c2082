#include "vexora/api/scene/hashing.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "trevanix/core/chunk/atom_chunk.hpp"
#include "trevanix/core/structure/structure.hpp"
#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/structure_handle.hpp"

namespace vexora::api {
namespace {

namespace tc = trevanix::core;

constexpr std::uint64_t kU32Limit = std::numeric_limits<std::uint32_t>::max();

// Gathers the stream in large pieces: the digest costs per call as well as
// per byte, and most records are four or five bytes long.
class Stream {
 public:
  explicit Stream(Sha256& hasher) : hasher_(hasher) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void bytes(const void* data, std::size_t size) {
    if (size > buffer_.size() - used_) {
      flush();
      if (size > buffer_.size()) {
        hasher_.update(data, size);
        return;
      }
    }
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
  }
  void u8(std::uint8_t value) { bytes(&value, 1); }
  void u32(std::uint32_t value) {
    const std::array<unsigned char, 4> le{
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    bytes(le.data(), le.size());
  }
  void u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
  }
  void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
  // The bit pattern as it is: -0.0 and 0.0 differ, a NaN keeps its payload.
  void f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }
  void text(std::optional<std::string_view> value) {
    if (!value) {
      u64(0);
      return;
    }
    u64(value->size());
    bytes(value->data(), value->size());
  }
  void flush() {
    hasher_.update(buffer_.data(), used_);
    used_ = 0;
  }

 private:
  Sha256& hasher_;
  std::array<unsigned char, 4096> buffer_{};
  std::size_t used_ = 0;
};

// Every text of the full structure is a symbol resolved by its dictionary;
// the absent marker and ids the dictionary does not hold read as absent.
class NameStream {
 public:
  NameStream(Stream& out, const tc::StructureData& data)
      : out_(out), data_(data), chunks_(data.chunk_list()) {}

  void chains() {
    const tc::ChainTable& chains = data_.topology.chains;
    const std::uint64_t rows = std::min<std::uint64_t>(chains.label_asym_id.size(), kU32Limit + 1);
    for (std::uint64_t c = 0; c < rows; ++c) {
      symbol(chains.label_asym_id[c]);
      symbol(c < chains.auth_asym_id.size() ? chains.auth_asym_id[c].raw() : tc::kAbsentSymbol);
      if (c >= chains.first_residue.size() || c >= chains.residue_count.size()) continue;
      const std::uint64_t first = chains.first_residue[c];
      const std::uint64_t end = first + chains.residue_count[c];
      if (end > kU32Limit) continue;
      for (std::uint64_t r = first; r < end; ++r) residue(r);
    }
  }

 private:
  void symbol(std::uint32_t id) { out_.text(data_.resolve(id)); }

  void residue(std::uint64_t r) {
    const tc::ResidueTable& residues = data_.topology.residues;
    symbol(r < residues.label_comp_id.size() ? residues.label_comp_id[r] : tc::kAbsentSymbol);
    symbol(r < residues.auth_comp_id.size() ? residues.auth_comp_id[r].raw() : tc::kAbsentSymbol);
    symbol(r < residues.ins_code.size() ? residues.ins_code[r].raw() : tc::kAbsentSymbol);
    // An absent number is stored as the smallest i32, which is also what a
    // residue without a row writes.
    out_.i32(r < residues.label_seq_id.size() ? residues.label_seq_id[r].raw()
                                              : tc::OptionalI32::kAbsent);
    out_.i32(r < residues.auth_seq_id.size() ? residues.auth_seq_id[r].raw()
                                             : tc::OptionalI32::kAbsent);
    out_.u8(residues.is_het(static_cast<std::uint32_t>(r)) ? 1 : 0);
    if (r >= residues.first_atom.size() || r >= residues.atom_count.size()) return;
    const std::uint64_t first = residues.first_atom[r];
    const std::uint64_t end = first + residues.atom_count[r];
    if (end > kU32Limit) return;
    for (std::uint64_t a = first; a < end; ++a) atom(static_cast<std::uint32_t>(a));
  }

  void atom(std::uint32_t a) {
    const tc::AtomChunk* chunk = chunk_holding(a);
    // A chunk without author names hashes none of its atoms' three names,
    // like an atom that no chunk holds.
    if (chunk == nullptr || !chunk->auth_atom_name) {
      out_.text(std::nullopt);
      out_.text(std::nullopt);
      out_.text(std::nullopt);
      return;
    }
    const std::uint32_t k = a - chunk->atoms.start;
    name(chunk->atom_name.get(k));
    name(chunk->auth_atom_name->get(k));
    alternate_location(chunk->alt_id.get(k));
  }

  // The column stores 0 for an atom without an alternate location and the
  // label's symbol id + 1 otherwise; read as a symbol id, 0 would name the
  // first canonical symbol instead of no text.
  void alternate_location(std::optional<std::uint32_t> stored) {
    out_.text(stored && *stored != 0 ? data_.resolve(*stored - 1) : std::nullopt);
  }

  void name(std::optional<std::uint32_t> id) { out_.text(id ? data_.resolve(*id) : std::nullopt); }

  // Atoms of a residue are consecutive, so the chunk of the previous atom
  // usually holds the next one; otherwise bisect.
  const tc::AtomChunk* chunk_holding(std::uint32_t a) {
    if (current_ != nullptr && current_->atoms.contains(a)) return current_;
    const auto index = tc::chunk_of(chunks_, a);
    current_ = index ? &chunks_[*index] : nullptr;
    return current_;
  }

  Stream& out_;
  const tc::StructureData& data_;
  std::span<const tc::AtomChunk> chunks_;
  const tc::AtomChunk* current_ = nullptr;
};

}  // namespace

void hash_text(Sha256& hasher, std::optional<std::string_view> text) {
  Stream stream(hasher);
  stream.text(text);
  stream.flush();
}

std::string structure_hash(const core::MolecularProvider& provider) {
  Sha256 hasher;
  Stream stream(hasher);
  const std::span<const math::Vec3> coordinates = provider.coordinates();
  stream.u64(coordinates.size());
  for (const math::Vec3& p : coordinates) {
    stream.f32(p.x);
    stream.f32(p.y);
    stream.f32(p.z);
  }
  const core::SourceTopology topology = provider.topology();
  for (const core::SourceAtom& atom : core::view(topology.atoms)) {
    stream.u8(atom.element);
    stream.u32(atom.residue);
  }
  for (const core::SourceBond& bond : core::view(topology.bonds)) {
    stream.u32(bond.atoms[0]);
    stream.u32(bond.atoms[1]);
    stream.u8(bond.aromatic ? 1 : 0);
  }
  if (const std::optional<trevanix::handle::Structure> full = provider.trevanix()) {
    NameStream(stream, full->core().data()).chains();
  }
  stream.flush();
  return hasher.finish_hex();
}

}  // namespace vexora::api
