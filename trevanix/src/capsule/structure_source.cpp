/*
 * Packs one structure into a single byte block that callers read through plain pointers and two C
 * callbacks, and wraps the reading side as well. build places a Producer directly behind the
 * header, fills its vectors from the structure, then points the header at them; coordinates are
 * pointed at in place rather than copied. The callbacks work back from the header address to that
 * Producer, so selection and BinaryCIF encoding use the same structure as the arrays.
 * NativeStructureSource calls through the header's function pointers and turns negative results
 * into a SourceError, while release and adopt hand a record's ownership through an untyped
 * pointer.
 */
#include "trevanix/capsule/structure_source.hpp"

#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/front/structure_handle.hpp"
#include "trevanix/front/write_bcif.hpp"

namespace trevanix::capsule {

// The BinaryCIF bytes, computed at most once: the first caller encodes,
// concurrent first callers wait for it, and a failure sticks.
struct BcifCache {
  std::once_flag once;
  // Atomic because encode_attempts reads it without passing through `once`.
  std::atomic<std::uint32_t> attempts{0};
  // Like `bytes`, written only inside call_once and read after it returns, which orders the
  // accesses; that is why neither needs a lock.
  bool failed = false;
  std::vector<std::uint8_t> bytes;
};

// Bytes 128 to 287: the structure the record views, the arrays behind the
// public pointers, and the once-only BinaryCIF cache.
struct StructureSourceRecord::Producer {
  core::Structure structure;
  std::vector<NativeAtom> atoms;
  std::vector<std::uint32_t> residue_atom_start;
  std::vector<std::uint32_t> chain_residue_start;
  std::vector<std::uint32_t> model_chain_start;
  std::vector<NativeBond> bonds;
  // Held by pointer so that callbacks, which see the Producer as const, can still fill the cache.
  std::unique_ptr<BcifCache> cache;
};
// Both live in one fixed-size block, so a new Producer field that no longer fits beside the header
// stops the build here.
static_assert(sizeof(StructureSourceRecord::Producer) <= kRecordSize - sizeof(StructureSourceV2));
static_assert(alignof(StructureSourceRecord::Producer) <= 8);

namespace {

using Record = StructureSourceRecord;

StructureSourceV2* header_of(unsigned char* bytes) {
  return reinterpret_cast<StructureSourceV2*>(bytes);
}
Record::Producer* producer_of(unsigned char* bytes) {
  return reinterpret_cast<Record::Producer*>(bytes + sizeof(StructureSourceV2));
}
// Callbacks receive only the header address, so it must lie inside a full record: a header copied
// elsewhere has no Producer behind it.
const Record::Producer* producer_of(const StructureSourceV2* header) {
  return reinterpret_cast<const Record::Producer*>(reinterpret_cast<const unsigned char*>(header) +
                                                   sizeof(StructureSourceV2));
}

// Offsets of runs over the next level down: entry r starts run r and the
// last entry ends the last run. A run the table does not describe, or whose
// end overflows 32 bits, is empty and starts where the previous run ended.
std::vector<std::uint32_t> run_offsets(const core::SharedColumn<std::uint32_t>& first,
                                       const core::SharedColumn<std::uint32_t>& count,
                                       std::size_t rows) {
  std::size_t n = std::min<std::size_t>(rows, std::numeric_limits<std::uint32_t>::max());
  std::vector<std::uint32_t> offsets;
  offsets.reserve(n + 1);
  std::uint32_t end = 0;
  for (std::size_t r = 0; r < n; ++r) {
    // Widened to 64 bits so that the sum below cannot wrap: start 4294967290 with length 10 gives
    // 4294967300, which is over the limit, and the run becomes empty.
    std::uint64_t start = r < first.size() ? first[r] : 0;
    std::uint64_t len = r < count.size() ? count[r] : 0;
    bool described = r < first.size() && r < count.size();
    // An empty run repeats the previous end and ignores its own start, whatever the table says.
    // First {0, 0, 5} with count {5, 0, 3} gives {0, 5, 5, 8}.
    if (!described || len == 0 || start + len > std::numeric_limits<std::uint32_t>::max()) {
      offsets.push_back(end);
      continue;
    }
    offsets.push_back(static_cast<std::uint32_t>(start));
    end = static_cast<std::uint32_t>(start + len);
  }
  // The closing entry makes the result one longer than the number of runs; with no rows it is the
  // single value 0.
  offsets.push_back(end);
  return offsets;
}

std::vector<NativeAtom> native_atoms(const core::Structure& structure) {
  const core::StructureData& data = structure.data();
  // Atoms that no chunk covers keep these zeros, as does an atom whose element or residue lookup
  // yields nothing.
  std::vector<NativeAtom> atoms(structure.atom_count(), NativeAtom{0, 0, 0});
  for (const core::AtomChunk& chunk : data.chunk_list()) {
    // Atom numbers are global while chunk lookups take a row relative to the chunk's start; the
    // second bound keeps a chunk reaching past the atom count from writing outside the vector.
    for (std::uint32_t atom = chunk.atoms.start; atom < chunk.atoms.end && atom < atoms.size();
         ++atom) {
      std::uint32_t row = atom - chunk.atoms.start;
      NativeAtom& out = atoms[atom];
      out.element = chunk.element_at(row).value_or(0);
      out.residue = chunk.residue_at(row, data.topology.residues).value_or(0);
    }
  }
  return atoms;
}

std::vector<NativeBond> native_bonds(const core::BondTable& table) {
  std::size_t n = table.size();
  std::vector<NativeBond> bonds;
  bonds.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    NativeBond bond{};
    bond.a = table.atom_a()[i];
    bond.b = table.atom_b()[i];
    // Only aromaticity survives from the bond order; the other orders all become 0.
    bond.aromatic = table.order()[i] == core::BondOrder::Aromatic ? 1 : 0;
    bonds.push_back(bond);
  }
  return bonds;
}

// Empty arrays still get a non-null pointer, which must not be read.
template <class T>
const T* array_pointer(const std::vector<T>& values) {
  // Static, one per element type, so the pointer stays valid however long the record lives.
  static const T placeholder{};
  return values.empty() ? &placeholder : values.data();
}

// Decodes each sequence by its lead byte and checks the resulting code point. E2 82 AC starts with
// 2, grows to 0x82, then 0x20AC, which is above the three-byte minimum 0x800 and so accepted.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned char c = byte(i);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text
    // is refused before it is read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the Unicode range and
    // surrogates.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Returns the number of atoms written, or a negative code that tells the cause: -1 null argument,
// -2 invalid UTF-8, -3 failed compilation or evaluation, -4 buffer too small. The size is checked
// before the first write, so `out` is untouched on failure.
extern "C" std::int64_t select_callback(const StructureSourceV2* record, const char* query,
                                        std::size_t query_len, std::uint32_t* out,
                                        std::size_t capacity) {
  if (record == nullptr || query == nullptr || out == nullptr) return -1;
  std::string_view text(query, query_len);
  if (!valid_utf8(text)) return -2;
  auto selected = handle::Structure(producer_of(record)->structure).select(text);
  if (!selected) return -3;
  const core::AtomSelection& atoms = selected.value().atoms;
  std::uint64_t n = atoms.len();
  if (n > capacity) return -4;
  std::size_t i = 0;
  for (std::uint32_t atom : atoms) out[i++] = atom;
  return static_cast<std::int64_t>(n);
}

extern "C" std::int64_t encode_callback(const StructureSourceV2* record, std::uint8_t* out,
                                        std::size_t capacity) {
  if (record == nullptr) return -1;
  const Record::Producer* producer = producer_of(record);
  BcifCache& cache = *producer->cache;
  // A size query does the encoding too, so the copying call that follows finds the bytes ready and
  // reports the same size.
  std::call_once(cache.once, [&] {
    cache.attempts.fetch_add(1, std::memory_order_relaxed);
    auto bytes = write_bcif_for_engine(handle::Structure(producer->structure));
    if (bytes) {
      cache.bytes = std::move(bytes.value());
    } else {
      cache.failed = true;
    }
  });
  if (cache.failed) return -1;
  auto size = static_cast<std::int64_t>(cache.bytes.size());
  // Null `out` or zero capacity asks for the size only; a buffer that is merely too small fails
  // with -1 instead of being filled in part.
  if (out == nullptr || capacity == 0) return size;
  if (capacity < cache.bytes.size()) return -1;
  if (!cache.bytes.empty()) std::memcpy(out, cache.bytes.data(), cache.bytes.size());
  return size;
}

}  // namespace

// Header fields that build does not assign therefore read as zero.
StructureSourceRecord::StructureSourceRecord() { std::memset(bytes_, 0, sizeof bytes_); }

// The Producer was created by placement new in raw storage, so its destructor has to be called by
// hand; this invalidates the header's array pointers.
StructureSourceRecord::~StructureSourceRecord() { producer_of(bytes_)->~Producer(); }

const StructureSourceV2& StructureSourceRecord::header() const {
  return *reinterpret_cast<const StructureSourceV2*>(bytes_);
}

std::unique_ptr<StructureSourceRecord> StructureSourceRecord::build(
    const core::Structure& structure) {
  auto record = std::make_unique<Record>();
  const core::StructureData& data = structure.data();
  const core::Topology& topology = data.topology;

  // The initializers follow the field order of Producer. The three offset tables share one type,
  // so swapping two of them would still compile.
  Producer* producer = ::new (static_cast<void*>(producer_of(record->bytes_))) Producer{
      structure,
      native_atoms(structure),
      run_offsets(topology.residues.first_atom, topology.residues.atom_count,
                  topology.residues.len()),
      run_offsets(topology.chains.first_residue, topology.chains.residue_count,
                  topology.chains.len()),
      run_offsets(topology.models.first_chain, topology.models.chain_count, topology.models.len()),
      native_bonds(data.bonds),
      std::make_unique<BcifCache>(),
  };

  StructureSourceV2* header = header_of(record->bytes_);
  header->abi_version = kAbiVersion;
  header->coordinate_generation = data.generation;
  header->coordinates = nullptr;
  header->coordinate_rows = 0;
  if (const core::CoordinateBlock* block = data.coords.primary_block()) {
    auto lanes = block->lanes();
    // The flat pointer is published only when the lanes can hold every atom of the block.
    // Otherwise, or without a primary block, the rows stay 0 and the pointer goes to a
    // placeholder.
    if (!lanes.empty() && std::uint64_t{core::kLaneAtoms} * lanes.size() >= block->atom_count()) {
      header->coordinates = lanes.data()->xyz.data();
      header->coordinate_rows = block->atom_count();
    }
  }
  if (header->coordinates == nullptr) {
    static const float placeholder[3] = {};
    header->coordinates = placeholder;
  }
  header->atoms = array_pointer(producer->atoms);
  header->atom_count = producer->atoms.size();
  header->residue_atom_start = array_pointer(producer->residue_atom_start);
  header->residue_atom_start_len = producer->residue_atom_start.size();
  header->chain_residue_start = array_pointer(producer->chain_residue_start);
  header->chain_residue_start_len = producer->chain_residue_start.size();
  header->model_chain_start = array_pointer(producer->model_chain_start);
  header->model_chain_start_len = producer->model_chain_start.size();
  header->bonds = array_pointer(producer->bonds);
  header->bond_count = producer->bonds.size();
  header->select = select_callback;
  header->encode_bcif = encode_callback;
  return record;
}

std::uint32_t StructureSourceRecord::encode_attempts() const {
  return producer_of(&header())->cache->attempts.load(std::memory_order_relaxed);
}

// Gives up ownership without destroying anything: the record must be non-null, and the pointer has
// to come back through adopt exactly once to be freed.
void* StructureSourceRecord::release(std::unique_ptr<StructureSourceRecord> record) {
  return record.release()->bytes_;
}

std::unique_ptr<StructureSourceRecord> StructureSourceRecord::adopt(void* pointer) {
  // bytes_ is the first and only member, so the record starts at it.
  return std::unique_ptr<StructureSourceRecord>(static_cast<StructureSourceRecord*>(pointer));
}

core::Result<std::vector<std::uint8_t>, SourceError> NativeStructureSource::encode_bcif() const {
  auto failure = [] { return core::err(SourceError{"Trevanix BCIF encoding failed"}); };
  // The first call asks for the size, the second copies; a differing second result counts as
  // failure, so partial bytes are not returned.
  std::int64_t size = record_->encode_bcif(record_, nullptr, 0);
  if (size < 0) return failure();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // A non-null buffer even for an empty encoding.
  std::uint8_t empty = 0;
  std::uint8_t* out = bytes.empty() ? &empty : bytes.data();
  std::int64_t n = record_->encode_bcif(record_, out, bytes.size());
  if (n != size) return failure();
  return bytes;
}

core::Result<std::vector<std::uint32_t>, SourceError> NativeStructureSource::select(
    std::string_view query) const {
  std::vector<std::uint32_t> atoms(static_cast<std::size_t>(record_->atom_count));
  std::uint32_t empty = 0;
  std::uint32_t* out = atoms.empty() ? &empty : atoms.data();
  std::int64_t rc = record_->select(record_, query.data(), query.size(), out, atoms.size());
  if (rc < 0) return core::err(SourceError{"Trevanix query evaluation failed"});
  // The cap keeps a count larger than the buffer from growing the vector with zeros that would
  // read as atom 0.
  atoms.resize(std::min<std::size_t>(static_cast<std::size_t>(rc), atoms.size()));
  return atoms;
}

std::string NativeStructureSource::debug_text() const {
  return "NativeStructureSource { coordinate_rows: " + std::to_string(record_->coordinate_rows) +
         ", coordinate_generation: " + std::to_string(record_->coordinate_generation) + ", .. }";
}

}  // namespace trevanix::capsule
