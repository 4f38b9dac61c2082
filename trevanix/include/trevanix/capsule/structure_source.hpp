// The native structure capsule record: a structure's topology as flat C
// arrays, a view of its model-0 coordinates and two C callbacks, laid out
// byte for byte so that another extension module can read it without
// knowing any type of this library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/result.hpp"
#include "trevanix/core/structure/structure.hpp"

namespace trevanix::capsule {

inline constexpr char kCapsuleName[] = "trevanix.StructureSource.v2";
inline constexpr std::uint32_t kAbiVersion = 2;

struct NativeAtom {
  std::uint16_t element;  // atomic number; 0 when the atom has none
  std::uint16_t padding;
  std::uint32_t residue;  // 0 when the atom has none
};
static_assert(sizeof(NativeAtom) == 8);

struct NativeBond {
  std::uint32_t a;
  std::uint32_t b;
  std::uint8_t aromatic;  // 1 for an aromatic bond, else 0
  std::uint8_t zero[3];
};
static_assert(sizeof(NativeBond) == 12);

struct StructureSourceV2;

extern "C" {
// Query text in, ascending atom indices out: n >= 0 atoms, -1 a null
// pointer, -2 query not UTF-8, -3 the query failed, -4 more than `capacity`.
using SelectCallback = std::int64_t (*)(const StructureSourceV2* record, const char* query,
                                        std::size_t query_len, std::uint32_t* out,
                                        std::size_t capacity);
// A null `out` or capacity 0 asks for the size; else fills `out` when it is
// large enough. -1 when encoding failed or `out` is too small.
using EncodeCallback = std::int64_t (*)(const StructureSourceV2* record, std::uint8_t* out,
                                        std::size_t capacity);
}

// Bytes 0 to 127 of the record: all that consumers read.
struct StructureSourceV2 {
  std::uint32_t abi_version;
  std::uint32_t padding;
  std::uint64_t coordinate_generation;
  const float* coordinates;
  std::uint64_t coordinate_rows;
  const NativeAtom* atoms;
  std::uint64_t atom_count;
  const std::uint32_t* residue_atom_start;
  std::uint64_t residue_atom_start_len;
  const std::uint32_t* chain_residue_start;
  std::uint64_t chain_residue_start_len;
  const std::uint32_t* model_chain_start;
  std::uint64_t model_chain_start_len;
  const NativeBond* bonds;
  std::uint64_t bond_count;
  SelectCallback select;
  EncodeCallback encode_bcif;
};
static_assert(sizeof(StructureSourceV2) == 128);
static_assert(offsetof(StructureSourceV2, coordinate_generation) == 8);
static_assert(offsetof(StructureSourceV2, coordinates) == 16);
static_assert(offsetof(StructureSourceV2, atoms) == 32);
static_assert(offsetof(StructureSourceV2, residue_atom_start) == 48);
static_assert(offsetof(StructureSourceV2, chain_residue_start) == 64);
static_assert(offsetof(StructureSourceV2, model_chain_start) == 80);
static_assert(offsetof(StructureSourceV2, bonds) == 96);
static_assert(offsetof(StructureSourceV2, select) == 112);
static_assert(offsetof(StructureSourceV2, encode_bcif) == 120);

inline constexpr std::size_t kRecordSize = 288;

// The whole 288-byte record, owned. Building never fails.
class StructureSourceRecord {
 public:
  static std::unique_ptr<StructureSourceRecord> build(const core::Structure& structure);

  // Hands the record over as the capsule's pointer, and takes it back in the
  // capsule's destructor.
  static void* release(std::unique_ptr<StructureSourceRecord> record);
  static std::unique_ptr<StructureSourceRecord> adopt(void* pointer);

  const StructureSourceV2& header() const;
  // How often the BinaryCIF encoding ran: 0 before the first encode call,
  // 1 ever after.
  std::uint32_t encode_attempts() const;

  // Zeroed bytes; only build gives a usable record.
  StructureSourceRecord();
  ~StructureSourceRecord();
  StructureSourceRecord(const StructureSourceRecord&) = delete;
  StructureSourceRecord& operator=(const StructureSourceRecord&) = delete;

  // The private part is laid out by the source file; declared opaque here so
  // the size of the whole record is fixed.
  struct Producer;

 private:
  alignas(8) unsigned char bytes_[kRecordSize];
};
static_assert(sizeof(StructureSourceRecord) == kRecordSize);

// Why a call through the record failed; the codes themselves stay inside.
struct SourceError {
  std::string message;
};

// The consumer's typed view of bytes 0 to 127.
class NativeStructureSource {
 public:
  explicit NativeStructureSource(const StructureSourceV2* record) : record_(record) {}

  const StructureSourceV2& record() const { return *record_; }

  // The BinaryCIF bytes, or "Trevanix BCIF encoding failed".
  core::Result<std::vector<std::uint8_t>, SourceError> encode_bcif() const;
  // The selected atom indices, or "Trevanix query evaluation failed". The
  // buffer is sized by the atom count, so structures without model-0
  // coordinates (ragged models) select as well.
  core::Result<std::vector<std::uint32_t>, SourceError> select(std::string_view query) const;

  // "NativeStructureSource { coordinate_rows: 10, coordinate_generation: 0, .. }"
  std::string debug_text() const;

 private:
  const StructureSourceV2* record_;
};

}  // namespace trevanix::capsule
