// GpuError: every failure of the GPU side, as a value with a fixed text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexora::gpu {

class GpuError {
 public:
  // The order is part of the type's meaning (it is the variant index).
  enum class Kind : std::uint8_t {
    AdapterNotFound = 0,
    SurfaceCreation = 1,
    DeviceRequest = 2,
    DeviceLost = 3,
    SurfaceUnavailable = 4,
    CapabilityUnavailable = 5,
    ResourceLimit = 6,
    ShaderCompilation = 7,
    Runtime = 8,
  };

  static GpuError adapter_not_found(std::string detail);
  static GpuError surface_creation(std::string detail);
  static GpuError device_request(std::string detail);
  static GpuError device_lost();
  static GpuError surface_unavailable();
  static GpuError capability_unavailable(std::string capability);
  static GpuError resource_limit(std::string resource, std::uint64_t limit);
  static GpuError shader_compilation(std::string label, std::string message);
  static GpuError runtime(std::string detail);

  Kind kind() const { return kind_; }
  // The text payload: the detail of variants 0, 1, 2 and 8, the capability
  // name, the resource name or the shader label; empty for the others.
  const std::string& subject() const { return subject_; }
  // The compiler message of ShaderCompilation; empty for the others.
  const std::string& message() const { return message_; }
  // The device limit of ResourceLimit; 0 for the others.
  std::uint64_t limit() const { return limit_; }

  // The display text, e.g. `capability "ray query" unavailable`.
  std::string text() const;

  friend bool operator==(const GpuError&, const GpuError&) = default;

 private:
  GpuError(Kind kind, std::string subject, std::string message, std::uint64_t limit);

  Kind kind_;
  std::string subject_;
  std::string message_;
  std::uint64_t limit_ = 0;
};

// A name in double quotes with `"`, `\` and control characters escaped: newline
// as \n, tab as \t, every other control character as \u{hex} (lower case, no
// padding). Names come from labels that callers choose, so a quote or line
// break inside one must not be able to fake the end of the message.
std::string quoted(std::string_view name);

}  // namespace vexora::gpu
