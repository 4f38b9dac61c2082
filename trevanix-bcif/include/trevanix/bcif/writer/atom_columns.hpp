// The open "columns" array of the "_atom_site" category while it is being
// streamed. The array header announcing every column is already written, so
// each column must arrive complete, in order, with the category's row count;
// it is written and released before the next one is built.
#pragma once

#include <cstdint>

#include "trevanix/bcif/writer/consuming.hpp"
#include "trevanix/bcif/writer/projection_reason.hpp"
#include "trevanix/bcif/writer/writer_findings.hpp"

namespace trevanix::bcif::writer {

inline constexpr std::uint64_t kAtomSiteColumnCount = 20;

template <class Sink>
class AtomColumns {
 public:
  AtomColumns(Serializer<Sink>& serializer, std::uint64_t row_count)
      : serializer_(&serializer), row_count_(row_count) {}

  // Writes `column`, which its builder finished after `rows` rows. A column
  // of another length is refused with the projection finding: the rows of
  // the category would no longer line up.
  WriteResult<void> push(document::EncodedColumn column, std::uint64_t rows) {
    if (rows != row_count_) {
      return trevanix::core::err(writer_error_of(
          projection_diagnostic(reason::ColumnRowMismatch{std::move(column.name), rows, row_count_})));
    }
    if (written_ == kAtomSiteColumnCount) return trevanix::core::err(count_error());
    auto r = serialize(*serializer_, Consuming<document::EncodedColumn>(std::move(column)));
    if (!r) return trevanix::core::err(writer_error_of(encoding_diagnostic(r.error())));
    ++written_;
    return {};
  }

  std::uint64_t row_count() const { return row_count_; }
  std::uint64_t written() const { return written_; }

  // Fails unless exactly the announced number of columns was written.
  WriteResult<void> close() const {
    if (written_ != kAtomSiteColumnCount) return trevanix::core::err(count_error());
    return {};
  }

 private:
  WriteError count_error() const {
    return writer_error_of(
        encoding_diagnostic(WriteError{"atom-site columns do not match the announced count of 20"}));
  }

  Serializer<Sink>* serializer_;
  std::uint64_t row_count_;
  std::uint64_t written_ = 0;
};

}  // namespace trevanix::bcif::writer
