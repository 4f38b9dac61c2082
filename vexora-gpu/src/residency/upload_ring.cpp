/*
 * Manages a staging buffer as a ring of tickets that pass through reserve, write, commit, submit
 * and retire, or leave early through abandon. The write and release cursors count bytes across
 * laps and are reduced modulo the capacity only to get an offset, so their difference is the
 * occupied span. Tickets sit in a second ring in reservation order, and space is given back only
 * from its head. A finished ticket therefore waits until those reserved before it are gone.
 * Budgets limit the bytes reserved per epoch and the bytes in flight.
 */
#include "vexora/gpu/residency/upload_ring.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "residency/saturating.hpp"

namespace vexora::gpu {

using detail::saturating_add;
using trevanix::core::err;

std::string_view upload_error_text(UploadError error) {
  switch (error) {
    case UploadError::InvalidConfig:
      return "upload ring configuration is invalid";
    case UploadError::EmptyReservation:
      return "an upload reservation must contain at least one byte";
    case UploadError::EpochBudget:
      return "upload epoch budget exhausted";
    case UploadError::InFlightBudget:
      return "upload in-flight budget exhausted";
    case UploadError::RingFull:
      return "upload staging ring is full";
    case UploadError::TicketCapacity:
      return "upload ticket capacity is exhausted";
    case UploadError::SizeOverflow:
      return "upload reservation size overflow";
    case UploadError::StaleTicket:
      return "upload ticket is stale or has an invalid state";
  }
  return {};
}

// A power of two has a single bit set, so ANDing it with itself minus one gives 0: 256 & 255 is 0,
// while 3 & 2 is 2. Zero would pass that test too and is excluded separately. reserve relies on
// this for its mask and on the non-zero capacities for its modulo operations.
bool UploadRingConfig::valid() const {
  return capacity >= 1 && ticket_capacity >= 1 && epoch_budget >= 1 && in_flight_budget >= 1 &&
         in_flight_budget <= capacity && alignment != 0 && (alignment & (alignment - 1)) == 0;
}

UploadRing::UploadRing(const UploadRingConfig& config)
    : staging_(config.capacity), tickets_(config.ticket_capacity), config_(config) {}

UploadRing::Result<UploadRing> UploadRing::create(const UploadRingConfig& config) {
  if (!config.valid()) return err(UploadError::InvalidConfig);
  return UploadRing(config);
}

// Counts a request turned away for lack of budget, tickets or room. submit uses it too, so the
// count covers more than failed calls to reserve.
void UploadRing::refuse(std::uint64_t bytes) {
  refused_reservations_ = saturating_add(refused_reservations_, 1);
  refused_bytes_ = saturating_add(refused_bytes_, bytes);
}

// Checks everything before it claims a ticket, so a refused request takes no ticket number, slot
// or epoch budget.
UploadRing::Result<UploadTicket> UploadRing::reserve(std::uint64_t bytes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (bytes == 0) return err(UploadError::EmptyReservation);
  if (saturating_add(epoch_bytes_, bytes) > config_.epoch_budget) {
    refuse(bytes);
    return err(UploadError::EpochBudget);
  }
  if (live_ == config_.ticket_capacity) {
    refuse(bytes);
    return err(UploadError::TicketCapacity);
  }
  // An empty ring restarts at offset 0, which regains space lost to padding. With capacity 1040
  // and alignment 256, a second 1040-byte upload would otherwise go from cursor 1040 to 1280, then
  // to the lap at 2080, and its span of 3120 - 1040 would be refused as full.
  if (live_ == 0) {
    write_cursor_ = 0;
    release_cursor_ = 0;
  }

  const std::uint64_t mask = config_.alignment - 1;
  if (write_cursor_ > kMax - mask) return err(UploadError::SizeOverflow);
  // Rounds the cursor up to the alignment: with 256, a cursor of 100 becomes 256, and 256 stays.
  std::uint64_t start = (write_cursor_ + mask) & ~mask;
  const std::uint64_t capacity = config_.capacity;
  // A reservation never wraps inside the ring: one that would cross the end
  // starts at the next lap. (bytes > capacity can never fit; the span test
  // below refuses it.)
  if (bytes > capacity || start % capacity > capacity - bytes) {
    const std::uint64_t lap = start / capacity + 1;
    if (lap > kMax / capacity) return err(UploadError::SizeOverflow);
    start = lap * capacity;
  }
  if (start > kMax - bytes) return err(UploadError::SizeOverflow);
  const std::uint64_t end = start + bytes;

  // The span runs from the oldest byte still held to the new end, so alignment padding and a
  // skipped lap end count as occupied. While it is at most the capacity, no two live ranges can
  // share a byte of the ring.
  const std::uint64_t span = end - release_cursor_;
  if (span > capacity) {
    refuse(bytes);
    return err(UploadError::RingFull);
  }

  const std::uint64_t number = next_ticket_;
  next_ticket_ = number == kMax ? 1 : number + 1;
  // The slot after the newest live ticket. Ticket numbers and slots both advance by one per
  // reservation, which is what lets slot_of find a slot from the number alone.
  TicketSlot& slot = tickets_[(head_ + live_) % config_.ticket_capacity];
  slot = TicketSlot{TicketState::Reserved, slot.submission, number, start, end, bytes};
  live_ += 1;
  write_cursor_ = end;
  epoch_bytes_ = saturating_add(epoch_bytes_, bytes);
  occupied_bytes_ = span;
  peak_occupied_bytes_ = std::max(peak_occupied_bytes_, occupied_bytes_);
  live_tickets_ = live_;
  return UploadTicket{number, start % capacity, bytes};
}

// Finds the slot of a ticket, or null if the number does not match or the state is not one the
// caller accepts. Slots are reused, so the stored number has to be compared: with four slots,
// tickets 1 and 5 share slot 0.
TicketSlot* UploadRing::slot_of(const UploadTicket& ticket,
                                std::initializer_list<TicketState> states) {
  // Freed slots carry number 0, so a zero ticket must not get as far as the comparison; 0 - 1
  // would also wrap.
  if (ticket.ticket == 0) return nullptr;
  TicketSlot& slot = tickets_[(ticket.ticket - 1) % config_.ticket_capacity];
  if (slot.ticket != ticket.ticket) return nullptr;
  if (std::find(states.begin(), states.end(), slot.state) == states.end()) return nullptr;
  return &slot;
}

UploadRing::Result<void> UploadRing::write(const UploadTicket& ticket,
                                           std::span<const std::byte> data) {
  const TicketSlot* slot = slot_of(ticket, {TicketState::Reserved});
  // The data must fill the reservation exactly; a shorter write is refused as well.
  if (slot == nullptr || slot->bytes != data.size() ||
      slot->start % config_.capacity != ticket.offset) {
    return err(UploadError::StaleTicket);
  }
  // The slot's range lies inside the ring by construction of reserve.
  std::memcpy(staging_.data() + ticket.offset, data.data(), data.size());
  return {};
}

UploadRing::Result<void> UploadRing::commit(const UploadTicket& ticket) {
  TicketSlot* slot = slot_of(ticket, {TicketState::Reserved});
  if (slot == nullptr) return err(UploadError::StaleTicket);
  slot->state = TicketState::Committed;
  committed_bytes_ = saturating_add(committed_bytes_, slot->bytes);
  return {};
}

// Checks only that the range lies inside the staging buffer, not the ticket's number or state. The
// result is a view, so a later write to the same range shows through it.
std::span<const std::byte> UploadRing::staged(const UploadTicket& ticket) const {
  if (ticket.offset > staging_.size() || ticket.bytes > staging_.size() - ticket.offset) {
    return {};
  }
  return std::span<const std::byte>(staging_).subspan(ticket.offset, ticket.bytes);
}

UploadRing::Result<void> UploadRing::submit(const UploadTicket& ticket, std::uint64_t submission) {
  TicketSlot* slot = slot_of(ticket, {TicketState::Committed});
  if (slot == nullptr) return err(UploadError::StaleTicket);
  // A refusal here leaves the ticket committed, so the caller can submit it again once retire has
  // lowered the bytes in flight.
  if (saturating_add(in_flight_bytes_, slot->bytes) > config_.in_flight_budget) {
    refuse(slot->bytes);
    return err(UploadError::InFlightBudget);
  }
  slot->state = TicketState::InFlight;
  slot->submission = submission;
  submitted_bytes_ = saturating_add(submitted_bytes_, slot->bytes);
  in_flight_bytes_ = saturating_add(in_flight_bytes_, slot->bytes);
  peak_in_flight_bytes_ = std::max(peak_in_flight_bytes_, in_flight_bytes_);
  return {};
}

// Needs at least one live ticket. The end is read before the slot is cleared, because clearing
// sets it to 0.
void UploadRing::free_head() {
  TicketSlot& slot = tickets_[head_];
  release_cursor_ = slot.end;
  slot = TicketSlot{TicketState::Free, slot.submission, 0, 0, 0, 0};
  head_ = (head_ + 1) % config_.ticket_capacity;
  live_ -= 1;
  live_tickets_ = live_;
  occupied_bytes_ = write_cursor_ - release_cursor_;
  peak_occupied_bytes_ = std::max(peak_occupied_bytes_, occupied_bytes_);
}

// Accepts only tickets not yet submitted. Space comes back at once only if the ticket is at the
// head; the loop then also frees abandoned tickets queued directly behind it.
UploadRing::Result<void> UploadRing::abandon(const UploadTicket& ticket) {
  TicketSlot* slot = slot_of(ticket, {TicketState::Reserved, TicketState::Committed});
  if (slot == nullptr) return err(UploadError::StaleTicket);
  slot->state = TicketState::Abandoned;
  abandoned_bytes_ = saturating_add(abandoned_bytes_, slot->bytes);
  while (live_ > 0 && tickets_[head_].state == TicketState::Abandoned) free_head();
  return {};
}

// Walks from the head and stops at the first ticket that is neither complete nor abandoned. The
// result counts completed submissions, not abandoned tickets freed on the way.
std::uint64_t UploadRing::retire(std::uint64_t completed) {
  std::uint64_t retired = 0;
  while (live_ > 0) {
    const TicketSlot& slot = tickets_[head_];
    if (slot.state == TicketState::InFlight && slot.submission <= completed) {
      // Both totals must be updated before free_head, since slot refers to the entry it clears.
      retired_bytes_ = saturating_add(retired_bytes_, slot.bytes);
      in_flight_bytes_ = detail::saturating_sub(in_flight_bytes_, slot.bytes);
      free_head();
      retired += 1;
    } else if (slot.state == TicketState::Abandoned) {
      // An abandoned ticket that was waiting behind a live one is freed as
      // soon as that one leaves; otherwise it would block the ring forever,
      // since nothing else ever reaches it again.
      free_head();
    } else {
      break;
    }
  }
  return retired;
}

}  // namespace vexora::gpu
