/*
 * Runs complete_brick_atlases on real GPU atlases while the test itself decides which submissions
 * count as completed. A test reserves bricks in an atlas's working set, pushes upload or eviction
 * transitions for the same addresses, calls step and then reads the slots, the stats and the page
 * table. The reservation has to come first, because a finished upload is installed only if the
 * working set still agrees with it. Lookups go through probe, which walks the host table the way
 * the shaders do, so a brick counts as present only if a shader could find it.
 */
#include "vexora/render/scene_gpu/brick_atlas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "gpu_test_support.hpp"

namespace vexora::render::brick_atlas_test {
namespace {

using webgpu::WebGpuBuffer;
using webgpu::WebGpuDevice;
using webgpu::WebGpuQueue;
using webgpu::testing::check_text;
using webgpu::testing::device;
using webgpu::testing::read_storage_buffer;
using Atlas = GpuBrickAtlas<WebGpuDevice>;
using Kind = BrickTransition::Kind;

// Forwards to the real device and counts the polls. The counter is mutable because poll() is
// const, and the device is held by reference, so it must outlive this wrapper.
struct PollCountingDevice {
  const WebGpuDevice& device;
  mutable int polls = 0;
  const std::shared_ptr<webgpu::DeviceErrors>& errors() const { return device.errors(); }
  bool poll() const {
    ++polls;
    return device.poll();
  }
};

// The real queue's writes with a completed index the test sets.
struct SteppedQueue {
  WebGpuQueue& queue;
  // Compared with the submission stored in each transition: with 3 here, the cases below see
  // submission 3 as finished and submission 4 as still waiting.
  std::uint64_t completed = 0;
  int writes = 0;
  std::uint64_t completed_submission() const { return completed; }
  void write_buffer(const WebGpuBuffer& buffer, std::uint64_t offset,
                    std::span<const std::byte> bytes) {
    ++writes;
    queue.write_buffer(buffer, offset, bytes);
  }
};

Atlas make_atlas(std::uint32_t capacity, std::size_t slots) {
  auto ring = gpu::UploadRing::create({4096, 8, 4096, 4096, 4});
  EXPECT_TRUE(ring.ok());
  // A table entry takes 64 bytes, so capacity 8 asks for 512. The floor of 64 gives capacity 0 a
  // real buffer too, which lets the refusal of that capacity come from the step under test. The
  // factor is 64 bits wide so that a large capacity cannot wrap.
  auto buffer = device().device.create_buffer(
      {"sparse brick page table", std::max<std::uint64_t>(64, capacity * 64ull),
       WebGpuDevice::Values::usage_storage | WebGpuDevice::Values::usage_copy_dst});
  EXPECT_TRUE(buffer.ok());
  return Atlas(capacity, slots, 2, std::move(ring).value(), std::move(buffer).value());
}

AtlasBrick brick(std::uint64_t address, std::uint64_t generation,
                 std::array<std::uint64_t, 3> origin = {0, 0, 0}, std::uint16_t mip = 0) {
  // A stored edge of 10 with a halo of 1 on both sides leaves 8, which matches the spacing of the
  // origins used in the tests. Bricks placed at multiples of 8 therefore sit side by side.
  AtlasBrick b;
  b.address = address;
  b.generation = generation;
  b.descriptor.logical_origin = origin;
  b.descriptor.mip_level = mip;
  b.descriptor.stored_shape = {10, 10, 10};
  b.descriptor.halo_width = 1;
  return b;
}

// The working set as the volume step leaves it: the brick owns `slot`.
void reserve(Atlas& atlas, const AtlasBrick& b, gpu::AtlasSlot slot, std::uint8_t state = 0) {
  gpu::ResidentBrick entry{b.address, b.generation, b.descriptor, state, slot};
  // Inserting at the lower bound keeps the entries ascending by key, which a binary search over
  // them depends on. Tests may thus reserve addresses in any order. An address that is already
  // present is not replaced but gets a second entry.
  auto at = std::lower_bound(atlas.working_set.entries.begin(), atlas.working_set.entries.end(),
                             b.address, [](const auto& e, std::uint64_t k) { return e.key < k; });
  atlas.working_set.entries.insert(at, entry);
}

// The shaders' lookup: hash with 0 as the high words, linear probing, an
// empty entry ends the search.
std::optional<std::uint32_t> probe(std::span<const SparseBrickPage> table, std::uint32_t mask,
                                   std::array<std::uint32_t, 3> origin, std::uint32_t mip) {
  // Widening the 32-bit origin words leaves their high halves 0, as in the shaders. Masking stands
  // in for a modulo, so mask must be the table size minus one and the size a power of two.
  std::uint32_t index = brick_page_hash({origin[0], origin[1], origin[2]},
                                        static_cast<std::uint16_t>(mip)) & mask;
  // The bound matters for a full table: with eight bricks in eight entries no empty entry ends the
  // search, and a missing key would otherwise circle forever.
  for (std::size_t i = 0; i < table.size(); ++i) {
    const SparseBrickPage& page = table[index];
    // The fourth word is the valid flag. Since an empty entry ends the search, an eviction must
    // not leave a gap in front of a brick that was pushed further along by a collision.
    if (page.origin_hi_valid[3] == 0) return std::nullopt;
    if (page.origin_lo_mip == std::array<std::uint32_t, 4>{origin[0], origin[1], origin[2], mip}) {
      return page.slot_shape[0];
    }
    index = (index + 1) & mask;
  }
  return std::nullopt;
}

RenderResult<bool> step(PollCountingDevice& dev, SteppedQueue& queue, std::vector<Atlas>& atlases) {
  return complete_brick_atlases(dev, queue, std::span(atlases));
}

TEST(BrickPageHash, CoversAllSevenWords) {
  EXPECT_EQ(brick_page_hash({0, 0, 0}, 0), 0x462a7c27u);
  EXPECT_EQ(brick_page_hash({8, 0, 0}, 1), 0xe7d5626cu);
  // The low word of x is 8 here as in the line above, so only the high word differs. The changed
  // hash shows that the high halves count: two words for each of three coordinates plus the mip
  // make seven.
  EXPECT_EQ(brick_page_hash({(1ull << 32) + 8, 0, 0}, 1), 0xed7f6d99u);
}

TEST(BrickAtlas, NoAtlasNoPoll) {
  auto& opened = device();
  PollCountingDevice dev{opened.device};
  SteppedQueue queue{opened.queue};
  std::vector<Atlas> none;
  auto result = step(dev, queue, none);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value());
  // With an empty list the step returns before it touches the device.
  EXPECT_EQ(dev.polls, 0);

  std::vector<Atlas> one;
  one.push_back(make_atlas(8, 4));
  one.push_back(make_atlas(8, 4));
  ASSERT_TRUE(step(dev, queue, one).ok());
  // One poll for each of the two atlases, even though neither has a transition. With nothing
  // changed, no table is written either.
  EXPECT_EQ(dev.polls, 2);
  EXPECT_EQ(queue.writes, 0);
}

TEST(BrickAtlas, CompletedUploadsInstallOnlyWhenCurrent) {
  struct Case {
    const char* name;
    bool pending_eviction;
    std::uint64_t working_generation;
    std::uint8_t working_state;
    std::uint64_t submission;
    bool installed;
    std::uint64_t stale;
    Kind after;
  };
  // Submission 3 is complete in every case. The three stale rows each break one condition for
  // installing: no eviction pending, the same generation, and a working entry that is not empty. A
  // stale upload still ends as Idle, while the last row waits for submission 4 and counts as
  // neither installed nor stale.
  const Case cases[] = {
      {"current", false, 5, 0, 3, true, 0, Kind::Idle},
      {"eviction pending", true, 5, 0, 3, false, 1, Kind::Idle},
      {"replaced generation", false, 6, 0, 3, false, 1, Kind::Idle},
      {"empty working entry", false, 5, 0xFF, 3, false, 1, Kind::Idle},
      {"not yet completed", false, 5, 0, 4, false, 0, Kind::Uploading},
  };
  auto& opened = device();
  for (const Case& c : cases) {
    PollCountingDevice dev{opened.device};
    SteppedQueue queue{opened.queue, 3};
    std::vector<Atlas> atlases;
    atlases.push_back(make_atlas(8, 4));
    Atlas& atlas = atlases[0];
    const AtlasBrick b = brick(42, 5, {16, 8, 0});
    // The working set gets the case's generation while the upload keeps generation 5, so 6 plays a
    // brick that was replaced while its bytes were on the way.
    AtlasBrick in_set = b;
    in_set.generation = c.working_generation;
    reserve(atlas, in_set, 2, c.working_state);
    atlas.transitions.push_back(BrickTransition::uploading(c.submission, b));
    // The eviction waits for submission 9 and cannot finish at 3. Its mere presence in the list
    // has to make the upload stale, although it stands behind the upload.
    if (c.pending_eviction) atlas.transitions.push_back(BrickTransition::evicting(42, 9));

    auto result = step(dev, queue, atlases);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().text();
    EXPECT_EQ(result.value(), c.installed) << c.name;
    // A finished transition can still be read at its old index as Idle, so the upload is found at
    // 0.
    EXPECT_EQ(atlas.transitions[0].kind, c.after) << c.name;
    EXPECT_EQ(atlas.stats().stale_completions, c.stale) << c.name;
    EXPECT_EQ(atlas.slots()[2].has_value(), c.installed) << c.name;
    EXPECT_EQ(atlas.stats().page_table_uploads, c.installed ? 1u : 0u) << c.name;
    EXPECT_EQ(atlas.stats().occupied_slots, c.installed ? 1u : 0u) << c.name;
    EXPECT_EQ(atlas.stats().uploading, c.after == Kind::Uploading ? 1u : 0u) << c.name;
    EXPECT_EQ(probe(atlas.page_table(), atlas.mask(), {16, 8, 0}, 0),
              c.installed ? std::optional<std::uint32_t>(2) : std::nullopt)
        << c.name;
    if (c.after == Kind::Uploading) {
      // A later frame completes the waiting upload.
      queue.completed = c.submission;
      auto later = step(dev, queue, atlases);
      ASSERT_TRUE(later.ok());
      EXPECT_TRUE(later.value()) << c.name;
      EXPECT_TRUE(atlas.slots()[2].has_value()) << c.name;
    }
  }
  EXPECT_EQ(check_text(opened.device), "ok");
}

TEST(BrickAtlas, EvictionRemovesTheBrickFromTheTable) {
  auto& opened = device();
  PollCountingDevice dev{opened.device};
  SteppedQueue queue{opened.queue, 1};
  std::vector<Atlas> atlases;
  atlases.push_back(make_atlas(8, 4));
  Atlas& atlas = atlases[0];
  const AtlasBrick kept = brick(1, 1, {0, 0, 0});
  const AtlasBrick gone = brick(2, 1, {8, 0, 0});
  reserve(atlas, kept, 0);
  reserve(atlas, gone, 1);
  // Both uploads share submission 1, so a single step installs them and writes the table once.
  atlas.transitions = {BrickTransition::uploading(1, kept), BrickTransition::uploading(1, gone)};
  ASSERT_TRUE(step(dev, queue, atlases).ok());
  ASSERT_EQ(probe(atlas.page_table(), atlas.mask(), {8, 0, 0}, 0), std::optional<std::uint32_t>(1));

  // The arguments are the address and then the submission: brick 2 leaves once submission 2
  // completes. Until then the step only counts it as evicting.
  atlas.transitions.push_back(BrickTransition::evicting(2, 2));
  ASSERT_TRUE(step(dev, queue, atlases).ok());
  EXPECT_EQ(atlas.stats().evicting, 1u);  // submission 2 not completed yet
  queue.completed = 2;
  auto result = step(dev, queue, atlases);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result.value());
  EXPECT_EQ(probe(atlas.page_table(), atlas.mask(), {8, 0, 0}, 0), std::nullopt);
  EXPECT_EQ(probe(atlas.page_table(), atlas.mask(), {0, 0, 0}, 0), std::optional<std::uint32_t>(0));
  EXPECT_FALSE(atlas.slots()[1].has_value());
  // Finishing an eviction clears three places together: the table entry, the atlas slot and the
  // working-set entry.
  EXPECT_EQ(atlas.working_set.find(2), nullptr);
  EXPECT_EQ(atlas.stats().evicting, 0u);
  // One upload for the two installs and one for the eviction. The step in between, which only
  // waited, added none.
  EXPECT_EQ(atlas.stats().page_table_uploads, 2u);

  // Evicting what is not resident is the working set's error.
  atlas.transitions.push_back(BrickTransition::evicting(2, 2));
  // Submission 2 is already complete, so this step acts on the eviction at once and finds no entry
  // for address 2.
  auto failed = step(dev, queue, atlases);
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().nested<SparseBrickError>(), nullptr);
  EXPECT_EQ(failed.error().nested<SparseBrickError>()->kind(), SparseBrickError::Kind::PageTable);

  // The GPU table equals the host table.
  const auto back = read_storage_buffer(opened, atlas.page_buffer(), 8 * 64);
  EXPECT_EQ(std::memcmp(back.data(), atlas.page_table().data(), 8 * 64), 0);
  EXPECT_EQ(check_text(opened.device), "ok");
}

TEST(BrickAtlas, ImpossibleTablesAreInvalidAtlas) {
  struct Case {
    const char* name;
    std::uint32_t capacity;
    std::size_t bricks;
    std::uint64_t first_origin_x;
    bool ok;
  };
  // Eight bricks use every entry of capacity 8, and a ninth has nowhere to go. The last origin has
  // a high word of 1, which the shaders' lookup takes as 0, so such a brick could never be found.
  const Case cases[] = {
      {"eight fill capacity 8", 8, 8, 0, true},
      {"ninth brick", 8, 9, 0, false},
      {"no capacity", 0, 1, 0, false},
      {"origin beyond 32 bits", 8, 1, (1ull << 32) + 8, false},
  };
  auto& opened = device();
  for (const Case& c : cases) {
    PollCountingDevice dev{opened.device};
    SteppedQueue queue{opened.queue, 1};
    std::vector<Atlas> atlases;
    // There are as many slots as bricks, so a refusal comes from the table and not from a lack of
    // slots.
    atlases.push_back(make_atlas(c.capacity, c.bricks));
    Atlas& atlas = atlases[0];
    for (std::size_t i = 0; i < c.bricks; ++i) {
      const std::uint64_t x = i == 0 ? c.first_origin_x : i * 8;
      const AtlasBrick b = brick(100 + i, 1, {x, 0, 0}, 1);
      reserve(atlas, b, static_cast<gpu::AtlasSlot>(i));
      atlas.transitions.push_back(BrickTransition::uploading(1, b));
    }
    auto result = step(dev, queue, atlases);
    EXPECT_EQ(result.ok(), c.ok) << c.name;
    if (!result.ok()) {
      EXPECT_EQ(result.error().text(), "invalid sparse brick atlas configuration") << c.name;
      continue;
    }
    // Only the accepted case gets here, and its first origin is 0, so x = i * 8 holds for every
    // brick including the first.
    for (std::size_t i = 0; i < c.bricks; ++i) {
      EXPECT_EQ(probe(atlas.page_table(), atlas.mask(),
                      {static_cast<std::uint32_t>(i * 8), 0, 0}, 1),
                std::optional<std::uint32_t>(static_cast<std::uint32_t>(i)))
          << c.name << " " << i;
    }
  }
}

TEST(BrickAtlas, EntryHoldsTheBrickAsTabled) {
  auto& opened = device();
  PollCountingDevice dev{opened.device};
  SteppedQueue queue{opened.queue, 1};
  std::vector<Atlas> atlases;
  atlases.push_back(make_atlas(4, 2));
  Atlas& atlas = atlases[0];
  // The generation has different halves, 9 low and 3 high, so swapped words would show. The
  // unequal shape edges do the same for the axis order.
  AtlasBrick b = brick(7, (3ull << 32) | 9, {8, 0, 0}, 1);
  b.descriptor.stored_shape = {4, 5, 6};
  b.descriptor.halo_width = 2;
  reserve(atlas, b, 1);
  atlas.transitions.push_back(BrickTransition::uploading(1, b));
  ASSERT_TRUE(step(dev, queue, atlases).ok());
  // The table holds a single brick, so nothing can collide and the entry lies exactly at its hash
  // index without probing.
  const auto index = brick_page_hash({8, 0, 0}, 1) & atlas.mask();
  const SparseBrickPage& page = atlas.page_table()[index];
  EXPECT_EQ(page.origin_lo_mip, (std::array<std::uint32_t, 4>{8, 0, 0, 1}));
  EXPECT_EQ(page.origin_hi_valid, (std::array<std::uint32_t, 4>{0, 0, 0, 1}));
  EXPECT_EQ(page.slot_shape, (std::array<std::uint32_t, 4>{1, 4, 5, 6}));
  // Generation low word 9, then high word 3, then the halo width 2.
  EXPECT_EQ(page.generation_kind, (std::array<std::uint32_t, 4>{9, 3, 2, 3}));
}

}  // namespace
}  // namespace vexora::render::brick_atlas_test
