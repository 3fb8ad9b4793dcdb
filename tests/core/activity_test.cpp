/*
 * Checks that an activity gate hands out one lease per activity at a time, and that the lease's
 * lifetime decides when the activity ends: destroying it, by clearing or by unwinding, frees the
 * gate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/activity.hpp"

namespace lumo {
namespace {

using core::Activity;

TEST(ActivityGate, OfManySimultaneousTakersExactlyOneGetsTheLease) {
  auto gate = core::ActivityGate::create();
  std::atomic<int> granted{0};
  std::vector<std::thread> takers;
  std::vector<std::optional<core::Lease>> leases(8);
  for (int i = 0; i < 8; ++i) {
    takers.emplace_back([&, i] {
      // Each thread writes its own slot, so the vector needs no lock, and the winning lease
      // outlives its thread until clear() below.
      leases[i] = gate->try_take(Activity::Building);
      if (leases[i]) ++granted;
    });
  }
  for (auto& t : takers) t.join();
  EXPECT_EQ(granted.load(), 1);
  EXPECT_TRUE(gate->active(Activity::Building));
  EXPECT_FALSE(gate->active(Activity::Preparing)) << "activities are independent";
  leases.clear();
  EXPECT_FALSE(gate->active(Activity::Building));
}

TEST(ActivityGate, AThrowReleasesTheLease) {
  auto gate = core::ActivityGate::create();
  auto job = [&] {
    auto lease = gate->try_take(Activity::Preparing);
    ASSERT_TRUE(lease);
    throw std::runtime_error("disk gone");
  };
  EXPECT_THROW(job(), std::runtime_error);
  EXPECT_FALSE(gate->active(Activity::Preparing));
  EXPECT_TRUE(gate->try_take(Activity::Preparing).has_value());
}

}  // namespace
}  // namespace lumo
