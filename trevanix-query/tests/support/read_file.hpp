// Reads a file of the shared test data with the reader its name calls for.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "trevanix/cif/reader/read.hpp"
#include "trevanix/core/io/read_options.hpp"
#include "trevanix/pdb/pdb/read.hpp"

namespace trevanix::query::testing {

// Test files are loaded whole as text, and the name's suffix then decides which reader parses
// them. A file that cannot be opened gives an empty string rather than an error.
inline std::string file_text(const std::string& name) {
  std::ifstream in(std::string(VX_TESTDATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool ends_with(const std::string& s, std::string_view suffix) {
  // The size is checked first because the unsigned subtraction would wrap for a name shorter than
  // the suffix.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The files the readers on this branch can read.
inline bool readable(const std::string& name) {
  return ends_with(name, ".cif") || ends_with(name, ".pdb") || ends_with(name, ".pqr");
}

inline std::optional<core::Structure> read_structure(const std::string& name) {
  const std::string text = file_text(name);
  core::ReadOptions options;
  if (ends_with(name, ".cif")) {
    auto r = cif::read_with_metadata(text, options);
    if (!r) return std::nullopt;
    return std::move(r->structure);
  }
  const core::Format dialect = ends_with(name, ".pqr") ? core::Format::Pqr : core::Format::Pdb;
  auto r = pdb::read_as(std::string_view(text), options, dialect);
  if (!r) return std::nullopt;
  return std::move(r->structure);
}

}  // namespace trevanix::query::testing
