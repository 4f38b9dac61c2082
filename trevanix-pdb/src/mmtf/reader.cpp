#include "trevanix/pdb/mmtf/reader.hpp"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "trevanix/bcif/codec/decode.hpp"
#include "trevanix/core/io/limits.hpp"
#include "trevanix/pdb/mmtf/codec.hpp"
#include "trevanix/pdb/mmtf/ensemble.hpp"
#include "trevanix/pdb/mmtf/model_builder.hpp"
#include "trevanix/core/parallel/pool_threads.hpp"
#include "trevanix/core/execution/pages_behind.hpp"

namespace trevanix::pdb::mmtf::reader {

using core::Diagnostic;
using core::err;

namespace {

constexpr std::string_view kNegative = "MMTF count or index is negative";

Diagnostic negative_count_finding() { return schema_error(kNegative); }

Diagnostic field_length(std::string_view key, std::uint64_t expected, std::uint64_t actual) {
  return schema_error("MMTF field length disagrees with declared count")
      .with_context("field", key)
      .with_context("expected", expected)
      .with_context("actual", actual);
}

// The major version is the text before the first ".", an unsigned
// decimal number with at most one leading "+"; 0 and 1 are read.
LowerResult<void> check_version(std::string_view version) {
  std::string_view major = version.substr(0, version.find('.'));
  if (!major.empty() && major.front() == '+') major.remove_prefix(1);
  std::uint32_t value = 0;
  const bool digits_only = !major.empty() && std::all_of(major.begin(), major.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  bool reads = false;
  if (digits_only) {
    const auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), value);
    reads = ec == std::errc() && end == major.data() + major.size();
  }
  if (!reads || value >= 2) {
    return err(schema_error("unsupported MMTF major version").with_context("version", version));
  }
  return {};
}

// Each declared count is not negative, within the row limit and
// not zero.
LowerResult<void> check_counts(const File& f, const core::Limits& limits) {
  const std::array<std::pair<std::string_view, std::int32_t>, 4> counts = {{
      {"numAtoms", f.num_atoms},
      {"numGroups", f.num_groups},
      {"numChains", f.num_chains},
      {"numModels", f.num_models},
  }};
  for (const auto& [key, value] : counts) {
    if (value < 0) return err(negative_count_finding());
    if (static_cast<std::uint64_t>(value) > limits.rows_per_category) {
      return err(core::Limits::exceeded("MMTF rows", static_cast<std::uint64_t>(value)));
    }
    if (value == 0) {
      return err(schema_error("required MMTF count is zero").with_context("field", key));
    }
  }
  return {};
}

// The entity type words, compared exactly.
std::optional<core::EntityKind> entity_kind(std::string_view type) {
  if (type == "polymer") return core::EntityKind::Polymer;
  if (type == "non-polymer" || type == "macrolide") return core::EntityKind::NonPolymer;
  if (type == "water") return core::EntityKind::Water;
  if (type == "branched") return core::EntityKind::Branched;
  return std::nullopt;
}

// The metadata the file states beside its structure.
MmtfMetadata collect_metadata(const File& f) {
  MmtfMetadata m;
  m.space_group = f.space_group;
  m.group_types.reserve(f.group_list.size());
  for (const Group& g : f.group_list) {
    m.group_types.push_back(MmtfGroupMetadata{g.group_name, g.atom_name_list, g.element_list,
                                              g.single_letter_code, g.chem_comp_type});
  }
  if (f.entity_list) {
    m.entities.reserve(f.entity_list->size());
    for (const Entity& e : *f.entity_list) {
      m.entities.push_back(MmtfEntityMetadata{e.description, e.type, e.sequence});
    }
  }
  const std::array<std::pair<bool, MmtfOptionalField>, 8> present = {{
      {f.b_factor_list.has_value(), MmtfOptionalField::BFactorList},
      {f.occupancy_list.has_value(), MmtfOptionalField::OccupancyList},
      {f.atom_id_list.has_value(), MmtfOptionalField::AtomIdList},
      {f.alt_loc_list.has_value(), MmtfOptionalField::AltLocList},
      {f.ins_code_list.has_value(), MmtfOptionalField::InsCodeList},
      {f.sequence_index_list.has_value(), MmtfOptionalField::SequenceIndexList},
      {f.chain_name_list.has_value(), MmtfOptionalField::ChainNameList},
      {f.entity_list.has_value(), MmtfOptionalField::EntityList},
  }};
  for (const auto& [is_present, field] : present) {
    if (is_present) m.optional_fields.push_back(field);
  }
  return m;
}

// Whether a file of `atoms` atoms decodes its fields side by side: only
// when the pool may use more than one thread, and only for files large
// enough to pay for waking it.
bool side_by_side(std::size_t atoms) {
  constexpr std::size_t kSideBySideAtoms = std::size_t{1} << 16;
  if (atoms < kSideBySideAtoms) return false;
  return core::usable_pool_threads() > 1;
}

// Runs `step(i)` for every i below `n`, side by side on the pool when
// `parallel`; each step writes only its own slot.
template <class Step>
void for_each_field(std::size_t n, bool parallel, Step&& step) {
  if (parallel) {
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { step(i); });
  } else {
    for (std::size_t i = 0; i < n; ++i) step(i);
  }
}

// The binary fields in field order, as the count passes and the decoders
// see them.
enum Field : std::size_t {
  kX,
  kY,
  kZ,
  kBFactors,
  kOccupancies,
  kAtomIds,
  kAltLocs,
  kGroupIds,
  kGroupTypes,
  kInsCodes,
  kSequenceIndices,
  kChainIds,
  kChainNames,
  kBondAtoms,
  kBondOrders,
  kBondResonances,
  kFieldCount
};

// The value counts of the binary fields, from their count-only passes; zero
// for an absent field.
struct FieldCounts {
  std::array<std::uint32_t, kFieldCount> of{};
  std::uint32_t x() const { return of[kX]; }
  std::uint32_t y() const { return of[kY]; }
  std::uint32_t z() const { return of[kZ]; }
  std::uint32_t group_ids() const { return of[kGroupIds]; }
  std::uint32_t group_types() const { return of[kGroupTypes]; }
  std::uint32_t chain_ids() const { return of[kChainIds]; }
  std::uint32_t bond_atoms() const { return of[kBondAtoms]; }
};

using Counter = CodecResult<std::uint32_t> (*)(std::span<const std::uint8_t>);

// The codecs checked in count-only passes: every codec finding, in field order, before
// anything is allocated for the values. The passes allocate nothing and
// read only their own field, so a large file runs them side by side; the
// first failure in field order is the answer either way.
LowerResult<FieldCounts> count_fields(const File& f) {
  struct Pass {
    const BinaryField* bytes;
    Counter count;
  };
  auto opt = [](const std::optional<BinaryField>& field) { return field ? &*field : nullptr; };
  const std::array<Pass, kFieldCount> passes = {{
      {&f.x_coord_list, count_f32},
      {&f.y_coord_list, count_f32},
      {&f.z_coord_list, count_f32},
      {opt(f.b_factor_list), count_f32},
      {opt(f.occupancy_list), count_f32},
      {opt(f.atom_id_list), count_i32},
      {opt(f.alt_loc_list), count_chars},
      {&f.group_id_list, count_i32},
      {&f.group_type_list, count_i32},
      {opt(f.ins_code_list), count_chars},
      {opt(f.sequence_index_list), count_i32},
      {&f.chain_id_list, count_strings},
      {opt(f.chain_name_list), count_strings},
      {opt(f.bond_atom_list), count_i32},
      {opt(f.bond_order_list), count_i32},
      {opt(f.bond_resonance_list), count_i32},
  }};
  std::array<std::optional<CodecResult<std::uint32_t>>, kFieldCount> done;
  for_each_field(passes.size(), side_by_side(static_cast<std::size_t>(std::max(f.num_atoms, 0))),
                 [&](std::size_t i) {
                   if (passes[i].bytes != nullptr) {
                     done[i].emplace(passes[i].count(*passes[i].bytes));
                   }
                 });
  FieldCounts counts;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    if (!done[i]) continue;
    if (!*done[i]) return err(std::move(*done[i]).error());
    counts.of[i] = **done[i];
  }
  return counts;
}

// Each list's length against its count, and the bound on the endpoint
// list: it has no count of its own, so numBonds stands for it, and the pairs
// it holds are held to the row limit like every other count before anything
// is sized by them.
LowerResult<void> check_lengths(const File& f, const FieldCounts& c, const core::Limits& limits) {
  const auto atoms = static_cast<std::uint64_t>(f.num_atoms);
  const auto groups = static_cast<std::uint64_t>(f.num_groups);
  const auto chains = static_cast<std::uint64_t>(f.num_chains);
  const std::array<std::tuple<std::string_view, std::uint64_t, std::uint64_t>, 7> checks = {{
      {"xCoordList", atoms, c.x()},
      {"yCoordList", atoms, c.y()},
      {"zCoordList", atoms, c.z()},
      {"groupIdList", groups, c.group_ids()},
      {"groupTypeList", groups, c.group_types()},
      {"chainIdList", chains, c.chain_ids()},
      {"groupsPerChain", chains, f.groups_per_chain.size()},
  }};
  for (const auto& [key, expected, actual] : checks) {
    if (expected != actual) return err(field_length(key, expected, actual));
  }
  const std::uint64_t most_endpoints = 2 * static_cast<std::uint64_t>(std::max(f.num_bonds, 0));
  if (f.bond_atom_list && c.bond_atoms() > most_endpoints) {
    return err(field_length("bondAtomList", most_endpoints, c.bond_atoms()));
  }
  const std::uint64_t pairs = c.bond_atoms() / 2;
  if (pairs > limits.rows_per_category) return err(core::Limits::exceeded("MMTF rows", pairs));
  return {};
}

template <class T>
LowerResult<void> take(CodecResult<std::vector<T>> decoded, std::vector<T>& into) {
  if (!decoded) return err(std::move(decoded).error());
  into = std::move(*decoded);
  return {};
}

template <class T>
LowerResult<void> take(CodecResult<std::vector<T>> decoded, std::optional<std::vector<T>>& into) {
  if (!decoded) return err(std::move(decoded).error());
  into = std::move(*decoded);
  return {};
}

// Writes the values out, each list capped at what the file can use: one
// value per atom, group or chain, one order per endpoint pair. The fields
// decode independently of one another, side by side on the data-parallel
// pool for a large file; the first failure in field order is the answer
// either way.
LowerResult<void> materialise(Decoded& d, const FieldCounts& c) {
  const File& f = d.file;
  const auto atoms = static_cast<std::size_t>(f.num_atoms);
  const auto groups = static_cast<std::size_t>(f.num_groups);
  const auto chains = static_cast<std::size_t>(f.num_chains);
  const std::size_t pairs = c.bond_atoms() / 2;
  const auto& n = c.of;
  // The storage of every numeric field is sized here, on the calling
  // thread, whichever thread then decodes into it: memory that pool
  // threads allocated would, once given back, stay with their allocator
  // arenas, out of reach of the model build that follows on this thread.
  auto sized = [](auto& values, std::size_t size) { values.resize(size); };
  auto sized_optional = [](const auto& field, auto& values, std::size_t size) {
    if (field) values.emplace(size);
  };
  sized(d.x, n[kX]);
  sized(d.y, n[kY]);
  sized(d.z, n[kZ]);
  sized_optional(f.b_factor_list, d.b_factors, std::min<std::size_t>(n[kBFactors], atoms));
  sized_optional(f.occupancy_list, d.occupancies, std::min<std::size_t>(n[kOccupancies], atoms));
  sized_optional(f.atom_id_list, d.atom_ids, std::min<std::size_t>(n[kAtomIds], atoms));
  sized_optional(f.alt_loc_list, d.alt_locs, std::min<std::size_t>(n[kAltLocs], atoms));
  sized(d.group_ids, n[kGroupIds]);
  sized(d.group_types, n[kGroupTypes]);
  sized_optional(f.ins_code_list, d.ins_codes, std::min<std::size_t>(n[kInsCodes], groups));
  sized_optional(f.sequence_index_list, d.sequence_indices,
                 std::min<std::size_t>(n[kSequenceIndices], groups));
  if (f.bond_order_list) sized(d.bond_orders, std::min<std::size_t>(n[kBondOrders], pairs));
  if (f.bond_resonance_list) {
    sized(d.bond_resonances, std::min<std::size_t>(n[kBondResonances], pairs));
  }
  // Every field's count pass has run: the decoders skip their own.
  using Step = std::function<LowerResult<void>()>;
  const std::array<Step, 15> steps = {
      [&] { return decode_counted_f32_into(f.x_coord_list, n[kX], d.x); },
      [&] { return decode_counted_f32_into(f.y_coord_list, n[kY], d.y); },
      [&] { return decode_counted_f32_into(f.z_coord_list, n[kZ], d.z); },
      [&] {
        return f.b_factor_list
                   ? decode_counted_f32_into(*f.b_factor_list, n[kBFactors], *d.b_factors)
                   : LowerResult<void>();
      },
      [&] {
        return f.occupancy_list
                   ? decode_counted_f32_into(*f.occupancy_list, n[kOccupancies], *d.occupancies)
                   : LowerResult<void>();
      },
      [&] {
        return f.atom_id_list ? decode_counted_i32_into(*f.atom_id_list, n[kAtomIds], *d.atom_ids)
                              : LowerResult<void>();
      },
      [&] {
        return f.alt_loc_list ? decode_counted_chars_into(*f.alt_loc_list, n[kAltLocs], *d.alt_locs)
                              : LowerResult<void>();
      },
      [&] { return decode_counted_i32_into(f.group_id_list, n[kGroupIds], d.group_ids); },
      [&] { return decode_counted_i32_into(f.group_type_list, n[kGroupTypes], d.group_types); },
      [&] {
        return f.ins_code_list
                   ? decode_counted_chars_into(*f.ins_code_list, n[kInsCodes], *d.ins_codes)
                   : LowerResult<void>();
      },
      [&] {
        return f.sequence_index_list
                   ? decode_counted_i32_into(*f.sequence_index_list, n[kSequenceIndices],
                                             *d.sequence_indices)
                   : LowerResult<void>();
      },
      // A few texts per chain: their storage is small.
      [&] { return take(decode_counted_strings(f.chain_id_list, n[kChainIds]), d.chain_ids); },
      [&] {
        return f.chain_name_list
                   ? take(decode_counted_strings(*f.chain_name_list, n[kChainNames], chains),
                          d.chain_names)
                   : LowerResult<void>();
      },
      [&] {
        return f.bond_order_list
                   ? decode_counted_i32_into(*f.bond_order_list, n[kBondOrders], d.bond_orders)
                   : LowerResult<void>();
      },
      [&] {
        return f.bond_resonance_list
                   ? decode_counted_i32_into(*f.bond_resonance_list, n[kBondResonances],
                                             d.bond_resonances)
                   : LowerResult<void>();
      },
  };
  std::array<std::optional<LowerResult<void>>, steps.size()> done;
  for_each_field(steps.size(), side_by_side(atoms),
                 [&](std::size_t i) { done[i].emplace(steps[i]()); });
  for (auto& step : done) {
    if (!*step) return err(std::move(*step).error());
  }
  return {};
}

// Gives back the memory of a packed field, leaving an optional one present.
void release(BinaryField& field) { BinaryField().swap(field); }
void release(std::optional<BinaryField>& field) {
  if (field) release(*field);
}

// Once decoded, the packed per-atom, per-group and per-chain fields are
// not read again: their bytes need not stay beside the values while the
// models are built. The bond endpoint list is read once more, by the bond
// sort, and released after it.
void release_decoded_fields(File& f) {
  for (BinaryField* field : {&f.x_coord_list, &f.y_coord_list, &f.z_coord_list, &f.group_id_list,
                             &f.group_type_list, &f.chain_id_list}) {
    release(*field);
  }
  for (std::optional<BinaryField>* field :
       {&f.b_factor_list, &f.occupancy_list, &f.atom_id_list, &f.alt_loc_list, &f.ins_code_list,
        &f.sequence_index_list, &f.chain_name_list, &f.bond_order_list, &f.bond_resonance_list}) {
    release(*field);
  }
}

// The model, chain, group and atom hierarchy. Every group repeats
// its type's bonds, so a few bytes of run-length group types can stand for
// any number of bonds: the bonds the file would build, inside groups and
// between them, are held to the row limit before any model is built.
LowerResult<std::vector<ModelRange>> walk_hierarchy(const Decoded& d, std::uint64_t file_bonds,
                                                    const core::Limits& limits) {
  const File& f = d.file;
  std::vector<ModelRange> ranges;
  ranges.reserve(std::min<std::size_t>(f.chains_per_model.size(), f.groups_per_chain.size() + 1));
  std::uint64_t chain_cursor = 0;
  std::uint64_t group_cursor = 0;
  std::uint64_t atom_cursor = 0;
  std::uint64_t bonds = file_bonds;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const std::int32_t chains : f.chains_per_model) {
    if (chains < 0) return err(negative_count_finding());
    const auto chain_count = static_cast<std::uint64_t>(chains);
    if (chain_cursor > kMax - chain_count) return err(schema_error("MMTF chain range overflows"));
    const std::uint64_t chain_end = chain_cursor + chain_count;
    if (chain_end > f.groups_per_chain.size()) {
      return err(schema_error("chainsPerModel exceeds groupsPerChain"));
    }
    std::uint64_t group_count = 0;
    for (std::uint64_t c = chain_cursor; c < chain_end; ++c) {
      const std::int32_t n = f.groups_per_chain[c];
      if (n < 0) return err(negative_count_finding());
      if (group_count > kMax - static_cast<std::uint64_t>(n)) {
        return err(schema_error("MMTF group count overflows"));
      }
      group_count += static_cast<std::uint64_t>(n);
    }
    if (group_cursor > kMax - group_count) return err(schema_error("MMTF group range overflows"));
    const std::uint64_t group_end = group_cursor + group_count;
    std::uint64_t atom_count = 0;
    for (std::uint64_t g = group_cursor; g < group_end; ++g) {
      if (g >= d.group_types.size()) return err(schema_error("group type missing"));
      const std::int32_t type = d.group_types[g];
      if (type < 0) return err(negative_count_finding());
      if (static_cast<std::size_t>(type) >= f.group_list.size()) {
        return err(schema_error("group type index is out of bounds"));
      }
      const Group& group_type = f.group_list[static_cast<std::size_t>(type)];
      const std::uint64_t atoms = group_type.atom_name_list.size();
      if (atom_count > kMax - atoms) return err(schema_error("MMTF atom count overflows"));
      atom_count += atoms;
      // Saturates: any sum past the limit fails alike.
      bonds = std::min(bonds + static_cast<std::uint64_t>(group_type.bond_atom_list.size() / 2),
                       kMax / 2);
    }
    ranges.push_back(ModelRange{chain_cursor, chain_count, group_cursor, group_count, atom_cursor,
                                atom_count});
    chain_cursor = chain_end;
    group_cursor = group_end;
    atom_cursor += atom_count;
  }
  if (chain_cursor != static_cast<std::uint64_t>(f.num_chains) ||
      group_cursor != static_cast<std::uint64_t>(f.num_groups) ||
      atom_cursor != static_cast<std::uint64_t>(f.num_atoms)) {
    return err(schema_error("MMTF hierarchy counts do not sum to declared totals"));
  }
  if (bonds > limits.rows_per_category) return err(core::Limits::exceeded("MMTF rows", bonds));
  return ranges;
}

// The file-level bonds, sorted into one list per kept model, each
// allocated at its exact size by a counting pass.
LowerResult<std::vector<std::vector<GlobalBond>>> sort_bonds(const Decoded& d,
                                                             std::uint32_t endpoint_count,
                                                             std::span<const ModelRange> ranges) {
  std::vector<std::vector<GlobalBond>> per_model(ranges.size());
  if (!d.file.bond_atom_list) return per_model;
  if (endpoint_count % 2 != 0) return err(schema_error("global bond endpoint list has odd length"));

  std::optional<Diagnostic> failure;
  // Calls `place(k, model, a, b)` for every pair that lands in a model.
  auto each_pair = [&](auto&& place) -> LowerResult<void> {
    std::int32_t first = 0;
    bool have_first = false;
    std::size_t k = 0;
    auto visited = visit_i32(*d.file.bond_atom_list, [&](std::int32_t v) {
      if (!have_first) {
        first = v;
        have_first = true;
        return true;
      }
      have_first = false;
      auto placed = local_bond_endpoints(first, v, ranges);
      if (!placed) {
        failure = std::move(placed).error();
        return false;
      }
      if (*placed) {
        const auto& [model, a, b] = **placed;
        if (!place(k, model, a, b)) return false;
      }
      ++k;
      return true;
    });
    if (!visited) return err(std::move(visited).error());
    if (failure) return err(std::move(*failure));
    return {};
  };

  std::vector<std::size_t> counts(ranges.size(), 0);
  auto counted = each_pair([&](std::size_t, std::size_t model, std::uint32_t, std::uint32_t) {
    if (counts[model] == std::numeric_limits<std::size_t>::max()) {
      failure = schema_error("MMTF model bond count overflows");
      return false;
    }
    ++counts[model];
    return true;
  });
  if (!counted) return err(std::move(counted).error());
  for (std::size_t m = 0; m < ranges.size(); ++m) per_model[m].reserve(counts[m]);
  auto filled = each_pair([&](std::size_t k, std::size_t model, std::uint32_t a, std::uint32_t b) {
    per_model[model].push_back(GlobalBond{a, b, bond_order(k, d.bond_orders, d.bond_resonances)});
    return true;
  });
  if (!filled) return err(std::move(filled).error());
  return per_model;
}

// Entry metadata and unit cell of the base record.
LowerResult<void> fill_entry(const File& f, core::StructureData& record) {
  record.entry.id = f.structure_id;
  record.entry.title = f.title;
  record.entry.resolution = f.resolution;
  if (f.experimental_methods) {
    std::string method;
    for (std::size_t i = 0; i < f.experimental_methods->size(); ++i) {
      if (i > 0) method += ", ";
      method += (*f.experimental_methods)[i];
    }
    record.entry.method = std::move(method);
  }
  if (f.unit_cell) {
    const auto& v = *f.unit_cell;
    if (v.size() != 6) return err(schema_error("unitCell must contain six values"));
    core::UnitCell cell;
    for (std::size_t i = 0; i < 3; ++i) {
      cell.lengths[i] = static_cast<double>(v[i]);
      cell.angles[i] = static_cast<double>(v[i + 3]);
    }
    record.cell = cell;
  }
  return {};
}

// Every text a model build interns, entered once into the base
// record, so all models of the file share symbol ids.
LowerResult<void> intern_symbols(const Decoded& d, core::StructureData& record) {
  for (const Group& g : d.file.group_list) {
    if (auto id = intern(record, g.group_name); !id) return err(std::move(id).error());
    for (const std::string& name : g.atom_name_list) {
      if (auto id = intern(record, name); !id) return err(std::move(id).error());
    }
  }
  for (const std::string& chain : d.chain_ids) {
    if (auto id = intern(record, chain); !id) return err(std::move(id).error());
  }
  if (d.chain_names) {
    for (const std::string& chain : *d.chain_names) {
      if (auto id = intern(record, chain); !id) return err(std::move(id).error());
    }
  }
  std::array<bool, 128> seen{};
  for (const auto* bytes :
       {d.alt_locs ? &*d.alt_locs : nullptr, d.ins_codes ? &*d.ins_codes : nullptr}) {
    if (bytes == nullptr) continue;
    for (const std::uint8_t b : *bytes) {
      if (b >= 1 && b <= 127) seen[b] = true;
    }
  }
  for (std::size_t b = 1; b < seen.size(); ++b) {
    if (!seen[b]) continue;
    const char text = static_cast<char>(b);
    if (auto id = intern(record, std::string_view(&text, 1)); !id) {
      return err(std::move(id).error());
    }
  }
  return {};
}

// Gives back the decoded per-atom values.
void release_atom_values(Decoded& d) {
  for (std::vector<float>* values : {&d.x, &d.y, &d.z}) std::vector<float>().swap(*values);
  for (auto* values : {&d.b_factors, &d.occupancies}) {
    if (*values) std::vector<float>().swap(**values);
  }
  if (d.atom_ids) std::vector<std::int32_t>().swap(*d.atom_ids);
  if (d.alt_locs) std::vector<std::uint8_t>().swap(*d.alt_locs);
}

// Gives back the decoded per-group values, once the last model is built.
void release_group_values(Decoded& d) {
  for (std::vector<std::int32_t>* values : {&d.group_ids, &d.group_types}) {
    std::vector<std::int32_t>().swap(*values);
  }
  if (d.sequence_indices) std::vector<std::int32_t>().swap(*d.sequence_indices);
  if (d.ins_codes) std::vector<std::uint8_t>().swap(*d.ins_codes);
}

// Gives the memory of decoded per-atom values back to the system page by
// page, as a one-model build passes them: the build reads them in file order
// and never again, so the values behind it and the model's growing columns
// are not held at once. The storage stays allocated (and is freed as usual
// later); a given-back page reads as zeros, so nothing below the mark may be
// read after it is given.
class ValuesBehind {
 public:
  explicit ValuesBehind(Decoded& d) {
    add(d.x);
    add(d.y);
    add(d.z);
    if (d.b_factors) add(*d.b_factors);
    if (d.occupancies) add(*d.occupancies);
    if (d.atom_ids) add(*d.atom_ids);
    if (d.alt_locs) add(*d.alt_locs);
  }

  // No value of an atom below `atoms` is read again.
  void give_back_below(std::uint64_t atoms) {
    for (Values& v : values_) {
      v.pages.give_back_below(static_cast<std::size_t>(std::min<std::uint64_t>(atoms, v.count)) *
                              v.width);
    }
  }

 private:
  struct Values {
    core::PagesBehind pages;
    std::size_t count;
    std::size_t width;
  };

  template <class T>
  void add(std::vector<T>& values) {
    if (values.empty()) return;
    values_.push_back(Values{core::PagesBehind(values.data(), values.size() * sizeof(T)),
                             values.size(), sizeof(T)});
  }

  std::vector<Values> values_;
};

// The first model alone, or every model as a dense or ragged
// ensemble.
LowerResult<core::Structure> build_models(Decoded& d, const core::ReadOptions& options,
                                          const core::StructureData& base,
                                          std::span<const std::uint32_t> chain_entities,
                                          std::span<std::vector<GlobalBond>> bonds,
                                          std::span<const ModelRange> ranges) {
  const bool skip_hydrogens = options.skip_hydrogens;
  if (ranges.size() == 1) {
    ValuesBehind behind(d);
    // Keeping every atom, the build merges the file's bonds, in pair order,
    // with its group bonds; the sort is stable, so equal pairs keep the
    // file's order.
    std::vector<GlobalBond>& file_bonds = bonds[0];
    const bool merge = !skip_hydrogens && !file_bonds.empty();
    if (merge) {
      std::stable_sort(file_bonds.begin(), file_bonds.end(),
                       [](const GlobalBond& x, const GlobalBond& y) {
                         return std::make_pair(std::min(x.atom_a, x.atom_b), std::max(x.atom_a, x.atom_b)) <
                                std::make_pair(std::min(y.atom_a, y.atom_b), std::max(y.atom_a, y.atom_b));
                       });
    }
    auto parts = build_model_atoms(
        d, skip_hydrogens, base, chain_entities, ranges[0], file_bonds.size(),
        [&](std::uint64_t atoms) { behind.give_back_below(atoms); },
        merge ? std::span<const GlobalBond>(file_bonds) : std::span<const GlobalBond>());
    if (!parts) return err(std::move(parts).error());
    // With one model nothing reads the per-atom values again: their memory
    // is given back before the bond table's sort and the chunks' final
    // columns, the read's last and largest allocations.
    release_atom_values(d);
    release_group_values(d);
    auto model = finish_model(std::move(*parts),
                              merge ? std::span<const GlobalBond>() : std::span<const GlobalBond>(file_bonds),
                              0, ranges[0], &file_bonds);
    if (!model) return err(std::move(model).error());
    return core::Structure(std::move(*model));
  }
  auto first = build_model_data(d, skip_hydrogens, base, chain_entities, bonds[0], 0, ranges[0]);
  if (!first) return err(std::move(first).error());

  std::vector<core::CoordinateBlock> frames;
  frames.reserve(ranges.size());
  auto frame = take_frame(*first);
  if (!frame) return err(std::move(frame).error());
  frames.push_back(std::move(*frame));
  for (std::size_t m = 1; m < ranges.size(); ++m) {
    auto model = build_model_data(d, skip_hydrogens, base, chain_entities, bonds[m], m, ranges[m]);
    if (!model) return err(std::move(model).error());
    if (!same_topology(*first, *model)) {
      const ModelContext context{d, options, base, chain_entities};
      return build_ragged_after_mismatch(context, bonds, ranges, *first, std::move(frames), m,
                                         std::move(*model));
    }
    auto next = take_frame(*model);
    if (!next) return err(std::move(next).error());
    frames.push_back(std::move(*next));
  }
  return dense_ensemble(std::move(*first), std::move(frames));
}

}  // namespace

Diagnostic schema_error(std::string_view message) {
  return Diagnostic(core::Code::E(1102)).with_message(message);
}

LowerResult<core::SymbolId> intern(core::StructureData& record, std::string_view text) {
  auto id = record.dictionary.intern(text);
  if (!id) return err(core::Limits::exceeded("identifier dictionary", text));
  return *id;
}

LowerResult<std::optional<std::tuple<std::size_t, std::uint32_t, std::uint32_t>>>
local_bond_endpoints(std::int32_t a, std::int32_t b, std::span<const ModelRange> ranges) {
  using Placed = std::optional<std::tuple<std::size_t, std::uint32_t, std::uint32_t>>;
  if (a < 0 || b < 0) return err(negative_count_finding());
  struct Local {
    std::size_t model;
    std::uint32_t index;
  };
  auto locate = [&](std::int32_t global) -> LowerResult<std::optional<Local>> {
    const auto g = static_cast<std::uint64_t>(global);
    // The last range starting at or before the index.
    auto starts_after = [](std::uint64_t v, const ModelRange& r) { return v < r.atom_start; };
    auto it = std::upper_bound(ranges.begin(), ranges.end(), g, starts_after);
    if (it == ranges.begin()) return std::optional<Local>();
    const ModelRange& r = *std::prev(it);
    if (r.atom_start > std::numeric_limits<std::uint64_t>::max() - r.atom_count) {
      return err(schema_error("MMTF model atom range overflows"));
    }
    if (g >= r.atom_start + r.atom_count) return std::optional<Local>();
    const std::uint64_t local = g - r.atom_start;
    if (local > std::numeric_limits<std::uint32_t>::max()) {
      return err(schema_error("MMTF local atom index exceeds u32"));
    }
    return std::optional<Local>(Local{static_cast<std::size_t>(std::prev(it) - ranges.begin()),
                                      static_cast<std::uint32_t>(local)});
  };
  auto first = locate(a);
  if (!first) return err(std::move(first).error());
  if (!*first) return Placed();
  auto second = locate(b);
  if (!second) return err(std::move(second).error());
  if (!*second || (*second)->model != (*first)->model) return Placed();
  return Placed(std::make_tuple((*first)->model, (*first)->index, (*second)->index));
}

std::optional<core::BondOrder> bond_order(std::size_t k, std::span<const std::int32_t> orders,
                                          std::span<const std::int32_t> resonances) {
  if (k < resonances.size() && resonances[k] == 1) return core::BondOrder::Aromatic;
  if (k < orders.size()) {
    switch (orders[k]) {
      case 1: return core::BondOrder::Single;
      case 2: return core::BondOrder::Double;
      case 3: return core::BondOrder::Triple;
      case 4: return core::BondOrder::Quadruple;
      default: break;
    }
  }
  return std::nullopt;
}

LowerResult<std::vector<std::uint32_t>> build_entities(const File& f, core::StructureData& record) {
  const auto chains = static_cast<std::size_t>(std::max(f.num_chains, 0));
  auto refused = [](const core::TableError& e) {
    return schema_error("entity table rejected a row").with_context("cause", e.text());
  };
  if (!f.entity_list) {
    // The format lets a file leave its entities out; one entity of unknown
    // kind then holds every chain, so the hierarchy stays complete.
    auto id = intern(record, "1");
    if (!id) return err(std::move(id).error());
    auto row = record.topology.entities.push_with_optional_id(*id, core::EntityKind::Unknown,
                                                              std::nullopt, {});
    if (!row) return err(refused(row.error()));
    return std::vector<std::uint32_t>(chains, *row);
  }
  constexpr std::uint32_t kUnmapped = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> chain_entities(chains, kUnmapped);
  for (std::size_t i = 0; i < f.entity_list->size(); ++i) {
    const Entity& e = (*f.entity_list)[i];
    auto id = intern(record, std::to_string(i + 1));
    if (!id) return err(std::move(id).error());
    core::OptionalSymbol description;
    if (!e.description.empty()) {
      auto d = intern(record, e.description);
      if (!d) return err(std::move(d).error());
      description = *d;
    }
    const auto kind = entity_kind(e.type);
    if (!kind) {
      return err(
          schema_error("unsupported MMTF entity type").with_context("entity_type", e.type));
    }
    auto row = record.topology.entities.push_with_optional_id(*id, *kind, description, {});
    if (!row) return err(refused(row.error()));
    for (const std::int32_t chain : e.chain_index_list) {
      if (chain < 0) return err(negative_count_finding());
      if (static_cast<std::size_t>(chain) >= chains) {
        return err(schema_error("entity chain index is out of bounds"));
      }
      std::uint32_t& slot = chain_entities[static_cast<std::size_t>(chain)];
      if (slot != kUnmapped) return err(schema_error("chain belongs to more than one MMTF entity"));
      slot = *row;
    }
  }
  if (std::find(chain_entities.begin(), chain_entities.end(), kUnmapped) != chain_entities.end()) {
    return err(schema_error("entity mapping missing"));
  }
  return chain_entities;
}

LowerResult<core::Structure> lower(File file, const core::ReadOptions& options) {
  if (auto v = check_version(file.mmtf_version); !v) return err(std::move(v).error());
  if (auto c = check_counts(file, options.limits); !c) return err(std::move(c).error());
  MmtfMetadata metadata = collect_metadata(file);

  auto counts = count_fields(file);
  if (!counts) return err(std::move(counts).error());
  if (auto l = check_lengths(file, *counts, options.limits); !l) return err(std::move(l).error());
  Decoded d;
  d.file = std::move(file);
  if (auto m = materialise(d, *counts); !m) return err(std::move(m).error());
  release_decoded_fields(d.file);

  auto ranges = walk_hierarchy(d, counts->bond_atoms() / 2, options.limits);
  if (!ranges) return err(std::move(ranges).error());
  if (options.first_model_only) {
    if (ranges->empty()) return err(schema_error("MMTF requested model range is absent"));
    ranges->resize(1);
  } else if (ranges->empty()) {
    return err(schema_error("MMTF contains no models"));
  }

  auto bonds = sort_bonds(d, counts->bond_atoms(), *ranges);
  if (!bonds) return err(std::move(bonds).error());
  release(d.file.bond_atom_list);

  core::StructureData base = core::StructureData::empty();
  if (auto e = fill_entry(d.file, base); !e) return err(std::move(e).error());
  auto chain_entities = build_entities(d.file, base);
  if (!chain_entities) return err(std::move(chain_entities).error());
  if (auto s = intern_symbols(d, base); !s) return err(std::move(s).error());

  auto structure = build_models(d, options, base, *chain_entities, *bonds, *ranges);
  if (!structure) return err(std::move(structure).error());
  return attach_mmtf_metadata(std::move(metadata), *structure);
}

}  // namespace trevanix::pdb::mmtf::reader

namespace trevanix::pdb::mmtf {

// The allocator keeps memory freed in the middle of its heap (the input just
// given back, a structure read before) resident, and a large read's
// allocations seldom fit its holes: a process that reads one large file
// after another would hold both. Before the values are decoded, the free
// memory goes back to the system, so a read costs its own peak. Only for
// large inputs, as it walks the allocator's free lists.
void give_back_free_memory(std::size_t input_bytes) {
#if defined(__GLIBC__)
  constexpr std::size_t kLargeInput = std::size_t{1} << 20;
  if (input_bytes >= kLargeInput) (void)::malloc_trim(0);
#else
  (void)input_bytes;
#endif
}

core::Result<core::Structure, core::Diagnostic> read_mmtf(std::span<const std::uint8_t> input,
                                                          const core::ReadOptions& options) {
  return read_mmtf(input, options, {});
}

core::Result<core::Structure, core::Diagnostic> read_mmtf(
    std::span<const std::uint8_t> input, const core::ReadOptions& options,
    const std::function<void()>& release_input) {
  auto file = decode_mmtf_file(input);
  if (!file) return core::err(decode_error_finding(file.error()));
  // Only the input's length is read past this point.
  const std::size_t input_size = input.size();
  if (release_input) release_input();
  give_back_free_memory(input_size);
  // A run-length pair of 20 bytes can stand for 2^31 values, so counts that
  // agree with such fields still say nothing about the input: like the
  // BinaryCIF reader, hold every row count to what the input's length can
  // plausibly describe, through the row limit that the lowering checks.
  // Every row the lowering builds (atom, group, chain, bond) costs the
  // structure tens of bytes, so the bound is the tight one of atom rows.
  core::ReadOptions bounded = options;
  bounded.limits.rows_per_category =
      std::min(options.limits.rows_per_category, bcif::codec::atom_rows_bound(input_size));
  // Each model costs a structure record however few atoms it has, while an
  // entry of chainsPerModel takes a single byte: held to what the input can
  // pay for, before anything is built.
  const std::uint64_t models = file->chains_per_model.size();
  if (models > std::min(bounded.limits.rows_per_category, model_bound(input_size))) {
    return core::err(core::Limits::exceeded("MMTF rows", models));
  }
  auto structure = reader::lower(std::move(*file), bounded);
  // What the read freed on its way (the bond list, the sort's buffers, the
  // decoded values) goes back too, rather than stay beside the structure.
  give_back_free_memory(input_size);
  return structure;
}

}  // namespace trevanix::pdb::mmtf
