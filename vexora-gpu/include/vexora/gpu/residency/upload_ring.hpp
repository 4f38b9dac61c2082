// UploadRing: a host staging ring for uploads. Each upload reserves a byte
// range and gets a numbered ticket that moves from reserved to committed to in
// flight, and is retired in ring order once the GPU has finished the
// submission that used it. Per-epoch and in-flight budgets bound what one frame
// can push. Used from one thread; only the completed submission index that is
// handed to `retire` comes from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "trevanix/core/result.hpp"

namespace vexora::gpu {

enum class UploadError : std::uint8_t {
  InvalidConfig = 0,
  EmptyReservation = 1,
  EpochBudget = 2,
  InFlightBudget = 3,
  RingFull = 4,
  TicketCapacity = 5,
  SizeOverflow = 6,
  StaleTicket = 7,
};

std::string_view upload_error_text(UploadError error);

// Valid only when capacity, ticket_capacity and epoch_budget are at least 1,
// 1 <= in_flight_budget <= capacity and alignment is a power of two.
struct UploadRingConfig {
  std::uint64_t capacity = 0;
  std::uint64_t ticket_capacity = 0;
  std::uint64_t epoch_budget = 0;
  std::uint64_t in_flight_budget = 0;
  std::uint64_t alignment = 0;

  bool valid() const;
  friend bool operator==(const UploadRingConfig&, const UploadRingConfig&) = default;
};

enum class TicketState : std::uint8_t { Free, Reserved, Committed, InFlight, Abandoned };

struct TicketSlot {
  TicketState state = TicketState::Free;
  std::uint64_t submission = 0;  // meaningful while InFlight
  std::uint64_t ticket = 0;
  std::uint64_t start = 0;  // virtual byte positions
  std::uint64_t end = 0;
  std::uint64_t bytes = 0;
};

// The caller's handle; valid while slot (ticket - 1) mod ticket_capacity holds
// the same number.
struct UploadTicket {
  std::uint64_t ticket = 0;
  std::uint64_t offset = 0;  // physical offset in the staging memory
  std::uint64_t bytes = 0;

  friend bool operator==(const UploadTicket&, const UploadTicket&) = default;
};

class UploadRing {
 public:
  template <class T>
  using Result = trevanix::core::Result<T, UploadError>;

  static Result<UploadRing> create(const UploadRingConfig& config);

  Result<UploadTicket> reserve(std::uint64_t bytes);
  Result<void> write(const UploadTicket& ticket, std::span<const std::byte> data);
  Result<void> commit(const UploadTicket& ticket);
  // The ticket's bytes of the staging memory; empty when the range does not
  // lie inside it.
  std::span<const std::byte> staged(const UploadTicket& ticket) const;
  Result<void> submit(const UploadTicket& ticket, std::uint64_t submission);
  Result<void> abandon(const UploadTicket& ticket);
  // Frees, in ring order, every leading ticket whose submission is <= completed.
  std::uint64_t retire(std::uint64_t completed);
  void begin_epoch() { epoch_bytes_ = 0; }

  const UploadRingConfig& config() const { return config_; }
  const std::vector<TicketSlot>& tickets() const { return tickets_; }
  std::uint64_t head() const { return head_; }
  std::uint64_t live() const { return live_; }
  std::uint64_t write_cursor() const { return write_cursor_; }
  std::uint64_t release_cursor() const { return release_cursor_; }
  std::uint64_t next_ticket() const { return next_ticket_; }
  std::uint64_t committed_bytes() const { return committed_bytes_; }
  std::uint64_t submitted_bytes() const { return submitted_bytes_; }
  std::uint64_t retired_bytes() const { return retired_bytes_; }
  std::uint64_t abandoned_bytes() const { return abandoned_bytes_; }
  std::uint64_t epoch_bytes() const { return epoch_bytes_; }
  std::uint64_t in_flight_bytes() const { return in_flight_bytes_; }
  std::uint64_t peak_in_flight_bytes() const { return peak_in_flight_bytes_; }
  std::uint64_t occupied_bytes() const { return occupied_bytes_; }
  std::uint64_t peak_occupied_bytes() const { return peak_occupied_bytes_; }
  std::uint64_t live_tickets() const { return live_tickets_; }
  std::uint64_t refused_reservations() const { return refused_reservations_; }
  std::uint64_t refused_bytes() const { return refused_bytes_; }

 private:
  explicit UploadRing(const UploadRingConfig& config);

  // The live slot holding `ticket` in one of `states`, or nullptr.
  TicketSlot* slot_of(const UploadTicket& ticket, std::initializer_list<TicketState> states);
  void refuse(std::uint64_t bytes);
  void free_head();

  std::vector<std::byte> staging_;
  std::vector<TicketSlot> tickets_;
  UploadRingConfig config_;
  std::uint64_t head_ = 0;
  std::uint64_t live_ = 0;
  std::uint64_t write_cursor_ = 0;
  std::uint64_t release_cursor_ = 0;
  std::uint64_t next_ticket_ = 1;
  std::uint64_t committed_bytes_ = 0;
  std::uint64_t submitted_bytes_ = 0;
  std::uint64_t retired_bytes_ = 0;
  std::uint64_t abandoned_bytes_ = 0;
  std::uint64_t epoch_bytes_ = 0;
  std::uint64_t in_flight_bytes_ = 0;
  std::uint64_t peak_in_flight_bytes_ = 0;
  std::uint64_t occupied_bytes_ = 0;
  std::uint64_t peak_occupied_bytes_ = 0;
  std::uint64_t live_tickets_ = 0;
  std::uint64_t refused_reservations_ = 0;
  std::uint64_t refused_bytes_ = 0;
};

}  // namespace vexora::gpu
