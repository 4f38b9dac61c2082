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
//
// The rows are read once, by the first model, into an index by the texts
// they name; each later model looks up the rows naming its own atoms (and
// the rows it left out on purpose) and judges only those. A row naming
// none of a model's atoms has both partners missing there, so a model keeps
// nothing for it: what it would have deferred is implied. Every model of one
// ensemble reads the same struct_conn category.
class EnsembleConnections {
 public:
  // One accepted row: a covalent kind, no symmetry mate.
  struct Row {
    std::uint64_t row = 0;
    core::BondProvenance provenance = core::BondProvenance::File;
    core::BondOrder order = core::BondOrder::Unknown;
  };

  // Reads the rows of `struct_conn`, on the first call only.
  void prepare(const Category& struct_conn);
  const std::vector<Row>& rows() const { return rows_; }
  // The accepted rows (indices into `rows()`) that may name one of the
  // model's atoms or rows left out on purpose, increasing, each once.
  std::vector<std::uint32_t> rows_for(const core::StructureData& data,
                                      const SkippedAtoms& skipped) const;

  // The judgements of one model over the rows `rows_for` gave it, in
  // increasing order between `begin_model` and `end_model`.
  void begin_model();
  // A partner of the row resolved to one atom of this model.
  void found(std::uint32_t index, Partner partner);
  // The model judged the row: `missing` partners match no atom at all (bit
  // 0 the first, bit 1 the second), 0 when it left nothing to defer.
  void judged(std::uint32_t index, std::uint8_t missing);
  void end_model();

  // The models recorded so far; a model's number is the count before it.
  std::size_t model_count() const { return models_.size(); }
  // A later model identical to `model` (the same atoms, read once): it
  // defers what that model deferred.
  void repeat_model(std::size_t model);

  // E3006 for each row a model deferred with a missing partner that no model
  // resolved, in the order of the models and then of the rows: as many
  // findings as a read of each model alone would give.
  void report(core::Diagnostics& diagnostics) const;

 private:
  struct Judged {
    std::uint32_t index;
    std::uint8_t missing;
  };
  struct Model {
    std::size_t first;
    std::size_t end;
  };
  struct Key {
    std::uint64_t hash;
    std::uint32_t index;
    friend bool operator<(const Key& a, const Key& b) {
      return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
    }
  };
  static void look_up(const std::vector<Key>& keys, std::uint64_t hash,
                      std::vector<std::uint32_t>& out);

  bool prepared_ = false;
  std::vector<Row> rows_;
  // Each partner's label and author key without its alternate location,
  // and with it as the rows left out on purpose are keyed, sorted.
  std::vector<Key> atom_keys_;
  std::vector<Key> skipped_keys_;
  // Per row, the partners some model resolved (same bits as `missing`).
  std::vector<std::uint8_t> found_;
  // The judged rows of every distinct model, and the models in read order
  // (a repeated model names the same range again).
  std::vector<Judged> judged_;
  std::vector<Model> models_;
  std::vector<std::uint32_t> order_;
  std::size_t open_first_ = 0;
};

// Reads struct_conn into `data.bonds`: one pass over the atoms whatever the
// number of connections. A partner that resolves to no atom, or to several,
// gives E3006 for its row, unless it names a row the read left out on
// purpose. With `ensemble` (a model of a ragged ensemble), a row whose
// partners are missing, none ambiguous, is left to `ensemble` to judge.
void read(const Category& struct_conn, core::StructureData& data, core::Diagnostics& diagnostics,
          const SkippedAtoms& skipped, EnsembleConnections* ensemble = nullptr);

}  // namespace trevanix::cif::bonds
