// Bonds from struct_conn: a connection becomes a bond when both of its
// partner atoms are identified unambiguously among the lowered atoms, by
// their label or, failing that, their author identifiers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trevanix/cif/document/document.hpp"
#include "trevanix/cif/lower/skipped_atoms.hpp"
#include "trevanix/core/bond/bond_record.hpp"
#include "trevanix/core/diagnostic/diagnostics.hpp"
#include "trevanix/core/structure/structure_data.hpp"

namespace trevanix::cif::bonds {

// One atom as struct_conn names it. An absent seq or alt equals only an
// absent one.
struct AtomKey {
  std::optional<std::int32_t> seq;
  std::optional<core::SymbolId> alt;
  core::SymbolId asym = 0;
  core::SymbolId comp = 0;
  core::SymbolId atom = 0;

  friend bool operator==(const AtomKey&, const AtomKey&) = default;
};

struct AtomKeyHash {
  std::size_t operator()(const AtomKey& key) const;
};

// What a key found among the atoms: 0 none yet, 1 exactly one, 2 several.
struct Match {
  std::uint8_t state = 0;
  core::AtomIndex atom = 0;  // the last atom that matched
};

using KeyMap = std::unordered_map<AtomKey, Match, AtomKeyHash>;

enum class Partner : std::uint8_t { First = 1, Second = 2 };
enum class KeyForm : std::uint8_t { Label, Auth };

struct Endpoint {
  std::optional<AtomKey> label;
  std::optional<AtomKey> auth;

  // The label key's atom when it matched exactly one atom, else the auth
  // key's under the same test; an ambiguous label key falls back to auth.
  std::optional<core::AtomIndex> resolve(const KeyMap& label_map, const KeyMap& auth_map) const;
};

struct Connection {
  Endpoint partner1;
  Endpoint partner2;
  std::uint64_t row = 0;
  core::BondProvenance provenance = core::BondProvenance::File;
  core::BondOrder order = core::BondOrder::Unknown;
};

// True when `text` has at least six bytes whose first six equal the
// six-byte `prefix` under ASCII case folding.
bool starts_with_ignore_ascii_case(std::string_view text, std::string_view prefix);

// Whether a struct_conn row describes a covalent kind of connection: a text
// conn_type_id starting with covale, disulf, metalc or modres; a row without
// a text type is accepted.
bool accepts_connection(const Category& struct_conn, std::uint64_t row);

// Whether a struct_conn row joins an atom to a symmetry copy of the model: a
// ptnr1_symmetry or ptnr2_symmetry value other than the identity "1_555".
// Such a contact is no bond between the stored coordinates, whose partner
// lies far away in the file's frame; nulls and missing items mean identity.
bool names_symmetry_mate(const Category& struct_conn, std::uint64_t row);

// pdbx_value_order and details of a row.
core::BondOrder bond_order(const CifValue* value_order);
core::BondProvenance bond_provenance(const CifValue* details);

// The value of `item` at `row` as an identifier, looked up (never interned)
// in the structure's dictionary: an unknown text gives none.
std::optional<core::SymbolId> symbol(const Category& category, std::string_view item,
                                     std::uint64_t row, const core::StructureData& data);

// The label or author key of one partner of a row; none when its chain,
// component or atom name is missing or unknown to the structure.
std::optional<AtomKey> row_key(const Category& struct_conn, std::uint64_t row, Partner partner,
                               KeyForm form, const core::StructureData& data);

// Inserts a key with state 0, once; an absent key is ignored.
void request(KeyMap& map, const std::optional<AtomKey>& key);

// The connections of the models of a ragged ensemble. struct_conn has no
// model column, so every row reaches every model, and a model of different
// composition may lack a partner that another model holds: such a row is
// passed over in that model. Only a partner that no model holds is a fault.
class EnsembleConnections {
 public:
  // A partner of `row` resolved to one atom of some model.
  void found(std::uint64_t row, Partner partner);
  // A model met `row` with `missing` partners matching no atom at all (bit 0
  // the first, bit 1 the second); judged once every model has been read.
  void defer(std::uint64_t row, std::uint8_t missing);
  std::size_t deferred_count() const { return deferred_.size(); }
  // Defers the entries [first, end) once more, as a model read again would.
  void defer_again(std::size_t first, std::size_t end);
  // E3006 for each deferred row of a model that has a missing partner that no
  // model resolved: as many findings as a read of each model alone would give.
  void report(core::Diagnostics& diagnostics) const;

 private:
  struct Deferred {
    std::uint64_t row;
    std::uint8_t missing;
  };
  // Per struct_conn row, the partners some model resolved (same bits).
  std::vector<std::uint8_t> found_;
  std::vector<Deferred> deferred_;
};

// Reads struct_conn into `data.bonds`: one pass over the atoms whatever the
// number of connections. A partner that resolves to no atom, or to several,
// gives E3006 for its row, unless it names a row the read left out on
// purpose. With `ensemble` (a model of a ragged ensemble), a row whose
// partners are missing, none ambiguous, is left to `ensemble` to judge.
void read(const Category& struct_conn, core::StructureData& data, core::Diagnostics& diagnostics,
          const SkippedAtoms& skipped, EnsembleConnections* ensemble = nullptr);

}  // namespace trevanix::cif::bonds
