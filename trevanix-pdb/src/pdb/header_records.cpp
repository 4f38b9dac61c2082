/*
 * Tells metadata record names from others with a table built at compile time, and joins text
 * fragments with a space between them.
 */
#include "trevanix/pdb/pdb/header_records.hpp"

#include <algorithm>
#include <array>

namespace trevanix::pdb {
namespace {

// Sorted, so a lookup is one binary search.
constexpr std::array<std::string_view, 42> kKeptRecords = [] {
  // The order here is free, as the sort follows; a further name needs both array sizes raised.
  std::array<std::string_view, 42> names = {
      "HET",    "JRNL",   "LINK",   "SITE",   "TITLE",  "SPLIT",  "DBREF",  "HELIX",  "SHEET",
      "HEADER", "OBSLTE", "CAVEAT", "COMPND", "SOURCE", "KEYWDS", "EXPDTA", "NUMMDL", "MDLTYP",
      "AUTHOR", "REVDAT", "SPRSDE", "REMARK", "DBREF1", "DBREF2", "SEQADV", "SEQRES", "MODRES",
      "HETNAM", "HETSYN", "FORMUL", "SSBOND", "CISPEP", "CRYST1", "ORIGX1", "ORIGX2", "ORIGX3",
      "SCALE1", "SCALE2", "SCALE3", "MTRIX1", "MTRIX2", "MTRIX3"};
  std::sort(names.begin(), names.end());
  return names;
}();

}  // namespace

bool is_metadata_record(std::string_view record) {
  // The table's shortest name is HET and its longest have six letters.
  if (record.size() < 3 || record.size() > 6) return false;
  return std::binary_search(kKeptRecords.begin(), kKeptRecords.end(), record);
}

namespace metadata {

// An empty text adds no space: "A", "" and "B" appended to an unset target give "A B".
void append(core::SharedText& target, std::string_view text) {
  if (text.empty()) return;
  const bool first = !target.has_value();
  std::string& joined = target.edit();
  if (!first) joined.push_back(' ');
  joined.append(text);
}

}  // namespace metadata

}  // namespace trevanix::pdb
