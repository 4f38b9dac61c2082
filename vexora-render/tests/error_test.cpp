/*
 * Checks what a caller can observe of a RenderError: its text, its kind tag, the nested error it
 * carries and its equality. A nested type's factory builds the inner error and a RenderError
 * factory wraps it, sometimes with ChunkResidencyError or SparseBrickError in between. The
 * expected texts of such chains hold the inner wording alone, so a wrapper that added a prefix
 * would fail here. The tests need no device and share no state; each builds its own values.
 * Wording is compared in full and tags by number, so a change to either has to be made here as
 * well.
 */
#include "vexora/render/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexora::render::error_test {
namespace {

using core::ResidencyPhase;

// Every kind of the renderer error and of each nested type, with the text a
// caller sees.
TEST(RenderError, KindsDisplayTheirTexts) {
  // Built ahead of the table, so that one row wraps a named nested error while the other rows wrap
  // temporaries. Two layers sit above the upload error, yet its row expects only "upload staging
  // ring is full".
  const auto ring_full = ChunkResidencyError::upload(gpu::UploadError::RingFull);
  // Rows pair an error with its complete text, and the array takes its length from them, so a new
  // case is one more row. Distinct numbers within a row expose swapped arguments: payload_size(11,
  // 100, 128) must print brick 11, 100 bytes found and 128 expected. Large values expose
  // narrowing: 5000000000 cut to 32 bits would print 705032704, and 4294967296 would print 0. Pass
  // names are quoted with quote, backslash and newline escaped, while the session encoding message
  // goes in as it is. Asset hashes are padded to 16 hex digits, so 255 reads 0x00000000000000ff.
  const struct {
    // Held by value, so the error a row builds lives as long as the table and not just until the
    // end of its initializer. Rows fill the fields by position, so this one has to stay before the
    // text.
    RenderError error;
    // Points to a string literal, which outlives the table. Long texts are split into adjacent
    // literals that the compiler joins with nothing between them, so the space at a split belongs
    // inside one half: "index: 7, " keeps its trailing space before "generation: 2".
    const char* text;
  } cases[] = {
      // The renderer's own kinds, in tag order.
      {RenderError::gpu(gpu::GpuError::capability_unavailable("ray query")),
       "capability \"ray query\" unavailable"},
      {RenderError::gpu_limit("BVH node table", 5000000000u, 536870911u),
       "BVH node table index 5000000000 exceeds the GPU limit 536870911"},
      {RenderError::picking_entity_row(300000000u),
       "entity row 300000000 exceeds the GPU picking limit 268435454"},
      {RenderError::picking_entity_row(18446744073709551615u),
       "entity row 18446744073709551615 exceeds the GPU picking limit 268435454"},
      {RenderError::picking(PickingError::row_outside_page(3, 70, 64)),
       "local row 70 is outside resident page 3 with 64 rows"},
      {RenderError::dataset(core::DatasetError::absent_chunk(4)),
       "chunk 4 is absent from the dataset catalog"},
      {RenderError::picking_owner_not_resident(), "picking entity owner is not resident"},
      {RenderError::picking_page_missing(5, core::EntityKind::Bond),
       "dataset 5 has no resident Bond picking page"},
      {RenderError::picking_page_missing(0, core::EntityKind::LigandPoseBatch),
       "dataset 0 has no resident LigandPoseBatch picking page"},
      {RenderError::dynamic_relation_not_resident(
           core::RowDomain::relations(core::RelationBatchHandle{{7, 2}})),
       "dynamic relation source Relations(RelationBatchHandle(RawHandle { index: 7, "
       "generation: 2 })) is not resident"},
      {RenderError::gpu_index(
           GpuIndexError::u32_limit("visible row", core::LogicalRow{4294967296})),
       "visible row index 4294967296 exceeds the GPU u32 limit"},
      {RenderError::gpu_index(GpuIndexError::picking_row(268435455)),
       "entity row 268435455 exceeds the GPU picking limit 268435454"},
      {RenderError::graph_cycle("HDR tonemap"),
       "render graph cycle involving pass \"HDR tonemap\""},
      {RenderError::graph_cycle("a\"b\\c"), "render graph cycle involving pass \"a\\\"b\\\\c\""},
      {RenderError::graph_cycle("line\nbreak"),
       "render graph cycle involving pass \"line\\nbreak\""},
      {RenderError::undeclared_resource("bloom \"up\"", 23),
       "pass \"bloom \\\"up\\\"\" references undeclared resource 23"},
      {RenderError::invalid_image_dimensions(), "invalid off-screen image dimensions"},
      {RenderError::missing_source_capability("coordinates"),
       "molecular source does not provide coordinates"},
      {RenderError::invalid_sequence("frame count must be positive"),
       "invalid render sequence: frame count must be positive"},
      {RenderError::sequence_in_flight_limit(255),
       "render sequence reached its 255-frame in-flight limit"},
      {RenderError::invalid_focus_target("selection is empty"),
       "invalid optical focus target: selection is empty"},
      {RenderError::image_encoding("mapped image buffer is shorter than its declared layout"),
       "image encoding failed: mapped image buffer is shorter than its declared layout"},
      {RenderError::session_encoding("frame 3 \"x\""),
       "render session encoding failed: frame 3 \"x\""},
      {RenderError::residency("invalid frame upload configuration"),
       "residency operation failed: invalid frame upload configuration"},
      {RenderError::chunk_residency(ring_full), "upload staging ring is full"},
      {RenderError::sparse_brick(SparseBrickError::invalid_atlas()),
       "invalid sparse brick atlas configuration"},
      {RenderError::conflicting_immutable_assets(7, 1, 255),
       "dataset 7 identifies conflicting immutable assets (0x0000000000000001 != "
       "0x00000000000000ff)"},
      {RenderError::conflicting_immutable_assets(0, 0xfedcba9876543210u, 18446744073709551615u),
       "dataset 0 identifies conflicting immutable assets (0xfedcba9876543210 != "
       "0xffffffffffffffff)"},
      {RenderError::surface_components("no component survives"),
       "surface component filtering failed: no component survives"},
      {RenderError::asset_arena(AssetArenaError::cannot_fit(256, 255)),
       "immutable GPU arena cannot fit 256 bytes within 255 bytes"},
      {RenderError::data_count("point batch", 2, 3, "positions", 1),
       "point batch 2 needs 3 positions, its data holds 1"},

      // Picking codes 0-11.
      {RenderError::picking(PickingError(PickingError::Code::ZeroCapacity)),
       "picking resolver capacity must be non-zero"},
      {RenderError::picking(PickingError(PickingError::Code::CapacityBeyondTokens)),
       "picking resolver capacity exceeds the GPU page token space"},
      {RenderError::picking(PickingError(PickingError::Code::StorageAllocation)),
       "picking resolver storage allocation failed"},
      {RenderError::picking(PickingError(PickingError::Code::WorkingSetFull)),
       "picking resolver working set is full"},
      {RenderError::picking(PickingError(PickingError::Code::AlreadyRequested)),
       "picking page is already requested or resident"},
      {RenderError::picking(PickingError::page_outside_capacity(1024)),
       "resident picking page 1024 is outside the resolver capacity"},
      {RenderError::picking(PickingError(PickingError::Code::StaleGeneration)),
       "resident picking page generation is stale"},
      {RenderError::picking(PickingError(PickingError::Code::NotAwaitingCompletion)),
       "resident picking page is not awaiting completion"},
      {RenderError::picking(PickingError(PickingError::Code::NotReady)),
       "resident picking page is not ready"},
      {RenderError::picking(PickingError(PickingError::Code::EmptyToken)),
       "empty GPU picking token has no identity"},
      {RenderError::picking(PickingError(PickingError::Code::GenerationExhausted)),
       "resident picking page generation is exhausted"},

      // Chunk residency, with the residency machine and style validation.
      {RenderError::chunk_residency(ChunkResidencyError::machine(
           ResidencyMachineError::wrong_dataset(3, 4))),
       "delivered chunk belongs to dataset 3, expected 4"},
      {RenderError::chunk_residency(
           ChunkResidencyError::machine(ResidencyMachineError::wrong_chunk(9, 8))),
       "delivered chunk is 9, expected 8"},
      {RenderError::chunk_residency(
           ChunkResidencyError::machine(ResidencyMachineError::footprint_mismatch(
               core::ChunkFootprint{1, 2, 3, 4}, core::ChunkFootprint{5, 6, 7, 8}))),
       "delivered chunk footprint ChunkFootprint { source_bytes: 1, host_bytes: 2, "
       "staging_bytes: 3, gpu_bytes: 4 } differs from requested ChunkFootprint { "
       "source_bytes: 5, host_bytes: 6, staging_bytes: 7, gpu_bytes: 8 }"},
      {RenderError::chunk_residency(
           ChunkResidencyError::machine(ResidencyMachineError::stale_completion(12))),
       "stale residency completion for generation 12"},
      {RenderError::chunk_residency(ChunkResidencyError::machine(
           ResidencyMachineError::wrong_phase(ResidencyPhase::Requested,
                                              ResidencyPhase::Uploading))),
       "residency transition requires Requested, found Uploading"},
      {RenderError::chunk_residency(ChunkResidencyError::machine(
           ResidencyMachineError::wrong_phase(ResidencyPhase::ReadyCpu, ResidencyPhase::Absent))),
       "residency transition requires ReadyCpu, found Absent"},
      {RenderError::chunk_residency(
           ChunkResidencyError::machine(ResidencyMachineError::over_budget("host"))),
       "residency transition exceeds the host budget"},
      {RenderError::chunk_residency(
           ChunkResidencyError::machine(ResidencyMachineError::generation_exhausted())),
       "residency ticket generation is exhausted"},
      {RenderError::chunk_residency(
           ChunkResidencyError(ChunkResidencyError::Kind::NoGpuImplementation)),
       "the chunk payload has no GPU residency implementation"},
      {RenderError::chunk_residency(
           ChunkResidencyError(ChunkResidencyError::Kind::NoRetainedPayload)),
       "the active residency ticket has no retained host payload"},
      {RenderError::chunk_residency(
           ChunkResidencyError(ChunkResidencyError::Kind::TrackingCapacity)),
       "resident chunk tracking capacity is exhausted"},
      {RenderError::chunk_residency(
           ChunkResidencyError(ChunkResidencyError::Kind::ByteSizeOverflow)),
       "structure chunk byte size exceeds the host address space"},
      {RenderError::chunk_residency(ChunkResidencyError(ChunkResidencyError::Kind::EmptyChunk)),
       "empty structure chunks cannot become GPU resident"},
      {RenderError::chunk_residency(ChunkResidencyError::missing_atom_row(4294967295u)),
       "provider atom metadata is missing local row 4294967295"},
      {RenderError::chunk_residency(
           ChunkResidencyError(ChunkResidencyError::Kind::GpuRangeOverflow)),
       "resident chunk GPU range exceeds local u32 addressing"},
      {RenderError::chunk_residency(
           ChunkResidencyError(ChunkResidencyError::Kind::TrajectoryWindowMisaligned)),
       "trajectory frame window is not aligned to its structure chunk"},
      {RenderError::chunk_residency(
           ChunkResidencyError(ChunkResidencyError::Kind::InstanceTimelineWindow)),
       "instance timeline window is duplicated, missing, or row-incompatible"},
      {RenderError::chunk_residency(
           ChunkResidencyError(ChunkResidencyError::Kind::AttributeTimelineWindow)),
       "attribute timeline window is duplicated, missing, or type-incompatible"},
      {RenderError::chunk_residency(ChunkResidencyError::bond_endpoint_not_resident(
           core::DatasetId{4}, core::LogicalRow{9})),
       "bond endpoint DatasetId(4):LogicalRow(9) is not atom-resident"},
      {RenderError::chunk_residency(ChunkResidencyError::invalid_bond_row(17)),
       "provider bond row 17 is invalid"},
      {RenderError::chunk_residency(ChunkResidencyError::dataset(
           core::DatasetError::empty_row_span())),
       "chunk row span must not be empty"},
      {RenderError::chunk_residency(ChunkResidencyError::arena(
           gpu::ArenaError(gpu::ArenaError::Kind::NoContiguousRun, 4096))),
       "no contiguous page run can satisfy 4096 bytes"},
      {RenderError::chunk_residency(ChunkResidencyError::gpu(gpu::GpuError::device_lost())),
       "device lost"},
      {RenderError::chunk_residency(ChunkResidencyError::style(
           StyleValidationError(StyleValidationError::Kind::PointDiameter))),
       "point diameter must be finite and positive"},
      {RenderError::chunk_residency(ChunkResidencyError::style(
           StyleValidationError(StyleValidationError::Kind::SpacefillRadiusScale))),
       "spacefill radius scale must be finite and positive"},
      {RenderError::chunk_residency(ChunkResidencyError::style(
           StyleValidationError(StyleValidationError::Kind::BondRadius))),
       "bond radius must be finite and positive"},
      {RenderError::chunk_residency(ChunkResidencyError::style(
           StyleValidationError(StyleValidationError::Kind::RelationStyle))),
       "relation style must have positive finite width and bounded opacity"},
      {RenderError::chunk_residency(ChunkResidencyError::style(
           StyleValidationError(StyleValidationError::Kind::RelationProgram))),
       "paged visual program is incompatible with relation glyphs"},
      {RenderError::chunk_residency(ChunkResidencyError::style(
           StyleValidationError(StyleValidationError::Kind::PlacementTransform))),
       "chunk placement transform must be finite"},
      {RenderError::chunk_residency(ChunkResidencyError::style(
           StyleValidationError::duplicate_placement(core::LogicalRow{42}))),
       "chunk placement identity 42 is duplicated"},
      {RenderError::chunk_residency(
           ChunkResidencyError::style(StyleValidationError::placement_capacity(4096))),
       "chunk placement capacity 4096 is exhausted"},
      {RenderError::chunk_residency(ChunkResidencyError::style(
           StyleValidationError(StyleValidationError::Kind::TrajectoryInterpolation))),
       "trajectory interpolation must be finite and between zero and one"},

      // Sparse bricks, with the page table.
      {RenderError::sparse_brick(SparseBrickError::shape_mismatch(11)),
       "brick 11 stored shape does not match the atlas"},
      {RenderError::sparse_brick(SparseBrickError::payload_size(11, 100, 128)),
       "brick 11 payload has 100 bytes; expected 128"},
      {RenderError::sparse_brick(SparseBrickError::semantics_mismatch(12)),
       "brick 12 value semantics do not match the atlas"},
      {RenderError::sparse_brick(SparseBrickError::lifecycle_capacity(64)),
       "sparse brick lifecycle capacity 64 is exhausted"},
      {RenderError::sparse_brick(SparseBrickError::eviction_pending(13)),
       "brick 13 already has an eviction pending"},
      {RenderError::sparse_brick(SparseBrickError::page_table(
           gpu::BrickPageTableError::capacity_exhausted("resident brick", 256))),
       "resident brick capacity 256 is exhausted"},
      {RenderError::sparse_brick(
           SparseBrickError::page_table(gpu::BrickPageTableError::stale_generation(5, 2, 3))),
       "brick 5 generation 2 is stale; current is 3"},
      {RenderError::sparse_brick(SparseBrickError::upload(gpu::UploadError::EpochBudget)),
       "upload epoch budget exhausted"},
      {RenderError::sparse_brick(SparseBrickError::gpu(gpu::GpuError::runtime("map failed"))),
       "GPU runtime operation failed: map failed"},

      // The asset arena.
      {RenderError::asset_arena(
           AssetArenaError::arena(gpu::ArenaError(gpu::ArenaError::Kind::Stale))),
       "arena allocation is stale"},
      {RenderError::asset_arena(AssetArenaError::size_overflow()),
       "immutable GPU arena size overflow"},
      {RenderError::asset_arena(
           AssetArenaError::gpu(gpu::GpuError::resource_limit("asset arena", 268435456))),
       "resource \"asset arena\" exceeds device limit 268435456"},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each row
  // that differs. Failures share this one source line; the two printed texts are what tells which
  // row is meant.
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// The upload ring's texts are the GPU layer's own: every one of them passes
// through chunk residency unchanged.
TEST(RenderError, NestedUploadErrorsShowTheRingsOwnText) {
  // The inclusive bound visits eight values, 0 to 7. It is a written number and does not follow
  // the enum, so an upload error numbered 8 or higher is covered only once the bound is raised.
  for (int i = 0; i <= 7; ++i) {
    // The cast is not checked against the enumerators: a number without a name would still
    // compile. The loop therefore relies on the upload errors being numbered from 0 without gaps.
    const auto error = static_cast<gpu::UploadError>(i);
    // Both sides come from code, so rewording an upload error in the GPU layer does not break this
    // loop; only a wrapper that alters the text does. The literal wording of RingFull and
    // EpochBudget is fixed separately, by rows of the table above.
    EXPECT_EQ(RenderError::chunk_residency(ChunkResidencyError::upload(error)).text(),
              gpu::upload_error_text(error));
  }
}

// Kind numbers are checked first, by position in a list. After that come the nested values,
// reached through pointers that are null when the asked type is not held, and finally equality,
// down to a field of a nested error.
TEST(RenderError, KindsKeepTheirTagsAndNestedValues) {
  // The position of an entry is the tag it must have, so the order here is itself the expectation:
  // graph_cycle is the tenth entry and must have tag 9. An entry put in the middle shifts the ones
  // after it by one. The arguments play no part in the tag, which is why they are short fillers
  // such as "x" and 0. The braces copy their elements into the vector, so RenderError has to stay
  // copyable.
  const std::vector<RenderError> in_tag_order = {
      RenderError::gpu(gpu::GpuError::device_lost()),
      RenderError::gpu_limit("x", 0, 0),
      RenderError::picking_entity_row(0),
      RenderError::picking(PickingError(PickingError::Code::NotReady)),
      RenderError::dataset(core::DatasetError::too_many_atoms()),
      RenderError::picking_owner_not_resident(),
      RenderError::picking_page_missing(1, core::EntityKind::Atom),
      RenderError::dynamic_relation_not_resident(
          core::RowDomain::points(core::PointBatchHandle{{1, 1}})),
      RenderError::gpu_index(GpuIndexError::picking_row(0)),
      RenderError::graph_cycle("p"),
      RenderError::undeclared_resource("p", 1),
      RenderError::invalid_image_dimensions(),
      RenderError::missing_source_capability("x"),
      RenderError::invalid_sequence("x"),
      RenderError::sequence_in_flight_limit(1),
      RenderError::invalid_focus_target("x"),
      RenderError::image_encoding("x"),
      RenderError::session_encoding("x"),
      RenderError::residency("x"),
      RenderError::chunk_residency(ChunkResidencyError(ChunkResidencyError::Kind::EmptyChunk)),
      RenderError::sparse_brick(SparseBrickError::invalid_atlas()),
      RenderError::conflicting_immutable_assets(0, 0, 0),
      RenderError::surface_components("x"),
      RenderError::asset_arena(AssetArenaError::size_overflow()),
  };
  // The loop below runs only to the size of the list and could not notice a missing last entry:
  // without asset_arena, positions 0 to 22 would still match. The fixed count catches that, and
  // ASSERT ends the test before the positions are compared.
  ASSERT_EQ(in_tag_order.size(), 24u);
  for (std::size_t i = 0; i < in_tag_order.size(); ++i) {
    // The kind is a scoped enum and does not convert by itself, hence the cast. When a kind is
    // inserted or moved, a run of failures follows, and the lowest failing position shows where
    // the numbering starts to differ.
    EXPECT_EQ(static_cast<std::size_t>(in_tag_order[i].kind()), i);
  }

  const auto dataset = RenderError::dataset(core::DatasetError::too_many_atoms());
  // ASSERT, because the next line dereferences the pointer; with EXPECT a null would crash the
  // test program instead of failing this one test.
  ASSERT_NE(dataset.dataset_error(), nullptr);
  // Compares the values and not the addresses: the nested error must equal one freshly built by
  // the same factory.
  EXPECT_EQ(*dataset.dataset_error(), core::DatasetError::too_many_atoms());
  // An error of another kind answers with null, so a caller can test the pointer without looking
  // at the kind first.
  EXPECT_EQ(RenderError::picking_entity_row(1).dataset_error(), nullptr);

  // A chain of two wrappers: the machine error sits in a chunk residency error, which sits in the
  // renderer error. The named local keeps the outer object alive while the pointers obtained from
  // it are used below.
  const auto chunk = RenderError::chunk_residency(
      ChunkResidencyError::machine(ResidencyMachineError::stale_completion(2)));
  ASSERT_NE(chunk.nested<ChunkResidencyError>(), nullptr);
  // The chain is unwrapped one layer per call, outermost first. The inner call's result can be
  // dereferenced here because the ASSERT above has already ruled out null.
  const auto* machine = chunk.nested<ChunkResidencyError>()->nested<ResidencyMachineError>();
  ASSERT_NE(machine, nullptr);
  // Only the kind is compared here. That a stale completion also carries its generation is checked
  // through the text table, where 12 has to appear in the message.
  EXPECT_EQ(machine->kind(), ResidencyMachineError::Kind::StaleCompletion);
  // A RenderError can hold a GpuError, but this one holds a ChunkResidencyError, so asking for the
  // other type has to give null and not a misread value.
  EXPECT_EQ(chunk.nested<gpu::GpuError>(), nullptr);

  // Equal values compare equal; a different nested value does not.
  EXPECT_EQ(RenderError::graph_cycle("a"), RenderError::graph_cycle("a"));
  // Both sides have the same kind and differ in the pass name alone, so comparing tags would not
  // be enough.
  EXPECT_NE(RenderError::graph_cycle("a"), RenderError::graph_cycle("b"));
  // Renderer kind, picking code, page 3 and row count 64 agree; only the local row differs, 70
  // against 71. Equality has to reach the fields of the nested error to tell them apart.
  EXPECT_NE(RenderError::picking(PickingError::row_outside_page(3, 70, 64)),
            RenderError::picking(PickingError::row_outside_page(3, 71, 64)));
}

}  // namespace
}  // namespace vexora::render::error_test
