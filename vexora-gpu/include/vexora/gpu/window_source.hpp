// WindowSource: how a caller with a window would hand it in for presentation.
// Nothing in the system implements it; every renderer is off-screen. Device
// opening uses only the two handles.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vexora::gpu {

// The platform's raw window handle; which fields count depends on `kind`.
struct RawWindowHandle {
  enum class Kind : std::uint8_t { Xlib, Xcb, Wayland, MetalLayer };
  Kind kind = Kind::Xlib;
  std::uint64_t window = 0;  // Xlib and XCB window ids
  void* surface = nullptr;   // Wayland wl_surface, or the CAMetalLayer
};

// The platform's raw display handle.
struct RawDisplayHandle {
  enum class Kind : std::uint8_t { None, Xlib, Xcb, Wayland };
  Kind kind = Kind::None;
  void* display = nullptr;  // Xlib Display, xcb_connection_t or wl_display
  int screen = 0;
};

// Shared between threads by reference counting; implementations must be
// thread-safe.
class WindowSource {
 public:
  virtual ~WindowSource() = default;
  virtual RawWindowHandle raw_window_handle() const = 0;
  virtual RawDisplayHandle raw_display_handle() const = 0;
  virtual std::string debug_description() const = 0;
};

using SharedWindowSource = std::shared_ptr<const WindowSource>;

}  // namespace vexora::gpu
