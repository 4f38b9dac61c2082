// The atom impostor programs drawn on lavapipe into a small G-buffer, with
// a per-representation group made by hand (atoms, coordinates, bonds,
// visible lists and uniforms; no visual program): where a sphere's pixels
// fall, their ids and depth, the depth tie-break of coincident atoms,
// orthographic discs, an end-on bond and a hidden wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../passes/pass_harness.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/passes/specialization_base.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"
#include "vexora/render/scene_gpu/structure.hpp"

namespace vexora::render::impostor_draw_test {
namespace {

namespace wg = webgpu;

// Each test builds a small scene by hand, has one shared routine draw it through a named impostor
// shader, and checks the pixels read back on the CPU. The routine uploads the scene as storage and
// uniform buffers, builds the pipeline, draws six vertices per visible-list entry, submits, and
// copies the ids, pages, depth, motion and tangent angle into an image value. Coverage is judged
// by the id target, which is cleared to a sentinel before the draw. Depth is reversed throughout:
// the clear is 0, nearer surfaces have larger values, and the comparison is greater-or-equal.
// Expected values are computed from the same projection constants that the draw uses, so the two
// must change together.
constexpr std::uint32_t kSize = 32;
// Two uses share this value: the id and page targets are cleared to it, so it marks a pixel
// nothing drew on, and as a visible-list entry it stands for a hidden bond.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// First of four consecutive pages put in the model uniforms. The page is picked by entity kind, so
// atoms read back 77 and bonds 78.
constexpr std::uint32_t kAtomPage = 77;
constexpr float kNear = 0.5f;
constexpr float kFar = 100.0f;

// Copied byte for byte into the storage buffer at binding 0, so the order and size of the fields
// are a contract with the shader.
struct Atom {
  float radius = 1.0f;
  std::uint32_t color = 0xFF336699u;
  std::uint32_t element_flags = 6;
  std::uint32_t entity_id = 0;  // kind 0, source row
  std::uint32_t semantic = 0;
};
// Five 4-byte words without padding. A larger size would shift every atom after the first, because
// the vector is uploaded as one block.
static_assert(sizeof(Atom) == 20);

// Uploaded as raw bytes like Atom, at binding 3.
struct Bond {
  std::uint32_t a = 0, b = 0;
  float radius = 0.5f;
  // The kind sits in the high bits and the row below it: 0x10000005 is read back as id 5 on the
  // page of kind 1.
  std::uint32_t entity_id = 0x10000000u;  // kind Bond, row 0
};

// What one draw sees: atoms (entity id = source row), coordinates by source
// row, bonds and the visible lists.
struct Scene {
  std::vector<Atom> atoms;
  std::vector<float> coords;
  std::vector<Bond> bonds;
  // Entries index `atoms`, not source rows: the tie-break test lists 0 and 1 for atoms whose rows
  // are 8 and 9. The length of the list is the instance count of an atom draw.
  std::vector<std::uint32_t> visible_atoms;
  // The same for bond draws. An entry of kNone still costs an instance but must leave no pixel.
  std::vector<std::uint32_t> visible_bonds;
  bool orthographic = false;
  float wire_width = 3.0f;
  // The frame uniforms the motion writers look at; the previous projection
  // is the current one moved by `previous_shift` along device x.
  decltype(FrameUniforms::temporal) temporal{};
  // Goes into the first component of the motion blur uniform; 0 means a closed shutter.
  float shutter = 0.0f;
  // In device units, where the image is 2 wide, so a shift of 0.25 is 0.125 in uv.
  float previous_shift = 0.0f;
};

// The G-buffer read back: entity ids, pages and depths by pixel, rows top
// first.
struct Image {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> pages;
  std::vector<float> depth;
  std::vector<std::array<float, 2>> motion;
  // The shading frame's third channel (the tangent's angle), as stored.
  std::vector<std::uint16_t> frame_angle;

  // Looks at the id alone, so a fragment that wrote depth but left the id at the clear value would
  // count as uncovered.
  bool covered(std::uint32_t x, std::uint32_t y) const { return ids[y * kSize + x] != kNone; }
  std::uint32_t id(std::uint32_t x, std::uint32_t y) const { return ids[y * kSize + x]; }
};

class ImpostorDraws : public testing::PassSuite {
 protected:
  static wg::WebGpuBuffer buffer(const void* data, std::size_t size, std::uint32_t usage) {
    Engine& e = engine();
    // Rounds up to a multiple of 16 with a minimum of 16: one 20-byte atom gets 32 bytes, and an
    // empty list still gets a 16-byte buffer that can be bound.
    const std::uint64_t padded = std::max<std::uint64_t>(16, (size + 15) / 16 * 16);
    wg::WebGpuBuffer b =
        wg::testing::make_buffer(e.device, padded, usage | wg::BufferUsage::COPY_DST, "harness");
    // An empty vector may hand over a null pointer, so nothing is written for size 0.
    if (size > 0) e.queue.write_buffer(b, 0, wg::testing::bytes_of(data, size));
    return b;
  }

  template <class T>
  static wg::WebGpuBuffer storage(const std::vector<T>& values) {
    return buffer(values.data(), values.size() * sizeof(T), wg::BufferUsage::STORAGE);
  }

  static math::Mat4 projection(bool orthographic) {
    // The perspective angle is 0.6 radians, and the pixel count test relies on its half, 0.3. The
    // orthographic view maps 4 units to half the image, which is 4 pixels per unit.
    return orthographic ? reversed_orthographic(4.0f, 4.0f, kNear, kFar)
                        : reversed_perspective(0.6f, 1.0f, kNear, kFar);
  }

  // Device depth of the view-space point (0, 0, z).
  static float device_depth(bool orthographic, float z) {
    // The matrix is column-major. With x and y at 0 just the z and w columns contribute, so c[10]
    // and c[14] give clip z, and c[11] and c[15] give clip w. Points in front of the camera have
    // negative z.
    const math::Mat4 p = projection(orthographic);
    return (p.c[10] * z + p.c[14]) / (p.c[11] * z + p.c[15]);
  }

  // The vertex entry name does more than select the shader: if it contains "bond", the instance
  // count comes from the bond list instead of the atom list.
  static Image draw(const Scene& s, const std::string& program, const std::string& vertex,
                    const std::string& fragment) {
    Engine& e = engine();
    FrameUniforms f = testing::frame_block(kSize, kSize);
    f.proj = projection(s.orthographic);
    // With no view transform here and identity model matrices below, scene coordinates can be read
    // directly as view-space positions.
    f.view_proj = f.proj;
    f.previous_view_proj = f.proj;
    for (int col = 0; col < 4; ++col) {
      // Adds the shift times the w row to the x row. Clip x becomes x + shift * w, so after the
      // divide each point has moved by the same device distance whatever its depth.
      f.previous_view_proj.c[col * 4] += s.previous_shift * f.proj.c[col * 4 + 3];
    }
    f.projection_kind = {s.orthographic ? 1.0f : 0.0f, 0, 0, 0};
    f.temporal = s.temporal;
    f.motion_blur = {s.shutter, 18.0f, 0.0f, 0.0f};
    testing::write_frame(e, f);

    ModelUniforms model;
    model.model_to_world = math::Mat4::identity().c;
    model.world_to_model = math::Mat4::identity().c;
    model.previous_model_to_world = math::Mat4::identity().c;
    model.pick_pages_a = {kAtomPage, kAtomPage + 1, kAtomPage + 2, kAtomPage + 3};
    // Addressed by 32-bit word, so word 20 is byte offset 80. Words that are not set below stay
    // zero.
    std::array<std::uint32_t, 92> representation{};  // 368 bytes
    const auto put = [&](std::size_t word, float value) {
      // Copies the bits of the float. A plain assignment would convert 4.0f to the integer 4,
      // which the shader would read as a tiny float.
      std::memcpy(&representation[word], &value, 4);
    };
    put(20, 4.0f);          // point size
    put(23, s.wire_width);  // line width
    put(84, 0.5f);          // roughness
    put(85, 0.5f);          // specular
    put(88, 1.0f);          // opacity
    const std::array<std::uint32_t, 80> colors{};              // element scheme
    const std::array<std::uint32_t, 12> cull_counts{};         // no visual program
    const std::array<std::uint32_t, 576> fragment_program{};  // 2304 bytes
    const std::array<std::uint32_t, 64> visual_config{};      // 256 bytes
    const std::vector<std::uint32_t> dummy(4, 0);
    const auto uniform = wg::BufferUsage::UNIFORM;
    wg::WebGpuBuffer atoms = storage(s.atoms);
    wg::WebGpuBuffer coords = storage(s.coords);
    wg::WebGpuBuffer model_buffer = buffer(&model, sizeof(model), uniform);
    // A scene without bonds binds one default bond, so that binding 3 holds a whole element.
    wg::WebGpuBuffer bonds = storage(s.bonds.empty() ? std::vector<Bond>{Bond{}} : s.bonds);
    wg::WebGpuBuffer visible_atoms = storage(s.visible_atoms);
    wg::WebGpuBuffer visible_bonds = storage(s.visible_bonds);
    wg::WebGpuBuffer filler = storage(dummy);
    wg::WebGpuBuffer representation_buffer =
        buffer(representation.data(), sizeof(representation), uniform);
    wg::WebGpuBuffer counts = buffer(cull_counts.data(), sizeof(cull_counts), uniform);
    wg::WebGpuBuffer program_buffer =
        buffer(fragment_program.data(), sizeof(fragment_program), uniform);
    wg::WebGpuBuffer color_buffer = buffer(colors.data(), sizeof(colors), uniform);
    wg::WebGpuBuffer config = buffer(visual_config.data(), sizeof(visual_config), uniform);
    wg::WebGpuTexture field = wg::testing::make_texture(
        e.device, {"field", 2, 2, 2, wg::TextureUsage::TEXTURE_BINDING,
                   wg::index_of(wg::TextureFormat::R32Float),
                   static_cast<std::uint8_t>(wg::TextureDimension::D3)});
    wg::WebGpuTextureView field_view = e.device.create_texture_view(field);
    wg::BindGroupDesc group{"harness representation",
                            std::cref(e.scene.layout(kPerRepresentationLayout)),
                            {}};
    // Covers the buffer bindings of the representation layout that this harness fills. The
    // coordinates are bound at both 1 and 13, and the zeroed filler stands in wherever the scene
    // has no data to give.
    const std::vector<std::pair<std::uint32_t, const wg::WebGpuBuffer*>> buffers{
        {0, &atoms},       {1, &coords},         {2, &model_buffer},
        {3, &bonds},       {4, &visible_atoms},  {5, &visible_bonds},
        {6, &filler},      {7, &filler},         {8, &filler},
        {9, &representation_buffer},             {13, &coords},
        {14, &counts},     {16, &filler},        {17, &program_buffer},
        {18, &color_buffer}, {19, &filler},      {20, &config}};
    for (const auto& [binding, b] : buffers) {
      group.entries.push_back({binding, wg::BufferBinding{*b}});
    }
    // One small 3D texture serves the three texture slots.
    for (const std::uint32_t binding : {10u, 11u, 12u}) {
      group.entries.push_back({binding, wg::TextureViewBinding{std::cref(field_view)}});
    }
    wg::WebGpuBindGroup representation_group = e.device.create_bind_group(group);

    auto text = shaders::compose_file(program);
    EXPECT_TRUE(text.ok());
    auto module = e.device.create_shader_module({program, text.value()});
    EXPECT_TRUE(module.ok()) << module.error().text();
    std::vector<wg::ColorTarget> targets;
    // Targets follow the order of kGbufferFormats, and the clears and readbacks below rely on its
    // indices: 1 is the shading frame, 2 the ids, 3 the pages and 4 the motion.
    for (const std::uint8_t format : kGbufferFormats) targets.push_back({0, format});
    // Group 1 has no layout here, which matches the pass below, where just groups 0 and 2 are set.
    // Greater-or-equal lets a fragment of equal depth replace the earlier one, so exact ties would
    // go to the last drawn.
    auto pipeline = e.device.create_render_pipeline(
        {fragment,
         {&e.scene.layout(kPerFrameLayout), nullptr, &e.scene.layout(kPerRepresentationLayout)},
         std::cref(module.value()),
         vertex,
         targets,
         {},
         fragment,
         wg::DepthState{true, static_cast<std::uint8_t>(wg::DepthCompare::GreaterEqual)}});
    EXPECT_TRUE(pipeline.ok()) << pipeline.error().text();

    const auto target = [&](std::uint8_t format, std::uint32_t usage) {
      return wg::testing::make_texture(
          e.device, {"gbuffer", kSize, kSize, 1, usage, format, 0});
    };
    // Colour targets are read back by copy. The depth target gets TEXTURE_BINDING instead, because
    // a compute shader loads it.
    const std::uint32_t attach = wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::COPY_SRC;
    std::vector<wg::WebGpuTexture> colour;
    for (const std::uint8_t format : kGbufferFormats) colour.push_back(target(format, attach));
    wg::WebGpuTexture depth =
        target(wg::index_of(wg::TextureFormat::Depth32Float),
               wg::TextureUsage::RENDER_ATTACHMENT | wg::TextureUsage::TEXTURE_BINDING);
    std::vector<wg::WebGpuTextureView> views;
    for (const auto& t : colour) views.push_back(e.device.create_texture_view(t));
    wg::WebGpuTextureView depth_view = e.device.create_texture_view(depth);
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    {
      std::vector<wg::ColorAttachment> attachments;
      for (std::size_t i = 0; i < views.size(); ++i) {
        // Ids and pages start at kNone, since 0 is a valid row. A double holds 4294967295 exactly,
        // so the clear compares equal to the integer constant.
        const double clear = (i == 2 || i == 3) ? 4294967295.0 : 0.0;
        attachments.push_back({std::cref(views[i]), wg::Clear<wg::Color>{{clear, 0, 0, 0}}});
      }
      // The pass lives in its own scope, so it is gone before the encoder is moved into the
      // submit. The depth clear of 0 is the far end of the reversed range.
      wg::WebGpuRenderPass pass = encoder.begin_render_pass(
          {"impostor harness", attachments,
           wg::DepthAttachment{std::cref(depth_view), wg::Clear<float>{0.0f}}, std::nullopt});
      pass.set_pipeline(pipeline.value());
      pass.set_bind_group(0, e.scene.per_frame);
      pass.set_bind_group(2, representation_group);
      const bool bonds_drawn = vertex.find("bond") != std::string::npos;
      const std::size_t instances = bonds_drawn ? s.visible_bonds.size() : s.visible_atoms.size();
      pass.draw(6, 0, static_cast<std::uint32_t>(instances));
    }
    e.queue.submit(std::move(encoder));
    // Checked after the submit, so that device errors from the setup or the draw fail the test
    // rather than showing up as odd pixels.
    auto errors = e.device.errors()->check();
    EXPECT_TRUE(errors.ok()) << errors.error().text();

    Image image;
    image.ids = wg::testing::as<std::uint32_t>(testing::read_texels(e, colour[2], 4));
    image.pages = wg::testing::as<std::uint32_t>(testing::read_texels(e, colour[3], 4));
    // Reads 16-bit channels as raw bits, two bytes per channel.
    const auto halves = [&](std::size_t index, std::uint32_t channels) {
      return wg::testing::as<std::uint16_t>(testing::read_texels(e, colour[index], 2 * channels));
    };
    const std::vector<std::uint16_t> motion = halves(4, 2);
    for (std::size_t i = 0; i + 1 < motion.size(); i += 2) {
      image.motion.push_back({testing::float_of(motion[i]), testing::float_of(motion[i + 1])});
    }
    const std::vector<std::uint16_t> frame = halves(1, 4);
    // Four halves per pixel, so starting at 2 and stepping by 4 picks the third channel. It stays
    // undecoded so that a test can tell positive zero from negative zero.
    for (std::size_t i = 2; i < frame.size(); i += 4) image.frame_angle.push_back(frame[i]);
    // Writes one float per pixel in the same row-major order as the ids: output 528 is loaded from
    // x = 528 % 32 = 16, y = 528 / 32 = 16.
    image.depth = testing::run_compute(
        e, "@group(1) @binding(1) var depth_map: texture_depth_2d;\n",
        "@compute @workgroup_size(1) fn main() {\n"
        "  for (var i = 0u; i < " + std::to_string(kSize * kSize) + "u; i = i + 1u) {\n"
        "    out[i] = textureLoad(depth_map, vec2<u32>(i % " + std::to_string(kSize) + "u, i / " +
            std::to_string(kSize) + "u), 0);\n"
        "  }\n}\n",
        kSize * kSize, {&depth_view});
    return image;
  }

  // The atom sits on the view axis with source row 0, so z must be negative for it to be in front
  // of the camera.
  static Scene one_atom(float radius, float z) {
    Scene s;
    s.atoms = {Atom{radius}};
    s.coords = {0, 0, z};
    s.visible_atoms = {0};
    return s;
  }
};

// Pixels whose mirror image (in x, or in y) is covered differently.
std::uint32_t asymmetric(const Image& image, bool rows) {
  // Each mismatched pair is counted from both of its pixels, so the limit of 2 in the tests allows
  // one differing pair.
  std::uint32_t count = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::uint32_t mx = rows ? kSize - 1 - x : x;
      const std::uint32_t my = rows ? y : kSize - 1 - y;
      count += image.covered(x, y) != image.covered(mx, my) ? 1 : 0;
    }
  }
  return count;
}

TEST_F(ImpostorDraws, OneAtomAtTheCentreIsASymmetricDiscWithItsIdsAndTrueDepth) {
  const Image image = draw(one_atom(1.0f, -10.0f), "geometry_sphere.wgsl", "vs_sphere_opaque",
                           "fs_sphere");
  ASSERT_EQ(image.ids.size(), kSize * kSize);
  // The image centre lies on the corner between pixels 15 and 16, so pixel (16, 16) is half a
  // pixel off the axis in both directions.
  const std::uint32_t c = kSize / 2;
  EXPECT_EQ(image.id(c, c), 0u);
  EXPECT_EQ(image.pages[c * kSize + c], kAtomPage);
  EXPECT_EQ(image.id(0, 0), kNone);
  EXPECT_EQ(image.id(kSize - 1, kSize - 1), kNone);
  EXPECT_LE(asymmetric(image, true), 2u);
  EXPECT_LE(asymmetric(image, false), 2u);
  // The four pixels around the centre see the sphere's front near z = -9.
  const float front = device_depth(false, -9.0f);
  EXPECT_NEAR(image.depth[c * kSize + c], front, 2e-4f);
  // Tighter than the tolerance above on the near side: 0.01 units of z is about 6e-5 of depth
  // here, while 2e-4 would let the surface come some 0.03 units too close.
  EXPECT_LT(image.depth[c * kSize + c], device_depth(false, -8.99f));
  // Depth falls towards the rim: the silhouette is farther than the front.
  std::uint32_t row_start = 0;
  while (row_start < kSize && !image.covered(row_start, c)) ++row_start;
  // Also fails when the scan found no covered pixel, since row_start is then kSize.
  ASSERT_LT(row_start, c);
  EXPECT_LT(image.depth[c * kSize + row_start], image.depth[c * kSize + c]);
  // The pixel count is the disc a radius of 1 at distance 10 covers.
  std::uint32_t covered = 0;
  for (std::uint32_t id : image.ids) covered += id != kNone ? 1 : 0;
  // Half the image over tan(0.3): 16 / 0.3093 is about 51.7 pixels.
  const double focal = 1.0 / std::tan(0.3) * kSize / 2;  // pixels per unit at depth 1
  // The silhouette is where rays touch the sphere, so its radius at unit depth is 1 / sqrt(10^2 -
  // 1^2), not 1 / 10. That is about 5.2 pixels, or an area near 85.
  const double disc = 3.14159265 * std::pow(focal / std::sqrt(99.0), 2);
  // The tolerance is the circumference, about 33 pixels, which equals a rim error of one pixel all
  // the way round.
  EXPECT_NEAR(static_cast<double>(covered), disc, 2 * 3.14159265 * focal / std::sqrt(99.0));
}

TEST_F(ImpostorDraws, CoincidentAtomsResolveToTheHigherIdInEitherDrawOrder) {
  Scene s;
  // Ten rows of three floats. Rows 8 and 9 are the ones used, and their z values are at indices 26
  // and 29.
  s.coords.assign(30, 0.0f);
  s.coords[3 * 8 + 2] = -10.0f;
  s.coords[3 * 9 + 2] = -10.0f;
  Atom eight{1.0f};
  eight.entity_id = 8;
  Atom nine{1.0f};
  nine.entity_id = 9;
  s.atoms = {eight, nine};
  // The depth comparison alone would keep whichever atom came last, giving 8 for the order {1, 0}.
  // Getting 9 both ways needs the id to take part in the depth that is written.
  for (const auto& order : {std::vector<std::uint32_t>{0, 1}, std::vector<std::uint32_t>{1, 0}}) {
    s.visible_atoms = order;
    // Repeats the draw to show that the result does not vary between runs.
    for (int run = 0; run < 2; ++run) {
      const Image image = draw(s, "geometry_sphere.wgsl", "vs_sphere_opaque", "fs_sphere");
      EXPECT_EQ(image.id(kSize / 2, kSize / 2), 9u) << order[0] << " first, run " << run;
    }
  }
}

TEST_F(ImpostorDraws, AnOrthographicDiscHasTheAtomRadiusInPixels) {
  // 4 units per half image: 4 pixels per unit; radius 2 is 8 pixels.
  Scene s = one_atom(2.0f, -10.0f);
  s.orthographic = true;
  for (const char* fragment : {"fs_sphere", "fs_sphere_clipped"}) {
    const Image image = draw(s, "geometry_sphere.wgsl", "vs_sphere_opaque", fragment);
    ASSERT_EQ(image.ids.size(), kSize * kSize);
    std::uint32_t row = 0;
    // Counts the covered pixels in one row through the middle; that is a diameter, so it is halved
    // below.
    for (std::uint32_t x = 0; x < kSize; ++x) row += image.covered(x, kSize / 2) ? 1 : 0;
    EXPECT_NEAR(row / 2.0, 8.0, 1.0) << fragment;
    // The front is at z = -10 + 2 = -8. Orthographic depth is linear over 99.5 units, so 1e-3
    // allows about 0.1 units.
    EXPECT_NEAR(image.depth[(kSize / 2) * kSize + kSize / 2], device_depth(true, -8.0f), 1e-3f)
        << fragment;
  }
}

TEST_F(ImpostorDraws, ABondSeenEndOnDrawsADiscAndAHiddenWireNothing) {
  Scene s;
  s.atoms = {Atom{1.0f, 0xFF0000FFu, 6, 0, 0}, Atom{1.0f, 0xFFFF0000u, 6, 1, 0}};
  // Both ends lie on the view axis, so the bond's axis projects to a single point and gives no
  // screen direction to build a quad along.
  s.coords = {0, 0, -8, 0, 0, -12};
  s.bonds = {Bond{0, 1, 1.0f, 0x10000005u}};
  s.visible_bonds = {0};
  const Image capsule = draw(s, "geometry_bond.wgsl", "vs_bond_capsule", "fs_bond_capsule");
  ASSERT_EQ(capsule.ids.size(), kSize * kSize);
  const std::uint32_t c = kSize / 2;
  EXPECT_EQ(capsule.id(c, c), 5u) << "the bond's row";
  EXPECT_EQ(capsule.pages[c * kSize + c], kAtomPage + 1) << "the bond kind's page";
  EXPECT_LE(asymmetric(capsule, true), 2u);
  EXPECT_LE(asymmetric(capsule, false), 2u);
  // The mirror checks would also accept an ellipse aligned with the image axes. Swapping x and y
  // catches one, because its width and height differ.
  std::uint32_t transposed = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      transposed += capsule.covered(x, y) != capsule.covered(y, x) ? 1 : 0;
    }
  }
  EXPECT_LE(transposed, 2u) << "a disc, not a stretched quad";
  // The near end is at z = -8 and the cap radius is 1, so the front is at -7.
  EXPECT_NEAR(capsule.depth[c * kSize + c], device_depth(false, -7.0f), 2e-4f)
      << "the near cap's front";

  // The same bond as a wire draws; hidden, it draws nothing.
  s.coords = {-1, 0, -10, 1, 0, -10};
  const Image wire = draw(s, "geometry_bond.wgsl", "vs_bond_line", "fs_bond_line");
  EXPECT_EQ(wire.id(c, c), 5u);
  // The list keeps its one entry, so an instance is still drawn and the shader itself has to
  // discard it.
  s.visible_bonds = {kNone};
  const Image hidden = draw(s, "geometry_bond.wgsl", "vs_bond_line", "fs_bond_line");
  // Every one of the 1024 ids must still hold the clear value.
  EXPECT_EQ(std::count(hidden.ids.begin(), hidden.ids.end(), kNone),
            static_cast<std::ptrdiff_t>(kSize * kSize));
}

// The motion target only serves the temporal resolve when it reprojects
// history and the motion blur when its shutter is open; a sphere leaves it
// zero for the frames neither reads it in, and writes the camera's motion
// in the others.
TEST_F(ImpostorDraws, SphereMotionIsWrittenForTheFramesWhosePassesReadIt) {
  struct Case {
    const char* what;
    decltype(FrameUniforms::temporal) temporal;
    float shutter;
    // Whether the motion target is expected to be written for this frame.
    bool read;
  };
  // The two {1, 1, 1, 3} cases differ in the shutter alone, so they show that an open shutter is
  // enough to require motion.
  const Case cases[] = {
      {"first sample, no history", {0, 0, 0, 0}, 0.0f, false},
      {"reprojected history", {1, 0, 0, 3}, 0.0f, true},
      {"accumulated still image", {1, 1, 1, 3}, 0.0f, false},
      {"accumulated under an open shutter", {1, 1, 1, 3}, 0.5f, true},
      {"first sample under an open shutter", {0, 1, 1, 0}, 0.5f, true},
  };
  Scene s = one_atom(1.0f, -10.0f);
  // The shift must not be zero, or a skipped write would look the same as correct motion.
  s.previous_shift = 0.25f;
  for (const Case& c : cases) {
    s.temporal = c.temporal;
    s.shutter = c.shutter;
    const Image image = draw(s, "geometry_sphere.wgsl", "vs_sphere_opaque", "fs_sphere");
    ASSERT_EQ(image.motion.size(), kSize * kSize) << c.what;
    std::uint32_t covered = 0;
    std::uint32_t wrong = 0;
    for (std::size_t i = 0; i < image.ids.size(); ++i) {
      if (image.ids[i] == kNone) continue;
      ++covered;
      const auto [x, y] = image.motion[i];
      // Half of the device shift, in uv units, wherever the sphere is.
      const bool moved = std::fabs(x - 0.125f) < 1e-3f && std::fabs(y) < 1e-3f;
      // Frames that do not need motion must hold exactly zero, without a tolerance.
      wrong += (c.read ? moved : x == 0.0f && y == 0.0f) ? 0 : 1;
    }
    // Guards the next check, which would pass trivially if the sphere had covered no pixel.
    EXPECT_GT(covered, 20u) << c.what;
    EXPECT_EQ(wrong, 0u) << c.what;
  }
}

// Spheres and bonds shade with the canonical tangent and a material that
// is never anisotropic: the stored angle is exactly zero (a positive zero),
// so the lighting decodes exactly the canonical tangent.
TEST_F(ImpostorDraws, SpheresAndBondsStoreTheCanonicalTangentAsAngleZero) {
  Scene bond;
  bond.atoms = {Atom{1.0f, 0xFF0000FFu, 6, 0, 0}, Atom{1.0f, 0xFFFF0000u, 6, 1, 0}};
  // The bond is tilted in x, y and z, and the sphere below is off the axis, so the angle is tested
  // away from the symmetric, head-on view.
  bond.coords = {-2, 1, -9, 2, -1, -11};
  bond.bonds = {Bond{0, 1, 1.0f, 0x10000005u}};
  bond.visible_bonds = {0};
  Scene sphere = one_atom(1.5f, -10.0f);
  sphere.coords = {0.7f, -0.4f, -10.0f};
  const struct {
    const Scene* scene;
    const char* program;
    const char* vertex;
    const char* fragment;
  } draws[] = {{&sphere, "geometry_sphere.wgsl", "vs_sphere_opaque", "fs_sphere"},
               {&bond, "geometry_bond.wgsl", "vs_bond_capsule", "fs_bond_capsule"}};
  for (const auto& d : draws) {
    const Image image = draw(*d.scene, d.program, d.vertex, d.fragment);
    ASSERT_EQ(image.frame_angle.size(), kSize * kSize) << d.fragment;
    std::uint32_t covered = 0;
    std::uint32_t turned = 0;
    for (std::size_t i = 0; i < image.ids.size(); ++i) {
      if (image.ids[i] == kNone) continue;
      ++covered;
      // Compares the stored bits, so a negative zero, 0x8000 as a half, counts as turned.
      turned += image.frame_angle[i] != 0 ? 1 : 0;
    }
    EXPECT_GT(covered, 40u) << d.fragment;
    EXPECT_EQ(turned, 0u) << d.fragment;
  }
}

TEST_F(ImpostorDraws, APointIsADiscOfThePointSizeAtTheAtom) {
  // The atom's radius of 1 must have no effect here: as a sphere it would cover about 85 pixels,
  // far over the limit below.
  const Image image =
      draw(one_atom(1.0f, -10.0f), "geometry_point.wgsl", "vs_point", "fs_point");
  ASSERT_EQ(image.ids.size(), kSize * kSize);
  std::uint32_t covered = 0;
  for (std::uint32_t id : image.ids) covered += id != kNone ? 1 : 0;
  // A point size of 4 pixels: a disc of diameter 4 covers 12 to 16 pixels.
  EXPECT_GE(covered, 9u);
  EXPECT_LE(covered, 16u);
  EXPECT_EQ(image.id(kSize / 2, kSize / 2), 0u);
  // The depth is that of the atom's centre at z = -10, not of a sphere front at -9. The two differ
  // by more than 5e-3, well beyond the tolerance.
  EXPECT_NEAR(image.depth[(kSize / 2) * kSize + kSize / 2], device_depth(false, -10.0f), 1e-4f);
}

}  // namespace
}  // namespace vexora::render::impostor_draw_test
