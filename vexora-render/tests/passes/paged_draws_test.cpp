// The paged chunk and bond programs on lavapipe, one engine for the suite:
// the culls and trajectory windows run on batches the tests fill directly
// (buffers of their own, swapped into the engine's scene while a test runs)
// and are read back; the draws and picks go through the engine's frame,
// with entries made resident through the chunk residency's insertions.
// Host tests pin the dispatch folding and what the frame records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../host_device.hpp"
#include "frame_driver.hpp"
#include "pass_harness.hpp"
#include "reference_png.hpp"
#include "vexora/render/engine/camera_matrices.hpp"
#include "vexora/render/passes/cull_pass.hpp"
#include "vexora/render/scene_gpu/paged_batches.hpp"
#include "vexora/render/scene_gpu/scene_layouts.hpp"

namespace vexora::render::paged_draws_test {
namespace {

namespace wg = webgpu;
using Device = wg::WebGpuDevice;
using core::EntityKind;
using core::PayloadKind;
using testing::HostDevice;

// Used as the model matrix of every placement, so the coordinates and cluster bounds written in
// these tests are already world positions.
constexpr std::array<float, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// ---- Host: dispatch folding and what the frame records.

// The program's side of the fold, as paged/common.wgsl computes it.
std::pair<std::uint64_t, std::uint64_t> unfold(const PagedDispatch& d, std::uint32_t x,
                                               std::uint32_t y, std::uint32_t z,
                                               std::uint64_t rows) {
  // Row layers are the row count divided by d.y, rounded up, and z runs through all of them before
  // moving to the next block of columns. For 70,000 columns by 131,071 rows folded to {35000,
  // 43691, 6} there are 3 row layers, so z = 4 is column block 1, row layer 1: column x + 35000
  // and row y + 43691. Zero rows count as one to keep the subtraction from wrapping.
  const std::uint64_t row_layers = (std::max<std::uint64_t>(rows, 1) - 1) / d.y + 1;
  return {x + std::uint64_t{d.x} * (z / row_layers), y + std::uint64_t{d.y} * (z % row_layers)};
}

// Checks the fold twice: against the written numbers, and by walking the dispatch through unfold
// to see that the program's arithmetic undoes it. A change to one side of the folding has to be
// made on the other as well.
TEST(PagedDispatchFold, EveryColumnAndRowOnceWithinTheDimensionLimit) {
  struct Case {
    const char* what;
    std::uint32_t columns;
    std::uint64_t rows;
    std::optional<PagedDispatch> expected;
  };
  // Layers are sized by rounding up: 131,071 rows need 3 layers of 43,691. Zero columns still give
  // a dispatch, an empty one, whereas zero rows give none. In the last case both sides need 65,537
  // layers of 65,535, which the z dimension cannot hold.
  const Case cases[] = {
      {"small", 3, 5, PagedDispatch{3, 5, 1}},
      {"rows at the limit", 2, 65535, PagedDispatch{2, 65535, 1}},
      {"rows one beyond", 2, 65536, PagedDispatch{2, 32768, 2}},
      {"70,000 placements", 1, 70000, PagedDispatch{1, 35000, 2}},
      {"70,000 clusters", 70000, 3, PagedDispatch{35000, 3, 2}},
      {"both folded", 70000, 131071, PagedDispatch{35000, 43691, 6}},
      {"no columns", 0, 4, PagedDispatch{0, 4, 1}},
      {"no rows", 5, 0, std::nullopt},
      {"2^32 rows", 5, 4294967296ull, std::nullopt},
      {"layers beyond z", 4294967295u, 4294967295ull, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<PagedDispatch> got = fold_paged_dispatch(c.columns, c.rows);
    // Has to stop the case on a mismatch, because the comparison below dereferences both
    // optionals.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(*got, *c.expected);
    EXPECT_LE(std::max({got->x, got->y, got->z}), kMaxWorkgroupsPerDimension);
    // Leaves out the walk for the case folded both ways, whose 9 billion or so invocations, and as
    // many counters, would be too much for a host test. Its numbers have been compared above.
    if (std::uint64_t{got->x} * got->y * got->z > 50'000'000) continue;
    // Every (column, row) in range is reached exactly once.
    std::vector<std::uint8_t> seen(std::uint64_t{c.columns} * c.rows, 0);
    for (std::uint32_t z = 0; z < got->z; ++z) {
      for (std::uint32_t y = 0; y < got->y; ++y) {
        for (std::uint32_t x = 0; x < got->x; ++x) {
          const auto [column, row] = unfold(*got, x, y, z, c.rows);
          // Rounding up can make the dispatch larger than the list, as 3 layers of 43,691 hold
          // 131,073 rows for 131,071, so positions past the end are passed over just as the
          // program has to pass over them.
          if (column >= c.columns || row >= c.rows) continue;
          ++seen[row * c.columns + column];
        }
      }
    }
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](std::uint8_t n) { return n == 1; }));
  }
}

// Builds the batches up one field at a time and asks after each step whether the frame would
// dispatch or draw. The numbers given as buffers and groups are HostDevice handles; what counts is
// that they are set.
TEST(PagedFrameRecords, CullsNeedAGroupAndDrawsNeedRowsBuffersAndAGroup) {
  PagedChunkBatch<HostDevice> chunks;
  chunks.placements.resize(3);
  chunks.windows.resize(2);
  chunks.largest_cluster_count = 4;
  chunks.largest_window_rows = 65;
  chunks.representation_rows = {0, 7};
  EXPECT_FALSE(paged_chunk_cull_dispatch(chunks));
  EXPECT_FALSE(paged_window_dispatch(chunks));
  chunks.bind_group = 1;
  // A chunk cull takes the largest cluster count across and one row per placement: 4 by 3. The
  // window dispatch takes workgroups of 64 rows across, so 65 rows need 2, by the 2 windows.
  EXPECT_EQ(paged_chunk_cull_dispatch(chunks), (PagedDispatch{4, 3, 1}));
  EXPECT_EQ(paged_window_dispatch(chunks), (PagedDispatch{2, 2, 1}));
  // The bind group is still set from here on, so an empty list alone must be enough to stop each
  // dispatch.
  chunks.windows.clear();
  EXPECT_FALSE(paged_window_dispatch(chunks));
  chunks.placements.clear();
  EXPECT_FALSE(paged_chunk_cull_dispatch(chunks));

  // Spacefill rows alone: only the spacefill draw, once buffers and the
  // drawing group exist.
  EXPECT_FALSE(paged_chunks_drawn(chunks, 1));
  chunks.buffers = PagedChunkBuffers<HostDevice>{1, 2, 3, 4};
  EXPECT_FALSE(paged_chunks_drawn(chunks, 1));
  chunks.draw_group = 2;
  EXPECT_TRUE(paged_chunks_drawn(chunks, 1));
  // Index 0 is the points' share of representation_rows, which is 0 in this batch, so buffers and
  // group do not help it.
  EXPECT_FALSE(paged_chunks_drawn(chunks, 0));

  PagedBondBatch<HostDevice> bonds;
  bonds.placements.resize(2);
  bonds.largest_bond_count = 129;
  bonds.bond_total = 130;
  EXPECT_FALSE(paged_bond_cull_dispatch(bonds));
  bonds.bind_group = 1;
  // Bonds are culled in workgroups of 64: 129 bonds need 3, by 2 placements.
  EXPECT_EQ(paged_bond_cull_dispatch(bonds), (PagedDispatch{3, 2, 1}));
  bonds.buffers = PagedBondBuffers<HostDevice>{1, 2, 3};
  EXPECT_FALSE(paged_bonds_drawn(bonds));
  bonds.draw_group = 2;
  EXPECT_TRUE(paged_bonds_drawn(bonds));
  // Everything else stays in place, so this shows that a batch without bonds is not drawn even
  // when its buffers and group exist.
  bonds.bond_total = 0;
  EXPECT_FALSE(paged_bonds_drawn(bonds));
}

// ---- GPU.

constexpr std::uint32_t kCopy = wg::BufferUsage::COPY_SRC | wg::BufferUsage::COPY_DST;

// Makes a buffer holding the records and adds the copy usages to whatever the caller asks for, so
// any of these buffers can be written here and read back later. An empty list leaves the buffer at
// the zeros WebGPU starts it with.
template <class T>
wg::WebGpuBuffer filled(Engine& e, const std::vector<T>& records, const char* label,
                        std::uint32_t usage = wg::BufferUsage::STORAGE) {
  // As the residency sizes them: room for one record at least.
  const std::uint64_t bytes =
      std::max<std::uint64_t>(std::max<std::size_t>(records.size(), 1) * sizeof(T), 16);
  wg::WebGpuBuffer buffer = wg::testing::make_buffer(e.device, bytes, usage | kCopy, label);
  if (!records.empty()) {
    e.queue.write_buffer(buffer, 0,
                         wg::testing::bytes_of(records.data(), records.size() * sizeof(T)));
  }
  return buffer;
}

// Copies through a staging buffer because WebGPU allows MAP_READ together with COPY_DST but not
// with STORAGE. On a failed read it records the failure and returns an empty vector, so callers
// assert the size before they index the result.
template <class T>
std::vector<T> read_back(Engine& e, const wg::WebGpuBuffer& buffer, std::size_t count) {
  const std::uint64_t bytes = count * sizeof(T);
  wg::WebGpuBuffer staging = wg::testing::make_buffer(
      e.device, bytes, wg::BufferUsage::MAP_READ | wg::BufferUsage::COPY_DST, "paged staging");
  wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
  encoder.copy_buffer_to_buffer(buffer, staging, bytes);
  e.queue.submit(std::move(encoder));
  auto read = e.queue.read_buffer_blocking(e.device, staging, bytes);
  if (!read.ok()) {
    ADD_FAILURE() << read.error().text();
    return {};
  }
  std::vector<T> out(count);
  std::memcpy(out.data(), read.value().data(), bytes);
  return out;
}

// The host's view of one record the culls write: which placement, and which row within it. The
// defaulted comparison orders by placement and then by row, which the tests need for sorting, as
// invocations on the GPU append in no fixed order.
struct Visible {
  std::uint32_t placement = 0;
  std::uint32_t local_row = 0;
  friend auto operator<=>(const Visible&, const Visible&) = default;
};

// The arenas the residency would own, made by the test.
struct Arenas {
  wg::WebGpuBuffer coordinates;
  wg::WebGpuBuffer clusters;
  wg::WebGpuBuffer frames;
  wg::WebGpuBuffer bonds;

  // Hands the buffers out by reference, so the Arenas object has to stay alive and in place while
  // the sources are in use.
  PagedSources<Device> sources() const {
    return {std::cref(coordinates), std::cref(clusters), std::cref(frames), std::cref(bonds)};
  }
};

Arenas make_arenas(Engine& e, const std::vector<float>& coordinates,
                   const std::vector<std::array<float, 4>>& clusters,
                   const std::vector<float>& frames,
                   const std::vector<std::array<std::uint32_t, 4>>& bonds) {
  // Every list becomes a real buffer, even an empty one, so a test can pass {} for an arena it
  // does not use and still bind the full group.
  return Arenas{filled(e, coordinates, "test paged coordinates"),
                filled(e, clusters, "test paged clusters"),
                filled(e, frames, "test trajectory frames"), filled(e, bonds, "test paged bonds")};
}

// A chunk batch over the lists, its buffers readable, bound to `arenas`.
PagedChunkBatch<Device> chunk_batch(Engine& e, std::vector<PlacementGpu> placements,
                                    std::vector<TrajectoryWindowGpu> windows,
                                    std::uint32_t visible_rows, const Arenas& arenas) {
  PagedChunkBatch<Device> batch;
  for (const PlacementGpu& p : placements) {
    // The totals per representation divide the visible rows into partitions. With 65 point rows,
    // the spacefill command's first instance is 65, whatever the culls keep.
    batch.representation_rows[p.representation] += p.local_rows;
    batch.largest_cluster_count = std::max(batch.largest_cluster_count, p.cluster_count);
  }
  for (const TrajectoryWindowGpu& w : windows) {
    batch.largest_window_rows = std::max(batch.largest_window_rows, w.count);
  }
  batch.visible_row_capacity = visible_rows;
  // Two commands, one for the points and one for the spacefill rows. They get the INDIRECT usage
  // besides STORAGE because the cull writes them and the draw takes its arguments from them.
  batch.buffers.emplace(PagedChunkBuffers<Device>{
      filled(e, placements, "paged chunk placements"),
      filled(e, std::vector<Visible>(std::max<std::uint32_t>(visible_rows, 1)),
             "paged visible rows"),
      filled(e, std::vector<IndirectCommand>(2), "paged indirect command arena",
             wg::BufferUsage::STORAGE | wg::BufferUsage::INDIRECT),
      filled(e, windows, "paged trajectory windows")});
  // Moved only now: the buffers above are filled from these same vectors, and an earlier move
  // would upload empty lists.
  batch.placements = std::move(placements);
  batch.windows = std::move(windows);
  // Expectations rather than assertions here and below, since gtest's ASSERT macros return void
  // and cannot be used in a function that returns a batch.
  EXPECT_TRUE(batch.sync_commands(e.queue).ok());
  auto bound = batch.bind(e.device, e.scene.layout(kPagedChunksLayout),
                          e.scene.layout(kPagedChunkDrawingLayout), arenas.sources());
  EXPECT_TRUE(bound.ok()) << bound.error().text();
  return batch;
}

// The bond counterpart of chunk_batch. Bonds have one kind of draw, so a single command is enough
// and no partition offsets are needed.
PagedBondBatch<Device> bond_batch(Engine& e, std::vector<BondPlacementGpu> placements,
                                  std::uint32_t visible_bonds, const Arenas& arenas) {
  PagedBondBatch<Device> batch;
  for (const BondPlacementGpu& p : placements) {
    batch.bond_total += p.bond_count;
    batch.largest_bond_count = std::max(batch.largest_bond_count, p.bond_count);
  }
  batch.visible_bond_capacity = visible_bonds;
  // Starts with no instances. The cull raises the count by the bonds it keeps, and the tests read
  // it back as the second number of the command.
  const IndirectCommand command{kPagedQuadVertices, 0, 0, 0};
  batch.buffers.emplace(PagedBondBuffers<Device>{
      filled(e, placements, "paged bond placements"),
      filled(e, std::vector<Visible>(std::max<std::uint32_t>(visible_bonds, 1)),
             "paged visible bonds"),
      filled(e, std::vector<IndirectCommand>{command}, "paged bond indirect command arena",
             wg::BufferUsage::STORAGE | wg::BufferUsage::INDIRECT)});
  batch.placements = std::move(placements);
  auto bound = batch.bind(e.device, e.scene.layout(kPagedBondsLayout),
                          e.scene.layout(kPagedBondDrawingLayout), arenas.sources());
  EXPECT_TRUE(bound.ok()) << bound.error().text();
  return batch;
}

// Puts the test's batches into the engine's scene while it lives.
class InScene {
 public:
  // Swaps rather than copies, so during the object's life the test's own variables hold the
  // engine's batches. Results must be read back after the scope ends, when `chunks` and `bonds`
  // are the test's again.
  InScene(Engine& e, PagedChunkBatch<Device>& chunks, PagedBondBatch<Device>& bonds)
      : e_(e), chunks_(chunks), bonds_(bonds) {
    std::swap(e_.scene.paged_chunks, chunks_);
    std::swap(e_.scene.paged_bonds, bonds_);
  }
  // Undoes the swap on every way out of the scope, so the engine shared by the suite gets its own
  // batches back even when an assertion returns early.
  ~InScene() {
    std::swap(e_.scene.paged_chunks, chunks_);
    std::swap(e_.scene.paged_bonds, bonds_);
  }
  // A copy would swap once more on destruction and leave the batches in the wrong place.
  InScene(const InScene&) = delete;
  InScene& operator=(const InScene&) = delete;

 private:
  Engine& e_;
  // References to the caller's variables, which therefore must be declared before this object and
  // outlive it.
  PagedChunkBatch<Device>& chunks_;
  PagedBondBatch<Device>& bonds_;
};

// 45 degrees in radians. Shared by the camera matrices, pixel_of and the picture test, whose
// expected pixels hold only while all of them use the same angle.
constexpr float kFieldOfView = 0.7853982f;

// Looking down -z at the origin from (0, 0, 10), as the frame writes it.
FrameUniforms camera_frame(std::uint32_t size) {
  // Starts from the harness's block and replaces the matrices as a group; the inverse and the
  // product are computed from the view set here, so the culls see one consistent camera.
  FrameUniforms f = testing::frame_block(size, size);
  f.view = look_at({0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
  f.inv_view = inverse(f.view);
  f.proj = reversed_perspective(kFieldOfView, 1.0f, 1.0f, 100.0f);
  f.view_proj = multiply(f.proj, f.view);
  return f;
}

// The pixel (column, row from the top) a world point at z = 0 falls on, for
// that camera (or an orthographic one as tall at z = 0) at `size` x `size`.
std::pair<std::uint32_t, std::uint32_t> pixel_of(float x, float y, std::uint32_t size) {
  // Half the height seen at distance 10 is 10 * tan(22.5 degrees), about 4.14. The point (2.5,
  // 1.5) at size 64 gives column (2.5 / 4.14 + 1) * 32 = 51.3 and row (1 - 1.5 / 4.14) * 32 =
  // 20.4, so pixel (51, 20). The y term is negated because rows count downwards. The point has to
  // lie inside the view, as a negative value does not convert to an unsigned one.
  const float half = 10.0f * std::tan(0.5f * kFieldOfView);
  const float column = (x / half + 1.0f) * 0.5f * static_cast<float>(size);
  const float row = (1.0f - y / half) * 0.5f * static_cast<float>(size);
  return {static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row)};
}

PlacementGpu chunk_placement(std::uint32_t representation, std::uint32_t rows,
                             std::uint32_t cluster_base, std::uint32_t dynamic = 0) {
  PlacementGpu p;
  p.model_to_world = kIdentity;
  p.cluster_base = cluster_base;
  // One cluster for each 64 rows, rounded up: 65 rows make two clusters, the second holding a
  // single row. The arenas must have that many bounds from cluster_base on.
  p.cluster_count = (rows + 63) / 64;
  p.local_rows = rows;
  p.representation = representation;
  p.size = 1.0f;
  p.dynamic_coordinates = dynamic;
  return p;
}

// Adds the two recordings the tests repeat. Both work on whatever batches stand in the suite
// engine's scene, so they are called while an InScene is alive.
class PagedDraws : public testing::PassSuite {
 protected:
  static void run_culls() {
    Engine& e = engine();
    // The cull tests visibility against this frame block, so it is written before the commands
    // that read it are submitted.
    testing::write_frame(e, camera_frame(64));
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    {
      // The inner scope destroys the pass before the encoder is moved into the submit; an encoder
      // cannot be finished while a pass on it is open.
      wg::WebGpuComputePass pass = encoder.begin_compute_pass({"paged culls", std::nullopt});
      // One call records the culls of chunks and bonds alike; a batch with no bind group or no
      // placements adds no dispatch.
      e.registry.cull->record_paged(pass, e.scene);
    }
    e.queue.submit(std::move(encoder));
  }

  // Returns whether any window was recorded, which is how a test tells an empty batch from one
  // that ran. The encoder is submitted in both cases.
  static bool run_windows() {
    Engine& e = engine();
    wg::WebGpuCommandEncoder encoder = e.device.create_command_encoder();
    const bool recorded =
        CullPass::record_paged_trajectories(e.registry.cull->paged->interpolate, e.scene, encoder);
    e.queue.submit(std::move(encoder));
    return recorded;
  }
};

// Covers both partitions in one run: the points fill the first 65 places, and the spacefill rows
// that survive follow from place 65. Whole clusters are kept or dropped by their bounds, except
// where a placement's coordinates move.
TEST_F(PagedDraws, ChunkCullKeepsVisibleClustersInTheirRepresentationsPartition) {
  Engine& e = engine();
  ASSERT_TRUE(e.registry.cull && e.registry.cull->paged);
  // Cluster bounds: two at the origin, one behind the eye, one far to the
  // side of the view.
  const Arenas arenas = make_arenas(
      e, {0.0f}, {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 20, 1}, {50, 0, 0, 1}}, {0.0f}, {});
  // The third argument picks the first cluster bound: 0 and 1 lie at the origin, 2 at z = 20
  // behind the eye at z = 10, and 3 at x = 50 outside the view. The rows add up to 65 + 3 + 10 +
  // 10 + 5 = 93, the capacity given below.
  std::vector<PlacementGpu> placements = {
      chunk_placement(0, 65, 0),     // points: two clusters, the second of one row
      chunk_placement(1, 3, 0),      // spacefill in view
      chunk_placement(1, 10, 2),     // behind the eye
      chunk_placement(1, 10, 2, 1),  // behind the eye, but its coordinates move
      chunk_placement(1, 5, 3),      // beside the view
  };
  PagedChunkBatch<Device> chunks = chunk_batch(e, placements, {}, 93, arenas);
  PagedBondBatch<Device> bonds;
  {
    const InScene in_scene(e, chunks, bonds);
    run_culls();
  }
  const auto commands = read_back<IndirectCommand>(e, chunks.buffers->commands, 2);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], (IndirectCommand{6, 65, 0, 0}));
  // Thirteen instances are the 3 rows in view and the 10 of the moving placement. The stored
  // bounds of a moving chunk say nothing about where its rows are now, so it has to be kept
  // although its bound is behind the eye.
  EXPECT_EQ(commands[1], (IndirectCommand{6, 13, 0, 65}));

  // Reads 65 + 13 = 78 records, up to the end of what was kept. The places after them are not
  // checked.
  std::vector<Visible> rows = read_back<Visible>(e, chunks.buffers->visible_rows, 78);
  ASSERT_EQ(rows.size(), 78u);
  std::vector<Visible> points(rows.begin(), rows.begin() + 65);
  std::vector<Visible> spacefill(rows.begin() + 65, rows.end());
  // Each partition is sorted by itself, so a row written into the wrong partition still shows as a
  // difference.
  std::sort(points.begin(), points.end());
  std::sort(spacefill.begin(), spacefill.end());
  std::vector<Visible> expected_points;
  for (std::uint32_t r = 0; r < 65; ++r) expected_points.push_back({0, r});
  EXPECT_EQ(points, expected_points);  // row 64, the second cluster's one row, once
  std::vector<Visible> expected_spacefill = {{1, 0}, {1, 1}, {1, 2}};
  // Placement 3 is the moving one. Placement 2, with the same bound but fixed coordinates, and
  // placement 4, beside the view, must have left no rows.
  for (std::uint32_t r = 0; r < 10; ++r) expected_spacefill.push_back({3, r});
  EXPECT_EQ(spacefill, expected_spacefill);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// A bond names its ends by float offset into the coordinates, so 0, 3, 6 and 9 are the four
// points. It must survive when either end is in front of the eye; dropping it by one end alone
// would cut bonds that reach into the view.
TEST_F(PagedDraws, BondCullKeepsABondWithOneEndInFrontOfTheEye) {
  Engine& e = engine();
  // Two points behind the eye (z 20 and 15), two in front.
  const std::vector<float> coordinates = {0, 0, 20, 0, 0, 15, 0, 0, 0, 1, 0, 0};
  std::vector<std::array<std::uint32_t, 4>> records = {{0, 3, 0, 0},  // both ends behind
                                                       {3, 6, 0, 0},  // one end in front
                                                       {6, 9, 0, 0}};
  for (int i = 0; i < 70; ++i) records.push_back({6, 9, 0, 0});
  const Arenas arenas = make_arenas(e, coordinates, {{0, 0, 0, 1}}, {0.0f}, records);
  BondPlacementGpu first;
  first.model_to_world = kIdentity;
  // Each placement counts its bonds from bond_base: this one covers records 0 and 1, the second
  // record 2, and the third records 3 to 72. The visible records hold the index within the
  // placement, not the index in the arena.
  first.bond_count = 2;
  first.radius = 0.1f;
  // Read at byte 96: a wrong stride finds no bonds there.
  BondPlacementGpu second = first;
  second.bond_base = 2;
  second.bond_count = 1;
  BondPlacementGpu third = first;  // two workgroups, the second of six bonds
  third.bond_base = 3;
  third.bond_count = 70;
  PagedBondBatch<Device> bonds = bond_batch(e, {first, second, third}, 73, arenas);
  PagedChunkBatch<Device> chunks;
  {
    const InScene in_scene(e, chunks, bonds);
    run_culls();
  }
  const auto command = read_back<IndirectCommand>(e, bonds.buffers->command, 1);
  ASSERT_EQ(command.size(), 1u);
  // Of the 73 bonds, the one with both ends behind the eye is dropped: 1 + 1 + 70 = 72.
  EXPECT_EQ(command[0], (IndirectCommand{6, 72, 0, 0}));
  std::vector<Visible> kept = read_back<Visible>(e, bonds.buffers->visible_bonds, 72);
  ASSERT_EQ(kept.size(), 72u);
  std::sort(kept.begin(), kept.end());
  std::vector<Visible> expected = {{0, 1}, {1, 0}};
  for (std::uint32_t r = 0; r < 70; ++r) expected.push_back({2, r});
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// Two windows of different size, position and blend run in one dispatch, and every value is
// compared with the same mix worked out on the host. Guard values around the output show writes
// that go too far.
TEST_F(PagedDraws, WindowsInterpolateEveryRowOfTheirOwnRange) {
  Engine& e = engine();
  constexpr float kUntouched = -7.0f;
  std::vector<float> frames(600);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The start values come from the rising part and the end values from the falling one, so
    // swapping the two or the weights changes the result. The first value of window one is 0.5 * 0
    // + 0.5 * 100 = 50, and that of window two 0.75 * 9 + 0.25 * 73 = 25.
    frames[i] = i < 300 ? static_cast<float>(i) : 1000.0f - 3.0f * static_cast<float>(i);
  }
  const Arenas arenas =
      make_arenas(e, std::vector<float>(400, kUntouched), {{0, 0, 0, 1}}, frames, {});
  // The second window is read at byte 32 and spans two workgroups of rows.
  const std::vector<TrajectoryWindowGpu> windows = {{0, 0, 300, 3, 0.5f, {}},
                                                    {9, 9, 309, 70, 0.25f, {}}};
  PagedChunkBatch<Device> chunks = chunk_batch(e, {}, windows, 1, arenas);
  PagedBondBatch<Device> bonds;
  {
    const InScene in_scene(e, chunks, bonds);
    EXPECT_TRUE(run_windows());
  }
  const std::vector<float> out = read_back<float>(e, arenas.coordinates, 400);
  ASSERT_EQ(out.size(), 400u);
  for (const TrajectoryWindowGpu& w : windows) {
    // A window counts rows of three floats, so 70 rows cover 210 values.
    for (std::uint32_t i = 0; i < 3 * w.count; ++i) {
      const float start = frames[w.start_base + i];
      const float end = frames[w.end_base + i];
      const float expected = start * (1.0f - w.interpolation) + end * w.interpolation;
      ASSERT_NEAR(out[w.output_base + i], expected, 1e-3f)
          << "window at " << w.output_base << ", value " << i;
    }
  }
  // Rows beyond the last window's count stay as they were.
  EXPECT_EQ(out[9 + 210], kUntouched);
  EXPECT_EQ(out[399], kUntouched);

  // No windows: nothing recorded.
  PagedChunkBatch<Device> empty = chunk_batch(e, {chunk_placement(0, 1, 0)}, {}, 1, arenas);
  {
    const InScene in_scene(e, empty, bonds);
    EXPECT_FALSE(run_windows());
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// Runs more placements and windows than one dispatch dimension allows through both programs, so a
// fold that loses or repeats a row shows as a placement seen zero times or twice, or as a wrong
// coordinate.
TEST_F(PagedDraws, SeventyThousandPlacementsAndWindowsFoldTheirDispatches) {
  Engine& e = engine();
  constexpr std::uint32_t kCount = 70000;
  std::vector<float> frames(6 * kCount);
  // Whole numbers below 1000 are exact in a float, and so are their halves and sums, which lets
  // the results below be compared for equality instead of within a tolerance.
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i % 1000);
  const Arenas arenas =
      make_arenas(e, std::vector<float>(3 * kCount, -1.0f), {{0, 0, 0, 1}}, frames, {});
  std::vector<TrajectoryWindowGpu> windows(kCount);
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // One row per window: its start values lie at 3 * i in the first half of the frames and its
    // end values 3 * kCount further on, in the second half.
    windows[i] = {3 * i, 3 * i, 3 * kCount + 3 * i, 1, 0.5f, {}};
  }
  PagedChunkBatch<Device> chunks = chunk_batch(
      e, std::vector<PlacementGpu>(kCount, chunk_placement(0, 1, 0)), windows, kCount, arenas);
  PagedBondBatch<Device> bonds;
  EXPECT_EQ(paged_chunk_cull_dispatch(chunks), (PagedDispatch{1, 35000, 2}));
  {
    const InScene in_scene(e, chunks, bonds);
    EXPECT_TRUE(run_windows());
    run_culls();
  }
  const auto commands = read_back<IndirectCommand>(e, chunks.buffers->commands, 2);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].instance_count, kCount);
  std::vector<Visible> rows = read_back<Visible>(e, chunks.buffers->visible_rows, kCount);
  ASSERT_EQ(rows.size(), kCount);
  std::vector<std::uint8_t> seen(kCount, 0);
  for (const Visible& v : rows) {
    // Checked before the index is used, as a damaged record would otherwise write outside `seen`.
    ASSERT_LT(v.placement, kCount);
    ASSERT_EQ(v.local_row, 0u);
    ++seen[v.placement];
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](std::uint8_t n) { return n == 1; }));

  const std::vector<float> out = read_back<float>(e, arenas.coordinates, 3 * kCount);
  ASSERT_EQ(out.size(), 3u * kCount);
  for (std::uint32_t i = 0; i < 3 * kCount; ++i) {
    ASSERT_EQ(out[i], 0.5f * (frames[i] + frames[3 * kCount + i])) << i;
  }
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// A plan shorter than the last leaves records beyond it in the buffer; the
// folded dispatch reaches past the list (65,537 rows fold into two layers
// of 32,769) and must find nothing there.
TEST_F(PagedDraws, RecordsBeyondTheListAreNeverCulled) {
  Engine& e = engine();
  constexpr std::uint32_t kListed = 65537;
  const Arenas arenas = make_arenas(e, {0.0f}, {{0, 0, 0, 1}}, {0.0f}, {});
  PagedChunkBatch<Device> chunks = chunk_batch(
      e, std::vector<PlacementGpu>(kListed + 1, chunk_placement(0, 1, 0)), {}, kListed + 1, arenas);
  chunks.placements.pop_back();
  // chunk_batch bound the group while the list was still one longer, so it is bound again for the
  // shortened list, over the same buffers.
  ASSERT_TRUE(chunks
                  .bind(e.device, e.scene.layout(kPagedChunksLayout),
                        e.scene.layout(kPagedChunkDrawingLayout), arenas.sources())
                  .ok());
  EXPECT_EQ(paged_chunk_cull_dispatch(chunks), (PagedDispatch{1, 32769, 2}));
  PagedBondBatch<Device> bonds;
  {
    const InScene in_scene(e, chunks, bonds);
    run_culls();
  }
  const auto commands = read_back<IndirectCommand>(e, chunks.buffers->commands, 2);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].instance_count, kListed);
  EXPECT_EQ(wg::testing::check_text(e.device), "ok");
}

// ---- Draws and picks through the engine's frame.

constexpr std::uint32_t kImageSize = 64;
constexpr std::uint64_t kSpacefillChunk = 1;
constexpr std::uint64_t kPointChunk = 2;
constexpr std::uint64_t kDataset = 7;

// Structure and point ranges are registered under such keys and their placements refer to them by
// an equal key, so both sides must be built with the same kind.
ResidentPayloadKey chunk_key(std::uint64_t chunk, PayloadKind kind = PayloadKind::Structure) {
  return ResidentPayloadKey{kDataset, chunk, kind, 100 + chunk};
}

// Fills the arenas by hand, registers ranges and placements with the residency, then renders one
// frame per projection and checks page numbers, colours, depth and picks. The core scene is empty,
// so all that appears comes from the paged batches.
TEST_F(PagedDraws, SpacefillBondsAndPointsDrawAndPickThroughTheirChunkPages) {
  Engine& e = engine();
  // The residency's arenas: three spacefill atoms (coordinates 0-8, radii
  // 9-11) and four points (12-23); one cluster each; two bonds between the
  // spacefill atoms.
  const std::array<std::array<float, 3>, 3> atoms = {
      {{-2.5f, 1.5f, 0}, {0, 1.5f, 0}, {2.5f, 1.5f, 0}}};
  const std::array<std::array<float, 3>, 4> points = {
      {{-2, -2, 0}, {0, -2, 0}, {2, -2, 0}, {0, -3.2f, 0}}};
  std::vector<float> coordinates;
  for (const auto& a : atoms) coordinates.insert(coordinates.end(), a.begin(), a.end());
  // The three atom radii follow directly on their nine coordinates, at floats 9 to 11, where
  // radius_base points.
  coordinates.insert(coordinates.end(), {0.8f, 0.8f, 0.8f});
  for (const auto& p : points) coordinates.insert(coordinates.end(), p.begin(), p.end());
  e.queue.write_buffer(e.unused_chunks, 0,
                       wg::testing::bytes_of(coordinates.data(), coordinates.size() * 4));
  // Each cluster is a centre and a radius. The atoms reach 2.5 + 0.8 = 3.3 from (0, 1.5, 0),
  // inside 3.5, and the points stay within 3 of (0, -2.5, 0). Smaller bounds could let the cull
  // drop rows that are in view.
  const std::vector<float> clusters = {0, 1.5f, 0, 3.5f, 0, -2.5f, 0, 3.0f};
  e.queue.write_buffer(e.unused_clusters, 0,
                       wg::testing::bytes_of(clusters.data(), clusters.size() * 4));
  const std::vector<std::uint32_t> bond_records = {0, 3, 0, 0, 3, 6, 0, 0};
  e.queue.write_buffer(e.chunk_residency.bonds().placeholder(), 0,
                       wg::testing::bytes_of(bond_records.data(), bond_records.size() * 4));

  ChunkGpuResidency<Device>& residency = e.chunk_residency;
  ResidentRange spacefill;
  spacefill.rows = 3;
  spacefill.cluster_count = 1;
  spacefill.radius_base = 9;
  spacefill.largest_radius = 0.8f;
  // Picks report a row of the whole dataset, so the chunk's first row is added to the local one:
  // the third atom is 300 + 2 = 302. The large values of this range and the next make a missing
  // offset obvious.
  spacefill.first_row = 300;
  spacefill.key = chunk_key(kSpacefillChunk);
  ResidentRange cloud;
  // This offset is in bytes: 48 is 12 floats, past the coordinates and radii of the atoms. The
  // cluster offset of 16 skips one cluster of four floats in the same way.
  cloud.coordinate_offset = 48;
  cloud.cluster_offset = 16;
  cloud.rows = 4;
  cloud.cluster_count = 1;
  cloud.first_row = 500;
  cloud.key = chunk_key(kPointChunk, PayloadKind::PointBatch);
  residency.insert_structure_chunk(spacefill);
  residency.insert_point_batch(cloud);
  // The colour's lowest byte is red, so 0xFF2020E0 gives red atoms and 0xFF20E020 below gives
  // green points.
  residency.add_chunk_placement(
      ChunkPlacement{spacefill.key, kIdentity, PagedRepresentation::Spacefill, 1.0f, 0xFF2020E0u});
  residency.add_point_placement(
      ChunkPlacement{cloud.key, kIdentity, PagedRepresentation::Points, 6.0f, 0xFF20E020u});
  const ResidentPayloadKey bond_key{kDataset, kSpacefillChunk, PayloadKind::BondTopology, 501};
  // The payload starts at the arena's beginning with 2 bonds, and its first bond is number 40 of
  // the dataset, so the picks below expect 40 and 41.
  residency.bonds().insert_bond_payload(bond_key, {0, 40, 2});
  residency.bonds().add_placement(1, {bond_key, kIdentity, 0xFFB0B0B0u, 0.25f});
  // Raised after all ranges and placements are in, once for the chunks and once for the bonds,
  // which keep separate revisions.
  residency.raise_plan_revision();
  residency.bonds().raise_plan_revision();

  // Both projections map z = 0 to the same pixels: the orthographic view is
  // as tall as the perspective one there.
  const float half_height = 10.0f * std::tan(0.5f * kFieldOfView);
  struct View {
    const char* what;
    math::Projection projection;
    math::Mat4 proj;
  };
  // The camera and the matrix describe the same projection in two forms and have to agree, as the
  // depth check uses the matrix while the frame uses the camera. The orthographic camera takes the
  // full height, the matrix half of it.
  const View views[] = {
      {"perspective", math::Projection::Perspective{kFieldOfView, 1.0f, 1.0f, 100.0f},
       reversed_perspective(kFieldOfView, 1.0f, 1.0f, 100.0f)},
      {"orthographic", math::Projection::Orthographic{2.0f * half_height, 1.0f, 1.0f, 100.0f},
       reversed_orthographic(half_height, half_height, 1.0f, 100.0f)},
  };
  const core::Scene scene;
  for (const View& view : views) {
    SCOPED_TRACE(view.what);
    const math::Camera camera{
        {0.0f, 0.0f, 10.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, view.projection};
    const QualityState saved = e.quality;
    e.quality.offline = true;
    e.quality.tier = QualityTier::Reduced;
    auto image = testing::render_image(e, scene, camera, kImageSize, kImageSize);
    // Restored before the assertion below can leave the test, because the engine and its quality
    // settings are shared by the suite.
    e.quality = saved;
    ASSERT_TRUE(image.ok()) << image.error().text();
    // Both groups of both batches were made and used in this frame.
    EXPECT_EQ(wg::testing::check_text(e.device), "ok");
    ASSERT_TRUE(e.scene.paged_chunks.bind_group && e.scene.paged_chunks.draw_group);
    ASSERT_TRUE(e.scene.paged_bonds.bind_group && e.scene.paged_bonds.draw_group);
    // Set the variable to a directory to keep the rendered picture of each view; without it
    // nothing is written.
    if (const char* keep = std::getenv("VX_KEEP_IMAGES")) {
      testing::write_actual_png(std::string(keep) + "/paged_draws_" + view.what + ".png",
                                image.value().pixels, kImageSize, kImageSize);
    }

    // The pages the placements carry, by kind.
    const PickPages& pages = e.scene.pick_pages;
    const auto atom_page = pages.page_for_chunk(kDataset, kSpacefillChunk, EntityKind::Atom);
    const auto point_page = pages.page_for_chunk(kDataset, kPointChunk, EntityKind::Point);
    const auto bond_page = pages.page_for_chunk(kDataset, kSpacefillChunk, EntityKind::Bond);
    ASSERT_TRUE(atom_page && point_page && bond_page);
    const TransientPool<Device>& pool = *e.pool;
    // Receives one 32-bit page number per pixel. Counting the pixels that carry a page measures
    // how much of the picture each kind of entity covers.
    std::vector<std::uint32_t> structure(std::size_t{kImageSize} * kImageSize);
    const auto bytes = testing::read_texels(e, pool.textures[pool.slot_of[4]].texture, 4);
    ASSERT_EQ(bytes.size(), structure.size() * 4);
    std::memcpy(structure.data(), bytes.data(), bytes.size());
    auto count = [&](std::uint32_t page) {
      return std::count(structure.begin(), structure.end(), page);
    };
    // Atoms about six pixels in radius, bonds two pixels thick between
    // them, discs six pixels across.
    EXPECT_GT(count(*atom_page), 3 * 80);
    EXPECT_GT(count(*bond_page), 2 * 10);
    EXPECT_GT(count(*point_page), 4 * 16);
    EXPECT_LT(count(*point_page), 4 * 40);
    // Drawn pixels take their placement's colour.
    const auto byte_at = [&](std::pair<std::uint32_t, std::uint32_t> p, std::size_t c) {
      return std::to_integer<int>(
          image.value().pixels[(p.second * kImageSize + p.first) * 4 + c]);
    };
    const auto atom_pixel = pixel_of(2.5f, 1.5f, kImageSize);
    EXPECT_GT(byte_at(atom_pixel, 0), byte_at(atom_pixel, 1) + 40);  // red atoms
    const auto point_pixel = pixel_of(0.0f, -3.2f, kImageSize);
    EXPECT_GT(byte_at(point_pixel, 1), byte_at(point_pixel, 0) + 40);  // green points

    // The sphere's own depth at the middle atom's centre: its front, 0.8
    // nearer than the centre, where a flat quad would sit (0.009 further in
    // perspective). The pixel centre and the sub-pixel jitter miss the
    // atom's centre by up to a pixel, which moves the front by 0.01.
    const std::vector<float> depth = testing::run_compute(e, "", R"(
@group(1) @binding(1) var depth_in: texture_depth_2d;
@compute @workgroup_size(1) fn main() {
  let size = textureDimensions(depth_in);
  for (var y = 0u; y < size.y; y++) {
    for (var x = 0u; x < size.x; x++) {
      out[y * size.x + x] = textureLoad(depth_in, vec2<u32>(x, y), 0);
    }
  }
}
)",
                                                          std::size_t{kImageSize} * kImageSize,
                                                          {pool.view(0)});
    ASSERT_EQ(depth.size(), std::size_t{kImageSize} * kImageSize);
    // The atom's front is 10 - 0.8 = 9.2 in front of the eye, along -z in view space. Dividing by
    // w turns it into the stored depth for both projections.
    const auto front = transform(view.proj, Vec4{0.0f, 0.0f, -9.2f, 1.0f});
    const auto centre = pixel_of(0.0f, 1.5f, kImageSize);
    // The tolerance of 0.0006 is far below the 0.009 that separates the sphere's front from a flat
    // quad, yet leaves room for the shift described above.
    EXPECT_NEAR(depth[centre.second * kImageSize + centre.first], front[2] / front[3], 6e-4f);

    struct Pick {
      const char* what;
      std::pair<std::uint32_t, std::uint32_t> pixel;
      PickHit hit;
    };
    // The bond picks aim at x = -1.25 and 1.25, halfway between two atoms. The atoms reach 0.8
    // from their centres, so the gap runs from 0.8 to 1.7 and the bond is what lies under the
    // pixel.
    const Pick picks[] = {
        {"third atom", atom_pixel, {kDataset, kSpacefillChunk, 302, EntityKind::Atom}},
        {"first atom",
         pixel_of(-2.5f, 1.5f, kImageSize),
         {kDataset, kSpacefillChunk, 300, EntityKind::Atom}},
        {"fourth point", point_pixel, {kDataset, kPointChunk, 503, EntityKind::Point}},
        {"first bond",
         pixel_of(-1.25f, 1.5f, kImageSize),
         {kDataset, kSpacefillChunk, 40, EntityKind::Bond}},
        {"second bond",
         pixel_of(1.25f, 1.5f, kImageSize),
         {kDataset, kSpacefillChunk, 41, EntityKind::Bond}},
    };
    for (const Pick& p : picks) {
      SCOPED_TRACE(p.what);
      auto hit = testing::pick(e, p.pixel.first, p.pixel.second);
      ASSERT_TRUE(hit.ok()) << hit.error().text();
      // A pick can succeed and still find nothing, so the result and the hit inside it are
      // asserted one after the other before it is read.
      ASSERT_TRUE(hit.value().has_value());
      EXPECT_EQ(*hit.value(), p.hit);
    }
    // A pixel in the top left corner, away from all atoms, bonds and points, must give a
    // successful pick with no hit.
    auto background = testing::pick(e, 1, 1);
    ASSERT_TRUE(background.ok());
    EXPECT_FALSE(background.value().has_value());
  }

  // Takes the placements out again and raises both revisions, so a later test on the shared engine
  // does not draw them.
  residency.clear_plans();
  residency.raise_plan_revision();
  residency.bonds().clear_placements();
  residency.bonds().raise_plan_revision();
}

}  // namespace
}  // namespace vexora::render::paged_draws_test
