// Engine construction and an empty frame on the machine's device (lavapipe
// here). Construction is split into device opening, the GPU scene (the
// frame-uniform workspace, Prepared::create and assemble), the pass registry
// (realtime_passes: every pass's modules and pipelines) and the rest of
// Engine::from_opened, as construction times its steps;
// shader modules and pipelines are counted by the device over from_opened.
// The first GPU objects of a fresh device carry its warm-up, so the steps
// are timed in place; realtime_passes is also timed alone on the warm
// device of a built engine. Then one engine renders an empty
// 1024 x 768 image with 32 samples: the first image (which builds the
// texture pool) and the steady state, with the blocking readback's share.
// Medians of N runs, printed as JSON lines. No bar.
//
// With frames 0 only the construction is measured (a fresh process's
// start-up): the warm registry and the frames are skipped.
//
//   usage: vexora-engine-bench [runs] [frames]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "vexora/render/engine/init.hpp"
#include "vexora/render/engine/realtime_passes.hpp"

namespace {

using vexora::render::Engine;
using vexora::render::EngineConfig;
using Clock = std::chrono::steady_clock;
using Device = Engine::Device;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of every thread of the process, in ms.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "engine bench: %s\n", text.c_str());
  std::exit(1);
}

vexora::gpu::OpenedDevice<Device> open(const vexora::webgpu::SharedWgpuLibrary& library) {
  auto opened = Device::open_blocking(library, vexora::gpu::DeviceOpenOptions{});
  if (!opened.ok()) fail(opened.error().text());
  return std::move(opened).value();
}

struct Construction {
  double open_ms = 0;
  // Device opening and engine construction together: wall and process CPU.
  double startup_ms = 0;
  double startup_cpu_ms = 0;
  double scene_ms = 0;
  double registry_ms = 0;
  double engine_ms = 0;
  std::uint64_t shader_modules = 0;
  std::uint64_t pipelines = 0;
};

Construction construct_once(const vexora::webgpu::SharedWgpuLibrary& library) {
  Construction c;
  const Clock::time_point start = Clock::now();
  const double cpu_start = process_cpu_ms();
  auto opened = open(library);
  c.open_ms = ms_since(start);
  const auto before = opened.device.compilations();
  vexora::render::ConstructionTimes times;
  auto engine = Engine::from_opened(std::move(opened), EngineConfig{}, &times);
  if (!engine.ok()) fail(engine.error().text());
  c.startup_ms = ms_since(start);
  c.startup_cpu_ms = process_cpu_ms() - cpu_start;
  const auto after = engine.value().device.compilations();
  c.scene_ms = static_cast<double>(times.gpu_scene_ns) / 1e6;
  c.registry_ms = static_cast<double>(times.registry_ns) / 1e6;
  c.engine_ms = static_cast<double>(times.total_ns) / 1e6;
  c.shader_modules = after.shader_modules - before.shader_modules;
  c.pipelines = after.pipelines - before.pipelines;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int frames = argc > 2 ? std::max(0, std::atoi(argv[2])) : 10;
  auto loaded = vexora::webgpu::WgpuLibrary::load(VX_WGPU_NATIVE_LIBRARY);
  if (!loaded.ok()) fail(loaded.error().text());
  const vexora::webgpu::SharedWgpuLibrary library = std::move(loaded).value();

  std::vector<double> open_ms, scene_ms, registry_ms, engine_ms, rest_ms, startup_ms,
      startup_cpu_ms;
  Construction last;
  for (int r = 0; r < runs; ++r) {
    last = construct_once(library);
    open_ms.push_back(last.open_ms);
    scene_ms.push_back(last.scene_ms);
    registry_ms.push_back(last.registry_ms);
    engine_ms.push_back(last.engine_ms);
    rest_ms.push_back(std::max(0.0, last.engine_ms - last.scene_ms - last.registry_ms));
    startup_ms.push_back(last.startup_ms);
    startup_cpu_ms.push_back(last.startup_cpu_ms);
  }
  std::printf(
      "{\"bench\": \"engine construction\", \"runs\": %d, \"device_open_ms\": %.2f, "
      "\"gpu_scene_ms\": %.2f, \"realtime_passes_ms\": %.3f, \"shader_modules\": %llu, "
      "\"pipelines\": %llu, \"rest_ms\": %.2f, \"from_opened_ms\": %.2f, "
      "\"startup_ms\": %.2f, \"startup_cpu_ms\": %.2f}\n",
      runs, median(open_ms), median(scene_ms), median(registry_ms),
      static_cast<unsigned long long>(last.shader_modules),
      static_cast<unsigned long long>(last.pipelines), median(rest_ms), median(engine_ms),
      median(startup_ms), median(startup_cpu_ms));
  if (frames == 0) return 0;

  {
    // realtime_passes alone, on the warm device of a built engine.
    auto engine = Engine::from_opened(open(library), EngineConfig{});
    if (!engine.ok()) fail(engine.error().text());
    const Engine& e = engine.value();
    std::vector<double> passes_ms;
    for (int r = 0; r < runs; ++r) {
      const Clock::time_point start = Clock::now();
      auto built = vexora::render::realtime_passes(e.device, e.output_format, e.scene, e.plan);
      if (!built.ok()) fail(built.error().text());
      passes_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("{\"bench\": \"realtime_passes\", \"runs\": %d, \"warm_ms\": %.3f}\n", runs,
                median(passes_ms));
  }

  constexpr std::uint32_t kWidth = 1024;
  constexpr std::uint32_t kHeight = 768;
  std::vector<double> first_ms, first_readback_ms, steady_ms, steady_readback_ms, unpack_ms;
  for (int r = 0; r < runs; ++r) {
    auto engine = Engine::from_opened(open(library), EngineConfig{});
    if (!engine.ok()) fail(engine.error().text());
    const vexora::core::Scene scene;
    const auto camera = vexora::render::testing::empty_scene_camera(static_cast<float>(kWidth) /
                                                                    static_cast<float>(kHeight));
    for (int f = 0; f <= frames; ++f) {
      vexora::render::testing::FrameTimes times;
      auto image = vexora::render::testing::render_image(engine.value(), scene, camera, kWidth,
                                                         kHeight, &times);
      if (!image.ok()) fail(image.error().text());
      if (image.value().pixels.size() != std::size_t{kWidth} * kHeight * 4) fail("short image");
      const double total = static_cast<double>(times.total_ns) / 1e6;
      const double readback = static_cast<double>(times.readback_ns) / 1e6;
      if (f == 0) {
        first_ms.push_back(total);
        first_readback_ms.push_back(readback);
      } else {
        steady_ms.push_back(total);
        steady_readback_ms.push_back(readback);
        unpack_ms.push_back(static_cast<double>(times.unpack_ns) / 1e6);
      }
    }
  }
  const double steady = median(steady_ms);
  const double steady_readback = median(steady_readback_ms);
  std::printf(
      "{\"bench\": \"empty frame\", \"width\": %u, \"height\": %u, \"samples\": 32, "
      "\"runs\": %d, \"frames\": %d, \"first_ms\": %.2f, \"first_readback_ms\": %.2f, "
      "\"first_readback_share\": %.3f, "
      "\"steady_ms\": %.2f, \"steady_readback_ms\": %.2f, \"steady_unpack_ms\": %.3f, "
      "\"steady_readback_share\": %.3f}\n",
      kWidth, kHeight, runs, frames, median(first_ms), median(first_readback_ms),
      median(first_ms) > 0 ? median(first_readback_ms) / median(first_ms) : 0.0, steady,
      steady_readback, median(unpack_ms), steady > 0 ? steady_readback / steady : 0.0);
  return 0;
}
