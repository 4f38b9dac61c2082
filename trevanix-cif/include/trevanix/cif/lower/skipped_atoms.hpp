// SkippedAtoms: the identities of atom rows a read left out on purpose
// (hydrogens under skip_hydrogens, rows of later models under
// first_model_only), so that a struct_conn partner naming one of them is
// passed over instead of being reported as unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "trevanix/cif/atom_site/atom_site_row.hpp"

namespace trevanix::cif {

class SkippedAtoms {
 public:
  // One key of an atom as struct_conn names it: chain, sequence number,
  // component, atom name and alternate location, as texts. An empty
  // alternate location counts as none.
  static std::uint64_t key(std::string_view asym, std::optional<std::int32_t> seq,
                           std::string_view comp, std::string_view atom,
                           std::optional<std::string_view> alt);

  // Records the label key and, when the row names an author chain, the
  // author key of a row that was left out.
  void record(const AtomSiteRow& row);
  void insert(std::uint64_t key) { keys_.insert(key); }
  bool contains(std::uint64_t key) const { return keys_.contains(key); }
  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  // The keys, in no particular order.
  const std::unordered_set<std::uint64_t>& keys() const { return keys_; }

 private:
  // 64-bit hashes of the keys: a collision could only spare a partner its
  // finding, never make a bond.
  std::unordered_set<std::uint64_t> keys_;
};

}  // namespace trevanix::cif
