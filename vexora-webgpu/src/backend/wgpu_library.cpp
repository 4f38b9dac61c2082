/*
 * Opens a WebGPU implementation at run time, fills a table of function pointers from it, and turns
 * WebGPU string views into C++ strings. load succeeds only if the file opens, each listed entry
 * point is found and the reported version equals kWgpuNativeVersion. Otherwise the caller gets a
 * runtime error that names the path and the reason.
 */
#include "vexora/webgpu/backend/wgpu_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace vexora::webgpu {

using trevanix::core::err;

gpu::GpuResult<SharedWgpuLibrary> WgpuLibrary::load(const std::string& path) {
  auto fail = [&path](const std::string& why) {
    return err(gpu::GpuError::runtime("WebGPU implementation " + path + " could not be loaded: " +
                                      why));
  };
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(why != nullptr ? why : "unknown loader error");
  }
  auto library = std::make_shared<WgpuLibrary>();
  library->path_ = path;
// The return leaves load itself, at the first name that does not resolve.
#define VX_WGPU_RESOLVE(name)                                                    \
  library->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (library->name == nullptr) return fail("missing entry point " #name);
  VX_WGPU_FUNCTIONS(VX_WGPU_RESOLVE)
#undef VX_WGPU_RESOLVE
  const std::uint32_t version = library->wgpuGetVersion();
  if (version != kWgpuNativeVersion) {
    char text[96];
    std::snprintf(text, sizeof text, "version %#x, built for %#x", version, kWgpuNativeVersion);
    return fail(text);
  }
  return SharedWgpuLibrary(std::move(library));
}

std::string_view text_of(WGPUStringView view) {
  if (view.data == nullptr) return {};
  // WGPU_STRLEN marks null-terminated text, whose length is found by scanning.
  if (view.length == WGPU_STRLEN) return std::string_view(view.data);
  return std::string_view(view.data, view.length);
}

std::string to_string(WGPUStringView view) { return std::string(text_of(view)); }

}  // namespace vexora::webgpu
