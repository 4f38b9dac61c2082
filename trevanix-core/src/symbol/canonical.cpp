#include "trevanix/core/symbol/canonical.hpp"

#include "symbol/text_hash.hpp"

namespace trevanix::core::canonical {

namespace {
// The canonical table is fixed and small, so its index needs no secret key.
constexpr detail::HashKey kLookupKey{0x74726576616e6978ULL, 0x63616e6f6e6963ULL};
constexpr std::size_t kLookupSlots = 512;  // a power of two, under half full
constexpr std::uint32_t kEmptySlot = 0xFFFF'FFFFu;
}  // namespace

const std::array<std::string_view, kCanonicalCount> SYMBOLS = {
    // 0-117: Element symbols in upper case; the id is Z - 1.
    "H", "HE", "LI", "BE", "B", "C", "N", "O", "F", "NE", "NA", "MG", "AL", "SI", "P", "S", "CL",
    "AR", "K", "CA", "SC", "TI", "V", "CR", "MN", "FE", "CO", "NI", "CU", "ZN", "GA", "GE", "AS",
    "SE", "BR", "KR", "RB", "SR", "Y", "ZR", "NB", "MO", "TC", "RU", "RH", "PD", "AG", "CD", "IN",
    "SN", "SB", "TE", "I", "XE", "CS", "BA", "LA", "CE", "PR", "ND", "PM", "SM", "EU", "GD", "TB",
    "DY", "HO", "ER", "TM", "YB", "LU", "HF", "TA", "W", "RE", "OS", "IR", "PT", "AU", "HG", "TL",
    "PB", "BI", "PO", "AT", "RN", "FR", "RA", "AC", "TH", "PA", "U", "NP", "PU", "AM", "CM", "BK",
    "CF", "ES", "FM", "MD", "NO", "LR", "RF", "DB", "SG", "BH", "HS", "MT", "DS", "RG", "CN", "NH",
    "FL", "MC", "LV", "TS", "OG",
    // 118-156: Residue and component names (C, U and I are element ids).
    "ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU", "LYS", "MET",
    "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL", "MSE", "SEC", "PYL", "ASX", "GLX", "UNK",
    "HOH", "WAT", "DOD", "DA", "DC", "DG", "DT", "DU", "DI", "A", "G", "T", "UNL",
    // 157-246: Atom names (names equal to an element symbol have the element's id).
    "CB", "CG", "CG1", "CG2", "OG1", "CD1", "CD2", "ND1", "ND2", "OD1", "OD2", "SD", "CE1", "CE2",
    "CE3", "NE1", "NE2", "OE1", "OE2", "CZ", "CZ2", "CZ3", "NZ", "OH", "NH1", "NH2", "CH2", "OXT",
    "AD1", "AD2", "AE1", "AE2", "OP1", "OP2", "OP3", "O5'", "C5'", "C4'", "O4'", "C3'", "O3'",
    "C2'", "O2'", "C1'", "N1", "C2", "O2", "N3", "C4", "N4", "O4", "C5", "C6", "N6", "O6", "N7",
    "C8", "N9", "N2", "C7", "O1P", "O2P", "O3P", "H1", "H2", "H3", "HA", "HA2", "HA3", "HB", "HB1",
    "HB2", "HB3", "HG1", "HG2", "HG3", "HD1", "HD2", "HD3", "HE1", "HE2", "HE3", "HZ", "HZ1", "HZ2",
    "HZ3", "HH", "HH2", "HN", "HXT",
    // 247-254: One-letter residue codes not already present.
    "D", "E", "L", "M", "Q", "R", "X", "Z",
};

Lookup::Lookup() : slots_(kLookupSlots, CanonicalEntry{0, kEmptySlot}), mask_(kLookupSlots - 1) {
  for (SymbolId id = 0; id < kCanonicalCount; ++id) {
    const std::string_view text = SYMBOLS[id];
    const std::uint64_t hash = detail::hash_text(text, kLookupKey);
    // A text seen before keeps its first id.
    if (find(text).has_value()) continue;
    std::uint64_t i = hash & mask_;
    while (slots_[i].id < kCanonicalCount) i = (i + 1) & mask_;
    slots_[i] = CanonicalEntry{hash, id};
  }
}

std::optional<SymbolId> Lookup::find(std::string_view text) const {
  const std::uint64_t hash = detail::hash_text(text, kLookupKey);
  for (std::uint64_t i = hash & mask_;; i = (i + 1) & mask_) {
    const CanonicalEntry& entry = slots_[i];
    // Any id beyond the table marks an empty slot and ends the probe; the
    // text comparison makes a hash collision harmless.
    if (entry.id >= kCanonicalCount) return std::nullopt;
    if (entry.hash == hash && SYMBOLS[entry.id] == text) return entry.id;
  }
}

const Lookup& lookup() {
  // A function-local static is built exactly once, even under concurrent
  // first use, and read without locking afterwards.
  static const Lookup instance;
  return instance;
}

}  // namespace trevanix::core::canonical
