// The semantic tables of the GPU scene (interactions, point and instance
// batches, primitives, ligand poses, labels, screen overlays). The labels and
// overlays, the interaction glyphs, the instance batches, the primitives
// and the ligand poses are whole (gpu_labels.hpp, gpu_overlays.hpp,
// gpu_interactions.hpp, instance_batches.hpp, gpu_primitives.hpp,
// gpu_ligand_poses.hpp); the others hold the
// fields the scene predicates read until the subsystem that fills them
// extends them. An empty table holds no GPU buffer and no rows. Generic over
// the device type D.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexora/render/scene_gpu/gpu_interactions.hpp"
#include "vexora/render/scene_gpu/gpu_labels.hpp"
#include "vexora/render/scene_gpu/gpu_ligand_poses.hpp"
#include "vexora/render/scene_gpu/gpu_overlays.hpp"
#include "vexora/render/scene_gpu/gpu_primitives.hpp"
#include "vexora/render/scene_gpu/instance_batches.hpp"
#include "vexora/render/scene_gpu/point_batches.hpp"

namespace vexora::render {

template <class D>
using InteractionTable = GpuInteractions<D>;

template <class D>
using PrimitiveTable = GpuPrimitives<D>;

template <class D>
using LigandPoseTable = GpuLigandPoses<D>;

template <class D>
using LabelTable = GpuLabels<D>;

template <class D>
using OverlayTable = GpuOverlays<D>;

template <class D>
struct SemanticTables {
  InteractionTable<D> interactions;
  PointBatchTable<D> point_batches;
  InstanceBatchTable<D> instance_batches;
  PrimitiveTable<D> primitives;
  LigandPoseTable<D> ligand_poses;
  LabelTable<D> labels;
  OverlayTable<D> overlays;
};

}  // namespace vexora::render
