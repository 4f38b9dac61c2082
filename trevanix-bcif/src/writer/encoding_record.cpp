#include "trevanix/bcif/writer/encoding_record.hpp"

namespace trevanix::bcif::writer {

WriteResult<std::uint64_t> compact_size(const EncodedData& value) {
  ByteCounter counter;
  Serializer<ByteCounter> s(counter, RecordForm::Compact);
  if (auto r = serialize_encoded_data(s, value); !r) return trevanix::core::err(std::move(r).error());
  return counter.count();
}

}  // namespace trevanix::bcif::writer
