/*
 * Checks that a ticket makes a slot Resident only when its index, key and generation match a slot
 * that is Uploading, and that the counters move with those successes alone. A helper prepares a
 * two-slot machine that accepts the ticket {1, 77, 3}. The tests then set slot fields directly,
 * which leaves the counters as they are, and call resident() to see what it takes and what it
 * adds.
 */
#include "vexora/render/residency_machine.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vexora::render::residency_machine_test {
namespace {

using core::ResidencyPhase;

// Slot 0 keeps its default state, so a test can compare it with ResidencySlot{} to see that a
// ticket touched no neighbour.
ResidencyMachine machine_with_upload() {
  ResidencyMachine machine(2);
  ResidencySlot& slot = machine.slot(1);
  slot.key = 77;
  slot.generation = 3;
  slot.bytes = 1040;
  slot.phase = ResidencyPhase::Uploading;
  return machine;
}

TEST(ResidencyMachine, RefusedTicketsChangeNothing) {
  const struct {
    const char* name;
    ResidencyTicket ticket;
    ResidencyPhase phase;
  } cases[] = {
      {"another key", {1, 78, 3}, ResidencyPhase::Uploading},
      {"another generation", {1, 77, 2}, ResidencyPhase::Uploading},
      {"index past the end", {2, 77, 3}, ResidencyPhase::Uploading},
      {"huge index", {std::numeric_limits<std::size_t>::max(), 77, 3}, ResidencyPhase::Uploading},
      {"slot Absent", {1, 77, 3}, ResidencyPhase::Absent},
      {"slot Requested", {1, 77, 3}, ResidencyPhase::Requested},
      {"slot ReadyCpu", {1, 77, 3}, ResidencyPhase::ReadyCpu},
      {"slot already Resident", {1, 77, 3}, ResidencyPhase::Resident},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResidencyMachine machine = machine_with_upload();
    machine.slot(1).phase = c.phase;
    // Copied after the phase is set, so the comparison below covers the phase as well.
    const ResidencySlot before = machine.slot(1);
    EXPECT_FALSE(machine.resident(c.ticket));
    EXPECT_EQ(machine.slot(1), before);
    EXPECT_EQ(machine.slot(0), ResidencySlot{});
    EXPECT_EQ(machine.transitions(), 0u);
    EXPECT_EQ(machine.resident_count(), 0u);
    EXPECT_EQ(machine.resident_bytes(), 0u);
  }
}

TEST(ResidencyMachine, CompletedUploadCountsOnceAndOnlyOnce) {
  ResidencyMachine machine = machine_with_upload();
  ASSERT_TRUE(machine.resident({1, 77, 3}));
  EXPECT_EQ(machine.slot(1).phase, ResidencyPhase::Resident);
  EXPECT_EQ(machine.transitions(), 1u);
  EXPECT_EQ(machine.resident_count(), 1u);
  EXPECT_EQ(machine.resident_bytes(), 1040u);

  // The same ticket again finds the slot Resident, not Uploading.
  EXPECT_FALSE(machine.resident({1, 77, 3}));
  EXPECT_EQ(machine.transitions(), 1u);
  EXPECT_EQ(machine.resident_bytes(), 1040u);

  // The owner takes the slot through another upload.
  machine.slot(1).phase = ResidencyPhase::Uploading;
  ASSERT_TRUE(machine.resident({1, 77, 3}));
  // The totals add up completions and are not a census: one slot completed twice gives a count of
  // 2 and 1040 + 1040 = 2080 bytes.
  EXPECT_EQ(machine.transitions(), 2u);
  EXPECT_EQ(machine.resident_count(), 2u);
  EXPECT_EQ(machine.resident_bytes(), 2080u);
}

TEST(ResidencyMachine, ResidentBytesSaturate) {
  ResidencyMachine machine(2);
  for (std::size_t i = 0; i < 2; ++i) {
    // Two such sizes would wrap round to max - 3 in plain 64-bit addition; the total has to stop
    // at max instead.
    machine.slot(i).bytes = std::numeric_limits<std::uint64_t>::max() - 1;
    machine.slot(i).phase = ResidencyPhase::Uploading;
  }
  ASSERT_TRUE(machine.resident({0, 0, 0}));
  ASSERT_TRUE(machine.resident({1, 0, 0}));
  EXPECT_EQ(machine.resident_bytes(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(machine.resident_count(), 2u);
}

}  // namespace
}  // namespace vexora::render::residency_machine_test
