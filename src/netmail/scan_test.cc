// The destination queue: newest destination first, numbers ascending.
#include "netmail/scan.h"

#include <gtest/gtest.h>

#include <vector>

namespace zarn {
namespace {

// The queue as the packer walks it: newest destination first.
std::vector<dest_entry> walk(const dest_queue& q) {
  // New destinations go to the back of entries, so reading it in reverse puts the last one added
  // at index 0.
  return std::vector<dest_entry>(q.entries.rbegin(), q.entries.rend());
}

TEST(QueueMessage, NumbersOfOneDestinationAscend) {
  struct row {
    std::vector<int16_t> found;
    std::vector<int16_t> queued;
  };
  const row rows[] = {
      {{7, 3, 5}, {3, 5, 7}},
      {{3, 7, 5}, {3, 5, 7}},
      {{1, 2, 3}, {1, 2, 3}},
      // a number that stands twice (5.MSG and 05.MSG) is queued once
      {{9, 9, 1}, {1, 9}},
      {{32767, 1, 300}, {1, 300, 32767}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.found));
    dest_queue q;
    // A number already queued also returns 0: {9, 9, 1} makes three successful calls but leaves
    // {1, 9}.
    for (int16_t n : r.found) ASSERT_EQ(queue_message(q, {1, 2, 3}, n), 0);
    // Fatal on failure, because the next line indexes entries[0] and needs it to exist.
    ASSERT_EQ(q.entries.size(), 1u);
    EXPECT_EQ(q.entries[0].message_numbers, r.queued);
  }
}

TEST(QueueMessage, NewestDestinationFirstAndEachOnce) {
  dest_queue q;
  const net_address a{1, 2, 3}, b{1, 2, 4}, c{2, 2, 3};
  queue_message(q, a, 10);
  queue_message(q, b, 11);
  // A second message for a known destination joins its entry without moving it: a gets 5 ahead of
  // 10 but still comes last in the walk, as it was queued first.
  queue_message(q, a, 5);
  queue_message(q, c, 12);
  queue_message(q, b, 1);
  auto order = walk(q);
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[0].address, c);
  EXPECT_EQ(order[1].address, b);
  EXPECT_EQ(order[2].address, a);
  EXPECT_EQ(order[0].message_numbers, (std::vector<int16_t>{12}));
  EXPECT_EQ(order[1].message_numbers, (std::vector<int16_t>{1, 11}));
  EXPECT_EQ(order[2].message_numbers, (std::vector<int16_t>{5, 10}));
}

TEST(QueueMessage, AddressesDifferingInOneFieldAreSeparate) {
  dest_queue q;
  queue_message(q, {1, 2, 3}, 1);
  queue_message(q, {2, 2, 3}, 2);
  queue_message(q, {1, 3, 3}, 3);
  queue_message(q, {1, 2, 4}, 4);
  queue_message(q, {1, 2, 3}, 5);
  // Five calls make four entries, since the last repeats the first address. That entry keeps its
  // place at index 0, now with {1, 5}.
  EXPECT_EQ(q.entries.size(), 4u);
  EXPECT_EQ(q.entries[0].message_numbers, (std::vector<int16_t>{1, 5}));
}

TEST(RouteDestination, OursOurPointsOtherPointsAndOurBoss) {
  struct row {
    const char* what;
    std::vector<net_address> own;
    net_address dest;
    bool leaves;
    // Compared only when leaves is true, so rows for mail that stays here give {}.
    net_address packed_for;
  };
  // Addresses read zone, net, node, point; leaving out the point means the node itself. In the
  // last row only the AKA is a point, so 2:250/10.6 goes to its own boss 2:250/10, not to 1:100/1.
  const row rows[] = {
      {"to us", {{1, 100, 1}}, {1, 100, 1}, false, {}},
      {"to us, zones not compared", {{1, 100, 1}}, {2, 100, 1}, false, {}},
      {"to our point", {{1, 100, 1}}, {1, 100, 1, 7}, true, {1, 100, 1, 7}},
      {"to a point of our AKA",
       {{1, 100, 1}, {2, 250, 10}},
       {2, 250, 10, 3},
       true,
       {2, 250, 10, 3}},
      {"to another node's point: its boss",
       {{1, 100, 1}},
       {1, 200, 3, 4},
       true,
       {1, 200, 3}},
      {"to another node", {{1, 100, 1}}, {1, 200, 3}, true, {1, 200, 3}},
      {"we are a point: to us", {{1, 100, 1, 7}}, {1, 100, 1, 7}, false, {}},
      {"we are a point: to our boss", {{1, 100, 1, 7}}, {1, 100, 1}, true, {1, 100, 1}},
      {"we are a point: the boss's other point",
       {{1, 100, 1, 7}},
       {1, 100, 1, 8},
       true,
       {1, 100, 1}},
      {"we are a point: elsewhere", {{1, 100, 1, 7}}, {3, 9, 9, 2}, true, {1, 100, 1}},
      {"our point AKA is not the boss of its node's points",
       {{1, 100, 1}, {2, 250, 10, 5}},
       {2, 250, 10, 6},
       true,
       {2, 250, 10}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    run_context ctx;
    ctx.settings.zone = 1;
    for (size_t i = 0; i < r.own.size(); ++i) ctx.own.entries[i] = r.own[i];
    // The count is set by hand to match the entries filled above.
    ctx.own.count = int16_t(r.own.size());
    // route_destination rewrites its argument in place, so it gets a copy of the const row: with
    // own address 1:100/1.7, 3:9/9.2 becomes 1:100/1.
    net_address dest = r.dest;
    EXPECT_EQ(route_destination(ctx, dest), r.leaves);
    if (r.leaves) {
      EXPECT_EQ(dest, r.packed_for);
    }
  }
}

}  // namespace
}  // namespace zarn
