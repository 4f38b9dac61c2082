/*
 * Hashes the names of atom rows into 64-bit keys, so that the struct_conn code can ask whether a
 * bond partner names a recorded row. record() inserts up to two keys for a row, one from its label
 * names and one from its author names. Recording and lookup must both go through key(), or equal
 * names would no longer give equal hashes.
 */
#include "trevanix/cif/lower/skipped_atoms.hpp"

#include <limits>

namespace trevanix::cif {

namespace {

// FNV-1a over length-prefixed fields, then a final avalanche, so that no two
// different field lists feed the same byte stream.
class KeyHash {
 public:
  // With the length first, "AB","C" feeds 2 A B 1 C while "A","BC" feeds 1 A 2 B C.
  void bytes(std::string_view text) {
    number(text.size());
    for (const char c : text) byte(static_cast<unsigned char>(c));
  }
  void number(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(value >> (8 * i)));
  }
  std::uint64_t finish() const {
    std::uint64_t h = state_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

 private:
  void byte(unsigned char c) {
    state_ ^= c;
    state_ *= 0x100000001b3ULL;
  }
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

std::optional<std::int32_t> in_i32(std::optional<std::int64_t> value) {
  if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*value);
}

}  // namespace

std::uint64_t SkippedAtoms::key(std::string_view asym, std::optional<std::int32_t> seq,
                                std::string_view comp, std::string_view atom,
                                std::optional<std::string_view> alt) {
  KeyHash h;
  h.bytes(asym);
  // The flag keeps an absent sequence number apart from a real 0, since both feed 0 in the next
  // step.
  h.number(seq ? 1 : 0);
  h.number(seq ? static_cast<std::uint64_t>(static_cast<std::int64_t>(*seq)) : 0);
  h.bytes(comp);
  h.bytes(atom);
  // An empty alternate location counts as none, so both spellings give one key.
  const bool has_alt = alt && !alt->empty();
  h.number(has_alt ? 1 : 0);
  h.bytes(has_alt ? *alt : std::string_view());
  return h.finish();
}

void SkippedAtoms::record(const AtomSiteRow& row) {
  const Identifier alt = row.identifier(Field::LabelAltId);
  const Identifier comp = row.identifier(Field::LabelCompId);
  const Identifier atom = row.identifier(Field::LabelAtomId);
  const auto label_seq = in_i32(row.integer(Field::LabelSeqId));
  const auto auth_seq = in_i32(row.integer(Field::AuthSeqId));
  if (const Identifier asym = row.identifier(Field::LabelAsymId); asym && comp && atom) {
    // A row without a label number takes the author one, the same fallback as in partner_seq().
    insert(key(asym.view(), label_seq ? label_seq : auth_seq, comp.view(), atom.view(),
               alt.as_optional()));
  }
  if (const Identifier asym = row.identifier(Field::AuthAsymId)) {
    const Identifier auth_comp = row.identifier(Field::AuthCompId);
    const Identifier auth_atom = row.identifier(Field::AuthAtomId);
    // Where the row has no author component or atom name, the label one stands in.
    const Identifier& c = auth_comp ? auth_comp : comp;
    const Identifier& a = auth_atom ? auth_atom : atom;
    if (c && a) insert(key(asym.view(), auth_seq, c.view(), a.view(), alt.as_optional()));
  }
}

}  // namespace trevanix::cif
