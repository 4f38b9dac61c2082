// EngineConfig: what the renderer front end hands to engine construction.
// The member defaults are the values the front end passes.
#pragma once

#include <array>
#include <cstdint>

#include "vexora/render/engine/profile.hpp"

namespace vexora::render {

struct EngineConfig {
  RenderProfile profile;
  std::uint64_t arena_page_size = 65536;            // limit 1
  std::uint64_t upload_capacity = 262144;           // limit 2
  std::uint64_t upload_tickets = 256;               // limit 3
  std::uint64_t upload_epoch_budget = 262144;       // limit 4
  std::uint64_t upload_in_flight_budget = 262144;   // limit 5
  std::uint64_t upload_alignment = 256;             // limit 6
  std::uint64_t upload_command_capacity = 1024;     // limit 7
  std::uint64_t residency_slots = 1024;             // limit 8
  std::uint32_t arena_page_count = 256;             // limit 9
  std::array<std::uint64_t, 5> host_budgets{536870912, 67108864, 536870912, 268435456,
                                            134217728};
  std::uint64_t ledger_budget = 268435456;
  std::uint16_t target_frame_rate = 0;
  bool adaptive = false;
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  std::uint32_t picking_capacity = 1024;
  bool offline = false;
  // Compile every pipeline of the pass set while the engine is built, so
  // that any compilation failure ends construction. Unset, each pipeline
  // is compiled for the first frame that needs it.
  bool compile_eagerly = false;
};

}  // namespace vexora::render
