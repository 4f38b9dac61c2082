// Small MMTF files made in code: group types, then models of chains of
// groups. Every per-atom list is filled from the atom's global index, so
// models that share a topology still differ in their positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mmtf/mmtf_fixtures.hpp"
#include "trevanix/core/diagnostic/diagnostic.hpp"
#include "trevanix/pdb/mmtf/schema.hpp"

namespace mmtf_test {

using trevanix::pdb::mmtf::Entity;
using trevanix::pdb::mmtf::File;
using trevanix::pdb::mmtf::Group;

// `type` indexes TestFile::types and must exist there, since build() looks it up with at(), which
// throws on a bad index. The other values are copied to the per-group lists unchecked, so a test
// can pass a sequence index of -1.
struct TestGroup {
  std::int32_t type = 0;
  std::int32_t id = 1;
  std::int32_t sequence_index = 0;
  std::uint8_t ins_code = 0;
};

// `id` and `name` go to separate lists in the file, so a test can change one and keep the other.
struct TestChain {
  std::string id = "A";
  std::string name = "A";
  std::vector<TestGroup> groups;
};

struct TestModel {
  std::vector<TestChain> chains;
};

// Bonds are pairs of atom positions within the group, with one order to a pair: {0, 1} with {1}
// joins the first two atoms by order 1. Without elements, the group keeps its default element
// list.
inline Group group_type(std::string name, std::vector<std::string> atoms,
                        std::vector<std::string> elements = {},
                        std::vector<std::int32_t> bonds = {}, std::vector<std::int32_t> orders = {}) {
  Group g;
  g.group_name = std::move(name);
  // The charges take their count from `atoms`, so this must come before the move on the next line.
  g.formal_charge_list.assign(atoms.size(), 0);
  g.atom_name_list = std::move(atoms);
  if (!elements.empty()) g.element_list = std::move(elements);
  g.bond_atom_list = std::move(bonds);
  g.bond_order_list = std::move(orders);
  g.single_letter_code = "X";
  g.chem_comp_type = "OTHER";
  return g;
}

struct TestFile {
  std::vector<Group> types;
  std::vector<TestModel> models;
  // None: one polymer entity holding every chain.
  std::optional<std::vector<Entity>> entities;
  std::vector<std::uint8_t> alt_locs;  // per atom; empty leaves the field out
  // File-wide atom indices, two to a bond, with one entry in bond_orders for each pair. Bonds
  // inside a group belong to its type instead.
  std::vector<std::int32_t> bond_atoms;
  std::vector<std::int32_t> bond_orders;

  // Walks models, chains, groups and atoms in order and flattens them into the file's parallel
  // lists, then derives the counts from those lists so that they agree. Alternate locations are
  // copied without a length check: two models from one_chain() need eight entries.
  File build() const {
    File f;
    f.mmtf_version = "1.0.0";
    f.mmtf_producer = "test";
    f.group_list = types;
    std::vector<float> x, y, z, b, occ;
    std::vector<std::int32_t> atom_ids, group_ids, group_types, seq;
    std::vector<std::uint8_t> ins;
    std::vector<std::string> chain_ids, chain_names;
    std::int32_t atoms = 0;
    for (const TestModel& m : models) {
      f.chains_per_model.push_back(static_cast<std::int32_t>(m.chains.size()));
      for (const TestChain& c : m.chains) {
        chain_ids.push_back(c.id);
        chain_names.push_back(c.name);
        f.groups_per_chain.push_back(static_cast<std::int32_t>(c.groups.size()));
        for (const TestGroup& g : c.groups) {
          group_ids.push_back(g.id);
          group_types.push_back(g.type);
          seq.push_back(g.sequence_index);
          ins.push_back(g.ins_code);
          for (std::size_t i = 0; i < types.at(static_cast<std::size_t>(g.type)).atom_name_list.size(); ++i) {
            // The index is not reset between models: atom 5 gets position (5, 10, -5), B-factor 15
            // and atom id 6.
            x.push_back(static_cast<float>(atoms));
            y.push_back(static_cast<float>(atoms) * 2.0f);
            z.push_back(-static_cast<float>(atoms));
            b.push_back(10.0f + static_cast<float>(atoms));
            occ.push_back(0.5f);
            atom_ids.push_back(atoms + 1);
            ++atoms;
          }
        }
      }
    }
    f.num_atoms = atoms;
    f.num_groups = static_cast<std::int32_t>(group_ids.size());
    f.num_chains = static_cast<std::int32_t>(chain_ids.size());
    f.num_models = static_cast<std::int32_t>(models.size());
    // Counts the file-level pairs only; bonds held by the group types are not added.
    f.num_bonds = static_cast<std::int32_t>(bond_atoms.size() / 2);
    f.x_coord_list = f32_field(x);
    f.y_coord_list = f32_field(y);
    f.z_coord_list = f32_field(z);
    f.b_factor_list = f32_field(b);
    f.occupancy_list = f32_field(occ);
    f.atom_id_list = i32_field(atom_ids);
    f.group_id_list = i32_field(group_ids);
    f.group_type_list = i32_field(group_types);
    f.sequence_index_list = i32_field(seq);
    f.ins_code_list = char_field(ins);
    f.chain_id_list = string_field(chain_ids);
    f.chain_name_list = string_field(chain_names);
    if (!alt_locs.empty()) f.alt_loc_list = char_field(alt_locs);
    if (!bond_atoms.empty()) f.bond_atom_list = i32_field(bond_atoms);
    if (!bond_orders.empty()) f.bond_order_list = i32_field(bond_orders);
    if (entities) {
      f.entity_list = *entities;
    } else {
      Entity e;
      e.type = "polymer";
      // Chain indices also run across models, so two models of one chain give {0, 1}. The loop
      // relies on num_chains being set above.
      for (std::int32_t c = 0; c < f.num_chains; ++c) e.chain_index_list.push_back(c);
      f.entity_list = std::vector<Entity>{e};
    }
    return f;
  }
};

// One model with one chain of `groups` groups of a two-atom type "ALA".
inline TestFile one_chain(std::size_t groups = 2) {
  TestFile t;
  t.types.push_back(group_type("ALA", {"N", "CA"}, {"N", "C"}, {0, 1}, {1}));
  TestChain chain;
  for (std::size_t g = 0; g < groups; ++g) {
    // Group ids start at 1 and sequence indices at 0, so mixing up the two lists would show.
    chain.groups.push_back(TestGroup{0, static_cast<std::int32_t>(g + 1), static_cast<std::int32_t>(g), 0});
  }
  t.models.push_back(TestModel{{chain}});
  return t;
}

// Code, message and context of a finding on one line, for readable failures.
inline std::string summary(const trevanix::core::Diagnostic& d) {
  // A row limit finding, for example, reads "TREVANIX-E1901 resource limit exceeded limit=MMTF
  // rows value=11"; without context the line ends after the message.
  std::string s = d.code.text() + " " + std::string(d.effective_message());
  for (const auto& item : d.context) s += " " + std::string(item.label) + "=" + item.value;
  return s;
}

}  // namespace mmtf_test
