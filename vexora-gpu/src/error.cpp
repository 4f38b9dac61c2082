/*
 * Builds GpuError values through named factories and turns them into display text. A factory fills
 * the fields its kind uses and leaves the rest empty or 0, and text() picks the wording by kind.
 * Labels and resource or capability names pass through quoted(), while details and compiler
 * messages are appended unescaped.
 */
#include "vexora/gpu/error.hpp"

#include <utility>

namespace vexora::gpu {

GpuError::GpuError(Kind kind, std::string subject, std::string message, std::uint64_t limit)
    : kind_(kind), subject_(std::move(subject)), message_(std::move(message)), limit_(limit) {}

GpuError GpuError::adapter_not_found(std::string detail) {
  return GpuError(Kind::AdapterNotFound, std::move(detail), {}, 0);
}
GpuError GpuError::surface_creation(std::string detail) {
  return GpuError(Kind::SurfaceCreation, std::move(detail), {}, 0);
}
GpuError GpuError::device_request(std::string detail) {
  return GpuError(Kind::DeviceRequest, std::move(detail), {}, 0);
}
GpuError GpuError::device_lost() { return GpuError(Kind::DeviceLost, {}, {}, 0); }
GpuError GpuError::surface_unavailable() { return GpuError(Kind::SurfaceUnavailable, {}, {}, 0); }
GpuError GpuError::capability_unavailable(std::string capability) {
  return GpuError(Kind::CapabilityUnavailable, std::move(capability), {}, 0);
}
// The limit travels as a number and is formatted in text(): "buffer" with 256 reads `resource
// "buffer" exceeds device limit 256`.
GpuError GpuError::resource_limit(std::string resource, std::uint64_t limit) {
  return GpuError(Kind::ResourceLimit, std::move(resource), {}, limit);
}
GpuError GpuError::shader_compilation(std::string label, std::string message) {
  return GpuError(Kind::ShaderCompilation, std::move(label), std::move(message), 0);
}
GpuError GpuError::runtime(std::string detail) {
  return GpuError(Kind::Runtime, std::move(detail), {}, 0);
}

std::string GpuError::text() const {
  switch (kind_) {
    case Kind::AdapterNotFound:
      return "no compatible GPU adapter found: " + subject_;
    case Kind::SurfaceCreation:
      return "GPU presentation surface creation failed: " + subject_;
    case Kind::DeviceRequest:
      return "GPU device request failed: " + subject_;
    case Kind::DeviceLost:
      return "device lost";
    case Kind::SurfaceUnavailable:
      return "surface unavailable";
    case Kind::CapabilityUnavailable:
      return "capability " + quoted(subject_) + " unavailable";
    case Kind::ResourceLimit:
      return "resource " + quoted(subject_) + " exceeds device limit " + std::to_string(limit_);
    case Kind::ShaderCompilation:
      return "shader compilation failed in " + quoted(subject_) + ": " + message_;
    case Kind::Runtime:
      return "GPU runtime operation failed: " + subject_;
  }
  // Reached only if kind_ holds none of the listed values; without a default case, compilers can
  // warn when a new Kind is not handled here.
  return {};
}

namespace {

void append_code_point(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[value & 0xFu];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out += digits[--n];
  out += '}';
}

}  // namespace

std::string quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Plain char may be signed; unconverted, bytes from 0x80 up could turn negative and pass the <
    // 0x20 test as control characters.
    const auto c = static_cast<unsigned char>(name[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        // Continues the for loop, not the switch, so the byte is not appended a second time below.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_code_point(out, c);
    } else if (c == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      // The C1 control characters U+0080..U+009F, encoded in UTF-8.
      append_code_point(out, static_cast<unsigned char>(name[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace vexora::gpu
