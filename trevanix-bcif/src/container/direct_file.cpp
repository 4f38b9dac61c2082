/*
 * Parses a MessagePack buffer into a tree of file, blocks, categories, columns and data by
 * recursive descent. Each level takes a head token from the shared reader and hands it to
 * read_record, which accepts a map or an array and calls back with a field index; lists go through
 * read_sequence, which calls the reader of the next level down. The first error is passed up
 * unchanged and becomes a diagnostic in parse. Column payloads stay views into the input, so the
 * buffer must outlive the parsed tree, while names and headers are copied.
 */
#include "trevanix/bcif/container/direct_file.hpp"

#include <array>

namespace trevanix::bcif {

using msgpack::Error;
using msgpack::Kind;
using msgpack::Reader;
using msgpack::Token;
using trevanix::core::Code;
using trevanix::core::Diagnostic;
using trevanix::core::err;
template <class T>
using FileResult = msgpack::Result<T>;

namespace {

// Describes one record to read_record. For maps `required` decides what may be absent, for arrays
// `min_elements` does; the texts only shape error messages.
struct RecordShape {
  std::string_view expected;  // "struct DirectFile"
  std::span<const std::string_view> fields;
  std::string_view length_text;
  std::size_t min_elements;    // fewer array elements fail
  std::size_t required;        // the first `required` fields must be given
  std::string_view first_field_expected;  // what the first field wants
};

FileResult<Token> next(Reader& r) { return r.next(); }

// Reads a record from a map or an array (or a bin, read as an array of its
// bytes). `read_field(index, reader)` reads one field value.
template <class F>
FileResult<void> read_record(Reader& r, const Token& head, const RecordShape& shape,
                             F&& read_field) {
  const std::size_t n_fields = shape.fields.size();
  if (head.kind == Kind::Map) {
    // Four slots cap the number of fields a shape may have; the widest shape here has three. A
    // larger record needs a larger array.
    std::array<bool, 4> seen{};
    for (std::uint32_t i = 0; i < head.count; ++i) {
      auto key = next(r);
      if (!key) return err(std::move(key).error());
      std::optional<std::size_t> field;
      // A key may be the field's name, as text or raw bytes, or its position as an unsigned
      // integer: key 1 in a column means "data".
      if (key->kind == Kind::Str || key->kind == Kind::Bin) {
        const std::string_view name = msgpack::as_text(key->bytes);
        for (std::size_t f = 0; f < n_fields; ++f) {
          if (shape.fields[f] == name) field = f;
        }
      } else if (key->is_unsigned_form()) {
        if (key->uint < n_fields) field = static_cast<std::size_t>(key->uint);
      } else {
        return err(msgpack::invalid_type(key->describe(), msgpack::expected::kFieldIdentifier));
      }
      if (!field) {
        // The value of an unknown key still has to be consumed, otherwise the loop would take it
        // for the next key. An integer key past the last field lands here too.
        if (auto s = r.skip(); !s) return err(std::move(s).error());
        continue;
      }
      // Checked before the value is read, so a repeated field cannot overwrite the first one.
      if (seen[*field]) return err(msgpack::duplicate_field(shape.fields[*field]));
      seen[*field] = true;
      if (auto v = read_field(*field, r); !v) return err(std::move(v).error());
    }
    // Gives back the nesting level that next() took for this map. Error paths skip this, since the
    // parse is abandoned then.
    r.leave();
    for (std::size_t f = 0; f < shape.required; ++f) {
      if (!seen[f]) return err(msgpack::missing_field(shape.fields[f]));
    }
    return {};
  }
  if (head.kind == Kind::Array) {
    const std::size_t n = head.count;
    // Elements are read before the count is judged, so a bad element is reported ahead of a bad
    // length. For a column, 2 elements leave the mask unset, 1 element gives "invalid length 1",
    // and 4 elements fail after three are read, with "expected 3".
    for (std::size_t f = 0; f < n && f < n_fields; ++f) {
      if (auto v = read_field(f, r); !v) return err(std::move(v).error());
    }
    if (n < shape.min_elements) return err(msgpack::invalid_length(n, shape.length_text));
    if (n > n_fields) return err(msgpack::incorrect_array_length(n_fields));
    r.leave();
    return {};
  }
  if (head.kind == Kind::Bin) {
    // A bin reads as an array of its bytes: the first byte is an integer
    // where the first field is due.
    if (head.bytes.empty()) return err(msgpack::invalid_length(0, shape.length_text));
    return err(msgpack::invalid_type(msgpack::describe_integer(std::uint64_t{head.bytes[0]}),
                                     shape.first_field_expected));
  }
  // Text is never a record, but malformed UTF-8 is reported as such rather than as a type
  // mismatch.
  if (head.kind == Kind::Str) {
    if (auto bad = msgpack::validate_utf8(head.bytes)) return err(msgpack::invalid_utf8(*bad));
  }
  return err(msgpack::invalid_type(head.describe(), shape.expected));
}

// A sequence from an array, or from a bin whose bytes would be its elements.
template <class T, class F>
FileResult<std::vector<T>> read_sequence(Reader& r, std::string_view element_expected,
                                         F&& read_element) {
  auto head = next(r);
  if (!head) return err(std::move(head).error());
  if (head->kind == Kind::Array) {
    std::vector<T> out;
    // The count comes from the input and may be far larger than the data behind it, so the hint
    // bounds the allocation; push_back grows the vector if the hint was too low.
    out.reserve(r.reserve_hint(head->count, sizeof(T)));
    for (std::uint32_t i = 0; i < head->count; ++i) {
      auto e = read_element(r);
      if (!e) return err(std::move(e).error());
      out.push_back(std::move(e).value());
    }
    // Pairs with the level next() opened for this array, so that sibling arrays do not add up
    // towards the depth limit.
    r.leave();
    return out;
  }
  if (head->kind == Kind::Bin) {
    // With no bytes there is no element of the wrong type, so an empty bin passes as an empty
    // sequence; a non-empty one fails on its first byte.
    if (head->bytes.empty()) return std::vector<T>{};
    return err(msgpack::invalid_type(msgpack::describe_integer(std::uint64_t{head->bytes[0]}), element_expected));
  }
  if (head->kind == Kind::Str) {
    if (auto bad = msgpack::validate_utf8(head->bytes)) return err(msgpack::invalid_utf8(*bad));
  }
  return err(msgpack::invalid_type(head->describe(), msgpack::expected::kSequence));
}

// Accepts text or bin and copies the bytes, so the result does not depend on the input buffer.
// Both must be valid UTF-8, but the errors differ: text gives the UTF-8 detail, a bin gives
// "invalid value: byte array".
FileResult<void> read_owned_text(Reader& r, std::string& out) {
  auto t = next(r);
  if (!t) return err(std::move(t).error());
  if (t->kind == Kind::Str || t->kind == Kind::Bin) {
    if (auto bad = msgpack::validate_utf8(t->bytes)) {
      if (t->kind == Kind::Str) return err(msgpack::invalid_utf8(*bad));
      return err(msgpack::invalid_value(t->describe(), msgpack::expected::kString));
    }
    out.assign(msgpack::as_text(t->bytes));
    return {};
  }
  return err(msgpack::invalid_type(t->describe(), msgpack::expected::kString));
}

// Any integer encoding will do as long as the value is not negative: -1 is an invalid value, while
// 3.0 is an invalid type.
FileResult<void> read_row_count(Reader& r, std::uint64_t& out) {
  auto t = next(r);
  if (!t) return err(std::move(t).error());
  if (t->kind != Kind::Int) return err(msgpack::invalid_type(t->describe(), msgpack::expected::kUsize));
  auto v = t->as_u64();
  if (!v) return err(msgpack::invalid_value(t->describe(), msgpack::expected::kUsize));
  out = *v;
  return {};
}

// Stores a view into the reader's input, not a copy. Text is accepted as well and its bytes are
// not checked for UTF-8, since the payload is treated as raw.
FileResult<void> read_bytes_view(Reader& r, std::span<const std::uint8_t>& out) {
  auto t = next(r);
  if (!t) return err(std::move(t).error());
  if (t->kind != Kind::Str && t->kind != Kind::Bin) {
    return err(msgpack::invalid_type(t->describe(), "a borrowed byte array"));
  }
  out = t->bytes;
  return {};
}

// The order of these names matters: a name's position is its array index, its integer map key and
// the `f` passed to the callback. The same holds for the other field lists below.
constexpr std::array<std::string_view, 2> kDataFields = {"encoding", "data"};
constexpr RecordShape kDataShape{"struct DirectData", kDataFields, "struct DirectData with 2 elements", 2, 2,
                                 msgpack::expected::kSequence};

// Takes a head that was already read, because read_column must look at that token first to spot a
// nil mask.
FileResult<DirectData> read_data(Reader& r, const Token& head) {
  DirectData d;
  auto ok = read_record(r, head, kDataShape, [&](std::size_t f, Reader& rr) -> FileResult<void> {
    if (f == 0) {
      auto chain = read_encoding_chain(rr);
      if (!chain) return err(std::move(chain).error());
      d.encoding = std::move(chain).value();
      return {};
    }
    return read_bytes_view(rr, d.data);
  });
  if (!ok) return err(std::move(ok).error());
  return d;
}

constexpr std::array<std::string_view, 3> kColumnFields = {"name", "data", "mask"};
// Both limits are 2 although there are three fields, which makes the trailing mask optional in
// maps and arrays alike.
constexpr RecordShape kColumnShape{"struct DirectColumn", kColumnFields, "struct DirectColumn with 3 elements", 2, 2,
                                   msgpack::expected::kString};

FileResult<DirectColumn> read_column(Reader& r) {
  auto head = next(r);
  if (!head) return err(std::move(head).error());
  DirectColumn c;
  auto ok = read_record(r, *head, kColumnShape, [&](std::size_t f, Reader& rr) -> FileResult<void> {
    if (f == 0) return read_owned_text(rr, c.name);
    auto t = next(rr);
    if (!t) return err(std::move(t).error());
    // Nil is accepted for the mask alone. A nil "data" goes on to read_data and fails there as an
    // invalid type.
    if (f == 2 && t->kind == Kind::Nil) {
      c.mask.reset();
      return {};
    }
    // The mask is created only after its data has been read in full, so a failure never leaves an
    // empty one behind.
    auto d = read_data(rr, *t);
    if (!d) return err(std::move(d).error());
    (f == 1 ? c.data : c.mask.emplace()) = std::move(d).value();
    return {};
  });
  if (!ok) return err(std::move(ok).error());
  return c;
}

constexpr std::array<std::string_view, 3> kCategoryFields = {"name", "rowCount", "columns"};
constexpr RecordShape kCategoryShape{"struct DirectCategory", kCategoryFields,
                                     "struct DirectCategory with 3 elements", 3, 3, msgpack::expected::kString};

FileResult<DirectCategory> read_category(Reader& r) {
  auto head = next(r);
  if (!head) return err(std::move(head).error());
  DirectCategory c;
  auto ok =
      read_record(r, *head, kCategoryShape, [&](std::size_t f, Reader& rr) -> FileResult<void> {
        if (f == 0) return read_owned_text(rr, c.name);
        if (f == 1) return read_row_count(rr, c.row_count);
        // read_column runs once per element and consumes exactly one value on success, which keeps
        // the reader aligned on the next column.
        auto cols = read_sequence<DirectColumn>(rr, "struct DirectColumn", read_column);
        if (!cols) return err(std::move(cols).error());
        c.columns = std::move(cols).value();
        return {};
      });
  if (!ok) return err(std::move(ok).error());
  return c;
}

constexpr std::array<std::string_view, 2> kBlockFields = {"header", "categories"};
constexpr RecordShape kBlockShape{"struct DirectBlock", kBlockFields, "struct DirectBlock with 2 elements", 2, 2,
                                  msgpack::expected::kString};

FileResult<DirectBlock> read_block(Reader& r) {
  auto head = next(r);
  if (!head) return err(std::move(head).error());
  DirectBlock b;
  auto ok = read_record(r, *head, kBlockShape, [&](std::size_t f, Reader& rr) -> FileResult<void> {
    if (f == 0) return read_owned_text(rr, b.header);
    auto cats = read_sequence<DirectCategory>(rr, "struct DirectCategory", read_category);
    if (!cats) return err(std::move(cats).error());
    b.categories = std::move(cats).value();
    return {};
  });
  if (!ok) return err(std::move(ok).error());
  return b;
}

constexpr std::array<std::string_view, 1> kFileFields = {"dataBlocks"};
constexpr RecordShape kFileShape{"struct DirectFile", kFileFields, "struct DirectFile with 1 element", 1, 1,
                                 msgpack::expected::kSequence};

FileResult<DirectFile> read_file(Reader& r) {
  auto head = next(r);
  if (!head) return err(std::move(head).error());
  DirectFile file;
  // The shape has a single field, so the index can only be 0 and is ignored.
  auto ok = read_record(r, *head, kFileShape, [&](std::size_t, Reader& rr) -> FileResult<void> {
    auto blocks = read_sequence<DirectBlock>(rr, "struct DirectBlock", read_block);
    if (!blocks) return err(std::move(blocks).error());
    file.data_blocks = std::move(blocks).value();
    return {};
  });
  if (!ok) return err(std::move(ok).error());
  return file;
}

}  // namespace

// The code is picked by searching the message text. The phrase is the one msgpack::unknown_variant
// writes, so rewording it there would turn those errors from 1402 into 1401.
Diagnostic container_error(const Error& error) {
  const Code code = error.text.find("unknown variant") != std::string::npos ? Code::E(1402) : Code::E(1401);
  return Diagnostic(code).with_message(error.text);
}

// The reader lives only for this call, but the returned tree keeps spans into `input`; the caller
// must keep that buffer alive and unchanged while using the data.
trevanix::core::Result<DirectFile, Diagnostic> parse(std::span<const std::uint8_t> input) {
  Reader reader(input);
  auto file = read_file(reader);
  if (!file) return err(container_error(file.error()));
  return std::move(file).value();
}

}  // namespace trevanix::bcif
