/*
 * Follows one subscriber through an event channel's life, checking when its callback runs, which
 * events take returns, and what remains after close.
 */
#include "platform/event_channel.hpp"

#include <gtest/gtest.h>

namespace lumo::platform {
namespace {

TEST(EventChannel, WakesOnceUntilTakenKeepsTheNewestWhenFullAndWakesOnClose) {
  EventChannel channel;
  int wakes = 0;
  auto sub = channel.subscribe([&] { ++wakes; });

  channel.emit("a", "1");
  channel.emit("b", "2");
  EXPECT_EQ(wakes, 1) << "a listener with events waiting is not woken again";
  auto taken = sub->take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].name, "a");
  EXPECT_EQ(taken[1].payload_json, "2");
  channel.emit("c", "3");
  EXPECT_EQ(wakes, 2);
  sub->take();

  // A listener that stops taking keeps the newest 10,000 events, in order.
  for (int i = 0; i < 10'005; ++i) channel.emit("n", std::to_string(i));
  taken = sub->take();
  ASSERT_EQ(taken.size(), 10'000u);
  // Of the 10,005 events 0 to 10004, the oldest five were dropped.
  EXPECT_EQ(taken.front().payload_json, "5");
  EXPECT_EQ(taken.back().payload_json, "10004");

  channel.close();
  EXPECT_TRUE(sub->closed());
  // One wake each for a, c, the whole burst of n, and the close.
  EXPECT_EQ(wakes, 4);
  channel.emit("late", "0");
  // An event emitted after the close is not queued.
  EXPECT_TRUE(sub->take().empty());

  channel.unsubscribe(sub);
  EXPECT_EQ(channel.subscriber_count(), 0u);
}

}  // namespace
}  // namespace lumo::platform
