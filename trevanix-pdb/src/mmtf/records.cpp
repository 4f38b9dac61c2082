/*
 * Decodes the Group and Entity records of MMTF from MessagePack tokens. The two list readers at
 * the end pass each element's head to read_group or read_entity, which take a record as a map or
 * as an array. Both forms meet in one field reader per record, which switches on the field's
 * position in the key table. The caller has already taken the head token, so a function here pulls
 * only what follows it. The first failure is returned at once, leaving the reader partway through
 * the value.
 */
#include <bitset>

#include "mmtf/value_readers.hpp"
#include "trevanix/pdb/mmtf/schema.hpp"

namespace trevanix::pdb::mmtf {

using namespace detail;

namespace {

// The order is part of the format: an index here is also the element position in the array form,
// the integer form of a map key and the case number in read_group_field. For example, "groupName"
// is at index 6, so case 6 fills group_name. Moving an entry means moving its case and checking
// group_field_required.
constexpr std::array<std::string_view, 9> kGroupKeys = {
    "formalChargeList", "atomNameList", "elementList", "bondAtomList", "bondOrderList",
    "bondResonanceList", "groupName", "singleLetterCode", "chemCompType"};
// The same rule of position holds here, with the cases of read_entity_field.
constexpr std::array<std::string_view, 4> kEntityKeys = {"chainIndexList", "description",
                                                         "type", "sequence"};

constexpr std::string_view kGroupExpected = "struct Group";
constexpr std::string_view kEntityExpected = "struct Entity";
// The 9 is plain text, so it has to be kept equal to the size of kGroupKeys by hand.
constexpr std::string_view kGroupLength = "struct Group with 9 elements";

// Positions 2 to 5 have defaults; the other five must be given.
constexpr bool group_field_required(std::size_t i) { return i < 2 || i > 5; }

// Moves a read value into its field, or passes the error on and leaves the field as it was.
template <class T>
DecodeResult<void> assign_field(DecodeResult<T> value, T& slot) {
  if (!value) return err(std::move(value).error());
  slot = std::move(*value);
  return {};
}

DecodeResult<void> read_group_field(mp::Reader& r, Group& g, std::size_t i,
                                    const mp::Token& head) {
  switch (i) {
    case 0:
      return assign_field(read_i32_list(r, head), g.formal_charge_list);
    case 1:
      return assign_field(read_text_list(r, head), g.atom_name_list);
    case 2: {
      // Nil is accepted for this field and clears the list. The field is optional, so its type
      // differs from the reader's result and assign_field could not deduce a single T for both.
      if (head.kind == mp::Kind::Nil) {
        g.element_list.reset();
        return {};
      }
      auto list = read_text_list(r, head);
      if (!list) return err(std::move(list).error());
      g.element_list = std::move(*list);
      return {};
    }
    case 3:
      return assign_field(read_i32_list(r, head), g.bond_atom_list);
    case 4:
      return assign_field(read_i32_list(r, head), g.bond_order_list);
    case 5:
      return assign_field(read_i32_list(r, head), g.bond_resonance_list);
    case 6:
      return assign_field(read_text(r, head), g.group_name);
    case 7:
      return assign_field(read_text(r, head), g.single_letter_code);
    // Both callers keep i below the table size, so only position 8 arrives here.
    default:
      return assign_field(read_text(r, head), g.chem_comp_type);
  }
}

DecodeResult<void> read_entity_field(mp::Reader& r, Entity& e, std::size_t i,
                                     const mp::Token& head) {
  switch (i) {
    case 0:
      return assign_field(read_i32_list(r, head), e.chain_index_list);
    case 1:
      return assign_field(read_text(r, head), e.description);
    case 2:
      return assign_field(read_text(r, head), e.type);
    default:
      return assign_field(read_text(r, head), e.sequence);
  }
}

// The map form shared by both records: keys in any order, unknown keys
// skipped with their values, a field given twice refused before its value
// is read. Returns which fields were given.
template <class Record, std::size_t N, class ReadField>
DecodeResult<std::bitset<N>> read_record_map(mp::Reader& r, std::uint32_t entries, Record& rec,
                                              const std::array<std::string_view, N>& keys,
                                              ReadField read_one) {
  // Bits are kept by position, not by spelling, so "groupName" followed by the integer key 6
  // counts as the same field given twice.
  std::bitset<N> set;
  for (std::uint32_t e = 0; e < entries; ++e) {
    auto index = resolve_key(r, keys);
    if (!index) return err(std::move(index).error());
    if (!index->has_value()) {
      // The value has to be consumed even though it is unused, or the next pass would take it for
      // a key.
      if (auto skipped = r.skip(); !skipped) return err(std::move(skipped).error());
      continue;
    }
    const std::size_t i = **index;
    if (set.test(i)) return err(mp::duplicate_field(keys[i]));
    auto head = r.next();
    if (!head) return err(std::move(head).error());
    if (auto read = read_one(r, rec, i, *head); !read) return err(std::move(read).error());
    set.set(i);
  }
  r.leave();
  return set;
}

DecodeResult<Group> read_group(mp::Reader& r, const mp::Token& head) {
  Group g;
  if (head.kind == mp::Kind::Map) {
    auto set = read_record_map(r, head.count, g, kGroupKeys, read_group_field);
    if (!set) return err(std::move(set).error());
    // Runs in table order, so the first required gap is the one reported, whatever order the map
    // used. Fields 2 to 5 that were not given keep what Group's construction left in them.
    for (std::size_t i = 0; i < kGroupKeys.size(); ++i) {
      if (group_field_required(i) && !set->test(i)) return err(mp::missing_field(kGroupKeys[i]));
    }
    return g;
  }
  if (head.kind == mp::Kind::Array) {
    const std::uint32_t n = head.count;
    // With 12 elements only the first 9 are read, and the length is then refused below.
    const std::size_t present = std::min<std::size_t>(n, kGroupKeys.size());
    // The elements that are there are read first, so a wrongly typed one
    // fails before the length does.
    for (std::size_t i = 0; i < present; ++i) {
      auto element = r.next();
      if (!element) return err(std::move(element).error());
      if (auto read = read_group_field(r, g, i, *element); !read) {
        return err(std::move(read).error());
      }
    }
    if (n < kGroupKeys.size()) {
      // Names the first required position that is absent: n = 1 gives 1, while n = 3 passes over
      // 3, 4 and 5 and gives 6. The loop ends by position 8, which is required, so an array
      // shorter than 9 is refused even if only defaults precede the gap.
      std::size_t missing = n;
      while (!group_field_required(missing)) ++missing;
      return err(mp::invalid_length(missing, kGroupLength));
    }
    if (n > kGroupKeys.size()) return err(mp::incorrect_array_length(kGroupKeys.size()));
    r.leave();
    return g;
  }
  if (head.kind == mp::Kind::Bin) {
    // The array form over the value's bytes: the first byte cannot be the
    // list that field 0 wants.
    if (head.bytes.empty()) return err(mp::invalid_length(0, kGroupLength));
    return err(mp::invalid_type(byte_token(head.bytes[0]).describe(), mp::expected::kSequence));
  }
  return err(type_error(head, kGroupExpected));
}

// Unlike a group, an entity has no required field. An empty map, array or bin gives an Entity as
// constructed, and an array of 2 sets just chain_index_list and description.
DecodeResult<Entity> read_entity(mp::Reader& r, const mp::Token& head) {
  Entity e;
  if (head.kind == mp::Kind::Map) {
    auto set = read_record_map(r, head.count, e, kEntityKeys, read_entity_field);
    if (!set) return err(std::move(set).error());
    return e;
  }
  if (head.kind == mp::Kind::Array) {
    const std::uint32_t n = head.count;
    const std::size_t present = std::min<std::size_t>(n, kEntityKeys.size());
    for (std::size_t i = 0; i < present; ++i) {
      auto element = r.next();
      if (!element) return err(std::move(element).error());
      if (auto read = read_entity_field(r, e, i, *element); !read) {
        return err(std::move(read).error());
      }
    }
    if (n > kEntityKeys.size()) return err(mp::incorrect_array_length(kEntityKeys.size()));
    r.leave();
    return e;
  }
  if (head.kind == mp::Kind::Bin) {
    if (head.bytes.empty()) return e;
    return err(mp::invalid_type(byte_token(head.bytes[0]).describe(), mp::expected::kSequence));
  }
  return err(type_error(head, kEntityExpected));
}

}  // namespace

// A bin is also accepted as the list, but its bytes reach read_group as integers, so it succeeds
// only when empty.
DecodeResult<std::vector<Group>> read_mmtf_group_list(mp::Reader& r, const mp::Token& head) {
  return read_list<Group>(r, head, read_group);
}

DecodeResult<std::optional<std::vector<Entity>>> read_mmtf_entity_list(mp::Reader& r,
                                                                      const mp::Token& head) {
  // Nil is a success holding no list, which callers can tell apart from an empty array, a success
  // holding an empty list.
  if (head.kind == mp::Kind::Nil) return std::optional<std::vector<Entity>>();
  auto list = read_list<Entity>(r, head, read_entity);
  if (!list) return err(std::move(list).error());
  return std::optional<std::vector<Entity>>(std::move(*list));
}

}  // namespace trevanix::pdb::mmtf
