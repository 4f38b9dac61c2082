// JsonError: what the JSON reader or writer reports when it fails.
#pragma once

#include <cstdint>
#include <string>

namespace vexora::api {

struct JsonError {
  std::string message;
  std::uint64_t line = 0;    // from 1; 0 when the error carries no position
  std::uint64_t column = 0;  // bytes within the line
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// "{message} at line {line} column {column}", or the message alone when the
// line is 0.
std::string to_string(const JsonError& error);

}  // namespace vexora::api
