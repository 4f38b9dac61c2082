// The default image of a structure file through the frame driver, on the
// machine's device: tier Standard, 32 samples with the full-quality flag.
// For each scene (a representation of a file) a fresh engine is built (the
// realtime_passes time is its pass registry), then the first image, STEADY
// more images of the same scene (medians), and one diagnostic image whose
// pass nodes are each submitted alone and waited for (per pass and sample:
// wall ms, then CPU ms of the whole process, which on a device that is the
// CPU counts the device's threads and moves less with the machine's load).
// Every image is timed (wall and process CPU) until its RGBA bytes are in
// host memory and then encoded as PNG at zlib level 6; the first image's
// PNG is written to OUT_DIR. Figures are printed as JSON lines, one per
// scene; bench/render_bench.py turns them into the table. No bar here.
//
//   usage: vexora-render-bench OUT_DIR STEADY REPRESENTATION:FILE...
//   REPRESENTATION: cartoon, spacefill, ball_and_stick, licorice, lines, points, surface
//   FILE: an absolute path, or a name inside the test data folder (1aki.cif)
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame_driver.hpp"
#include "support/library_provider.hpp"
#include "vexora/render/engine/init.hpp"
#include "vexora/render/engine/png.hpp"

namespace {

using vexora::render::Engine;
using vexora::render::EngineConfig;
using vexora::render::testing::FrameTimes;
using Clock = std::chrono::steady_clock;
using Device = Engine::Device;

constexpr std::uint32_t kWidth = 1024;
constexpr std::uint32_t kHeight = 768;

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "render bench: %s\n", text.c_str());
  std::exit(1);
}

double ms(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

// CPU time of every thread of the process, in ms.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

vexora::core::RepresentationKind kind_of(std::string_view name) {
  using K = vexora::core::RepresentationKind;
  static const std::map<std::string_view, K> kinds = {
      {"cartoon", K::Cartoon}, {"spacefill", K::Spacefill}, {"ball_and_stick", K::BallAndStick},
      {"licorice", K::Licorice}, {"lines", K::Lines},       {"points", K::Points},
      {"surface", K::Surface}};
  const auto found = kinds.find(name);
  if (found == kinds.end()) fail("unknown representation " + std::string(name));
  return found->second;
}

vexora::core::Scene scene_of(const std::string& path, vexora::core::RepresentationKind kind) {
  const auto provider = std::make_shared<vexora::core::testing::LibraryProvider>(
      vexora::core::testing::read_structure(path), 1);
  if (provider->coordinates().empty()) fail("no atoms read from " + path);
  auto made = vexora::core::Scene::from_source(provider);
  if (!made.ok()) fail(made.error().text());
  vexora::core::Scene scene = std::move(made).value();
  auto all =
      scene.add_structure_selection(vexora::core::StructureHandle{},
                                    vexora::core::AtomSelection::all());
  if (!all.ok()) fail(all.error().text());
  vexora::core::StoredRepresentation stored;
  stored.representation.kind = kind;
  // The sizes the Python forms give by default, so that both benches draw
  // the same image.
  using K = vexora::core::RepresentationKind;
  stored.representation.uniform_radius = 0.18f;  // the bond radius
  if (kind == K::BallAndStick) stored.representation.radius_scale = 0.25f;
  if (kind == K::Surface) {
    stored.representation.surface.kind = 2;  // solvent excluded
    stored.representation.probe_radius = 1.4f;
    stored.representation.form.isolevel = 0.0f;
  }
  stored.representation.target =
      vexora::core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
  scene.representations.insert(stored);
  scene.raise_revision(vexora::core::kRepresentationsRevision);
  scene.raise_revision(vexora::core::kRepresentationPlanRevision);
  return scene;
}

struct Timed {
  FrameTimes times;
  double png_ms = 0;
  double cpu_ms = 0;  // process CPU until the RGBA bytes are in host memory
  std::vector<std::uint8_t> png;
};

Timed render(Engine& engine, const vexora::core::Scene& scene, const vexora::math::Camera& camera,
             bool per_pass) {
  Timed t;
  t.times.per_pass = per_pass;
  const double cpu_start = process_cpu_ms();
  auto image =
      vexora::render::testing::render_image(engine, scene, camera, kWidth, kHeight, &t.times);
  t.cpu_ms = process_cpu_ms() - cpu_start;
  if (!image.ok()) fail(image.error().text());
  const Clock::time_point start = Clock::now();
  auto png = vexora::render::encode_png(image.value().pixels, kWidth, kHeight);
  t.png_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!png.ok()) fail(png.error().text());
  t.png = std::move(png).value();
  return t;
}

// One image's figures as JSON members.
std::string figures(const Timed& t) {
  const FrameTimes& f = t.times;
  const double samples = f.samples > 0 ? static_cast<double>(f.samples) : 1.0;
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"image_ms\": %.2f, \"sync_ms\": %.2f, \"samples\": %u, \"samples_ms\": %.2f, "
                "\"per_sample_ms\": %.3f, \"readback_wait_ms\": %.2f, \"unpack_ms\": %.3f, "
                "\"png_ms\": %.2f, \"png_bytes\": %zu, \"image_with_png_ms\": %.2f, "
                "\"image_cpu_ms\": %.1f}",
                ms(f.total_ns), ms(f.sync_ns), f.samples, ms(f.samples_ns),
                ms(f.samples_ns) / samples, ms(f.readback_ns), ms(f.unpack_ns), t.png_ms,
                t.png.size(), ms(f.total_ns) + t.png_ms, t.cpu_ms);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: vexora-render-bench OUT_DIR STEADY REPRESENTATION:FILE...");
  const std::string out_dir = argv[1];
  const int steady = std::max(1, std::atoi(argv[2]));
  auto loaded = vexora::webgpu::WgpuLibrary::load(VX_WGPU_NATIVE_LIBRARY);
  if (!loaded.ok()) fail(loaded.error().text());
  const vexora::webgpu::SharedWgpuLibrary library = std::move(loaded).value();

  for (int a = 3; a < argc; ++a) {
    const std::string spec = argv[a];
    const std::size_t colon = spec.find(':');
    if (colon == std::string::npos) fail("expected REPRESENTATION:FILE, got " + spec);
    const std::string representation = spec.substr(0, colon);
    const std::string path = spec.substr(colon + 1);

    const Clock::time_point read_start = Clock::now();
    const vexora::core::Scene scene = scene_of(path, kind_of(representation));
    const double read_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - read_start).count();

    // Start-up: the device opened and the engine built, every pipeline
    // compiled.
    const Clock::time_point startup = Clock::now();
    const double startup_cpu = process_cpu_ms();
    auto opened = Device::open_blocking(library, vexora::gpu::DeviceOpenOptions{});
    if (!opened.ok()) fail(opened.error().text());
    vexora::render::ConstructionTimes construction;
    auto made = Engine::from_opened(std::move(opened).value(), EngineConfig{}, &construction);
    if (!made.ok()) fail(made.error().text());
    const double startup_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - startup).count();
    const double startup_cpu_ms = process_cpu_ms() - startup_cpu;
    Engine& engine = made.value();
    const bool timestamps =
        engine.device.has_capability(vexora::webgpu::kCapabilityTimestampQuery);

    const vexora::math::Aabb box = scene.world_aabb();
    const auto camera = vexora::render::testing::framing_camera(
        {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z},
        static_cast<float>(kWidth) / static_cast<float>(kHeight));

    const Timed first = render(engine, scene, camera, false);
    const std::string png_path = out_dir + "/ours_" + representation + "_" +
                                 path.substr(path.find_last_of('/') + 1) + ".png";
    std::ofstream png_file(png_path, std::ios::binary);
    png_file.write(reinterpret_cast<const char*>(first.png.data()),
                   static_cast<std::streamsize>(first.png.size()));
    if (!png_file.flush()) fail("cannot write " + png_path);

    std::vector<Timed> steady_images;
    std::vector<double> totals;
    for (int i = 0; i < steady; ++i) {
      steady_images.push_back(render(engine, scene, camera, false));
      totals.push_back(ms(steady_images.back().times.total_ns) + steady_images.back().png_ms);
    }
    // The steady image reported is the one of median time with its PNG.
    const double middle = median(totals);
    const Timed* chosen = &steady_images.front();
    for (const Timed& t : steady_images) {
      if (std::abs(ms(t.times.total_ns) + t.png_ms - middle) <
          std::abs(ms(chosen->times.total_ns) + chosen->png_ms - middle)) {
        chosen = &t;
      }
    }

    const Timed diagnostic = render(engine, scene, camera, true);
    std::string passes = "[";
    for (const std::uint32_t index : engine.schedule) {
      if (index >= engine.nodes.size() || index >= diagnostic.times.pass_ns.size()) continue;
      const std::uint64_t ns = diagnostic.times.pass_ns[index];
      const std::uint64_t cpu_ns = diagnostic.times.pass_cpu_ns[index];
      const double per = std::max<std::uint32_t>(1, diagnostic.times.samples);
      char row[192];
      std::snprintf(row, sizeof row, "%s[\"%.*s\", %.3f, %.3f]", passes.size() > 1 ? ", " : "",
                    static_cast<int>(engine.nodes[index].name.size()),
                    engine.nodes[index].name.data(), ms(ns) / per, ms(cpu_ns) / per);
      passes += row;
    }
    passes += "]";

    std::printf(
        "{\"scene\": \"%s %s\", \"atoms\": %zu, \"width\": %u, \"height\": %u, "
        "\"read_ms\": %.1f, \"realtime_passes_ms\": %.2f, \"engine_ms\": %.2f, "
        "\"startup_ms\": %.2f, \"startup_cpu_ms\": %.2f, "
        "\"timestamp_queries\": %s, \"png\": \"%s\", \"first\": %s, \"steady_images\": %d, "
        "\"steady\": %s, \"steady_median_with_png_ms\": %.2f, \"diagnostic\": %s, "
        "\"per_sample_pass_ms\": %s}\n",
        representation.c_str(), path.substr(path.find_last_of('/') + 1).c_str(),
        static_cast<std::size_t>(scene.structure(vexora::core::StructureHandle{})->atom_count()),
        kWidth, kHeight, read_ms,
        ms(construction.registry_ns), ms(construction.total_ns), startup_ms, startup_cpu_ms,
        timestamps ? "true" : "false",
        png_path.c_str(), figures(first).c_str(), steady, figures(*chosen).c_str(), middle,
        figures(diagnostic).c_str(), passes.c_str());
    std::fflush(stdout);
  }
  return 0;
}
