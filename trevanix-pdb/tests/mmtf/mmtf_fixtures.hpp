// MMTF inputs for tests: binary fields with a chosen header and payload,
// and a top-level map whose entries can be replaced, removed or repeated.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/msgpack_builder.hpp"

namespace mmtf_test {

using bcif_test::Bytes;

// Writes the most significant byte first, the byte order of MMTF binary fields. The shifts run 24,
// 16, 8, 0 and each cast keeps the low byte, so 0x01020304 becomes 01 02 03 04.
inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
// The same order for two bytes: 0x0102 becomes 01 02.
inline void put_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// A binary field: header (strategy, declared length, parameter) then payload.
inline std::vector<std::uint8_t> field(std::uint32_t codec, std::int32_t length,
                                       std::int32_t param,
                                       std::vector<std::uint8_t> payload = {}) {
  std::vector<std::uint8_t> out;
  // The header takes twelve bytes. The length is written as given and not compared with the
  // payload, which lets a test declare more values than it supplies.
  put_be32(out, codec);
  put_be32(out, static_cast<std::uint32_t>(length));
  put_be32(out, static_cast<std::uint32_t>(param));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Negative values keep their two's complement bits, so -1 becomes FF FF FF FF.
inline std::vector<std::uint8_t> words32(std::initializer_list<std::int32_t> values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) put_be32(out, static_cast<std::uint32_t>(v));
  return out;
}
// Keeps the low 16 bits of each value: -2 becomes FF FE, and 65537 would wrap to 00 01.
inline std::vector<std::uint8_t> words16(std::initializer_list<std::int32_t> values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) put_be16(out, static_cast<std::uint16_t>(v));
  return out;
}
// Keeps the low eight bits, so -1 becomes FF.
inline std::vector<std::uint8_t> words8(std::initializer_list<std::int32_t> values) {
  std::vector<std::uint8_t> out;
  for (auto v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Plain 32-bit integers (strategy 4) and floats divided by 1000 (strategy 10
// would need packing; strategy 11 holds small values exactly enough).
inline std::vector<std::uint8_t> i32_field(const std::vector<std::int32_t>& values) {
  // The declared length counts values and not bytes: three integers give length 3 and a payload of
  // 12 bytes.
  std::vector<std::uint8_t> payload;
  for (auto v : values) put_be32(payload, static_cast<std::uint32_t>(v));
  return field(4, static_cast<std::int32_t>(values.size()), 0, payload);
}
// Codec 1 carries the raw bit pattern of each float, so 1.0f is stored as 3F 80 00 00. Nothing is
// scaled or rounded, and NaN and infinities pass through unchanged.
inline std::vector<std::uint8_t> f32_field(const std::vector<float>& values) {
  std::vector<std::uint8_t> payload;
  for (float v : values) put_be32(payload, std::bit_cast<std::uint32_t>(v));
  return field(1, static_cast<std::int32_t>(values.size()), 0, payload);
}
// Bytes as 32-bit integers: strategy 2 would sign-extend bytes of 128 and up.
inline std::vector<std::uint8_t> char_field(const std::vector<std::uint8_t>& values) {
  // The unsigned byte widens without a sign, so 0xC1 is written as 00 00 00 C1 and reaches the
  // reader as 193.
  std::vector<std::uint8_t> payload;
  for (auto v : values) put_be32(payload, v);
  return field(4, static_cast<std::int32_t>(values.size()), 0, payload);
}
inline std::vector<std::uint8_t> string_field(const std::vector<std::string>& values,
                                              std::int32_t width = 4) {
  // Each string fills exactly width bytes, padded with zeros or cut when longer. "A" at width 4
  // becomes 41 00 00 00, and the header parameter carries the width.
  std::vector<std::uint8_t> payload;
  for (const auto& v : values) {
    for (std::int32_t k = 0; k < width; ++k) {
      payload.push_back(k < static_cast<std::int32_t>(v.size()) ? static_cast<std::uint8_t>(v[k]) : 0);
    }
  }
  return field(5, static_cast<std::int32_t>(values.size()), width, payload);
}

// A top-level map built entry by entry; keys are strs unless given raw.
class FileMap {
 public:
  // The sixteen required fields of a one-atom, one-group, one-chain file.
  static FileMap minimal() {
    // The declared counts agree with the lists: one atom, group, chain and model. A test can then
    // break one entry and know that the rest is consistent.
    FileMap m;
    m.set("mmtfVersion", Bytes().str("1.0"));
    m.set("mmtfProducer", Bytes().str("test"));
    m.set("numBonds", Bytes().uint(0));
    m.set("numAtoms", Bytes().uint(1));
    m.set("numGroups", Bytes().uint(1));
    m.set("numChains", Bytes().uint(1));
    m.set("numModels", Bytes().uint(1));
    // The 5 passed to map must equal the number of key and value pairs that follow, or the reader
    // would take the next bytes for part of this map.
    Bytes group;
    group.map(5).str("formalChargeList").arr(1).uint(0);
    group.str("atomNameList").arr(1).str("CA");
    group.str("groupName").str("GLY").str("singleLetterCode").str("G");
    group.str("chemCompType").str("L-PEPTIDE LINKING");
    m.set("groupList", Bytes().arr(1).add(group));
    m.set("xCoordList", Bytes().bin(f32_field({1.0f})));
    m.set("yCoordList", Bytes().bin(f32_field({2.0f})));
    m.set("zCoordList", Bytes().bin(f32_field({3.0f})));
    m.set("groupIdList", Bytes().bin(i32_field({1})));
    m.set("groupTypeList", Bytes().bin(i32_field({0})));
    m.set("chainIdList", Bytes().bin(string_field({"A"})));
    m.set("groupsPerChain", Bytes().arr(1).uint(1));
    m.set("chainsPerModel", Bytes().arr(1).uint(1));
    return m;
  }

  // Replaces the first entry with this key in place, keeping its position, and appends if there is
  // none. Keys are compared in encoded form, so a raw key encoded in another way does not match.
  FileMap& set(std::string_view key, Bytes value) {
    for (auto& [k, v] : entries_) {
      if (k.bytes() == Bytes().str(key).bytes()) {
        v = std::move(value);
        return *this;
      }
    }
    return add(Bytes().str(key), std::move(value));
  }
  // Drops each entry with this key, repeats included, and does nothing if the key is absent.
  FileMap& remove(std::string_view key) {
    std::erase_if(entries_, [&](const auto& e) { return e.first.bytes() == Bytes().str(key).bytes(); });
    return *this;
  }
  // Appends an entry whatever its key, repeats included.
  FileMap& add(Bytes key, Bytes value) {
    entries_.emplace_back(std::move(key), std::move(value));
    return *this;
  }

  // Writes entries in insertion order. The map size counts repeated keys as well, so the encoding
  // stays well formed when a key occurs twice.
  Bytes bytes() const {
    Bytes b;
    b.map(static_cast<std::uint32_t>(entries_.size()));
    for (const auto& [k, v] : entries_) b.add(k).add(v);
    return b;
  }

 private:
  // A vector of pairs and not a std::map, because order and duplicate keys must survive into the
  // bytes.
  std::vector<std::pair<Bytes, Bytes>> entries_;
};

// Opened in binary mode so that no platform translates line ends. A file that cannot be opened
// gives an empty vector and no error here.
inline std::vector<std::uint8_t> read_testdata(const std::string& name) {
  std::ifstream in(std::string(VX_TESTDATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace mmtf_test
