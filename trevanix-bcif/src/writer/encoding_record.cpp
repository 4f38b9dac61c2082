/*
 * Measures an encoded record by running the serializer into a byte counter instead of building the
 * output.
 */
#include "trevanix/bcif/writer/encoding_record.hpp"

namespace trevanix::bcif::writer {

WriteResult<std::uint64_t> compact_size(const EncodedData& value) {
  return compact_size_of(value.encoding, value.data.size());
}

WriteResult<std::uint64_t> compact_size_of(std::span<const Encoding> chain,
                                           std::uint64_t data_length) {
  ByteCounter counter;
  Serializer<ByteCounter> s(counter, RecordForm::Compact);
  // The payload is counted from its length alone, with a null pointer for its bytes, so no data is
  // needed here.
  auto r = serialize_encoded_record(s, chain, data_length,
                                    [&] { return counter.write(nullptr, data_length); });
  if (!r) return trevanix::core::err(std::move(r).error());
  return counter.count();
}

}  // namespace trevanix::bcif::writer
