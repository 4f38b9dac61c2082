// Why a SMARTS text did not parse, and where.
#pragma once

#include <cstdint>
#include <string>

namespace trevanix::chem {

struct SmartsError {
  std::uint64_t offset = 0;  // bytes into the whole text handed to the parser
  std::string message;

  // "SMARTS error at byte {offset}: {message}", the form selection findings quote.
  std::string text() const;

  friend bool operator==(const SmartsError&, const SmartsError&) = default;
};

}  // namespace trevanix::chem
