// Why a PDBML document could not be read, and the same cases as the front
// door reports them (with a failed lowering added).
#pragma once

#include <cstdint>
#include <string>

namespace trevanix::cif {

struct PdbmlError {
  enum class Kind : std::uint8_t {
    Xml = 0,                // detail: the XML reader's description
    Write = 1,              // detail: the output error's text
    NoDatablock = 2,
    InvalidNesting = 3,
    InvalidUtf8 = 4,
    UnsupportedEntity = 5,
  };

  Kind kind = Kind::Xml;
  std::string detail;

  static PdbmlError xml(std::string description) { return PdbmlError{Kind::Xml, std::move(description)}; }
  static PdbmlError of(Kind kind) { return PdbmlError{kind, {}}; }

  std::string text() const;
  friend bool operator==(const PdbmlError&, const PdbmlError&) = default;
};

struct PdbmlReadError {
  enum class Kind : std::uint8_t {
    Xml = 0,
    Write = 1,
    NoDatablock = 2,
    InvalidNesting = 3,
    InvalidUtf8 = 4,
    UnsupportedEntity = 5,
    Lowering = 6,  // count: the findings of the failed lowering
  };

  Kind kind = Kind::Xml;
  std::string detail;
  std::uint64_t count = 0;

  static PdbmlReadError from(const PdbmlError& error) {
    return PdbmlReadError{static_cast<Kind>(error.kind), error.detail, 0};
  }
  static PdbmlReadError lowering(std::uint64_t findings) { return PdbmlReadError{Kind::Lowering, {}, findings}; }

  std::string text() const;
  friend bool operator==(const PdbmlReadError&, const PdbmlReadError&) = default;
};

}  // namespace trevanix::cif
