/*
 * Turns a JSON error into one message, leaving out the position when line is zero.
 */
#include "vexora/api/json_error.hpp"

namespace vexora::api {

std::string to_string(const JsonError& error) {
  if (error.line == 0) return error.message;
  return error.message + " at line " + std::to_string(error.line) + " column " +
         std::to_string(error.column);
}

}  // namespace vexora::api
