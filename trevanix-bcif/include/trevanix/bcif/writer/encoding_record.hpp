// How encoding steps and encoded payloads are written: the step's "kind"
// first, then every field of that kind in a fixed order, none ever omitted.
// The same code serves the file (map form) and the size accounting (compact
// form), so a measured size is exactly what the compact bytes would be.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "trevanix/bcif/codec/encoding.hpp"
#include "trevanix/bcif/writer/encoded_data.hpp"
#include "trevanix/bcif/writer/serializer.hpp"
#include "trevanix/bcif/writer/sink.hpp"

namespace trevanix::bcif::writer {

template <class Sink>
WriteResult<void> serialize_chain(Serializer<Sink>& s, std::span<const Encoding> chain);

template <class Sink>
WriteResult<void> serialize_encoding(Serializer<Sink>& s, const Encoding& step) {
  return std::visit(
      [&](const auto& v) -> WriteResult<void> {
        using T = std::decay_t<decltype(v)>;
        WriteResult<void> r;
        auto field = [&](std::string_view name, auto&& write) {
          if (r) r = s.key(name);
          if (r) r = write();
        };
        auto type_code = [](DataType t) { return static_cast<std::uint64_t>(t); };
        constexpr std::uint64_t fields = std::is_same_v<T, ByteArray>              ? 2
                                         : std::is_same_v<T, FixedPoint>           ? 3
                                         : std::is_same_v<T, IntervalQuantization> ? 5
                                         : std::is_same_v<T, RunLength>            ? 3
                                         : std::is_same_v<T, Delta>                ? 3
                                         : std::is_same_v<T, IntegerPacking>       ? 4
                                                                                   : 5;
        r = s.record(fields);
        field("kind", [&] { return s.str(step.kind_name()); });
        if constexpr (std::is_same_v<T, ByteArray>) {
          field("type", [&] { return s.uint(type_code(v.type)); });
        } else if constexpr (std::is_same_v<T, FixedPoint>) {
          field("factor", [&] { return s.f64(v.factor); });
          field("srcType", [&] { return s.uint(type_code(v.src_type)); });
        } else if constexpr (std::is_same_v<T, IntervalQuantization>) {
          field("min", [&] { return s.f64(v.min); });
          field("max", [&] { return s.f64(v.max); });
          field("numSteps", [&] { return s.uint(v.num_steps); });
          field("srcType", [&] { return s.uint(type_code(v.src_type)); });
        } else if constexpr (std::is_same_v<T, RunLength>) {
          field("srcType", [&] { return s.uint(type_code(v.src_type)); });
          field("srcSize", [&] { return s.uint(v.src_size); });
        } else if constexpr (std::is_same_v<T, Delta>) {
          field("origin", [&] { return s.sint(v.origin); });
          field("srcType", [&] { return s.uint(type_code(v.src_type)); });
        } else if constexpr (std::is_same_v<T, IntegerPacking>) {
          field("byteCount", [&] { return s.uint(v.byte_count); });
          field("isUnsigned", [&] { return s.boolean(v.is_unsigned); });
          field("srcSize", [&] { return s.uint(v.src_size); });
        } else {
          field("dataEncoding",
                [&] { return serialize_chain(s, std::span<const Encoding>(v.data_encoding)); });
          field("stringData", [&] { return s.str(v.string_data); });
          field("offsetEncoding",
                [&] { return serialize_chain(s, std::span<const Encoding>(v.offset_encoding)); });
          field("offsets", [&] { return s.bin(v.offsets); });
        }
        return r;
      },
      step.variant());
}

template <class Sink>
WriteResult<void> serialize_chain(Serializer<Sink>& s, std::span<const Encoding> chain) {
  if (auto r = s.array_header(chain.size()); !r) return r;
  for (const Encoding& step : chain) {
    if (auto r = serialize_encoding(s, step); !r) return r;
  }
  return {};
}

// {"encoding": chain, "data": bytes}, the data's `length` bytes written
// to the sink by `write_data()` after their bin header.
template <class Sink, class WriteData>
WriteResult<void> serialize_encoded_record(Serializer<Sink>& s, std::span<const Encoding> chain,
                                           std::uint64_t length, WriteData&& write_data) {
  WriteResult<void> r = s.record(2);
  if (r) r = s.key("encoding");
  if (r) r = serialize_chain(s, chain);
  if (r) r = s.key("data");
  if (r) r = s.bin_header(length);
  if (r) r = write_data();
  return r;
}

template <class Sink>
WriteResult<void> serialize_encoded_data(Serializer<Sink>& s, const EncodedData& value) {
  return serialize_encoded_record(
      s, std::span<const Encoding>(value.encoding), value.data.size(),
      [&] { return s.sink().write(value.data.data(), value.data.size()); });
}

// The exact length of the compact form of `value`. Reads the chain and the
// data's length only, never the data bytes, and allocates nothing; the one
// failure is the counter passing 2^64 - 1.
WriteResult<std::uint64_t> compact_size(const EncodedData& value);

// The same for a value that is not built yet: `chain` over `data_length`
// bytes of data. Candidates are measured this way and only the one chosen
// is written out.
WriteResult<std::uint64_t> compact_size_of(std::span<const Encoding> chain,
                                           std::uint64_t data_length);

}  // namespace trevanix::bcif::writer
