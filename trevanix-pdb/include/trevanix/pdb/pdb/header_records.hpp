// The header section of a PDB file, kept verbatim so that it survives a read
// untouched, and the helpers that interpret the few records read as entry
// metadata.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trevanix/core/structure/extension.hpp"
#include "trevanix/core/structure/shared_text.hpp"

namespace trevanix::pdb {

// The extension key under which a structure carries its header records.
inline constexpr std::string_view kPdbHeadersKey = "trevanix.pdb.headers.v1";

struct PdbHeaderRecord {
  // The trimmed record name, "HET" for a line starting "HET   ".
  std::string record;
  // The whole line as read, without its line feed and final carriage returns.
  std::string text;

  friend bool operator==(const PdbHeaderRecord&, const PdbHeaderRecord&) = default;
};

// The kept records of one structure in file order.
class PdbHeaders final : public core::ExtensionValueOf<PdbHeaders> {
 public:
  PdbHeaders() = default;
  explicit PdbHeaders(std::vector<PdbHeaderRecord> records) : records_(std::move(records)) {}

  const std::vector<PdbHeaderRecord>& records() const { return records_; }

 private:
  std::vector<PdbHeaderRecord> records_;
};

// Whether a record name (already trimmed) names a header record that is kept.
bool is_metadata_record(std::string_view record);

namespace metadata {

// Joins continuation lines: an empty text changes nothing, an absent target
// takes the text, otherwise one space and the text are appended.
void append(core::SharedText& target, std::string_view text);

}  // namespace metadata

}  // namespace trevanix::pdb
