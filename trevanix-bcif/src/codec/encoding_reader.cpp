// Reading encoding chains from MessagePack. A step's entries are held until
// its variant is chosen, because the "kind" entry may stand anywhere in it;
// they are held as byte ranges of the input and only the few the variant
// reads are buffered, so junk entries cost nothing per value they hold.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>

#include "trevanix/bcif/codec/encoding.hpp"

namespace trevanix::bcif {

using msgpack::Error;
using msgpack::IntForm;
using msgpack::Kind;
using msgpack::Reader;
using msgpack::Value;
using trevanix::core::err;
template <class T>
using StepResult = msgpack::Result<T>;

namespace {

constexpr std::string_view kStepExpected = "internally tagged enum Encoding";
constexpr std::string_view kKindExpected = "variant identifier";
constexpr std::string_view kKindIndexExpected = "variant index 0 <= i < 7";

enum class Slot : std::uint8_t {
  Type, Factor, SrcType, Min, Max, NumSteps, SrcSize, Origin, ByteCount, IsUnsigned,
  DataEncoding, StringData, OffsetEncoding, Offsets,
};

constexpr std::string_view slot_name(Slot s) {
  constexpr std::string_view names[] = {"type", "factor", "srcType", "min", "max", "numSteps", "srcSize",
                                        "origin", "byteCount", "isUnsigned", "dataEncoding", "stringData",
                                        "offsetEncoding", "offsets"};
  return names[static_cast<int>(s)];
}

struct Shape {
  std::array<Slot, 4> fields;
  std::size_t count;
  std::string_view length_text;
};

constexpr Shape kShapes[] = {
    {{Slot::Type}, 1, "struct variant Encoding::ByteArray with 1 element"},
    {{Slot::Factor, Slot::SrcType}, 2, "struct variant Encoding::FixedPoint with 2 elements"},
    {{Slot::Min, Slot::Max, Slot::NumSteps, Slot::SrcType}, 4,
     "struct variant Encoding::IntervalQuantization with 4 elements"},
    {{Slot::SrcType, Slot::SrcSize}, 2, "struct variant Encoding::RunLength with 2 elements"},
    {{Slot::Origin, Slot::SrcType}, 2, "struct variant Encoding::Delta with 2 elements"},
    {{Slot::ByteCount, Slot::IsUnsigned, Slot::SrcSize}, 3,
     "struct variant Encoding::IntegerPacking with 3 elements"},
    {{Slot::DataEncoding, Slot::StringData, Slot::OffsetEncoding, Slot::Offsets}, 4,
     "struct variant Encoding::StringArray with 4 elements"},
};

// Every field a step may hold; a variant fills the slots of its shape.
struct Parts {
  DataType type{}, src_type{};
  double factor = 0, min = 0, max = 0;
  std::uint32_t num_steps = 0;
  std::uint64_t src_size = 0;
  std::int64_t origin = 0;
  std::uint8_t byte_count = 0;
  bool is_unsigned = false;
  std::vector<Encoding> data_encoding, offset_encoding;
  std::string string_data;
  std::vector<std::uint8_t> offsets;
};

bool is_str_or_bin(const msgpack::Scalar& v) { return v.kind == Kind::Str || v.kind == Kind::Bin; }

bool bytes_equal(const msgpack::Scalar& v, std::string_view text) { return msgpack::as_text(v.bytes) == text; }

std::optional<EncodingKind> kind_by_name(std::span<const std::uint8_t> bytes) {
  const std::string_view name = msgpack::as_text(bytes);
  for (std::size_t i = 0; i < kEncodingKindNames.size(); ++i) {
    if (kEncodingKindNames[i] == name) return static_cast<EncodingKind>(i);
  }
  return std::nullopt;
}

Error unknown_kind(std::span<const std::uint8_t> bytes) {
  return msgpack::unknown_variant(msgpack::lossy_utf8(bytes), kEncodingKindNames);
}

StepResult<EncodingKind> kind_from_index(const msgpack::Scalar& v) {
  if (v.uint >= kEncodingKindNames.size()) {
    return err(msgpack::invalid_value(msgpack::describe_integer(v.uint), kKindIndexExpected));
  }
  return static_cast<EncodingKind>(v.uint);
}

// A kind read straight from the reader: every unsigned integer form counts.
StepResult<EncodingKind> read_kind(Reader& reader) {
  auto t = reader.next();
  if (!t) return err(std::move(t).error());
  if (t->kind == Kind::Str) {
    if (auto bad = msgpack::validate_utf8(t->bytes)) return err(msgpack::invalid_utf8(*bad));
  }
  if (is_str_or_bin(*t)) {
    if (auto k = kind_by_name(t->bytes)) return *k;
    return err(unknown_kind(t->bytes));
  }
  if (t->is_unsigned_form()) return kind_from_index(*t);
  return err(msgpack::invalid_type(t->describe(), kKindExpected));
}

// Buffered integers accept only the forms that survive buffering as
// unsigned: positive fixint, uint 8 and uint 64.
bool buffered_index_form(const msgpack::Scalar& v) {
  return v.kind == Kind::Int &&
         (v.int_form == IntForm::PosFixint || v.int_form == IntForm::U8 || v.int_form == IntForm::U64);
}

StepResult<EncodingKind> buffered_kind(const Value& v) {
  if (is_str_or_bin(v)) {
    if (auto k = kind_by_name(v.bytes)) return *k;
    return err(unknown_kind(v.bytes));
  }
  if (buffered_index_form(v)) return kind_from_index(v);
  return err(msgpack::invalid_type(v.describe(), kKindExpected));
}

// --- field values -----------------------------------------------------------

StepResult<std::uint64_t> unsigned_in_range(const Value& v, std::uint64_t max,
                                            std::string_view expected) {
  if (v.kind != Kind::Int) return err(msgpack::invalid_type(v.describe(), expected));
  const auto u = v.as_u64();
  if (!u || *u > max) return err(msgpack::invalid_value(v.describe(), expected));
  return *u;
}

StepResult<DataType> data_type(const Value& v) {
  auto code = unsigned_in_range(v, 255, msgpack::expected::kU8);
  if (!code) return err(std::move(code).error());
  if (auto t = data_type_from_code(*code)) return *t;
  return err(msgpack::invalid_value(std::to_string(*code), "one of: 1, 2, 3, 4, 5, 6, 32, 33"));
}

StepResult<double> float64(const Value& v) {
  if (v.kind == Kind::F32 || v.kind == Kind::F64) return v.real;
  if (v.kind == Kind::Int) {
    return v.is_unsigned_form() ? static_cast<double>(v.uint) : static_cast<double>(v.sint);
  }
  return err(msgpack::invalid_type(v.describe(), msgpack::expected::kF64));
}

StepResult<std::int64_t> int64(const Value& v) {
  if (v.kind != Kind::Int) return err(msgpack::invalid_type(v.describe(), msgpack::expected::kI64));
  if (auto i = v.as_i64()) return *i;
  return err(msgpack::invalid_value(v.describe(), msgpack::expected::kI64));
}

StepResult<std::string> text(const Value& v) {
  if (!is_str_or_bin(v)) return err(msgpack::invalid_type(v.describe(), msgpack::expected::kString));
  if (!msgpack::is_utf8(v.bytes)) return err(msgpack::invalid_value(v.describe(), msgpack::expected::kString));
  return std::string(msgpack::as_text(v.bytes));
}

StepResult<std::vector<std::uint8_t>> byte_buffer(const Value& v) {
  if (is_str_or_bin(v)) return std::vector<std::uint8_t>(v.bytes.begin(), v.bytes.end());
  if (v.kind != Kind::Array) return err(msgpack::invalid_type(v.describe(), msgpack::expected::kByteArray));
  std::vector<std::uint8_t> out;
  out.reserve(v.children.size());
  for (const Value& e : v.children) {
    auto b = unsigned_in_range(e, 255, msgpack::expected::kU8);
    if (!b) return err(std::move(b).error());
    out.push_back(static_cast<std::uint8_t>(*b));
  }
  return out;
}

StepResult<std::vector<Encoding>> read_chain(Reader& reader, bool buffered);

bool is_chain_slot(Slot s) { return s == Slot::DataEncoding || s == Slot::OffsetEncoding; }

// `raw`, when not empty, holds the bytes of a chain field's value, read from
// them as a buffered chain would be; `v` is then not looked at.
StepResult<void> assign(Parts& p, Slot slot, const Value& v,
                        std::span<const std::uint8_t> raw = {}) {
  auto fail = [](auto&& r) { return StepResult<void>(err(std::move(r).error())); };
  switch (slot) {
    case Slot::Type:
    case Slot::SrcType: {
      auto r = data_type(v);
      if (!r) return fail(r);
      (slot == Slot::Type ? p.type : p.src_type) = *r;
      return {};
    }
    case Slot::Factor:
    case Slot::Min:
    case Slot::Max: {
      auto r = float64(v);
      if (!r) return fail(r);
      (slot == Slot::Factor ? p.factor : slot == Slot::Min ? p.min : p.max) = *r;
      return {};
    }
    case Slot::NumSteps: {
      auto r = unsigned_in_range(v, UINT32_MAX, msgpack::expected::kU32);
      if (!r) return fail(r);
      p.num_steps = static_cast<std::uint32_t>(*r);
      return {};
    }
    case Slot::SrcSize: {
      auto r = unsigned_in_range(v, UINT64_MAX, msgpack::expected::kUsize);
      if (!r) return fail(r);
      p.src_size = *r;
      return {};
    }
    case Slot::Origin: {
      auto r = int64(v);
      if (!r) return fail(r);
      p.origin = *r;
      return {};
    }
    case Slot::ByteCount: {
      auto r = unsigned_in_range(v, 255, msgpack::expected::kU8);
      if (!r) return fail(r);
      p.byte_count = static_cast<std::uint8_t>(*r);
      return {};
    }
    case Slot::IsUnsigned:
      if (v.kind != Kind::Bool) return err(msgpack::invalid_type(v.describe(), msgpack::expected::kBoolean));
      p.is_unsigned = v.boolean;
      return {};
    case Slot::DataEncoding:
    case Slot::OffsetEncoding: {
      Reader again(raw);
      auto r = raw.empty() ? read_encoding_chain(v) : read_chain(again, true);
      if (!r) return fail(r);
      (slot == Slot::DataEncoding ? p.data_encoding : p.offset_encoding) = std::move(r).value();
      return {};
    }
    case Slot::StringData: {
      auto r = text(v);
      if (!r) return fail(r);
      p.string_data = std::move(r).value();
      return {};
    }
    case Slot::Offsets: {
      auto r = byte_buffer(v);
      if (!r) return fail(r);
      p.offsets = std::move(r).value();
      return {};
    }
  }
  return {};
}

Encoding build(EncodingKind kind, Parts&& p) {
  switch (kind) {
    case EncodingKind::ByteArray: return ByteArray{p.type};
    case EncodingKind::FixedPoint: return FixedPoint{p.factor, p.src_type};
    case EncodingKind::IntervalQuantization: return IntervalQuantization{p.min, p.max, p.num_steps, p.src_type};
    case EncodingKind::RunLength: return RunLength{p.src_type, p.src_size};
    case EncodingKind::Delta: return Delta{p.origin, p.src_type};
    case EncodingKind::IntegerPacking: return IntegerPacking{p.byte_count, p.is_unsigned, p.src_size};
    case EncodingKind::StringArray:
      return StringArray{std::move(p.data_encoding), std::move(p.string_data), std::move(p.offset_encoding),
                         std::move(p.offsets)};
  }
  return ByteArray{};
}

using RawValues = std::span<const std::span<const std::uint8_t>>;

// Map form: the buffered entries other than "kind", as key, value pairs;
// `raws[i]`, when present and not empty, holds the bytes of pair i's value.
StepResult<Encoding> variant_from_entries(EncodingKind kind, std::span<const Value* const> entries,
                                          RawValues raws = {}) {
  const Shape& shape = kShapes[static_cast<int>(kind)];
  Parts parts;
  std::array<bool, 4> seen{};
  for (std::size_t e = 0; e + 1 < entries.size(); e += 2) {
    const Value& key = *entries[e];
    std::optional<std::size_t> field;
    if (is_str_or_bin(key)) {
      for (std::size_t f = 0; f < shape.count; ++f) {
        if (bytes_equal(key, slot_name(shape.fields[f]))) field = f;
      }
    } else if (buffered_index_form(key)) {
      if (key.uint < shape.count) field = static_cast<std::size_t>(key.uint);
    } else {
      return err(msgpack::invalid_type(key.describe(), msgpack::expected::kFieldIdentifier));
    }
    if (!field) continue;  // unknown key: its value is dropped
    if (seen[*field]) return err(msgpack::duplicate_field(slot_name(shape.fields[*field])));
    seen[*field] = true;
    const std::span<const std::uint8_t> raw = e / 2 < raws.size() ? raws[e / 2] : std::span<const std::uint8_t>();
    if (auto r = assign(parts, shape.fields[*field], *entries[e + 1], raw); !r) return err(std::move(r).error());
  }
  for (std::size_t f = 0; f < shape.count; ++f) {
    if (!seen[f]) return err(msgpack::missing_field(slot_name(shape.fields[f])));
  }
  return build(kind, std::move(parts));
}

// Array form: the elements after the kind are the fields in declared order.
// `total` is the number of elements after the kind; only the first ones,
// up to the variant's field count, need be in `elements`.
StepResult<Encoding> variant_from_elements(EncodingKind kind, std::span<const Value> elements,
                                           std::uint64_t total, RawValues raws = {}) {
  const Shape& shape = kShapes[static_cast<int>(kind)];
  Parts parts;
  for (std::size_t f = 0; f < shape.count; ++f) {
    if (f >= total) return err(msgpack::invalid_length(total, shape.length_text));
    const std::span<const std::uint8_t> raw = f < raws.size() ? raws[f] : std::span<const std::uint8_t>();
    if (auto r = assign(parts, shape.fields[f], elements[f], raw); !r) return err(std::move(r).error());
  }
  if (total > shape.count) {
    const std::string expected =
        shape.count == 1 ? std::string("1 element in sequence") : std::to_string(shape.count) + " elements in sequence";
    return err(msgpack::invalid_length(total, expected));
  }
  return build(kind, std::move(parts));
}

StepResult<Encoding> variant_from_elements(EncodingKind kind, std::span<const Value> elements) {
  return variant_from_elements(kind, elements, elements.size());
}

// The field of `shape` that a buffered key names; none for a key that names
// no field of it.
std::optional<std::size_t> field_of(const Shape& shape, const msgpack::Scalar& key) {
  if (is_str_or_bin(key)) {
    for (std::size_t f = 0; f < shape.count; ++f) {
      if (bytes_equal(key, slot_name(shape.fields[f]))) return f;
    }
    return std::nullopt;
  }
  if (key.uint < shape.count) return static_cast<std::size_t>(key.uint);
  return std::nullopt;
}

// A key that fails as a field identifier whatever the kind.
bool invalid_key(const msgpack::Scalar& key) { return !is_str_or_bin(key) && !buffered_index_form(key); }

// A key that names no field of any kind: its entry is dropped whatever the
// kind turns out to be.
bool unknown_to_every_kind(const msgpack::Scalar& key) {
  if (invalid_key(key)) return false;
  for (const Shape& shape : kShapes) {
    if (field_of(shape, key)) return false;
  }
  return true;
}

// One value read from the bytes it was skipped over in; the reader already
// checked them, nesting included, so reading them again cannot fail.
Value value_at(std::span<const std::uint8_t> bytes) {
  Reader again(bytes);
  auto v = msgpack::read_value(again);
  return v ? std::move(v).value() : Value{};
}

// A key read whole when it is a scalar; a container key only ever fails as
// a field identifier, which needs its header alone, so its elements are
// skipped rather than buffered.
StepResult<Value> read_key(Reader& reader) {
  auto head = reader.next();
  if (!head) return err(std::move(head).error());
  if (head->kind != Kind::Array && head->kind != Kind::Map) return msgpack::read_value(reader, *head);
  const std::uint64_t owed = head->kind == Kind::Map ? std::uint64_t{head->count} * 2 : head->count;
  if (auto s = reader.skip_values(owed); !s) return err(std::move(s).error());
  reader.leave();
  Value key;
  static_cast<msgpack::Scalar&>(key) = *head;
  return key;
}

// A kind: read straight from the reader, every unsigned integer form
// counts; `buffered`, it is judged as a buffered value would be.
StepResult<EncodingKind> read_kind_as(Reader& reader, bool buffered) {
  if (!buffered) return read_kind(reader);
  auto v = read_key(reader);
  if (!v) return err(std::move(v).error());
  return buffered_kind(*v);
}

// One step. `buffered`: judged as Encoding::deserialize(const Value&) judges
// a buffered value (the nested chains of a StringArray), without buffering
// more than the variant reads.
StepResult<Encoding> read_step(Reader& reader, bool buffered) {
  auto head = reader.next();
  if (!head) return err(std::move(head).error());
  const msgpack::Token& t = *head;

  if (t.kind == Kind::Map) {
    std::optional<EncodingKind> kind;
    // The entries other than "kind" that some kind could read, in file
    // order: the key buffered (a scalar, or a container's header), the
    // value as the bytes it spans. In place for the few entries a step has.
    struct Held {
      Value key;
      std::span<const std::uint8_t> value;
    };
    constexpr std::size_t kInPlace = 8;
    std::array<Held, kInPlace> in_place;
    std::vector<Held> spilled;
    std::size_t count = 0;
    const auto keep = [&](Held&& h) {
      if (count < kInPlace && spilled.empty()) {
        in_place[count++] = std::move(h);
        return;
      }
      if (spilled.empty()) {
        spilled.reserve(std::max<std::size_t>(reader.reserve_hint(t.count, sizeof(Held)), kInPlace + 1));
        for (std::size_t i = 0; i < count; ++i) spilled.push_back(std::move(in_place[i]));
      }
      spilled.push_back(std::move(h));
      ++count;
    };
    for (std::uint32_t i = 0; i < t.count; ++i) {
      auto key = read_key(reader);
      if (!key) return err(std::move(key).error());
      if (is_str_or_bin(*key) && bytes_equal(*key, "kind")) {
        if (kind) return err(msgpack::duplicate_field("kind"));
        auto k = read_kind_as(reader, buffered);
        if (!k) return err(std::move(k).error());
        kind = *k;
        continue;
      }
      const std::size_t begin = reader.position();
      if (auto skipped = reader.skip(); !skipped) return err(std::move(skipped).error());
      // Entries no variant reads are dropped as they are met: unknown keys
      // (of every kind, or of the kind already read) are ignored, and so is
      // the value of a key that fails as a field identifier.
      if (unknown_to_every_kind(*key)) continue;
      if (kind && !invalid_key(*key) && !field_of(kShapes[static_cast<int>(*kind)], *key)) continue;
      const std::span<const std::uint8_t> value = invalid_key(*key)
                                                       ? std::span<const std::uint8_t>()
                                                       : reader.input().subspan(begin, reader.position() - begin);
      keep(Held{std::move(key).value(), value});
    }
    reader.leave();
    if (!kind) return err(msgpack::missing_field("kind"));
    // Buffered now: the entries of this kind's fields, up to the first that
    // must fail (a key that is no field identifier, or a field met once more
    // than the shape has fields, which repeats one).
    const Shape& shape = kShapes[static_cast<int>(*kind)];
    const Held* const held = spilled.empty() ? in_place.data() : spilled.data();
    // Chain fields stay bytes, read as chains when assigned.
    std::array<Value, 4 + 1> values;
    std::array<std::span<const std::uint8_t>, 4 + 1> raws;
    std::array<const Value*, 2 * (4 + 1)> entries;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count && used < entries.size(); ++i) {
      const bool invalid = invalid_key(held[i].key);
      const std::optional<std::size_t> field = invalid ? std::nullopt : field_of(shape, held[i].key);
      if (!invalid && !field) continue;
      const std::size_t pair = used / 2;
      if (field && is_chain_slot(shape.fields[*field])) {
        raws[pair] = held[i].value;
      } else if (field) {
        values[pair] = value_at(held[i].value);
      }
      entries[used++] = &held[i].key;
      entries[used++] = &values[pair];
      if (invalid || used == 2 * (shape.count + 1)) break;
    }
    return variant_from_entries(*kind, std::span<const Value* const>(entries.data(), used), raws);
  }

  if (t.kind == Kind::Array) {
    if (t.count == 0) {
      reader.leave();
      return err(msgpack::missing_field("kind"));
    }
    auto kind = read_kind_as(reader, buffered);
    if (!kind) return err(std::move(kind).error());
    // Elements past the variant's fields only fail by their number, so they
    // are skipped, not buffered; chain fields stay bytes.
    const Shape& shape = kShapes[static_cast<int>(*kind)];
    std::array<Value, 4> rest;
    std::array<std::span<const std::uint8_t>, 4> raws;
    std::size_t kept = 0;
    for (std::uint32_t i = 1; i < t.count; ++i) {
      const std::size_t begin = reader.position();
      if (kept == shape.count || is_chain_slot(shape.fields[kept])) {
        if (auto skipped = reader.skip(); !skipped) return err(std::move(skipped).error());
        if (kept < shape.count) raws[kept++] = reader.input().subspan(begin, reader.position() - begin);
        continue;
      }
      auto v = msgpack::read_value(reader);
      if (!v) return err(std::move(v).error());
      rest[kept++] = std::move(v).value();
    }
    reader.leave();
    return variant_from_elements(*kind, std::span<const Value>(rest.data(), kept), t.count - 1, raws);
  }

  if (buffered) {
    auto v = msgpack::read_value(reader, t);
    if (!v) return err(std::move(v).error());
    return Encoding::deserialize(*v);
  }
  if (t.kind == Kind::Str) {
    if (auto bad = msgpack::validate_utf8(t.bytes)) return err(msgpack::invalid_utf8(*bad));
  }
  return err(msgpack::invalid_type(t.describe(), kStepExpected));
}

StepResult<std::vector<Encoding>> read_chain(Reader& reader, bool buffered) {
  auto head = reader.next();
  if (!head) return err(std::move(head).error());
  const msgpack::Token& t = *head;
  if (t.kind == Kind::Array) {
    std::vector<Encoding> chain;
    chain.reserve(reader.reserve_hint(t.count, sizeof(Encoding)));
    for (std::uint32_t i = 0; i < t.count; ++i) {
      auto step = read_step(reader, buffered);
      if (!step) return err(std::move(step).error());
      chain.push_back(std::move(step).value());
    }
    reader.leave();
    return chain;
  }
  if (buffered) {
    // Fails as the buffered value would; a map needs its header alone.
    Value v;
    if (t.kind == Kind::Map) {
      if (auto s = reader.skip_values(std::uint64_t{t.count} * 2); !s) return err(std::move(s).error());
      reader.leave();
      static_cast<msgpack::Scalar&>(v) = t;
    } else {
      auto read = msgpack::read_value(reader, t);
      if (!read) return err(std::move(read).error());
      v = std::move(read).value();
    }
    return read_encoding_chain(v);
  }
  if (t.kind == Kind::Bin) {
    if (t.bytes.empty()) return std::vector<Encoding>{};
    // A bin reads as a sequence of its bytes, so its first byte is an
    // integer where a step is due.
    return err(msgpack::invalid_type(msgpack::describe_integer(std::uint64_t{t.bytes[0]}), kStepExpected));
  }
  if (t.kind == Kind::Str) {
    if (auto bad = msgpack::validate_utf8(t.bytes)) return err(msgpack::invalid_utf8(*bad));
  }
  return err(msgpack::invalid_type(t.describe(), msgpack::expected::kSequence));
}

}  // namespace

StepResult<DataType> deserialize_data_type(const Value& value) { return data_type(value); }

StepResult<Encoding> Encoding::deserialize(Reader& reader) { return read_step(reader, false); }

StepResult<Encoding> Encoding::deserialize(const Value& value) {
  if (value.kind == Kind::Map) {
    std::optional<EncodingKind> kind;
    std::vector<const Value*> entries;
    entries.reserve(value.children.size());
    for (std::size_t i = 0; i + 1 < value.children.size(); i += 2) {
      const Value& key = value.children[i];
      if (is_str_or_bin(key) && bytes_equal(key, "kind")) {
        if (kind) return err(msgpack::duplicate_field("kind"));
        auto k = buffered_kind(value.children[i + 1]);
        if (!k) return err(std::move(k).error());
        kind = *k;
        continue;
      }
      entries.push_back(&key);
      entries.push_back(&value.children[i + 1]);
    }
    if (!kind) return err(msgpack::missing_field("kind"));
    return variant_from_entries(*kind, entries);
  }
  if (value.kind == Kind::Array) {
    if (value.children.empty()) return err(msgpack::missing_field("kind"));
    auto kind = buffered_kind(value.children.front());
    if (!kind) return err(std::move(kind).error());
    return variant_from_elements(*kind, std::span<const Value>(value.children).subspan(1));
  }
  return err(msgpack::invalid_type(value.describe(), kStepExpected));
}

StepResult<std::vector<Encoding>> read_encoding_chain(Reader& reader) {
  return read_chain(reader, false);
}

StepResult<std::vector<Encoding>> read_encoding_chain(const Value& value) {
  if (value.kind != Kind::Array) return err(msgpack::invalid_type(value.describe(), msgpack::expected::kSequence));
  std::vector<Encoding> chain;
  chain.reserve(value.children.size());
  for (const Value& v : value.children) {
    auto step = Encoding::deserialize(v);
    if (!step) return err(std::move(step).error());
    chain.push_back(std::move(step).value());
  }
  return chain;
}

}  // namespace trevanix::bcif
