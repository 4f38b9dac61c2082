/*
 * Gives a recursive atom test the behaviour of a plain value though its SmartsPattern lives on the
 * heap: copies clone the whole nested pattern, and equality compares patterns, not pointers. Also
 * renders a parse error as text with its byte offset.
 */
#include "trevanix/chem/smarts_parse/smarts_pattern.hpp"

#include <string>

#include "trevanix/chem/smarts_parse/smarts_error.hpp"

namespace trevanix::chem {

AtomTest::Recursive::Recursive(SmartsPattern pattern)
    : pattern_(std::make_unique<SmartsPattern>(std::move(pattern))) {}

AtomTest::Recursive::Recursive(const Recursive& other)
    : pattern_(std::make_unique<SmartsPattern>(*other.pattern_)) {}

AtomTest::Recursive& AtomTest::Recursive::operator=(const Recursive& other) {
  if (this != &other) {
    // The clone is built before the old pattern is released, so a copy that throws leaves this
    // test unchanged.
    pattern_ = std::make_unique<SmartsPattern>(*other.pattern_);
  }
  return *this;
}

// A moved-from test keeps an empty pattern rather than none, so that every
// Recursive can always be read.
AtomTest::Recursive::Recursive(Recursive&& other) noexcept
    : pattern_(std::move(other.pattern_)) {
  other.pattern_ = std::make_unique<SmartsPattern>();
}

AtomTest::Recursive& AtomTest::Recursive::operator=(Recursive&& other) noexcept {
  // Without this check a self-move would end with the pattern replaced by an empty one.
  if (this != &other) {
    pattern_ = std::move(other.pattern_);
    other.pattern_ = std::make_unique<SmartsPattern>();
  }
  return *this;
}

AtomTest::Recursive::~Recursive() = default;

bool operator==(const AtomTest::Recursive& a, const AtomTest::Recursive& b) {
  return *a.pattern_ == *b.pattern_;
}

std::string SmartsError::text() const {
  return "SMARTS error at byte " + std::to_string(offset) + ": " + message;
}

}  // namespace trevanix::chem
