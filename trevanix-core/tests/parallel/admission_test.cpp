/*
 * Checks the admission gate, which lets in twice as many holders as the pool has threads and
 * blocks the next until a permit is released.
 */
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "trevanix/core/parallel/admission.hpp"

namespace trevanix::core {
namespace {

TEST(Admission, CapacityIsTwiceThePoolSaturating) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(Admission(1).capacity(), 2u);
  EXPECT_EQ(Admission(8).capacity(), 16u);
  EXPECT_EQ(Admission(kMax / 2).capacity(), kMax - 1);
  // Doubling kMax / 2 + 1 would wrap to 0, so the capacity stops at the maximum.
  EXPECT_EQ(Admission(kMax / 2 + 1).capacity(), kMax);
  Admission fresh(4);
  EXPECT_EQ(fresh.admitted(), 0u);
  EXPECT_EQ(fresh.waiting(), 0u);
}

TEST(Admission, FullGateHoldsTheNextUntilAPermitIsLeft) {
  Admission gate(1);
  std::optional<Admission::Permit> a(gate.enter());
  std::optional<Admission::Permit> b(gate.enter());
  EXPECT_EQ(gate.admitted(), 2u);
  std::atomic<bool> entered{false};
  std::jthread third([&] {
    auto permit = gate.enter();
    entered.store(true);
  });
  // Waits until the third thread is blocked in enter; otherwise entered could be false merely
  // because the thread had not run yet.
  while (gate.waiting() == 0) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(entered.load());
  a.reset();
  third.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(gate.admitted(), 1u);
  EXPECT_EQ(gate.waiting(), 0u);
}

}  // namespace
}  // namespace trevanix::core
