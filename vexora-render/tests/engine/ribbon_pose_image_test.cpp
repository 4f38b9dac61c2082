// Ribbon slots posed once per image on lavapipe, through the frame driver on
// the engine the suites share: 1l2y as cartoon image after image while the
// camera moves, trajectory frames carry its atoms, the representation is
// hidden, shown again, changed to a tube and made translucent. Each image
// must be the image of a slot that deforms every vertex in every sample,
// which a slot gets when its posed vertices would pass the device's storage
// limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_driver.hpp"
#include "passes/pass_harness.hpp"
#include "scene_gpu/gpu_test_support.hpp"
#include "support/library_provider.hpp"
#include "test_device.hpp"
#include "vexora/render/scene_gpu/ribbon_poses.hpp"

namespace vexora::render::ribbon_pose_image_test {
namespace {

using K = core::RepresentationKind;
using testing::RenderedImage;

constexpr std::uint32_t kSize = 64;

// What changes before an image.
enum class Change { None, Camera, FirstFrame, SecondFrame, Hidden, Shown, Tube, Translucent };

struct Step {
  const char* name;
  Change change;
};

// The camera moves while nothing else does; the two trajectory frames move
// the atoms without rebuilding the mesh, so only the image's posing carries
// them into the ribbon; hiding, showing and the tube change the slot; the
// translucent tube is drawn by the transparency pass.
constexpr Step kSteps[] = {
    {"cartoon", Change::None},
    {"camera moved", Change::Camera},
    {"first trajectory frame", Change::FirstFrame},
    {"second trajectory frame", Change::SecondFrame},
    {"hidden", Change::Hidden},
    {"shown again", Change::Shown},
    {"tube", Change::Tube},
    {"translucent tube", Change::Translucent},
};

// 1l2y under the steps' changes, applied in order to one scene so that the
// GPU scene keeps its slot wherever the change allows.
class RibbonStory {
 public:
  RibbonStory() {
    provider_ = core::testing::provider_for("1l2y.cif");
    auto made = core::Scene::from_source(provider_);
    EXPECT_TRUE(made.ok());
    scene_ = std::move(made).value();
    auto all = scene_.add_structure_selection(core::StructureHandle{}, core::AtomSelection::all());
    EXPECT_TRUE(all.ok());
    core::StoredRepresentation stored;
    stored.representation.kind = K::Cartoon;
    stored.representation.target =
        core::RepresentationTarget{0, all.value().raw.index, all.value().raw.generation};
    representation_ = scene_.representations.insert(stored);
    touch();
    const math::Aabb box = scene_.world_aabb();
    camera_ = testing::framing_camera(
        {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z}, 1.0f);
  }

  void apply(Change change) {
    const std::vector<math::Vec3> start(provider_->coordinates().begin(),
                                        provider_->coordinates().end());
    switch (change) {
      case Change::None:
        break;
      case Change::Camera:
        camera_.eye = {camera_.eye.x + 4.0f, camera_.eye.y - 3.0f, camera_.eye.z};
        break;
      case Change::FirstFrame:
        testing::play_trajectory(scene_, start, bent(start, 0.25f), 0.5f);
        break;
      case Change::SecondFrame:
        testing::play_trajectory(scene_, start, bent(start, 0.25f), 1.0f);
        break;
      case Change::Hidden:
      case Change::Shown:
        stored().visible = change == Change::Shown;
        touch();
        break;
      case Change::Tube:
        stored().representation.kind = K::Tube;
        touch();
        break;
      case Change::Translucent:
        stored().representation.opacity = 0.5f;
        touch();
        break;
    }
  }

  const core::Scene& scene() const { return scene_; }
  const math::Camera& camera() const { return camera_; }

 private:
  // The atoms sheared along y by their distance from the first atom along
  // x: the ribbon bends smoothly, every span by another amount.
  static std::vector<math::Vec3> bent(const std::vector<math::Vec3>& start, float shear) {
    std::vector<math::Vec3> out = start;
    for (math::Vec3& p : out) p.y += shear * (p.x - start.front().x);
    return out;
  }

  core::StoredRepresentation& stored() { return *scene_.representations.get(representation_); }

  void touch() {
    ++stored().revision;
    scene_.raise_revision(core::kRepresentationsRevision);
    scene_.raise_revision(core::kRepresentationPlanRevision);
  }

  std::shared_ptr<const core::testing::LibraryProvider> provider_;
  core::Scene scene_;
  core::RepresentationHandle representation_;
  math::Camera camera_;
};

// What one image left: the pixels, whether the ribbon slot bound posed
// vertices and how many it has, and which samples' prologues posed it.
struct Shot {
  RenderedImage image;
  bool posed = false;
  std::uint64_t vertices = 0;
  // How many parts the slot's mesh was uploaded in.
  std::size_t parts = 0;
  std::vector<bool> posing_samples;
};

class RibbonPoseImages : public testing::PassSuite {
 protected:
  static Shot shoot(const RibbonStory& story) {
    Shot shot;
    FrameTimes times;
    auto image =
        testing::render_image(*engine_, story.scene(), story.camera(), kSize, kSize, &times);
    EXPECT_TRUE(image.ok()) << image.error().text();
    EXPECT_EQ(webgpu::testing::check_text(engine_->device), "ok");
    if (image.ok()) shot.image = std::move(image).value();
    for (const GpuSlot<webgpu::WebGpuDevice>& slot : engine_->scene.slots) {
      if (!is_ribbon_kind(slot.kind) || !slot.ribbon.bind_group) continue;
      shot.posed = slot.ribbon.poses_bound();
      shot.vertices = 0;
      slot.ribbon.for_each_part([&shot](const RibbonSlot<webgpu::WebGpuDevice>& part) {
        shot.vertices += part.posed_vertex_count;
      });
      shot.parts = 1 + slot.ribbon.further_parts.size();
    }
    for (const FramePrologue& prologue : times.prologues) {
      shot.posing_samples.push_back(prologue.ribbon_poses);
    }
    return shot;
  }

  // An image of an empty scene: the GPU scene lets go of every slot, so the
  // next story starts from new ones.
  static void clear_slots() {
    const core::Scene empty;
    auto image = testing::render_image(*engine_, empty, testing::empty_scene_camera(1.0f), 8, 8);
    EXPECT_TRUE(image.ok()) << image.error().text();
  }

  static std::size_t differing_pixels(const RenderedImage& a, const RenderedImage& b) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < a.pixels.size() && i + 3 < b.pixels.size(); i += 4) {
      for (std::size_t c = 0; c < 4; ++c) {
        if (a.pixels[i + c] != b.pixels[i + c]) {
          ++count;
          break;
        }
      }
    }
    return count;
  }
};

TEST_F(RibbonPoseImages, EveryImageIsTheImageOfASlotThatDeformsEverySample) {
  // The posed story first: it learns how many vertices each step's mesh
  // has, which sets the storage limit of the deforming story.
  std::vector<Shot> posed;
  {
    RibbonStory story;
    for (const Step& step : kSteps) {
      SCOPED_TRACE(step.name);
      story.apply(step.change);
      posed.push_back(shoot(story));
      const Shot& shot = posed.back();
      ASSERT_TRUE(shot.posed);
      ASSERT_GT(shot.vertices, 0u);
      // Posed by the first sample's prologue only, or by none while the
      // slot is hidden; the other samples read what it stored.
      ASSERT_EQ(shot.posing_samples.size(), 32u);
      const bool shown = step.change != Change::Hidden;
      EXPECT_EQ(shot.posing_samples[0], shown);
      for (std::size_t s = 1; s < shot.posing_samples.size(); ++s) {
        EXPECT_FALSE(shot.posing_samples[s]) << "sample " << s;
      }
    }
  }
  clear_slots();

  // The same story with a storage limit one word short of each mesh's poses:
  // every slot deforms its vertices in every sample, and still draws.
  RibbonStory story;
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& step = kSteps[i];
    SCOPED_TRACE(step.name);
    story.apply(step.change);
    const std::uint64_t limit = posed[i].vertices * kRibbonPosedBytes - 4;
    const testing::StorageLimitGuard narrow(engine_->device, limit,
                                            engine_->device.max_storage_buffers_per_shader_stage());
    const Shot deformed = shoot(story);
    EXPECT_FALSE(deformed.posed);
    for (const bool posing : deformed.posing_samples) EXPECT_FALSE(posing);
    ASSERT_EQ(deformed.image.pixels.size(), posed[i].image.pixels.size());
    EXPECT_EQ(differing_pixels(deformed.image, posed[i].image), 0u);
  }

  // Each change shows: an unchanged image would let a stale pose pass.
  for (std::size_t i = 1; i < posed.size(); ++i) {
    SCOPED_TRACE(kSteps[i].name);
    EXPECT_GT(differing_pixels(posed[i].image, posed[i - 1].image), 20u);
  }
  // The hidden ribbon leaves the empty frame.
  const RenderedImage& hidden = posed[4].image;
  const RenderedImage& shown = posed[5].image;
  EXPECT_GT(differing_pixels(hidden, shown), 100u);
}

TEST_F(RibbonPoseImages, AMeshCutIntoPartsDrawsTheImageOfTheWholeMesh) {
  std::vector<Shot> whole;
  {
    RibbonStory story;
    for (const Step& step : kSteps) {
      SCOPED_TRACE(step.name);
      story.apply(step.change);
      whole.push_back(shoot(story));
      ASSERT_EQ(whole.back().parts, 1u);
    }
  }
  clear_slots();

  // The same story with a storage limit of a third of each mesh's poses:
  // every mesh is drawn in parts, each posed once per image, through the
  // camera move, the moved atoms, hiding, the tube and the transparency
  // pass, and every image is the whole mesh's.
  RibbonStory story;
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& step = kSteps[i];
    SCOPED_TRACE(step.name);
    story.apply(step.change);
    const std::uint64_t limit = whole[i].vertices * kRibbonPosedBytes / 3;
    const testing::StorageLimitGuard narrow(engine_->device, limit,
                                            engine_->device.max_storage_buffers_per_shader_stage());
    const Shot parted = shoot(story);
    EXPECT_GE(parted.parts, 3u);
    EXPECT_TRUE(parted.posed);
    // Parts share the vertices of the triangles they cut between them.
    EXPECT_GE(parted.vertices, whole[i].vertices);
    ASSERT_EQ(parted.image.pixels.size(), whole[i].image.pixels.size());
    EXPECT_EQ(differing_pixels(parted.image, whole[i].image), 0u);
  }
}

}  // namespace
}  // namespace vexora::render::ribbon_pose_image_test
