// Random selection texts for tests that compare the plan path with the tree
// path: a structure's own texts plus misses, categories, not/and/or, byres,
// same … as, bonded, numeric ranges and, when a real spatial resolver is at
// hand, the geometric forms.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "trevanix/core/structure/structure_data.hpp"
#include "trevanix/query/language/predicate/helpers.hpp"
#include "trevanix/query/language/predicate/scan.hpp"
#include "trevanix/query/language/predicate/values.hpp"

namespace trevanix::query::testing {

class QueryMaker {
 public:
  // Every `sample_every`-th atom gives the texts that values are drawn from.
  QueryMaker(const core::StructureData& data, std::uint32_t seed, bool geometric,
             std::size_t sample_every)
      : rng_(seed), geometric_(geometric) {
    std::size_t n = 0;
    walk(data, core::AtomSelection::all(data.atom_count()), [&](const AtomRow& row) {
      if (n++ % sample_every != 0) return;
      for (const Column c : kColumns) {
        const auto t = text_resolved(data, row, resolved_column(c, 1));
        if (t && !t->empty() && t->find_first_of(" '\"\\") == std::string_view::npos) {
          pools_[c.number()].insert(std::string(*t));
        }
      }
    });
  }

  std::string query() { return term(0) + (pick(2) == 0 ? " and " : " or ") + term(0); }

  // Byres, same … as, bonded and the geometric forms expand from or measure
  // against what their operand selects within their domain, so they show
  // whether the plan hands every operand of a conjunction the domain the
  // written order gives it.
  std::string term(int depth) {
    const std::size_t kind = pick(depth > 2 ? 7 : (geometric_ ? 17 : 14));
    if (!geometric_ && kind == 13) return numeric_range();
    switch (kind) {
      case 0:
      case 1: {
        const Column c = kColumns[pick(std::size(kColumns))];
        return std::string(c.keyword()) + " " + value(c) + (pick(2) ? " " + value(c) : "");
      }
      case 2:
        return "altloc " + (pick(3) == 0 ? std::string("none") : value(Column::AlternateLocation));
      case 3: {
        static const char* categories[] = {"protein", "water",   "hetero", "hydrogen",
                                           "heavy",   "polymer", "ligand", "nucleic"};
        return categories[pick(std::size(categories))];
      }
      case 4:
        return "bfactor " + std::to_string(pick(40)) + ":" + std::to_string(20 + pick(60));
      case 5:
        return "resid " + std::to_string(pick(300)) + "-" + std::to_string(pick(400));
      case 6:
        return "index " + std::to_string(pick(3000)) + " " + std::to_string(pick(3000));
      case 7:
        return "not " + term(depth + 1);
      case 8:
        return "(" + term(depth + 1) + " and " + term(depth + 1) + ")";
      case 9:
        return "(" + term(depth + 1) + " or " + term(depth + 1) + ")";
      case 10:
        return "byres (" + operand(depth) + ")";
      case 11: {
        static const char* keys[] = {"residue", "chain", "resname", "name",
                                     "entity",  "resid", "altloc"};
        return "same " + std::string(keys[pick(std::size(keys))]) + " as (" + operand(depth) + ")";
      }
      case 12:
        return "bonded " + std::to_string(pick(3)) + " (" + operand(depth) + ")";
      case 13:
        return (pick(2) ? "within " : "beyond ") + std::to_string(2 + pick(5)) + " of (" +
               operand(depth) + ")";
      case 14:
        return (pick(2) ? "around " : "sphzone ") + std::to_string(2 + pick(5)) + " (" +
               operand(depth) + ")";
      case 15:
        return "isolayer " + std::to_string(pick(3)) + " " + std::to_string(3 + pick(4)) + " (" +
               operand(depth) + ")";
      default:
        return numeric_range();
    }
  }

 private:
  // Now and then global, so that the operand does not see the domain.
  std::string operand(int depth) {
    const std::string inner = term(depth + 1);
    return pick(4) == 0 ? "global (" + inner + ")" : inner;
  }

  std::string numeric_range() {
    return "(occupancy 0:" + std::to_string(pick(2)) + " and x " + std::to_string(pick(60) - 30) +
           ":" + std::to_string(pick(60)) + ")";
  }

  static constexpr Column kColumns[] = {
      Column::AtomName,      Column::ResidueName,      Column::Chain,
      Column::LabelAtomName, Column::LabelResidueName, Column::AuthChain,
      Column::LabelChain,    Column::InsertionCode,    Column::Element,
      Column::Entity,        Column::AlternateLocation};

  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  std::string value(Column c) {
    const auto& pool = pools_[c.number()];
    const std::size_t choice = pick(10);
    if (pool.empty() || choice == 0) return "ZZQ";
    auto it = pool.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(pick(pool.size())));
    const std::string& v = *it;
    if (choice == 1) return v.substr(0, 1) + "*";
    if (choice == 2) return "?" + v.substr(std::min<std::size_t>(1, v.size()));
    if (choice == 3) return "[" + v.substr(0, 1) + "]*";
    return v;
  }

  std::mt19937 rng_;
  bool geometric_;
  std::array<std::set<std::string>, Column::kCount> pools_;
};

}  // namespace trevanix::query::testing
