// CellList: the target atoms of one structure binned into a uniform grid of
// cells at least one search distance wide, so a search only looks at a
// query's own cell and its neighbours. Bounded (the targets' bounding box,
// cubic cells) or periodic (the unit cell, parallelepiped cells that wrap).
// Built once, then only read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "trevanix/core/execution/execution_context.hpp"
#include "trevanix/core/execution/memory_reservation.hpp"
#include "trevanix/core/result.hpp"
#include "trevanix/spatial/backends/cell/grid_geometry.hpp"
#include "trevanix/spatial/error/spatial_error.hpp"
#include "trevanix/spatial/model/positions.hpp"
#include "trevanix/spatial/periodic/periodic_box.hpp"

namespace trevanix::spatial {

// Cells are numbered (cx * d1 + cy) * d2 + cz; the atoms of cell c are
// entries[starts[c] .. starts[c + 1]], in target-list order.
struct CellStorage {
  // A bounded build without one target of finite position.
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct Periodic {
    std::vector<std::uint64_t> starts;  // one per cell, plus the total
    std::vector<std::uint32_t> entries;
    GridDims dims{};
    friend bool operator==(const Periodic&, const Periodic&) = default;
  };
  struct Bounded {
    std::vector<std::uint64_t> starts;
    std::vector<std::uint32_t> entries;
    std::vector<std::uint64_t> occupied;  // cells holding an atom, ascending
    GridDims dims{};
    std::uint64_t max_occupancy = 0;
    Point origin{};    // minimum corner of the targets; cell (0, 0, 0) starts here
    float edge = 0.0F;  // effective edge: grown past the cap, 1.0 for edge 0
    friend bool operator==(const Bounded&, const Bounded&) = default;
  };
  std::variant<Empty, Periodic, Bounded> form;
};

class CellList {
 public:
  CellList(CellList&&) noexcept;
  CellList& operator=(CellList&&) noexcept;
  CellList(const CellList&) = delete;
  CellList& operator=(const CellList&) = delete;
  ~CellList();

  // `edge` is the search distance (finite, not negative; 0 puts every target
  // in one cell); `growth` (> 1) and `maximum_cell_count` (> 0) bound the
  // grid. Targets with a non-finite coordinate are left out silently.
  static core::Result<CellList, SpatialError> build_with_options(
      Positions positions, std::span<const std::uint32_t> targets,
      std::optional<PeriodicBox> periodic, float edge, float growth,
      std::uint64_t maximum_cell_count);

  // The same inside an execution context: refused when it is already
  // cancelled; after the argument checks the estimate is reserved, and the
  // list keeps what its tables hold (8 bytes per start and occupied slot, 4
  // per entry). On failure nothing stays reserved.
  static core::Result<CellList, SpatialError> build_in(Positions positions,
                                                       std::span<const std::uint32_t> targets,
                                                       std::optional<PeriodicBox> periodic,
                                                       float edge, float growth,
                                                       std::uint64_t maximum_cell_count,
                                                       core::ExecutionContext& context);

  const CellStorage& storage() const { return storage_; }
  const std::optional<PeriodicBox>& periodic_box() const { return periodic_; }
  Positions positions() const { return positions_; }
  // The edge the list was built for; searches compare it with their distance.
  float requested_edge() const { return requested_edge_; }
  // Bytes the list holds from an execution context's account; 0 when it was
  // built outside one.
  std::uint64_t reserved_bytes() const { return reservation_ ? reservation_->bytes() : 0; }

 private:
  CellList() = default;

  CellStorage storage_;
  std::optional<PeriodicBox> periodic_;
  Positions positions_;
  float requested_edge_ = 0.0F;
  std::optional<core::MemoryReservation> reservation_;
};

}  // namespace trevanix::spatial
