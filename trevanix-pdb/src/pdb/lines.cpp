#include "trevanix/pdb/pdb/lines.hpp"

#include <cstring>
#include <limits>

#include "trevanix/pdb/pdb/text_field.hpp"

namespace trevanix::pdb {

std::optional<std::variant<Line, core::Diagnostic>> Lines::next() {
  if (rest_.empty()) return std::nullopt;
  const void* feed = std::memchr(rest_.data(), '\n', rest_.size());
  const std::size_t length =
      feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - rest_.data()) : rest_.size();
  std::size_t text_length = length;
  while (text_length > 0 && rest_[text_length - 1] == '\r') --text_length;
  return cut(length, text_length, feed != nullptr);
}

std::optional<std::variant<Line, core::Diagnostic>> Lines::take(std::size_t advance,
                                                                std::size_t text_length) {
  if (advance == 0 || advance > rest_.size()) return next();
  // Only the text's last line may lack a line feed, so the text is read
  // there alone: elsewhere the reader need not touch the line's bytes,
  // which another thread read last and this one's caches do not hold.
  const bool fed = advance < rest_.size() || rest_[advance - 1] == '\n';
  const std::size_t length = fed ? advance - 1 : advance;
  if (text_length > length) return next();
  return cut(length, text_length, fed);
}

std::optional<std::variant<Line, core::Diagnostic>> Lines::cut(std::size_t length,
                                                               std::size_t text_length, bool fed) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (line_number_ == kMax || offset_ > kMax - length - 1) {
    rest_ = {};
    return core::Diagnostic(core::Code::E(1202))
        .with_message("PDB source position exceeds the supported range");
  }
  Line line{rest_.substr(0, text_length), offset_, line_number_, 1};
  rest_.remove_prefix(fed ? length + 1 : length);
  offset_ += length + 1;
  line_number_ += 1;
  return line;
}

std::string_view record_name(std::string_view line) {
  if (line.size() > 6 && (static_cast<unsigned char>(line[6]) & 0xC0) == 0x80) return {};
  return trim(line.substr(0, line.size() < 6 ? line.size() : 6));
}

}  // namespace trevanix::pdb
